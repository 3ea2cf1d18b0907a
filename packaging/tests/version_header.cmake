# The version text that the program must carry: "hivo_firmware VERSION", VERSION taken from the
# HIVO_VERSION line of the version header `header`.
function(hivo_version_text header out)
  file(STRINGS ${header} line REGEX "^#define HIVO_VERSION \"")
  if(NOT line MATCHES "\"(.+)\"")
    message(FATAL_ERROR "${header}: no HIVO_VERSION")
  endif()
  set(${out} "hivo_firmware ${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
