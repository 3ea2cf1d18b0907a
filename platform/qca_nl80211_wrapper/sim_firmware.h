// The simulated radio firmware: answers a statistics request with the vendor events that its
// radio's setup lists.
#pragma once

#include "sim_config.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nl80211_sim {

// The vendor event that carries a statistics reply, another one, and the attributes of its data.
constexpr int stats_event = 162;
constexpr int other_event = 161;
constexpr int attr_generic_cmd = 1;  // u32: the generic sub-command the event answers
constexpr int attr_reply = 19;       // the reply payload

// The vendor command of generic requests, and the generic sub-command of a statistics request.
constexpr uint32_t generic_vendor_cmd = 74;
constexpr uint32_t stats_generic_cmd = 250;

struct raised_event {
    int delay_ms = 0;
    std::string ifname;
    int subcmd = stats_event;
    std::vector<uint8_t> data;  // netlink attributes
};

// The counter value the firmware reports for `tag` in a reply about statistics `type`.
uint64_t counter_value(uint16_t type, uint16_t tag);

// The events that `radio` raises for the request bytes `request`; false when the firmware does
// not understand the request.
bool answer(const radio &radio, const uint8_t *request, std::size_t len,
            std::vector<raised_event> &events);

}  // namespace nl80211_sim
