#include "child_process.h"
#include "proc_table.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

spawn_options shell(const std::string &line)
{
    spawn_options o;
    o.argv = {"sh", "-c", line};
    o.program = "/bin/sh";
    o.out = child_stream::piped();
    return o;
}

bool alive(pid_t pid) { return process_alive(pid); }

}  // namespace

TEST(FindProgram, LooksUpThePathInOrder)
{
    ts::temp_folder a("process"), b("process");
    for (const auto &dir : {a.path, b.path}) {
        std::ofstream(dir + "/tool") << "#!/bin/sh\n";
        chmod((dir + "/tool").c_str(), 0755);
    }
    std::ofstream(a.path + "/plain") << "not executable\n";
    EXPECT_EQ(find_program("tool", a.path + ":" + b.path), a.path + "/tool");
    EXPECT_EQ(find_program("tool", "/nonexistent:" + b.path), b.path + "/tool");
    EXPECT_EQ(find_program("plain", a.path), "");
    EXPECT_EQ(find_program("missing", a.path + ":" + b.path), "");
    EXPECT_EQ(find_program("./rel/tool", a.path), "./rel/tool");
    EXPECT_EQ(find_program("/abs/tool", a.path), "/abs/tool");
}

TEST(FindProgram, PathOfAnEnvironment)
{
    std::vector<std::string> env = {"HOME=/h", "PATH=/x:/y"};
    EXPECT_EQ(path_of(&env), "/x:/y");
    std::vector<std::string> none = {"HOME=/h"};
    EXPECT_EQ(path_of(&none), "/usr/bin:/bin");
}

TEST(RunProgram, CapturesOutputAndStatus)
{
    // Death by a signal is reported the way a shell does it, as 128 plus the number: SIGTERM is
    // 15, so the status is 143. $$ makes the shell signal itself.
    struct {
        const char *line;
        int code;
        const char *out;
    } cases[] = {
        {"printf abc", 0, "abc"},
        {"printf 'abc\\n'; exit 3", 3, "abc\n"},
        {"exit 1", 1, ""},
        {"kill -TERM $$", 128 + SIGTERM, ""},
    };
    for (const auto &c : cases) {
        run_result r = run_program(shell(c.line));
        EXPECT_TRUE(r.started) << c.line;
        EXPECT_EQ(r.status, c.code) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
    }
    run_result killed = run_program(shell("kill -TERM $$"));
    EXPECT_EQ(killed.exit_bits(), 0);  // a signal has no exit code
}

TEST(RunProgram, KeepsOutputUpToTheLimitAndLeavesTheRestUnread)
{
    run_limits limits;
    limits.out_limit = 7;
    // 200000 bytes are more than a Linux pipe's usual 64 KiB, so the writer cannot finish into an
    // unread pipe. The exit 4 after the pipeline gives the shell a status that does not depend on
    // how tr ends.
    run_result r = run_program(shell("head -c 200000 /dev/zero | tr '\\0' x; exit 4"), limits);
    EXPECT_EQ(r.out, "xxxxxxx");
    EXPECT_FALSE(r.timed_out);
    // The writer of the left-over output ends on its broken pipe; the shell's status stands.
    EXPECT_EQ(r.status, 4);
}

