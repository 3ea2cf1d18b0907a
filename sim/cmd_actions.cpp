// meshsim exec, push-settings, upgrade, kill, loss and rename: orders to the running mesh.
#include "commands.h"

#include "board_facts.h"
#include "lifecycle.h"
#include "node_log.h"
#include "node_env.h"
#include "store_view.h"
#include "watch.h"
#include "wifi_values.h"

#include <sqlite3.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

// Lengths in bytes. COMMAND_MAX bounds the command that exec sends and also tells when its output
// was cut.
constexpr size_t COMMAND_MAX = 511, SSID_MAX = 32, HOSTNAME_MAX = 63;

bool wants_help(const command_args &a, const std::string &name)
{
    if (a.flag("--help") || a.flag("-h")) {
        std::fputs(help_text(name).c_str(), stdout);
        return true;
    }
    return false;
}

// Returns 2, the exit status for a wrong command line, so that a command can end with it directly;
// a mesh that cannot be loaded gives 1.
int usage(const std::string &name, const std::string &why)
{
    std::fprintf(stderr, "meshsim %s: %s\n%s", name.c_str(), why.c_str(), help_text(name).c_str());
    return 2;
}

// Compares the part after the last slash, so /sbin/uci and uci both match "uci". An empty call
// matches nothing.
bool is_program(const std::vector<std::string> &call, const std::string &name)
{
    if (call.empty())
        return false;
    size_t slash = call[0].rfind('/');
    return (slash == std::string::npos ? call[0] : call[0].substr(slash + 1)) == name;
}

// A satellite that has joined: role 'r' in its own configuration.
const mesh_node *joined_satellite(const mesh_state &mesh, const std::string &which)
{
    const mesh_node *n = node_arg(mesh, which);
    if (n == nullptr)
        return nullptr;
    if (n->plan.central || node_role(mesh, *n) != 'r') {
        fail(n->plan.name + " is not a satellite (meshsim join makes the new nodes satellites)");
        return nullptr;
    }
    return n;
}

// The pointers lead into mesh.nodes, so the mesh must outlive the list and its nodes must not move
// meanwhile.
std::vector<const mesh_node *> joined_satellites(const mesh_state &mesh)
{
    std::vector<const mesh_node *> out;
    for (const auto &n : mesh.nodes)
        if (!n.plan.central && node_role(mesh, n) == 'r')
            out.push_back(&n);
    return out;
}

bool uci_set(const mesh_state &mesh, const mesh_node &node, const std::string &key,
             const std::string &value)
{
    return run_on_node(mesh, node, {"uci", "set", key + "=" + value}).status == 0;
}

std::string fact(const mesh_node &node, const std::string &key)
{
    std::string facts;
    read_node_file(node, board_facts_path, facts);
    return board_fact(facts, key).value_or("");
}

bool set_fact(const mesh_node &node, const std::string &key, const std::string &value)
{
    std::string facts;
    read_node_file(node, board_facts_path, facts);
    return write_node_file(node, board_facts_path, with_board_fact(facts, key, value));
}

// Stops the node's relay (which stops its reactor) and reporter, and starts both again, as a
// reboot of the node would. Waits until the node is up again.
bool restart_node(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    // Taken before the signals, because the last wait tells the new reactor from the old one by
    // its pid.
    pid_t old_reactor = reactor_pid(node);
    signal_node_process(node, "node_reporter", SIGTERM);
    signal_node_process(node, "hivo_relay", SIGTERM);
    // The old programs must be gone before new ones start, or both would run on the node side by
    // side.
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
    // 0 means that no reactor is found yet, and the old pid does not count either.
    if (!wait_for([&] { pid_t r = reactor_pid(node); return r != 0 && r != old_reactor; }, 40)) {
        error = node.plan.name + ": its reactor does not come back";
        return false;
    }
    return true;
}

}  // namespace

