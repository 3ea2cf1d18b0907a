// The node identity the reactor reads once at start-up.
#pragma once

#include "reactor_context.h"

#include <string_view>

// The model name a board model gives: "M7X" is the Plus model, every other value the base one.
const char *model_name_for(std::string_view board_model);

// Reads role, serial, model and firmware version, fills the library's `fw_ver`, and logs the
// identity line.
void read_identity(command_runner &run, node_identity &identity);

// The version of the Wi-Fi settings last applied on this node, as `uci` keeps it (0 when unset).
uint32_t read_wifi_conf_ver(command_runner &run);
