// Who the sender of a message is to this node, and what it may ask of it.
#pragma once

#include "reactor_context.h"

#include <string>

// The MAC text of this satellite's central node, as `uci` keeps it (empty when unset).
std::string read_cap_bh_mac(command_runner &run);

// What the sender of a message is to this node:
// - on the central node (role 'c'): the node itself when the sender is the backhaul MAC of the
//   store row that holds the node's own serial (the row the node set-up writes), a satellite
//   when a row of `satellites` holds the sender as its backhaul MAC, else a stranger;
// - on a satellite ('r'): its central node when the sender is `cap_bh_mac`, else a stranger;
// - on a new node ('i'): the node whose join offer it answered last, else a stranger;
// - on a node of any other role everybody is a stranger.
enum class sender_kind { self, central, satellite, offerer, stranger };
sender_kind sender_of(const reactor_context &ctx, const mesh_message &msg);

// True when the sender is a node of this node's own mesh: a satellite (or the node itself) on
// the central node, the central node on a satellite, the offering node on a new node.
bool sender_in_own_mesh(sender_kind kind);

// True when the sender may give this node orders: the central node gives orders and satellites
// answer, so a central node obeys only itself, a satellite its central node, a new node the node
// whose offer it answered.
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
