// Frames that hivo_sendto hands to a real Unix socket at the relay's path.
#include "frame.h"
#include "payloads.h"
#include "relay_standin.h"
#include "testsupport.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {

// A node root with a listening socket where the relay's frame server would be.
class RelaySocket : public ::testing::Test {
protected:
    // NODE_ROOT is set and the listener is up before a test body runs, because connecting to a
    // Unix socket fails when nobody listens at its path.
    void SetUp() override
    {
        setenv("NODE_ROOT", node.root().c_str(), 1);
        server = std::make_unique<ts::unit_listener>(ts::frame_socket_path(node));
    }
    void TearDown() override { unsetenv("NODE_ROOT"); }

    // The bytes of the one frame waiting on the socket; empty when nobody connected.
    std::vector<uint8_t> take_frame()
    {
        auto units = server->take();
        // This check does not stop the test: if one call handed over two units, the failure is
        // reported and the first unit is still returned.
        EXPECT_LE(units.size(), 1u) << "one call hands over one frame";
        if (units.empty())
            return {};
        return std::vector<uint8_t>(units[0].begin(), units[0].end());
    }

    // Sends a private copy of the MAC text, because hivo_sendto writes into the text it is given
    // and the tests pass string literals here.
    int send(const char *mac, uint32_t ftype, uint32_t atype, const void *payload)
    {
        std::string scratch(mac);
        hivo_msg_type type{ftype, atype};
        return hivo_sendto(scratch.data(), &type, payload);
    }

    // Declared before the listener, so it is destroyed after it: the listener's socket path comes
    // from this node.
    ts::Node node{"frame"};
    std::unique_ptr<ts::unit_listener> server;
};

// Reads four bytes in host order. They are copied out because offsets such as 14 and 18 need not
// be aligned for a uint32_t. The caller must make sure that `at` + 4 bytes exist.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The frame's kind and len are in the host's order; the header crosses between nodes and is
// little-endian.
void expect_header(const std::vector<uint8_t> &frame, uint32_t len, uint32_t ftype, uint32_t atype)
{
    ASSERT_EQ(frame.size(), 1496u);
    EXPECT_EQ(u32_at(frame, 0), 2u);
    EXPECT_EQ(u32_at(frame, 4), len);
    const uint8_t mac[6] = {0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(frame.data() + 8, mac, 6), 0);
    EXPECT_EQ(load_le<uint32_t>(frame.data() + 14), ftype);
    EXPECT_EQ(load_le<uint32_t>(frame.data() + 18), atype);
}

// Also true when `at` is at or beyond the end, so it says nothing about the frame's size;
// expect_header checks that.
bool zero_from(const std::vector<uint8_t> &frame, size_t at)
{
    for (size_t i = at; i < frame.size(); ++i)
        if (frame[i] != 0)
            return false;
    return true;
}

}  // namespace

TEST_F(RelaySocket, SizeZeroTypeIsTheHeaderAlone)
{
    // The type has no payload, so a null pointer is accepted and the frame still has its full 1496
    // bytes, with zeros from 22 on.
    ASSERT_EQ(send("aa:BB:0c:DD:ee:FF", HIVO_INFO, INFO_ACK, nullptr), 0);
    auto frame = take_frame();
    expect_header(frame, 14, 0, 7);
    EXPECT_TRUE(zero_from(frame, 22));
}

TEST_F(RelaySocket, ListMessagesCopyTheirEntries)
{
    struct Case {
        uint32_t ftype, atype;
        size_t count_at, count_width, payload;
    } cases[] = {
        {HIVO_INFO, INFO_NODE_RADIOS, 34, 4, 98},
        {HIVO_INFO, INFO_NODE_CLIENTS, 24, 4, 88},
        {HIVO_WIFI, WIFI_SETTINGS, 8, 2, 300},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> payload(HIVO_MAX_PAYLOAD, 0x5A);
        std::memset(payload.data() + c.count_at, 0, c.count_width);
        payload[c.count_at] = 2;  // little-endian, as every payload integer
        ASSERT_EQ(send("aa:BB:0c:DD:ee:FF", c.ftype, c.atype, payload.data()), 0);
        auto frame = take_frame();
        expect_header(frame, static_cast<uint32_t>(14 + c.payload), c.ftype, c.atype);
        EXPECT_EQ(std::memcmp(frame.data() + 22, payload.data(), c.payload), 0);
        EXPECT_TRUE(zero_from(frame, 22 + c.payload)) << c.ftype << "," << c.atype;
    }
}

