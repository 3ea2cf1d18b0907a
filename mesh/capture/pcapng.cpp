/*
 * Builds the blocks of a pcapng capture as little-endian byte strings and writes them to a stdio
 * stream. Block bodies are put together with the put helpers, padded to 4 bytes and then framed by
 * block(). A pcapng_writer sends the section block from its constructor; after that each frame()
 * looks up its interface id, which may write an interface block first, and then writes the packet
 * block. All output goes through put(), and after the first failure it writes nothing more.
 */
#include "pcapng.h"

#include <cmath>
#include <cstring>

namespace {

// The section type reads the same in either byte order, so a reader can recognise it before it
// knows the order; the magic number that follows then tells it.
constexpr uint32_t SECTION_BLOCK = 0x0A0D0D0A, INTERFACE_BLOCK = 1, PACKET_BLOCK = 6;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
// Option codes are counted per block type, which is why IF_NAME and EPB_FLAGS can both be 2.
constexpr uint16_t OPT_END = 0, OPT_COMMENT = 1, IF_NAME = 2, IF_TSRESOL = 9, EPB_FLAGS = 2;
constexpr uint32_t EPB_OUTBOUND = 2;

void put_u16(std::string &out, uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put_u32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Pads by the length of the whole string, so `out` has to start on a 4-byte boundary of its block.
// A body does, as it follows 8 bytes of type and length.
void pad4(std::string &out)
{
    while (out.size() % 4)
        out += '\0';
}

void put_option(std::string &out, uint16_t code, const std::string &value)
{
    put_u16(out, code);
    // The length leaves out the padding: "cap" is written with length 3 and then one zero byte. It
    // has 16 bits, so callers cut longer text to 0xffff.
    put_u16(out, static_cast<uint16_t>(value.size()));
    out += value;
    pad4(out);
}

// A whole block: type, total length, body (already padded), total length again.
std::string block(uint32_t type, const std::string &body)
{
    std::string out;
    // The 12 is the type and the two copies of the length. The section block has a body of 20
    // bytes and so a total of 32.
    uint32_t total = static_cast<uint32_t>(12 + body.size());
    put_u32(out, type);
    put_u32(out, total);
    out += body;
    put_u32(out, total);
    return out;
}

}  // namespace

bool parse_fate(const std::string &word, capture_fate &out)
{
    // Compares against fate_word so that each word is spelled in one place. `out` keeps its value
    // when no word matches.
    for (capture_fate f : {FATE_DELIVERED, FATE_LOST, FATE_UNREACHABLE, FATE_CONGESTED})
        if (word == fate_word(f)) {
            out = f;
            return true;
        }
    return false;
}

const char *fate_word(capture_fate fate)
{
    switch (fate) {
    case FATE_DELIVERED: return "delivered";
    case FATE_LOST: return "lost";
    case FATE_UNREACHABLE: return "unreachable";
    case FATE_CONGESTED: return "congested";
    }
    return "?";
}

std::string pcapng_section_block()
{
    std::string body;
    put_u32(body, BYTE_ORDER_MAGIC);
    put_u16(body, 1);  // version 1.0
    put_u16(body, 0);
    for (int i = 0; i < 8; ++i)  // section length not given: -1
        body += '\xff';
    put_option(body, OPT_END, "");
    return block(SECTION_BLOCK, body);
}

std::string pcapng_interface_block(const std::string &name)
{
    std::string body;
    put_u16(body, HIVO_LINKTYPE);
    put_u16(body, 0);
    put_u32(body, 0);  // no snap length
    put_option(body, IF_NAME, name.substr(0, 0xffff));
    put_option(body, IF_TSRESOL, std::string(1, '\x06'));  // microseconds
    put_option(body, OPT_END, "");
    return block(INTERFACE_BLOCK, body);
}

std::string pcapng_packet_block(uint32_t interface, uint64_t time_us, const std::string &packet,
                                const std::string &comment)
{
    std::string body;
    put_u32(body, interface);
    // The high half goes first, each half little-endian: 5000000000 us is written as 1 and then
    // 705032704.
    put_u32(body, static_cast<uint32_t>(time_us >> 32));
    put_u32(body, static_cast<uint32_t>(time_us & 0xffffffffu));
    // Captured and original length are equal because packets are never cut; neither counts the
    // padding.
    put_u32(body, static_cast<uint32_t>(packet.size()));
    put_u32(body, static_cast<uint32_t>(packet.size()));
    body += packet;
    pad4(body);
    std::string flags;
    put_u32(flags, EPB_OUTBOUND);  // seen where it was sent
    put_option(body, EPB_FLAGS, flags);
    if (!comment.empty())
        put_option(body, OPT_COMMENT, comment.substr(0, 0xffff));
    put_option(body, OPT_END, "");
    return block(PACKET_BLOCK, body);
}

std::string capture_packet(const capture_header &head, const void *frame, size_t len)
{
    capture_header h = head;
    // The 12 MAC bytes are copied as they stand, while the flags go through put_u32 to be
    // little-endian on any host.
    std::string out(reinterpret_cast<const char *>(&h), sizeof h - sizeof h.flags);
    put_u32(out, head.flags);
    out.append(static_cast<const char *>(frame), len);
    return out;
}

pcapng_writer::pcapng_writer(std::FILE *out) : out_(out) { put(pcapng_section_block()); }

bool pcapng_writer::put(const std::string &bytes)
{
    // Once a write fails, later blocks are held back, so nothing follows a block that may be half
    // written.
    if (ok_ && (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size() || std::fflush(out_) != 0))
        ok_ = false;
    return ok_;
}

uint32_t pcapng_writer::interface(const std::string &name)
{
    auto it = interfaces_.find(name);
    if (it == interfaces_.end()) {
        // A reader numbers interfaces by the order of their blocks, starting at 0. The map's size
        // before the insertion is that number, so the block has to be written right here, once per
        // name.
        it = interfaces_.emplace(name, static_cast<uint32_t>(interfaces_.size())).first;
        put(pcapng_interface_block(name));
    }
    return it->second;
}

bool pcapng_writer::frame(const std::string &interface_name, double time, const capture_header &head,
                          const void *frame, size_t len, const std::string &comment)
{
    uint32_t id = interface(interface_name);
    // Rounds, since a decimal fraction is seldom exact in a double and truncation could lose a
    // microsecond. Zero or negative times become 0 and never reach the unsigned cast.
    uint64_t us = time > 0 ? static_cast<uint64_t>(std::llround(time * 1e6)) : 0;
    return put(pcapng_packet_block(id, us, capture_packet(head, frame, len), comment));
}
