// System tests of the wrapper: the real program, installed as /usr/sbin/foo on a temporary node,
// runs the recording test child as /usr/sbin/nm-foo; real processes and signals throughout.
#include "child_process.h"
#include "emulation.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Text after the last separator counts as a part only if it is not empty, so "a\nb\n" gives two
// parts and an empty text gives none. An empty part between two separators is kept, which holds
// later fields in their places.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        parts.push_back(part);
    return parts;
}

std::vector<std::string> lines_of(const std::string &text) { return split(text, '\n'); }

// One line of the test child's records: kind, pid, the rest.
struct ChildRecord {
    std::string kind;
    pid_t pid = 0;
    // The fields after the pid. For a start record rest[0] is the parent's pid and rest[1] the
    // child's argv[0]; for a signal record they are the signal number and the sender's pid.
    std::vector<std::string> rest;
};

// Marks the test's own descriptors above 2 close-on-exec, so that the wrapper starts with only
// its standard streams, as a node's init starts it.
void keep_own_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (dirent *e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // The "." and ".." entries are skipped, and so is the descriptor that reads the directory,
        // which closedir() below closes anyway. F_GETFD comes first so that other descriptor flags
        // are kept.
        if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir))
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(dir);
}

// The function of main(), as records name it.
const std::string main_function = "int main(int, char**)";

// A node with the wrapper installed as /usr/sbin/foo and the test child as /usr/sbin/nm-foo.
class WrappedNode {
public:
    // The node's own directories come first on PATH, so a bare "foo" finds the wrapper. The fault
    // library is preloaded for each test, but its fork and sigaction failures stay off until a
    // test sets their variables; only the logging of kill() is on from the start.
    WrappedNode()
    {
        node.install("/usr/sbin/foo", ts::bin("wrapper"));
        node.install("/usr/sbin/nm-foo", WRAPPER_TEST_CHILD);
        node.set_env("PATH", node.root() + "/usr/sbin:" + node.root() + "/bin:/usr/bin:/bin");
        node.preload(WRAPPER_FAULTS);
        node.set_env("WRAPPER_TEST_KILL_LOG", node.path("/var/log/kills"));
    }

    // The start times of the children (CLOCK_MONOTONIC, ms), in order, once `count` children
    // have written theirs (a child writes its time just after its start record).
    std::vector<long long> start_times(size_t count) const
    {
        // The result of the wait is dropped: after a timeout the list is just shorter than
        // `count`, so callers check its size before they compute gaps.
        wait_for_records("time", count, 30000);
        std::vector<long long> times;
        for (const auto &r : records("time"))
            times.push_back(std::stoll(r.rest.at(0)));
        return times;
    }

    // Reads and parses the whole file again on each call, so it can be polled while children are
    // still appending. Records come back in file order, and an empty `kind` selects every kind.
    std::vector<ChildRecord> records(const std::string &kind = "") const
    {
        std::vector<ChildRecord> out;
        for (const auto &line : lines_of(node.read_file("/var/log/child.records"))) {
            auto fields = split(line, '\t');
            if (fields.size() < 2 || (!kind.empty() && fields[0] != kind))
                continue;
            ChildRecord r{fields[0], static_cast<pid_t>(std::stoi(fields[1])), {}};
            // The size check above makes begin() + 2 valid; a record with just a kind and a pid,
            // such as "ready", gets an empty rest.
            r.rest.assign(fields.begin() + 2, fields.end());
            out.push_back(r);
        }
        return out;
    }

    // `count` is the total since the node was made, not the number of new records, so a test that
    // waits repeatedly has to raise it each time.
    bool wait_for_records(const std::string &kind, size_t count, int timeout_ms = 15000) const
    {
        return ts::wait_until([&] { return records(kind).size() >= count; }, timeout_ms);
    }

