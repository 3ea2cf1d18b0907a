// The payload of every mesh message kind as a packed record, with the helpers that fill and
// read text fields. Their integers are little-endian on any host (little_endian fields), as
// every node reads them. Payloads are composed in zero-filled records: every byte no field sets is
// zero, and a text holds at most width - 1 characters followed by zeros.
#pragma once

#include "frame.h"
#include "little_endian.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#define HIVO_CHECK_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field)

// Writes `value` into a text field, cut to width - 1 characters; the rest of the field is zero.
template <size_t N>
void set_text(char (&field)[N], std::string_view value)
{
    size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), n);
}

// Reads a text field: up to its first zero byte, never beyond its width.
template <size_t N>
std::string get_text(const char (&field)[N])
{
    const void *zero = std::memchr(field, 0, N);
    size_t n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - field) : N;
    return std::string(field, n);
}

struct __attribute__((packed)) info_text {
    char text[512];
};
static_assert(sizeof(info_text) == 512);

struct __attribute__((packed)) info_join_offer {
    le_s32 offer_id;
    char hostname[64];
    char ssid[33];
    char key[64];
    char country[4];
    char mode[8];
};
static_assert(sizeof(info_join_offer) == 177);
HIVO_CHECK_FIELD(info_join_offer, offer_id, 0);
HIVO_CHECK_FIELD(info_join_offer, hostname, 4);
HIVO_CHECK_FIELD(info_join_offer, ssid, 68);
HIVO_CHECK_FIELD(info_join_offer, key, 101);
HIVO_CHECK_FIELD(info_join_offer, country, 165);
HIVO_CHECK_FIELD(info_join_offer, mode, 169);

struct __attribute__((packed)) info_node_identity {
    char model[16];
    char serial[12];
    le_u16 fw_major;
    le_u16 fw_minor;
    le_u16 fw_patch;
    le_u16 fw_build;
    char base_mac[18];
};
static_assert(sizeof(info_node_identity) == 54);
HIVO_CHECK_FIELD(info_node_identity, model, 0);
HIVO_CHECK_FIELD(info_node_identity, serial, 16);
HIVO_CHECK_FIELD(info_node_identity, fw_major, 28);
HIVO_CHECK_FIELD(info_node_identity, fw_minor, 30);
HIVO_CHECK_FIELD(info_node_identity, fw_patch, 32);
HIVO_CHECK_FIELD(info_node_identity, fw_build, 34);
HIVO_CHECK_FIELD(info_node_identity, base_mac, 36);

struct __attribute__((packed)) info_node_status {
    le_u64 status_age;      // seconds since the node's status last changed
    uint8_t unused_8[4];
    le_u32 wifi_conf_ver;   // version of the Wi-Fi settings the node has applied
    le_u32 fw_upgrade_status;
    le_s32 fw_upgrade_error;
    le_u16 fw_major;
    le_u16 fw_minor;
    le_u16 fw_patch;
    le_u16 fw_build;
    char serial[12];
    char ip[16];
    char hostname[64];
    le_s16 rssi;
};
static_assert(sizeof(info_node_status) == 126);
HIVO_CHECK_FIELD(info_node_status, status_age, 0);
HIVO_CHECK_FIELD(info_node_status, unused_8, 8);
HIVO_CHECK_FIELD(info_node_status, wifi_conf_ver, 12);
HIVO_CHECK_FIELD(info_node_status, fw_upgrade_status, 16);
HIVO_CHECK_FIELD(info_node_status, fw_upgrade_error, 20);
HIVO_CHECK_FIELD(info_node_status, fw_major, 24);
HIVO_CHECK_FIELD(info_node_status, fw_minor, 26);
HIVO_CHECK_FIELD(info_node_status, fw_patch, 28);
HIVO_CHECK_FIELD(info_node_status, fw_build, 30);
HIVO_CHECK_FIELD(info_node_status, serial, 32);
HIVO_CHECK_FIELD(info_node_status, ip, 44);
HIVO_CHECK_FIELD(info_node_status, hostname, 60);
HIVO_CHECK_FIELD(info_node_status, rssi, 124);

struct __attribute__((packed)) radio_entry {
    le_u32 band;
    char mac[18];
    le_u32 upload;
    le_u32 download;
};
static_assert(sizeof(radio_entry) == RADIOS_ENTRY);
HIVO_CHECK_FIELD(radio_entry, band, 0);
HIVO_CHECK_FIELD(radio_entry, mac, 4);
HIVO_CHECK_FIELD(radio_entry, upload, 22);
HIVO_CHECK_FIELD(radio_entry, download, 26);

