/*
 * Checks the simulated firmware by passing encoded requests straight to answer and decoding the
 * events it returns, so no driver or thread takes part and no delay is waited for. request_bytes
 * and radio_with build the input without the setup parser; reply_of and tags_of unpack the output
 * with libnl and the wire helpers. The last two tests are about something else: the messages that
 * carry commands, acks and events, encoded and decoded again or refused.
 */
#include "htt_stats_wire.h"
#include "nl_messages.h"
#include "sim_firmware.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>

#include <set>

namespace {

using namespace nl80211_sim;
using bytes = std::vector<uint8_t>;

// The default cookie is the one the tests look for in the replies. `peer` sets only has_peer; the
// MAC is filled in either way.
bytes request_bytes(uint16_t type, bool peer = false, uint32_t cookie = 0xc0ffee)
{
    htt::request r;
    r.cookie = cookie;
    r.type = type;
    r.has_peer = peer;
    const uint8_t mac[6] = {0x00, 0x03, 0x7f, 0xaa, 0xbb, 0xcc};
    std::copy(mac, mac + 6, r.peer_mac);
    bytes out(htt::request_size);
    htt::encode_request(r, out.data());
    return out;
}

radio radio_with(std::vector<event_kind> kinds)
{
    radio r;
    r.ifname = "wifi0";
    for (auto k : kinds) {
        event e;
        e.kind = k;
        // The setup parser would supply this default; a radio built by hand needs it, or the event
        // would be raised on an empty interface name.
        if (k == event_kind::other_ifname)
            e.ifname = "other0";
        r.events.push_back(e);
    }
    return r;
}

// Attribute 19 of an event's data, checked to be a well-formed stream.
bytes reply_of(const raised_event &e)
{
    // nla_parse takes the highest attribute type, 61, and fills one slot per type from 0, hence 62
    // slots.
    nlattr *tb[62];
    auto *head = reinterpret_cast<nlattr *>(const_cast<uint8_t *>(e.data.data()));
    EXPECT_EQ(nla_parse(tb, 61, head, static_cast<int>(e.data.size()), nullptr), 0);
    EXPECT_NE(tb[attr_generic_cmd], nullptr);
    // EXPECT_NE does not end the function, so the pointer is tested again before it is read.
    if (tb[attr_generic_cmd] != nullptr) {
        EXPECT_EQ(nla_get_u32(tb[attr_generic_cmd]), stats_generic_cmd);
    }
    // An event without a reply gives an empty result, which the no-data check below relies on.
    if (tb[attr_reply] == nullptr)
        return {};
    auto *p = static_cast<uint8_t *>(nla_data(tb[attr_reply]));
    return bytes(p, p + nla_len(tb[attr_reply]));
}

// The TLV tags of a reply part.
std::vector<uint16_t> tags_of(const bytes &reply)
{
    htt::reply_header h;
    EXPECT_TRUE(htt::decode_reply_header(reply.data(), reply.size(), h));
    std::vector<uint16_t> tags;
    // Walks as many bytes as the header claims, so it suits only replies whose stats_len matches
    // what they carry, not an overlong one.
    for (size_t at = htt::reply_header_size; at < htt::reply_header_size + h.stats_len;) {
        tags.push_back(htt::get16(&reply[at]));
        // The value's length sits 2 bytes into the TLV, after the tag. The step uses the padded
        // length, or the next tag would be read from the padding.
        at += htt::tlv_header_size + htt::tlv_padded(htt::get16(&reply[at + 2]));
    }
    return tags;
}

TEST(SimFirmware, SplitsTheStatisticsOverTheParts)
{
    std::vector<raised_event> events;
    // With a peer the list has 8 TLVs: the MAC, six counters and the private one. The three parts
    // carry 2, 3 and 3 of them.
    bytes req = request_bytes(htt::stats_pdev_rx, true);
    ASSERT_TRUE(answer(radio_with({event_kind::part, event_kind::part, event_kind::reply}),
                       req.data(), req.size(), events));
    ASSERT_EQ(events.size(), 3u);
    std::vector<uint16_t> all;
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].ifname, "wifi0");
        EXPECT_EQ(events[i].subcmd, stats_event);
        bytes reply = reply_of(events[i]);
        htt::reply_header h;
        ASSERT_TRUE(htt::decode_reply_header(reply.data(), reply.size(), h));
        EXPECT_EQ(h.cookie, 0xc0ffeeu);
        EXPECT_EQ(h.type, htt::stats_pdev_rx);
        EXPECT_EQ(h.part, i + 1);
        // Only the third event is a `reply`, so it alone has the last-part flag.
        EXPECT_EQ(h.flags & htt::reply_last_part, i == 2 ? htt::reply_last_part : 0);
        EXPECT_EQ(reply.size(), htt::reply_header_size + h.stats_len);
        for (uint16_t t : tags_of(reply))
            all.push_back(t);
    }
    // Peer MAC, the six counters, the vendor TLV: each once, in order.
    EXPECT_EQ(all, (std::vector<uint16_t>{htt::tag_peer_mac, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                          0x7f01}));
    // Tag 0x13 is 19 and the type is 2, so 19 * 1000 + 2.
    EXPECT_EQ(counter_value(htt::stats_pdev_rx, 0x13), 19002u);
}

