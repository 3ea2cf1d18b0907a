# One corpus through its target's replay program (cmake -DREPLAY=PROGRAM -DCORPUS=FOLDER
# [-DEMULATOR=...] -P replay_check.cmake). Fails when the replay fails, and when it writes
# anything to standard error but its closing count: a target that speaks for every input
# fills a fuzzing run's disk within minutes.
execute_process(COMMAND ${EMULATOR} ${REPLAY} ${CORPUS}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${err}${REPLAY}: ${status}")
endif()
string(REGEX REPLACE "replayed [0-9]+ inputs\n$" "" chatter "${err}")
if(NOT chatter STREQUAL "")
  string(SUBSTRING "${chatter}" 0 2000 start)
  message(FATAL_ERROR "${REPLAY} writes to standard error while it replays:\n${start}")
endif()
message(STATUS "${err}")
