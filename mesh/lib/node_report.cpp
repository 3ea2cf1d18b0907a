/*
 * Handles the reports that satellites send to the central node and records them in the store.
 * handle_info_msg picks the handler by message kind; status and radio reports are handled here,
 * client reports in the client_report functions, and when `dest` is 1 radio and client reports
 * also go to the cache. A status report may further lead to a firmware order, an image download or
 * a settings push. The push can be held over a batch through state shared by handle_status,
 * hold_settings_push and push_held_settings.
 */
#include "node_report.h"

#include "client_report.h"
#include "command.h"
#include "hivo_log.h"
#include "noderoot.h"
#include "payloads.h"
#include "store.h"
#include "yredis.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

static constexpr const char log_module[] = "hivo_message";

namespace {

constexpr uint16_t DB_REPORT_CACHE = 0;
constexpr unsigned BRIDGE_CAPTURE = 9, MD5_CAPTURE = 33, VERSION_CAPTURE = 20,
                   ADDRESS_CAPTURE = 128;
// Whole outputs that the handler filters itself: a tool's few lines, a node's process list,
// the satellites' rows.
constexpr unsigned TOOL_OUTPUT = 1024, PS_OUTPUT = 65536, ROWS_OUTPUT = 65536;
constexpr size_t BAND_NAMES = sizeof band_name / sizeof band_name[0];

// Gives nullptr both for a number outside the table and for the gap at 3, so one test covers both.
const char *name_of_band(uint32_t band)
{
    return band < BAND_NAMES ? band_name[band] : nullptr;
}

std::string version_text(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build)
{
    char text[32];
    std::snprintf(text, sizeof text, "%hu.%hu.%hu.%03hu", major, minor, patch, build);
    return text;
}

std::string mac_text(const uint8_t *mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// A satellite with status 0 is never matched. `also_not_3` leaves out those already in status 3,
// which lets an update apply just to a change into that status.
std::string serial_condition(const std::string &serial, bool also_not_3 = false)
{
    return std::string("status <> 0") + (also_not_3 ? " AND status <> 3" : "") +
           " AND serial_no = " + sql_literal(serial);
}

// The text after `key` at the start of a line of `output`, up to the line end.
std::string line_value(const std::string &output, const std::string &key)
{
    size_t at = 0;
    // `at` may equal the size, where compare still accepts the position; after the last line it
    // becomes size + 1 and the loop ends.
    while (at <= output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (output.compare(at, key.size(), key) == 0)
            return output.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

std::string first_word(const std::string &text)
{
    // Applied to the output of md5sum, which prints the hash before the file name. Text that
    // starts with a space gives an empty word.
    size_t n = 0;
    while (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n])))
        ++n;
    return text.substr(0, n);
}

// Limits text as a buffer of `capture` bytes would, with one byte kept for the terminator: 33
// leaves at most 32 characters. Zero means no limit.
std::string cut(std::string text, unsigned capture)
{
    if (capture > 0 && text.size() > capture - 1)
        text.resize(capture - 1);
    return text;
}

std::string capture(const std::vector<std::string> &argv, unsigned size, int *status = nullptr)
{
    // `size` counts the terminator and must be above zero. The zeroed buffer reads as an empty
    // string when the program printed nothing.
    std::vector<char> out(size, '\0');
    int rc = run_command(argv, out.data(), size);
    if (status)
        *status = rc;
    return out.data();
}

// --- Status reports and the firmware check ---

bool image_fetch_running()
{
    // A plain search of the whole process list, so the name counts wherever it appears in a line;
    // an empty list counts as not running.
    std::string ps = capture({"ps"}, PS_OUTPUT);
    return ps.find("image_fetch") != std::string::npos;
}

// Asks the local web API for the central node's current image, unless a download runs.
void request_image()
{
    if (image_fetch_running())
        return;
    run_command({"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-X", "PUT",
                 HIVO_FW_FETCH_URL},
                nullptr, 0);
}

// The IPv4 address that ifconfig shows for `ifname` after "inet addr:"; empty when none.
bool bridge_address(const char *ifname, std::string &address)
{
    // get_managed_bridge gives an empty name when it finds no network; there is no interface to
    // ask about then.
    if (ifname[0] == '\0')
        return false;
    int rc = 0;
    std::string out = capture({"ifconfig", ifname}, TOOL_OUTPUT * 4, &rc);
    if (rc != 0)
        return false;
    size_t at = out.find("inet addr:");
    if (at == std::string::npos)
        return false;
    at += std::strlen("inet addr:");
    size_t n = 0;
    // Takes digits and dots up to the first other character, normally the space before the next
    // ifconfig field.
    while (at + n < out.size() && (std::isdigit(static_cast<unsigned char>(out[at + n])) ||
                                   out[at + n] == '.'))
        ++n;
    address = cut(out.substr(at, n), ADDRESS_CAPTURE);
    return !address.empty();
}

// Three checks come before the upgrade order: the MD5 file can be read, the image has this node's
// version, and the image's MD5 matches the file. The first that fails asks for a download and
// returns without waiting for the image, so the order has to come from a later status report.
void check_firmware(const info_node_status &s, const uint8_t *mac)
{
    std::string cap_ver = version_text(fw_ver[0], fw_ver[1], fw_ver[2], fw_ver[3]);
    LOG_I("FW version is different: CAP: %hu.%hu.%hu.%03hu RE: %hu.%hu.%hu.%03hu\n", fw_ver[0],
          fw_ver[1], fw_ver[2], fw_ver[3], s.fw_major, s.fw_minor, s.fw_patch, s.fw_build);

    const std::string image = node_path(std::string_view(HIVO_FW_DIR HIVO_FW_IMAGE));
    const std::string md5_file = node_path(std::string_view(HIVO_FW_DIR HIVO_FW_MD5));

    int rc = 0;
    // The buffer leaves room for 32 characters, the length of an MD5 in hex, so a newline after
    // the hash is not kept and cannot upset the comparison below.
    std::string expected = capture({"cat", md5_file}, MD5_CAPTURE, &rc);
    if (rc != 0) {
        LOG_I("Download image: %s%s is not exist.\n", HIVO_FW_DIR, HIVO_FW_IMAGE);
        request_image();
        return;
    }

    // imgtool is one of the node's own tools: it takes the node path.
    std::string decoded = capture({"imgtool", "-d", "-i", HIVO_FW_DIR HIVO_FW_IMAGE, "-o", "/dev/null"},
                                  TOOL_OUTPUT);
    std::string image_ver = cut(line_value(decoded, "version = "), VERSION_CAPTURE);
    if (image_ver != cap_ver) {
        LOG_I("Download image: fw ver of image is %s.\n", image_ver.c_str());
        request_image();
        return;
    }

    std::string computed = cut(first_word(capture({"md5sum", image}, TOOL_OUTPUT)), MD5_CAPTURE);
    if (computed != expected) {
        LOG_I("Download image: MD5 of %s%s is %s, but %s%s is %s\n.", HIVO_FW_DIR, HIVO_FW_IMAGE,
              computed.c_str(), HIVO_FW_DIR, HIVO_FW_MD5, expected.c_str());
        request_image();
        return;
    }

    std::string address;
    // The order names this node as the server to fetch from, so without a bridge address there is
    // nothing useful to send.
    if (!bridge_address(get_managed_bridge(), address))
        return;

    hivo_payload order;
    set_text(order.fw_upgrade.server, address);
    set_text(order.fw_upgrade.image, HIVO_FW_IMAGE);
    set_md5(order.fw_upgrade, expected.substr(0, MD5_TEXT_SIZE));
    // hivo_sendto splits the text in place, so it gets a string of its own.
    std::string to = mac_text(mac);
    hivo_msg_type type{HIVO_ACTION, ACTION_FW_UPGRADE};
    // The catalogue lists 288 bytes for this kind, so that much of `order` is copied into the
    // frame.
    hivo_sendto(to.data(), &type, &order);
}

// Whether the caller holds the settings push for the end of its batch, and whether one is due.
struct held_push {
    bool held = false;
    // Stays set until push_held_settings clears it, so several outdated satellites in one batch
    // cost a single push.
    bool due = false;
} settings_push;

// The central node's settings to every satellite in status 3.
void run_settings_push()
{
    // The arguments come to -f 2 -a 0 -b.
    run_command({"hivo_send", "-f", std::to_string(HIVO_WIFI), "-a",
                 std::to_string(WIFI_SETTINGS), "-b"},
                nullptr, 0);
}

long long status_change_time(uint64_t age)
{
    long long now = static_cast<long long>(std::time(nullptr));
    // An age beyond the present is read as "since the epoch" rather than wrapped around.
    return age > static_cast<uint64_t>(now) ? 0 : now - static_cast<long long>(age);
}

void handle_status(const void *payload, size_t payload_len, const uint8_t *mac)
{
    // A shorter payload would be read past its end by the copy below; extra bytes are ignored.
    if (payload_len < sizeof(info_node_status))
        return;
    info_node_status s;
    std::memcpy(&s, payload, sizeof s);
    const std::string serial = get_text(s.serial);
    const std::string version = version_text(s.fw_major, s.fw_minor, s.fw_patch, s.fw_build);

    // Writes the change time just on the move into status 3. A satellite already there keeps its
    // earlier time, because the condition leaves it out.
    store_update("satellites", serial_condition(serial, true),
                 "last_status_change_time = " +
                     sql_literal(std::to_string(status_change_time(s.status_age))) +
                     ", status = 3");
    // Without a sender address just the version is stored: a firmware order could not be
    // addressed.
    if (mac == nullptr) {
        store_update("satellites", serial_condition(serial), "fw_ver = " + sql_literal(version));
        return;
    }
    store_update("satellites", serial_condition(serial),
                 "fw_ver = " + sql_literal(version) +
                     ", fw_upgrade_status = " + sql_literal(std::to_string(s.fw_upgrade_status)) +
                     ", fw_error_code = " + sql_literal(std::to_string(s.fw_upgrade_error)) +
                     ", ip = " + sql_literal(get_text(s.ip)) +
                     ", upnode_rssi = " + std::to_string(s.rssi));

    // Firmware goes first: while the versions differ the function returns here, so settings are
    // not pushed to a satellite until it runs this node's version.
    if (s.fw_major != fw_ver[0] || s.fw_minor != fw_ver[1] || s.fw_patch != fw_ver[2] ||
        s.fw_build != fw_ver[3]) {
        check_firmware(s, mac);
        return;
    }
    if (s.wifi_conf_ver == wifi_conf_ver)
        return;
    // With ten outdated reports, an open hold leads to one push at the end of the batch, while
    // without it each report starts hivo_send.
    if (settings_push.held)
        settings_push.due = true;
    else
        run_settings_push();
}

// --- Radio reports ---

struct radio_list {
    std::string serial, uplink_mac;
    uint32_t uplink_band = 0;
    size_t count = 0;
    // Points into the received payload and owns nothing, so the list must not outlive that
    // payload.
    const uint8_t *entries = nullptr;