TEST_F(RelaySocket, UnknownPairIsSentAsHeaderOnly)
{
    uint8_t payload[64];
    std::memset(payload, 0x77, sizeof payload);
    // Pairs without a known payload size: the call succeeds and the type numbers go out as given,
    // but the 0x77 bytes must not reach the frame.
    for (auto [f, a] : {std::pair<uint32_t, uint32_t>{0, 9}, {1, 6}, {2, 1}, {7, 0}}) {
        ASSERT_EQ(send("aa:BB:0c:DD:ee:FF", f, a, payload), 0);
        auto frame = take_frame();
        expect_header(frame, 14, f, a);
        EXPECT_TRUE(zero_from(frame, 22));
    }
}

TEST_F(RelaySocket, OverlongOrNegativeCountSendsNothing)
{
    struct Case {
        uint32_t ftype, atype;
        size_t count_at;
        int32_t count;
    } cases[] = {
        {HIVO_INFO, INFO_NODE_RADIOS, 34, 48},
        {HIVO_INFO, INFO_NODE_RADIOS, 34, -1},
        {HIVO_INFO, INFO_NODE_CLIENTS, 24, 49},
        {HIVO_INFO, INFO_NODE_CLIENTS, 24, INT32_MIN},
        {HIVO_WIFI, WIFI_SETTINGS, 8, 11},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> payload(HIVO_MAX_PAYLOAD, 0);
        if (c.ftype == HIVO_WIFI)
            store_le<uint16_t>(payload.data() + c.count_at, static_cast<uint16_t>(c.count));
        else
            store_le<int32_t>(payload.data() + c.count_at, c.count);
        EXPECT_EQ(send("aa:BB:0c:DD:ee:FF", c.ftype, c.atype, payload.data()), -1);
        EXPECT_TRUE(take_frame().empty());
    }
    EXPECT_EQ(node.log_matching("[hivo_message] [E] hivo_sendto:").size(), 5u);

    // The largest lists that fit still go out.
    std::vector<uint8_t> payload(HIVO_MAX_PAYLOAD, 0);
    store_le<int32_t>(payload.data() + 34, 47);
    EXPECT_EQ(send("aa:BB:0c:DD:ee:FF", HIVO_INFO, INFO_NODE_RADIOS, payload.data()), 0);
    expect_header(take_frame(), 14 + 38 + 30 * 47, 0, 5);
}

TEST_F(RelaySocket, SplitsTheCallersMacTextAndLogsTheSend)
{
    // A writable array, since the call cuts the text at its first colon: afterwards it reads "aa".
    // A caller who needs the address again has to keep a copy.
    char mac[] = "aa:BB:0c:DD:ee:FF";
    hivo_msg_type type{HIVO_ACTION, ACTION_FACTORY_RESET};
    ASSERT_EQ(hivo_sendto(mac, &type, nullptr), 0);
    EXPECT_STREQ(mac, "aa");
    take_frame();
    auto lines = node.log_matching("Send msg to:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[hivo_message] [I] hivo_sendto:"), std::string::npos);
    // The record shows the address whole and in its original case although the caller's text is
    // cut by then, so the text for the log has to be taken before the split.
    EXPECT_NE(lines[0].find(" Send msg to: aa:BB:0c:DD:ee:FF, ftype: 1, atype: 5"), std::string::npos)
        << lines[0];
}

