// boardinfo KEY: prints the value of one board fact of the node (serial number SERNO, model
// MN, firmware VERSION, base MAC BMAC ...), read from the node's board facts file, one
// "KEY=VALUE" line each; '#' starts a comment line. Without KEY every fact is printed as it
// stands. A missing key or file: a line on standard error, exit status 1.
#include "journal.h"
#include "noderoot.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char facts_path[] = "/etc/boardinfo";

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: boardinfo [KEY]\n");
        return 1;
    }
    std::ifstream facts(node_path(std::string_view(facts_path)));
    if (!facts) {
        std::fprintf(stderr, "boardinfo: cannot read %s\n", facts_path);
        return 1;
    }
    for (std::string line; std::getline(facts, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        if (argc == 1) {
            std::printf("%s\n", line.c_str());
        } else if (line.compare(0, eq, argv[1]) == 0) {
            std::printf("%s\n", line.c_str() + eq + 1);
            return 0;
        }
    }
    if (argc == 1)
        return 0;
    std::fprintf(stderr, "boardinfo: %s not found\n", argv[1]);
    return 1;
}
