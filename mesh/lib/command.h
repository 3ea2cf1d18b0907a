// Running outside commands, in the two forms the mesh programs use, on the program starter of
// common/child_process.h; failures are logged in the mesh programs' form.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

namespace hivo_detail {
int run_command_line(const char *command, char *out, unsigned size);
}

// Command line through the shell. With `size` 0 it runs through system() and its output is not
// captured; otherwise its standard output is captured into `out` (at most size - 1 characters,
// one trailing line feed removed). Result: the exit code (bits 8 to 15 of the wait status), or
// -1 when the pipe could not be opened. Use only for fixed command lines: a value from a
// message, a file, a setting or a command line goes into the argument-vector form.
// (A template, so that a braced list such as {"prog"} never picks this form.)
template <typename Text, typename = std::enable_if_t<std::is_convertible_v<Text, const char *>>>
int run_command(Text command, char *out, unsigned size)
{
    return hivo_detail::run_command_line(command, out, size);
}

// Command line through the shell for its exit status alone: its output and errors go to
// /dev/null (never on the caller's standard output), and the call returns when the shell ends,
// not waiting for what the command leaves in its background. Result as run_command's.
int run_command_quiet(const char *command);

// Argument vector, no shell: argv[0] is looked up on PATH, or taken under the node root when it
// is an absolute path. In the foreground the output is captured as above (size 0: not
// captured) and the exit code returned; in the background the call returns 0 once the program
// has started, without waiting for it (nobody is left to reap: it is started detached).
// A program that cannot be started gives -1 in both modes.
int run_command(const std::vector<std::string> &argv, char *out, unsigned size,
                bool background = false);

// Copies `src` to `dst` with every single quote written as '\'' , for use between single
// quotes in a command line. `dst` holds at least 4 * strlen(src) + 1 bytes.
void shell_quote(const char *src, char *dst);

// The BSSID of the associated managed-mode interface that sorts last, into an 18-byte buffer.
// Result: 0 when one was found, 1 when none.
int get_uplink_bssid(char *out);
