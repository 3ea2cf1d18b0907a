// boardinfo KEY: prints the value of one board fact of the node (serial number SERNO, model
// MN, firmware VERSION, base MAC BMAC ...), read from the node's board facts file, one
// "KEY=VALUE" line each; '#' starts a comment line. Without KEY every fact is printed as it
// stands. A missing key or file: a line on standard error, exit status 1.
#include "board_facts.h"
#include "files.h"
#include "journal.h"
#include "noderoot.h"

#include <cstdio>
#include <string>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: boardinfo [KEY]\n");
        return 1;
    }
    std::string text;
    if (!read_file(node_path(std::string_view(board_facts_path)), text)) {
        std::fprintf(stderr, "boardinfo: cannot read %s\n", board_facts_path);
        return 1;
    }
    if (argc == 1) {
        for (const auto &[key, value] : parse_board_facts(text))
            std::printf("%s=%s\n", key.c_str(), value.c_str());
        return 0;
    }
    if (auto value = board_fact(text, argv[1])) {
        std::printf("%s\n", value->c_str());
        return 0;
    }
    std::fprintf(stderr, "boardinfo: %s not found\n", argv[1]);
    return 1;
}
