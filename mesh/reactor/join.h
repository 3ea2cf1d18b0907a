// Joining and removal: the exchange that turns a new node into a satellite of the central node,
// and a node taking itself out of the central node's store.
#pragma once

#include "reactor_context.h"

#include <string>
#include <string_view>

void handle_join_offer(reactor_context &ctx, const mesh_message &msg);
void handle_node_identity(reactor_context &ctx, const mesh_message &msg);
void handle_ack(reactor_context &ctx, const mesh_message &msg);
void handle_node_leave(reactor_context &ctx, const mesh_message &msg);

// The row id that a `rowctl select satellites -c id,mac_addrs` output gives for a node whose
// base MAC holds `search`: the "id = " number of the line just before the first line that
// contains it. Empty when no line does.
std::string find_satellite_id(std::string_view select_output, std::string_view search);
