/*
 * Strikes a running mesh with one planned fault and then waits until the mesh is whole again.
 * inject_fault picks the action by kind, and each action fills in the same record: target, time of
 * the strike, end, and why it was skipped or what went wrong. await_recovery needs that record
 * with its end set, as its time limit counts from there, and polls mesh_missing until nothing is
 * missing. Pauses and waits go through wait_for, so that a signal to the soak cuts them short.
 */
#include "soak_faults.h"

#include "full_disk.h"
#include "mesh_ops.h"
#include "files.h"
#include "lifecycle.h"
#include "node_env.h"
#include "proc_table.h"
#include "redis_view.h"
#include "store_view.h"
#include "watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// The process state letter of `pid` ('R', 'S', 'T' ...), 0 when it is gone.
char state_of(pid_t pid)
{
    proc_stat st;
    return read_proc_stat(pid, st) ? st.state : 0;
}

// The pid of a daemon of the node, 0 when it does not run.
pid_t daemon_pid(const mesh_state &mesh, const mesh_node &node, const std::string &comm,
                 const std::vector<process_info> &scan)
{
    // Redis and the reactor have lookups of their own, made at the time of the call; only the
    // other daemons are looked for in `scan`. Asked for Redis on a satellite, the answer is 0.
    if (comm == "redis-server")
        return node.plan.central ? redis_pid(mesh.dir) : 0;
    if (comm == "hivo_reactor")
        return reactor_pid(node);
    auto procs = processes_of(scan, node);
    const process_info *p = procs.named(comm);
    return p ? p->pid : 0;
}

bool answers(const mesh_state &mesh, const mesh_node &node)
{
    // `true` prints nothing, so a good answer is exit status 0 and exactly one newline; any other
    // text counts as no answer.
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node.plan.mesh_mac, "-c", "true", "-t", "3"},
                               15000);
    return r.status == 0 && r.out == "\n";
}

// Sleeps `s` seconds, ending early when a signal interrupts the command.
void hold_for(double s) { wait_for([] { return false; }, s); }

bool kill_daemon(const mesh_state &mesh, const planned_fault &f, int sig, injected_fault &out)
{
    const mesh_node &node = mesh.nodes[static_cast<size_t>(f.node)];
    auto names = node_daemons(node.plan.central);
    auto scan = scan_processes();
    // The planned daemon, or the next one of the node that runs.
    out.why_skipped = "no daemon of " + node.plan.name + " was running";
    // The search starts at the planned daemon and wraps round: with five names and f.daemon 3 the
    // order is 3, 4, 0, 1, 2. If none runs, the reason set above the loop is the one that stays.
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string &comm = names[(static_cast<size_t>(f.daemon) + k) % names.size()];
        pid_t pid = daemon_pid(mesh, node, comm, scan);
        if (pid <= 0)
            continue;
        out.target = node.plan.name + " " + comm + " (pid " + std::to_string(pid) + ")";
        // Taken before the signal is sent, so that the fault's window cannot begin after its
        // effect.
        out.at = now_seconds();
        if (kill(pid, sig) != 0) {
            out.why_skipped = "the signal was refused: " + std::string(std::strerror(errno));
            return false;
        }
        out.why_skipped.clear();
        note_event(mesh, std::string("soak: ") + (sig == SIGKILL ? "kill -9 " : "SIGSTOP ") + node.plan.name + " " + comm);
        // SIGCONT follows even when the hold was cut short, so that no daemon is left stopped. A
        // kill has no hold, and its end is set right after the strike.
        if (sig == SIGSTOP) {
            hold_for(f.hold_s);
            kill(pid, SIGCONT);
            note_event(mesh, "soak: SIGCONT " + node.plan.name + " " + comm);
        }
        out.ended = now_seconds();
        return true;
    }
    return false;
}

