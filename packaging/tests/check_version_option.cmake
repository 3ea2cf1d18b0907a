# cmake -DHEADER=hivo_version.h -DPROGRAMS="a;b" -P check_version_option.cmake
# Fails unless `PROGRAM --version` prints exactly "hivo_firmware VERSION" and exits 0.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/version_header.cmake)
hivo_version_text(${HEADER} want)
string(APPEND want "\n")
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${program} --version RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT out STREQUAL want)
    message(SEND_ERROR "${program} --version: status ${status}, output '${out}' ${err}; want '${want}'")
  endif()
endforeach()
