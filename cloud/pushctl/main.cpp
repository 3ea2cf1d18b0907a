// pushctl [COMMAND] [OPTIONS]...: command selection by the first word.
#include "pushctl.h"

#include <cstring>

namespace {

// Routes the first word to its command handler or to the help texts, and ends in the general help
// with status 0 when no word matches or too few words follow.
struct Command {
    const char *word;
    int min_words;  // including the program name
    int (*run)(const pushctl::Options &);
};

const Command commands[] = {
    {"add", 3, pushctl::add},       {"delete", 3, pushctl::remove}, {"list", 0, pushctl::list},
    {"modify", 3, pushctl::modify}, {"send", 3, pushctl::send},
};

}  // namespace

int main(int argc, char *argv[])
{
    const char *program = argc > 0 ? argv[0] : "pushctl";
    if (argc < 2) {
        pushctl::print_help(program, nullptr);
        return 0;
    }
    if (std::strcmp(argv[1], "help") == 0) {
        pushctl::print_help(program, argc >= 3 ? argv[2] : nullptr);
        return 0;
    }
    // Plain "list" passes its minimum of 0, while "add" alone has argc 2 against 3. The shift by
    // one keeps the command word at index 0, which getopt_long skips.
    for (const Command &c : commands)
        if (std::strcmp(argv[1], c.word) == 0 && argc >= c.min_words)
            return c.run(pushctl::Options{argc - 1, argv + 1, program});
    pushctl::print_help(program, nullptr);
    return 0;
}