// Runs one command on one node through the mesh: hivo_send on the central node sends it to the
// node's mesh address and prints the result. The local call gets ten seconds more than hivo_send,
// so with a timeout of 10 it may take 20000 ms and hivo_send can reach its own timeout first.
int cmd_exec(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("exec", w, {"--timeout", "-t"}, {}, a))
        return 2;
    if (wants_help(a, "exec"))
        return 0;
    long timeout = 10;
    // Both spellings write the same variable. -t is read second, so it wins when both are given.
    if (!a.number("--timeout", 1, 3600, timeout) || !a.number("-t", 1, 3600, timeout))
        return usage("exec", a.error());
    if (a.positional().size() != 1 || !a.has_rest() || a.rest().empty())
        return usage("exec", "exec takes one node and a command after --");
    // The words are joined by single spaces: uci, get and x give "uci get x". The limit below
    // counts those spaces too.
    std::string command;
    for (const auto &word : a.rest())
        command += (command.empty() ? "" : " ") + word;
    if (command.size() > COMMAND_MAX)
        return usage("exec", "the command holds at most " + std::to_string(COMMAND_MAX) + " bytes");
    mesh_state mesh;
    if (!load_mesh(a, mesh, mesh_need::running))
        return 1;
    const mesh_node *node = node_arg(mesh, a.positional()[0]);
    if (node == nullptr)
        return 1;
    // hivo_send on the central node waits for the result; its output is the command's.
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node->plan.mesh_mac, "-c",
                                command, "-t", std::to_string(timeout)},
                               static_cast<int>(timeout + 10) * 1000, false);
    std::fputs(r.out.c_str(), stdout);
    std::fflush(stdout);
    // The result carries at most 511 characters and hivo_send adds a line feed: output of that
    // length was most likely cut by the node.
    if (r.status >= 0 && r.out.size() == COMMAND_MAX + 1)
        std::fprintf(stderr, "(output cut at %zu characters)\n", COMMAND_MAX);
    // A negative status cannot be an exit status and becomes 255; others are passed on as they
    // are.
    return r.status < 0 ? 255 : r.status;
}

namespace {

// Where the last "uci set ...wifi_conf_ver=VERSION" of a node's journal is, -1 when none.
long applied_at(const std::vector<std::vector<std::string>> &calls, const std::string &version)
{
    std::string set = "wifi-system.@wifi-system[0].wifi_conf_ver=" + version;
    // Searched from the end, so the latest entry wins when a version was set twice. The index is
    // signed so that the loop can pass below 0 and stop, also for an empty journal.
    for (long i = static_cast<long>(calls.size()) - 1; i >= 0; --i) {
        const auto &c = calls[static_cast<size_t>(i)];
        // The whole word must be equal: version 1 is not found in an entry that sets 12.
        if (is_program(c, "uci") && c.size() == 3 && c[1] == "set" && c[2] == set)
            return i;
    }
    return -1;
}

// The radio_apply calls after position `from`, up to and with its closing "-e"; empty until
// that closing call is there.
std::vector<std::vector<std::string>> apply_calls(const std::vector<std::vector<std::string>> &calls,
                                                  long from)
{
    std::vector<std::vector<std::string>> out;
    for (size_t i = static_cast<size_t>(from) + 1; i < calls.size(); ++i) {
        if (!is_program(calls[i], "radio_apply"))
            continue;
        out.push_back(calls[i]);
        if (calls[i].size() == 2 && calls[i][1] == "-e")
            return out;
    }
    // Without the closing call the run is still under way. The calls gathered so far are dropped,
    // so the caller sees an unfinished run as not applied.
    return {};
}

}  // namespace

// Builds the text for a push that was not applied in time. The hint about status 3 appears only
// when neither hivo_send's status nor the log gives a reason.
std::string push_failure(const std::string &what, int send_status, const std::vector<std::string> &cap_errors)
{
    std::string text = what;
    if (send_status != 0)
        text += "\n  hivo_send -f 2 -a 0 -b on the central node ended with status " + std::to_string(send_status);
    if (cap_errors.empty())
        return text + (send_status != 0 ? "" : " (a satellite gets the settings once it has reported, status 3)");
    text += "\n  the central node's log (cap/var/log/messages) says:";
    // Shows at most the last five errors: with 8 of them first is 3, and entries 3 to 7 follow.
    size_t first = cap_errors.size() > 5 ? cap_errors.size() - 5 : 0;
    for (size_t i = first; i < cap_errors.size(); ++i)
        text += "\n    " + cap_errors[i];
    return text;
}