    radio_entry at(size_t i) const
    {
        radio_entry e;
        // Entries are 30 bytes apart and so not aligned; copying avoids a misaligned read. `i`
        // must be below `count`.
        std::memcpy(&e, entries + i * RADIOS_ENTRY, sizeof e);
        return e;
    }
};

bool read_radios(const void *payload, size_t payload_len, radio_list &list)
{
    if (payload == nullptr || payload_len < RADIOS_HEAD)
        return false;
    // The fixed part is copied field by field: the record ends in its entries.
    const info_node_radios *h = static_cast<const info_node_radios *>(payload);
    list.serial = get_text(h->serial);
    list.uplink_mac = get_text(h->uplink_mac);
    list.uplink_band = h->uplink_band;
    // The count as sent is not used directly: entries_within is given it together with the length
    // that arrived.
    list.count = entries_within(h->count, RADIOS_HEAD, RADIOS_ENTRY, payload_len);
    list.entries = static_cast<const uint8_t *>(payload) + RADIOS_HEAD;
    return true;
}

// The entries with a named band; an entry of another band is left out (logged).
std::vector<radio_entry> named_entries(const radio_list &list, const std::string &serial)
{
    // The member builders below turn band names into text without testing for null, so they depend
    // on this filter.
    std::vector<radio_entry> named;
    for (size_t i = 0; i < list.count; ++i) {
        radio_entry e = list.at(i);
        if (name_of_band(e.band) == nullptr) {
            LOG_E("Unknown band %u in the radio report of %s\n", e.band, serial.c_str());
            continue;
        }
        named.push_back(e);
    }
    return named;
}

std::string traffic_members(const std::vector<radio_entry> &entries, bool trailing_comma)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && !trailing_comma)
            text += ',';
        text += report_json_string(name_of_band(entries[i].band)) + ":" +
                report_traffic_json(entries[i].upload, entries[i].download);
        // The trailing comma lets cache_radios append its status members directly. An empty list
        // gives empty text in both forms, so the surrounding object stays valid.
        if (trailing_comma)
            text += ',';
    }
    return text;
}

