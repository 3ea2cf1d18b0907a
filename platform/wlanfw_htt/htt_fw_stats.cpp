// The firmware statistics module "htt_fw_stats": registered with radiodump while this library
// loads. It asks the firmware for one kind of statistics, optionally about one peer, and prints
// the reply, which may come in parts.
#include "htt_stats_wire.h"
#include "qca_tools.h"
#include "radiodump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Builds a statistics request from the command line and prints the parts of the firmware's reply,
// as a set of callbacks in htt_module. A constructor function registers that structure when the
// library loads and a destructor removes it. parse_args fills the buffer from alloc_request and
// stores the cookie that request_cookie later reports; reply_cookie reads the cookie of a part for
// comparison. handle_reply checks and prints one part at a time and tells by its result whether
// more are to come.
constexpr const char *module_name = "htt_fw_stats";
// Waits of 1 ms that radiodump allows for the whole reply.
constexpr int32_t reply_timeout_ms = 2000;

// The cookie of the request built by parse_args; every part of its reply carries it.
uint32_t request_cookie_value = 0;

// The odd multiplier gives different pids different products modulo 2^32, so two processes
// starting in the same second differ before the zero case. One process gets the same cookie twice
// within a second.
uint32_t new_cookie()
{
    auto c = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr));
    return c != 0 ? c : 1;  // 0 never names a request
}

void print_help(int argc, char **argv)
{
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "radiodump";
    std::printf("usage: %s <ifname> <stats type> [<peer mac>]\n", program);
    std::printf("  stats type:");
    const char *separator = " ";
    // Built from stats_kinds, so a new kind shows up here by itself: 1 pdev_tx, 2 pdev_rx, 3 peer.
    for (const auto &k : htt::stats_kinds) {
        std::printf("%s%u %s", separator, k.type, k.name);
        separator = ", ";
    }
    std::printf("\n  peer mac: xx:xx:xx:xx:xx:xx or xxxxxxxxxxxx\n");
}

// The buffer belongs to the caller, who gives it back through free_request. When memory runs out,
// len stays untouched.
void *alloc_request(uint32_t *len)
{
    void *buf = std::calloc(1, htt::request_size);
    if (buf != nullptr && len != nullptr)
        *len = htt::request_size;
    return buf;
}

void free_request(void *request) { std::free(request); }

// A statistics type by number or name; 0 when unknown.
uint16_t parse_type(const char *text)
{
    // Names must match exactly; "peer" and "3" both give 3.
    for (const auto &k : htt::stats_kinds)
        if (std::strcmp(text, k.name) == 0)
            return k.type;
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    unsigned long n = std::strtoul(text, &end, 10);
    // The range is checked before the narrowing: 65537 would otherwise become 1 and select
    // pdev_tx. A trailing character, as in "2x", is rejected through end.
    if (errno != 0 || end == text || *end != '\0' || n > 0xffff ||
        htt::find_kind(static_cast<uint16_t>(n)) == nullptr)
        return 0;
    return static_cast<uint16_t>(n);
}

// Expects the interface name in argv[1], which it does not read, the type in argv[2] and an
// optional peer in argv[3]. The buffer must hold htt::request_size bytes.
int parse_args(void *buf, int argc, char **argv)
{
    if (buf == nullptr || argc < 3 || argc > 4)
        return -1;
    htt::request r;
    r.type = parse_type(argv[2]);
    if (r.type == 0) {
        std::fprintf(stderr, "htt_fw_stats: unknown stats type %s\n", argv[2]);
        return -1;
    }
    if (argc == 4) {
        if (extract_mac_addr(r.peer_mac, argv[3]) != 0) {
            std::fprintf(stderr, "htt_fw_stats: invalid peer MAC address %s\n", argv[3]);
            return -1;
        }
        r.has_peer = true;
    }
    r.cookie = new_cookie();
    htt::encode_request(r, static_cast<uint8_t *>(buf));
    // Set only after everything was accepted, so a failed call leaves the earlier cookie in place.
    request_cookie_value = r.cookie;
    return 0;
}

uint32_t request_cookie() { return request_cookie_value; }

