// The node-scoped ps and killall against real processes of two test nodes.
#include "files.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace {

// Two nodes run side by side so that a tool started in one can be checked against processes of the
// other. Both get the same tools and the same daemon name, which leaves the node as the only
// difference.
struct procps_nodes : ::testing::Test {
    ts::Node a{"procps-a"}, b{"procps-b"};

    void SetUp() override
    {
        for (ts::Node *n : {&a, &b}) {
            n->install_tool("ps");
            n->install_tool("killall");
            // A daemon of the node, as its init script starts it: by its absolute node path.
            n->install("/usr/sbin/nm-daemon", "/bin/sleep");
        }
    }

    // The argument is the number of seconds the copied sleep runs, long enough to outlast a test,
    // and also a marker that tells one daemon's line from another's.
    pid_t start_daemon(ts::Node &n, const std::string &arg)
    {
        return n.start({n.path("/usr/sbin/nm-daemon"), arg});
    }
};

TEST_F(procps_nodes, PsShowsOnlyTheNodesOwnProcessesWithFullCommandLines)
{
    pid_t mine = start_daemon(a, "1001");
    pid_t theirs = start_daemon(b, "1002");
    ASSERT_TRUE(ts::wait_until([&] { return a.processes().size() == 1 && b.processes().size() == 1; }));

    auto r = a.run({"ps"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = split_lines(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "  PID USER        VSZ STAT COMMAND");
    std::string own_line, foreign;
    for (const auto &l : out) {
        if (l.find(a.path("/usr/sbin/nm-daemon") + " 1001") != std::string::npos)
            own_line = l;
        if (l.find("1002") != std::string::npos && l.find("nm-daemon") != std::string::npos)
            foreign = l;
    }
    ASSERT_FALSE(own_line.empty()) << r.out;
    EXPECT_TRUE(foreign.empty()) << r.out;
    char pid_text[16];
    std::snprintf(pid_text, sizeof pid_text, "%5d ", mine);
    EXPECT_EQ(own_line.rfind(pid_text, 0), 0u) << own_line;
    EXPECT_NE(own_line.find(" S    "), std::string::npos) << own_line;  // sleeping
    (void)theirs;

    // The pipelines the mesh programs run: found on this node only.
    EXPECT_EQ(a.run({"sh", "-c", "ps | grep -q [/]usr/sbin/nm-daemon"}).status, 0);
    a.stop_all();
    EXPECT_EQ(a.run({"sh", "-c", "ps | grep -q [/]usr/sbin/nm-daemon"}).status, 1);

    EXPECT_EQ(a.calls("ps").size(), 3u);  // every call journaled
    EXPECT_EQ(a.run({"ps", "-x"}).status, 1);
    EXPECT_EQ(a.run({"ps", "w"}).status, 0);
}

TEST_F(procps_nodes, KillallSignalsOnlyTheNodesProcessesOfThatName)
{
    pid_t mine = start_daemon(a, "1003");
    // This process runs the same program under another name, so it survives only if killall goes
    // by name.
    pid_t other_name = a.start({"sleep", "1004"});
    pid_t theirs = start_daemon(b, "1005");
    ASSERT_TRUE(ts::wait_until([&] { return a.processes().size() == 2 && b.processes().size() == 1; }));

    auto r = a.run({"killall", "nm-daemon"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A process ended by a signal reports 128 plus its number, as in a shell: 143 for SIGTERM.
    EXPECT_EQ(a.wait(mine, 5000), 128 + SIGTERM);
    EXPECT_TRUE(ts::Node::alive(other_name));
    EXPECT_TRUE(ts::Node::alive(theirs));

    auto none = a.run({"killall", "nm-daemon"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "killall: nm-daemon: no process killed\n");
    // The -q option silences the message only; the exit code stays 1 when nothing matches.
    EXPECT_EQ(a.run({"killall", "-q", "nm-daemon"}).err, "");

    EXPECT_EQ(a.calls("killall").front(), (std::vector<std::string>{"killall", "nm-daemon"}));
}

TEST_F(procps_nodes, KillallTakesTheSignalInEachUsualForm)
{
    // The last case passes no option and so covers the default signal.
    struct {
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {{"-9"}, SIGKILL}, {{"-KILL"}, SIGKILL}, {{"-SIGINT"}, SIGINT}, {{"-s", "HUP"}, SIGHUP}, {{}, SIGTERM},
    };
    for (const auto &c : cases) {
        pid_t pid = start_daemon(a, "1006");
        // Each round needs exactly one daemon, so the previous one must have gone before killall
        // runs again.
        ASSERT_TRUE(ts::wait_until([&] { return a.processes().size() == 1; }));
        std::vector<std::string> argv{"killall"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("nm-daemon");
        EXPECT_EQ(a.run(argv).status, 0);
        EXPECT_EQ(a.wait(pid, 5000), 128 + c.signal) << argv[1];
    }
    EXPECT_EQ(a.run({"killall", "-NOSUCH", "x"}).status, 1);
    EXPECT_EQ(a.run({"killall"}).status, 1);
}

TEST_F(procps_nodes, PsShowsAProgramOfTheBuildByItsOwnCommandLine)
{
    // Under a user-mode emulator the kernel shows the emulator in front of it.
    a.install("/usr/sbin/nm-built", PROCPS_IDLE);
    pid_t built = a.start({a.path("/usr/sbin/nm-built"), "1007"});
    ASSERT_TRUE(ts::wait_until([&] { return a.processes().size() == 1; }));
    auto r = a.run({"ps"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string command;  // what follows PID, USER, VSZ and STAT
    for (const auto &l : split_lines(r.out)) {
        std::istringstream fields(l);
        std::string pid, user, vsz, stat;
        fields >> pid >> user >> vsz >> stat >> std::ws;
        if (l.find(" 1007") != std::string::npos)
            std::getline(fields, command);
    }
    EXPECT_EQ(command, a.path("/usr/sbin/nm-built") + " 1007") << r.out;
    EXPECT_EQ(a.run({"killall", "nm-built"}).status, 0);
    EXPECT_EQ(a.wait(built, 5000), 128 + SIGTERM);
}

TEST_F(procps_nodes, KillallFindsAScriptByItsOwnName)
{
    a.write_file("/bin/hivo_send", "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
    pid_t script = a.start({"hivo_send"});
    // The script's own sleep child may be listed too, so the wait asks for at least one process,
    // not exactly one. The first argument is the interpreter, so the match comes from the kernel's
    // process name; "hivo_send" has 9 characters and fits uncut.
    ASSERT_TRUE(ts::wait_until([&] { return !a.processes().empty(); }));
    EXPECT_EQ(a.run({"killall", "hivo_send"}).status, 0);
    EXPECT_EQ(a.wait(script, 5000), 128 + SIGTERM);
}

}  // namespace