// Changes the central node's Wi-Fi settings, raises their version by one, commits them and has
// hivo_send send them out. A satellite has applied the push when its journal holds the new version
// and, after that, a finished run of radio_apply. Without any setting given, a new version of the
// present settings is still pushed.
int cmd_push_settings(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("push-settings", w, {"--ssid", "--key", "--channel-5g", "--channel-24g", "--timeout"},
                       {}, a))
        return 2;
    if (wants_help(a, "push-settings"))
        return 0;
    // A channel of 0 means not given: the ranges below start at 36 and 1, so no accepted number is
    // 0.
    long timeout = 40, ch5 = 0, ch24 = 0;
    if (!a.number("--timeout", 1, 3600, timeout) || !a.number("--channel-5g", 36, 177, ch5) ||
        !a.number("--channel-24g", 1, 14, ch24))
        return usage("push-settings", a.error());
    if (!a.positional().empty())
        return usage("push-settings", "unexpected argument " + a.positional()[0]);
    std::string ssid = a.value("--ssid"), key = a.value("--key");
    // value() alone cannot tell a missing --ssid from an empty one. The first leaves the name as
    // it is, the second is refused.
    if (a.has("--ssid") && (ssid.empty() || ssid.size() > SSID_MAX))
        return usage("push-settings", "the SSID holds 1 to " + std::to_string(SSID_MAX) + " bytes");
    if (a.has("--key") && !wpa2_key_problem(key).empty())
        return usage("push-settings", wpa2_key_problem(key));
    mesh_state mesh;
    if (!load_mesh(a, mesh, mesh_need::running))
        return 1;
    bool quiet = a.flag("-q") || a.flag("--quiet");
    const mesh_node &cap = mesh.central();

    // The central node's settings change as its web interface would change them.
    bool ok = true;
    for (int r = 0; r < 2; ++r) {
        std::string iface = "wireless.@wifi-iface[" + std::to_string(r) + "].";
        // The call stands before "&& ok", so the later settings are still tried after one has
        // failed, while ok stays false.
        if (a.has("--ssid"))
            ok = uci_set(mesh, cap, iface + "ssid", ssid) && ok;
        if (a.has("--key"))
            ok = uci_set(mesh, cap, iface + "key", key) && ok;
    }
    if (ch5)
        ok = uci_set(mesh, cap, "wireless.wifi0.channel", std::to_string(ch5)) && ok;
    if (ch24)
        ok = uci_set(mesh, cap, "wireless.wifi1.channel", std::to_string(ch24)) && ok;
    // strtol gives 0 for an empty value, so the version is then 1; 7 becomes 8. The satellites'
    // journals are searched for this number, so it has to differ from that of the push before.
    long version = std::strtol(node_uci_get(mesh, cap, "wifi-system.@wifi-system[0].wifi_conf_ver").c_str(), nullptr, 10) + 1;
    std::string v = std::to_string(version);
    ok = uci_set(mesh, cap, "wifi-system.@wifi-system[0].wifi_conf_ver", v) && ok;
    ok = run_on_node(mesh, cap, {"uci", "commit"}).status == 0 && ok;
    if (!ok)
        return fail("cannot change the central node's settings");

    auto satellites = joined_satellites(mesh);
    air_watch watch(mesh, false, quiet);
    if (!quiet)
        std::printf("Pushing the central node's Wi-Fi settings, version %s, to %zu satellite%s\n",
                    v.c_str(), satellites.size(), satellites.size() == 1 ? "" : "s");
    // Marked before the send, so that the failure text draws on the log from this push on.
    size_t log_mark = node_log_size(cap);
    note_event(mesh, "push-settings: version " + v);
    // The status is not checked here: the journals decide whether the push worked, and
    // push_failure() reports the status if it did not.
    run_result sent = run_on_node(mesh, cap, {"hivo_send", "-f", "2", "-a", "0", "-b"});
    if (satellites.empty()) {
        if (!quiet)
            say("no satellite has joined yet: nothing receives them");
        return 0;
    }
    std::map<std::string, bool> reported;
    bool all = wait_for(
        [&] {
            size_t done = 0;
            for (const auto *s : satellites) {
                auto calls = node_journal(*s);
                long at = applied_at(calls, v);
                // The radio calls are sought only after the version entry, so those of an earlier
                // push do not count. Position -1 gives an empty list of the same type, which means
                // not applied yet.
                auto applied = at < 0 ? decltype(apply_calls(calls, 0)){} : apply_calls(calls, at);
                if (applied.empty())
                    continue;
                ++done;
                if (!quiet && !reported[s->plan.name]) {
                    reported[s->plan.name] = true;
                    say(s->plan.name + " applied version " + v + ":");
                    for (const auto &c : applied)
                        say("  " + shown_command(c));
                }
            }
            return done == satellites.size();
        },
        static_cast<double>(timeout), &watch);
    if (!all) {
        std::string late;
        for (const auto *s : satellites)
            if (!reported[s->plan.name])
                late += " " + s->plan.name;
        return fail(push_failure("version " + v + " not applied within " + std::to_string(timeout) +
                                     " s on:" + late,
                                 sent.status, node_log_errors(cap, log_mark)));
    }
    return 0;
}

