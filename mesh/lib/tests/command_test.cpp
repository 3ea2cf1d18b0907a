#include "command.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

class OnNode : public ::testing::Test {
protected:
    void SetUp() override { setenv("NODE_ROOT", node.root().c_str(), 1); }
    void TearDown() override { unsetenv("NODE_ROOT"); }
    ts::Node node{"command"};
};

}  // namespace

TEST(RunCommand, CaptureAndExitCodes)
{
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
    char out[16] = "untouched";
    EXPECT_EQ(run_command({"no-such-program-here"}, out, sizeof out), -1);
    EXPECT_EQ(run_command({"/usr/sbin/missing"}, nullptr, 0), -1);
    EXPECT_EQ(run_command({"no-such-program-here"}, nullptr, 0, true), -1);
    node.write_file("/usr/sbin/not-executable", "#!/bin/sh\n", 0644);
    EXPECT_EQ(run_command({"/usr/sbin/not-executable"}, nullptr, 0, true), -1);
    EXPECT_EQ(run_command(std::vector<std::string>{}, nullptr, 0), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(OnNode, AbsoluteProgramsRunFromTheNodeRoot)
{
    node.write_file("/usr/sbin/probe", "#!/bin/sh\nprintf 'node tool %s' \"$1\"\n", 0755);
    char out[64];
    EXPECT_EQ(run_command({"/usr/sbin/probe", "x y"}, out, sizeof out), 0);
    EXPECT_STREQ(out, "node tool x y");
}

TEST_F(OnNode, BackgroundReturnsAtOnceAndLeavesNoChild)
{
    std::string marker = node.path("/tmp/marker");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_command({"sh", "-c", "sleep 0.3; echo done > \"$1\"", "sh", marker}, nullptr, 0, true), 0);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_FALSE(node.exists("/tmp/marker"));
    EXPECT_TRUE(node.wait_for_path("/tmp/marker", 5000));
    // The started program is not our child: there is nothing left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ShellQuote, Cases)
{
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
    std::string path = node.path("/bin") + ":" + std::getenv("PATH");
    std::string saved = std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    char bssid[18];
    EXPECT_EQ(get_uplink_bssid(bssid), 0);
    EXPECT_STREQ(bssid, "0A:0B:0C:0D:0E:0F");
    node.write_file("/bin/iwconfig", "#!/bin/sh\necho 'ath3  Mode:Managed  Access Point: Not-Associated'\n", 0755);
    EXPECT_EQ(get_uplink_bssid(bssid), 1);
    EXPECT_STREQ(bssid, "");
    setenv("PATH", saved.c_str(), 1);
}

TEST(RunCommandQuiet, RunsToTheEndAndDropsTheOutput)
{
    // More output than any pipe buffer: the command is not cut short by a full pipe.
    EXPECT_EQ(run_command_quiet("head -c 200000 /dev/zero; exit 4"), 4);
    EXPECT_EQ(run_command_quiet("true"), 0);
}
