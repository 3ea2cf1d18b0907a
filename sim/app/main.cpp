// meshsim: runs a whole mesh of simulated nodes on one host, unprivileged, with the real
// firmware programs, and lets a person drive it command by command.
#include "commands.h"
#include "hivo_version.h"
#include "meshsim_commands.h"
#include "watch.h"

#include <cstring>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs(help_text("").c_str(), stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--version")
        return std::puts(HIVO_VERSION_TEXT) < 0;
    if (name == "-h" || name == "--help" || name == "help") {
        std::string topic = argc > 2 ? argv[2] : "";
        std::string text = help_text(topic);
        if (text.empty()) {
            std::fprintf(stderr, "meshsim: no command %s\n%s", topic.c_str(), help_text("").c_str());
            return 2;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    const command_entry *entry = find_meshsim_command(name);
    if (entry == nullptr) {
        std::fprintf(stderr, "meshsim: no command %s\n%s", name.c_str(), help_text("").c_str());
        return 2;
    }
    // No command ends with an uncaught exception: a bad path or folder is an error of its own.
    if (name != "keeper")
        stop_waits_on_signals();
    try {
        int status = run_entry(*entry, words(argv + 2, argv + argc));
        if (int sig = interrupting_signal()) {
            std::fprintf(stderr, "meshsim %s: interrupted by SIG%s; what it held is undone\n",
                         name.c_str(), sigabbrev_np(sig));
            return 128 + sig;
        }
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "meshsim %s: %s\n", name.c_str(), e.what());
        return 1;
    }
}