    // `id` is the name the wrapper gives its log: the program name plus "-wrapper", or plain
    // "wrapper" when argv[0] yields no program name.
    std::vector<std::string> log(const std::string &id = "foo-wrapper", bool other = false) const
    {
        return lines_of(node.read_file("/var/log/" + id + (other ? ".other.log" : ".log")));
    }

    // Counts matching lines, not matches, and compares by substring: "starting it again in" finds
    // the pause lines of every length, while a text with the pid in front picks out one child.
    size_t log_count(const std::string &text, bool other = false) const
    {
        size_t n = 0;
        for (const auto &line : log("foo-wrapper", other))
            n += line.find(text) != std::string::npos;
        return n;
    }

    // The function named by each record whose message holds `text`.
    std::vector<std::string> functions_of(const std::string &text) const
    {
        static const std::regex head(R"(^\S+ \S+ \w+ \[\d+\] wrapper\.cpp:\d+ (.*?): (.*)$)");
        std::vector<std::string> out;
        for (const auto &line : log()) {
            std::smatch m;
            if (std::regex_match(line, m, head) && m[2].str().find(text) != std::string::npos)
                out.push_back(m[1]);
        }
        return out;
    }

    // Every record whose message holds `text` names `function`; there is at least one.
    void expect_function(const std::string &text, const std::string &function) const
    {
        const auto functions = functions_of(text);
        EXPECT_FALSE(functions.empty()) << "no record of " << text;
        for (const auto &f : functions)
            EXPECT_EQ(f, function) << text;
    }

    // Polls the normal log, not the other one, and is satisfied by `count` or more lines; tests
    // that need an exact number check log_count() afterwards.
    bool wait_for_log(const std::string &text, size_t count = 1, int timeout_ms = 15000) const
    {
        return ts::wait_until([&] { return log_count(text) >= count; }, timeout_ms);
    }

    // Every ts::signal_process() the wrapper made went to one of its own children.
    void expect_kills_only_children(pid_t wrapper) const
    {
        // The children are known from their own start records, so a forked process that never
        // became the test child is not in this set.
        std::set<pid_t> children;
        for (const auto &r : records("start"))
            children.insert(r.pid);
        for (const auto &line : lines_of(node.read_file("/var/log/kills"))) {
            auto f = split(line, ' ');
            ASSERT_EQ(f.size(), 3u) << line;
            // The preloaded kill() writes the caller's pid first, because processes other than the
            // wrapper may log to the same file; their lines are not judged here.
            if (std::stoi(f[0]) != wrapper)
                continue;
            EXPECT_TRUE(children.count(std::stoi(f[1]))) << "wrapper signalled a stranger: " << line;
        }
    }

    // Starts the wrapper as the node runs it: "foo" found on PATH.
    pid_t start_foo(const std::vector<std::string> &args = {})
    {
        // With no slash in argv[0] the wrapper takes "foo" as the program name, which leads it to
        // nm-foo and to the log id foo-wrapper.
        std::vector<std::string> argv{"foo"};
        argv.insert(argv.end(), args.begin(), args.end());
        return node.start(argv);
    }

    // Sends `sig` and expects the wrapper to end with status 0.
    void terminate(pid_t wrapper, int sig = SIGTERM)
    {
        // A failed ASSERT leaves this helper but not the calling test, which then carries on with
        // its remaining checks.
        ASSERT_TRUE(ts::signal_process(wrapper, sig));
        EXPECT_EQ(node.wait(wrapper, 10000), 0);
    }

    // Variables must be set on the node before the wrapper is started, since a running process
    // keeps the environment it was given.
    ts::Node node{"wrapper"};
};

