// The "htt_fw_stats" module as radiodump sees it: this program carries radiodump's module
// interface, so the library registers its module while it loads, before main.
#include "htt_stats_wire.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives the module through the function pointers of its interface and checks what comes back.
// Requests go from a command line through parse_args into a buffer that the wire decoder reads
// again; replies are encoded here, handed to handle_reply, and judged by its result and captured
// output. The helpers use the looked-up module without a null check, so the fixture has to prove
// the lookup before a case body runs.
radiodump_module *htt() { return radiodump_find_module("htt_fw_stats"); }

// A request buffer of the module, released on every way out.
struct request_buffer {
    // Must stay declared before data: members are initialized in this order, and alloc_request
    // writes the size through &len. The other way round, the 0 would overwrite that size.
    uint32_t len = 0;
    void *data = htt()->alloc_request(&len);
    // One object owns one allocation. A copy would release the same pointer twice, so cases keep
    // the buffer local and pass it by reference.
    ~request_buffer() { htt()->free_request(data); }
};

// Takes args by value because argv needs writable strings. Messages on stderr are captured and
// dropped, so only the result of parse_args counts.
int parse(request_buffer &buf, std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // Ends argv as main's does, outside the count: three arguments give argc 3 and a null argv[3].
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int r = htt()->parse_args(buf.data, static_cast<int>(args.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return r;
}

using bytes = std::vector<uint8_t>;

bytes counter_tlv(uint16_t tag, uint64_t value)
{
    bytes out, v(8);
    htt::put64(v.data(), value);
    htt::append_tlv(out, tag, v.data(), 8);
    return out;
}

// claim_extra raises only the length in the header, not the bytes carried, which makes a reply
// that promises more statistics than it holds.
bytes reply(uint32_t cookie, uint16_t type, uint8_t part, bool last, const bytes &stats,
            int claim_extra = 0)
{
    bytes out(htt::reply_header_size + stats.size());
    htt::reply_header h;
    h.cookie = cookie;
    h.type = type;
    h.part = part;
    h.flags = last ? htt::reply_last_part : 0;
    h.stats_len = static_cast<uint16_t>(stats.size() + claim_extra);
    htt::encode_reply_header(h, out.data());
    std::copy(stats.begin(), stats.end(), out.begin() + htt::reply_header_size);
    return out;
}

struct handled {
    int result;
    std::string out, err;
};

// Both captures end on each call, because GoogleTest allows one active capture per stream and
// cases call this repeatedly.
handled handle(const bytes &payload)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = htt()->handle_reply(payload.data(), static_cast<uint32_t>(payload.size()));
    std::string err = testing::internal::GetCapturedStderr();
    return {r, testing::internal::GetCapturedStdout(), err};
}

// Every case needs the module that the library registered while it loaded.
class HttFwStats : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the case body, so no helper dereferences a
    // null module.
    void SetUp() override { ASSERT_NE(htt(), nullptr) << "htt_fw_stats is not registered"; }
};

TEST_F(HttFwStats, RegistersItselfWhileTheLibraryLoads)
{
    radiodump_module *m = htt();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->reserved, nullptr);
    EXPECT_EQ(m->timeout_ms, 2000);
    request_buffer buf;
    ASSERT_NE(buf.data, nullptr);
    EXPECT_EQ(buf.len, htt::request_size);
}

TEST_F(HttFwStats, BuildsTheRequestFromTheCommandLine)
{
    struct {
        std::vector<std::string> args;
        uint16_t type;
        bool has_peer;
    } valid[] = {
        {{"radiodump", "wifi0", "pdev_tx"}, htt::stats_pdev_tx, false},
        {{"radiodump", "wifi0", "2"}, htt::stats_pdev_rx, false},
        {{"radiodump", "wifi1", "peer", "00:03:7f:aa:bb:cc"}, htt::stats_peer, true},
        {{"radiodump", "wifi1", "3", "00037FAABBCC"}, htt::stats_peer, true},
    };
    for (auto &c : valid) {
        request_buffer buf;
        ASSERT_EQ(parse(buf, c.args), 0) << c.args[2];
        htt::request r;
        ASSERT_TRUE(htt::decode_request(static_cast<uint8_t *>(buf.data), buf.len, r));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.has_peer, c.has_peer);
        if (c.has_peer) {
            EXPECT_EQ(bytes(r.peer_mac, r.peer_mac + 6),
                      (bytes{0x00, 0x03, 0x7f, 0xaa, 0xbb, 0xcc}));
        }
        // Zero cannot mark a request, since reply_cookie returns 0 for a payload too short to hold
        // a cookie.
        EXPECT_NE(r.cookie, 0u);
        EXPECT_EQ(htt()->request_cookie(), r.cookie);
    }
}

