// hivo_capture on a node: it taps the relay's frame socket, passes every frame on unchanged,
// writes them as a capture the dissector reads, and gives the relay its socket back.
#include "frame.h"
#include "payloads.h"
#include "relay_standin.h"
#include "testsupport.h"
#include "tshark.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

// The connection closes on return. For a torn frame that end of stream lets the tap stop reading
// at once, without waiting for its time-out.
bool hand_over(const std::string &path, const std::string &bytes)
{
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect_unix(fd.get(), path) < 0)
        return false;
    return send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Builds a full-size frame whatever the payload's length, with the unused rest zero. len counts
// the mesh header and the payload, so an acknowledgement without payload has just the header's
// size. The receiver is fixed at 02:00:00:00:00:0b, which the capture rows are checked against.
std::string frame_bytes(uint32_t ftype, uint32_t atype, const void *payload, size_t len)
{
    hivo_frame f{};
    f.kind = HIVO_FRAME_KIND;
    f.len = static_cast<uint32_t>(sizeof(hivo_header) + len);
    hivo_header h{};
    const uint8_t to[6] = {0x02, 0, 0, 0, 0, 0x0b};
    std::memcpy(h.mac, to, 6);
    h.ftype = ftype;
    h.atype = atype;
    std::memcpy(f.data, &h, sizeof h);
    if (len > 0)
        std::memcpy(f.data + sizeof h, payload, len);
    return std::string(reinterpret_cast<const char *>(&f), sizeof f);
}

// 0 means the path is missing. The waits below test for that as well, so a missing name is not
// taken for a new socket.
ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Hands over a whole frame with payload, one without and a torn one. With -c 3 the capture ends by
// itself after the third, so its exit status, the returned socket and the finished file can all be
// checked.
TEST(HivoCapture, TapsTheRelaySocketPassesFramesOnAndGivesItBack)
{
    ASSERT_TRUE(have_tshark()) << "tshark is not installed (scripts/bootstrap installs it)";
    ts::Node node("capture");
    std::string sock = node.path(HIVO_MSG_SERVER_PATH);
    ts::unit_server relay(sock);  // the relay, keeping what arrives
    // Taken before the capture starts, to tell the relay's own socket from the tap's later on.
    ino_t relay_ino = inode(sock);

    std::string capture = node.path("/tmp/relay.pcapng");
    pid_t pid = node.start({ts::bin("hivo_capture"), "-w", capture, "-i", "cap", "-s", "02:00:00:00:00:0a", "-c", "3"});
    ASSERT_GT(pid, 0);
    // A changed inode shows that the tap holds the name. A frame sent earlier would go straight to
    // the relay, and the capture would wait for a third one.
    ASSERT_TRUE(ts::wait_until([&] { return inode(sock) != relay_ino && inode(sock) != 0; }))
        << node.read_file("/var/log/hivo_capture.out");

    hivo_payload cmd;
    cmd.run_command.requester_pid = 4242;
    set_text(cmd.run_command.command, "uci get system.@system[0].hostname");
    std::string run = frame_bytes(HIVO_ACTION, ACTION_RUN_COMMAND, cmd.bytes, sizeof(action_run_command));
    std::string ack = frame_bytes(HIVO_INFO, INFO_ACK, nullptr, 0);
    std::string torn = run.substr(0, 100);  // a program that gives up half way
    ASSERT_TRUE(hand_over(sock, run));
    ASSERT_TRUE(hand_over(sock, ack));
    ASSERT_TRUE(hand_over(sock, torn));
    // By the time the process has ended its tap has been destroyed, so the checks of the socket
    // names below need no waiting.
    EXPECT_EQ(node.wait(pid), 0) << node.read_file("/var/log/hivo_capture.out");

    // The relay got every frame as the programs sent it (its server takes them on a thread of
    // its own), and its socket has its name again.
    EXPECT_TRUE(ts::wait_until([&] { return relay.units().size() >= 3; }));
    // Order matters in this comparison: the tap serves one connection after another and passes
    // each on before it accepts the next.
    EXPECT_EQ(relay.units(), (std::vector<std::string>{run, ack, torn}));
    // The same inode proves that the first socket came back under its name, not merely that some
    // socket is there.
    EXPECT_EQ(inode(sock), relay_ino);
    EXPECT_FALSE(node.exists(std::string(HIVO_MSG_SERVER_PATH) + ".tapped"));
    // This frame reaches the relay directly, making four units there while the capture keeps its
    // three rows.
    ASSERT_TRUE(hand_over(sock, ack));
    EXPECT_TRUE(ts::wait_until([&] { return relay.units().size() == 4; }));

    std::string err;
    auto rows = tshark_fields(capture, {"hivo.type", "hivo.local", "hivo.sender", "hivo.receiver",
                                        "hivo.run_command.requester_pid", "hivo.run_command.command",
                                        "frame.interface_name", "frame.comment"},
                              err);
    ASSERT_EQ(rows.size(), 3u) << err;
    // The "1" is the CAPTURE_LOCAL flag, the sender comes from -s and the receiver from the
    // frame's header. The last column is empty because a whole frame that the relay took gets no
    // comment.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"action_run_command", "1", "02:00:00:00:00:0a", "02:00:00:00:00:0b",
                                                 "4242", "uci get system.@system[0].hostname", "cap", ""}));
    EXPECT_EQ(rows[1][0], "info_ack");
    // The torn frame is kept whole, as it came, with a comment.
    EXPECT_EQ(rows[2][7], "100 bytes instead of a 1496-byte frame (all of them follow)");
}

// Runs without -c, so the capture lasts until SIGTERM and has to survive a restart of the relay in
// between.
TEST(HivoCapture, FollowsTheRelayWhenItBindsItsSocketAgainAndRefusesASecondTap)
{
    ts::Node node("capture-rebind");
    std::string sock = node.path(HIVO_MSG_SERVER_PATH);
    auto relay = std::make_unique<ts::unit_server>(sock);
    ino_t first = inode(sock);
    std::string capture = node.path("/tmp/relay.pcapng");
    pid_t pid = node.start({ts::bin("hivo_capture"), "-w", capture});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ts::wait_until([&] { return inode(sock) != first && inode(sock) != 0; }));

    // The second capture finds the .tapped name and gives up with status 1 before changing any
    // names, so the first tap stays in place for the rest of the test.
    ts::Result second = node.run({ts::bin("hivo_capture"), "-w", node.path("/tmp/second.pcapng")});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another capture runs"), std::string::npos) << second.err;

    // The relay starts again: it binds a new socket over the tap's.
    relay.reset();
    relay = std::make_unique<ts::unit_server>(sock);
    ino_t again = inode(sock);
    // The tap compares inodes at the start of each serve_one, so it moves in front of the new
    // socket once its current poll of at most 250 ms has run out.
    ASSERT_TRUE(ts::wait_until([&] { return inode(sock) != again && inode(sock) != 0; }));
    std::string ack = frame_bytes(HIVO_INFO, INFO_ACK, nullptr, 0);
    ASSERT_TRUE(hand_over(sock, ack));
    // The new server starts with no units, so a single one shows that the frame reached the
    // restarted relay.
    EXPECT_TRUE(ts::wait_until([&] { return relay->units().size() == 1; }));

    ASSERT_TRUE(ts::signal_process(pid, SIGTERM));
    EXPECT_EQ(node.wait(pid), 0);
    // The tap has to give back the second socket; the link to the first became stale with the
    // restart and was dropped.
    EXPECT_EQ(inode(sock), again);
    EXPECT_FALSE(node.exists(std::string(HIVO_MSG_SERVER_PATH) + ".tapped"));
}
