// The reply wait: get_result_of_cmd in this process, and the remote command round trip of the
// real tool with a stand-in reactor writing into its FIFO.
#include "reply_wait.h"

#include "send_node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sendtest {
namespace {

// Names the FIFO and is passed both to the waiting call and to the writer, so the two ends meet at
// one path. It is not the pid of this process.
constexpr int waiting_pid = 424242;

// This process as a program of a node, waiting for the result addressed to `waiting_pid`.
class ReplyWaitTest : public ::testing::Test {
protected:
    // The code under test runs inside this process, so the variable points its files and its log
    // into the node. It holds for the whole process until TearDown clears it, so that later tests
    // do not inherit this node's directory.
    void SetUp() override { setenv("NODE_ROOT", node.root().c_str(), 1); }
    void TearDown() override { unsetenv("NODE_ROOT"); }

    // The path as the node sees it. The node's helpers take it as it is, while direct file system
    // calls need node.path() around it.
    std::string fifo() const { return "/tmp/hivo_msg_" + std::to_string(waiting_pid); }

    struct outcome {
        int result;
        std::string out, err;
    };

    // Waits `sec` seconds while a writer thread sends `r` (or nothing).
    outcome wait(long sec, const reply *r)
    {
        // The call under test blocks, so the reply has to come from another thread. The lambda
        // holds `r` by reference, which is sound because the thread is joined before this method
        // returns.
        std::thread writer;
        if (r != nullptr)
            writer = std::thread([&] { EXPECT_TRUE(write_reply(node, waiting_pid, *r)); });
        // Only one capture of a stream may be open at a time in GoogleTest, so both are closed
        // right after the call and before the checks below.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        outcome o;
        o.result = get_result_of_cmd(sec, 0, waiting_pid);
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        // Without a reply no thread was started, and join() on such an object throws. With one,
        // leaving out the join would end the program when `writer` is destroyed.
        if (writer.joinable())
            writer.join();
        EXPECT_FALSE(node.exists(fifo())) << "the FIFO is removed after the wait";
        return o;
    }

