// The stranger of a scenario: one node more on the same air, with its own hyd and relay, that
// the central node's store does not know. It lives in the mesh folder (so meshsim down stops it)
// but not in the mesh file (so join, the keeper and status leave it alone).
#pragma once

#include "mesh_state.h"
#include "scenario_file.h"

#include <string>

// Lays out its node root (board facts claiming `plan.bmac` and `plan.serial` when given),
// starts its hyd and relay, and waits until its reactor is connected. False with `error` set.
bool start_stranger(const mesh_state &mesh, const stranger_plan &plan, mesh_node &out, std::string &error);
