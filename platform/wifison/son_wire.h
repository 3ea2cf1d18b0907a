// What the SON library and hyd say to each other, and what the hyds of one air send.
//
// Library <-> hyd: one SOCK_SEQPACKET connection to the node's
// /var/run/sonevent_socket_client_hyd. The library sends `son_request`s (only the head and
// `len` data bytes); hyd sends `son_event`s (head and `len` data bytes), laid out exactly as the
// buffer wifison_event_get fills.
//
// hyd <-> hyd: one datagram (`air_frame`, head and `len` data bytes) from the sender's air
// socket to the socket named after the receiver's MAC in the $SON_AIR folder. This is what goes
// on the air between nodes: its integers are little-endian on any host. The library and its hyd
// share one host and speak in its byte order.
#pragma once

#include "little_endian.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace son {

constexpr size_t DATA_MAX = 1488;
constexpr size_t MAC_LEN = 6;
constexpr const char *CLIENT_SOCKET = "/var/run/sonevent_socket_client_hyd";
constexpr const char *PID_FILE = "/var/run/hyd.pid";

enum : uint32_t { OP_REGISTER = 1, OP_DEREGISTER = 2, OP_SEND = 3 };

struct __attribute__((packed)) son_request {
    uint32_t op;
    uint32_t type;      // event type for OP_REGISTER and OP_DEREGISTER
    uint64_t msg_type;  // OP_SEND: ftype in the low 32 bits, atype in the high 32 bits
    uint32_t len;       // OP_SEND: bytes of data; data[0..5] is the destination MAC
    uint8_t data[DATA_MAX];
};
constexpr size_t REQUEST_HEAD = offsetof(son_request, data);

// Event types hyd raises. Types 0..31 can be registered.
enum : uint32_t {
    EVENT_PEER_SEEN = 1,  // data: the 6-byte MAC of a node heard for the first time in a while
    EVENT_MESSAGE = 2,    // data: the sender's header (its MAC in front) and the payload
    EVENT_HYD_STOPPING = 0xffffffffu,  // hyd stops in order: the library reports a socket error
};
constexpr uint32_t MAX_EVENT_TYPE = 31;

struct __attribute__((packed)) son_event {
    uint32_t type;
    uint32_t len;
    uint8_t data[DATA_MAX];
};
static_assert(sizeof(son_event) == 1496);
constexpr size_t EVENT_HEAD = offsetof(son_event, data);

constexpr uint32_t AIR_MAGIC = 0x31524941;  // "AIR1"

struct __attribute__((packed)) air_frame {
    le_u32 magic;
    uint8_t from[MAC_LEN];
    uint8_t to[MAC_LEN];
    le_u64 msg_type;  // the SON type word: ftype in the low 32 bits, atype in the high 32 bits
    le_u32 len;
    uint8_t data[DATA_MAX];
};
constexpr size_t AIR_HEAD = offsetof(air_frame, data);
static_assert(AIR_HEAD == 28 && sizeof(air_frame) == AIR_HEAD + DATA_MAX);
static_assert(offsetof(air_frame, magic) == 0 && offsetof(air_frame, from) == 4 &&
              offsetof(air_frame, to) == 10 && offsetof(air_frame, msg_type) == 16 &&
              offsetof(air_frame, len) == 24);

// The length rule of every message the library and hyd receive (requests, events, air frames):
// `received` bytes hold the whole head of `head` bytes, and its `len` (at least `min_len`, at
// most DATA_MAX) names exactly the data bytes that follow it.
bool data_fits(size_t received, size_t head, uint32_t len, size_t min_len);

// A request as hyd receives it (`received` bytes in `r`): the head arrived, and a send names
// its destination and exactly the data that followed. Other operations need only the head.
bool request_valid(const son_request &r, size_t received);
// A frame from another hyd: the head with the air's magic, and the data that `len` names.
bool air_frame_valid(const air_frame &f, size_t received);
// An event as the library receives it from hyd.
bool event_valid(const son_event &e, size_t received);

// "aa:BB:0c:..." (six groups of one or two hex digits) to bytes; false when malformed.
bool parse_mac(const std::string &text, uint8_t out[MAC_LEN]);
// Six bytes as "AA:BB:0C:DD:EE:FF".
std::string format_mac(const uint8_t mac[MAC_LEN]);

}  // namespace son
