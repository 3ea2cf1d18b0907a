// The stop signals of a program (SIGINT and SIGTERM): one handler for both, with the two
// choices that differ between programs made explicit at each call.
//
// A program that waits in a blocking call (accept, recv, read, sleep) until it is told to stop
// takes stop_wait::interrupted: the call returns with EINTR at once, and the loop sees its stop
// flag. The relay and the reactor must take it: with SA_RESTART their accept and recv would go
// on waiting after SIGTERM, and a stop would wait for the next frame or event. A program whose
// waits poll their own flag (meshsim's commands, the benchmark) takes stop_wait::restarted, so
// that a stop does not break a read or write under way (a child's output being captured).
#pragma once

#include <csignal>

enum class stop_wait { interrupted, restarted };
// Whether a write to a reader that has gone away ends the program (the default) or fails with
// EPIPE, to be handled where it happens.
enum class broken_pipe { ends_program, fails_write };

// The handlers that stood before, for a caller that puts them back.
struct stop_handlers {
    struct sigaction sigint {}, sigterm {};
};

// Installs `handler` for SIGINT and SIGTERM (nothing else blocked while it runs) and, with
// broken_pipe::fails_write, ignores SIGPIPE. Fills `previous` when given. False when the system
// refuses a handler (errno set).
bool install_stop_handler(void (*handler)(int), stop_wait wait, broken_pipe pipe,
                          stop_handlers *previous = nullptr);
// Puts back the handlers `previous` holds.
void restore_stop_handlers(const stop_handlers &previous);

// Blocks SIGINT and SIGTERM, so that a program takes them only while it waits: `during_wait`
// becomes the mask for those waits (ppoll, pselect, sigsuspend), the one before with the stop
// signals open. No stop is then missed between a check of the stop flag and the wait.
void block_stop_signals(sigset_t &during_wait);
