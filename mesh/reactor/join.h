// Joining and removal: the exchange that turns a new node into a satellite of the central node,
// and a node taking itself out of the central node's store.
#pragma once

#include "reactor_context.h"

void handle_join_offer(reactor_context &ctx, const mesh_message &msg);
void handle_node_identity(reactor_context &ctx, const mesh_message &msg);
void handle_ack(reactor_context &ctx, const mesh_message &msg);
void handle_node_leave(reactor_context &ctx, const mesh_message &msg);
