// The mesh frame, the event record, the message catalogue, the local endpoints and the socket,
// address and pid-file helpers shared by the mesh programs.
#pragma once

#include "little_endian.h"

#include <cstddef>
#include <cstdint>

// --- Records (packed, copied whole) ---
//
// What crosses between nodes (the header and the payloads) is little-endian on any host: its
// integers are little_endian fields. The records that stay on one node (the type pair callers
// hand over, the local frame, the event record, the report unit) are in the host's order.

struct __attribute__((packed)) hivo_msg_type {
    uint32_t ftype;  // message group
    uint32_t atype;  // message kind within the group
};
static_assert(sizeof(hivo_msg_type) == 8);
static_assert(offsetof(hivo_msg_type, ftype) == 0 && offsetof(hivo_msg_type, atype) == 4);

struct __attribute__((packed)) hivo_header {
    uint8_t mac[6];  // destination; in a received event the sender
    le_u32 ftype;
    le_u32 atype;
};
static_assert(sizeof(hivo_header) == 14);
static_assert(offsetof(hivo_header, mac) == 0);
static_assert(offsetof(hivo_header, ftype) == 6);
static_assert(offsetof(hivo_header, atype) == 10);

constexpr size_t HIVO_DATA_SIZE = 1488;
constexpr size_t HIVO_MAX_PAYLOAD = HIVO_DATA_SIZE - sizeof(hivo_header);  // 1474

struct __attribute__((packed)) hivo_frame {
    uint32_t kind;  // 2 when built by hivo_sendto
    uint32_t len;   // meaningful bytes of data: 14 + payload size
    uint8_t data[HIVO_DATA_SIZE];
};
static_assert(sizeof(hivo_frame) == 1496);
static_assert(offsetof(hivo_frame, kind) == 0);
static_assert(offsetof(hivo_frame, len) == 4);
static_assert(offsetof(hivo_frame, data) == 8);

constexpr size_t HIVO_EVENT_DATA_SIZE = 1492;

struct __attribute__((packed)) event_record {
    uint32_t type;  // event type as the SON library reports it; 2: a message from another node
    uint32_t len;   // meaningful bytes of data
    uint8_t data[HIVO_EVENT_DATA_SIZE];
};
static_assert(sizeof(event_record) == 1500);
static_assert(offsetof(event_record, type) == 0);
static_assert(offsetof(event_record, len) == 4);
static_assert(offsetof(event_record, data) == 8);

constexpr uint32_t HIVO_FRAME_KIND = 2;
constexpr uint32_t HIVO_EVENT_MESSAGE = 2;

// --- Reading received records ---
//
// Plain functions over the bytes that one receive gave: they copy nothing and trust no field.
// A frame and an event record share one rule: the 8-byte head arrived, and `len` (read as a
// signed 32-bit number) lies within 0..1488 and within the data bytes that arrived. An event
// record has room for 1492 data bytes, but the SON buffer it is built from holds 1488.

struct wire_record {
    uint32_t word;        // a frame's kind, an event's type; 0 when the head did not arrive
    int32_t len;          // the len field as sent; -1 when the head did not arrive
    const uint8_t *data;  // the data area within the received bytes (null without a head)
};

// A frame from a local sender: `size` bytes received in one call. True when it may be
// forwarded: then its first `len` data bytes are the message (header and payload); a frame
// also needs a whole 14-byte header.
bool read_sender_frame(const void *bytes, size_t size, wire_record &out);

// An event record, or the SON event buffer (the same head, 1488 data bytes) it is built from.
// True when its first `len` data bytes may be taken as the event.
bool read_event_record(const void *bytes, size_t size, wire_record &out);

// --- Message catalogue ---

enum : uint32_t { HIVO_INFO = 0, HIVO_ACTION = 1, HIVO_WIFI = 2 };

