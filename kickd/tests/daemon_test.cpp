// The daemon: single instance, detaching, the pid file, "help", unknown methods, the stop.
#include "kickd_fixture.h"

#include "helm.h"


#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kt::KickdNode;

namespace {

// The expected texts are spelled out in full and compared as a whole, so a change of a single
// blank or tab in the daemon's help fails the test.
const std::string general_help =
    "\n    kickd -- restart service daemon\n\n    exec\n    rescan_cfg\n    show_services\n";
const std::string exec_help =
    "\n    exec\n\n    Description:\n      executing services based on input flag.\n\n    Arguments:\n"
    "      flag(int) - flag indication(Bitwise).\n\t            1: IPUNSET\n\t            2: IFDOWN\n"
    "\t            4: IFUP\n\t            8: IPSET\n\n    Return:\n      error: 0 (success)\n"
    "      negative value (failed)\n";
const std::string rescan_help =
    "\n    rescan_cfg\n\n    Description:\n      rescan services based on kickd.json.\n\n    Arguments:\n"
    "      N/A\n\n    Return:\n      error: 0 (success)\n      negative value (failed)\n";
const std::string show_help =
    "\n    show_services\n\n    Description:\n      show services based on kickd.json.\n\n    Arguments:\n"
    "      N/A\n\n    Return:\n      error: 0 (success)\n      negative value (failed)\n";

std::string link_of(const std::string &path)
{
    // readlink() adds no terminating NUL, so the string is built from the returned length. A
    // failure, as for a process that is gone, gives "".
    char buf[4096] = {};
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

pid_t parent_of(pid_t pid)
{
    char state;
    pid_t parent = 0;
    // The 0 for a process that cannot be read matches no reaper, so a comparison with a reaper's
    // pid fails instead of passing by chance.
    return kt::proc_state(pid, state, parent) ? parent : 0;
}

// A process id that no process holds right now.
pid_t dead_pid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // An ended child is a zombie that still holds its pid until it is reaped; only after this wait
    // is the number free.
    waitpid(child, nullptr, 0);
    return child;
}

// The descriptors a process holds, by number.
std::set<int> descriptors_of(pid_t pid)
{
    // For the calling process the set also names the descriptor that opendir() itself uses, which
    // is closed again when the set is returned. A process that is gone gives an empty set.
    std::set<int> fds;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return fds;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            fds.insert(std::atoi(e->d_name));
    closedir(dir);
    return fds;
}

// Whether descriptor `fd` of `pid` is close-on-exec (its flags in /proc/PID/fdinfo, octal).
bool close_on_exec(pid_t pid, int fd)
{
    std::string info = kt::read_proc("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    size_t at = info.find("flags:");
    // The six characters of "flags:" are skipped, and stol() passes over the white space behind
    // them before it reads octal digits. On x86, for example, 02000002 is O_RDWR together with
    // O_CLOEXEC.
    return at != std::string::npos && (std::stol(info.substr(at + 6), nullptr, 8) & O_CLOEXEC) != 0;
}

// A node process running `program` (its /proc/PID/comm), or 0.
pid_t find_process(const ts::Node &node, const std::string &program)
{
    // The kernel ends the name in comm with a line feed and cuts it to 15 characters, so a longer
    // `program` would never be found.
    for (pid_t pid : node.processes())
        if (kt::read_proc("/proc/" + std::to_string(pid) + "/comm") == program + "\n")
            return pid;
    return 0;
}

class Daemon : public KickdNode {
protected:
    // The signal goes to the daemon, but the wait is for `reaper`, the process that start()
    // returned. A test that starts kickd again has to call this first, because a live instance
    // blocks the next start.
    void stop(pid_t reaper)
    {
        ts::signal_process(kickd_pid(), SIGTERM);
        EXPECT_EQ(node.wait(reaper), 0);
    }
    std::string pid_file() const { return node.read_file("/var/run/network/kickd.pid"); }
};

}  // namespace

TEST_F(Daemon, LiveInstanceBlocksASecondStart)
{
    start();
    pid_t first = kickd_pid();
    // The file's time set an hour back: a write now, however soon, shows as a new time.
    std::string pid_path = node.path("/var/run/network/kickd.pid");
    struct stat before;
    ASSERT_EQ(stat(pid_path.c_str(), &before), 0);
    const timespec an_hour_back[2] = {{before.st_mtim.tv_sec - 3600, 0}, {before.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pid_path.c_str(), an_hour_back, 0), 0);
    ASSERT_EQ(stat(pid_path.c_str(), &before), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-"}, std::vector<std::string>{}}) {
        std::vector<std::string> argv{"kickd"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(node.run(argv).status, 1);
    }
    struct stat after;
    ASSERT_EQ(stat(node.path("/var/run/network/kickd.pid").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(pid_file(), std::to_string(first));

    std::string running = "KICKD is now running, PID: " + std::to_string(first) + "\n";
    EXPECT_EQ(messages("KICKD is now running"), (std::vector<std::string>{running, running}));
    int exits = 0;
    for (const auto &r : records()) {
        if (r.message == running) {
            EXPECT_EQ(r.level, "ERROR");
        }
        if (r.message == "Exit 1")
            ++exits;
    }
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(call("help").status, 0);
}

TEST_F(Daemon, StaleOrUnreadablePidFileDoesNotBlock)
{
    // Live processes that are not kickd do not block it either: init, the test itself.
    for (const std::string &stale : {std::to_string(dead_pid()), std::string("garbage"), std::string(""),
                                    std::string("0"), std::string("-1"), std::string("99999999999"),
                                    std::string("1"), std::to_string(getpid())}) {
        // No kickd runs at this point, as the round before ended with stop(). The lock is
        // therefore free, and only the text could stand in the way; claim() never reads it, so
        // neither a number too large for a pid nor the pid of a live process matters.
        node.write_file("/var/run/network/kickd.pid", stale);
        pid_t reaper = start();
        pid_t pid = kickd_pid();
        EXPECT_EQ(pid_file(), std::to_string(pid)) << stale;  // decimal, no line end
        EXPECT_EQ(parent_of(pid), reaper) << stale;
        EXPECT_EQ(call("help").status, 0) << stale;
        stop(reaper);
    }
    // Checked once behind the loop, which covers the starts of all rounds.
    EXPECT_TRUE(messages("KICKD is now running").empty());
}

TEST_F(Daemon, DetachesWithoutArguments)
{
    pid_t reaper = start({});
    EXPECT_TRUE(ts::wait_until([&] { return console().find("exit 0\n") != std::string::npos; })) << console();
    pid_t pid = kickd_pid();
    EXPECT_TRUE(ts::Node::alive(pid));
    // A process whose session id is its own pid leads a session of its own, as setsid() leaves it,
    // and so has no tie to the caller's terminal.
    EXPECT_EQ(getsid(pid), pid);
    std::string proc = "/proc/" + std::to_string(pid);
    // Any other target here would mean that the daemon keeps a terminal, pipe or log of its caller
    // open for as long as it lives.
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(link_of(proc + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
    // The working directory has to be the node's root and not the directory of the caller, which
    // the daemon would otherwise keep in use.
    EXPECT_EQ(link_of(proc + "/cwd"), node.root());
    EXPECT_EQ(call("help").body, general_help);
    stop(reaper);
}

TEST_F(Daemon, AnyArgumentKeepsItInTheForeground)
{
    // Only the presence of an argument counts and not its text, so the empty string has to work
    // like "-".
    for (const std::string arg : {"-", "foreground", ""}) {
        pid_t reaper = start({arg});
        pid_t pid = kickd_pid();
        EXPECT_EQ(parent_of(pid), reaper) << arg;
        // Together with the parent checked above, this shows that the process neither forked away
        // from the reaper nor opened a session of its own.
        EXPECT_NE(getsid(pid), pid) << arg;
        EXPECT_EQ(link_of("/proc/" + std::to_string(pid) + "/fd/1"), node.path("/var/log/kickd_reaper.out"));
        stop(reaper);
    }
}

TEST_F(Daemon, Help)
{
    start();
    // Only a body that is not JSON fails, with status 1 and no reply. JSON of another shape, a
    // "method" that is no text and a name without a row in the method table all fall back to the
    // general help with status 0, because help_topic() gives "" or the lookup finds nothing.
    struct Case {
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {R"({"method": "exec"})", 0, exec_help},
        {R"({"method": "rescan_cfg"})", 0, rescan_help},
        {R"({"method": "show_services"})", 0, show_help},
        {R"({"method": "help"})", 0, general_help},
        {R"({"method": "EXEC"})", 0, general_help},
        {R"({"method": "exec\u0000 and more"})", 0, general_help},  // the whole name, byte for byte
        {"{}", 0, general_help},
        {"null", 0, general_help},
        {"[1, 2]", 0, general_help},
        {"5", 0, general_help},
        {R"({"method": ["exec"]})", 0, general_help},
        {R"({"method": {"a": "exec"}})", 0, general_help},
        {R"({"method": null})", 0, general_help},
        {"not json", 1, ""},
        {"", 1, ""},
    };
    for (const auto &c : cases) {
        auto r = call("help", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.reply) << c.body;
    }
    // Standard output tells each request and the bodies that did not parse.
    std::string out = console();
    EXPECT_NE(out.find("command: [help]\n{\"method\": \"exec\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("command: [help]\nnot json\njson parse failed.\n"), std::string::npos) << out;
    // The bodies that did not parse must leave the daemon able to serve other methods.
    EXPECT_EQ(call_json("show_services")["error"].asInt(), 0);
}

TEST_F(Daemon, UnknownMethodGetsNoReply)
{
    start();
    // The names differ from "exec" in case or by a trailing blank, are empty, or resemble no
    // method; a lookup that trimmed or folded case would wrongly accept the first three.
    for (const std::string method : {"EXEC", "Exec", "exec ", "", "nope"}) {
        auto r = call(method);
        EXPECT_EQ(r.status, 1) << method;
        EXPECT_EQ(r.body, "") << method;
        auto errors = messages("No method callback for: ");
        ASSERT_FALSE(errors.empty());
        // The calls run one after the other, so the newest record belongs to this one.
        EXPECT_EQ(errors.back(), "No method callback for: " + method);
    }
    auto errors = messages("No method callback for: ");
    // Five names give five records, so no failed lookup is logged twice.
    EXPECT_EQ(errors.size(), 5u);
    for (const auto &r : records())
        if (r.message.rfind("No method callback", 0) == 0) {
            EXPECT_EQ(r.level, "ERROR");
            // The lookup fails in the daemon itself, before any worker is involved.
            EXPECT_EQ(r.pid, kickd_pid());
        }
    EXPECT_NE(console().find("command: [EXEC]\n"), std::string::npos);
    EXPECT_EQ(call("help").status, 0);
}

TEST_F(Daemon, SignalEndsItWithExitZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        pid_t reaper = start();
        pid_t pid = kickd_pid();
        ts::signal_process(pid, sig);
        EXPECT_EQ(node.wait(reaper), 0) << sig;
        auto all = records();
        ASSERT_FALSE(all.empty());
        // The log can hold records of other processes too, so those of this daemon are picked out
        // by pid.
        std::vector<std::string> own;
        for (const auto &r : all)
            if (r.pid == pid)
                own.push_back(r.message);
        // An ASSERT, because the indexes below would read past the end of a shorter list. Four is
        // the three opening records and the closing one.
        ASSERT_GE(own.size(), 4u);
        EXPECT_EQ(own[0], std::string(SEPARATE_LINE));
        EXPECT_EQ(own[1], "Enter");
        EXPECT_EQ(own[2], "PID: " + std::to_string(pid) + "\n");
        EXPECT_EQ(own.back(), "Exit 0");
        // The text may stay, since the next start asks for the lock, which ended with the process.
        EXPECT_EQ(pid_file(), std::to_string(pid));  // kept
        EXPECT_FALSE(node.exists("/var/run/yservice/kickd"));
    }
    // The separator is the only Info record; the records name kickd's source.
    for (const auto &r : records()) {
        // Comparing the two conditions checks both directions: the separator has level INFO, and
        // no other record has it.
        EXPECT_EQ(r.level == "INFO", r.message == std::string(SEPARATE_LINE)) << r.message;
        EXPECT_EQ(r.file.rfind("kickd", 0), 0u) << r.file;
    }
}

// Detached or not, the caller sees how the start failed.
TEST_F(Daemon, PidFileCannotBeWritten)
{
    // O_CREAT creates a file but no directories, so the open in claim() fails, and both forms of
    // start end with 5.
    node.remove("/var/run/network");
    EXPECT_EQ(node.run({"kickd", "-"}).status, 5);
    EXPECT_EQ(node.run({"kickd"}).status, 5);
    const std::string failed = "Open PID file: " + node.path("/var/run/network/kickd.pid") + " failed.\n";
    EXPECT_EQ(messages("Open PID file: "), (std::vector<std::string>{failed, failed}));
}

TEST_F(Daemon, ServiceNameTakenByAnotherProcess)
{
    // The probe serves the name kickd but holds no lock on the pid file, so a start passes the
    // instance check and fails only when it creates its service.
    node.start({YS_PROBE, "kickd", node.path("/tmp/probe.jsonl")});
    ASSERT_TRUE(node.wait_for_path("/var/run/yservice/kickd"));
    // The text serves as a marker: finding it unchanged at the end shows that the pid is not
    // written before the service exists.
    node.write_file("/var/run/network/kickd.pid", "garbage");
    EXPECT_EQ(node.run({"kickd", "-"}).status, 1);
    EXPECT_EQ(node.run({"kickd"}).status, 1);
    EXPECT_EQ(messages("Create service kickd failed.").size(), 2u);
    EXPECT_FALSE(node.log_matching("yservice: kickd: already served by another process").empty());
    EXPECT_EQ(pid_file(), "garbage") << "a start that failed wrote the pid file";
}

// While one kickd serves, a second start, detached or not, leaves the pid file alone and
// ends with 1, whatever the file holds or whether it is there at all.
TEST_F(Daemon, SecondStartNeverTakesThePidFile)
{
    pid_t reaper = start({});
    const pid_t first = kickd_pid();
    const std::string running = "KICKD is now running, PID: " + std::to_string(first) + "\n";
    // The lock belongs to the file and not to its content, so rewriting the file leaves it in
    // force. The pid in the message comes from F_GETLK, which is why it is `first` even when the
    // file says 1.
    for (const std::string content : {"garbage", "", "1"}) {
        node.write_file("/var/run/network/kickd.pid", content);  // the same file, rewritten
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
            EXPECT_EQ(node.run(args.empty() ? std::vector<std::string>{"kickd"}
                                            : std::vector<std::string>{"kickd", "-"})
                          .status,
                      1)
                << content;
            EXPECT_EQ(pid_file(), content);
        }
        EXPECT_EQ(messages("KICKD is now running").back(), running);
    }
    // With the name removed, claim() creates a new file whose lock is free, so the lock no longer
    // stops a second start. The service name, still held by the first instance, has to do so, and
    // before a pid is written.
    node.remove("/var/run/network/kickd.pid");
    EXPECT_EQ(node.run({"kickd"}).status, 1);
    EXPECT_TRUE(pid_file().empty()) << "pid file names " << pid_file();
    EXPECT_TRUE(ts::Node::alive(first));
    EXPECT_EQ(call("help").body, general_help);
    ts::signal_process(first, SIGTERM);
    EXPECT_EQ(node.wait(reaper), 0);
}

// Neither kickd's own descriptors nor those of its logs or of the service framework reach
// an action: a long-running shell action holds only its standard streams.
TEST_F(Daemon, ActionsHoldOnlyTheStandardStreams)
{
    // The test's own descriptors stay with the test, as a node's init starts kickd with none.
    for (int fd : descriptors_of(getpid()))
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // The sleep lasts long enough for its descriptors to be read. The second action calls a
    // service that this test does not start, and the request still has to end with status 0.
    table(R"({"IFUP": [{"Type": "SHELLSCRIPT", "Cmd": ["sleep", "1000"]},
                       {"Type": "YSERVICE", "Cmd": ["nobody", "m"]}]})");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "detached" : "foreground");
        pid_t reaper = start(args);
        pid_t pid = kickd_pid();
        EXPECT_EQ(call("exec", R"({"flag":"4"})").status, 0);
        pid_t action = 0;
        // The lambda stores the pid it finds, so `action` is set when the wait succeeds. The wait
        // is needed because the shell runs the command in its background, and the reply may come
        // before sleep has been executed.
        ASSERT_TRUE(ts::wait_until([&] { return (action = find_process(node, "sleep")) != 0; }));
        EXPECT_EQ(descriptors_of(action), (std::set<int>{0, 1, 2}));
        // A fork copies every descriptor; close-on-exec is what makes the kernel drop those above
        // 2 when a shell is executed.
        for (int fd : descriptors_of(pid))
            EXPECT_TRUE(fd <= 2 || close_on_exec(pid, fd))
                << "descriptor " << fd << " " << link_of("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
        // The sleep would outlive the daemon, and the next round would then find this old process
        // instead of its own.
        ts::signal_process(action, SIGKILL);
        ASSERT_TRUE(ts::wait_until([&] { return find_process(node, "sleep") == 0; }));
        stop(reaper);
    }
}

// A descriptor that something in kickd's process opened without close-on-exec (a library of
// the platform, say) does not reach an action: kickd closes every descriptor above 2 itself
// before it runs the shell.
TEST_F(Daemon, ActionsGetOnlyTheStandardStreamsWhateverTheDaemonHolds)
{
    for (int fd : descriptors_of(getpid()))
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    const std::string held = node.path("/var/log/held-by-kickd");
    node.set_env("KICKD_REAPER_PRELOAD", WRAPPER_FAULTS);
    node.set_env("WRAPPER_TEST_INHERITABLE", "kickd:" + held);
    table(R"({"IFUP": [{"Type": "SHELLSCRIPT", "Cmd": ["sleep", "1000"]}]})");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "detached" : "foreground");
        pid_t reaper = start(args);
        pid_t pid = kickd_pid();
        bool inheritable = false;
        for (int fd : descriptors_of(pid))
            if (link_of("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)) == held)
                inheritable = !close_on_exec(pid, fd);
        ASSERT_TRUE(inheritable) << "kickd holds no inheritable descriptor of " << held;

        EXPECT_EQ(call("exec", R"({"flag":"4"})").status, 0);
        pid_t action = 0;
        ASSERT_TRUE(ts::wait_until([&] { return (action = find_process(node, "sleep")) != 0; }));
        EXPECT_EQ(descriptors_of(action), (std::set<int>{0, 1, 2}));
        ts::signal_process(action, SIGKILL);
        ASSERT_TRUE(ts::wait_until([&] { return find_process(node, "sleep") == 0; }));
        stop(reaper);
    }
}

TEST_F(Daemon, NalogSendsRecordsToTheOtherLog)
{
    // Has to come before start(), since a process receives its environment when it is started.
    node.set_env("NALOG", "");
    table(R"({"IFUP": [{"Type": "SHELLSCRIPT", "Cmd": ["true"]}]})");
    pid_t reaper = start();
    EXPECT_EQ(call("exec", "{\"flag\":\"4\"}").status, 0);
    EXPECT_TRUE(ts::wait_until([&] {
        for (const auto &r : records("/var/log/KICKD.other.log"))
            if (r.message == "Exec true &")
                return true;
        return false;
    }));
    stop(reaper);
    auto other = records("/var/log/KICKD.other.log");
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(other.front().message, std::string(SEPARATE_LINE));
    EXPECT_EQ(other.back().message, "Exit 0");
    // The records are moved to the other log and not copied: the usual one stays empty.
    EXPECT_TRUE(records().empty());
}

// Each record names the function whose work it tells of, also when a helper does that work:
// loading the table is rescan_config's, a failed start main's, a worker service_handler's.
TEST_F(Daemon, RecordsNameTheFunctionTheirWorkBelongsTo)
{
    const std::string rescan_config = "int RestartServiceMgt::rescan_config()";
    const std::string main_function = "int main(int, char**)";
    const std::string service_handler = "void service_handler(const char*, ys_io*, int)";
    pid_t reaper = start();
    table(R"({"IFDOWN": [{"Type": "yservice"}], "IFUP": [{"Type": "SHELLSCRIPT", "Cmd": [{}]}]})");
    EXPECT_EQ(call("rescan_cfg").status, 0);
    table("{ not json");
    EXPECT_EQ(call("rescan_cfg").status, 0);
    EXPECT_EQ(call("EXEC").status, 1);
    EXPECT_EQ(node.run({"kickd", "-"}).status, 1);

    struct Case {
        std::string prefix;
        std::string function;
        size_t count;
    };
    const Case cases[] = {
        {"Not Supported Service Type: ", rescan_config, 1},
        {"Json parsing failed: ", rescan_config, 2},
        {"No method callback for: ", service_handler, 1},
        {"KICKD is now running, PID: ", main_function, 1},
        {"Exit 1", main_function, 1},
        {SEPARATE_LINE, main_function, 2},
    };
    const auto all = records();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        size_t seen = 0;
        for (const auto &r : all)
            if (r.message.rfind(c.prefix, 0) == 0) {
                ++seen;
                EXPECT_EQ(r.function, c.function) << r.message;
            }
        EXPECT_EQ(seen, c.count);
    }
    stop(reaper);
}
