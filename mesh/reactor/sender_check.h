// Who may give this node orders: only the node's own mesh.
#pragma once

#include "reactor_context.h"

#include <string>

// The MAC text of this satellite's central node, as `uci` keeps it (empty when unset).
std::string read_cap_bh_mac(command_runner &run);

// True when the sender of `msg` belongs to this node's mesh: on a satellite its central node,
// on a new node the node whose join offer it answered last, on the central node a node recorded
// in the store as a satellite with that backhaul MAC. No other node, and no node at all on a
// node of another role.
bool order_from_own_mesh(const reactor_context &ctx, const mesh_message &msg);

// A satellite row of the central node's store belongs to the node whose backhaul MAC it holds:
// only that node may rewrite it; a row without one may be claimed by any node.
//
// True when every row that `condition` selects has no backhaul MAC or the sender's. Otherwise
// one error line names the row's serial, the sender and the owner, and the result is false.
bool satellite_rows_claimable(command_runner &run, const std::string &condition,
                              const mesh_message &msg);

// `condition` narrowed to the rows that `sender` may rewrite, so that a row taken by another
// node in the meantime is left alone too.
std::string claimable_by(const std::string &condition, const char *sender);
