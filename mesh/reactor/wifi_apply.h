// Wi-Fi settings pushed by the central node, applied radio by radio through `radio_apply`.
#pragma once

#include "reactor_context.h"

#include <cstdint>

// The transmit power letter of an entry's flags: "l" low, "m" medium, "h" high or not set.
const char *power_letter(uint32_t flags);

void handle_wifi_settings(reactor_context &ctx, const mesh_message &msg);
