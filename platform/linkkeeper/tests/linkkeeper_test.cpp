/*
 * Drives the installed agent through a sequence in which each status depends on the command before
 * it, comparing output and state file, then checks the journal.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

TEST(Linkkeeper, JournalsEveryCallAndKeepsItsState)
{
    ts::Node node("linkkeeper");
    node.install("/usr/Tethra/bin/linkkeeper", ts::bin("linkkeeper"));
    const std::string prog = node.path("/usr/Tethra/bin/linkkeeper");
    // No state file exists yet, and the agent reports that as stopped.
    EXPECT_EQ(node.run({prog, "status"}).out, "stopped\n");
    EXPECT_EQ(node.run({prog, "restart"}).status, 0);
    EXPECT_EQ(node.read_file("/var/run/linkkeeper.state"), "running\n");
    EXPECT_EQ(node.run({prog, "status"}).out, "running\n");
    EXPECT_EQ(node.run({prog, "stop"}).status, 0);
    EXPECT_EQ(node.read_file("/var/run/linkkeeper.state"), "stopped\n");
    ts::Result bad = node.run({prog, "bogus"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "usage: linkkeeper start|stop|restart|status\n");

    auto calls = node.calls("linkkeeper");
    // Two status calls, restart, stop and the refused word make five.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{prog, "restart"}));
    EXPECT_EQ(calls[4], (std::vector<std::string>{prog, "bogus"}));
}
