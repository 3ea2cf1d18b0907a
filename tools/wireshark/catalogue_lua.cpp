// Writes the message catalogue of the mesh library as a Lua table for the Wireshark dissector:
// every message kind with its name and payload size, and every payload record field by field,
// with offsets, widths and types taken from the library's own packed records. Types: u8 .. u64,
// s16, s32, text (zero-terminated), chars (exactly its width), secret (a text the dissector
// hides unless asked), bytes, wifi_flags. The build fails
// when a record and the catalogue disagree or the fields leave a gap.
#include "frame.h"
#include "payloads.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <typename T> struct lua_type;
template <> struct lua_type<uint8_t> { static constexpr const char *name = "u8"; };
template <> struct lua_type<uint16_t> { static constexpr const char *name = "u16"; };
template <> struct lua_type<uint32_t> { static constexpr const char *name = "u32"; };
template <> struct lua_type<uint64_t> { static constexpr const char *name = "u64"; };
template <> struct lua_type<int16_t> { static constexpr const char *name = "s16"; };
template <> struct lua_type<int32_t> { static constexpr const char *name = "s32"; };
// The payloads' integers are little-endian on the air, as the dissector reads them.
template <typename T> struct lua_type<little_endian<T>> : lua_type<T> {};
template <size_t N> struct lua_type<char[N]> { static constexpr const char *name = "text"; };
template <size_t N> struct lua_type<uint8_t[N]> { static constexpr const char *name = "bytes"; };

struct field {
    const char *name;
    size_t offset, width;
    const char *type;
    const char *label;
};