// Runs `program` with exactly `argv` (argv[0] included) on the node; standard error to `err`.
int run_with_argv(const ts::Node &node, const std::string &program, const std::vector<std::string> &argv,
                  std::string &err)
{
    const std::string err_file = node.path("/var/log/argv.err");
    if (!std::ofstream(err_file, std::ios::trunc))
        return -1;
    spawn_options o;
    o.program = program;
    o.argv = argv;
    o.env = node.environment();
    o.own_env = true;
    o.own_group = true;
    o.err = child_stream::file(err_file);
    child_process child = spawn(o);
    if (!child)
        return 126;  // as a shell tells a program it cannot run
    int status = child.wait_for(10000);
    if (child.timed_out()) {
        child.kill_and_reap();
        return -1;
    }
    err = node.read_file("/var/log/argv.err");
    return status_code(status);
}

TEST(Wrapper, RunsNmProgramWithItsArgumentsAndEnvironmentWhateverThePath)
{
    // The wrapper hands inherited descriptors on to its child, so one left open by the test would
    // show up below as a leak.
    keep_own_descriptors();
    for (const std::string how : {"foo", "/usr/sbin/foo", "/usr/bin/../sbin/foo"}) {
        SCOPED_TRACE("started as " + how);
        WrappedNode w;
        w.node.set_env("CHILD_MARK", "kept");
        // Only absolute names are moved under the node's root; the bare name has to be looked up
        // on PATH. All three forms end in "foo", the one part the wrapper uses.
        const std::string argv0 = how[0] == '/' ? w.node.path(how) : how;
        pid_t wrapper = w.node.start({argv0, "-x", "1"});
        // "ready" is the last record of a start, so once it is there a missing fd record means
        // that there was no such descriptor.
        ASSERT_TRUE(w.wait_for_records("ready", 1));

        auto starts = w.records("start");
        ASSERT_EQ(starts.size(), 1u);
        // The first field is the child's parent pid, which must be the wrapper's. The argv[0] seen
        // by the child is the plain path without the node's root, because run_target() applies
        // node_path() only to the file it executes.
        EXPECT_EQ(starts[0].rest,
                  (std::vector<std::string>{std::to_string(wrapper), "/usr/sbin/nm-foo", "-x", "1"}));
        auto env = w.records("env");
        ASSERT_EQ(env.size(), 1u);
        EXPECT_EQ(env[0].rest, std::vector<std::string>{"kept"});
        // Neither the wrapper's logs nor any other descriptor of its log library reach the child.
        for (const auto &fd : w.records("fd"))
            ADD_FAILURE() << "descriptor " << fd.rest.at(0) << " of the wrapper leaked into the child: " << fd.rest.at(1);

        ASSERT_TRUE(w.wait_for_log("gonna to run: /usr/sbin/nm-foo"));
        const auto log = w.log();
        ASSERT_FALSE(log.empty());
        // The bracketed pid is the child's and not the wrapper's, since run_target() logs this
        // line after the fork and before execv.
        EXPECT_NE(log[0].find(" DEBUG [" + std::to_string(starts[0].pid) + "] wrapper.cpp:"),
                  std::string::npos)
            << log[0];
        w.terminate(wrapper);
        w.expect_kills_only_children(wrapper);
    }
}

// A descriptor that something in the wrapper's process opened without close-on-exec (a library
// of the platform, say) does not reach the daemon either: the wrapper closes every descriptor
// above 2 itself before it runs the daemon.
TEST(Wrapper, DaemonGetsOnlyTheStandardStreamsWhateverTheWrapperHolds)
{
    keep_own_descriptors();
    WrappedNode w;
    const std::string held = w.node.path("/var/log/held-by-wrapper");
    w.node.set_env("WRAPPER_TEST_INHERITABLE", "foo:" + held);
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("ready", 1));

    // The wrapper does hold it, inheritable.
    bool inheritable = false;
    DIR *dir = opendir(("/proc/" + std::to_string(wrapper) + "/fd").c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string fd = "/proc/" + std::to_string(wrapper) + "/fd/" + e->d_name;
        char target[4096] = {};
        if (readlink(fd.c_str(), target, sizeof target - 1) <= 0 || held != target)
            continue;
        std::ifstream in("/proc/" + std::to_string(wrapper) + "/fdinfo/" + e->d_name);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("flags:", 0) == 0)
                inheritable = (std::stol(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0;
    }
    closedir(dir);
    ASSERT_TRUE(inheritable) << "the wrapper holds no inheritable descriptor of " << held;

    for (const auto &fd : w.records("fd"))
        ADD_FAILURE() << "descriptor " << fd.rest.at(0) << " of the wrapper reached the daemon: " << fd.rest.at(1);
    w.terminate(wrapper);
}