enum : uint32_t {
    INFO_TEXT = 0,
    INFO_JOIN_OFFER = 1,
    INFO_UNNAMED_2 = 2,
    INFO_NODE_IDENTITY = 3,
    INFO_NODE_STATUS = 4,
    INFO_NODE_RADIOS = 5,
    INFO_NODE_CLIENTS = 6,
    INFO_ACK = 7,
    INFO_NODE_LEAVE = 8,
};

enum : uint32_t {
    ACTION_RUN_COMMAND = 0,
    ACTION_COMMAND_RESULT = 1,
    ACTION_RENEW_DHCP = 2,
    ACTION_SET_HOSTNAME = 3,
    ACTION_FW_UPGRADE = 4,
    ACTION_FACTORY_RESET = 5,
};

enum : uint32_t { WIFI_SETTINGS = 0 };

// Fixed size of an entry of a list message, and where its count sits.
constexpr size_t RADIOS_HEAD = 38, RADIOS_ENTRY = 30, RADIOS_COUNT_AT = 34;
constexpr size_t CLIENTS_HEAD = 28, CLIENTS_ENTRY = 30, CLIENTS_COUNT_AT = 24;
constexpr size_t WIFI_HEAD = 10, WIFI_ENTRY = 145, WIFI_COUNT_AT = 8;

// Name of a message kind ("info_join_offer" ...), nullptr for a pair without a name.
const char *hivo_msg_name(uint32_t ftype, uint32_t atype);

// Payload size of a message, the count of a list message read from `payload` (which may be
// null for kinds that carry none). -1 when a list count is negative or the payload would
// exceed 1474 bytes.
long hivo_payload_size(uint32_t ftype, uint32_t atype, const void *payload);

// --- Local endpoints (node paths) ---

#define HIVO_MSG_SERVER_PATH "/var/run/yorvex_hivo_msg_server"
#define HIVO_EVENT_SERVER_PATH "/var/run/yorvex_hivo_msg_event_handler_server"
#define HIVO_WIFI_INFO_SERVER_PATH "/var/run/yorvex_wifi_info_server"
#define HIVO_RELAY_PID_PATH "/var/run/yorvex_hivo_msg_server_pid"
#define HIVO_REACTOR_PID_PATH "/var/run/yorvex_hivo_msg_event_handler_pid"
#define HIVO_REPLY_FIFO_FORMAT "/tmp/hivo_msg_%d"
#define HYD_SOCKET_PATH "/var/run/sonevent_socket_client_hyd"

// --- Globals and band tables (each program has its own copy) ---

// C linkage: the report handler's C interface (mesh/reports/info_msg.h) offers them to a
// service written in C, with the handler's own globals `dest` and `br_lan`.
extern "C" {
extern uint16_t fw_ver[4];      // major, minor, patch, build of this node
extern uint32_t wifi_conf_ver;  // version of the Wi-Fi settings applied here
}

extern const char *const band_name[5];  // "eth", "wifi1", "wifi0", none, "guest"
extern const char *const band_str[3];   // none, "2.4Ghz", "5Ghz"
extern const char *const vap_name[5];   // none, "2.4", "5l", none, "guest"
extern const uint16_t dev_idx_to_band[2];

// --- Sending and helpers ---

// Hands one message to the local relay. `mac` is split in place (pass a scratch copy).
// Result: 0 when the whole frame was handed over, -1 otherwise (logged).
int hivo_sendto(char *mac, const hivo_msg_type *type, const void *payload);

// "aa:BB:0c:..." to six bytes; splits `mac` in place. 0 on success, -1 on a malformed text.
int transform_mac(char *mac, uint8_t *out);

// A bound Unix stream socket at the node path `path`, mode 0666, not listening yet; or -1.
int create_and_bind_unix_socket(const char *path);

int make_socket_non_blocking(int fd);

// Copies `len` bytes of the hardware address of `ifname` to `dst`; leaves it unchanged on failure.
void get_macaddr(void *dst, const char *ifname, int len);

enum { PID_WRITE = 0, PID_READ = 1, PID_REMOVE = 2 };
// Writes, reads or removes the pid file at the node path `path`.
void pid_file_op(const char *path, int *pid, int mode);
