// Waiting for the result of a remote command: the reactor writes the action_command_result it
// received, as a command_reply in the host's byte order, into the FIFO "/tmp/hivo_msg_<pid>" of
// the requesting process.
#pragma once

// Creates the FIFO for `pid`, waits up to `sec` seconds and `usec` microseconds for a result,
// prints its output (or "Timeout") and a line feed on standard output, and removes the FIFO.
// Result: the exit status carried by the result, -1 when none could be read.
int get_result_of_cmd(long sec, long usec, int pid);