std::string mac_members(const std::vector<radio_entry> &entries)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        text += report_json_string(name_of_band(entries[i].band)) + ":" +
                report_json_string(get_text(entries[i].mac));
    }
    return text;
}

// A JSON text that fits its column; otherwise the report is logged and the column left as it
// was (false).
bool fits(const std::string &json, const char *what, const std::string &serial,
          const void *payload, size_t payload_len)
{
    // A text of exactly REPORT_JSON_MAX characters still fits. A longer one is not cut, since cut
    // JSON could not be parsed.
    if (json.size() <= REPORT_JSON_MAX)
        return true;
    LOG_E("%s of the radio report of %s would be %zu characters, more than %zu: left as it was\n",
          what, serial.c_str(), json.size(), REPORT_JSON_MAX);
    dump_hex_colon(payload, static_cast<unsigned>(payload_len));
    return false;
}

bool contains_ignoring_case(const std::string &haystack, const std::string &needle)
{
    auto lower = [](std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

// The id of the first node whose radios hold the uplink MAC (without its first two
// characters, which differ between a node's interfaces); 0 when none.
long upstream_node(const std::string &uplink)
{
    // With two characters or fewer the remainder would be empty, and an empty text is found in
    // every row, so the first node would wrongly match.
    if (uplink.size() <= 2)
        return 0;
    std::vector<char> out(ROWS_OUTPUT, '\0');
    store_select("satellites", "id, mac_addrs", "", out.data(), ROWS_OUTPUT);
    // "AA:BB:CC:DD:EE:FF" leaves ":BB:CC:DD:EE:FF" to search for.
    const std::string tail = uplink.substr(2);
    std::string id;
    // Depends on the column order of the select: `id` comes before `mac_addrs` in a row, so the id
    // remembered last belongs to the addresses being tested.
    for (const auto &[column, value] : store_fields(out.data())) {
        if (column == "id")
            id = value;
        else if (column == "mac_addrs" && contains_ignoring_case(value, tail))
            return store_int(id);
    }
    return 0;
}

void handle_radios(const void *payload, size_t payload_len)
{
    radio_list list;
    if (!read_radios(payload, payload_len, list))
        return;
    const std::string serial = list.serial;
    std::vector<radio_entry> entries = named_entries(list, serial);
    std::string macs = "{" + mac_members(entries) + "}";
    std::string meta = "{" + traffic_members(entries, false) + "}";
    long upnode_id = upstream_node(list.uplink_mac);

    // Each optional column ends in ", " and upnode_id is added last in every case, so the list is
    // well formed whichever columns are left out.
    std::string columns;
    if (fits(macs, "mac_addrs", serial, payload, payload_len))
        columns += "mac_addrs = " + sql_literal(macs) + ", ";
    if (fits(meta, "meta_data", serial, payload, payload_len))
        columns += "meta_data = " + sql_literal(meta) + ", ";
    // An uplink band without a name leaves the stored interface as it was, while the rest of the
    // report is still saved.
    if (const char *intf = name_of_band(list.uplink_band))
        columns += "upnode_conn_intf = " + sql_literal(intf) + ", ";
    else
        LOG_E("Unknown uplink band %u in the radio report of %s\n", list.uplink_band,
              serial.c_str());
    // Written even when no upstream node was found; 0 then replaces the earlier id.
    columns += "upnode_id = " + std::to_string(upnode_id);
    store_update("satellites", serial_condition(serial), columns);
}

// A number as the store prints it (optional minus sign and digits), or JSON null.
std::string json_number(const std::string &text)
{
    // "-5" and "12" pass through; an empty text, a lone "-" and "1.5" become null, so the value
    // can stand unquoted in the JSON.
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return "null";
    for (size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j])))
            return "null";
    return text;
}