struct __attribute__((packed)) info_node_radios {
    char serial[12];
    char uplink_mac[18];
    le_u32 uplink_band;
    le_s32 count;  // count radio entries follow the record
};
static_assert(sizeof(info_node_radios) == RADIOS_HEAD);
HIVO_CHECK_FIELD(info_node_radios, serial, 0);
HIVO_CHECK_FIELD(info_node_radios, uplink_mac, 12);
HIVO_CHECK_FIELD(info_node_radios, uplink_band, 30);
HIVO_CHECK_FIELD(info_node_radios, count, RADIOS_COUNT_AT);

struct __attribute__((packed)) client_entry {
    char mac[18];
    uint8_t unused_18[4];
    le_u32 upload;
    le_u32 download;
};
static_assert(sizeof(client_entry) == CLIENTS_ENTRY);
HIVO_CHECK_FIELD(client_entry, mac, 0);
HIVO_CHECK_FIELD(client_entry, unused_18, 18);
HIVO_CHECK_FIELD(client_entry, upload, 22);
HIVO_CHECK_FIELD(client_entry, download, 26);

struct __attribute__((packed)) info_node_clients {
    char serial[12];
    le_u32 band;
    uint8_t unused_16[4];
    le_u16 vap_index;  // counted from 0; above 5: the guest network
    le_u16 vlan;
    le_s32 count;  // count client entries follow the record
};
static_assert(sizeof(info_node_clients) == CLIENTS_HEAD);
HIVO_CHECK_FIELD(info_node_clients, serial, 0);
HIVO_CHECK_FIELD(info_node_clients, band, 12);
HIVO_CHECK_FIELD(info_node_clients, unused_16, 16);
HIVO_CHECK_FIELD(info_node_clients, vap_index, 20);
HIVO_CHECK_FIELD(info_node_clients, vlan, 22);
HIVO_CHECK_FIELD(info_node_clients, count, CLIENTS_COUNT_AT);

struct __attribute__((packed)) info_node_leave {
    char serial[12];
};
static_assert(sizeof(info_node_leave) == 12);

struct __attribute__((packed)) action_run_command {
    le_s32 requester_pid;
    le_s32 status_only;  // 1: the exit status alone; 0: the output too
    char command[512];
};
static_assert(sizeof(action_run_command) == 520);
HIVO_CHECK_FIELD(action_run_command, requester_pid, 0);
HIVO_CHECK_FIELD(action_run_command, status_only, 4);
HIVO_CHECK_FIELD(action_run_command, command, 8);

struct __attribute__((packed)) action_command_result {
    le_s32 requester_pid;
    le_s32 status;  // 0 to 255, -1 when the command could not be started
    char output[512];
};
static_assert(sizeof(action_command_result) == 520);
HIVO_CHECK_FIELD(action_command_result, requester_pid, 0);
HIVO_CHECK_FIELD(action_command_result, status, 4);
HIVO_CHECK_FIELD(action_command_result, output, 8);

// The reply FIFO's record: an action_command_result as the reactor hands it to the waiting send
// tool on its own node, in the host's byte order.
struct __attribute__((packed)) command_reply {
    int32_t requester_pid;
    int32_t status;
    char output[512];
};
static_assert(sizeof(command_reply) == sizeof(action_command_result));
HIVO_CHECK_FIELD(command_reply, requester_pid, 0);
HIVO_CHECK_FIELD(command_reply, status, 4);
HIVO_CHECK_FIELD(command_reply, output, 8);

inline command_reply reply_of(const action_command_result &r)
{
    command_reply reply;
    reply.requester_pid = r.requester_pid;
    reply.status = r.status;
    std::memcpy(reply.output, r.output, sizeof reply.output);
    return reply;
}

struct __attribute__((packed)) action_set_hostname {
    char hostname[64];
};
static_assert(sizeof(action_set_hostname) == 64);

constexpr size_t MD5_TEXT_SIZE = 32;

