// Satellite reports: forwarded whole to the local Wi-Fi information service, then the radio
// report records the sender's backhaul address and the status report checks address and host
// name.
#pragma once

#include "reactor_context.h"

// Size of one forwarded report: the record data from the sender MAC on, zero-padded.
constexpr size_t FORWARDED_UNIT_SIZE = HIVO_DATA_SIZE;

void handle_node_report(reactor_context &ctx, const mesh_message &msg);
