/*
 * Passes each runner call with its arguments unchanged to the matching process function, so a
 * handler given a command_runner reaches the real programs.
 */
#include "command_runner.h"

#include "child_process.h"
#include "command.h"

int system_runner::run_line(const char *command, char *out, unsigned size)
{
    return run_command(command, out, size);
}

int system_runner::run_quiet(const char *command) { return run_command_quiet(command); }

int system_runner::run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                            bool background)
{
    return run_command(argv, out, size, background);
}

std::string system_runner::output(const std::vector<std::string> &argv, size_t room, int *status)
{
    return command_output(argv, room, status);
}

command_runner &system_commands()
{
    // Built on the first call and shared by reference, so callers must not delete it.
    static system_runner runner;
    return runner;
}