#define FIELD_AS(record, member, type, label) \
    field { #member, offsetof(record, member), sizeof(record::member), type, label }
#define FIELD(record, member, label) \
    FIELD_AS(record, member, lua_type<std::remove_cv_t<decltype(record::member)>>::name, label)

struct list_info {
    size_t count_at;
    const char *count_type;
    const char *entry;  // record name of an entry
    size_t entry_size, max_entries;
};

struct record {
    const char *name;  // filter prefix: hivo.NAME.FIELD
    const char *label;
    size_t size;
    std::vector<field> fields;
    const list_info *list;
};

const list_info radios_list{RADIOS_COUNT_AT, "s32", "radio", RADIOS_ENTRY, RADIOS_MAX_ENTRIES};
const list_info clients_list{CLIENTS_COUNT_AT, "s32", "client", CLIENTS_ENTRY, CLIENTS_MAX_ENTRIES};
const list_info wifi_list{WIFI_COUNT_AT, "u16", "wifi_radio", WIFI_ENTRY, WIFI_MAX_ENTRIES};

const std::vector<record> records = {
    {"text", "Text", sizeof(info_text), {FIELD(info_text, text, "Text")}, nullptr},
    {"join_offer", "Join offer", sizeof(info_join_offer),
     {FIELD(info_join_offer, offer_id, "Offer id"), FIELD(info_join_offer, hostname, "Host name"),
      FIELD(info_join_offer, ssid, "SSID"), FIELD_AS(info_join_offer, key, "secret", "Key"),
      FIELD(info_join_offer, country, "Country code"), FIELD(info_join_offer, mode, "Mode")},
     nullptr},
    {"identity", "Node identity", sizeof(info_node_identity),
     {FIELD(info_node_identity, model, "Model"), FIELD(info_node_identity, serial, "Serial number"),
      FIELD(info_node_identity, fw_major, "Firmware major"), FIELD(info_node_identity, fw_minor, "Firmware minor"),
      FIELD(info_node_identity, fw_patch, "Firmware patch"), FIELD(info_node_identity, fw_build, "Firmware build"),
      FIELD(info_node_identity, base_mac, "Base MAC")},
     nullptr},
    {"status", "Node status", sizeof(info_node_status),
     {FIELD(info_node_status, status_age, "Seconds since the status changed"),
      FIELD(info_node_status, unused_8, "Unused"),
      FIELD(info_node_status, wifi_conf_ver, "Wi-Fi settings version"),
      FIELD(info_node_status, fw_upgrade_status, "Firmware upgrade status"),
      FIELD(info_node_status, fw_upgrade_error, "Firmware upgrade error"),
      FIELD(info_node_status, fw_major, "Firmware major"), FIELD(info_node_status, fw_minor, "Firmware minor"),
      FIELD(info_node_status, fw_patch, "Firmware patch"), FIELD(info_node_status, fw_build, "Firmware build"),
      FIELD(info_node_status, serial, "Serial number"), FIELD(info_node_status, ip, "IPv4 address"),
      FIELD(info_node_status, hostname, "Host name"), FIELD(info_node_status, rssi, "Uplink RSSI")},
     nullptr},
    {"radios", "Node radios", sizeof(info_node_radios),
     {FIELD(info_node_radios, serial, "Serial number"), FIELD(info_node_radios, uplink_mac, "Uplink peer MAC"),
      FIELD(info_node_radios, uplink_band, "Uplink band"), FIELD(info_node_radios, count, "Radio count")},
     &radios_list},
    {"radio", "Radio", sizeof(radio_entry),
     {FIELD(radio_entry, band, "Band"), FIELD(radio_entry, mac, "MAC"), FIELD(radio_entry, upload, "Upload"),
      FIELD(radio_entry, download, "Download")},
     nullptr},
    {"clients", "Node clients", sizeof(info_node_clients),
     {FIELD(info_node_clients, serial, "Serial number"), FIELD(info_node_clients, band, "Band"),
      FIELD(info_node_clients, unused_16, "Unused"), FIELD(info_node_clients, vap_index, "VAP index"),
      FIELD(info_node_clients, vlan, "VLAN"), FIELD(info_node_clients, count, "Client count")},
     &clients_list},
    {"client", "Client", sizeof(client_entry),
     {FIELD(client_entry, mac, "MAC"), FIELD(client_entry, unused_18, "Unused"),
      FIELD(client_entry, upload, "Upload"), FIELD(client_entry, download, "Download")},
     nullptr},
    {"leave", "Node leave", sizeof(info_node_leave), {FIELD(info_node_leave, serial, "Serial number")}, nullptr},
    {"run_command", "Run command", sizeof(action_run_command),
     {FIELD(action_run_command, requester_pid, "Requester pid"),
      FIELD(action_run_command, status_only, "Status only"), FIELD(action_run_command, command, "Command")},
     nullptr},
    {"command_result", "Command result", sizeof(action_command_result),
     {FIELD(action_command_result, requester_pid, "Requester pid"),
      FIELD(action_command_result, status, "Exit status"), FIELD(action_command_result, output, "Output")},
     nullptr},
    {"set_hostname", "Set host name", sizeof(action_set_hostname),
     {FIELD(action_set_hostname, hostname, "Host name")}, nullptr},
    {"fw_upgrade", "Firmware upgrade", sizeof(action_fw_upgrade),
     {FIELD(action_fw_upgrade, server, "Image server"), FIELD(action_fw_upgrade, image, "Image file"),
      FIELD_AS(action_fw_upgrade, md5, "chars", "MD5")},
     nullptr},
    {"wifi", "Wi-Fi settings", sizeof(wifi_settings),
     {FIELD(wifi_settings, version, "Settings version"), FIELD(wifi_settings, smart, "Smart setting"),
      FIELD(wifi_settings, band_steering, "Band steering"), FIELD(wifi_settings, reserved, "Reserved"),
      FIELD(wifi_settings, count, "Radio count")},
     &wifi_list},
    {"wifi_radio", "Radio settings", sizeof(wifi_entry),
     {FIELD(wifi_entry, band, "Band"), FIELD(wifi_entry, ssid, "SSID"), FIELD(wifi_entry, encryption, "Encryption"),
      FIELD_AS(wifi_entry, key, "secret", "Key"), FIELD(wifi_entry, radius_server, "RADIUS server"),
      FIELD(wifi_entry, radius_port, "RADIUS port"), FIELD(wifi_entry, rts, "RTS/CTS threshold"),
      FIELD(wifi_entry, bandwidth, "Channel bandwidth"), FIELD(wifi_entry, channel, "Channel"),
      FIELD_AS(wifi_entry, flags, "wifi_flags", "Flags")},
     nullptr},
};

// The record of each named message kind; kinds without a payload have none.
struct kind_record {
    uint32_t ftype, atype;
    const char *record;
};
const kind_record kind_records[] = {
    {HIVO_INFO, INFO_TEXT, "text"},
    {HIVO_INFO, INFO_JOIN_OFFER, "join_offer"},
    {HIVO_INFO, INFO_NODE_IDENTITY, "identity"},
    {HIVO_INFO, INFO_NODE_STATUS, "status"},
    {HIVO_INFO, INFO_NODE_RADIOS, "radios"},
    {HIVO_INFO, INFO_NODE_CLIENTS, "clients"},
    {HIVO_INFO, INFO_NODE_LEAVE, "leave"},
    {HIVO_ACTION, ACTION_RUN_COMMAND, "run_command"},
    {HIVO_ACTION, ACTION_COMMAND_RESULT, "command_result"},
    {HIVO_ACTION, ACTION_SET_HOSTNAME, "set_hostname"},
    {HIVO_ACTION, ACTION_FW_UPGRADE, "fw_upgrade"},
    {HIVO_WIFI, WIFI_SETTINGS, "wifi"},
};

struct flag_bit {
    const char *name, *label;
    uint32_t mask;
};
const flag_bit wifi_flags[] = {
    {"disabled", "Access point disabled", WIFI_FLAG_DISABLED},
    {"hidden", "SSID hidden", WIFI_FLAG_HIDDEN},
    {"short_preamble", "Short preamble", WIFI_FLAG_SHORT_PREAMBLE},
    {"mu_mimo", "MU-MIMO", WIFI_FLAG_MU_MIMO},
    {"dfs", "DFS", WIFI_FLAG_DFS},
    {"fast_roaming", "Fast roaming", WIFI_FLAG_FAST_ROAMING},
    {"power", "Transmit power (1 low, 2 medium, 3 high)", WIFI_POWER_MASK},
};

// What each band number of the library's band table is, for the band fields' value names.
const char *const band_labels[5] = {"wired Ethernet", "2.4 GHz radio", "5 GHz radio", nullptr, "guest network"};
static_assert(sizeof band_labels / sizeof band_labels[0] == sizeof band_name / sizeof band_name[0]);

const record *find_record(const std::string &name)
{
    for (const auto &r : records)
        if (name == r.name)
            return &r;
    return nullptr;
}

std::string lua_string(const char *text)
{
    std::string out = "\"";
    for (const char *p = text; *p; ++p)
        out += (*p == '"' || *p == '\\') ? std::string("\\") + *p : std::string(1, *p);
    return out + "\"";
}

// The fields of a record cover it exactly, in order.
bool check_record(const record &r)
{
    size_t at = 0;
    for (const auto &f : r.fields) {
        if (f.offset != at) {
            std::fprintf(stderr, "catalogue_lua: %s.%s at %zu, expected %zu\n", r.name, f.name, f.offset, at);
            return false;
        }
        at += f.width;
    }
    if (at != r.size) {
        std::fprintf(stderr, "catalogue_lua: the fields of %s end at %zu, the record at %zu\n", r.name, at, r.size);
        return false;
    }
    return true;
}

// The library's payload size of a kind agrees with its record (for a list: with no entry and
// with one entry).
bool check_kind(uint32_t ftype, uint32_t atype, const record &r)
{
    hivo_payload p;
    long empty = hivo_payload_size(ftype, atype, p.bytes);
    bool ok = empty == static_cast<long>(r.size);
    if (ok && r.list) {
        if (std::strcmp(r.list->count_type, "u16") == 0)
            store_le<uint16_t>(p.bytes + r.list->count_at, 1);
        else
            store_le<int32_t>(p.bytes + r.list->count_at, 1);
        const record *entry = find_record(r.list->entry);
        ok = entry && entry->size == r.list->entry_size &&
             hivo_payload_size(ftype, atype, p.bytes) == static_cast<long>(r.size + r.list->entry_size);
    }
    if (!ok)
        std::fprintf(stderr, "catalogue_lua: %u/%u (%s) does not match the library's payload size\n", ftype,
                     atype, r.name);
    return ok;
}

void write_record(std::FILE *out, const record &r)
{
    std::fprintf(out, "    %s = {\n      label = %s, size = %zu,\n      fields = {\n", r.name,
                 lua_string(r.label).c_str(), r.size);
    for (const auto &f : r.fields)
        std::fprintf(out, "        { name = %s, offset = %zu, width = %zu, type = %s, label = %s },\n",
                     lua_string(f.name).c_str(), f.offset, f.width, lua_string(f.type).c_str(),
                     lua_string(f.label).c_str());
    std::fprintf(out, "      },\n");
    if (r.list)
        std::fprintf(out,
                     "      list = { count_at = %zu, count_type = %s, entry = %s, entry_size = %zu, max = %zu },\n",
                     r.list->count_at, lua_string(r.list->count_type).c_str(), lua_string(r.list->entry).c_str(),
                     r.list->entry_size, r.list->max_entries);
    std::fprintf(out, "    },\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: catalogue_lua OUTPUT.lua\n");
        return 2;
    }
    bool ok = true;
    for (const auto &r : records)
        ok = check_record(r) && ok;
    for (const auto &k : kind_records) {
        const record *r = find_record(k.record);
        ok = r && check_kind(k.ftype, k.atype, *r) && ok;
    }
    if (!ok)
        return 1;

    std::string text;
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "-- Generated by catalogue_lua from the mesh library's catalogue; do not edit.\n"
                      "local catalogue = {\n  max_payload = %zu,\n  header_size = %zu,\n  kinds = {\n",
                 HIVO_MAX_PAYLOAD, sizeof(hivo_header));
    // Every kind the library names or gives a payload; any other pair is a header alone.
    for (uint32_t ftype = 0; ftype < 4; ++ftype)
        for (uint32_t atype = 0; atype < 32; ++atype) {
            hivo_payload p;
            const char *name = hivo_msg_name(ftype, atype);
            long size = hivo_payload_size(ftype, atype, p.bytes);
            if (name == nullptr && size <= 0)
                continue;
            const char *rec = nullptr;
            for (const auto &k : kind_records)
                if (k.ftype == ftype && k.atype == atype)
                    rec = k.record;
            std::fprintf(out, "    [%u] = { ftype = %u, atype = %u, name = %s, size = %ld, record = %s },\n",
                         ftype * 256 + atype, ftype, atype, name ? lua_string(name).c_str() : "nil", size,
                         rec ? lua_string(rec).c_str() : "nil");
        }
    std::fprintf(out, "  },\n  records = {\n");
    for (const auto &r : records)
        write_record(out, r);
    std::fprintf(out, "  },\n  wifi_flags = {\n");
    for (const auto &f : wifi_flags)
        std::fprintf(out, "    { name = %s, label = %s, mask = 0x%08x },\n", lua_string(f.name).c_str(),
                     lua_string(f.label).c_str(), f.mask);
    std::fprintf(out, "  },\n  bands = {\n");
    for (size_t band = 0; band < sizeof band_labels / sizeof band_labels[0]; ++band)
        if (band_name[band] != nullptr && band_labels[band] != nullptr)
            std::fprintf(out, "    [%zu] = %s,\n", band,
                         lua_string((std::string(band_labels[band]) + " (" + band_name[band] + ")").c_str()).c_str());
    std::fprintf(out, "  },\n}\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
