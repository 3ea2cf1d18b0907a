// Starting programs: the one spawner every folder uses. A program is started from an argument
// vector (never through a shell unless the caller runs one on purpose), with the environment,
// standard streams and session it is given; it can be run to its end with its output captured
// up to a limit and a time-out, or started in the background.
#pragma once

#include "unique_fd.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// `name` looked up in the colon-separated folders of `path_list` (an empty folder is "."):
// the first executable file, or empty when none. A name with a slash is returned unchanged.
std::string find_program(std::string_view name, std::string_view path_list);

// The value of PATH in `env` (NAME=VALUE entries), or in this process's environment when
// `env` is null; "/usr/bin:/bin" when it has none.
std::string path_of(const std::vector<std::string> *env = nullptr);

// One standard stream of a started program.
struct child_stream {
    enum kind_t { inherit, null, append_to, pipe, to_output } kind = inherit;
    std::string path;  // the file of append_to (created with mode 0644)

    static child_stream inherited() { return {}; }
    static child_stream nothing() { return {null, {}}; }
    static child_stream file(std::string p) { return {append_to, std::move(p)}; }
    static child_stream piped() { return {pipe, {}}; }
    // Standard error only: wherever standard output goes.
    static child_stream same_as_output() { return {to_output, {}}; }
};

struct spawn_options {
    std::vector<std::string> argv;  // argv[0] is the name the program sees
    // What runs: empty for argv[0], looked up on the PATH of `env` when it has no slash.
    std::string program;
    // The whole environment (NAME=VALUE); empty for this process's own.
    std::vector<std::string> env;
    bool own_env = false;  // true: `env` is the environment, even when empty
    child_stream in, out, err;
    bool own_group = false;   // the program leads a process group of its own
    bool detach = false;      // own session, and nobody's child: nothing is left to reap
    bool close_fds = false;   // every descriptor above 2 closed in the program
};

// A started program. Unless it was detached, it is reaped when this goes away (waiting for it:
// kill it first when it must not be awaited).
class child_process {
public:
    child_process() = default;
    ~child_process();
    child_process(child_process &&other) noexcept;
    child_process &operator=(child_process &&other) noexcept;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // The program's pid, -1 when it could not be started (then error() tells why).
    pid_t pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }
    int error() const { return error_; }

    // The caller's ends of the piped streams (invalid for the others).
    unique_fd &input() { return in_; }
    unique_fd &output() { return out_; }
    unique_fd &errors() { return err_; }

    // Waits for the end; the wait status (as waitpid gives it), -1 when there is nothing to wait for.
    int wait();
    // Waits at most `timeout_ms`: the wait status, or -1 with timed_out() set (still running;
    // -1 without it: nothing to wait for).
    int wait_for(int timeout_ms);
    // Whether the last wait_for ran out of time.
    bool timed_out() const { return timed_out_; }
    // SIGKILL, then reaped.
    void kill_and_reap();
    // Gives up ownership: nothing is reaped on destruction. The pid is returned.
    pid_t release();

private:
    friend child_process spawn(const spawn_options &options);
    pid_t pid_ = -1;
    int error_ = 0;
    bool owned_ = false;
    bool timed_out_ = false;
    unique_fd in_, out_, err_;
};

// Starts a program as `options` say. For a detached program the pid is the program's own and
// nothing need be reaped. A program that cannot be found or executed is reported as not
// started (pid -1, error() the errno), in both modes.
child_process spawn(const spawn_options &options);

// Limits of run_program.
struct run_limits {
    std::string input;                 // written to a piped standard input, then closed
    size_t out_limit = std::string::npos;  // output bytes kept; the rest is left unread
    int timeout_ms = -1;               // killed (SIGKILL) after this, -1: no limit
};

struct run_result {
    bool started = false;
    int error = 0;  // the errno when it could not be started
    bool timed_out = false;
    int wait_status = -1;  // as waitpid gives it; -1 when not started or timed out
    // The exit code, 128 + the signal that ended it, -1 when not started or timed out.
    int status = -1;
    std::string out, err;  // captured piped streams

    // The exit code (bits 8 to 15 of the wait status, so 0 for a signal), -1 when none.
    int exit_bits() const { return wait_status < 0 ? -1 : (wait_status >> 8) & 0xff; }
};

// The wait status as run_result::status reads it.
int status_code(int wait_status);

// Runs a program to its end: piped standard output and error are captured (output up to
// `out_limit` bytes: then the pipe is closed and the program is awaited), `input` fed to a
// piped standard input.
run_result run_program(const spawn_options &options, const run_limits &limits = {});

// A shell command line, as system() runs it, but with a clean signal state: the exit code
// (bits 8 to 15 of the wait status), 255 when no shell could be started. With `close_fds` the
// shell gets only the standard streams of the caller.
int run_shell(const std::string &command_line, bool close_fds = false);

// Marks every descriptor above 2 close-on-exec: for a child between fork and exec, so that the
// program it becomes holds only its standard streams. Async-signal-safe.
void close_above_stderr();

// The program a node runs for `name`: an absolute path under the node root, a name with a slash
// as it stands, a plain name looked up on PATH. Empty when it is not found or not executable.
std::string node_program(const std::string &name);

// The argument-vector command runner: argv[0] as node_program finds it, no shell. In the
// foreground it returns the exit code (bits 8 to 15 of the wait status) and, when `out` is
// given, captures the output into it as command_output does (in `room` bytes); in the
// background it returns 0 once the program has started, detached, not awaited. -1 when the
// program could not be started.
int run_argv(const std::vector<std::string> &argv, std::string *out = nullptr, size_t room = 0,
             bool background = false);

// Runs `argv` (argv[0] as node_program finds it; no shell) to its end with its standard output
// captured as into a buffer of `room` bytes: at most room - 1 characters, and one trailing line
// feed removed (a full capture loses its last byte instead). The rest of the output is left
// unread. `status`, when given, gets the exit code (bits 8 to 15 of the wait status), or -1
// when the program could not be started.
std::string command_output(const std::vector<std::string> &argv, size_t room, int *status = nullptr);

// The same rule for a capture already read: `got` holds at most `room` bytes.
std::string capture_text(std::string got, size_t room);