void lock_database(const mesh_state &mesh, const planned_fault &f, injected_fault &out)
{
    out.target = "cap system database";
    std::string error;
    store_db db = open_store(store_file(mesh), true, 10000, error);
    if (!db) {
        out.skipped = true;
        out.why_skipped = "the database could not be opened: " + error;
        return;
    }
    sqlite3 *raw = db.get();
    out.at = now_seconds();
    // Another writer: the write lock is held for the whole transaction.
    if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        out.skipped = true;
        out.why_skipped = std::string("the write lock was not taken: ") + sqlite3_errmsg(raw);
        return;
    }
    note_event(mesh, "soak: database locked");
    hold_for(f.hold_s);
    // Nothing was written in the transaction, so the commit changes no data and only gives the
    // write lock back.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    note_event(mesh, "soak: database unlocked");
    out.ended = now_seconds();
}

// A reboot, as a fault: the node, and the time it took.
void reboot_node(const mesh_state &mesh, const mesh_node &node, injected_fault &out)
{
    out.target = node.plan.name;
    out.at = now_seconds();
    note_event(mesh, "soak: reboot " + node.plan.name);
    std::string error;
    // The overload with four arguments does the work; nullptr means there is no step to run while
    // the node is down. A failed restart is noted as `missing` and not as skipped, because the
    // node did go down.
    if (!reboot_node(mesh, node, nullptr, error))
        out.missing = error;
    out.ended = now_seconds();
}

// The settings pushed last and the name given last have reached `node`: no push again and no
// host name order follows its next report.
bool in_line(const mesh_state &mesh, const mesh_node &node, const soak_work &work)
{
    const char *version = "wifi-system.@wifi-system[0].wifi_conf_ver";
    auto names = work.names();
    // The version is compared with the central node's, since that is where the satellite gets it
    // from, and the host name with the one the soak gave last.
    return node_uci_get(mesh, node, version) == node_uci_get(mesh, mesh.central(), version) &&
           node_uci_get(mesh, node, "system.@system[0].hostname") == names[node.plan.name];
}

// The first order after an idle fault's bound: a remote command that must print its token.
std::string first_order(const mesh_state &mesh, const mesh_node &node)
{
    char token[48];
    // The time in milliseconds makes the token new for each order, so that output of an earlier
    // one cannot pass for this answer. Should the name be too long for the buffer, the cut token
    // is both sent and expected, and still matches.
    std::snprintf(token, sizeof token, "idle-%s-%.0f", node.plan.name.c_str(), now_seconds() * 1000);
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node.plan.mesh_mac, "-c",
                                std::string("echo ") + token, "-t", "8"},
                               30000);
    if (r.status == 0 && r.out == std::string(token) + "\n")
        return {};
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return "the first order after the bound got \"" + out + "\", exit status " + std::to_string(r.status);
}

// Kills a satellite's reactor while no work reaches the node, and holds the node idle until
// the bound; nothing is sent to it meanwhile (the new reactor is looked for from outside).
void idle_kill(const mesh_state &mesh, const planned_fault &f, soak_work &work, injected_fault &out)
{
    const mesh_node &node = mesh.nodes[static_cast<size_t>(f.node)];
    if (node.plan.central) {
        out.skipped = true;
        out.why_skipped = "the central node is never idle";
        return;
    }
    // From here on each way out must call leave_idle, or the node would stay without work for the
    // rest of the run.
    work.make_idle(node.plan.name);
    // Lets orders already due reach the node first, since one arriving after the kill would break
    // the idleness. If they do not within 30 s the fault goes ahead all the same, and its target
    // text says so.
    bool settled = wait_for([&] { return in_line(mesh, node, work); }, 30);
    pid_t pid = reactor_pid(node);
    if (pid <= 0) {
        work.leave_idle();
        out.skipped = true;
        out.why_skipped = "no hivo_reactor of " + node.plan.name + " was running";
        return;
    }
    out.target = node.plan.name + " hivo_reactor (pid " + std::to_string(pid) + "), idle" +
                 (settled ? "" : " (its settings or name not in line)");
    out.at = now_seconds();
    if (kill(pid, SIGKILL) != 0) {
        work.leave_idle();
        out.skipped = true;
        out.why_skipped = "the signal was refused: " + std::string(std::strerror(errno));
        return;
    }
    note_event(mesh, "soak: kill -9 " + node.plan.name + " hivo_reactor, the node idle");
    double bound = out.at + IDLE_BOUND_S;
    // A pid other than the killed one is asked for, so that the old process, still listed for a
    // moment, is not taken for the new reactor.
    if (wait_for([&] { pid_t now = reactor_pid(node); return now > 0 && now != pid; }, bound - now_seconds()))
        out.reactor_back = now_seconds();
    // A reactor that is back early does not end the idle time: the node is left alone for the rest
    // of the bound before the first order goes out.
    hold_for(bound - now_seconds());
    std::string order = interrupting_signal() ? std::string() : first_order(mesh, node);
    out.ended = now_seconds();
    // Only after the first order, so that the soak's own work cannot reach the node before it.
    work.leave_idle();
    char bound_text[16];
    std::snprintf(bound_text, sizeof bound_text, "%.0f s", IDLE_BOUND_S);
    if (out.reactor_back == 0)
        out.broken = std::string("no new hivo_reactor within ") + bound_text + " of the kill";
    // Both findings can hold at once, a reactor that stayed away and an order that failed; they
    // are joined by "; ".
    if (!order.empty())
        out.broken += (out.broken.empty() ? "" : "; ") + order;
}

}  // namespace

