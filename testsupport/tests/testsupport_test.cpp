#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>

TEST(Node, RunsProgramsWithTheNodeEnvironment)
{
    ts::Node node("env");
    auto r = node.run({"sh", "-c", "printf '%s' \"$NODE_ROOT\"; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, node.root());
    EXPECT_EQ(r.err, "err\n");

    auto cat = node.run({"cat"}, "fed through standard input");
    EXPECT_EQ(cat.out, "fed through standard input");
}

TEST(Node, TimeOutKillsTheProgram)
{
    ts::Node node("timeout");
    auto r = node.run({"sleep", "10"}, "", 200);
    EXPECT_EQ(r.status, -1);
}

TEST(Node, StopsDetachedProcessesOfTheNode)
{
    ts::Node node("detach");
    // A daemon that leaves its parent behind is still found through its NODE_ROOT.
    auto r = node.run({"sh", "-c", "setsid sleep 60 >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(r.status, 0);
    pid_t pid = std::stoi(r.out);
    EXPECT_TRUE(ts::Node::alive(pid));
    EXPECT_EQ(node.processes(), std::vector<pid_t>{pid});
    node.stop_all();
    EXPECT_TRUE(ts::wait_until([&] { return !ts::Node::alive(pid); }, 5000));
}

TEST(Node, ReadsTheCallJournal)
{
    ts::Node node("journal");
    auto r = node.run({ts::bin("journal_call"), "/usr/bin/uci", "get", "a b", "it's\n\"x\""});
    ASSERT_EQ(r.status, 0);
    node.run({ts::bin("journal_call"), "rowctl", "select"});
    auto calls = node.calls("uci");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/usr/bin/uci", "get", "a b", "it's\n\"x\""}));
    EXPECT_EQ(node.calls().size(), 2u);
    EXPECT_EQ(node.journal()[1]["pid"].isInt(), true);
}
