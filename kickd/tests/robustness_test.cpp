// The daemon under load and under requests that are not requests.
#include "kickd_fixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kt::KickdNode;

namespace {

// Runs svcinvoke with the node's environment; its exit status and standard output. Safe to
// use from several threads at once.
kt::Reply spawn_svcinvoke(const std::vector<std::string> &env, const std::string &program,
                          const std::vector<std::string> &args)
{
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argv_s)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    kt::Reply r;
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        r.body.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The descriptors `pid` has open, but for the system log's: the log capture keeps the node log
// open from the first record on, as the C library keeps its socket to syslogd.
int open_descriptors(pid_t pid)
{
    int count = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        const std::string log = "/var/log/messages";
        count += !(to.size() >= log.size() && to.compare(to.size() - log.size(), log.size(), log) == 0);
    }
    closedir(d);
    return count;
}

// Children of `parent` (zombies included) and how many of them are zombies.
std::pair<int, int> children_of(pid_t parent)
{
    int all = 0, zombies = 0;
    DIR *proc = opendir("/proc");
    while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char state;
        pid_t ppid;
        if (kt::proc_state(std::atoi(e->d_name), state, ppid) && ppid == parent) {
            ++all;
            zombies += state == 'Z';
        }
    }
    closedir(proc);
    return {all, zombies};
}

const std::string success = "{\"data\":\"SUCCESS.\",\"error\":0}\n";

// A service socket that takes connections into its queue and never accepts them: a call to it
// with a body larger than the socket's buffer blocks the caller until the socket is closed.
class StalledService {
public:
    explicit StalledService(const std::string &path)
    {
        unlink(path.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 0), 0);
    }
    ~StalledService() { close_now(); }
    void close_now()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Pids of the log records that hold `text`, read without a regular expression: the records
// here carry a very long argument text.
std::vector<pid_t> pids_of_records_with(const std::string &log, const std::string &text)
{
    std::vector<pid_t> pids;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        size_t open = line.find(" ["), close = line.find("] ");
        if (line.find(text) != std::string::npos && open != std::string::npos && close > open)
            pids.push_back(static_cast<pid_t>(std::atol(line.c_str() + open + 2)));
    }
    return pids;
}

}  // namespace

using Robustness = KickdNode;

TEST_F(Robustness, ThousandExecRequestsFiftyAtATime)
{
    table(R"({"IFUP": [{"Type": "SHELLSCRIPT", "Cmd": ["true"]}, {"Type": "YSERVICE", "Cmd": ["nobody", "m"]}]})");
    pid_t reaper = start();
    pid_t pid = kickd_pid();
    ASSERT_EQ(call("exec", "{\"flag\":\"4\"}").body, success);
    ASSERT_TRUE(ts::wait_until([&] { return children_of(pid).first == 0; }));
    int descriptors = open_descriptors(pid);

    constexpr int threads = 50, per_thread = 20;
    std::vector<kt::Reply> replies(threads * per_thread);
    auto env = node.environment();
    std::string svcinvoke = node.path("/bin/svcinvoke");
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                replies[t * per_thread + i] =
                    spawn_svcinvoke(env, svcinvoke, {"-b", "{\"flag\":\"4\"}", "kickd.exec"});
        });
    for (auto &th : pool)
        th.join();

    int answered = 0;
    for (const auto &r : replies)
        answered += r.status == 0 && r.body == success;
    EXPECT_EQ(answered, threads * per_thread);

    // Every worker is gone (the reaper stands in for init); the daemon left no zombie and
    // holds the descriptors it held before.
    EXPECT_TRUE(ts::wait_until([&] { return children_of(pid).first == 0; }));
    EXPECT_TRUE(ts::wait_until([&] { return children_of(reaper).second == 0; }));
    EXPECT_EQ(open_descriptors(pid), descriptors);
    EXPECT_TRUE(ts::Node::alive(pid));
    EXPECT_EQ(call("exec", "{\"flag\":\"4\"}").body, success);
}

