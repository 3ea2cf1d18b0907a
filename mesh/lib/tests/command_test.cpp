/*
 * Checks the command runners, the shell quoting and the uplink lookup by starting real programs
 * and comparing exit codes, captured text and log lines. Tests that need files or a log of their
 * own use a fixture that points NODE_ROOT at a test node, into which they write small shell
 * scripts to stand for node tools. The others run plain shell commands and need no node.
 */
#include "command.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a fresh node, built before SetUp reads its root. NODE_ROOT belongs to the whole
// process, so TearDown removes it lest later tests without the fixture see a stale path.
class OnNode : public ::testing::Test {
protected:
    void SetUp() override { setenv("NODE_ROOT", node.root().c_str(), 1); }
    void TearDown() override { unsetenv("NODE_ROOT"); }
    ts::Node node{"command"};
};

}  // namespace

TEST(RunCommand, CaptureAndExitCodes)
{
    // A size of 8 leaves room for seven characters and the final zero, so 01234567 loses its 7
    // while 0123456 just fits. Only one trailing line feed is removed.
    struct Case {
        const char *command;
        unsigned size;
        int result;
        const char *out;
    } cases[] = {
        {"printf 'abc\\n'", 16, 0, "abc"},
        {"printf abc", 16, 0, "abc"},
        {"printf 'abc\\n\\n'", 16, 0, "abc\n"},
        {"printf 01234567890123456789", 8, 0, "0123456"},
        {"printf 0123456", 8, 0, "0123456"},
        {"printf 01234567", 8, 0, "0123456"},
        {"true", 16, 0, ""},
        {"exit 3", 16, 3, ""},
        {"printf out; exit 7", 16, 7, "out"},
        {"kill -9 $$", 16, 0, ""},  // ended by a signal: bits 8 to 15 are 0
    };
    for (const auto &c : cases) {
        char out[32];
        // Filling the buffer with x makes the comparison fail if a run leaves out the terminating
        // zero, even where the expected output is empty.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(run_command(c.command, out, c.size), c.result) << c.command;
        EXPECT_STREQ(out, c.out) << c.command;
    }
    EXPECT_EQ(run_command("exit 1", nullptr, 0), 1);
    EXPECT_EQ(run_command("true", nullptr, 0), 0);
    EXPECT_EQ(run_command("exit 200", nullptr, 0), 200);
}

