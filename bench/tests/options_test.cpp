// The command lines of relay_bench and reactor_bench: read with the shared reader, checked
// before anything starts.
#include "testsupport.h"

#include <gtest/gtest.h>

// Runs the two benchmark programs as child processes, once per table row, with a help option or a
// faulty command line. A row passes when the exit status matches, the expected text appears in the
// output, and no sign of a started benchmark shows up.
TEST(BenchOptions, BadOptionsEndTheBenchmarkBeforeItStarts)
{
    ts::Node node("bench-options");
    // `says` is a fragment to search for, not the whole message, so a row can stop before the part
    // that varies: "--senders takes counts" also matches a message that goes on with the range.
    struct {
        const char *bench;
        std::vector<std::string> words;
        int status;
        const char *says;
    } cases[] = {
        {"relay_bench", {"--help"}, 0, "usage: relay_bench"},
        {"relay_bench", {"-h"}, 0, "usage: relay_bench"},
        {"relay_bench", {"--bogus"}, 2, "unknown option --bogus"},
        {"relay_bench", {"--rounds"}, 2, "option --rounds needs a value"},
        {"relay_bench", {"--rounds", "0"}, 2, "--rounds needs a whole number from 1 to 100"},
        {"relay_bench", {"--rounds=x"}, 2, "--rounds needs a whole number"},
        {"relay_bench", {"--total", "-5"}, 2, "--total needs a whole number"},
        {"relay_bench", {"--senders", "8,0"}, 2, "--senders takes counts from 1 to 256"},
        {"relay_bench", {"--senders", "8,,32"}, 2, "--senders takes counts"},
        {"relay_bench", {"--senders", "257"}, 2, "--senders takes counts"},
        {"relay_bench", {"--son-cores", "4096"}, 2, "--son-cores takes cores"},
        {"relay_bench", {"--son-cores", "2-1"}, 2, "--son-cores takes cores"},
        {"relay_bench", {"8"}, 2, "no arguments besides the options"},
        {"reactor_bench", {"--help"}, 0, "usage: reactor_bench"},
        {"reactor_bench", {"--messages", "0"}, 2, "--messages needs a whole number from 1"},
        {"reactor_bench", {"--rounds", "101"}, 2, "--rounds needs a whole number from 1 to 100"},
        {"reactor_bench", {"--senders", "8"}, 2, "unknown option --senders"},
        {"reactor_bench", {"--json", "extra"}, 2, "no arguments besides the options"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {ts::bin(c.bench)};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ts::Result r = node.run(argv, "", 10000);
        // Both streams are joined because the table does not say whether a text comes on stdout or
        // stderr.
        std::string said = r.out + r.err;
        // EXPECT lets the remaining rows run after a failure; the message reads words[0], so every
        // row needs at least one word.
        EXPECT_EQ(r.status, c.status) << c.bench << " " << c.words[0] << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.bench << " " << c.words[0] << ": " << said;
        EXPECT_EQ(said.find("waiting for the relay"), std::string::npos) << "a benchmark started: " << said;
    }
}
