// The reactor tests' view of what the reactor handed to the relay's frame socket, and the
// relay and information service stand-ins they use (testsupport/relay_standin.h).
#pragma once

#include "frame.h"
#include "relay_standin.h"

#include <cstdint>
#include <string>

namespace rt {

using ts::bytes_of;
using ts::event_bytes;
using ts::event_server;
using ts::message_data;
using ts::unit_server;

// A frame as the relay receives it.
struct frame_view {
    uint32_t kind = 0, len = 0;
    std::string mac;  // destination, "AA:BB:..."
    uint32_t ftype = 0, atype = 0;
    std::string payload;  // the len - 14 meaningful payload bytes
};
// Throws when the unit is not one whole frame.
frame_view parse_frame(const std::string &unit);

// Six bytes from "AA:BB:CC:DD:EE:FF".
std::string mac_bytes(const std::string &mac_text);

}  // namespace rt
