// The dispatch of received messages by (ftype, atype) to their handlers.
#pragma once

#include "reactor_context.h"

using message_handler = void (*)(reactor_context &ctx, const mesh_message &msg);

// Copies what a received record holds into the record buffer: type, len and never more data
// than len names, so that every byte beyond it reads as zero. False when its len breaks the
// record's rule: then no data is kept.
bool keep_record(const uint8_t (&raw)[sizeof(event_record)], event_record &record);

// One record as the event socket delivered it, kept in `record`: a message (type 2) is handed
// to its handler, or dropped with a line when its len breaks the rule or it is shorter than
// its header; records of other types are ignored.
void handle_received(reactor_context &ctx, const uint8_t (&raw)[sizeof(event_record)],
                     event_record &record);

// Builds the message view of a type-2 record: the header and the payload that arrived (never
// beyond the record's len). False when the record is too short to hold a header, or its len
// breaks the record's rule (read_event_record).
bool message_from_record(const event_record &record, mesh_message &msg);

// Hands the message to its handler; orders from outside the node's own mesh are dropped.
// Pairs outside the table are ignored.
void dispatch_message(reactor_context &ctx, const mesh_message &msg);

void handle_info_text(reactor_context &ctx, const mesh_message &msg);