void cache_radios(const void *payload, size_t payload_len)
{
    radio_list list;
    if (!read_radios(payload, payload_len, list))
        return;
    const std::string serial = list.serial;
    std::vector<radio_entry> entries;
    // The same filter as named_entries but without the log line, as handle_radios has already
    // reported those entries.
    for (size_t i = 0; i < list.count; ++i)
        if (name_of_band(list.at(i).band) != nullptr)
            entries.push_back(list.at(i));

    char out[256];
    store_select("satellites", "status,fw_upgrade_status", "serial_no = " + sql_literal(serial),
                 out, sizeof out);
    std::string value = "{" + traffic_members(entries, true) +
                        "\"status\":" + json_number(store_field(out, "status")) +
                        ",\"fw_upgrade_status\":" +
                        json_number(store_field(out, "fw_upgrade_status")) + "}";
    // The cache value is one JSON text, so when it is too long the whole write is skipped.
    if (!fits(value, "The cache value", serial, payload, payload_len))
        return;
    // HSET replaces the satellite's earlier value, so the hash keeps one entry per serial number.
    yredis_run(DB_REPORT_CACHE, {"HSET", "hivos", serial, value});
}

}  // namespace

std::string report_json_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string report_traffic_json(uint32_t upload, uint32_t download)
{
    // The counters are written as JSON strings, not numbers: 5 and 7 give
    // {"upload":"5","download":"7"}.
    return "{\"upload\":" + report_json_string(std::to_string(upload)) +
           ",\"download\":" + report_json_string(std::to_string(download)) + "}";
}