// What a start costs on top of a pause (the child's own start-up): more under an emulator.
long long start_slack() { return under_emulator() ? 3000 : 1000; }

// Gap between start i and start i + 1, in milliseconds.
long long gap(const std::vector<long long> &times, size_t i) { return times.at(i + 1) - times.at(i); }

// Children that end at once, however they end, are started again after a pause of 1 s, then
// 2 s, then 4 s; each pause is logged once.
TEST(Wrapper, StartsTheChildAgainWhateverItsEndPausingWhileItEndsFast)
{
    WrappedNode w;
    w.node.set_env("CHILD_EXIT_PLAN", "0,7,KILL");
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("start", 4, 30000));

    auto starts = w.records("start");
    ASSERT_EQ(starts.size(), 4u);
    std::set<pid_t> pids;
    for (const auto &s : starts) {
        pids.insert(s.pid);
        EXPECT_EQ(s.rest.at(0), std::to_string(wrapper));
    }
    EXPECT_EQ(pids.size(), 4u);
    const auto times = w.start_times(4);
    ASSERT_EQ(times.size(), 4u);
    const long long pause_ms[] = {1000, 2000, 4000};
    const long long start_slack_ms = start_slack();
    const char *pause_text[] = {"1 second", "2 seconds", "4 seconds"};
    for (int i = 0; i < 3; ++i) {
        const std::string ended = std::to_string(starts[i].pid) + " is terminated";
        ASSERT_TRUE(w.wait_for_log(ended)) << ended;
        EXPECT_EQ(w.log_count(ended), 1u);
        EXPECT_GE(gap(times, i), pause_ms[i]) << "start " << i + 1;
        EXPECT_LT(gap(times, i), pause_ms[i] + start_slack_ms) << "start " << i + 1;
        const std::string paused = std::to_string(starts[i].pid) + " ended within 5 seconds, starting it again in " +
                                   pause_text[i];
        EXPECT_EQ(w.log_count(paused), 1u) << paused;
    }
    EXPECT_EQ(w.log_count("starting it again in"), 3u);
    w.expect_function("starting it again in", main_function);
    EXPECT_EQ(w.log_count(" ERROR [" + std::to_string(wrapper) + "] wrapper.cpp:"), 6u);
    EXPECT_TRUE(ts::Node::alive(starts[3].pid));
    EXPECT_TRUE(ts::Node::alive(wrapper));
    w.terminate(wrapper);
    w.expect_kills_only_children(wrapper);
}

// A child that lived 5 s or more is started again at once, and the pauses start again from 1 s.
TEST(Wrapper, ChildThatLivedLongEnoughIsStartedAgainAtOnce)
{
    WrappedNode w;
    // The first child ends at once, giving a 1 s pause and making the next one 2 s. The second
    // lives 5200 ms, over the 5000 ms limit, so it is followed by no pause and the next is 1 s
    // again. The third ends at once and the fourth stays.
    w.node.set_env("CHILD_EXIT_PLAN", "0,RUN5200,0");
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("start", 4, 30000));

    const auto starts = w.records("start");
    const auto times = w.start_times(4);
    ASSERT_EQ(times.size(), 4u);
    const long long slack = start_slack();
    EXPECT_GE(gap(times, 0), 1000);
    EXPECT_LT(gap(times, 0), 1000 + slack);
    EXPECT_GE(gap(times, 1), 5200);
    // With a slack of 1000 the bound is 6100 ms, below the 6200 ms that the child's life plus even
    // the shortest pause would take.
    EXPECT_LT(gap(times, 1), 5200 + slack - 100) << "a pause after a child that lived long enough";
    EXPECT_GE(gap(times, 2), 1000);
    // With a slack of 1000 the bound is 2000 ms, so a pause that had gone on to 2 seconds would
    // fail here.
    EXPECT_LT(gap(times, 2), 1000 + slack) << "the pause did not start again from 1 second";
    EXPECT_EQ(w.log_count("starting it again in 1 second"), 2u);
    EXPECT_EQ(w.log_count(std::to_string(starts[1].pid) + " ended within"), 0u);
    EXPECT_EQ(w.log_count("starting it again in"), 2u);
    w.terminate(wrapper);
    w.expect_kills_only_children(wrapper);
}