TEST_F(HttFwStats, RefusesBadArguments)
{
    // 0 and 4 sit just outside the types 1 to 3. 65537 would turn into the valid type 1 if it were
    // cut to 16 bits before the range check.
    std::vector<std::vector<std::string>> invalid = {
        {"radiodump", "wifi0"},
        {"radiodump", "wifi0", "0"},
        {"radiodump", "wifi0", "4"},
        {"radiodump", "wifi0", "pdev"},
        {"radiodump", "wifi0", "1x"},
        {"radiodump", "wifi0", "65537"},
        {"radiodump", "wifi0", "peer", "00-03-7f-aa-bb-cc"},
        {"radiodump", "wifi0", "peer", "0g:03:7f:aa:bb:cc"},
        {"radiodump", "wifi0", "peer", "00:03:7f:aa:bb:cc", "extra"},
    };
    for (auto &args : invalid) {
        request_buffer buf;
        EXPECT_NE(parse(buf, args), 0) << args.back();
    }
}

TEST_F(HttFwStats, HelpNamesTheStatsTypes)
{
    std::vector<std::string> args = {"/usr/sbin/radiodump", "wifi0", "x"};
    std::vector<char *> argv = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    testing::internal::CaptureStdout();
    htt()->help(3, argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: /usr/sbin/radiodump <ifname> <stats type> [<peer mac>]\n"
              "  stats type: 1 pdev_tx, 2 pdev_rx, 3 peer\n"
              "  peer mac: xx:xx:xx:xx:xx:xx or xxxxxxxxxxxx\n");
}

TEST_F(HttFwStats, PrintsEachPartAndCompletesOnTheLast)
{
    bytes mac = {0x00, 0x03, 0x7f, 0xaa, 0xbb, 0xcc}, mac_tlv, vendor;
    htt::append_tlv(mac_tlv, htt::tag_peer_mac, mac.data(), 6);
    bytes first = mac_tlv;
    // The value is above 4294967295, so a counter cut to 32 bits would print differently.
    bytes c = counter_tlv(0x0021, 123456789012ull);
    first.insert(first.end(), c.begin(), c.end());
    bytes raw = {1, 2, 3, 4, 5};
    htt::append_tlv(vendor, 0x7f01, raw.data(), 5);

    bytes part1 = reply(9, htt::stats_peer, 1, false, first);
    EXPECT_EQ(htt()->reply_cookie(part1.data(), static_cast<uint32_t>(part1.size())), 9u);
    handled h = handle(part1);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.out, "htt_fw_stats peer part 1:\n"
                     "  peer_mac: 00:03:7F:AA:BB:CC\n"
                     "  peer_tx_bytes: 123456789012\n");
    h = handle(reply(9, htt::stats_peer, 2, true, vendor));
    EXPECT_EQ(h.result, 1);
    EXPECT_EQ(h.out, "htt_fw_stats peer part 2 (last):\n"
                     "  tag 0x7f01, 5 bytes:\n"
                     "    0000: 01 02 03 04 05\n");
    // A type without a name prints as its number, and a last part with empty statistics still
    // completes with 1.
    h = handle(reply(9, 7, 1, true, {}));
    EXPECT_EQ(h.result, 1);
    EXPECT_EQ(h.out, "htt_fw_stats type 7 part 1 (last):\n");
}

TEST_F(HttFwStats, RefusesBrokenRepliesWithoutPrintingThem)
{
    bytes good = counter_tlv(0x0001, 5);
    // The counter's value has 8 bytes; a length of 12, written after the two tag bytes, reaches 4
    // bytes too far.
    bytes broken_tlv = good;
    htt::put16(&broken_tlv[2], 12);  // value runs past the statistics
    bytes cases[] = {
        bytes(htt::reply_header_size - 1, 0),
        reply(9, 1, 1, true, good, 4),  // claims more statistics than it carries
        reply(9, 1, 1, true, broken_tlv), reply(9, 1, 1, true, {0x01, 0x00}),  // half a TLV header
    };
    for (const bytes &payload : cases) {
        handled h = handle(payload);
        EXPECT_EQ(h.result, -1);
        EXPECT_EQ(h.out, "");
        EXPECT_NE(h.err.find("htt_fw_stats: reply part"), std::string::npos) << h.err;
    }
    uint8_t three[3] = {9, 0, 0};
    EXPECT_EQ(htt()->reply_cookie(three, 3), 0u);
}

}  // namespace