struct __attribute__((packed)) action_fw_upgrade {
    char server[128];  // the central node's IPv4 address on its LAN bridge
    char image[128];   // "current_fw.img"
    char md5[MD5_TEXT_SIZE];  // exactly 32 hexadecimal characters, no zero byte
};
static_assert(sizeof(action_fw_upgrade) == 288);
HIVO_CHECK_FIELD(action_fw_upgrade, server, 0);
HIVO_CHECK_FIELD(action_fw_upgrade, image, 128);
HIVO_CHECK_FIELD(action_fw_upgrade, md5, 256);

// The MD5 field holds exactly 32 characters; a shorter value is zero-padded.
inline void set_md5(action_fw_upgrade &p, std::string_view md5)
{
    std::memset(p.md5, 0, MD5_TEXT_SIZE);
    std::memcpy(p.md5, md5.data(), md5.size() < MD5_TEXT_SIZE ? md5.size() : MD5_TEXT_SIZE);
}
inline std::string get_md5(const action_fw_upgrade &p) { return std::string(p.md5, MD5_TEXT_SIZE); }

// Flags of a Wi-Fi settings entry.
enum : uint32_t {
    WIFI_FLAG_DISABLED = 1u << 0,
    WIFI_FLAG_HIDDEN = 1u << 1,
    WIFI_FLAG_SHORT_PREAMBLE = 1u << 2,  // band 1 entries only
    WIFI_FLAG_MU_MIMO = 1u << 3,
    WIFI_FLAG_DFS = 1u << 4,             // entries of other bands only
    WIFI_FLAG_FAST_ROAMING = 1u << 5,
    WIFI_POWER_SHIFT = 6,                // 2 bits: 1 low, 2 medium, 3 high, 0 not set
    WIFI_POWER_MASK = 3u << WIFI_POWER_SHIFT,
};

struct __attribute__((packed)) wifi_entry {
    le_s32 band;
    char ssid[33];
    char encryption[16];  // the part before the first "+" of the configured value
    char key[64];
    char radius_server[16];
    le_s16 radius_port;
    le_s16 rts;
    le_s16 bandwidth;  // channel bandwidth number taken from the HT mode, 0 when none
    le_u16 channel;
    le_u32 flags;
};
static_assert(sizeof(wifi_entry) == WIFI_ENTRY);
HIVO_CHECK_FIELD(wifi_entry, band, 0);
HIVO_CHECK_FIELD(wifi_entry, ssid, 4);
HIVO_CHECK_FIELD(wifi_entry, encryption, 37);
HIVO_CHECK_FIELD(wifi_entry, key, 53);
HIVO_CHECK_FIELD(wifi_entry, radius_server, 117);
HIVO_CHECK_FIELD(wifi_entry, radius_port, 133);
HIVO_CHECK_FIELD(wifi_entry, rts, 135);
HIVO_CHECK_FIELD(wifi_entry, bandwidth, 137);
HIVO_CHECK_FIELD(wifi_entry, channel, 139);
HIVO_CHECK_FIELD(wifi_entry, flags, 141);

constexpr size_t WIFI_MAX_ENTRIES = (HIVO_MAX_PAYLOAD - WIFI_HEAD) / WIFI_ENTRY;  // 10

struct __attribute__((packed)) wifi_settings {
    le_u32 version;  // wifi_conf_ver of the sender
    le_u16 smart;
    uint8_t band_steering;
    uint8_t reserved;
    le_u16 count;  // count radio entries follow the record
};
static_assert(sizeof(wifi_settings) == WIFI_HEAD);
HIVO_CHECK_FIELD(wifi_settings, version, 0);
HIVO_CHECK_FIELD(wifi_settings, smart, 4);
HIVO_CHECK_FIELD(wifi_settings, band_steering, 6);
HIVO_CHECK_FIELD(wifi_settings, reserved, 7);
HIVO_CHECK_FIELD(wifi_settings, count, WIFI_COUNT_AT);

constexpr size_t RADIOS_MAX_ENTRIES = (HIVO_MAX_PAYLOAD - RADIOS_HEAD) / RADIOS_ENTRY;    // 47
constexpr size_t CLIENTS_MAX_ENTRIES = (HIVO_MAX_PAYLOAD - CLIENTS_HEAD) / CLIENTS_ENTRY; // 48

// Entry `index` of a list message whose entries of type T follow a head of `head` bytes.
// Entries are copied in and out, since they are unaligned.
template <typename T>
T get_entry(const void *payload, size_t head, size_t index)
{
    T entry;
    std::memcpy(&entry, static_cast<const uint8_t *>(payload) + head + index * sizeof(T), sizeof entry);
    return entry;
}

