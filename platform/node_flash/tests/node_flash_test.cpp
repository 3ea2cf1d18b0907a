// node_flash journals every call and flashes only an image that is there.
#include "testsupport.h"

#include <gtest/gtest.h>

TEST(NodeFlash, FlashesOnlyAnImageUnderTheNodeRoot)
{
    ts::Node node("node_flash");
    node.install("/usr/sbin/node_flash", ts::bin("node_flash"));
    std::string tool = node.path("/usr/sbin/node_flash");
    node.write_file("/var/current_fw.img", "firmware\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"/var/current_fw.img"}, 0},
        {{"/var/missing.img"}, 1},
        {{"/var"}, 1},                // not a file
        {{"var/current_fw.img"}, 2},  // not an absolute node path
        {{}, 2},
        {{"/var/current_fw.img", "extra"}, 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(node.run(argv).status, c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(node.calls("node_flash").back(), argv);
    }
    EXPECT_EQ(node.calls("node_flash").size(), std::size(cases));
}
