/*
 * Runs outside commands for the mesh programs, either as a line for /bin/sh or as an argument
 * vector, and gives back the exit code or -1 when the start fails. Captured output lands in the
 * caller's buffer, cut to its size and null-terminated. run_command_line captures what the shell
 * prints, run_command_quiet discards it, and the vector form hands its work to run_argv.
 * get_uplink_bssid is built on the capturing shell form.
 */
#include "command.h"

#include "escape.h"
#include "hivo_log.h"
#include "noderoot.h"
#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static constexpr const char log_module[] = "hivo_message";

namespace {

// The capture in the caller's buffer of `size` bytes, terminated.
void terminate_capture(char *out, const std::string &got, size_t size)
{
    // The text may have at most size - 1 characters, or the terminator would land behind the
    // buffer.
    std::string text = capture_text(got, size);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
}

spawn_options shell_line(const char *command)
{
    spawn_options o;
    o.argv = {"sh", "-c", command};
    o.program = "/bin/sh";
    return o;
}

}  // namespace

int hivo_detail::run_command_line(const char *command, char *out, unsigned size)
{
    // Without a buffer nothing is captured and `out` is not touched.
    if (size == 0)
        return run_shell(command);

    // Emptied first, so a command that cannot be started leaves an empty string beside the -1.
    out[0] = '\0';
    spawn_options o = shell_line(command);
    o.out = child_stream::piped();
    run_limits limits;
    limits.out_limit = size;
    run_result r = run_program(o, limits);
    if (!r.started) {
        LOG_E_AS("run_command", "Fail to popen(%s)\n", strerror(r.error));
        return -1;
    }
    terminate_capture(out, r.out, size);
    return r.exit_bits();
}

int run_command_quiet(const char *command)
{
    // Output goes nowhere, so a program the command leaves in its background holds no pipe of
    // ours open: the call returns when the shell ends.
    spawn_options o = shell_line(command);
    o.out = child_stream::nothing();
    o.err = child_stream::nothing();
    child_process child = spawn(o);
    if (!child) {
        LOG_E_AS("run_command", "Fail to popen(%s)\n", strerror(child.error()));
        return -1;
    }
    int status = child.wait();
    // The exit code sits in bits 8 to 15: a status of 0x0300 gives 3. A shell ended by a signal
    // has zeros there and gives 0.
    return status < 0 ? -1 : (status >> 8) & 0xff;
}

int run_command(const std::vector<std::string> &argv, char *out, unsigned size, bool background)
{
    if (size > 0 && !background)
        out[0] = '\0';
    std::string text;
    // In the background, or with size 0, run_argv gets no string to fill and `out` is left alone.
    int status = run_argv(argv, size > 0 && !background ? &text : nullptr, size, background);
    if (size > 0 && !background) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
    }
    return status;
}

void shell_quote(const char *src, char *dst) { shell_quote_into(src, dst); }

int get_uplink_bssid(char *out)
{
    // 18 bytes hold one address of 17 characters and the terminator. With several lines, the
    // reverse sort puts the highest address first and the cut drops the others. The exit code is
    // ignored: empty output is what means that none was found.
    run_command("iwconfig 2>/dev/null | grep Managed | grep -v Not-Associated | sed -n "
                "\"s/.*Access Point: \\([0-9A-F:]*\\).*/\\1/p\" | sort -r",
                out, 18);
    return out[0] == '\0' ? 1 : 0;
}