// Takes a satellite through a firmware upgrade. Its facts are set to a version older than the
// central node's, its journal then shows the image being fetched and flashed, and at last the
// flashed version goes into its facts and its mesh programs restart.
int cmd_upgrade(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("upgrade", w, {"--timeout"}, {}, a))
        return 2;
    if (wants_help(a, "upgrade"))
        return 0;
    long timeout = 60;
    if (!a.number("--timeout", 1, 3600, timeout))
        return usage("upgrade", a.error());
    if (a.positional().size() != 1)
        return usage("upgrade", "upgrade takes one satellite");
    mesh_state mesh;
    if (!load_mesh(a, mesh, mesh_need::running))
        return 1;
    const mesh_node *node = joined_satellite(mesh, a.positional()[0]);
    if (node == nullptr)
        return 1;
    bool quiet = a.flag("-q") || a.flag("--quiet");
    const mesh_node &cap = mesh.central();
    std::string cap_version = fact(cap, "VERSION");
    std::string old_version = older_version(cap_version);
    if (old_version.empty())
        return fail("the central node's firmware " + cap_version + " has no older version");

    node_hold hold(mesh, *node);
    // The journal may hold calls of earlier upgrades. With 40 entries now, the search below starts
    // at index 40 and sees only newer ones.
    size_t journal_mark = node_journal(*node).size();
    // The satellite runs an older firmware than the central node's image: its next status
    // report starts the firmware check there.
    if (!set_fact(*node, "VERSION", old_version))
        return fail("cannot change the firmware version of " + node->plan.name);
    note_event(mesh, "upgrade " + node->plan.name + ": firmware " + old_version);
    air_watch watch(mesh, false, quiet);
    if (!quiet) {
        std::printf("Upgrading %s: it runs firmware %s, the central node's image is %s\n",
                    node->plan.name.c_str(), old_version.c_str(), cap_version.c_str());
        say("on its next status report (every 10 s) the central node orders the upgrade");
    }
    // Both outlive the single checks: an empty list means not seen yet, so a call is taken and
    // shown once although the journal is read anew each time.
    std::vector<std::string> fetch, flash;
    bool flashed = wait_for(
        [&] {
            auto calls = node_journal(*node);
            for (size_t i = journal_mark; i < calls.size(); ++i) {
                if (fetch.empty() && is_program(calls[i], "image_fetch")) {
                    fetch = calls[i];
                    if (!quiet)
                        say(node->plan.name + ": " + shown_command(fetch));
                }
                // A flash is not accepted until a fetch has been seen. Both can be found in a
                // single check, as the fetch test comes first.
                if (!fetch.empty() && flash.empty() && is_program(calls[i], "node_flash")) {
                    flash = calls[i];
                    if (!quiet)
                        say(node->plan.name + ": " + shown_command(flash));
                }
            }
            return !flash.empty();
        },
        static_cast<double>(timeout), &watch);
    if (!flashed) {
        // The older version was set only to start the upgrade, so it is taken back when no flash
        // was seen.
        set_fact(*node, "VERSION", cap_version);
        return fail(fetch.empty() ? "no upgrade order reached " + node->plan.name + " within " +
                                        std::to_string(timeout) + " s (see cap/var/log/messages)"
                                  : node->plan.name + " fetched the image but did not flash it");
    }
    // node_flash writes the image and reboots: the node comes back with the image's firmware.
    run_result decoded = run_on_node(mesh, *node, {"imgtool", "-d", "-i", "/var/current_fw.img", "-o", "/dev/null"});
    std::string flashed_version;
    std::istringstream lines(decoded.out);
    // "version = 1.2" gives "1.2", the prefix being 10 characters long. If several lines match,
    // the last one counts.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("version = ", 0) == 0)
            flashed_version = line.substr(10);
    if (decoded.status != 0 || flashed_version.empty())
        return fail(node->plan.name + ": the flashed image cannot be read");
    if (!quiet)
        say(node->plan.name + ": reboots into firmware " + flashed_version);
    std::string error;
    // The version is written before the restart, so the programs come up with it in place. If the
    // write fails, restart_node() is not called and error stays empty, which picks the general
    // message.
    if (!set_fact(*node, "VERSION", flashed_version) || !restart_node(mesh, *node, error))
        return fail(error.empty() ? "cannot reboot " + node->plan.name : error);
    if (!quiet)
        say(node->plan.name + " runs firmware " + flashed_version + " now");
    return 0;
}