const char *get_managed_bridge()
{
    // The name found is kept in br_lan and returned from there on later calls. An empty answer is
    // not kept, so the next call asks uci again.
    if (br_lan[0] != '\0')
        return br_lan;
    char network[BRIDGE_CAPTURE];
    run_command({"uci", "get", "repacd.repacd.ManagedNetwork"}, network, sizeof network);
    // A network "lan" gives "br_lan". The buffer above holds at most eight characters of the name.
    if (network[0] != '\0')
        std::snprintf(br_lan, sizeof br_lan, "br_%s", network);
    return br_lan;
}

void hold_settings_push(bool hold)
{
    // Ending the hold does not start a push that became due; the caller has to call
    // push_held_settings for that.
    settings_push.held = hold;
}

bool push_held_settings()
{
    if (!settings_push.due)
        return false;
    // Cleared before the push runs, so a second call without a new outdated report returns false.
    settings_push.due = false;
    run_settings_push();
    return true;
}

void handle_info_msg(const hivo_msg_type *type, const void *payload, const uint8_t *mac,
                     size_t payload_len)
{
    // A `dest` above 1 ignores the message. `mac` may be null, which handle_status allows for.
    if (dest > 1 || type == nullptr || payload == nullptr)
        return;
    // The message group is not examined here, so the caller must pass just HIVO_INFO messages:
    // kind numbers repeat between groups.
    switch (type->atype) {
    case INFO_NODE_STATUS:
        handle_status(payload, payload_len, mac);
        break;
    case INFO_NODE_RADIOS:
        // The store comes first; cache_radios then reads the satellite's row back for its status
        // fields.
        handle_radios(payload, payload_len);
        if (dest == 1)
            cache_radios(payload, payload_len);
        break;
    case INFO_NODE_CLIENTS:
        client_report_store(payload, payload_len);
        if (dest == 1)
            client_report_cache(payload, payload_len);
        break;
    default:
        break;
    }
}