// A part too short for a header gives 0, which new_cookie never returns, so it cannot match a
// request.
uint32_t reply_cookie(const void *payload, uint32_t len)
{
    htt::reply_header h;
    if (!htt::decode_reply_header(static_cast<const uint8_t *>(payload), len, h))
        return 0;
    return h.cookie;
}

// Known tags are decoded only at their expected length; a counter with 4 bytes instead of 8 is
// dumped in hex like an unknown tag. The caller has checked that len bytes can be read.
void print_tlv(uint16_t tag, const uint8_t *value, uint16_t len)
{
    if (tag == htt::tag_peer_mac && len == 6) {
        char text[18];
        std::printf("  peer_mac: %s\n", qca_tools_mac_text(value, text));
        return;
    }
    const htt::counter *c = htt::find_counter(tag);
    if (c != nullptr && len == 8) {
        std::printf("  %s: %llu\n", c->name, static_cast<unsigned long long>(htt::get64(value)));
        return;
    }
    std::printf("  tag 0x%04x, %u bytes:\n", tag, len);
    qca_tools_hexdump(stdout, "    ", value, len);
}

// Returns -1 for a malformed part, 0 when more parts follow and 1 after the last.
int handle_reply(const void *payload, uint32_t len)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    htt::reply_header h;
    if (!htt::decode_reply_header(p, len, h)) {
        std::fprintf(stderr, "htt_fw_stats: reply part of %u bytes is too short\n", len);
        return -1;
    }
    // Cannot wrap around, because decoding the header required at least that many bytes.
    std::size_t stats_len = len - htt::reply_header_size;
    if (h.stats_len > stats_len) {
        std::fprintf(stderr, "htt_fw_stats: reply part claims %u bytes of stats but carries %zu\n",
                     h.stats_len, stats_len);
        return -1;
    }
    const uint8_t *stats = p + htt::reply_header_size;
    // Check every TLV before printing any, so that a broken part prints nothing.
    for (std::size_t at = 0; at < h.stats_len;) {
        std::size_t left = h.stats_len - at;
        // The header test comes first, so the length field is inside the data and the subtraction
        // cannot wrap.
        if (left < htt::tlv_header_size ||
            htt::get16(stats + at + 2) > left - htt::tlv_header_size) {
            std::fprintf(stderr, "htt_fw_stats: reply part has a broken TLV at byte %zu\n", at);
            return -1;
        }
        // Steps over the padding: a 6-byte MAC takes 4 + 8 = 12 bytes. If the last value comes
        // without its padding, the position passes the end and the loop stops.
        at += htt::tlv_header_size + htt::tlv_padded(htt::get16(stats + at + 2));
    }

    const htt::stats_kind *kind = htt::find_kind(h.type);
    bool last = (h.flags & htt::reply_last_part) != 0;
    if (kind != nullptr)
        std::printf("htt_fw_stats %s part %u%s:\n", kind->name, h.part, last ? " (last)" : "");
    else
        std::printf("htt_fw_stats type %u part %u%s:\n", h.type, h.part, last ? " (last)" : "");
    // Takes the same steps as the checking loop, so it needs no bounds tests of its own.
    for (std::size_t at = 0; at < h.stats_len;) {
        uint16_t tag = htt::get16(stats + at);
        uint16_t tlv_len = htt::get16(stats + at + 2);
        print_tlv(tag, stats + at + htt::tlv_header_size, tlv_len);
        at += htt::tlv_header_size + htt::tlv_padded(tlv_len);
    }
    std::fflush(stdout);
    return last ? 1 : 0;
}

// The initialisers go by position and must keep the field order of radiodump_module.
radiodump_module htt_module = {
    nullptr,           // next
    module_name,       // name
    print_help,        // help
    nullptr,           // reserved
    alloc_request,     // alloc_request
    parse_args,        // parse_args
    free_request,      // free_request
    request_cookie,    // request_cookie
    handle_reply,      // handle_reply
    reply_cookie,      // reply_cookie
    reply_timeout_ms,  // timeout_ms
};

__attribute__((constructor)) void register_htt_module()
{
    radiodump_module_register(&htt_module, sizeof htt_module);
}

// Once the library is unloaded, the structure and the functions it points to are gone, so the
// registration has to end first.
__attribute__((destructor)) void unregister_htt_module()
{
    radiodump_module_unregister(&htt_module);
}

}  // namespace