namespace {

// Pairs the word given on the command line with the name of the process to signal: "reactor"
// stands for hivo_reactor.
struct daemon_name {
    const char *word, *comm;
};
const daemon_name daemons[] = {{"hyd", "hyd"}, {"reactor", "hivo_reactor"}, {"relay", "hivo_relay"}};

// Takes the name with or without SIG, in capitals only: HUP and SIGHUP give the same number. For
// an unknown name sig keeps its value.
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
    // A log shorter than the mark has been started anew and is read from its beginning; substr
    // would throw for a start beyond the end. With a mark of 5000 and a log of 200 bytes, from
    // becomes 0.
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
    // The command true does nothing but end with 0, so status 0 shows that the way there and back
    // works. The local limit of 10000 ms leaves hivo_send room to end by itself.
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node.plan.mesh_mac, "-c", "true", "-t", "2"},
                               10000);
    return r.status == 0;
}

}  // namespace

// Signals one of a node's mesh daemons and follows the recovery, which is left to the node's own
// programs: nothing is restarted from here. The first wait lasts until all three daemons run, the
// second, for the central node and joined satellites, until a remote command is answered.
int cmd_kill(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("kill", w, {"--signal", "--timeout"}, {"--no-wait"}, a))
        return 2;
    if (wants_help(a, "kill"))
        return 0;
    long timeout = 60;
    int sig = SIGTERM;
    if (!a.number("--timeout", 1, 3600, timeout))
        return usage("kill", a.error());
    if (a.has("--signal") && !signal_number(a.value("--signal"), sig))
        return usage("kill", "unknown signal " + a.value("--signal") + " (TERM, KILL, INT, HUP)");
    if (a.positional().size() != 2)
        return usage("kill", "kill takes a node and one of hyd, reactor, relay");
    const daemon_name *which = nullptr;
    for (const auto &d : daemons)
        if (a.positional()[1] == d.word)
            which = &d;
    if (which == nullptr)
        return usage("kill", "no daemon " + a.positional()[1] + " (hyd, reactor, relay)");
    mesh_state mesh;
    if (!load_mesh(a, mesh, mesh_need::running))
        return 1;
    const mesh_node *node = node_arg(mesh, a.positional()[0]);
    if (node == nullptr)
        return 1;
    bool quiet = a.flag("-q") || a.flag("--quiet");

    // Pids and log are taken before the signal, since a daemon may end and come back before the
    // first check.
    daemon_pids before = pids_of(*node);
    std::string log_before;
    read_node_file(*node, "/var/log/messages", log_before);
    pid_t victim = signal_node_process(*node, which->comm, sig);
    if (victim == 0)
        return fail("no " + std::string(which->word) + " runs on " + node->plan.name);
    note_event(mesh, "kill " + node->plan.name + " " + which->word + " SIG" + sigabbrev_np(sig));
    if (!quiet)
        std::printf("Sent SIG%s to %s of %s (pid %d)\n", sigabbrev_np(sig), which->comm,
                    node->plan.name.c_str(), static_cast<int>(victim));
    if (a.flag("--no-wait"))
        return 0;

    // Follow the node until it is whole again: every daemon that was there runs again, the
    // one that was signalled under a new pid, and the reactor is connected.
    daemon_pids seen = before;
    // Tells only changes since the last check: 120 to 0 prints "ended", then 0 to 135 "runs
    // again". If both happen between two checks, only "runs again" appears.
    auto report = [&](const char *what, pid_t was, pid_t now) {
        if (quiet || was == now)
            return;
        if (now == 0)
            say(std::string(what) + " (pid " + std::to_string(was) + ") ended");
        else
            say(std::string(what) + " runs again (pid " + std::to_string(now) + ")");
    };
    bool relay_stop_told = false;
    bool whole = wait_for(
        [&] {
            daemon_pids now = pids_of(*node);
            report("hyd", seen.hyd, now.hyd);
            report("relay", seen.relay, now.relay);
            report("reactor", seen.reactor, now.reactor);
            seen = now;
            // Once a check has found at least one of these texts, later checks no longer search
            // the log, so the same lines are not repeated.
            if (!quiet && !relay_stop_told) {
                for (const char *why : {"hivo_reactor not found, stop.", "EVENT_SOCKET_ERROR", "hyd not found, start it."}) {
                    std::string line = log_line(*node, why, log_before.size());
                    if (!line.empty()) {
                        say("log: " + line);
                        relay_stop_told = true;
                    }
                }
            }
            // Only the signalled daemon needs a new pid: with victim 120, neither 0 nor 120
            // counts, but 135 does. The other two may keep theirs, yet all three must run, also
            // one that did not run before the signal.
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
        // This wait has the full timeout to itself, so with the default of 60 the two waits
        // together may take about two minutes.
        bool answers = wait_for([&] { return answers_command(mesh, *node); }, static_cast<double>(timeout));
        if (!answers)
            return fail(node->plan.name + " runs again but does not answer a remote command");
        if (!quiet)
            say(node->plan.name + " answers a remote command from the central node again");
    } else if (!quiet) {
        say(node->plan.name + ": hyd, relay and reactor run again, the reactor is connected");
    }
    return 0;
}

