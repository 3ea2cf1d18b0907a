/*
 * Hands hand-built netlink events straight to fw_stats_event and checks which of them reach the
 * module and what is printed for the rest. The handler works on global state: target_ifname,
 * active_module, expected_cookie and reply_done, which SetUp sets to a waiting request before each
 * test. Two stub callbacks note in `rec` what they were given, so a test can tell an event dropped
 * before the cookie was read from one dropped because of it.
 */
#include "fw_stats_event.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/msg.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// What the test module was given, and what its handle_reply answers in turn.
struct recorder {
    int cookie_calls = 0;
    std::vector<bytes> replies;
    // Answers are used by position; once they run out, the stub answers 1, so a test that sets
    // none has its first reply complete the request.
    std::vector<int> answers;
} rec;

uint32_t test_reply_cookie(const void *payload, uint32_t len)
{
    ++rec.cookie_calls;
    uint32_t cookie = 0;
    // A payload too short for a cookie yields 0, which never equals the cookie these tests expect.
    if (len >= 4)
        std::memcpy(&cookie, payload, 4);
    return cookie;
}

int test_handle_reply(const void *payload, uint32_t len)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    rec.replies.emplace_back(p, p + len);  // reads every byte it was promised
    size_t i = rec.replies.size() - 1;
    return i < rec.answers.size() ? rec.answers[i] : 1;
}

// An attribute stream built with libnl, as a driver sends it.
bytes attributes(const std::vector<std::pair<int, bytes>> &attrs)
{
    nl_msg *msg = nlmsg_alloc();
    for (const auto &[type, value] : attrs)
        nla_put(msg, type, static_cast<int>(value.size()), value.data());
    // nlmsg_attrdata skips the netlink header, leaving the bare attribute stream. It is copied out
    // before nlmsg_free releases the message.
    nlmsghdr *nlh = nlmsg_hdr(msg);
    auto *begin = reinterpret_cast<uint8_t *>(nlmsg_attrdata(nlh, 0));
    bytes out(begin, begin + nlmsg_attrlen(nlh, 0));
    nlmsg_free(msg);
    return out;
}

bytes reply_payload(uint32_t cookie, uint8_t tail = 0xab)
{
    // Ten bytes, four of cookie and six of tail, are deliberately no multiple of four: the
    // attribute is padded by two bytes, so passing on the padded length would show up in the
    // comparison.
    bytes p(10, tail);
    std::memcpy(p.data(), &cookie, 4);
    return p;
}

// An event with a reply for `cookie` in attribute 19, behind another attribute.
bytes reply_event(uint32_t cookie, uint8_t tail = 0xab)
{
    return attributes({{1, {0xfa, 0, 0, 0}}, {fw_stats_reply_attr, reply_payload(cookie, tail)}});
}

constexpr uint32_t cookie = 0x1234abcd;

class FwStatsEvent : public testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is global and would otherwise carry calls and answers over from the
        // previous test.
        rec = recorder{};
        module_.name = "htt_fw_stats";
        module_.reply_cookie = test_reply_cookie;
        module_.handle_reply = test_handle_reply;
        std::memset(target_ifname, 0, sizeof target_ifname);
        std::strcpy(target_ifname, "wifi0");
        active_module = &module_;
        expected_cookie = cookie;
        reply_done.store(false);
    }

    // Standard output of one event.
    std::string deliver(const char *ifname, int subcmd, bytes data)
    {
        testing::internal::CaptureStdout();
        // Empty data is passed as a null pointer with length 0, the form of an event that carries
        // nothing.
        fw_stats_event(const_cast<char *>(ifname), subcmd, data.empty() ? nullptr : data.data(),
                       data.size());
        return testing::internal::GetCapturedStdout();
    }

    radiodump_module module_{};
};

TEST_F(FwStatsEvent, AMatchingReplyGoesToTheModuleWithThePayloadAlone)
{
    EXPECT_EQ(deliver("wifi0", 162, reply_event(cookie)), "");
    ASSERT_EQ(rec.replies.size(), 1u);
    // The module gets attribute 19's bytes and their length, not the whole event's length.
    EXPECT_EQ(rec.replies[0], reply_payload(cookie));
    EXPECT_TRUE(reply_done.load());
}

