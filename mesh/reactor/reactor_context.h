// What the reactor keeps for its whole life (the node identity read at start-up and the joining
// state), and the view of one received message that every handler works from.
#pragma once

#include "command_runner.h"
#include "frame.h"
#include "report_owner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Node identity, read once when the reactor starts.
struct node_identity {
    char role[5] = "";      // "cap", "re", ...: the first character is what counts
    char serial[12] = "";
    char model[16] = "";    // already replaced by the model name rule
    char version[20] = "";  // firmware version text as the board prints it
};

// The settings of the last join offer this node answered, and who made it.
struct offer_settings {
    char ssid[33] = "";
    char key[64] = "";
    char country[4] = "";
    char mode[8] = "";
    char sender[18] = "";  // MAC text of the offering node; empty until an offer was answered
};

struct joining_state {
    int32_t last_offer_id = -1;
    bool role_switched = false;
    offer_settings offer;
};

struct reactor_context {
    node_identity identity;
    joining_state joining;
    // The programs the handlers run; the real ones unless a test or a fuzz target hands in
    // its own.
    command_runner *commands = &system_commands();
    // Who owns which satellite row, as the report check read it last (reports.cpp).
    report_owner_view report_owners;

    char role() const { return identity.role[0]; }
};

// The bridge interface whose subnet the satellites must be in, and whose DHCP lease is renewed.
constexpr const char REACTOR_BRIDGE[] = "br_v0";

// One received mesh message. The record data it points into is zero-filled beyond the bytes
// that arrived, so reading a fixed-size payload never reaches past what was received.
struct mesh_message {
    uint8_t mac[6];      // the sending node
    char sender[18];     // the same as "%02X:%02X:%02X:%02X:%02X:%02X"
    uint32_t ftype;
    uint32_t atype;
    const uint8_t *data;     // record data from the sender MAC on: HIVO_EVENT_DATA_SIZE bytes
    const uint8_t *payload;  // data + 14
    size_t payload_len;      // payload bytes that arrived

    // The payload as record T; fields beyond what arrived read as zero.
    template <typename T>
    T payload_as() const
    {
        static_assert(sizeof(T) <= HIVO_EVENT_DATA_SIZE - sizeof(hivo_header));
        T value;
        std::memcpy(&value, payload, sizeof value);
        return value;
    }
};
