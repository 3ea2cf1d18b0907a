/*
 * Checks the node test support against real child processes, files and signals. Each node has a
 * temporary root of its own, so the cases share no state. The journal cases run journal_call
 * directly and read back what it recorded, while the log cases write the log files by hand to
 * control the exact records.
 */
#include "testsupport.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <csignal>
#include <sys/wait.h>

#include <csignal>

TEST(Node, RunsProgramsWithTheNodeEnvironment)
{
    ts::Node node("env");
    auto r = node.run({"sh", "-c", "printf '%s' \"$NODE_ROOT\"; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, node.root());
    EXPECT_EQ(r.err, "err\n");

    auto cat = node.run({"cat"}, "fed through standard input");
    // cat ends only when its input does, so this also shows that run() closes the pipe after the
    // last byte.
    EXPECT_EQ(cat.out, "fed through standard input");
}

TEST(Node, TimeOutKillsTheProgram)
{
    ts::Node node("timeout");
    // exec keeps the shell's pid, so the number written through $$ is that of the sleep itself.
    // The limit of 200 ms is far below its 10 seconds, even when scaled.
    auto r = node.run({"sh", "-c", "echo $$ > \"$NODE_ROOT/tmp/pid\"; exec sleep 10"}, "", 200);
    EXPECT_EQ(r.status, -1);
    // Killed and reaped: neither running nor left as a zombie.
    pid_t pid = node.pid_file("/tmp/pid");
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ts::Node::alive(pid));
    EXPECT_TRUE(node.processes().empty());
    EXPECT_NE(waitpid(pid, nullptr, WNOHANG), 0);  // no child left to reap
}

TEST(Node, StopsDetachedProcessesOfTheNode)
{
    ts::Node node("detach");
    // A daemon that leaves its parent behind is still found through its NODE_ROOT.
    auto r = node.run({"sh", "-c", "setsid sleep 60 >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(r.status, 0);
    // A background job of this shell leads no process group, so setsid need not fork and $! is the
    // pid of the sleep itself.
    pid_t pid = std::stoi(r.out);
    EXPECT_TRUE(ts::Node::alive(pid));
    EXPECT_EQ(node.processes(), std::vector<pid_t>{pid});
    node.stop_all();
    // The sleep is no child of the test, so its end can only be polled for, not collected with
    // waitpid.
    EXPECT_TRUE(ts::wait_until([&] { return !ts::Node::alive(pid); }, 5000));
}

TEST(Node, ReadsTheCallJournal)
{
    ts::Node node("journal");
    auto r = node.run({ts::bin("journal_call"), "/usr/bin/uci", "get", "a b", "it's\n\"x\""});
    ASSERT_EQ(r.status, 0);
    node.run({ts::bin("journal_call"), "rowctl", "select"});
    // The filter compares the file name of argv[0], so "uci" finds "/usr/bin/uci" and leaves the
    // rowctl call out. The blank, quotes and line feed in the arguments must come back unchanged
    // from a one-line record.
    auto calls = node.calls("uci");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/usr/bin/uci", "get", "a b", "it's\n\"x\""}));
    EXPECT_EQ(node.calls().size(), 2u);
    EXPECT_EQ(node.journal()[1]["pid"].isInt(), true);
}

TEST(Node, ReadsTheCallJournalFromAMark)
{
    ts::Node node("mark");
    node.run({ts::bin("journal_call"), "uci", "get", "before"});
    // The mark is the number of records so far, and so the index of the next one.
    size_t mark = node.journal_mark();
    EXPECT_EQ(mark, 1u);
    EXPECT_TRUE(node.calls_since(mark).empty());
    node.run({ts::bin("journal_call"), "rowctl", "select"});
    node.run({ts::bin("journal_call"), "/usr/bin/uci", "get", "after"});
    EXPECT_EQ(node.calls_since(mark, "uci"),
              (std::vector<std::vector<std::string>>{{"/usr/bin/uci", "get", "after"}}));
    EXPECT_EQ(node.calls_since(mark).size(), 2u);
    EXPECT_TRUE(node.wait_calls(mark, "uci", 1, 1000));
    // Only one uci call follows the mark; the one before it must not count, so the wait runs out.
    EXPECT_FALSE(node.wait_calls(mark, "uci", 2, 100));
    EXPECT_TRUE(node.calls_since(99).empty()) << "a mark past the end finds nothing";
}

TEST(Signals, APidOfZeroOrBelowIsRefusedAndFailsTheTest)
{
    // kill() would take these for the caller's process group and for every process.
    EXPECT_NONFATAL_FAILURE(ts::signal_process(0, SIGTERM), "refused to send signal 15 to pid 0");
    // The macro expects the failure and consumes it, so this test itself still passes.
    EXPECT_NONFATAL_FAILURE(ts::signal_process(-1, SIGTERM), "refused to send signal 15 to pid -1");
    EXPECT_NONFATAL_FAILURE(ts::signal_process(-4711, SIGKILL), "refused to send signal 9 to pid -4711");
    ts::Node node("signals");
    pid_t pid = node.start({"sleep", "30"});
    EXPECT_TRUE(ts::signal_process(pid, SIGTERM));
    // A program ended by a signal reports 128 plus its number, here 128 + 15 = 143.
    EXPECT_EQ(node.wait(pid), 128 + SIGTERM);
}

TEST(PidFiles, OnlyAPositiveNumberIsAPid)
{
    // Blanks around the number are accepted, but a sign or other text is not. "99999999999" is
    // above the largest pid_t and gives 0 rather than a truncated pid.
    const std::pair<const char *, pid_t> cases[] = {
        {"123", 123}, {" 42\n", 42}, {"7", 7},   {"-1", 0},          {"0", 0},     {"", 0},
        {"garbage", 0}, {"12x", 0}, {"1 2", 0}, {"99999999999", 0}, {"+5", 0},
    };
    ts::Node node("pidfile");
    for (const auto &[text, want] : cases) {
        EXPECT_EQ(ts::parse_pid(text), want) << text;
        node.write_file("/var/run/x.pid", text);
        EXPECT_EQ(node.pid_file("/var/run/x.pid"), want) << text;
    }
    EXPECT_EQ(node.pid_file("/var/run/missing.pid"), 0);
}

TEST(LogLines, MatchWholeRecordsOnly)
{
    ts::Node node("loglines");
    node.write_file("/var/log/messages", "<11> a[1]: [m] [E] f:3 Bad value\n<11> a[1]: [m] [E] f:3 Bad value!\n");
    // The second record differs only by its final "!", which the pattern does not cover, so one
    // match is left.
    EXPECT_EQ(node.log_lines("<11> a\\[[0-9]+\\]: \\[m\\] \\[E\\] f:[0-9]+ Bad value").size(), 1u);
    EXPECT_TRUE(node.log_lines("Bad value").empty());
}

// A record that the log's rotation moved into messages.0 is still found, before the newer ones.
TEST(LogLines, TheRotatedCopyComesFirst)
{
    ts::Node node("logrotated");
    node.write_file("/var/log/messages.0", "Jan  3 10:00:00.000 <14> a[1]: older\n");
    node.write_file("/var/log/messages", "Jan  3 10:00:01.000 <14> a[1]: newer\n");
    // log() cuts the time stamps off, so the expected records begin at their priority.
    EXPECT_EQ(node.log(), (std::vector<std::string>{"<14> a[1]: older", "<14> a[1]: newer"}));
    EXPECT_EQ(node.log_matching("older").size(), 1u);
}