TEST(SimFirmware, RaisesTheUnrelatedAndBrokenEventsItIsSetUpFor)
{
    std::vector<raised_event> events;
    bytes req = request_bytes(htt::stats_pdev_tx);
    ASSERT_TRUE(answer(
        radio_with({event_kind::other_cookie, event_kind::other_ifname, event_kind::other_subcmd,
                    event_kind::no_data, event_kind::overlong, event_kind::malformed}),
        req.data(), req.size(), events));
    // One event per kind, in the order of the list above, which the indexes below follow.
    ASSERT_EQ(events.size(), 6u);
    htt::reply_header h;
    bytes r = reply_of(events[0]);
    ASSERT_TRUE(htt::decode_reply_header(r.data(), r.size(), h));
    EXPECT_NE(h.cookie, 0xc0ffeeu);
    EXPECT_EQ(events[1].ifname, "other0");
    EXPECT_FALSE(reply_of(events[1]).empty());
    EXPECT_EQ(events[2].subcmd, other_event);
    EXPECT_TRUE(reply_of(events[3]).empty());
    r = reply_of(events[4]);
    ASSERT_TRUE(htt::decode_reply_header(r.data(), r.size(), h));
    // The header claims 8 bytes more than follow it.
    EXPECT_EQ(h.stats_len, r.size() - htt::reply_header_size + 8);

    // The malformed one's reply attribute runs past the end of the data.
    nlattr *pos;
    // The loop stops at an attribute that claims more than is left and leaves the remainder in
    // `rem`. A well-formed stream would be used up, with nothing remaining.
    int rem;
    auto *head = reinterpret_cast<nlattr *>(events[5].data.data());
    nla_for_each_attr(pos, head, static_cast<int>(events[5].data.size()), rem) {}
    EXPECT_GT(rem, 0);
}

TEST(SimFirmware, DoesNotUnderstandOtherRequests)
{
    std::vector<raised_event> events;
    bytes req = request_bytes(htt::stats_pdev_tx);
    req[0] ^= 0xff;
    EXPECT_FALSE(answer(radio_with({event_kind::reply}), req.data(), req.size(), events));
    // Built afresh, so that the missing last byte is the only thing wrong with the second request.
    req = request_bytes(htt::stats_pdev_tx);
    EXPECT_FALSE(answer(radio_with({event_kind::reply}), req.data(), req.size() - 1, events));
}

TEST(NlMessages, CommandsAcksAndEventsSurviveTheRoundTrip)
{
    command c{"wifi0", 74, 250, {1, 2, 3, 4, 5}};
    command back;
    uint32_t seq = 0;
    ASSERT_TRUE(decode_command(encode_command(c, 42), back, seq));
    EXPECT_EQ(seq, 42u);
    EXPECT_EQ(back.ifname, "wifi0");
    EXPECT_EQ(back.vendor_cmd, 74u);
    EXPECT_EQ(back.generic_cmd, 250u);
    EXPECT_EQ(back.data, c.data);

    int error = 0;
    // A negative error code has to come back with its sign.
    ASSERT_TRUE(decode_ack(encode_ack(42, -19), seq, error));
    EXPECT_EQ(seq, 42u);
    EXPECT_EQ(error, -19);

    vendor_event e{"wifi1", 162, {9, 8, 7}}, got;
    ASSERT_TRUE(decode_event(encode_event(e), got));
    EXPECT_EQ(got.ifname, "wifi1");
    EXPECT_EQ(got.subcmd, 162u);
    EXPECT_EQ(got.data, e.data);
}

// Each message is cut short or of another kind than the decoder expects.
TEST(NlMessages, TruncatedOrForeignMessagesAreRefused)
{
    bytes msg = encode_event({"wifi1", 162, {9, 8, 7}});
    vendor_event e;
    command c;
    uint32_t seq;
    int error;
    EXPECT_FALSE(decode_event(bytes(msg.begin(), msg.end() - 4), e));
    // Ten bytes are less than a netlink header, which takes 16.
    EXPECT_FALSE(decode_event(bytes(msg.begin(), msg.begin() + 10), e));
    EXPECT_FALSE(decode_command(msg, c, seq));  // an event has no command's vendor data
    EXPECT_FALSE(decode_ack(msg, seq, error));
    EXPECT_FALSE(decode_event(encode_ack(1, 0), e));
}

}  // namespace
