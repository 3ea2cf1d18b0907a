// The relay stand-ins against real clients: hivo_sendto for the frame socket, a plain
// connection for the event socket and for connections of other sizes.
#include "relay_standin.h"

#include "frame.h"
#include "payloads.h"
#include "testsupport.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends `bytes` with one send() on a fresh connection, so the receiver can take them as one unit.
// A send cut short counts as failure, and MSG_NOSIGNAL turns a peer that has gone into false
// instead of a SIGPIPE that would end the test.
bool hand_over(const std::string &path, const std::string &bytes)
{
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return connect_unix(fd.get(), path) == 0 &&
           send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// hivo_sendto runs inside the test process, so NODE_ROOT is set here just for the call and removed
// again, which keeps later tests from using this node's root. The copy of the MAC gives the call a
// writable buffer.
int post_ack(const ts::Node &node, const char *mac_text)
{
    setenv("NODE_ROOT", node.root().c_str(), 1);
    std::string mac = mac_text;
    hivo_msg_type type{HIVO_INFO, INFO_ACK};
    int r = hivo_sendto(mac.data(), &type, nullptr);
    unsetenv("NODE_ROOT");
    return r;
}

TEST(FrameSocket, KeepsWholeFramesCountsOthersAndHandsEachToTheHandler)
{
    ts::Node node("frames");
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    ts::frame_socket relay(node, [&](const hivo_frame &f) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(ts::mac_of(f));
    });
    ASSERT_EQ(post_ack(node, "02:00:00:00:00:0a"), 0);
    // A short unit between two frames: it counts among the three units but not among the two
    // frames, so frames[1] is the one from 0b.
    ASSERT_TRUE(hand_over(ts::frame_socket_path(node), "short"));
    ASSERT_EQ(post_ack(node, "02:00:00:00:00:0b"), 0);
    ASSERT_TRUE(relay.wait_frames(2));
    ASSERT_TRUE(relay.server().wait_units(3));
    auto frames = relay.frames();
    EXPECT_EQ(ts::mac_of(frames[0]), "02:00:00:00:00:0A");
    EXPECT_EQ(ts::header_of(frames[1]).atype, static_cast<uint32_t>(INFO_ACK));
    EXPECT_EQ(ts::payload_of(frames[1]), "");
    EXPECT_EQ(relay.short_frames(), 1);
    std::lock_guard<std::mutex> lock(seen_mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"02:00:00:00:00:0A", "02:00:00:00:00:0B"}));
}

TEST(FrameSocket, AListenerReadsWhatIsWaitingAndNothingElse)
{
    ts::Node node("listener");
    ts::unit_listener relay(ts::frame_socket_path(node));
    EXPECT_TRUE(relay.take().empty());
    ASSERT_EQ(post_ack(node, "02:00:00:00:00:0c"), 0);
    // 2000 bytes are more than a frame, yet the listener keeps the unit whole; frames_of() then
    // drops it by its size.
    ASSERT_TRUE(hand_over(ts::frame_socket_path(node), std::string(2000, 'x')));
    auto units = relay.take();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].size(), sizeof(hivo_frame));
    EXPECT_EQ(units[1], std::string(2000, 'x'));
    EXPECT_EQ(ts::frames_of(units).size(), 1u) << "only a unit of 1496 bytes is a frame";
    EXPECT_TRUE(relay.take().empty());
}

TEST(FrameSocket, APayloadIsNeverReadPastTheFrame)
{
    hivo_frame f;
    std::memset(&f, 0, sizeof f);
    f.len = 5;  // shorter than the header
    EXPECT_EQ(ts::payload_of(f), "");
    f.len = static_cast<uint32_t>(sizeof f.data + 1);
    EXPECT_EQ(ts::payload_of(f), "");
    // `len` counts the header and the payload, so header size + 3 means three payload bytes: the
    // 'a' and two zeros left by memset. The expected string needs its explicit length, since a
    // plain literal would end at the first zero.
    f.len = static_cast<uint32_t>(sizeof(hivo_header) + 3);
    f.data[sizeof(hivo_header)] = 'a';
    EXPECT_EQ(ts::payload_of(f), std::string("a\0\0", 3));
}

TEST(EventServer, WritesRecordsToTheReactorThatConnected)
{
    ts::Node node("events");
    std::string path = node.path(HIVO_EVENT_SERVER_PATH);
    ts::event_server relay(path);
    EXPECT_FALSE(relay.write_bytes("x")) << "nobody to write to yet";
    unique_fd reactor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect_unix(reactor.get(), path), 0);
    ASSERT_TRUE(relay.accept_reactor(5000));
    std::string record =
        ts::event_bytes(2, ts::message_data("02:00:00:00:00:01", HIVO_INFO, INFO_ACK, "hi"));
    ASSERT_EQ(record.size(), sizeof(event_record));
    ASSERT_TRUE(relay.write_bytes(record));
    event_record got;
    size_t n = 0;
    // A stream socket may return a record in pieces, so reading goes on until the whole
    // event_record is there; a 0 or -1 fails at once instead of looping.
    while (n < sizeof got) {
        ssize_t r = read(reactor.get(), reinterpret_cast<char *>(&got) + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(got.type, 2u);
    // `len` covers the header and the two bytes of "hi", while the record sent keeps its full
    // size.
    EXPECT_EQ(got.len, sizeof(hivo_header) + 2);
    EXPECT_EQ(got.data[5], 0x01);
    relay.close_reactor();
    char byte;
    EXPECT_EQ(read(reactor.get(), &byte, 1), 0) << "the relay went away";
    EXPECT_THROW(ts::message_data("not a mac", 1, 1, ""), std::runtime_error);
}

}  // namespace
