// kickd_bench [-n ROUNDS]: round-trip times of kickd's "exec" (empty mask) and
// "show_services" through svcinvoke, beside a bare fork and exec of /bin/true in the same
// run, and kickd's peak resident memory.
//
// It lays out a temporary node root, starts kickd there in the foreground, and acts as the
// node's init for it (the reaper of its detached workers). Nothing is left behind.
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Written as kickd.json under the temporary root before kickd starts.
const char table[] = R"({
  "IFDOWN": [{"Type": "SHELLSCRIPT", "Cmd": ["/etc/init.d/dnsmasq", "restart"]}],
  "IFUP": [{"Type": "YSERVICE", "Cmd": ["NetworkService", "Restart"], "Parameters": {"ifname": "br-lan"}},
           {"Type": "SHELLSCRIPT", "Cmd": ["/etc/init.d/firewall", "reload"]}],
  "IPSET": [{"Type": "SHELLSCRIPT", "Cmd": ["/usr/sbin/ntp_sync"], "Parameters": ["-q"]}]
})";

// Owns the temporary tree: the constructor creates it and the destructor deletes it. main declares
// it before the kickd child, so it is destroyed after that object.
struct node_root {
    std::string path;
    node_root()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kickd-bench-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy rather
        // than the string itself.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = buf.data();
        for (const char *dir : {"etc/networkmanagement", "var/run/network", "var/log"})
            fs::create_directories(path + "/" + dir);
        // The temporary stream closes at the end of this statement, so the table is flushed before
        // kickd is spawned.
        std::ofstream(path + "/etc/networkmanagement/kickd.json") << table;
    }
    ~node_root()
    {
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs `argv` with stdout and stderr on /dev/null; its exit status, or -1.
int run(const std::vector<std::string> &argv)
{
    spawn_options o;
    o.argv = argv;
    o.program = argv.at(0);
    o.out = child_stream::nothing();
    o.err = child_stream::nothing();
    child_process child = spawn(o);
    if (!child)
        return 127;  // as a shell tells a program it cannot find
    int status = child.wait();
    // Death by a signal gives -1, which main counts as a failure like any other non-zero result.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reaps the workers kickd left to its init.
void reap_orphans(pid_t keep)
{
    // WNOHANG keeps this from blocking: 0 means children remain but none has ended, -1 that there
    // are none, and both end the loop. A worker that ends later is collected after a later run or
    // by main's final loop.
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0 || pid == keep)
            return;
    }
}

struct series {
    const char *name;
    std::vector<std::string> argv;
    // One entry per round, failed runs included.
    std::vector<double> ms;
    int failures = 0;
};

void report(const series &s)
{
    std::vector<double> v = s.ms;
    std::sort(v.begin(), v.end());
    // Nearest rank on the sorted copy: with 300 values, at(0.5) is index 150 and at(0.95) is index
    // 284. It needs at least one value, which main ensures by refusing fewer than one round.
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))]; };
    double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    std::printf("%-34s %8.3f %8.3f %8.3f %8.3f %8.3f %6d\n", s.name, v.front(), at(0.5), mean, at(0.95),
                v.back(), s.failures);
}

// A "Field:   N kB" line of /proc/PID/FILE, in KiB; -1 when absent.
long proc_kib(pid_t pid, const char *file, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

}  // namespace

int main(int argc, char *argv[])
{
    int rounds = 300;
    for (int opt; (opt = getopt(argc, argv, "n:")) != -1;) {
        // atoi gives 0 for text that is no number, so that is refused along with zero and negative
        // counts.
        if (opt != 'n' || (rounds = std::atoi(optarg)) < 1) {
            std::fprintf(stderr, "usage: kickd_bench [-n ROUNDS]\n");
            return 64;
        }
    }
    // Orphaned descendants are now reparented to this process instead of init, which lets
    // reap_orphans collect them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    node_root root;
    setenv("NODE_ROOT", root.path.c_str(), 1);
    unsetenv("NALOG");

    spawn_options daemon;
    daemon.program = KICKD_BIN;
    daemon.argv = {KICKD_BIN, "-"};
    daemon.out = child_stream::nothing();
    daemon.err = child_stream::nothing();
    child_process kickd_process = spawn(daemon);
    if (!kickd_process) {
        std::fprintf(stderr, "kickd_bench: cannot start %s: %s\n", KICKD_BIN, std::strerror(kickd_process.error()));
        return 1;
    }
    pid_t kickd = kickd_process.pid();
    std::string sock = root.path + "/var/run/yservice/kickd";
    // Polls for the socket every 10 ms, for about 5 seconds at most.
    for (int i = 0; i < 500 && !fs::exists(sock); ++i)
        usleep(10 * 1000);
    if (!fs::exists(sock)) {
        std::fprintf(stderr, "kickd_bench: kickd did not start\n");
        kickd_process.kill_and_reap();
        return 1;
    }

    series all[] = {
        {"fork+exec /bin/true", {"/bin/true"}, {}},
        {"svcinvoke kickd.exec (mask 0)", {SVCINVOKE_BIN, "-b", "{}", "kickd.exec"}, {}},
        {"svcinvoke kickd.show_services", {SVCINVOKE_BIN, "kickd.show_services"}, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        // The three commands alternate within each round, so a drift in machine load affects them
        // all rather than one series.
        for (auto &s : all) {
            auto begin = clock_type::now();
            int status = run(s.argv);
            auto end = clock_type::now();
            s.ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
            s.failures += status != 0;
            // Runs after the end time is taken, so reaping is not part of the measurement.
            reap_orphans(kickd);
        }
    }
    // Read after the last round, so the peak covers the whole load, and before SIGTERM, since
    // these fields disappear once the process exits.
    long hwm = proc_kib(kickd, "status", "VmHWM:");
    long rss = proc_kib(kickd, "status", "VmRSS:");
    long anon = proc_kib(kickd, "status", "RssAnon:");
    long file = proc_kib(kickd, "status", "RssFile:");
    long pss = proc_kib(kickd, "smaps_rollup", "Pss:");

    std::printf("kickd_bench: %d rounds, times in ms\n", rounds);
    std::printf("%-34s %8s %8s %8s %8s %8s %6s\n", "", "min", "median", "mean", "p95", "max", "fail");
    for (const auto &s : all)
        report(s);
    std::printf("kickd peak resident memory (VmHWM): %ld KiB (%.2f MiB); target < 4 MiB: %s\n", hwm,
                hwm / 1024.0, hwm >= 0 && hwm < 4096 ? "met" : "NOT met");
    std::printf("kickd resident now: %ld KiB = %ld KiB private (anonymous) + %ld KiB mapped files "
                "(program and shared libraries); proportional share (Pss): %ld KiB\n",
                rss, anon, file, pss);

    kill(kickd, SIGTERM);
    // kickd is waited for by itself first; the catch-all waitpid below would otherwise take its
    // exit status.
    int status = kickd_process.wait();
    // Blocks until waitpid fails with something other than EINTR, normally ECHILD when no children
    // are left.
    for (;;) {  // the last workers
        if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR)
            break;
    }
    // Only kickd's own clean exit decides the result; failed runs and a missed memory target are
    // just printed.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
