# hivo_add_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT SECONDS])
# A GoogleTest program in build/tests/, its cases registered with CTest one by one so that they
# run in parallel. Every case runs with the system-log capture preloaded (a sanitizer build
# then needs ASAN_OPTIONS=verify_asan_link_order=0, which scripts/test sets).
function(hivo_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main)
  add_dependencies(${name} nodelog)
  # Under the emulator of a cross build the emulator hands the preload to the target's programs
  # only (see common/emulation.h); emulated cases get more time.
  set(preload "LD_PRELOAD=${CMAKE_BINARY_DIR}/lib/libnodelog.so")
  set(timeout 300)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(preload "QEMU_SET_ENV=${preload}")
    math(EXPR timeout "${timeout} * 3")
  endif()
  # The cases are listed when ctest runs, not at build time: a cross build runs nothing of the
  # target on the build host.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${timeout}
      ENVIRONMENT "${preload}")
endfunction()

# hivo_test_labels(TARGET LABELS [CASES REGEX])
# The CTest labels of the cases of the test program TARGET (of those whose names match REGEX,
# when given; a later call wins for the cases it names): quick (unit tests, the inner loop of
# `scripts/test --quick`), system (real programs on a node root), scenario, soak, cross (what
# the emulated suite of a cross build is about). A program that this build leaves out has no
# cases to label. The cases are known only once the program is built, so the labels are set
# when CTest reads the cases.
function(hivo_test_labels target labels)
  cmake_parse_arguments(L "" "CASES" "" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT L_CASES)
    set(L_CASES ".")
  endif()
  get_property(count TARGET ${target} PROPERTY HIVO_LABEL_CALLS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY HIVO_LABEL_CALLS ${count})
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${count}.cmake")
  file(WRITE "${file}"
    "foreach(case IN LISTS ${target}_TESTS)\n"
    "  if(case MATCHES [==[${L_CASES}]==])\n"
    "    set_tests_properties(\"\${case}\" PROPERTIES LABELS [==[${labels}]==])\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
