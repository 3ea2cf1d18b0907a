// Composing the payload of a message from the options, the node's uci settings and its board
// facts.
#pragma once

#include "payloads.h"
#include "send_options.h"

// Fills the fields of `payload` (zero-filled) that the message kind (opt.ftype, opt.atype)
// carries; other kinds leave it zero. The settings, board facts and the -c command are read
// and run through `run`.
void compose_payload(command_runner &run, const send_options &opt, hivo_payload &payload);
