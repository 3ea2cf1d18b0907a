// Mesh frames as a pcapng capture: one section, one interface per node (named after it), one
// enhanced packet block per frame. The link type is LINKTYPE_USER0 (147); every packet is a
// 16-byte capture header (receiver MAC, sender MAC, flags) followed by the mesh message's
// bytes exactly as they crossed: the 14-byte header and the payload.
#pragma once

#include "little_endian.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

constexpr uint16_t HIVO_LINKTYPE = 147;  // LINKTYPE_USER0

// What became of a frame: the low two bits of the capture flags.
enum capture_fate : uint32_t {
    FATE_DELIVERED = 0,
    FATE_LOST = 1,         // dropped by the air's loss rate
    FATE_UNREACHABLE = 2,  // no node holds the receiver's MAC
    FATE_CONGESTED = 3,    // the receiver's queue stayed full
};
constexpr uint32_t CAPTURE_FATE_MASK = 3;
// Set when the frame was taken on a node's relay socket (a program handing a message to its
// relay) rather than from the air; receiver is then the header's MAC, sender the node itself.
constexpr uint32_t CAPTURE_LOCAL = 1u << 8;

struct __attribute__((packed)) capture_header {
    uint8_t receiver[6];
    uint8_t sender[6];
    le_u32 flags;  // fate in bits 0-1, CAPTURE_LOCAL
};
static_assert(sizeof(capture_header) == 16);
static_assert(offsetof(capture_header, receiver) == 0);
static_assert(offsetof(capture_header, sender) == 6);
static_assert(offsetof(capture_header, flags) == 12);

// "delivered", "lost", "unreachable", "congested" to its fate; false for another word.
bool parse_fate(const std::string &word, capture_fate &out);
const char *fate_word(capture_fate fate);

// The blocks as bytes (little-endian, padded to 4).
std::string pcapng_section_block();
std::string pcapng_interface_block(const std::string &name);
// `time_us`: microseconds since the epoch; `comment` is left out when empty.
std::string pcapng_packet_block(uint32_t interface, uint64_t time_us, const std::string &packet,
                                const std::string &comment);

// The packet of one frame: the capture header and the frame's bytes.
std::string capture_packet(const capture_header &head, const void *frame, size_t len);

// Writes a capture to a stream: the section block first, an interface block for each name the
// first time a frame names it. Every write is flushed, so a reader at the other end of a pipe
// sees each frame as it comes. The stream stays the caller's.
class pcapng_writer {
public:
    explicit pcapng_writer(std::FILE *out);
    // False once any write failed (a closed pipe, a full disk).
    bool ok() const { return ok_; }
    // The id of the interface `name`, its block written the first time.
    uint32_t interface(const std::string &name);
    bool frame(const std::string &interface, double time, const capture_header &head,
               const void *frame, size_t len, const std::string &comment);

private:
    bool put(const std::string &bytes);

    std::FILE *out_;
    bool ok_ = true;
    std::map<std::string, uint32_t> interfaces_;
};
