// One report unit of the Wi-Fi information service as it arrives on a connection: the 1488-byte
// unit (sender MAC, ftype, atype, payload, zero bytes up to the end), followed from the reactor
// by the number of its bytes that arrived (info_unit_wire).
#pragma once

#include "frame.h"

#include <cstddef>
#include <cstdint>

struct info_unit {
    uint8_t bytes[HIVO_DATA_SIZE];  // zero-filled beyond what arrived
    size_t received;                // bytes of the report that arrived, at most 1488

    const uint8_t *mac() const { return bytes; }
    hivo_msg_type type() const;
    const uint8_t *payload() const { return bytes + sizeof(hivo_header); }
    size_t payload_len() const { return received - sizeof(hivo_header); }
};

// The unit from the `size` bytes of one connection: the unit alone (what arrived of it counts),
// or the unit and its count (`len`, within what arrived). False for less than a header.
bool read_info_wire(const void *bytes, size_t size, info_unit &unit);
