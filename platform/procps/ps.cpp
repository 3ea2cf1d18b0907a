// ps: the node's processes in the columns of a small system's ps, with full command lines.
//   ps [w|ww|-w|-ww]
#include "journal.h"
#include "node_ps.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool wide_option(const std::string &arg)
{
    size_t at = !arg.empty() && arg[0] == '-' ? 1 : 0;
    if (at == arg.size())
        return false;
    for (size_t i = at; i < arg.size(); ++i)
        if (arg[i] != 'w')
            return false;
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (!wide_option(argv[i])) {
            std::fprintf(stderr, "ps: unknown option %s\nusage: ps [w]\n", argv[i]);
            return 1;
        }
    }
    std::printf("%5s %-8.8s %6s %-4.4s %s\n", "PID", "USER", "VSZ", "STAT", "COMMAND");
    for (const auto &p : node_processes())
        std::printf("%5d %-8.8s %6lu %-4c %s\n", static_cast<int>(p.pid), p.user.c_str(), p.vsz_kb,
                    p.state, command_line(p).c_str());
    return 0;
}
