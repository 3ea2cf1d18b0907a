// The commands a handler runs, behind one small interface: the handlers and the store helpers
// are handed a runner instead of starting programs themselves, so that a test or a fuzz target
// can answer for the programs. The system runner starts the real programs through the forms of
// command.h and common/child_process.h, with their rules unchanged.
#pragma once

#include <string>
#include <vector>

class command_runner {
public:
    virtual ~command_runner() = default;

    // run_command(command, out, size): a fixed command line through the shell.
    virtual int run_line(const char *command, char *out, unsigned size) = 0;
    // run_command_quiet(command).
    virtual int run_quiet(const char *command) = 0;
    // run_command(argv, out, size, background): an argument vector, no shell.
    virtual int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                         bool background = false) = 0;
    // command_output(argv, room, status).
    virtual std::string output(const std::vector<std::string> &argv, size_t room,
                               int *status = nullptr) = 0;
};

// The runner of the real programs.
class system_runner : public command_runner {
public:
    int run_line(const char *command, char *out, unsigned size) override;
    int run_quiet(const char *command) override;
    int run_argv(const std::vector<std::string> &argv, char *out, unsigned size,
                 bool background = false) override;
    std::string output(const std::vector<std::string> &argv, size_t room,
                       int *status = nullptr) override;
};

// The one system runner (it holds no state).
command_runner &system_commands();
