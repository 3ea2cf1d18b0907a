// The node report handler for the Wi-Fi information service of the central node: turns one
// status, radio or client report of a mesh node into updates of the system database, of the
// Redis report cache (mode 1), and into a firmware upgrade order for a node whose firmware is
// not the central node's.
#pragma once

#include "frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Image files of the central node.
#define HIVO_FW_DIR "/var/www/firmware/"
#define HIVO_FW_IMAGE "current_fw.img"
#define HIVO_FW_MD5 "current_fw.img.md5"
// The local web API that fetches the central node's current image.
#define HIVO_FW_FETCH_URL "http://127.0.0.1:58080/hivo/api/v1/cap_fw"

// JSON texts built from reports hold at most this many characters.
constexpr size_t REPORT_JSON_MAX = 511;

// Handles one report by `type->atype` (4 status, 5 radios, 6 clients) in the mode `dest`
// gives (0 store, 1 store and cache, other: nothing). `mac` is the sender's six raw bytes, or
// nullptr when the sender is unknown. `payload` is readable for `payload_len` bytes; list
// entries beyond them, or beyond the report's own count, are not read.
void handle_info_msg(const hivo_msg_type *type, const void *payload, const uint8_t *mac,
                     size_t payload_len = HIVO_MAX_PAYLOAD);

// A caller that handles the reports waiting for it as one batch can have the Wi-Fi settings
// pushed once for the batch instead of once for every report in it that shows another
// settings version. While held, such a report only marks the push due; push_held_settings()
// then runs "hivo_send -f 2 -a 0 -b" once, if one is due (true then), after the batch's status
// reports have put their satellites in status 3, so that one push reaches them all.
void hold_settings_push(bool hold);
bool push_held_settings();

// `br_lan`: "br_" and the managed network from uci, read on first use (and again at the next
// use while the read gives nothing).
const char *get_managed_bridge();

// --- Report JSON helpers, shared by the report handlers ---

// `text` as a JSON string, quotes included: '"', '\' and control characters escaped, and
// bytes above 0x7e written as \u00XX so the result is valid JSON for any input.
std::string report_json_string(std::string_view text);

// {"upload":"U","download":"D"}
std::string report_traffic_json(uint32_t upload, uint32_t download);