// During a pause no child runs: a forwarded signal reaches nobody and does not cut the pause
// short, a terminating signal ends the wrapper at once with status 0.
TEST(Wrapper, SignalsDuringAPause)
{
    WrappedNode w;
    w.node.set_env("CHILD_EXIT_PLAN", "0,0,0");
    pid_t wrapper = w.start_foo();
    // The pause line is written just before the pause begins, so the signal below arrives when
    // child_pid is already 0 and the forward handler has nobody to signal.
    ASSERT_TRUE(w.wait_for_log("starting it again in 2 seconds", 1, 30000));
    ASSERT_TRUE(ts::signal_process(wrapper, SIGUSR1));
    ASSERT_TRUE(w.wait_for_records("start", 3, 30000));
    const auto times = w.start_times(3);
    ASSERT_EQ(times.size(), 3u);
    // The signal does wake ppoll, but pause_open() then works out the time left to its fixed
    // deadline and sleeps again, so the gap from the second to the third start stays at 2 s or
    // more.
    EXPECT_GE(gap(times, 1), 2000) << "SIGUSR1 cut the pause short";
    EXPECT_TRUE(ts::Node::alive(wrapper));

    ASSERT_TRUE(w.wait_for_log("starting it again in 4 seconds", 1, 30000));
    auto begin = std::chrono::steady_clock::now();
    w.terminate(wrapper);
    // The pause under way is 4 s, so ending within 1.5 s shows that clearing keep_running stopped
    // it early.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500))
        << "the pause was not cut short";
    EXPECT_EQ(w.records("start").size(), 3u) << "a child was started after the terminating signal";
    EXPECT_EQ(w.log_count("sender_pid: " + std::to_string(getpid()) + " sig:15"), 1u);
    EXPECT_TRUE(w.records("signal").empty());
    w.expect_kills_only_children(wrapper);
    // Stricter than the check above: in this test the wrapper may signal nobody at all, because
    // each child had ended by itself before a signal came.
    for (const auto &line : lines_of(w.node.read_file("/var/log/kills")))
        EXPECT_NE(line.rfind(std::to_string(wrapper) + " ", 0), 0u) << "signal sent during a pause: " << line;
}

TEST(Wrapper, PassesUsr1Usr2AndHupToTheSameChild)
{
    WrappedNode w;
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("start", 1));
    const pid_t child = w.records("start")[0].pid;

    size_t n = 0;
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP}) {
        ASSERT_TRUE(ts::signal_process(wrapper, sig));
        // The count goes up by one per signal, and waiting for each record before sending the next
        // keeps the order certain, so back() is the record of the signal just sent.
        ASSERT_TRUE(w.wait_for_records("signal", ++n)) << "signal " << sig;
        const auto got = w.records("signal").back();
        EXPECT_EQ(got.pid, child);
        // The sender is the wrapper and not the test, since the forward handler makes a kill()
        // call of its own.
        EXPECT_EQ(got.rest, (std::vector<std::string>{std::to_string(sig), std::to_string(wrapper)}));
    }
    // Still the first child, nothing restarted, nothing logged for the forwarded signals.
    EXPECT_EQ(w.records("start").size(), 1u);
    EXPECT_TRUE(ts::Node::alive(wrapper));
    EXPECT_TRUE(ts::Node::alive(child));
    EXPECT_EQ(w.log_count("is terminated"), 0u);
    EXPECT_EQ(w.log_count("sender_pid"), 0u);
    w.terminate(wrapper);
    w.expect_kills_only_children(wrapper);
}

