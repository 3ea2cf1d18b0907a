# Puts the generated catalogue (CATALOGUE) in place of the marker line of the dissector
# (SOURCE) and writes the result to OUTPUT.
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE} dissector)
file(READ ${CATALOGUE} catalogue)
string(FIND "${dissector}" "local catalogue = nil -- @CATALOGUE@\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: no catalogue marker line")
endif()
string(REPLACE "local catalogue = nil -- @CATALOGUE@\n" "${catalogue}" dissector "${dissector}")
file(WRITE ${OUTPUT}.tmp "${dissector}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
