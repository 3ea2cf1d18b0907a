/*
 * Starts the programs of the simulated nodes, finds them again in the process table and stops
 * them. Processes are recognised by the marks a scan shows: a node root inside the mesh folder, or
 * the keeper's own mark; Redis is the exception and is found through its pid file and working
 * folder. Nothing is remembered between calls, so each question is answered from the current
 * process table. Stopping takes the keeper first, because it would bring the other programs back.
 * A launched relay is not yet a ready node, so restart_node also waits for a new reactor.
 */
#include "lifecycle.h"

#include "child_process.h"
#include "files.h"

#include "node_env.h"
#include "proc_table.h"
#include "watch.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string find_on_path(const std::string &name)
{
    // An empty PATH is treated like an unset one.
    const char *path = std::getenv("PATH");
    return find_program(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

// The keeper of the mesh in `dir`: a meshsim process started with MESHSIM_KEEPER=DIR.
bool keeper_of(const process_info &p, const std::string &dir)
{
    // A child can inherit the keeper's mark, so the mark alone is not enough: a node's program has
    // a node root, and another program has another name.
    return p.keeper_of == dir && p.node_root.empty() && p.comm == "meshsim";
}

// The calling process and its ancestors: a shell that works on a node (meshsim env) and runs
// meshsim down is not stopped under its own feet.
std::set<pid_t> own_line()
{
    // Climbs from this process through its parents, stopping before pid 1 or at a process that
    // cannot be read. With parents 500, 400, 1 the result is {500, 400}. A pid already in the set
    // also ends the walk, so it cannot go in circles.
    std::set<pid_t> line;
    for (pid_t pid = getpid(); pid > 1 && line.insert(pid).second;) {
        proc_stat st;
        if (!read_proc_stat(pid, st))
            break;
        pid = st.parent;
    }
    return line;
}

// Whether `root` lies strictly inside `dir`, compared as text, so `dir` must have no slash at its
// end. The check of the next character keeps neighbours apart: for /tmp/m, the root /tmp/m/cap
// matches, while /tmp/m2/cap has a 2 where the slash must be.
bool under(const std::string &root, const std::string &dir)
{
    return root.size() > dir.size() + 1 && root.compare(0, dir.size(), dir) == 0 &&
           root[dir.size()] == '/';
}

}  // namespace

bool start_relay(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    return start_on_node(mesh, node, {"hivo_relay"}, error) > 0;
}

// The relay is started only after the init script has ended with status 0.
bool start_mesh_programs(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    run_result hyd = run_on_node(mesh, node, {"/etc/init.d/hyd", "start"});
    if (hyd.status != 0) {
        error = node.plan.name + ": /etc/init.d/hyd start failed";
        return false;
    }
    return start_relay(mesh, node, error);
}

bool start_reporter(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    return start_on_node(mesh, node, {"node_reporter", "-i", "10"}, error) > 0;
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one.
// Closing the socket gives the port up again, so it is not reserved and the caller should use it
// soon.
int free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool start_redis(const mesh_state &mesh, std::string &error)
{
    std::string redis = find_on_path("redis-server");
    if (redis.empty()) {
        error = "redis-server not found (scripts/bootstrap installs it)";
        return false;
    }
    const mesh_node &cap = mesh.central();
    // redis_pid later checks this pid file and this working folder, so the paths must be changed
    // in both places. With daemonize off, the launched process stays the server itself.
    std::vector<std::string> argv = {"redis-server", "--port", std::to_string(mesh.redis_port),
                                     "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                     "--dir", cap.root + "/var/lib/redis", "--daemonize", "no",
                                     "--pidfile", cap.root + "/var/run/redis-server.pid"};
    return start_daemon(redis, argv, node_environment(mesh, cap),
                        cap.root + "/var/log/redis-server.out", error) > 0;
}

bool start_info_service(const mesh_state &mesh, std::string &error)
{
    // The address and port must agree with those that start_redis gives the server.
    return start_on_node(mesh, mesh.central(),
                         {"wifi_infod", "-a", "127.0.0.1", "-p", std::to_string(mesh.redis_port),
                          "-d", "1"},
                         error) > 0;
}

bool start_keeper(const mesh_state &mesh, std::string &error)
{
    // The environment is built anew instead of copied: started from a shell that works on a node,
    // the keeper could otherwise inherit a node root, and keeper_of would no longer recognise it.
    std::vector<std::string> env = {"MESHSIM_KEEPER=" + mesh.dir, "LANG=C",
                                    "PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const char *name : {"HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    std::string self = mesh.bin + "/meshsim";
    return start_daemon(self, {"meshsim", "keeper", "--dir", mesh.dir}, env, mesh.keeper_log(),
                        error) > 0;
}

// The pid file can outlive its reactor and the number can pass to another process, so the program
// name is checked as well as the pid being alive.
pid_t reactor_pid(const mesh_node &node)
{
    pid_t pid = node_pid_file(node, "/var/run/yorvex_hivo_msg_event_handler_pid");
    if (pid <= 0 || !process_alive(pid))
        return 0;
    proc_stat st;
    return read_proc_stat(pid, st) && st.comm == "hivo_reactor" ? pid : 0;
}

bool node_ready(const mesh_node &node) { return reactor_pid(node) > 0; }

// Goes by the node root and the keeper's mark; Redis, whose environment is overwritten, is looked
// up with redis_pid.
std::vector<process_info> mesh_processes(const mesh_state &mesh)
{
    std::vector<process_info> found;
    for (const auto &p : scan_processes())
        if (keeper_of(p, mesh.dir) || under(p.node_root, mesh.dir))
            found.push_back(p);
    return found;
}

pid_t redis_pid(const std::string &dir)
{
    // Redis writes its process title over its environment: it is known by its pid file and its
    // working folder instead.
    std::ifstream in(dir + "/cap/var/run/redis-server.pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || !process_alive(static_cast<pid_t>(pid)))
        return 0;
    proc_stat st;
    std::string comm = read_proc_stat(static_cast<pid_t>(pid), st) ? st.comm : "";
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    // A pid file left behind may name a reused pid or another mesh's Redis. equivalent() compares
    // the folders themselves, not their spelling, so a path through a symbolic link still matches;
    // any error counts as not ours.
    bool ours = !ec && std::filesystem::equivalent(cwd, dir + "/cap/var/lib/redis", ec) && !ec;
    return comm == "redis-server" && ours ? static_cast<pid_t>(pid) : 0;
}

bool mesh_running(const std::string &dir)
{
    for (const auto &p : scan_processes())
        if (keeper_of(p, dir) || under(p.node_root, dir))
            return true;
    // Redis shows no node root in the scan, so it has to be asked for separately.
    return redis_pid(dir) != 0;
}

int stop_mesh(const std::string &dir, int grace_ms)
{
    std::set<pid_t> spared = own_line();
    // Each call scans anew, and the caller's own line is left out of both kinds of result.
    auto of_mesh = [&](bool keeper_only) {
        std::vector<process_info> found;
        for (const auto &p : scan_processes())
            if (spared.count(p.pid) == 0 &&
                (keeper_of(p, dir) || (!keeper_only && under(p.node_root, dir))))
                found.push_back(p);
        return found;
    };
    // The keeper first, so that it starts nothing again.
    for (int i = 0; i < 100; ++i) {
        // The first 50 rounds of 50 ms send SIGTERM, about 2.5 seconds, and the next 50 send
        // SIGKILL. After that the nodes are stopped even if a keeper is left. Keepers killed here
        // are not in the returned count.
        auto keepers = of_mesh(true);
        if (keepers.empty())
            break;
        for (const auto &p : keepers)
            kill(p.pid, i < 50 ? SIGTERM : SIGKILL);
        sleep_ms(50);
    }
    // Then the nodes: the relays' own shutdown stops their reactors; whatever a stopping
    // program starts on its way out is found by the next round.
    // A program that a stopping one started may be between fork and exec when a round looks:
    // the mesh counts as stopped after two empty rounds in a row.
    std::set<pid_t> killed;
    // With the default grace, rounds send SIGTERM about every 200 ms for 5 seconds, then SIGKILL
    // about every 50 ms for at most 5 more.
    double end = monotonic_seconds() + grace_ms / 1000.0;
    int empty_rounds = 0;
    for (;;) {
        auto left = of_mesh(false);
        if (pid_t redis = redis_pid(dir))
            left.push_back(process_info{redis, "redis-server", dir + "/cap", "", 0, 0});
        if (left.empty()) {
            if (++empty_rounds == 2)
                return static_cast<int>(killed.size());
            sleep_ms(100);
            continue;
        }
        empty_rounds = 0;
        bool late = monotonic_seconds() >= end;
        for (const auto &p : left) {
            kill(p.pid, late ? SIGKILL : SIGTERM);
            // A set, because the same pid may get SIGKILL in several rounds but must count once.
            if (late)
                killed.insert(p.pid);
        }
        sleep_ms(late ? 50 : 200);
        // Even SIGKILL does not end a process stuck in the kernel at once, so the loop gives up
        // here. The count alone does not tell whether something is left.
        if (monotonic_seconds() >= end + 5)
            return static_cast<int>(killed.size());
    }
}

// Signals only the first match of the scan and does not wait for it to end.
pid_t signal_node_process(const mesh_node &node, const std::string &comm, int sig)
{
    for (const auto &p : scan_processes()) {
        if (p.node_root == node.root && p.comm == comm) {
            kill(p.pid, sig);
            return p.pid;
        }
    }
    return 0;
}

char node_role(const mesh_state &mesh, const mesh_node &node)
{
    std::string role = node_uci_get(mesh, node, "wifi-system.@wifi-system[0].role");
    return role.empty() ? 0 : role[0];
}

node_hold::node_hold(const mesh_state &mesh, const mesh_node &node) : path_(mesh.hold_file(node))
{
    // Written whole before it appears: the keeper drops a hold file that names no live process.
    write_file_atomic(path_, std::to_string(getpid()) + "\n", 0644, file_mode::set);
}

// From its next pass on, the keeper looks after the node again, timing any absence from zero.
node_hold::~node_hold() { unlink(path_.c_str()); }

// Stops the node's relay (which stops its reactor) and reporter, and starts both again, as a
// reboot of the node would. Waits until the node is up again.
bool restart_node(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    // Kept so that the last wait accepts only a reactor with another pid. This function takes no
    // hold itself: the caller needs a node_hold, or the keeper may start programs in the middle of
    // the restart.
    pid_t old_reactor = reactor_pid(node);
    signal_node_process(node, "node_reporter", SIGTERM);
    signal_node_process(node, "hivo_relay", SIGTERM);
    // The reactor gets no signal of its own, but its end is awaited too, so that the new relay
    // does not start beside an old reactor.
    bool stopped = wait_for([&] {
        auto procs = processes_of(scan_processes(), node);
        return !procs.has("hivo_relay") && !procs.has("hivo_reactor") && !procs.has("node_reporter");
    }, 20);
    if (!stopped) {
        error = node.plan.name + ": its mesh programs do not stop";
        return false;
    }
    if (!start_relay(mesh, node, error))
        return false;
    if (!node.plan.central && !start_reporter(mesh, node, error))
        return false;
    if (!wait_for([&] { pid_t r = reactor_pid(node); return r != 0 && r != old_reactor; }, 40)) {
        error = node.plan.name + ": its reactor does not come back";
        return false;
    }
    return true;
}