TEST(Wrapper, TerminatingSignalReachesTheChildAndTheWrapperExitsZeroAfterIt)
{
    // Each signal needs a fresh node, as the wrapper ends every time and the exact counts below
    // rely on records and logs that start empty.
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGABRT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        WrappedNode w;
        // The child records the signal at once but ends 400 ms later, which leaves time to see
        // that the wrapper is still there in between.
        w.node.set_env("CHILD_TERM_DELAY_MS", "400");
        pid_t wrapper = w.start_foo();
        ASSERT_TRUE(w.wait_for_records("start", 1));
        const pid_t child = w.records("start")[0].pid;

        ASSERT_TRUE(ts::signal_process(wrapper, sig));
        ASSERT_TRUE(w.wait_for_records("signal", 1));
        EXPECT_EQ(w.records("signal")[0].rest,
                  (std::vector<std::string>{std::to_string(sig), std::to_string(wrapper)}));
        // The child takes its time to end; the wrapper waits for it.
        EXPECT_TRUE(ts::Node::alive(wrapper));
        EXPECT_EQ(w.node.wait(wrapper, 10000), 0);

        // The child writes its exit record just before it returns, so finding it after the
        // wrapper's end shows which of the two finished first.
        EXPECT_EQ(w.records("exit").size(), 1u) << "the child had not ended when the wrapper did";
        EXPECT_FALSE(ts::Node::alive(child));
        EXPECT_EQ(w.records("start").size(), 1u) << "a new child was started";
        EXPECT_EQ(w.log_count("sender_pid: " + std::to_string(getpid()) + " sig:" + std::to_string(sig)), 1u);
        EXPECT_EQ(w.log_count(std::to_string(child) + " is terminated"), 1u);
        w.expect_kills_only_children(wrapper);
    }
}

TEST(Wrapper, MissingProgramIsTriedAgainAndTheWrapperStaysResponsive)
{
    WrappedNode w;
    w.node.remove("/usr/sbin/nm-foo");
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_log("what happend:2 ret: -1", 3));
    ASSERT_TRUE(w.wait_for_log(" is terminated", 2));
    EXPECT_GE(w.log_count("gonna to run: /usr/sbin/nm-foo"), 3u);
    // The child's records are main's: starting the program is main's work.
    w.expect_function("gonna to run: ", main_function);
    w.expect_function("what happend:", main_function);
    w.terminate(wrapper);
    EXPECT_EQ(w.log_count("sender_pid: " + std::to_string(getpid()) + " sig:15"), 1u);
    EXPECT_FALSE(w.node.exists("/var/log/child.records"));
}

TEST(Wrapper, NalogSendsEveryRecordToTheOtherLog)
{
    for (bool nalog : {true, false}) {
        SCOPED_TRACE(nalog ? "NALOG set" : "NALOG unset");
        WrappedNode w;
        if (nalog)
            w.node.set_env("NALOG", "");
        pid_t wrapper = w.start_foo();
        ASSERT_TRUE(w.wait_for_records("start", 1));
        // Two of the texts below are written only while the wrapper shuts down, so the logs are
        // read after it has ended.
        w.terminate(wrapper);
        for (const char *text : {"gonna to run: /usr/sbin/nm-foo", "sender_pid: ", " is terminated"}) {
            // `nalog` itself chooses the log: when set, each text must be once in the other log
            // and nowhere in the normal one, and when unset the reverse.
            EXPECT_EQ(w.log_count(text, nalog), 1u) << text;
            EXPECT_EQ(w.log_count(text, !nalog), 0u) << text;
        }
    }
}

