// Composing the payload of a message from the options, the node's uci settings and its board
// facts.
#pragma once

#include "payloads.h"
#include "send_options.h"

// Fills the fields of `payload` (zero-filled) that the message kind (opt.ftype, opt.atype)
// carries; other kinds leave it zero.
void compose_payload(const send_options &opt, hivo_payload &payload);
