# The version of the firmware: the project's VERSION, and where the sources are a git tree, what
# `git describe` says of it. build/generated/hivo_version.h is written at every build (only when
# it changes), so a commit without a new configure still gets its own version.
#
#   hivo_version      INTERFACE target: #include "hivo_version.h" (HIVO_VERSION, HIVO_VERSION_TEXT)
#   hivo_version_tag  OBJECT target linked into every installed program: the line
#                     "hivo_firmware VERSION" kept in the file (strings shows it) even where the
#                     linker drops unreferenced sections.
set(HIVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${HIVO_GENERATED_DIR})
find_package(Git QUIET)
add_custom_target(hivo_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGIT=${GIT_EXECUTABLE}
          -DPROJECT_VERSION=${PROJECT_VERSION} -DOUTPUT=${HIVO_GENERATED_DIR}/hivo_version.h
          -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
  BYPRODUCTS ${HIVO_GENERATED_DIR}/hivo_version.h
  COMMENT "Version header"
  VERBATIM)

add_library(hivo_version INTERFACE)
target_include_directories(hivo_version INTERFACE ${HIVO_GENERATED_DIR})
add_dependencies(hivo_version hivo_version_header)

add_library(hivo_version_tag OBJECT ${CMAKE_CURRENT_LIST_DIR}/version_tag.c)
target_link_libraries(hivo_version_tag PRIVATE hivo_version)