double recovery_seconds(const injected_fault &f)
{
    // An idle fault is measured from the kill to the new reactor, the others from the end of the
    // fault to the recovery. 0 stands for no recovery seen.
    if (f.plan.kind == fault_kind::idle)
        return f.reactor_back > 0 ? f.reactor_back - f.at : 0;
    return f.recovered > 0 ? f.recovered - f.ended : 0;
}

bool reboot_node(const mesh_state &mesh, const mesh_node &node, const std::function<bool(std::string &)> &while_down,
                 std::string &error)
{
    node_hold hold(mesh, node);
    // Scans anew at each call, so that the waits see processes go and the second round of signals
    // reaches only those still there, including any started in between.
    auto programs = [&] {
        std::vector<pid_t> pids;
        for (const auto &p : processes_of(scan_processes(), node).all)
            pids.push_back(p.pid);
        if (node.plan.central)
            if (pid_t r = redis_pid(mesh.dir))
                pids.push_back(r);
        return pids;
    };
    for (pid_t p : programs())
        kill(p, SIGTERM);
    bool ended = wait_for([&] { return programs().empty(); }, 5);
    if (!ended) {
        for (pid_t p : programs())
            kill(p, SIGKILL);
        wait_for([&] { return programs().empty(); }, 5);
    }
    // Emptied only once the programs have been ended, since they could write there again, and
    // before the restart, so that new programs find no old pid files.
    for (const char *folder : {"/var/run", "/tmp"}) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(node_file(node, folder), ec))
            fs::remove_all(entry.path(), ec);
    }
    bool ok = true;
    // A failure of this step does not stop the restart: the node is still brought up, and the
    // function returns false with both errors joined if the restart fails as well.
    if (while_down && !while_down(error)) {
        error = "while " + node.plan.name + " was down: " + error;
        ok = false;
    }
    std::string start_error;
    bool started = true;
    if (node.plan.central) {
        // Each step runs only when the one before it succeeded: Redis must answer before the
        // information service is started, and the mesh programs come after both.
        started = start_redis(mesh, start_error) && wait_for([&] { return redis_answers(mesh.redis_port); }, 10) &&
                  start_info_service(mesh, start_error);
    }
    started = started && start_mesh_programs(mesh, node, start_error);
    if (started && !node.plan.central)
        started = start_reporter(mesh, node, start_error);
    if (!started)
        error += (ok ? "" : "; ") + std::string("restart after the reboot: ") + start_error;
    return ok && started;
}