TEST(RunProgram, FeedsInputAndCapturesErrorsApart)
{
    spawn_options o = shell("cat; echo oops >&2");
    o.in = child_stream::piped();
    o.err = child_stream::piped();
    run_limits limits;
    // More than a pipe usually holds at once, so one filling of the pipe cannot deliver the input;
    // the rest has to follow while cat is reading.
    limits.input = std::string(100000, 'y');
    run_result r = run_program(o, limits);
    EXPECT_EQ(r.out, limits.input);
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RunProgram, TimeOutKillsTheProgram)
{
    ts::temp_folder d("process");
    spawn_options o = shell("echo $$ > " + d.path + "/pid; exec sleep 30");
    run_limits limits;
    limits.timeout_ms = 300;
    auto start = std::chrono::steady_clock::now();
    run_result r = run_program(o, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    std::ifstream in(d.path + "/pid");
    long pid = 0;
    ASSERT_TRUE(in >> pid);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(alive(static_cast<pid_t>(pid)));
    EXPECT_FALSE(ts::signal_process(static_cast<pid_t>(pid), 0));  // reaped: no zombie is left either
}

TEST(Spawn, AProgramThatCannotStartIsReported)
{
    spawn_options missing;
    missing.argv = {"hivo-no-such-program"};
    child_process c = spawn(missing);
    EXPECT_FALSE(c);
    EXPECT_EQ(c.error(), ENOENT);

    ts::temp_folder d("process");
    std::ofstream(d.path + "/bad") << "garbage";
    chmod((d.path + "/bad").c_str(), 0755);
    for (bool detach : {false, true}) {
        spawn_options o;
        o.argv = {"bad"};
        o.program = d.path + "/bad";
        o.detach = detach;
        child_process bad = spawn(o);
        EXPECT_FALSE(bad) << detach;
        EXPECT_NE(bad.error(), 0) << detach;
    }
    EXPECT_FALSE(run_program(missing).started);
}

TEST(Spawn, RunsWithTheGivenEnvironmentAndStreams)
{
    ts::temp_folder d("process");
    spawn_options o;
    o.argv = {"sh", "-c", "echo \"$ONLY:$HOME\"; echo err >&2; cat"};
    o.env = {"ONLY=yes", "PATH=/usr/bin:/bin"};
    o.in = child_stream::nothing();
    o.out = child_stream::file(d.path + "/log");
    o.err = child_stream::same_as_output();
    child_process c = spawn(o);
    ASSERT_TRUE(c);
    int status = c.wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(d.path + "/log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "yes:\nerr\n");
}

TEST(Spawn, OwnGroupAndDetachedSession)
{
    spawn_options grouped = shell("exec sleep 30");
    grouped.out = child_stream::nothing();
    grouped.own_group = true;
    child_process g = spawn(grouped);
    ASSERT_TRUE(g);
    EXPECT_EQ(getpgid(g.pid()), g.pid());
    g.kill_and_reap();

    ts::temp_folder d("process");
    spawn_options detached;
    detached.argv = {"sh", "-c", "echo $PPID > " + d.path + "/ppid; exec sleep 30"};
    detached.program = "/bin/sh";
    detached.detach = true;
    child_process c = spawn(detached);
    ASSERT_TRUE(c);
    pid_t pid = c.pid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(getsid(pid), getsid(0));  // a session of its own
    EXPECT_EQ(c.wait(), -1);  // nothing to reap: it is nobody's child
    EXPECT_TRUE(alive(pid));
    ASSERT_TRUE(ts::signal_process(pid, SIGKILL));
    EXPECT_TRUE(ts::wait_until([&] { return !alive(pid); }));
}

// timed_out() speaks of the last wait only: a loop that waits in short steps sees the end.
TEST(Spawn, TimedOutTellsOfTheLastWaitOnly)
{
    // read blocks until the input is closed, so the test decides when the shell ends. Its failure
    // at end of input does not matter, because exit 4 follows in any case.
    spawn_options o = shell("read line; exit 4");
    o.in = child_stream::piped();
    o.out = child_stream::nothing();
    child_process c = spawn(o);
    ASSERT_TRUE(c);
    EXPECT_EQ(c.wait_for(20), -1);
    EXPECT_TRUE(c.timed_out());
    c.input().reset();  // end of input: the shell ends
    int status = c.wait_for(ts::default_wait_ms());
    EXPECT_FALSE(c.timed_out());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(c.wait_for(20), -1);  // reaped: nothing to wait for, and no time-out
    EXPECT_FALSE(c.timed_out());
}

TEST(Spawn, ClosesOtherDescriptorsWhenAsked)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // inherited unless closed
    for (bool close_fds : {false, true}) {
        // The shell looks in its own descriptor table for the number of the pipe's write end. The
        // false case proves that the descriptor is inherited by default, without which "closed"
        // would prove nothing.
        spawn_options o = shell("[ -e /proc/self/fd/" + std::to_string(fds[1]) + " ] && echo open || echo closed");
        o.close_fds = close_fds;
        EXPECT_EQ(run_program(o).out, close_fds ? "closed\n" : "open\n");
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(RunShell, GivesTheExitCode)
{
    EXPECT_EQ(run_shell("exit 0"), 0);
    EXPECT_EQ(run_shell("exit 7"), 7);
    // A death by signal gives 0 here, unlike run_program's status of 128 plus the signal.
    EXPECT_EQ(run_shell("kill -KILL $$"), 0);
}

TEST(CommandOutput, CapturesAsIntoABufferOfItsRoom)
{
    // The room includes a terminating zero, so 8 keeps 7 characters: "01234567" becomes "0123456".
    // One trailing line feed is dropped, not more: "abc\n\n" leaves "abc\n". Cut output does not
    // change the status.
    struct {
        const char *line;
        size_t room;
        const char *text;
        int status;
    } cases[] = {
        {"printf 'abc\\n'", 16, "abc", 0},
        {"printf abc", 16, "abc", 0},
        {"printf 'abc\\n\\n'", 16, "abc\n", 0},
        {"printf 01234567890123456789", 8, "0123456", 0},
        {"printf 0123456; exit 2", 8, "0123456", 2},
        {"printf 01234567", 8, "0123456", 0},
        {"exit 3", 16, "", 3},
    };
    for (const auto &c : cases) {
        // No case expects 99, so a status that was never written shows up as a failure.
        int status = 99;
        EXPECT_EQ(command_output({"sh", "-c", c.line}, c.room, &status), c.text) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
    }
    int status = 0;
    EXPECT_EQ(command_output({"hivo-no-such-program"}, 16, &status), "");
    EXPECT_EQ(status, -1);
}

TEST(CommandOutput, AbsoluteProgramsRunUnderTheNodeRoot)
{
    ts::temp_folder d("process");
    std::filesystem::create_directories(d.path + "/usr/sbin");
    std::ofstream(d.path + "/usr/sbin/probe") << "#!/bin/sh\necho node tool\n";
    chmod((d.path + "/usr/sbin/probe").c_str(), 0755);
    setenv("NODE_ROOT", d.path.c_str(), 1);
    EXPECT_EQ(node_program("/usr/sbin/probe"), d.path + "/usr/sbin/probe");
    EXPECT_EQ(command_output({"/usr/sbin/probe"}, 64), "node tool");
    EXPECT_EQ(node_program("/usr/sbin/missing"), "");
    unsetenv("NODE_ROOT");
}
