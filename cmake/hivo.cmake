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
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${timeout}
      ENVIRONMENT "${preload}")
endfunction()