TEST_F(Robustness, MalformedFramesDoNotStopTheDaemon)
{
    start();
    pid_t pid = kickd_pid();
    int descriptors = open_descriptors(pid);
    auto raw = [&](const std::string &bytes, bool hold) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = node.path("/var/run/yservice/kickd");
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        if (hold)
            return fd;
        shutdown(fd, SHUT_WR);
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);  // closed without a reply
        close(fd);
        return -1;
    };
    const std::string huge = std::string("YSRQ\x04\x00\x00\x00\xff\xff\xff\x7f", 12) + "exec";
    raw("GET / HTTP/1.0\r\n\r\n", false);
    raw(huge, false);
    raw(std::string("YSRQ\x04\x00\x00\x00\x02\x00\x00\x00", 12) + "exe", false);  // cut short
    raw("", false);
    int stalled = raw("YSRQ", true);  // still sending, while others are served

    EXPECT_EQ(call("help", "{}").status, 0);
    EXPECT_EQ(call_json("show_services")["error"].asInt(), 0);
    close(stalled);
    EXPECT_TRUE(ts::Node::alive(pid));
    // Each one was dropped and told in the system log; the connection without a byte is not.
    EXPECT_TRUE(ts::wait_until([&] { return node.log_matching("yservice: kickd: request dropped").size() >= 4; }));
    EXPECT_EQ(node.log_matching("yservice: kickd: request dropped").size(), 4u);
    EXPECT_EQ(console().find("command: [exe"), std::string::npos);
    EXPECT_TRUE(ts::wait_until([&] { return open_descriptors(pid) == descriptors; }));
}

// A worker that cannot be forked is told in the log, the request is dropped without reply and
// nothing of it runs; the daemon goes on and serves the next request.
TEST_F(Robustness, FailedWorkerForkIsLogged)
{
    node.start({YS_PROBE, "probe", node.path("/tmp/probe.jsonl")});
    ASSERT_TRUE(node.wait_for_path("/var/run/yservice/probe"));
    table(R"({"IFUP": [{"Type": "YSERVICE", "Cmd": ["probe", "restart"]}]})");
    node.set_env("KICKD_REAPER_PRELOAD", WRAPPER_FAULTS);
    node.set_env("WRAPPER_TEST_FORK_FAILS", "1");  // the first fork of each process
    start();
    const pid_t pid = kickd_pid();

    EXPECT_EQ(call("exec", R"({"flag":"4"})").status, 1) << "a reply without a worker";
    EXPECT_EQ(messages("Fork worker for "),
              std::vector<std::string>{"Fork worker for exec failed: " + std::string(std::strerror(EAGAIN))});
    for (const auto &r : records())
        if (r.message.rfind("Fork worker for ", 0) == 0) {
            EXPECT_EQ(r.level, "ERROR");
            EXPECT_EQ(r.function, "void service_handler(const char*, ys_io*, int)");
            EXPECT_EQ(r.pid, pid);
        }
    EXPECT_TRUE(messages("Exec probe.restart").empty()) << "the dropped request ran";

    EXPECT_EQ(call("exec", R"({"flag":"4"})").body, success);
    EXPECT_TRUE(wait_for_messages("Exec probe.restart", 1));
    EXPECT_TRUE(ts::wait_until([&] { return node.read_file("/tmp/probe.jsonl").find("restart") != std::string::npos; }));
    EXPECT_TRUE(ts::Node::alive(pid));
}

// A worker ends on SIGINT or SIGTERM like any program: the daemon's stop handler, which would
// only stop the worker's copy of the service, is not in place in it.
TEST_F(Robustness, WorkerEndsOnSigintAndSigterm)
{
    // Parameters larger than a socket's buffer, so the call to the stalled service blocks.
    table(R"({"IFUP": [{"Type": "YSERVICE", "Cmd": ["stall", "m"], "Parameters": ")" + std::string(900000, 'p') +
          R"("}]})");
    start();
    const pid_t pid = kickd_pid();
    std::vector<pid_t> workers;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        StalledService stalled(node.path("/var/run/yservice/stall"));
        // The long record may already have moved to the older copy.
        auto log = [&] { return node.read_file("/var/log/KICKD.log.1") + node.read_file("/var/log/KICKD.log"); };
        auto exec_records = [&] { return pids_of_records_with(log(), "Exec stall.m"); };
        pid_t caller = node.start({"svcinvoke", "-b", R"({"flag":"4"})", "kickd.exec"});
        pid_t worker = 0;
        ASSERT_TRUE(ts::wait_until([&] {
            for (pid_t p : exec_records())
                if (std::find(workers.begin(), workers.end(), p) == workers.end())
                    worker = p;
            return worker != 0;
        })) << console();
        workers.push_back(worker);
        ASSERT_GT(worker, 0);
        ASSERT_NE(worker, pid);
        const auto own = node.processes();
        ASSERT_NE(std::find(own.begin(), own.end(), worker), own.end()) << "not a process of the node";

        ASSERT_TRUE(ts::signal_process(worker, sig));
        EXPECT_TRUE(ts::wait_until([&] { return !ts::Node::alive(worker); }));
        stalled.close_now();  // a worker that lived on would now finish and reply
        EXPECT_EQ(node.wait(caller), 1) << "the worker replied after the signal";
        for (pid_t p : pids_of_records_with(log(), ": Exit 0"))
            EXPECT_NE(p, worker) << "the worker went on after the signal";
    }
    EXPECT_TRUE(ts::Node::alive(pid));
    EXPECT_EQ(call("help").status, 0);
}