template <typename T>
void put_entry(void *payload, size_t head, size_t index, const T &entry)
{
    std::memcpy(static_cast<uint8_t *>(payload) + head + index * sizeof(T), &entry, sizeof entry);
}

// How many entries of a received list message lie wholly within `payload_len` bytes: the
// message's own count, but never more than the bytes that arrived hold.
size_t entries_within(long count, size_t head, size_t entry, size_t payload_len);

// A counted list message as the programs hold it: its fixed head (whose `count` field says how
// many entries follow it) and its entries. The three of them: info_node_radios with radio_entry,
// info_node_clients with client_entry, wifi_settings with wifi_entry.
template <typename Head, typename Entry>
struct counted_list {
    Head head{};
    std::vector<Entry> entries;
};
using radio_list_message = counted_list<info_node_radios, radio_entry>;
using client_list_message = counted_list<info_node_clients, client_entry>;
using wifi_list_message = counted_list<wifi_settings, wifi_entry>;

// Reads a received counted list of `payload_len` bytes: false when its head did not arrive
// whole. The entries are those that lie wholly within the bytes, never more than the head
// counts (entries_within); the head keeps the count it came with.
template <typename Head, typename Entry>
bool read_counted_list(const void *payload, size_t payload_len, counted_list<Head, Entry> &out)
{
    out.entries.clear();
    if (payload == nullptr || payload_len < sizeof(Head))
        return false;
    std::memcpy(&out.head, payload, sizeof(Head));
    size_t n = entries_within(static_cast<long>(out.head.count), sizeof(Head), sizeof(Entry), payload_len);
    out.entries.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.entries.push_back(get_entry<Entry>(payload, sizeof(Head), i));
    return true;
}

// Writes `list` into `payload` (`room` bytes, the rest of it left as it is): the head with its
// count set to the entries written, then the entries, as many as fit. Result: the payload's
// length, 0 when not even the head fits.
template <typename Head, typename Entry>
size_t write_counted_list(const counted_list<Head, Entry> &list, void *payload, size_t room)
{
    if (payload == nullptr || room < sizeof(Head))
        return 0;
    size_t n = std::min(list.entries.size(), (room - sizeof(Head)) / sizeof(Entry));
    Head head = list.head;
    head.count = static_cast<decltype(head.count)>(n);
    std::memcpy(payload, &head, sizeof head);
    for (size_t i = 0; i < n; ++i)
        put_entry(payload, sizeof(Head), i, list.entries[i]);
    return sizeof(Head) + n * sizeof(Entry);
}

// --- A node report as it arrived ---

// A status report is used when its serial arrived whole; the fields after what arrived read
// as zero.
constexpr size_t STATUS_SERIAL_END = offsetof(info_node_status, serial) + sizeof(info_node_status::serial);

struct report_fit {
    bool usable = true;          // false: a status report whose serial did not arrive whole
    bool count_lowered = false;  // a list report counted more entries than arrived whole
    long counted = 0;            // a list report's count as it was sent
    size_t entries = 0;          // the entries of a list report that arrived whole
};

// Fits a node report (0/4, 0/5, 0/6) of which `arrived` payload bytes came to what arrived:
// the count of a radio or client list is lowered, in `payload`, to the entries that lie wholly
// within those bytes. `payload` is writable and zero after what arrived, up to the fixed part
// of the report at least. Other kinds are left as they are.
report_fit fit_node_report(uint32_t atype, uint8_t *payload, size_t arrived);

// The serial number a node report names (the status report's at offset 32, the lists' at 0);
// empty for other kinds.
std::string node_report_serial(uint32_t atype, const uint8_t *payload);

// A payload buffer for composing any message: zero-filled, the largest a frame carries.
union hivo_payload {
    uint8_t bytes[HIVO_MAX_PAYLOAD];
    info_text text;
    info_join_offer join_offer;
    info_node_identity identity;
    info_node_status status;
    info_node_radios radios;
    info_node_clients clients;
    info_node_leave leave;
    action_run_command run_command;
    action_command_result command_result;
    action_set_hostname set_hostname;
    action_fw_upgrade fw_upgrade;
    wifi_settings wifi;

    hivo_payload() { std::memset(bytes, 0, sizeof bytes); }
};
static_assert(sizeof(hivo_payload) == HIVO_MAX_PAYLOAD);
