// report_replay FILE TIMES: runs the commands listed in FILE (one a line, arguments separated
// by the unit separator 0x1f) one after another, TIMES times over, with the library's command
// runner, as the report handler runs them. The bench's measure of the bare child processes.
#include "command.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE TIMES\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t at; (at = line.find('\x1f', start)) != std::string::npos; start = at + 1)
            args.push_back(line.substr(start, at - start));
        args.push_back(line.substr(start));
        calls.push_back(args);
    }
    int times = std::atoi(argv[2]);
    std::vector<char> out(4096);
    for (int t = 0; t < times; ++t)
        for (const auto &c : calls)
            run_command(c, out.data(), static_cast<unsigned>(out.size()));
    return 0;
}