// Shows or sets the share of frames lost in the air, kept as a number from 0 to 1 in the mesh's
// loss file. Words such as -0.1 are caught before parse_command(), because command_args takes a
// leading "-" for an option.
int cmd_loss(const words &w)
{
    // "-0.1" is a share below 0, not an option.
    for (const auto &word : w)
        if (word.size() > 1 && word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.'))
            return usage("loss", "loss is a share from 0 to 100% (0.3 or 30%)");
    command_args a({}, {}, {});
    if (!parse_command("loss", w, {}, {}, a))
        return 2;
    if (wants_help(a, "loss"))
        return 0;
    if (a.positional().size() > 1)
        return usage("loss", "loss takes one share");
    // -1 stands for no share given. An accepted share is never below 0, so the sign later
    // separates showing from setting.
    double share = -1;
    if (!a.positional().empty()) {
        std::string number = a.positional()[0];
        // 30% becomes 30 and then 0.3. Without the percent sign the limit is 1, so a plain 30 is
        // refused.
        bool percent = !number.empty() && number.back() == '%';
        if (percent)
            number.pop_back();
        char *end = nullptr;
        share = std::strtod(number.c_str(), &end);
        // "%" alone leaves an empty number, and *end catches trailing text as in 0.3x. !(share >=
        // 0) also refuses nan, for which share < 0 would be false.
        if (number.empty() || end == nullptr || *end != '\0' || !(share >= 0) ||
            share > (percent ? 100 : 1))
            return usage("loss", "loss is a share from 0 to 100% (0.3 or 30%)");
        if (percent)
            share /= 100;
    }
    mesh_state mesh;
    if (!load_mesh(a, mesh))
        return 1;
    if (share < 0) {
        std::string text;
        // A file that is absent or empty leaves text empty, which is shown as 0%.
        std::ifstream in(mesh.loss_file());
        std::getline(in, text);
        std::printf("frames lost in the air: %g%%\n", text.empty() ? 0 : std::strtod(text.c_str(), nullptr) * 100);
        return 0;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%g", share);
    {
        // The inner block closes the file before the wait begins. flush() is tested because
        // buffered output may fail only when it is written out.
        std::ofstream out(mesh.loss_file(), std::ios::trunc);
        out << value << "\n";
        if (!out.flush())
            return fail("cannot write " + mesh.loss_file());
    }
    note_event(mesh, std::string("loss ") + value + (share > 0 ? " (" + std::to_string(static_cast<int>(share * 100 + 0.5)) + "%)" : ""));
    // Each hyd looks at the file again at most a quarter of a second after a change.
    sleep_ms(300);
    std::printf("frames lost in the air: %g%%\n", share * 100);
    return 0;
}

// Writes the new name into the central node's database and waits until the satellite's own
// configuration holds it. The satellite itself is only read from here.
int cmd_rename(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("rename", w, {"--timeout"}, {}, a))
        return 2;
    if (wants_help(a, "rename"))
        return 0;
    long timeout = 40;
    if (!a.number("--timeout", 1, 3600, timeout))
        return usage("rename", a.error());
    if (a.positional().size() != 2)
        return usage("rename", "rename takes a satellite and its new host name");
    std::string name = a.positional()[1];
    if (name.empty() || name.size() > HOSTNAME_MAX)
        return usage("rename", "a host name holds 1 to " + std::to_string(HOSTNAME_MAX) + " bytes");
    mesh_state mesh;
    if (!load_mesh(a, mesh, mesh_need::running))
        return 1;
    const mesh_node *node = joined_satellite(mesh, a.positional()[0]);
    if (node == nullptr)
        return 1;
    bool quiet = a.flag("-q") || a.flag("--quiet");

    // The central node's web interface renames the node in its store; the value is bound, never
    // written into the statement.
    std::string db_path = node_file(mesh.central(), "/etc/system/database/system.db");
    sqlite3 *raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing store is an error, and no empty database is left
    // behind. SQLite usually hands out a handle even when opening fails, so it is closed on that
    // path too.
    if (sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return fail("cannot open " + db_path);
    }
    // Declared before the statement's owner and so destroyed after it: sqlite3_close refuses to
    // close while a statement is not finalized.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    // A store locked by another program is retried for up to 5 seconds before the update fails.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "UPDATE satellites SET hostname=? WHERE mac_bh=?", -1, &stmt, nullptr) != SQLITE_OK)
        return fail(sqlite3_errmsg(raw));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owned(stmt, sqlite3_finalize);
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, node->plan.mesh_mac.c_str(), -1, SQLITE_TRANSIENT);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so the count of changed rows is
    // needed to notice a satellite without a row. No transaction is open, so the change is
    // committed with this step.
    if (sqlite3_step(stmt) != SQLITE_DONE || sqlite3_changes(raw) != 1)
        return fail(node->plan.name + " has no row in the central node's store");

    note_event(mesh, "rename " + node->plan.name);
    air_watch watch(mesh, false, quiet);
    if (!quiet)
        std::printf("Renaming %s in the central node's store; its next status report brings the name\n",
                    node->plan.name.c_str());
    // The store says nothing about the satellite, so the name is read back from the satellite's
    // own configuration until it is exactly equal.
    bool taken = wait_for(
        [&] { return node_uci_get(mesh, *node, "system.@system[0].hostname") == name; },
        static_cast<double>(timeout), &watch);
    if (!taken)
        return fail(node->plan.name + " did not take the name within " + std::to_string(timeout) + " s");
    // The name is passed through shown_command() to be written as a command would show it;
    // substr(4) then drops the "uci " in front.
    if (!quiet)
        say(node->plan.name + ": " + shown_command({"uci", "get", "system.@system[0].hostname"}) + " gives " +
            shown_command({"uci", name}).substr(4));
    return 0;
}