TEST_F(RelaySocket, BadMacSendsNothing)
{
    // Seven groups are one too many. transform_mac refuses them, and hivo_sendto passes the
    // failure on without handing over a frame.
    EXPECT_EQ(send("aa:BB:0c:DD:ee:FF:11", HIVO_INFO, INFO_ACK, nullptr), -1);
    EXPECT_TRUE(take_frame().empty());
    auto refused = node.log_matching("Bad value for mac address");
    ASSERT_EQ(refused.size(), 1u);
    // regex_match has to cover the whole record. The function named in it is transform_mac, so the
    // refusal is logged where it is found; 11 is the syslog priority for user facility (8) plus
    // error (3).
    EXPECT_TRUE(std::regex_match(refused[0], std::regex("<11> [^ ]+\\[[0-9]+\\]: \\[hivo_message\\] \\[E\\] "
                                                        "transform_mac:[0-9]+ Bad value for mac address")))
        << refused[0];
}

// Does not use the fixture, so no listener exists at the relay's path. The MAC is well formed,
// which leaves the connect as the step that fails.
TEST(HivoSendto, NoRelayIsAnError)
{
    ts::Node node("norelay");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    char mac[] = "00:11:22:33:44:55";
    hivo_msg_type type{HIVO_INFO, INFO_ACK};
    EXPECT_EQ(hivo_sendto(mac, &type, nullptr), -1);
    unsetenv("NODE_ROOT");
    // The log names the path without the node's root in front of it.
    auto lines = node.log_matching("Socket connect(/var/run/yorvex_hivo_msg_server) failed:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("failed:No such file or directory"), std::string::npos);
}

TEST(TransformMac, Cases)
{
    // A group is one or two hex digits, and a single digit is the low half of its byte, so "a"
    // gives 0x0A. A seventh group, a third digit or another character fails the whole text.
    struct Case {
        const char *text;
        int result;
        uint8_t bytes[6];
    } cases[] = {
        {"aa:BB:0c:DD:ee:FF", 0, {0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0xFF}},
        {"a:b:c:d:e:f", 0, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"00::11:22:33:44:55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},  // empty group skipped
        {"aa:bb:cc:dd:ee:ff:00", -1, {}},
        {"aaa:bb:cc:dd:ee:ff", -1, {}},
        {"aa:bg:cc:dd:ee:ff", -1, {}},
        {"aa:b-:cc:dd:ee:ff", -1, {}},
    };
    for (const auto &c : cases) {
        // transform_mac takes writable text, so each literal is copied first.
        std::string text(c.text);
        uint8_t out[6] = {};
        EXPECT_EQ(transform_mac(text.data(), out), c.result) << c.text;
        // After a failure the output bytes are not compared, so a caller should not count on what
        // they hold.
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.text;
        }
    }

    // No group at all: success, nothing written. Fewer groups: only those bytes.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    char empty[] = ":::";
    EXPECT_EQ(transform_mac(empty, out), 0);
    EXPECT_EQ(out[0], 9);
    char two[] = "01:02";
    // `out` still holds the nines here, so the 9 in the third byte shows it was left alone. A
    // return of 0 therefore does not mean that six bytes were written; callers should fill the
    // buffer first.
    EXPECT_EQ(transform_mac(two, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);
}

TEST(Catalogue, NamesAndSizes)
{
    EXPECT_STREQ(hivo_msg_name(0, 1), "info_join_offer");
    EXPECT_STREQ(hivo_msg_name(1, 4), "action_fw_upgrade");
    EXPECT_STREQ(hivo_msg_name(2, 0), "wifi_settings");
    // This pair has no name, yet its size below is 18: a null name does not mean an empty payload.
    EXPECT_EQ(hivo_msg_name(0, 2), nullptr);
    EXPECT_EQ(hivo_msg_name(3, 0), nullptr);
    // These sizes are found with a null payload pointer. The list types (0,5), (0,6) and (2,0) are
    // left out because their size depends on a count in the payload. Unknown pairs give 0, the
    // same as known types without a payload.
    const std::pair<std::pair<uint32_t, uint32_t>, long> fixed[] = {
        {{0, 0}, 512}, {{0, 1}, 177}, {{0, 2}, 18}, {{0, 3}, 54}, {{0, 4}, 126}, {{0, 7}, 0},
        {{0, 8}, 12},  {{1, 0}, 520}, {{1, 1}, 520}, {{1, 2}, 0}, {{1, 3}, 64}, {{1, 4}, 288},
        {{1, 5}, 0},   {{0, 99}, 0},  {{9, 9}, 0},
    };
    for (const auto &[pair, size] : fixed)
        EXPECT_EQ(hivo_payload_size(pair.first, pair.second, nullptr), size);
}

// One table for both received records: the bytes that arrived and the len they name. A frame
// also needs a whole header; an event of another type may be shorter.
TEST(WireRecords, OneLengthRuleForFramesAndEventRecords)
{
    // A record is an 8-byte head followed by data. len has to be at least 0, at most 1488 and at
    // most the received bytes minus 8: with 108 bytes received, 100 fits and 101 does not. A
    // record of 1500 bytes has room for 1492 data bytes, but 1489 is already refused.
    struct {
        const char *what;
        size_t received;  // bytes that arrived, at most the 1500 of an event record
        int32_t len;
        bool event_fits, frame_fits;
    } cases[] = {
        {"zero len, whole frame", sizeof(hivo_frame), 0, true, false},
        {"len below a header", sizeof(hivo_frame), 13, true, false},
        {"header only", sizeof(hivo_frame), 14, true, true},
        {"full data area", sizeof(hivo_frame), 1488, true, true},
        {"full data area in a record", sizeof(event_record), 1488, true, true},
        {"one beyond the data area", sizeof(hivo_frame), 1489, false, false},
        {"the record's whole room", sizeof(event_record), 1492, false, false},
        {"largest len", sizeof(event_record), INT32_MAX, false, false},
        {"negative len", sizeof(hivo_frame), -1, false, false},
        {"most negative len", sizeof(hivo_frame), INT32_MIN, false, false},
        {"len just within the bytes", 8 + 100, 100, true, true},
        {"len beyond the bytes", 8 + 100, 101, false, false},
        {"zero len, head only", 8, 0, true, false},
        {"short head", 7, 0, false, false},
        {"nothing", 0, 0, false, false},
    };
    uint8_t bytes[sizeof(event_record)];
    for (const auto &c : cases) {
        std::memset(bytes, 0xab, sizeof bytes);
        uint32_t word = 2;
        std::memcpy(bytes, &word, sizeof word);
        // The head is written even when a case says that 7 or 0 bytes arrived, so a reader that
        // ignored `received` would find a valid len here and fail the test.
        std::memcpy(bytes + 4, &c.len, sizeof c.len);
        using reader = bool (*)(const void *, size_t, wire_record &);
        const std::pair<reader, bool> readers[] = {{read_sender_frame, c.frame_fits},
                                                   {read_event_record, c.event_fits}};
        for (const auto &[read, fits] : readers) {
            // A new record for each read, so one reader's results cannot pass for the other's.
            wire_record r;
            EXPECT_EQ(read(bytes, c.received, r), fits) << c.what;
            // The head is reported even when the record is refused: a len of 1489 comes back in
            // r.len with r.data set. Callers must go by the returned bool before they use the
            // data.
            bool head = c.received >= 8;
            EXPECT_EQ(r.len, head ? c.len : -1) << c.what;
            EXPECT_EQ(r.word, head ? 2u : 0u) << c.what;
            EXPECT_EQ(r.data, head ? bytes + 8 : nullptr) << c.what;
        }
    }
    wire_record r;
    EXPECT_FALSE(read_event_record(nullptr, sizeof(event_record), r));
    EXPECT_EQ(r.len, -1);
}

TEST(UnixSocket, ReplacesAStaleFileAndOpensItToEveryone)
{
    ts::Node node("socket");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    // An ordinary file at the path would make bind fail with "address in use" unless it is removed
    // first.
    node.write_file("/var/run/stale", "left over");
    unique_fd fd(create_and_bind_unix_socket("/var/run/stale"));
    EXPECT_TRUE(fd);
    struct stat st;
    ASSERT_EQ(stat(node.path("/var/run/stale").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The umask normally narrows the mode of a new socket file, and on Linux connecting needs
    // write permission on it, so the exact mode matters to other users.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(make_socket_non_blocking(fd.get()), 0);
    EXPECT_EQ(make_socket_non_blocking(-1), -1);

    // A node path too long for a socket address is refused, never bound cut short.
    std::string deep = "/var/run/" + std::string(120, 'd');
    // A Linux socket address holds 108 bytes of path, so 120 characters are too long whatever the
    // node's root is.
    EXPECT_EQ(create_and_bind_unix_socket(deep.c_str()), -1);

    // A folder that does not exist: bind fails, logged with the node path.
    EXPECT_EQ(create_and_bind_unix_socket("/no/such/dir/sock"), -1);
    unsetenv("NODE_ROOT");
    EXPECT_EQ(node.log_matching("Bind(/no/such/dir/sock) failed: No such file or directory").size(), 1u);
    EXPECT_EQ(node.log_matching("failed: File name too long").size(), 1u);
}

TEST(PidFile, Operations)
{
    ts::Node node("pid");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    const char *path = "/var/run/test_pid";

    pid_file_op(path, nullptr, PID_WRITE);
    EXPECT_EQ(node.read_file(path), std::to_string(getpid()));
    int pid = 0;
    pid_file_op(path, &pid, PID_READ);
    EXPECT_EQ(pid, getpid());

    node.write_file(path, "not a number");
    pid = 77;
    pid_file_op(path, &pid, PID_READ);
    EXPECT_EQ(pid, 77);

    pid_file_op(path, nullptr, PID_REMOVE);
    EXPECT_FALSE(node.exists(path));
    pid = 77;
    pid_file_op(path, &pid, PID_READ);
    EXPECT_EQ(pid, -1);
    // A pid file that cannot be written is told once, in the log, with its node path.
    pid_file_op("/no/such/dir/pid", nullptr, PID_WRITE);
    EXPECT_EQ(node.log_matching("Write pid file(/no/such/dir/pid) failed: No such file or directory").size(), 1u);
    EXPECT_FALSE(node.exists("/no/such/dir/pid"));
    pid_file_op(path, nullptr, 9);      // any other mode removes; a missing file is no error
    pid_file_op(nullptr, &pid, PID_WRITE);
    pid_file_op(path, nullptr, PID_READ);  // null pid pointer: nothing happens

    // A folder that does not exist: nothing written, nothing reported.
    pid_file_op("/no/such/dir/pid", nullptr, PID_WRITE);
    EXPECT_FALSE(node.exists("/no/such/dir/pid"));
    unsetenv("NODE_ROOT");
}

TEST(GetMacaddr, LeavesTheBufferOnFailure)
{
    ts::Node node("ifmac");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    // Known bytes show whether a failed lookup wrote anything. The loopback call has to come last
    // because it overwrites them.
    uint8_t out[6] = {1, 2, 3, 4, 5, 6};
    get_macaddr(out, "no-such-if0", 6);
    // Linux interface names have at most 15 characters; this one is refused with its own message,
    // not looked up.
    get_macaddr(out, "a-name-far-too-long-for-an-interface", 6);
    get_macaddr(nullptr, "lo", 6);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[5], 6);
    get_macaddr(out, "lo", 6);  // loopback: all zeros
    EXPECT_EQ(out[0], 0);
    unsetenv("NODE_ROOT");
    EXPECT_EQ(node.log_matching("interface name is too long").size(), 1u);
    // The log shows \c where a message had no line feed at its end.
    EXPECT_EQ(node.log_matching("No such device\\c").size(), 1u);
}