    // GoogleTest builds a new fixture for each test, so the log and /tmp start afresh per test but
    // are shared by the wait() calls within one.
    ts::Node node{"reply"};
};

TEST_F(ReplyWaitTest, ReadsOneResult)
{
    // A null `out` means the reply's own text plus a newline. The third member of a reply limits
    // how many bytes are written: with 10 bytes the status 3 and both letters arrive, with 4
    // neither does, so the result is 0 and the text is empty. A status of -1 equals the result of
    // a time-out; the printed text tells them apart, "\n" here against "Timeout\n".
    struct {
        reply r;
        int result;
        const char *out;
    } cases[] = {
        {{3, "hello\nworld"}, 3, "hello\nworld\n"},
        {{0, ""}, 0, "\n"},
        {{-1, ""}, -1, "\n"},
        {{255, std::string(511, 'o')}, 255, nullptr},
        {{3, "ab", 10}, 3, "ab\n"},  // a short write: what came is read, the rest is zero
        {{3, "ab", 4}, 0, "\n"},
        {{3, "ab", 0}, 0, "\n"},  // a writer that closes without writing
    };
    for (const auto &c : cases) {
        // The size is part of the trace because three rows share the text "ab".
        SCOPED_TRACE(c.r.output + "/" + std::to_string(c.r.size));
        // Ten seconds is an upper limit for a slow machine; the wait ends as soon as the writer
        // has written or closed.
        outcome o = wait(10, &c.r);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, c.out ? std::string(c.out) : c.r.output + "\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(ReplyWaitTest, TimesOut)
{
    auto start = std::chrono::steady_clock::now();
    // A limit of zero seconds still goes through the complete time-out path, but has to return at
    // once; half a second is the slack allowed.
    outcome o = wait(0, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out, "Timeout\n");
    auto lines = node.log_matching("Run command timeout.");
    // Counted before the second wait below, which times out as well.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[hivo_send] [E] get_result_of_cmd:"), std::string::npos);
    // The log names the process that waits, getpid(), and not the 424242 used for the FIFO.
    EXPECT_NE(lines[0].find("(PID=" + std::to_string(getpid()) + ") Run command timeout."),
              std::string::npos);

    start = std::chrono::steady_clock::now();
    o = wait(1, nullptr);
    // 950 instead of 1000 milliseconds leaves a little room for timer rounding, yet still proves
    // that the full second was used.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(o.out, "Timeout\n");
}

TEST_F(ReplyWaitTest, StaleFilesAtThePathAreRemovedNeverFollowed)
{
    // A regular file left by an earlier process: replaced by the FIFO, its bytes never read.
    node.write_file(fifo(), std::string(520, '\xff'));
    // Had the 0xff bytes been taken for a reply, the status would read as -1; the 5 can only come
    // from the writer.
    reply r{5, "fresh"};
    outcome o = wait(10, &r);
    EXPECT_EQ(o.result, 5);
    EXPECT_EQ(o.out, "fresh\n");

    // A symlink to another file: the link goes, the file it names stays untouched.
    node.write_file("/tmp/victim", "keep me");
    // Both ends go through node.path(), because the link is made directly in the file system,
    // outside the node's helpers.
    std::filesystem::create_symlink(node.path("/tmp/victim"), node.path(fifo()));
    o = wait(0, nullptr);
    EXPECT_EQ(o.out, "Timeout\n");
    EXPECT_EQ(node.read_file("/tmp/victim"), "keep me");
    struct stat st;
    // lstat() does not follow links, so this looks at the victim's own entry: it is still a
    // regular file and was not replaced by a link or a FIFO.
    EXPECT_EQ(lstat(node.path("/tmp/victim").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A FIFO left behind by an earlier process is replaced by a new one.
    ASSERT_EQ(mkfifo(node.path(fifo()).c_str(), 0666), 0);
    // mkfifo() fails on a path that exists, so a normal time-out here shows that the old FIFO was
    // cleared first. wait() then checks that the new one is gone too.
    o = wait(0, nullptr);
    EXPECT_EQ(o.out, "Timeout\n");
}

TEST_F(ReplyWaitTest, FailuresReturnMinusOne)
{
    // Something that cannot be removed at the path: no FIFO can be made.
    std::filesystem::create_directories(node.path(fifo()) + "/inside");
    // Called directly and not through wait(), which expects the path to be gone afterwards; the
    // directory made above stays, as it is not empty.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_result_of_cmd(0, 0, waiting_pid), -1);
    // Nothing is printed, so a caller can tell this -1 from a time-out, which prints "Timeout".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto lines = node.log_matching("Open FIFO fail.");
    ASSERT_EQ(lines.size(), 1u);
    // The message has 15 characters and is followed by a literal backslash and `c`, which makes
    // the 17 compared here.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "Open FIFO fail.\\c");
    // The directory has to go before the next part, or the call would fail at the FIFO again and
    // never reach select().
    node.remove(fifo());

    // select() refuses a negative time-out.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_result_of_cmd(-1, 0, waiting_pid), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "select: Invalid argument\n");
    // The FIFO had been made by the time select() failed, so this error exit has to remove it as
    // well.
    EXPECT_FALSE(node.exists(fifo()));
}

// Runs the tool as a process of its own, so the result of the wait is seen as an exit status and
// the FIFO carries the tool's real pid.
class RoundTripTest : public SendNode {};

TEST_F(RoundTripTest, RemoteCommandOutputAndExitStatus)
{
    // The relay has to be listening before the tool starts. Its reactor answers the request with
    // status 3 and the text, which come back as exit status and standard output.
    relay_standin relay(node, relay_standin::reactor(node, {{3, "remote says\nhello"}}));
    auto r = send({"-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c", "uptime"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "remote says\nhello\n");
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, AShortWriteReadsAsZeros)
{
    // The replies are used in order: the first run gets 10 bytes and ends with 3 and "ab", the
    // second gets 4 bytes and ends with 0 and an empty line.
    relay_standin relay(node, relay_standin::reactor(node, {{3, "ab", 10}, {3, "ab", 4}}));
    auto r = send({"-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c", "uptime"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "ab\n");
    r = send({"-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c", "uptime"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, FilesLeftAtTheFifoPathAreReplaced)
{
    // The shell plants a file at the FIFO path of its own pid, which exec hands to the tool.
    node.write_file("/tmp/victim", "keep me");
    // The shell expands `$$` and `$NODE_ROOT`, so these strings must reach it unexpanded.
    const std::string plants[] = {
        "printf 'stale result' > \"$NODE_ROOT/tmp/hivo_msg_$$\"",
        "ln -s \"$NODE_ROOT/tmp/victim\" \"$NODE_ROOT/tmp/hivo_msg_$$\"",
    };
    // The list holds a single reply, yet both rounds of the loop expect it, so the reactor has to
    // go on answering once its list is used up.
    relay_standin relay(node, relay_standin::reactor(node, {{4, "fresh"}}));
    for (const auto &plant : plants) {
        SCOPED_TRACE(plant);
        // `exec` keeps the shell's pid. Without it the tool would be a child with another pid, and
        // the planted file would lie at a path it never uses.
        auto r = node.run({"/bin/sh", "-c",
                           plant + " && exec hivo_send -f 1 -a 0 -m AA:00:00:00:00:01 -c uptime"});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(r.out, "fresh\n");
    }
    EXPECT_EQ(node.read_file("/tmp/victim"), "keep me");
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, StatusOnlyPrintsAnEmptyLine)
{
    relay_standin relay(node, relay_standin::reactor(node, {{0, ""}}));
    auto r = send({"-f", "1", "-a", "0", "-s", "-m", "AA:00:00:00:00:01", "-c", "true"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    // Guards the index below; a missing frame ends the test here.
    ASSERT_EQ(relay.frames().size(), 1u);
    action_run_command request;
    // The payload follows the header directly and need not be aligned for its integers, so it is
    // copied out instead of being read through a cast pointer.
    std::memcpy(&request, relay.frames()[0].data + sizeof(hivo_header), sizeof request);
    EXPECT_EQ(request.status_only, 1);
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, NoReplyIsATimeout)
{
    // With no reactor the relay takes the frame and nobody writes to the FIFO.
    relay_standin relay(node);
    auto start = std::chrono::steady_clock::now();
    auto r = send({"-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c", "uptime", "-t", "1"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    // A result of -1 becomes 255, since an exit status keeps the low eight bits.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Timeout\n");
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, TwoToolsWaitingAtOnceEachGetTheirOwnResult)
{
    relay_standin relay(node);
    // start() returns the pid while the tool still runs, and that pid gives the name of its FIFO.
    pid_t a = node.start({"hivo_send", "-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c", "one"});
    pid_t b = node.start({"hivo_send", "-f", "1", "-a", "0", "-m", "AA:00:00:00:00:02", "-c", "two"});
    // Both requests are out and both FIFOs exist before an answer is written; writing earlier
    // could miss a FIFO that is not there yet.
    ASSERT_TRUE(relay.wait_frames(2));
    for (pid_t p : {a, b})
        ASSERT_TRUE(node.wait_for_path("/tmp/hivo_msg_" + std::to_string(p)));
    // Answer the second first.
    ASSERT_TRUE(write_reply(node, b, {6, "result of two"}));
    // The second tool has to end before the first is answered. That fixes the order of the lines
    // in the shared output file checked below.
    EXPECT_EQ(node.wait(b), 6);
    // Answering one tool must leave the other's FIFO in place.
    EXPECT_TRUE(node.exists("/tmp/hivo_msg_" + std::to_string(a)));
    ASSERT_TRUE(write_reply(node, a, {5, "result of one"}));
    EXPECT_EQ(node.wait(a), 5);
    EXPECT_EQ(node.read_file("/var/log/hivo_send.out"), "result of two\nresult of one\n");
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(RoundTripTest, AToolEndedWhileWaitingLeavesNoFifo)
{
    relay_standin relay(node);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        // The 30 seconds keep the tool waiting far beyond the moment of the signal, so its own
        // time-out cannot be what ends it.
        pid_t p = node.start({"hivo_send", "-f", "1", "-a", "0", "-m", "AA:00:00:00:00:01", "-c",
                              "x", "-t", "30"});
        std::string path = "/tmp/hivo_msg_" + std::to_string(p);
        // A signal sent before the FIFO exists would prove nothing about its removal.
        ASSERT_TRUE(node.wait_for_path(path));
        ts::signal_process(p, sig);
        // 128 plus the signal number: 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
        EXPECT_EQ(node.wait(p), 128 + sig);
        EXPECT_FALSE(node.exists(path));
    }
}

}  // namespace
}  // namespace sendtest
