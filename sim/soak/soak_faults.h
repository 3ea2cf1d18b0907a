// The faults of a soak run and the recovery after each: a fault is injected as planned, then
// the mesh is followed until it is whole again.
#pragma once

#include "mesh_state.h"
#include "soak_plan.h"

#include <string>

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
};

// Injects the fault (stops, loss bursts and database locks last their time here).
injected_fault inject_fault(const mesh_state &mesh, const planned_fault &f);

// Follows the mesh until it is whole, at most `bound_s` from the end of the fault; fills
// `recovered` or `missing`. False when a signal interrupted the wait.
bool await_recovery(const mesh_state &mesh, injected_fault &f, double bound_s);