TEST(Wrapper, RefusesAnArgv0WithoutAProgramName)
{
    for (const std::string argv0 : {"/usr/sbin/", ""}) {
        SCOPED_TRACE("argv[0] \"" + argv0 + "\"");
        WrappedNode w;
        // This is the path an empty program name would lead to. With a real program there, a
        // wrapper that went ahead would leave child records, and the last check of the loop would
        // catch it.
        w.node.install("/usr/sbin/nm-", WRAPPER_TEST_CHILD);
        std::string err;
        const std::string shown = argv0.empty() ? "" : w.node.path(argv0);
        // run_with_argv() is used because argv[0] must differ from the file that is executed.
        EXPECT_EQ(run_with_argv(w.node, ts::bin("wrapper"), {shown, "-x"}, err), 1);
        EXPECT_NE(err.find("no program name in argv[0]"), std::string::npos) << err;
        // With no program name to build on, the log id is plain "wrapper"; exactly one line shows
        // that nothing else was tried.
        auto log = w.log("wrapper");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(" ERROR "), std::string::npos);
        EXPECT_NE(log[0].find("no program name in argv[0] \"" + shown + "\""), std::string::npos) << log[0];
        EXPECT_FALSE(w.node.exists("/var/log/child.records"));
    }
}

TEST(Wrapper, FailedForkIsLoggedAndTriedAgainASecondLater)
{
    WrappedNode w;
    w.node.set_env("WRAPPER_TEST_FORK_FAILS", "2");
    auto begin = std::chrono::steady_clock::now();
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("start", 1));
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_EQ(w.log_count("fork error errno: [11], trying again in 1 second"), 2u);
    w.expect_function("fork error errno: ", main_function);
    EXPECT_EQ(w.records("start").size(), 1u);
    w.terminate(wrapper);
    w.expect_kills_only_children(wrapper);
}

TEST(Wrapper, TerminatingSignalWhileForkFailsEndsTheWrapperWithoutSignallingAnyone)
{
    WrappedNode w;
    // Far more failures than the test can use up at one try per second, so no child ever exists.
    w.node.set_env("WRAPPER_TEST_FORK_FAILS", "1000000");
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_log("fork error errno: [11]"));
    auto begin = std::chrono::steady_clock::now();
    w.terminate(wrapper);
    // A full retry pause lasts 1 s, so the bound of 900 ms tells an interrupted pause from one
    // that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900))
        << "the retry pause was not cut short";
    EXPECT_EQ(w.log_count("sender_pid: " + std::to_string(getpid()) + " sig:15"), 1u);
    EXPECT_FALSE(w.node.exists("/var/log/child.records"));
    EXPECT_EQ(w.node.read_file("/var/log/kills"), "") << "no child, so nothing may be signalled";
}

TEST(Wrapper, FailedHandlerRegistrationIsLoggedAndSupervisionGoesOn)
{
    WrappedNode w;
    w.node.set_env("WRAPPER_TEST_FAIL_SIGACTION", std::to_string(SIGQUIT));
    pid_t wrapper = w.start_foo();
    ASSERT_TRUE(w.wait_for_records("start", 1));
    ASSERT_TRUE(w.wait_for_log("sigaction: register handler error errno: [22]"));
    EXPECT_GE(w.log_count("errno:22 error sigaction(): sig[3]"), 1u);
    w.expect_function("sigaction: register handler error", main_function);
    w.expect_function("errno:22 error sigaction(): ", "int reg_handler(int, SigHandler)");
    // SIGINT comes before SIGQUIT in the terminate set, so its handler is in place.
    w.terminate(wrapper, SIGINT);
    EXPECT_EQ(w.records("signal").at(0).rest.at(0), std::to_string(SIGINT));
    w.expect_kills_only_children(wrapper);
}

}  // namespace
