// linkkeeper: the node's tunnel agent, reduced to what a simulated node needs. It journals
// every call and keeps the agent's state in /var/run/linkkeeper.state ("running" or
// "stopped"), so that a test sees what it was told and what came of it.
//
//   linkkeeper start|stop|restart|status
#include "journal.h"
#include "noderoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char *const state_file = "/var/run/linkkeeper.state";

struct Closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

bool write_state(const char *state)
{
    std::string path = node_path(std::string_view(state_file));
    File f(std::fopen(path.c_str(), "we"));
    bool ok = f && std::fprintf(f.get(), "%s\n", state) >= 0;
    if (!ok || std::fclose(f.release()) != 0) {
        std::fprintf(stderr, "linkkeeper: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string read_state()
{
    std::string path = node_path(std::string_view(state_file));
    File f(std::fopen(path.c_str(), "re"));
    if (!f)
        return "stopped";
    char buf[32] = {0};
    if (std::fgets(buf, sizeof buf, f.get()) == nullptr)
        buf[0] = '\0';
    std::string state(buf);
    while (!state.empty() && state.back() == '\n')
        state.pop_back();
    return state.empty() ? "stopped" : state;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    std::string word = argc == 2 ? argv[1] : "";
    if (word == "start" || word == "restart")
        return write_state("running") ? 0 : 1;
    if (word == "stop")
        return write_state("stopped") ? 0 : 1;
    if (word == "status") {
        std::printf("%s\n", read_state().c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: linkkeeper start|stop|restart|status\n");
    return 1;
}
