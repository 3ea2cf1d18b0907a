// The netlink messages between the wrapper and the simulated driver: nl80211 vendor commands,
// the driver's acknowledgements and its vendor events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nl80211_sim {

// A vendor command to an interface: its vendor command number and, in the vendor data, the
// generic sub-command and the request bytes.
struct command {
    std::string ifname;
    uint32_t vendor_cmd = 0;
    uint32_t generic_cmd = 0;
    std::vector<uint8_t> data;
};

// A vendor event raised on an interface, with its attribute data.
struct vendor_event {
    std::string ifname;
    uint32_t subcmd = 0;
    std::vector<uint8_t> data;
};

// Each encoder returns the whole netlink message; empty when it cannot be built.
std::vector<uint8_t> encode_command(const command &c, uint32_t seq);
std::vector<uint8_t> encode_ack(uint32_t seq, int error);
std::vector<uint8_t> encode_event(const vendor_event &e);

// Each decoder takes one received message; false when it is not a well-formed one of its kind.
bool decode_command(const std::vector<uint8_t> &msg, command &c, uint32_t &seq);
bool decode_ack(const std::vector<uint8_t> &msg, uint32_t &seq, int &error);
bool decode_event(const std::vector<uint8_t> &msg, vendor_event &e);

}  // namespace nl80211_sim
