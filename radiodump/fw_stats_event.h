// The run state of one radiodump request and the handler of the driver's vendor events.
//
// main writes target_ifname, active_module and expected_cookie before the event thread starts;
// afterwards only the event handler writes, and only reply_done.
#pragma once

#include "radiodump.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Vendor event that carries a statistics reply, and its attribute with the reply payload.
constexpr int fw_stats_event_subcmd = 162;
constexpr int fw_stats_reply_attr = 19;
// Highest attribute type of the event's attribute data.
constexpr int fw_stats_max_attr = 61;

extern char target_ifname[16];
extern radiodump_module *active_module;
extern uint32_t expected_cookie;
extern std::atomic<bool> reply_done;

// Called on the wrapper's event thread for every vendor event.
extern "C" void fw_stats_event(char *ifname, int subcmd, uint8_t *data, size_t len);
