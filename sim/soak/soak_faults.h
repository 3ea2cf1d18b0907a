// The faults of a soak run and the recovery after each: a fault is injected as planned, then
// the mesh is followed until it is whole again.
#pragma once

#include "mesh_state.h"
#include "soak_plan.h"
#include "soak_work.h"

#include <functional>
#include <string>
#include <vector>

// Whether the mesh is whole: every node runs hyd, its relay and a connected reactor, every
// satellite its reporting service, the central node its Redis (answering) and its Wi-Fi
// information service; no daemon is stopped; every satellite has status 3 in the central
// node's store and answers a remote command from the central node. Empty when whole, else
// what is missing.
std::string mesh_missing(const mesh_state &mesh);

struct injected_fault {
    planned_fault plan;
    double at = 0;        // when it struck (seconds since the epoch)
    double ended = 0;     // when its stop, loss or lock ended (= at for the others)
    std::string target;   // "sat3 hyd (pid 1234)", "cap database", "air 70%"
    bool skipped = false; // nothing of the kind ran to be hit
    std::string why_skipped;  // what kept it from being injected, when skipped
    double recovered = 0; // when the mesh was whole again; 0 when it did not recover in time
    std::string missing;  // what was still missing when the bound passed
    double reactor_back = 0;  // idle: when a new reactor ran on the node, 0 when none did
    std::string broken;       // idle: what of its own recovery failed, empty when it held
    std::vector<std::string> flash_broken;  // full: what of a full flash's invariants broke
};

// Reboots the node: every program of the node ends (SIGTERM, SIGKILL for what is left after 5 s),
// its /var/run and /tmp are emptied as a reboot empties them, `while_down` (when given) runs, and
// its programs start again; the keeper leaves the node alone meanwhile. False with `error` set
// when `while_down` failed or a program did not start (the programs are started either way).
bool reboot_node(const mesh_state &mesh, const mesh_node &node, const std::function<bool(std::string &)> &while_down,
                 std::string &error);

// An idle fault: a satellite's reactor killed while no work reaches the node. Its relay's
// watchdog, which looks for the reactor every WATCHDOG_PERIOD_S, is then all that notices: the
// relay stops, the keeper starts it again once it has been gone for 3 s (it looks once a
// second), and the new relay lets the SON layer settle for 10 s before it starts a new reactor:
// 13 to 24 s after the kill, by where in the watchdog's period the kill falls. The bound adds a
// second period as the margin for a loaded host and the sanitizer build: 2 x 10 + 4 + 10 =
// 34 s. The node stays idle until the bound; then the central node sends it one remote command,
// which must be answered exactly.
constexpr double WATCHDOG_PERIOD_S = 10;
constexpr double KEEPER_RESTART_S = 4;
constexpr double RELAY_SETTLE_S = 10;
constexpr double IDLE_BOUND_S = 2 * WATCHDOG_PERIOD_S + KEEPER_RESTART_S + RELAY_SETTLE_S;

// Injects the fault (stops, loss bursts and database locks last their time here; an idle
// fault holds `work` off its node until the first order after its bound).
injected_fault inject_fault(const mesh_state &mesh, const planned_fault &f, soak_work &work);

// How long the recovery from `f` took: from the end of the fault to the mesh being whole, for an
// idle fault from the kill to the new reactor; 0 when it did not recover.
double recovery_seconds(const injected_fault &f);

// Follows the mesh until it is whole, at most `bound_s` from the end of the fault; fills
// `recovered` or `missing`. False when a signal interrupted the wait.
bool await_recovery(const mesh_state &mesh, injected_fault &f, double bound_s);
