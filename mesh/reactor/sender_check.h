// Who may give this node orders: only the node's own mesh.
#pragma once

#include "reactor_context.h"

#include <string>

// The MAC text of this satellite's central node, as `uci` keeps it (empty when unset).
std::string read_cap_bh_mac();

// True when the sender of `msg` belongs to this node's mesh: on a satellite its central node,
// on a new node the node whose join offer it answered last, on the central node a node recorded
// in the store as a satellite with that backhaul MAC. No other node, and no node at all on a
// node of another role.
bool order_from_own_mesh(const reactor_context &ctx, const mesh_message &msg);
