// killall: signals the node's processes by name.
//   killall [-q] [-SIGNAL | -s SIGNAL] NAME...
// Exit code 0 when every NAME matched a process, 1 otherwise.
#include "journal.h"
#include "node_ps.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Names are stored without the "SIG" prefix, so one entry serves both spellings once parse_signal
// has stripped it.
struct signal_name {
    const char *name;
    int number;
};

constexpr signal_name signal_names[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
    {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"CHLD", SIGCHLD},
    {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},
};

// "9", "KILL", "SIGKILL" to a signal number; -1 when unknown.
int parse_signal(std::string text)
{
    // A leading digit commits to the numeric form: the whole text must parse and lie in 0 to NSIG
    // - 1, so "9" gives 9 while "9x" gives -1 without a look at the table.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        char *end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        return *end == '\0' && n >= 0 && n < NSIG ? static_cast<int>(n) : -1;
    }
    if (text.rfind("SIG", 0) == 0)
        text.erase(0, 3);
    for (const auto &s : signal_names)
        if (text == s.name)
            return s.number;
    return -1;
}

int usage()
{
    std::fprintf(stderr, "usage: killall [-q] [-SIGNAL | -s SIGNAL] NAME...\n");
    return 1;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    bool quiet = false;
    int sig = SIGTERM;
    int i = 1;
    // A lone "-" stops the loop and counts as a NAME, while "--" is consumed first. When signal
    // options repeat, the last one wins.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string opt = argv[i] + 1;
        if (opt == "-") {
            ++i;
            break;
        }
        if (opt == "q") {
            quiet = true;
            continue;
        }
        std::string name = opt;
        if (opt == "s") {
            if (++i >= argc)
                return usage();
            name = argv[i];
        }
        sig = parse_signal(name);
        if (sig < 0) {
            std::fprintf(stderr, "killall: bad signal name '%s'\n", name.c_str());
            return 1;
        }
    }
    if (i >= argc)
        return usage();

    // All names are matched against this one snapshot, taken before the first signal goes out.
    std::vector<node_process> processes = node_processes();
    pid_t self = getpid();
    int status = 0;
    for (; i < argc; ++i) {
        bool killed = false;
        // A match counts only if kill() succeeds, so a process that has gone or may not be
        // signalled leaves the name unmatched. Skipping self keeps "killall killall" from ending
        // this run before its other targets.
        for (const auto &p : processes)
            if (p.pid != self && has_name(p, argv[i]) && kill(p.pid, sig) == 0)
                killed = true;
        if (!killed) {
            if (!quiet)
                std::fprintf(stderr, "killall: %s: no process killed\n", argv[i]);
            status = 1;
        }
    }
    return status;
}
