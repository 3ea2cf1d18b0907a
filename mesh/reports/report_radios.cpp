#include "report_radios.h"

#include "escape.h"
#include "frame.h"
#include "hivo_log.h"
#include "node_report.h"
#include "report_text.h"
#include "store.h"

#include <cctype>
#include <cstring>

static constexpr const char log_module[] = "hivo_message";

namespace {

// The satellites' rows as rowctl prints them.
constexpr unsigned ROWS_OUTPUT = 65536;
constexpr size_t BAND_NAMES = sizeof band_name / sizeof band_name[0];

// The entries with a named band; an entry of another band is left out (logged).
std::vector<radio_entry> named_entries(const radio_list &list, const std::string &serial)
{
    std::vector<radio_entry> named;
    for (size_t i = 0; i < list.count; ++i) {
        radio_entry e = list.at(i);
        if (name_of_band(e.band) == nullptr) {
            LOG_E("Unknown band %u in the radio report of %s\n", e.band.get(), serial.c_str());
            continue;
        }
        named.push_back(e);
    }
    return named;
}

std::string mac_members(const std::vector<radio_entry> &entries)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ',';
        text += json_quoted_ascii(name_of_band(entries[i].band)) + ":" +
                json_quoted_ascii(get_text(entries[i].mac));
    }
    return text;
}

bool contains_ignoring_case(const std::string &haystack, const std::string &needle)
{
    auto lower = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

// The id of the first node whose radios hold the uplink MAC (without its first two
// characters, which differ between a node's interfaces); 0 when none.
long upstream_node(command_runner &run, const std::string &uplink)
{
    // With two characters or fewer the tail would be empty, and an empty text is found in every
    // value.
    if (uplink.size() <= 2)
        return 0;
    std::vector<char> out(ROWS_OUTPUT, '\0');
    store_select(run, "satellites", "id, mac_addrs", "", out.data(), ROWS_OUTPUT);
    // "02:11:22:33:44:55" is searched for as ":11:22:33:44:55".
    const std::string tail = uplink.substr(2);
    std::string id;
    // The select names id before mac_addrs, so `id` already belongs to the current row when its
    // MACs are compared.
    for (const auto &[column, value] : store_fields(out.data())) {
        if (column == "id")
            id = value;
        else if (column == "mac_addrs" && contains_ignoring_case(value, tail))
            return store_int(id);
    }
    return 0;
}

// A satellite in status 0 is not matched, so its row stays unchanged.
std::string serial_condition(const std::string &serial)
{
    return "status <> 0 AND serial_no = " + sql_literal(serial);
}

}  // namespace

radio_entry radio_list::at(size_t i) const
{
    return entries.at(i);
}

bool read_radios(const void *payload, size_t payload_len, radio_list &list)
{
    radio_list_message message;
    if (!read_counted_list(payload, payload_len, message))
        return false;
    list.serial = get_text(message.head.serial);
    list.uplink_mac = get_text(message.head.uplink_mac);
    list.uplink_band = message.head.uplink_band;
    list.entries = std::move(message.entries);
    list.count = list.entries.size();
    return true;
}

// nullptr stands for an unknown band; test for it before building JSON from the name.
const char *name_of_band(uint32_t band)
{
    return band < BAND_NAMES ? band_name[band] : nullptr;
}

// Every entry must have a named band. Two entries give "a,b" without the trailing comma and "a,b,"
// with it; no entries give an empty text in both cases.
std::string traffic_members(const std::vector<radio_entry> &entries, bool trailing_comma)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && !trailing_comma)
            text += ',';
        text += json_quoted_ascii(name_of_band(entries[i].band)) + ":" +
                report_traffic_json(entries[i].upload, entries[i].download);
        if (trailing_comma)
            text += ',';
    }
    return text;
}

// A text of exactly 511 characters still fits. A longer one is logged with a dump of the payload,
// and the caller then skips the write of that text.
bool fits(const std::string &json, const char *what, const std::string &serial,
          const void *payload, size_t payload_len)
{
    if (json.size() <= REPORT_JSON_MAX)
        return true;
    LOG_E("%s of the radio report of %s would be %zu characters, more than %zu: left as it was\n",
          what, serial.c_str(), json.size(), REPORT_JSON_MAX);
    dump_hex_colon(payload, static_cast<unsigned>(payload_len));
    return false;
}

void handle_radios(report_services &services, const void *payload, size_t payload_len)
{
    radio_list list;
    if (!read_radios(payload, payload_len, list))
        return;
    const std::string serial = list.serial;
    std::vector<radio_entry> entries = named_entries(list, serial);
    // Without named entries this is "{}", which fits and replaces the stored text.
    std::string macs = "{" + mac_members(entries) + "}";
    std::string meta = "{" + traffic_members(entries, false) + "}";
    long upnode_id = upstream_node(services, list.uplink_mac);

    // Each optional part ends in a comma and upnode_id is added last without one, so the list is
    // well formed whatever was left out. A column left out keeps its stored value.
    std::string columns;
    if (fits(macs, "mac_addrs", serial, payload, payload_len))
        columns += "mac_addrs = " + sql_literal(macs) + ", ";
    if (fits(meta, "meta_data", serial, payload, payload_len))
        columns += "meta_data = " + sql_literal(meta) + ", ";
    if (const char *intf = name_of_band(list.uplink_band))
        columns += "upnode_conn_intf = " + sql_literal(intf) + ", ";
    else
        LOG_E("Unknown uplink band %u in the radio report of %s\n", list.uplink_band,
              serial.c_str());
    columns += "upnode_id = " + std::to_string(upnode_id);
    store_update(services, "satellites", serial_condition(serial), columns);
}
