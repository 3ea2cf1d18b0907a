// Wire format of the firmware statistics requests and replies, shared by the statistics module
// and the firmware that answers it. Every field is little-endian.
//
// Request (htt::request_size bytes):
//   0  u32  magic, htt::request_magic
//   4  u32  cookie, echoed by every part of the reply
//   8  u16  statistics type
//  10  u8   flags: bit 0, a peer MAC address follows
//  11  u8   reserved, zero
//  12  u8[6] peer MAC address
//  18  u8[2] reserved, zero
//
// Reply part (htt::reply_header_size bytes, then the statistics):
//   0  u32  cookie of the request it answers
//   4  u16  statistics type
//   6  u8   part number, from 1
//   7  u8   flags: bit 0, the last part
//   8  u16  bytes of statistics after the header
//  10  u16  reserved, zero
//  12  statistics: TLVs of u16 tag, u16 length, the value, padded to 4 bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace htt {

constexpr std::size_t request_size = 20;
constexpr uint32_t request_magic = 0x53545448;  // "HTTS"
constexpr uint8_t request_has_peer = 0x01;

constexpr std::size_t reply_header_size = 12;
constexpr uint8_t reply_last_part = 0x01;
constexpr std::size_t tlv_header_size = 4;

enum stats_type : uint16_t {
    stats_pdev_tx = 1,
    stats_pdev_rx = 2,
    stats_peer = 3,
};

// The peer a reply is about: a 6-byte MAC address.
constexpr uint16_t tag_peer_mac = 0x0100;

// A counter: a u64 value.
struct counter {
    uint16_t tag;
    const char *name;
};

struct stats_kind {
    stats_type type;
    const char *name;
    const counter *counters;
    std::size_t count;
};

inline constexpr counter pdev_tx_counters[] = {
    {0x0001, "tx_ppdu_count"},  {0x0002, "tx_mpdu_count"}, {0x0003, "tx_msdu_count"},
    {0x0004, "tx_retry_count"}, {0x0005, "tx_drop_count"}, {0x0006, "tx_underrun_count"},
};
inline constexpr counter pdev_rx_counters[] = {
    {0x0011, "rx_ppdu_count"},      {0x0012, "rx_mpdu_count"},      {0x0013, "rx_msdu_count"},
    {0x0014, "rx_fcs_error_count"}, {0x0015, "rx_duplicate_count"}, {0x0016, "rx_ring_full_count"},
};
inline constexpr counter peer_counters[] = {
    {0x0021, "peer_tx_bytes"},   {0x0022, "peer_rx_bytes"},  {0x0023, "peer_tx_packets"},
    {0x0024, "peer_rx_packets"}, {0x0025, "peer_tx_failed"},
};

inline constexpr stats_kind stats_kinds[] = {
    {stats_pdev_tx, "pdev_tx", pdev_tx_counters, sizeof pdev_tx_counters / sizeof(counter)},
    {stats_pdev_rx, "pdev_rx", pdev_rx_counters, sizeof pdev_rx_counters / sizeof(counter)},
    {stats_peer, "peer", peer_counters, sizeof peer_counters / sizeof(counter)},
};

inline const stats_kind *find_kind(uint16_t type)
{
    for (const auto &k : stats_kinds)
        if (k.type == type)
            return &k;
    return nullptr;
}

inline const counter *find_counter(uint16_t tag)
{
    for (const auto &k : stats_kinds)
        for (std::size_t i = 0; i < k.count; ++i)
            if (k.counters[i].tag == tag)
                return &k.counters[i];
    return nullptr;
}

inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get64(const uint8_t *p)
{
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}
inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

struct request {
    uint32_t cookie = 0;
    uint16_t type = 0;
    bool has_peer = false;
    uint8_t peer_mac[6] = {};
};

inline void encode_request(const request &r, uint8_t *out)
{
    for (std::size_t i = 0; i < request_size; ++i)
        out[i] = 0;
    put32(out, request_magic);
    put32(out + 4, r.cookie);
    put16(out + 8, r.type);
    out[10] = r.has_peer ? request_has_peer : 0;
    for (int i = 0; i < 6; ++i)
        out[12 + i] = r.peer_mac[i];
}

inline bool decode_request(const uint8_t *in, std::size_t len, request &r)
{
    if (in == nullptr || len < request_size || get32(in) != request_magic)
        return false;
    r.cookie = get32(in + 4);
    r.type = get16(in + 8);
    r.has_peer = (in[10] & request_has_peer) != 0;
    for (int i = 0; i < 6; ++i)
        r.peer_mac[i] = in[12 + i];
    return true;
}

struct reply_header {
    uint32_t cookie = 0;
    uint16_t type = 0;
    uint8_t part = 0;
    uint8_t flags = 0;
    uint16_t stats_len = 0;
};

inline void encode_reply_header(const reply_header &h, uint8_t *out)
{
    put32(out, h.cookie);
    put16(out + 4, h.type);
    out[6] = h.part;
    out[7] = h.flags;
    put16(out + 8, h.stats_len);
    put16(out + 10, 0);
}

inline bool decode_reply_header(const uint8_t *in, std::size_t len, reply_header &h)
{
    if (in == nullptr || len < reply_header_size)
        return false;
    h.cookie = get32(in);
    h.type = get16(in + 4);
    h.part = in[6];
    h.flags = in[7];
    h.stats_len = get16(in + 8);
    return true;
}

inline std::size_t tlv_padded(std::size_t value_len) { return (value_len + 3) & ~std::size_t(3); }

// Appends one TLV, padded to 4 bytes.
inline void append_tlv(std::vector<uint8_t> &out, uint16_t tag, const uint8_t *value, uint16_t len)
{
    std::size_t at = out.size();
    out.resize(at + tlv_header_size + tlv_padded(len), 0);
    put16(&out[at], tag);
    put16(&out[at + 2], len);
    for (uint16_t i = 0; i < len; ++i)
        out[at + tlv_header_size + i] = value[i];
}

}  // namespace htt
