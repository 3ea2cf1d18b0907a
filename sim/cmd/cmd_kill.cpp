// meshsim kill: signals one of a node's mesh daemons and follows the node until it is whole
// again, telling what it sees on the way (what ended, what runs again, what the relay logged).
#include "commands.h"

#include "lifecycle.h"
#include "node_env.h"
#include "watch.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

bool signal_number(const std::string &name, int &sig)
{
    static const std::pair<const char *, int> names[] = {
        {"TERM", SIGTERM}, {"KILL", SIGKILL}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    std::string n = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
    for (const auto &[text, number] : names)
        if (n == text) {
            sig = number;
            return true;
        }
    return false;
}

namespace {

struct daemon_name {
    const char *word, *comm;
};
const daemon_name daemons[] = {{"hyd", "hyd"}, {"reactor", "hivo_reactor"}, {"relay", "hivo_relay"}};

// The pids of the node's three mesh daemons, 0 for one that does not run.
struct daemon_pids {
    pid_t hyd = 0, relay = 0, reactor = 0;
};
daemon_pids pids_of(const mesh_node &node)
{
    daemon_pids d;
    auto procs = processes_of(scan_processes(), node);
    if (auto p = procs.named("hyd"))
        d.hyd = p->pid;
    if (auto p = procs.named("hivo_relay"))
        d.relay = p->pid;
    d.reactor = reactor_pid(node);
    return d;
}

// The relay's last line in the node's log that holds `text`, empty when none.
std::string log_line(const mesh_node &node, const std::string &text, size_t from)
{
    std::string log;
    read_node_file(node, "/var/log/messages", log);
    if (from > log.size())
        from = 0;
    std::string hit;
    std::istringstream in(log.substr(from));
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            hit = line;
    return hit;
}

// Whether the node runs a remote command from the central node within 2 s.
bool answers_command(const mesh_state &mesh, const mesh_node &node)
{
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node.plan.mesh_mac, "-c", "true", "-t", "2"},
                               10000);
    return r.status == 0;
}

}  // namespace

int kill_command(command_call &c)
{
    long timeout = c.number("--timeout", 60);
    int sig = SIGTERM;
    if (c.args.has("--signal"))
        signal_number(c.args.value("--signal"), sig);
    const daemon_name *which = nullptr;
    for (const auto &d : daemons)
        if (c.args.positional()[1] == d.word)
            which = &d;
    if (which == nullptr)
        return c.usage("no daemon " + c.args.positional()[1] + " (hyd, reactor, relay)");
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node *node = c.node;

    daemon_pids before = pids_of(*node);
    std::string log_before;
    read_node_file(*node, "/var/log/messages", log_before);
    pid_t victim = signal_node_process(*node, which->comm, sig);
    if (victim == 0)
        return fail("no " + std::string(which->word) + " runs on " + node->plan.name);
    note_event(mesh, "kill " + node->plan.name + " " + which->word + " SIG" + sigabbrev_np(sig));
    c.print("Sent SIG%s to %s of %s (pid %d)\n", sigabbrev_np(sig), which->comm,
            node->plan.name.c_str(), static_cast<int>(victim));
    if (c.args.flag("--no-wait"))
        return 0;

    // Follow the node until it is whole again: every daemon that was there runs again, the
    // one that was signalled under a new pid, and the reactor is connected.
    daemon_pids seen = before;
    auto report = [&](const char *what, pid_t was, pid_t now) {
        if (was == now)
            return;
        if (now == 0)
            c.say(std::string(what) + " (pid " + std::to_string(was) + ") ended");
        else
            c.say(std::string(what) + " runs again (pid " + std::to_string(now) + ")");
    };
    bool relay_stop_told = false;
    bool whole = wait_for(
        [&] {
            daemon_pids now = pids_of(*node);
            report("hyd", seen.hyd, now.hyd);
            report("relay", seen.relay, now.relay);
            report("reactor", seen.reactor, now.reactor);
            seen = now;
            if (!c.quiet && !relay_stop_told) {
                for (const char *why : {"hivo_reactor not found, stop.", "EVENT_SOCKET_ERROR", "hyd not found, start it."}) {
                    std::string line = log_line(*node, why, log_before.size());
                    if (!line.empty()) {
                        say("log: " + line);
                        relay_stop_told = true;
                    }
                }
            }
            bool replaced = std::string(which->comm) == "hyd"            ? now.hyd != 0 && now.hyd != victim
                            : std::string(which->comm) == "hivo_relay" ? now.relay != 0 && now.relay != victim
                                                                          : now.reactor != 0 && now.reactor != victim;
            return replaced && now.hyd != 0 && now.relay != 0 && now.reactor != 0;
        },
        static_cast<double>(timeout));
    if (!whole)
        return fail(node->plan.name + " did not recover within " + std::to_string(timeout) +
                    " s (meshsim status; logs in " + node->root + "/var/log/)");
    // Whole means answering: a node of the mesh takes a remote command from the central node
    // again (a new node takes orders only from the node whose offer it answered).
    if (node->plan.central || node_role(mesh, *node) == 'r') {
        note_event(mesh, "kill: probe " + node->plan.name + " with a remote command (true)");
        bool answers = wait_for([&] { return answers_command(mesh, *node); }, static_cast<double>(timeout));
        if (!answers)
            return fail(node->plan.name + " runs again but does not answer a remote command");
        c.say(node->plan.name + " answers a remote command from the central node again");
    } else {
        c.say(node->plan.name + ": hyd, relay and reactor run again, the reactor is connected");
    }
    return 0;
}

