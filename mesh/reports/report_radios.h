// Radio reports: a node's radios, their traffic and its uplink in `satellites`. The reading of
// a radio list and its JSON members are shared with the report cache.
#pragma once

#include "payloads.h"
#include "report_services.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The head of a radio report and its entries that lie within the bytes that arrived.
struct radio_list {
    std::string serial, uplink_mac;
    uint32_t uplink_band = 0;
    size_t count = 0;
    std::vector<radio_entry> entries;

    radio_entry at(size_t i) const;
};

// False when the payload cannot hold the head of the report.
bool read_radios(const void *payload, size_t payload_len, radio_list &list);

// `band_name` of a band; nullptr for a band without a name.
const char *name_of_band(uint32_t band);

// "NAME":{"upload":"U","download":"D"} per entry, joined by ',' (each followed by ',' when
// `trailing_comma`).
std::string traffic_members(const std::vector<radio_entry> &entries, bool trailing_comma);

// A JSON text that fits its column (REPORT_JSON_MAX); otherwise the report is logged as the
// radio report of `serial` and false returned.
bool fits(const std::string &json, const char *what, const std::string &serial,
          const void *payload, size_t payload_len);

// The `satellites` update of one `info_node_radios` payload of `payload_len` bytes.
void handle_radios(report_services &services, const void *payload, size_t payload_len);
