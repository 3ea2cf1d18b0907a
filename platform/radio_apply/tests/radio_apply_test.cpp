// radio_apply journals every call and refuses calls it does not know.
#include "testsupport.h"

#include <gtest/gtest.h>

TEST(RadioApply, JournalsEveryCallAndChecksItsOptions)
{
    ts::Node node("radio_apply");
    node.install_tool("radio_apply");
    // The last four rows reach status 2 by different ways: no option, an unknown letter, a missing
    // value and a stray argument. "-pass" and "-1" are accepted because getopt takes the word
    // after such an option as its value, even with a leading dash.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-o", "DE"}, 0},
        {{"-S", "1", "-B", "0"}, 0},
        {{"-b", "5l",    "-I", "my \"net\"; x",
          "-H", "0",     "-s", "psk2",
          "-p", "-pass", "-r", "",
          "-T", "1812",  "-w", "0",
          "-f", "1",     "-C", "36",
          "-t", "h",     "-m", "1",
          "-c", "-1",    "-W", "80"},
         0},
        {{"-b", "2.4", "-P", "short"}, 0},
        {{"-b", "5l", "-d", "1"}, 0},
        {{"-e"}, 0},
        {{}, 2},
        {{"-Z", "1"}, 2},
        {{"-b"}, 2},
        {{"-e", "extra"}, 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"radio_apply"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The cases share one node and its journal, so the count is taken before each run; refused
        // calls must add an entry too.
        size_t before = node.calls("radio_apply").size();
        auto r = node.run(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        auto calls = node.calls("radio_apply");
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back(), argv);
    }
}
