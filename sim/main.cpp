// meshsim: runs a whole mesh of simulated nodes on one host, unprivileged, with the real
// firmware programs, and lets a person drive it command by command.
#include "commands.h"

#include <cstdio>
#include <map>

namespace {

using command_fn = int (*)(const words &);
const std::map<std::string, command_fn> commands = {
    {"up", cmd_up},       {"down", cmd_down},     {"join", cmd_join},
    {"exec", cmd_exec},   {"push-settings", cmd_push_settings},
    {"upgrade", cmd_upgrade}, {"rename", cmd_rename}, {"kill", cmd_kill},
    {"loss", cmd_loss},   {"status", cmd_status}, {"trace", cmd_trace},
    {"demo", cmd_demo},   {"env", cmd_env},       {"keeper", cmd_keeper},
    {"run", cmd_run},
};

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs(help_text("").c_str(), stderr);
        return 2;
    }
    std::string name = argv[1];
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
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::fprintf(stderr, "meshsim: no command %s\n%s", name.c_str(), help_text("").c_str());
        return 2;
    }
    return it->second(words(argv + 2, argv + argc));
}