TEST_F(FwStatsEvent, OnlyAReturnOfOneCompletesTheRequest)
{
    // The first three answers, 0, 2 and -1, must leave the flag down, so neither "nonzero" nor
    // "negative" may count as complete.
    rec.answers = {0, 2, -1, 1};
    for (int i = 0; i < 3; ++i) {
        deliver("wifi0", 162, reply_event(cookie, static_cast<uint8_t>(i)));
        EXPECT_FALSE(reply_done.load()) << "part " << i;
    }
    deliver("wifi0", 162, reply_event(cookie, 3));
    EXPECT_TRUE(reply_done.load());
    EXPECT_EQ(rec.replies.size(), 4u);

    // Once complete, later events are not handed on.
    deliver("wifi0", 162, reply_event(cookie, 4));
    EXPECT_EQ(rec.replies.size(), 4u);
}

TEST_F(FwStatsEvent, EventsForAnotherInterfaceOrSubCommandAreIgnored)
{
    // Near misses around "wifi0": one character changed, one added, one missing, an empty name and
    // a null one, then two wrong sub-commands under the right name.
    struct {
        const char *ifname;
        int subcmd;
    } unrelated[] = {{"wifi1", 162}, {"wifi0x", 162}, {"wifi", 162}, {"", 162},
                     {nullptr, 162}, {"wifi0", 161},  {"wifi0", 0}};
    for (const auto &e : unrelated)
        EXPECT_EQ(deliver(e.ifname, e.subcmd, reply_event(cookie)), "");
    // The cookie was never asked for, so the name and sub-command are checked before the payload
    // is looked at.
    EXPECT_EQ(rec.cookie_calls, 0);
    EXPECT_TRUE(rec.replies.empty());
    EXPECT_FALSE(reply_done.load());
}

TEST_F(FwStatsEvent, TheFirstSixteenBytesOfTheInterfaceNameDecide)
{
    std::memcpy(target_ifname, "abcdefghijklmnop", 16);  // a full field, not terminated
    // Differs only in the sixteenth character and is refused; the next name differs only from the
    // seventeenth on and is accepted.
    deliver("abcdefghijklmnoX", 162, reply_event(cookie));
    EXPECT_TRUE(rec.replies.empty());
    deliver("abcdefghijklmnopqrst", 162, reply_event(cookie));
    EXPECT_EQ(rec.replies.size(), 1u);
}

TEST_F(FwStatsEvent, AReplyWithAnotherCookieIsIgnored)
{
    EXPECT_EQ(deliver("wifi0", 162, reply_event(cookie + 1)), "");
    // One call here against none in the tests above: the event got as far as the cookie
    // comparison.
    EXPECT_EQ(rec.cookie_calls, 1);
    EXPECT_TRUE(rec.replies.empty());
    EXPECT_FALSE(reply_done.load());
}

TEST_F(FwStatsEvent, MalformedAttributesAreAnInvalidEvent)
{
    bytes truncated = reply_event(cookie);
    // The stream is 24 bytes: 8 for the first attribute, then 14 for attribute 19 and 2 of
    // padding. Cutting 3 leaves 21, one short of the 22 that attribute 19 claims; cutting 2 would
    // take only padding.
    truncated.resize(truncated.size() - 3);   // attribute 19 runs past the end
    bytes short_header = {0x02, 0x00, 0x13};  // less than an attribute header
    // A length of 0 is less than the four-byte header, and a walk that stepped by it would never
    // advance.
    bytes zero_length = {0x00, 0x00, 0x13, 0x00, 0, 0, 0, 0};
    for (const bytes &data : {truncated, short_header, zero_length})
        EXPECT_EQ(deliver("wifi0", 162, data), "INVALID EVENT\n");
    EXPECT_EQ(rec.cookie_calls, 0);
    EXPECT_FALSE(reply_done.load());
}

TEST_F(FwStatsEvent, AnEventWithoutAttribute19HasNullData)
{
    // Attribute 18 holds a payload that would match, so the attribute's type alone makes the
    // difference.
    EXPECT_EQ(
        deliver("wifi0", 162, attributes({{1, {0xfa, 0, 0, 0}}, {18, reply_payload(cookie)}})),
        "ERROR!! radiodump received with NULL data\n");
    EXPECT_EQ(deliver("wifi0", 162, {}), "ERROR!! radiodump received with NULL data\n");
    EXPECT_EQ(rec.cookie_calls, 0);
    EXPECT_FALSE(reply_done.load());
}

}  // namespace
