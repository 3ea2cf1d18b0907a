// Satellite reports: a report is acted on only when the row of the serial it names belongs to
// its sender; then it is forwarded to the local Wi-Fi information service as one 1488-byte unit,
// and the radio report marks the sender's backhaul interface among the clients, the status
// report checks address and host name.
#pragma once

#include "reactor_context.h"

// Size of one forwarded report: the record data from the sender MAC on, zero-padded.
constexpr size_t FORWARDED_UNIT_SIZE = HIVO_DATA_SIZE;

void handle_node_report(reactor_context &ctx, const mesh_message &msg);
