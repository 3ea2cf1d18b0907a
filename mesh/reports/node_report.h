// The node report handler for the Wi-Fi information service of the central node: turns one
// status, radio or client report of a mesh node into updates of the system database, of the
// Redis report cache (mode 1), and into a firmware upgrade order for a node whose firmware is
// not the central node's.
#pragma once

#include "frame.h"
#include "report_services.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Image files of the central node.
#define HIVO_FW_DIR "/var/www/firmware/"
#define HIVO_FW_IMAGE "current_fw.img"
#define HIVO_FW_MD5 "current_fw.img.md5"
// The local web API that fetches the central node's current image.
#define HIVO_FW_FETCH_URL "http://127.0.0.1:58080/hivo/api/v1/cap_fw"

// JSON texts built from reports hold at most this many characters.
constexpr size_t REPORT_JSON_MAX = 511;

// Client rows kept per satellite, and how long a node's fields stay in the report cache after
// its last report: a node reports every few seconds, so ten minutes without one means it is
// gone; a node with more than a few hundred clients in its history loses the oldest first.
constexpr size_t CLIENT_ROWS_CAP = 512;
constexpr long REPORT_CACHE_TTL = 600;

// What the handler knows of the central node it runs on; the service fills it and keeps it
// current.
struct report_context {
    // The programs and Redis caches the handler reaches; the real ones unless a test or a
    // fuzz target hands in its own.
    report_services *services = &system_report_services();
    uint32_t dest = 0;           // mode: 0 store, 1 store and cache, any other: nothing
    uint16_t fw_ver[4] = {};     // firmware version: major, minor, patch, build
    uint32_t wifi_conf_ver = 0;  // version of the Wi-Fi settings
    std::string bridge;          // the managed bridge; read on first use while empty
    // A service that handles the reports waiting for it as one batch holds the settings push
    // (`hold_push`): a report with another settings version then only marks it due, and
    // push_held_settings() runs it once after the batch.
    bool hold_push = false;
    bool push_due = false;
    // Per satellite, the `clients` rows that the reports created and no user labelled are kept
    // to this many (client_report.h).
    size_t client_rows_cap = CLIENT_ROWS_CAP;
    // A field of the report cache that no report wrote for this long is removed (seconds).
    long cache_ttl = REPORT_CACHE_TTL;
};

// Handles one report by `type->atype` (4 status, 5 radios, 6 clients) in the mode `ctx.dest`
// gives. `mac` is the sender's six raw bytes, or nullptr when the sender is unknown. A report
// from a known sender is acted on only when the `satellites` row of its serial holds that
// sender as its backhaul MAC (report_owner.h); otherwise one line is logged. `payload` is
// readable for `payload_len` bytes (the 1474 bytes of a unit by default): list entries beyond
// them, or beyond the report's own count, are not read; a status report shorter than its fixed
// part reads the missing fields as zero, and is dropped (logged) when its serial did not arrive
// whole.
void handle_info_msg(report_context &ctx, const hivo_msg_type *type, const void *payload,
                     const uint8_t *mac, size_t payload_len = HIVO_MAX_PAYLOAD);

// Runs "hivo_send -f 2 -a 0 -b" once if a held push is due (true then). Called after a batch,
// once its status reports have put their satellites in status 3, so that one push reaches all.
bool push_held_settings(report_context &ctx);

// The managed bridge: "br_" and the managed network from uci, read into `ctx.bridge` on first
// use (and again at the next use while the read gives nothing). Empty when unknown.
const std::string &get_managed_bridge(report_context &ctx);
