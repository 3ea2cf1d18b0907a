# cmake -DSOURCE_DIR=... -DGIT=... -DPROJECT_VERSION=... -DOUTPUT=... -P write_version.cmake
cmake_minimum_required(VERSION 3.25)
# Writes OUTPUT, the version header, when its text changes. The version is PROJECT_VERSION,
# refined by git where SOURCE_DIR is a git tree: a tag vMAJOR.MINOR.PATCH on the commit gives
# that; otherwise PROJECT_VERSION with the number of commits since the last tag and the commit
# ("0.1.0-12-g3c68b2e"); changed files add "-dirty".
set(version ${PROJECT_VERSION})
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --match "v[0-9]*" --dirty
                  RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND described MATCHES "^v(.+)$")
    set(version ${CMAKE_MATCH_1})
  else()
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty
                    RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND NOT described STREQUAL "")
      set(version "${PROJECT_VERSION}-g${described}")
    endif()
  endif()
endif()
if(NOT version MATCHES "^[0-9A-Za-z.+~-]+$")
  message(FATAL_ERROR "version '${version}' holds characters a version does not")
endif()

set(text "// Written by cmake/write_version.cmake at build time; do not edit.
#pragma once

#define HIVO_VERSION \"${version}\"
// The line every installed program carries and the tools print.
#define HIVO_VERSION_TEXT \"hivo_firmware \" HIVO_VERSION
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