// Names the first thing missing, empty when the mesh is whole. The looks from outside come first
// and the remote commands last, so a poll sends commands only when everything else is in order.
std::string mesh_missing(const mesh_state &mesh)
{
    auto scan = scan_processes();
    for (const auto &node : mesh.nodes) {
        for (const auto &comm : node_daemons(node.plan.central)) {
            pid_t pid = daemon_pid(mesh, node, comm, scan);
            if (pid <= 0)
                return node.plan.name + " " + comm + " not running";
            // A stopped process still has a pid and would pass the test above, though it does no
            // work until it gets SIGCONT.
            if (state_of(pid) == 'T')
                return node.plan.name + " " + comm + " stopped";
        }
    }
    if (!redis_answers(mesh.redis_port))
        return "cap redis-server does not answer";
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(store_file(mesh), rows, clients, error))
        return "cap store unreadable: " + error;
    for (const auto &node : mesh.nodes) {
        if (node.plan.central)
            continue;
        const satellite_row *row = row_of(rows, node.plan.mesh_mac, node.plan.serial);
        if (row == nullptr || row->status != 3)
            return node.plan.name + " status " + (row ? std::to_string(row->status) : "missing") + " in the store";
    }
    for (const auto &node : mesh.nodes)
        if (!node.plan.central && !answers(mesh, node))
            return node.plan.name + " does not answer a remote command";
    return {};
}

injected_fault inject_fault(const mesh_state &mesh, const planned_fault &f, soak_work &work)
{
    injected_fault out;
    out.plan = f;
    // Both times are set up front, so that a fault skipped before its strike still carries valid
    // ones.
    out.at = out.ended = now_seconds();
    const mesh_node &node = mesh.nodes[static_cast<size_t>(f.node)];
    switch (f.kind) {
    case fault_kind::kill:
        out.skipped = !kill_daemon(mesh, f, SIGKILL, out);
        break;
    case fault_kind::stop:
        out.skipped = !kill_daemon(mesh, f, SIGSTOP, out);
        break;
    case fault_kind::loss: {
        char target[48];
        // A share of 0.25 held for 8 s reads "air 25% for 8.0 s".
        std::snprintf(target, sizeof target, "air %.0f%% for %.1f s", f.share * 100, f.hold_s);
        out.target = target;
        std::string error;
        if (!set_air_loss(mesh, f.share, error)) {
            out.skipped = true;
            out.why_skipped = "the air's loss could not be set: " + error;
            break;
        }
        note_event(mesh, "soak: " + out.target);
        hold_for(f.hold_s);
        // Runs after a hold cut short as well, so that the loss does not outlast the fault; a
        // failure here is noted as `missing`, for the fault itself did strike.
        if (!set_air_loss(mesh, 0, error))
            out.missing = "the air's loss back to 0: " + error;
        out.ended = now_seconds();
        break;
    }
    case fault_kind::dblock:
        lock_database(mesh, f, out);
        break;
    case fault_kind::redis: {
        pid_t pid = redis_pid(mesh.dir);
        out.target = "cap redis-server";
        // The pid must be tested before the signal is sent: kill with pid 0 would signal the
        // soak's own process group.
        out.skipped = pid <= 0 || kill(pid, SIGTERM) != 0;
        if (out.skipped)
            out.why_skipped = pid <= 0 ? "no redis-server was running"
                                       : "the signal was refused: " + std::string(std::strerror(errno));
        if (!out.skipped) {
            note_event(mesh, "soak: restart redis-server");
            // The keeper starts it again once it has been gone for three seconds.
            wait_for([&] { return !process_alive(pid); }, 10);
        }
        out.ended = now_seconds();
        break;
    }
    case fault_kind::reboot:
        reboot_node(mesh, node, out);
        break;
    case fault_kind::idle:
        idle_kill(mesh, f, work, out);
        break;
    case fault_kind::full:
        full_disk_fault(mesh, f, out);
        break;
    }
    return out;
}

bool await_recovery(const mesh_state &mesh, injected_fault &f, double bound_s)
{
    std::string missing;
    // The limit counts from the end of the fault, not from this call: with a bound of 60 s and a
    // call 5 s after the end, 55 s are left.
    bool whole = wait_for([&] { return (missing = mesh_missing(mesh)).empty(); }, f.ended + bound_s - now_seconds());
    // Asked before the result is used, because a wait cut short by a signal says nothing about the
    // mesh; the record then gets neither a recovery time nor a new reason.
    if (interrupting_signal())
        return false;
    if (whole)
        f.recovered = now_seconds();
    else
        f.missing = missing.empty() ? "not whole" : missing;
    return true;
}
