/*
 * Watches a running mesh and starts again the programs that have vanished from it. The loop makes
 * one pass about every second; a pass takes one process scan, skips the nodes a command holds, and
 * gives each remaining program to keep(), which times its absence and calls the matching start
 * function. What passes remember sits in maps keyed by node, or by node and program, so a new
 * keeper starts with no absence noted. The stop flag, set by the signal handler, ends the loop,
 * after which the pid file is removed.
 */
#include "keeper.h"

#include "lifecycle.h"
#include "mesh_state.h"
#include "node_env.h"
#include "stop_signals.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double absence_limit_s = 3.0;
constexpr double role_check_s = 5.0;

// Written by the signal handler and read by the loop; volatile sig_atomic_t is the type that
// allows this.
volatile sig_atomic_t keep_running = 1;
void on_stop(int) { keep_running = 0; }

// One line of the keeper's log, with the time of day.
void note(const std::string &text)
{
    std::time_t t = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&t));
    std::printf("%s %s\n", stamp, text.c_str());
    // Output to a file is buffered in blocks: without the flush a line would show late, or be lost
    // when the process is killed.
    std::fflush(stdout);
}

// Whether a command holds the node: its hold file names a live process. The file of a holder
// that ended without undoing it (killed outright) is removed.
bool held(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    long pid = 0;
    // A file without a readable positive pid counts as abandoned, which is why node_hold writes it
    // in one atomic step.
    if (in >> pid && pid > 0 && process_alive(static_cast<pid_t>(pid)))
        return true;
    unlink(path.c_str());
    note("dropped " + path + ": the command that held the node is gone");
    return false;
}

class keeper {
public:
    explicit keeper(mesh_state mesh) : mesh_(std::move(mesh)) {}

    void pass()
    {
        // A program started during this pass is not in this scan; the next pass takes a new one.
        std::vector<process_info> scan = scan_processes();
        double now = monotonic_seconds();
        for (const auto &node : mesh_.nodes) {
            if (held(mesh_.hold_file(node))) {
                // Time spent under a hold must not count as absence, so the three seconds start
                // afresh when the hold ends.
                forget(node);
                continue;
            }
            node_processes procs = processes_of(scan, node);
            // Redis cannot be matched to a node through its environment, so it is added by hand
            // for procs.has to find it.
            if (node.plan.central && redis_pid(mesh_.dir) != 0)
                procs.all.push_back(process_info{redis_pid(mesh_.dir), "redis-server", node.root, "", 0, 0});
            keep(node, "hivo_relay", procs, now, [&](std::string &e) { return start_relay(mesh_, node, e); });
            if (node.plan.central) {
                keep(node, "redis-server", procs, now, [&](std::string &e) { return start_redis(mesh_, e); });
                keep(node, "wifi_infod", procs, now,
                     [&](std::string &e) { return start_info_service(mesh_, e); });
            } else if (satellite(node, procs.has("node_reporter"), now)) {
                keep(node, "node_reporter", procs, now,
                     [&](std::string &e) { return start_reporter(mesh_, node, e); });
            }
        }
    }

private:
    // The first pass that misses a program only notes the time; a pass at least three seconds
    // later starts it. If the first miss is at 10.0, passes at 11 and 12 do nothing and one at
    // 13.0 starts it. The entry goes after a failed start too, so the next try waits for a full
    // new absence.
    template <typename Start>
    void keep(const mesh_node &node, const std::string &program, const node_processes &procs,
              double now, Start start)
    {
        std::string key = node.plan.name + "/" + program;
        if (procs.has(program)) {
            gone_since_.erase(key);
            return;
        }
        // emplace leaves an existing entry as it is, so the time stays that of the first miss.
        auto [it, fresh] = gone_since_.emplace(key, now);
        if (fresh || now - it->second < absence_limit_s)
            return;
        std::string error;
        if (start(error))
            note(node.plan.name + ": " + program + " was gone, started it again");
        else
            note(node.plan.name + ": cannot start " + program + ": " + error);
        gone_since_.erase(key);
    }

    // Whether the node is a satellite now (its role is read again while its reporter is gone).
    bool satellite(const mesh_node &node, bool reporting, double now)
    {
        // Both entries begin as 0 on first use, and role 0 is no satellite. While the reporter
        // runs the last known role stands.
        char &role = role_[node.plan.name];
        double &checked = role_checked_[node.plan.name];
        if (!reporting && now - checked >= role_check_s) {
            role = node_role(mesh_, node);
            checked = now;
        }
        return role == 'r';
    }

    // The slash in the prefix matters: for a node a1, "a1/" does not match "a10/hivo_relay".
    // Zeroing the check time makes the role be read again, since it may differ after the hold.
    void forget(const mesh_node &node)
    {
        for (auto it = gone_since_.begin(); it != gone_since_.end();)
            it = it->first.rfind(node.plan.name + "/", 0) == 0 ? gone_since_.erase(it) : std::next(it);
        role_checked_[node.plan.name] = 0;
    }

    mesh_state mesh_;
    std::map<std::string, double> gone_since_;
    std::map<std::string, char> role_;
    std::map<std::string, double> role_checked_;
};

}  // namespace

int run_keeper(const std::string &dir)
{
    mesh_state mesh;
    std::string error;
    if (!mesh.load(dir, error)) {
        std::fprintf(stderr, "meshsim keeper: %s\n", error.c_str());
        return 1;
    }
    install_stop_handler(on_stop, stop_wait::interrupted, broken_pipe::fails_write);
    {
        // The block closes the stream, so the pid is written out before the first pass.
        std::ofstream pid(mesh.keeper_pid_file(), std::ios::trunc);
        pid << getpid() << "\n";
    }
    note("keeping the mesh in " + dir);
    keeper k(mesh);
    while (keep_running) {
        k.pass();
        // Ten short sleeps instead of one long one let a stop request take effect within about a
        // tenth of a second.
        for (int i = 0; i < 10 && keep_running; ++i)
            usleep(100000);
    }
    unlink(mesh.keeper_pid_file().c_str());
    note("stopped");
    return 0;
}