TEST(RunCommand, ArgumentVectorsReachTheProgramUnchanged)
{
    const std::vector<std::string> hostile = {
        "it's", "\"double\"", "$(touch /tmp/pwned)", "a; rm -rf /", "line\nfeed", "*", "`id`",
        "", "  blanks  ", "back\\slash",
    };
    // The last "sh" becomes $0, so the listed texts start at $1. The brackets show where each
    // argument begins and ends: a split or dropped one changes the output, and the empty one must
    // appear as [].
    std::vector<std::string> argv = {"sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    char out[512];
    ASSERT_EQ(run_command(argv, out, sizeof out), 0);
    std::string want;
    for (const auto &h : hostile)
        want += "[" + h + "]";
    EXPECT_EQ(out, want);
}

TEST(RunCommand, ArgumentVectorCaptureFollowsTheSameRules)
{
    char out[8];
    // The size works out to 8, as 16 is larger than the buffer. printf receives a backslash and an
    // n and makes the line feed itself, which the capture then removes.
    EXPECT_EQ(run_command({"printf", "abc\\n"}, out, 16 > sizeof out ? sizeof out : 16), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(run_command({"printf", "01234567890"}, out, sizeof out), 0);
    EXPECT_STREQ(out, "0123456");
    EXPECT_EQ(run_command({"sh", "-c", "exit 9"}, out, sizeof out), 9);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(run_command({"sh", "-c", "exit 4"}, nullptr, 0), 4);
}

TEST_F(OnNode, ProgramsThatCannotStartGiveMinusOne)
{
    // The text put here must be gone at the end: a program that fails to start still empties the
    // capture buffer.
    char out[16] = "untouched";
    EXPECT_EQ(run_command({"no-such-program-here"}, out, sizeof out), -1);
    EXPECT_EQ(run_command({"/usr/sbin/missing"}, nullptr, 0), -1);
    EXPECT_EQ(run_command({"no-such-program-here"}, nullptr, 0, true), -1);
    // Mode 0644 gives a file that exists but cannot be executed. The background form must report
    // this too, although it does not wait for the program.
    node.write_file("/usr/sbin/not-executable", "#!/bin/sh\n", 0644);
    EXPECT_EQ(run_command({"/usr/sbin/not-executable"}, nullptr, 0, true), -1);
    EXPECT_EQ(run_command(std::vector<std::string>{}, nullptr, 0), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(OnNode, AbsoluteProgramsRunFromTheNodeRoot)
{
    // The script lies under the node root, so its reply shows where the absolute path was looked
    // up; "x y" must arrive as one argument.
    node.write_file("/usr/sbin/probe", "#!/bin/sh\nprintf 'node tool %s' \"$1\"\n", 0755);
    char out[64];
    EXPECT_EQ(run_command({"/usr/sbin/probe", "x y"}, out, sizeof out), 0);
    EXPECT_STREQ(out, "node tool x y");
}

// The final waitpid tells the cases apart: it gives 0 while a child is still running, and -1 when
// the process has no children.
TEST_F(OnNode, BackgroundReturnsAtOnceAndLeavesNoChild)
{
    // The program waits for a go the test gives only after the call has returned.
    std::string go = node.path("/tmp/go"), marker = node.path("/tmp/marker");
    EXPECT_EQ(run_command({"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo done > \"$2\"",
                           "sh", go, marker},
                          nullptr, 0, true),
              0);
    // The go file does not exist yet, so the program is still looping; a call that waited for it
    // would never have reached this line.
    EXPECT_FALSE(node.exists("/tmp/marker"));
    node.write_file("/tmp/go", "");
    EXPECT_TRUE(node.wait_for_path("/tmp/marker", 15000));
    // The started program is not our child: there is nothing left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ShellQuote, Cases)
{
    // A single quote becomes '\'' : close the quoted text, add an escaped quote, open it again.
    // Dollar signs, backquotes and double quotes have no meaning between single quotes and stay as
    // they are.
    const std::pair<const char *, const char *> cases[] = {
        {"it's", "it'\\''s"},
        {"plain", "plain"},
        {"", ""},
        {"''", "'\\'''\\''"},
        {"$(x) `y` \"z\"", "$(x) `y` \"z\""},
    };
    for (const auto &[in, want] : cases) {
        char out[64];
        shell_quote(in, out);
        EXPECT_STREQ(out, want);
        // What the shell reads back between single quotes is the original text.
        char back[64];
        std::string line = std::string("printf '%s' '") + out + "'";
        run_command(line.c_str(), back, sizeof back);
        EXPECT_STREQ(back, in);
    }
}

TEST_F(OnNode, UplinkBssidFromIwconfig)
{
    node.write_file("/bin/iwconfig",
                    "#!/bin/sh\n"
                    "echo 'ath0      IEEE 802.11ng  Mode:Master  Access Point: 11:22:33:44:55:66'\n"
                    "echo 'ath1      IEEE 802.11ac  Mode:Managed  Access Point: 0A:0B:0C:0D:0E:01'\n"
                    "echo 'ath2      IEEE 802.11ac  Mode:Managed  Access Point: 0A:0B:0C:0D:0E:0F'\n"
                    "echo 'ath3      Mode:Managed  Access Point: Not-Associated'\n",
                    0755);
    // Putting the node's directory first makes the script win over an installed iwconfig; the old
    // PATH is put back at the end.
    std::string path = node.path("/bin") + ":" + std::getenv("PATH");
    std::string saved = std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    char bssid[18];
    EXPECT_EQ(get_uplink_bssid(bssid), 0);
    EXPECT_STREQ(bssid, "0A:0B:0C:0D:0E:0F");
    // With no associated interface left the call returns 1 and must also clear the address from
    // the call before.
    node.write_file("/bin/iwconfig", "#!/bin/sh\necho 'ath3  Mode:Managed  Access Point: Not-Associated'\n", 0755);
    EXPECT_EQ(get_uplink_bssid(bssid), 1);
    EXPECT_STREQ(bssid, "");
    setenv("PATH", saved.c_str(), 1);
}

TEST_F(OnNode, StatusOnlyReturnsWhenTheShellEnds)
{
    // What the command leaves in its background holds no pipe of ours: the status comes at once.
    std::string pid_file = node.path("/tmp/background.pid");
    EXPECT_EQ(run_command_quiet(("sleep 6 & echo $! > " + pid_file + "; exit 3").c_str()), 3);
    pid_t background = ts::read_pid_file(pid_file);
    ASSERT_GT(background, 0);
    // The sleep still being alive shows that the call did not wait for it; it is then killed so
    // that it does not outlast the test.
    EXPECT_TRUE(ts::Node::alive(background));
    ts::signal_process(background, SIGKILL);
}

// A command that cannot be started is logged, whole, as run_command's failure.
TEST_F(OnNode, NoRoomForThePipeIsLoggedAsRunCommands)
{
    for (int form = 0; form < 2; ++form) {
        // The descriptor limit is lowered in a child, so the test process keeps its own. The child
        // hands its verdict back as its exit status.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Every descriptor but one in use: the log can still be written, a pipe cannot be made.
            rlimit limit{64, 64};
            setrlimit(RLIMIT_NOFILE, &limit);
            while (open("/dev/null", O_RDONLY) >= 0) {
            }
            // With a limit of 64 the highest descriptor is 63. Closing it frees one, and a pipe
            // needs two.
            close(63);
            char out[16];
            int r = form == 0 ? run_command("echo hi", out, sizeof out) : run_command_quiet("echo hi");
            // _exit skips the exit handlers and buffered output inherited from the test process.
            _exit(r == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << form;
    }
    auto lines = node.log_lines("<11> [^ ]+\\[[0-9]+\\]: \\[hivo_message\\] \\[E\\] run_command:[0-9]+ "
                                "Fail to popen\\(Too many open files\\)");
    // One line is expected from each form, and the quiet one must log under the name run_command
    // as well.
    EXPECT_EQ(lines.size(), 2u);
    for (const auto &line : node.log())
        EXPECT_NE(line.find("run_command:"), std::string::npos) << line;
}

// If the output went to a pipe nobody read, head would block and the shell would never get to exit
// 4.
TEST(RunCommandQuiet, RunsToTheEndAndDropsTheOutput)
{
    // More output than any pipe buffer: the command is not cut short by a full pipe.
    EXPECT_EQ(run_command_quiet("head -c 200000 /dev/zero; exit 4"), 4);
    EXPECT_EQ(run_command_quiet("true"), 0);
}
