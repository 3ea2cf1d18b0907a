// One report unit of the Wi-Fi information service as it arrives on a connection: the 1488-byte
// unit (sender MAC, ftype, atype, payload, zero bytes up to the end), as the reactor forwards
// it.
#pragma once

#include "frame.h"
#include "payloads.h"

#include <cstddef>
#include <cstdint>

struct info_unit {
    uint8_t bytes[HIVO_DATA_SIZE];  // zero-filled beyond what arrived
    size_t received;                // bytes of the unit that arrived, at most 1488
    report_fit fit;                 // how the report was fitted to what arrived

    const uint8_t *mac() const { return bytes; }
    hivo_msg_type type() const;
    const uint8_t *payload() const { return bytes + sizeof(hivo_header); }
    size_t payload_len() const { return received - sizeof(hivo_header); }
};

// The unit from the `size` bytes of one connection (bytes beyond 1488 are not part of it). A
// unit cut short is fitted to what arrived, as the reactor fits a report (fit_node_report): a
// list's count is lowered to the entries that arrived whole. False for less than a header, and
// for a status report whose serial did not arrive whole.
bool read_info_wire(const void *bytes, size_t size, info_unit &unit);
