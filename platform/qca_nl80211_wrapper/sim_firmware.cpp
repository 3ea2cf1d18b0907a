/*
 * Builds the vendor events that answer one statistics request. answer decodes the request, has
 * statistics list the TLVs, and walks the radio's events: reply_part encodes a header and a range
 * of TLVs, and attributes wraps those bytes in netlink attributes. Ordinary parts share the list
 * between them, while the other kinds each start from a whole reply or none and differ in one
 * detail. Nothing is kept between calls, and delays are only copied into the result, not waited
 * for.
 */
#include "sim_firmware.h"

#include "htt_stats_wire.h"

#include <netlink/attr.h>
#include <netlink/msg.h>

#include <algorithm>
#include <memory>

namespace nl80211_sim {

namespace {

// A statistics TLV, as the firmware lists them before splitting them into parts.
struct tlv {
    uint16_t tag;
    std::vector<uint8_t> value;
};

// A vendor-specific TLV that the host library does not know: printed as raw bytes.
constexpr uint16_t tag_vendor_private = 0x7f01;

// The order is fixed: peer MAC if requested, the counters of the type, then the private TLV. A
// type that find_kind does not know has no counters, but the list still ends with the private TLV
// and so is never empty.
std::vector<tlv> statistics(const htt::request &req)
{
    std::vector<tlv> all;
    if (req.has_peer)
        all.push_back({htt::tag_peer_mac, std::vector<uint8_t>(req.peer_mac, req.peer_mac + 6)});
    const htt::stats_kind *kind = htt::find_kind(req.type);
    for (std::size_t i = 0; kind != nullptr && i < kind->count; ++i) {
        std::vector<uint8_t> value(8);
        htt::put64(value.data(), counter_value(req.type, kind->counters[i].tag));
        all.push_back({kind->counters[i].tag, value});
    }
    all.push_back({tag_vendor_private, {0xde, 0xad, 0xbe, 0xef, 0x01}});
    return all;
}

// One reply part: the header, then TLVs [first, last) of `all`.
std::vector<uint8_t> reply_part(const htt::request &req, uint32_t cookie, uint8_t part, bool last,
                                const std::vector<tlv> &all, std::size_t first, std::size_t end,
                                uint16_t claim_extra = 0)
{
    // An empty range is allowed and gives a header with no statistics after it.
    std::vector<uint8_t> stats;
    for (std::size_t i = first; i < end; ++i)
        htt::append_tlv(stats, all[i].tag, all[i].value.data(),
                        static_cast<uint16_t>(all[i].value.size()));
    std::vector<uint8_t> out(htt::reply_header_size + stats.size());
    htt::reply_header h;
    h.cookie = cookie;
    h.type = req.type;
    h.part = part;
    h.flags = last ? htt::reply_last_part : 0;
    // claim_extra raises only the length in the header; the bytes that follow stay the same. With
    // 40 bytes of statistics and an extra of 8, the header says 48.
    h.stats_len = static_cast<uint16_t>(stats.size() + claim_extra);
    htt::encode_reply_header(h, out.data());
    std::copy(stats.begin(), stats.end(), out.begin() + htt::reply_header_size);
    return out;
}

using msg_ptr = std::unique_ptr<nl_msg, decltype(&nlmsg_free)>;

// The event's attribute data: the generic sub-command it answers, then the reply (if any).
std::vector<uint8_t> attributes(const std::vector<uint8_t> *reply)
{
    // A libnl message does not grow as attributes are put in, so the room is set aside here.
    msg_ptr msg(nlmsg_alloc_size(65536), nlmsg_free);
    if (!msg)
        return {};
    // Must come first: malformed_attributes finds the reply attribute by its place after this one.
    nla_put_u32(msg.get(), attr_generic_cmd, stats_generic_cmd);
    if (reply != nullptr)
        nla_put(msg.get(), attr_reply, static_cast<int>(reply->size()), reply->data());
    nlmsghdr *nlh = nlmsg_hdr(msg.get());
    // Copies the attribute stream without the netlink header, as the message is freed on return.
    auto *begin = reinterpret_cast<uint8_t *>(nlmsg_attrdata(nlh, 0));
    return std::vector<uint8_t>(begin, begin + nlmsg_attrlen(nlh, 0));
}

// Attribute data whose reply attribute claims more bytes than there are.
std::vector<uint8_t> malformed_attributes(const std::vector<uint8_t> &reply)
{
    std::vector<uint8_t> data = attributes(&reply);
    // The first attribute is a 4-byte header and a 4-byte value, so the reply attribute starts at
    // offset 8.
    std::size_t reply_at = NLA_ALIGN(NLA_HDRLEN + 4);
    auto *attr = reinterpret_cast<nlattr *>(data.data() + reply_at);
    // The reply is the last attribute, with at most 3 bytes of padding after it, so 64 more bytes
    // reach past the end. The data itself keeps its size.
    attr->nla_len = static_cast<uint16_t>(attr->nla_len + 64);
    return data;
}

}  // namespace

// Lets a reader tell which counter was reported: type 2 with tag 0x13 (19) gives 19 * 1000 + 2 =
// 19002.
uint64_t counter_value(uint16_t type, uint16_t tag)
{
    return static_cast<uint64_t>(tag) * 1000 + type;
}

// `events` is replaced only when the request decodes; on false it keeps its old content.
bool answer(const radio &radio, const uint8_t *request, std::size_t len,
            std::vector<raised_event> &events)
{
    htt::request req;
    if (!htt::decode_request(request, len, req))
        return false;
    std::vector<tlv> all = statistics(req);

    // The parts of this request's reply share its statistics in order.
    std::size_t parts = 0;
    // Only these two kinds divide by `parts` below, so it is at least 1 whenever it is used.
    for (const auto &e : radio.events)
        parts += e.kind == event_kind::part || e.kind == event_kind::reply;
    std::size_t part = 0;

    events.clear();
    for (const auto &e : radio.events) {
        raised_event out;
        out.delay_ms = e.delay_ms;
        out.ifname = radio.ifname;
        std::vector<uint8_t> whole = reply_part(req, req.cookie, 1, true, all, 0, all.size());
        switch (e.kind) {
        case event_kind::part:
        case event_kind::reply: {
            // Integer division gives adjoining ranges that cover the list exactly: 8 TLVs over 3
            // parts become [0,2), [2,5) and [5,8). With more parts than TLVs, some ranges are
            // empty.
            std::size_t first = part * all.size() / parts;
            std::size_t end = (part + 1) * all.size() / parts;
            // Raised after the range is worked out and before the header is built, so part numbers
            // start at 1. The last-part flag follows the event's kind, not its position.
            ++part;
            std::vector<uint8_t> p = reply_part(req, req.cookie, static_cast<uint8_t>(part),
                                                e.kind == event_kind::reply, all, first, end);
            out.data = attributes(&p);
            break;
        }
        case event_kind::other_cookie: {
            std::vector<uint8_t> p =
                reply_part(req, req.cookie ^ 0x5a5a5a5a, 1, true, all, 0, all.size());
            out.data = attributes(&p);
            break;
        }
        case event_kind::other_ifname:
            out.ifname = e.ifname;
            out.data = attributes(&whole);
            break;
        case event_kind::other_subcmd:
            out.subcmd = other_event;
            out.data = attributes(&whole);
            break;
        case event_kind::malformed:
            out.data = malformed_attributes(whole);
            break;
        case event_kind::no_data:
            out.data = attributes(nullptr);
            break;
        case event_kind::overlong: {
            std::vector<uint8_t> p = reply_part(req, req.cookie, 1, true, all, 0, all.size(), 8);
            out.data = attributes(&p);
            break;
        }
        }
        events.push_back(out);
    }
    return true;
}

}  // namespace nl80211_sim
