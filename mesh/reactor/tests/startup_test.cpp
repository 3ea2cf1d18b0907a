// Start-up, stop and the receive loop of hivo_reactor.
#include "emulation.h"
#include "files.h"
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <fstream>
#include <iterator>
#include <string>

#include <csignal>

using namespace rt;

namespace {

size_t count_lines(const ts::Node &node, const std::string &text)
{
    return node.log_matching(text).size();
}

// The size test must come first: for a line of 3 characters and an end of 5, the subtraction would
// wrap around and compare() would throw.
size_t count_endings(const ts::Node &node, const std::string &end)
{
    size_t n = 0;
    for (const auto &line : node.log())
        if (line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0)
            ++n;
    return n;
}

}  // namespace

// Only the exact board model M7X gives the Plus name. The longer M7X2, an empty and an unknown
// model fall back to the plain one. Each case starts its own node, since the identity is read at
// start-up.
TEST(ReactorStartup, LogsIdentityAndAnswersWithModelNameRule)
{
    struct Case {
        const char *board_model;
        const char *model;
    } cases[] = {
        {"M7X", "HivoPlus-300A"}, {"M7X2", "Hivo-300A"}, {"", "Hivo-300A"}, {"X1", "Hivo-300A"}};
    for (const auto &c : cases) {
        node_facts facts;
        facts.role = "init";
        facts.board_model = c.board_model;
        facts.serial = "SN0042";
        // The four parts arrive as numbers in the identity: 3, 10, 7 and 45. The leading zero of
        // 045 must not make it octal, which would give 37.
        facts.version = "3.10.7.045";
        facts.base_mac = "00:11:22:33:44:55";
        reactor_node n("startup", facts);
        n.start_reactor();
        EXPECT_TRUE(n.node.wait_for_log("[hivo_reactor] [I] read_identity:")) << c.board_model;
        auto line = n.node.log_matching("Role is init, Serial No. = SN0042, FW Ver. = 3.10.7.045");
        // ASSERT rather than EXPECT, because line[0] is read next and must exist.
        ASSERT_EQ(line.size(), 1u);
        // rfind with position 0 tests for a prefix. <14> is the syslog priority of facility user
        // at level info: 1 * 8 + 6.
        EXPECT_EQ(line[0].rfind("<14> hivo_reactor[", 0), 0u) << line[0];

        info_join_offer offer{};
        offer.offer_id = 1;
        // A join offer makes a node of role init answer with its identity, which is how the test
        // gets to see the fields.
        n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, offer);
        ASSERT_TRUE(n.wait_frames(1));
        auto f = n.frames()[0];
        // The size must be exact before the copy below, which reads a whole info_node_identity
        // from the payload.
        ASSERT_EQ(f.payload.size(), sizeof(info_node_identity));
        info_node_identity id;
        std::memcpy(&id, f.payload.data(), sizeof id);
        EXPECT_EQ(get_text(id.model), c.model) << c.board_model;
        EXPECT_EQ(get_text(id.serial), "SN0042");
        EXPECT_EQ(id.fw_major, 3);
        EXPECT_EQ(id.fw_minor, 10);
        EXPECT_EQ(id.fw_patch, 7);
        EXPECT_EQ(id.fw_build, 45);
        EXPECT_EQ(get_text(id.base_mac), "00:11:22:33:44:55");
    }
}

TEST(ReactorStartup, RelayAbsentEndsWith255AndNoPidFile)
{
    reactor_node n("norelay");
    // The socket has to be gone before the reactor runs, so that its connect fails with "No such
    // file or directory".
    n.remove_event_socket();
    auto r = n.node.run({"hivo_reactor"});
    // An exit status keeps only the low 8 bits, so 255 is also what an exit with -1 shows.
    EXPECT_EQ(r.status, 255);
    // The failed connect is the one error logged; the shutdown lines that follow it are not at
    // error level.
    EXPECT_EQ(count_lines(n.node, "[hivo_reactor] [E] "), 1u);
    EXPECT_EQ(count_lines(n.node, "connect(/var/run/yorvex_hivo_msg_event_handler_server) failed: "
                                  "No such file or directory"),
              1u);
    EXPECT_EQ(count_lines(n.node, "] [I] main:"), 2u);
    EXPECT_EQ(count_lines(n.node, "Exiting..."), 1u);
    EXPECT_EQ(count_endings(n.node, " Exit"), 1u);
    EXPECT_FALSE(n.node.exists(HIVO_REACTOR_PID_PATH));
}

namespace {
// True while the main thread of `pid` is blocked in a receive (recv is the recvfrom system call).
// Under an emulator the kernel shows the host's system call numbers, which are not this
// program's: there the process asleep in the kernel is all that can be seen.
bool waits_in_receive(pid_t pid)
{
    std::string proc = "/proc/" + std::to_string(pid);
    if (under_emulator()) {
        std::string text = read_file(proc + "/stat");
        // The process name stands in parentheses and may itself contain one, so the last ')' is
        // searched. The state letter follows after a space: in "12 (a) b) S 1" it is the S, two
        // places behind the last ')'.
        size_t end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
    }
    // The file begins with the number of the system call the process is blocked in. For a running
    // process it holds the word "running" instead, so reading a number fails and the result is
    // false.
    std::ifstream in(proc + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_recvfrom;
}
}  // namespace

// A signal breaks off the blocked recv, which the reactor reports before it leaves its loop and
// shuts down in order.
TEST(ReactorStartup, SigtermWhileIdleStopsAtOnceAndRemovesPidFile)
{
    reactor_node n("sigterm");
    n.start_reactor();
    EXPECT_EQ(n.node.pid_file(HIVO_REACTOR_PID_PATH), n.reactor_pid());
    // The signal must arrive during the recv. Sent earlier, it would interrupt something else and
    // the "Interrupted system call" line expected below might not appear.
    ASSERT_TRUE(ts::wait_until([&] { return waits_in_receive(n.reactor_pid()); }));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(n.stop_reactor(), 0);
    // The bound is wide enough for a slow machine, yet shows that the stop does not wait for a
    // further event.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    auto log = n.node.log();
    std::vector<std::string> tail;
    for (const auto &line : log)
        if (line.find("recv() failed") != std::string::npos ||
            line.find("Exiting...") != std::string::npos || line.substr(line.size() - 5) == " Exit")
            tail.push_back(line);
    // Exactly these three lines, in this order: the interrupted recv, "Exiting..." and the last "
    // Exit". The count also guards the indexing below.
    ASSERT_EQ(tail.size(), 3u);
    // <11> is facility user at level error: 1 * 8 + 3.
    EXPECT_NE(tail[0].find("<11> hivo_reactor["), std::string::npos);
    EXPECT_NE(tail[0].find("recv() failed: Interrupted system call"), std::string::npos);
    EXPECT_NE(tail[1].find("Exiting..."), std::string::npos);
    EXPECT_NE(tail[2].find("Exit"), std::string::npos);
    EXPECT_FALSE(n.node.exists(HIVO_REACTOR_PID_PATH));
}

// A close by the other side makes recv return 0, which is no error. So the reactor ends with
// status 0 and logs no failed recv, unlike after a signal.
TEST(ReactorStartup, RelayClosingTheConnectionEndsTheReactor)
{
    reactor_node n("relayclose");
    n.start_reactor();
    n.events().close_reactor();
    EXPECT_EQ(n.node.wait(n.reactor_pid()), 0);
    EXPECT_EQ(count_lines(n.node, "recv() failed"), 0u);
    EXPECT_EQ(count_lines(n.node, "Exiting..."), 1u);
    EXPECT_FALSE(n.node.exists(HIVO_REACTOR_PID_PATH));
}

TEST(ReactorLoop, IgnoresOtherEventTypesAndUnknownPairs)
{
    reactor_node n("ignore");
    n.start_reactor();
    size_t mark = n.mark();
    info_text text;
    set_text(text.text, "not a message");
    // The data is a complete, valid text message, so the event type alone is the reason why it is
    // ignored.
    std::string data = message_data(CAP_MAC, HIVO_INFO, INFO_TEXT, bytes_of(text));
    for (uint32_t type : {0u, 1u, 4u, 5u, 6u, 7u, 8u})
        n.write_event(event_bytes(type, data));
    // The logged len is the header plus the payload: 6 bytes of MAC and two numbers of 4 make 14,
    // and 14 + 18 = 32. The two messages below have no payload, so their len is 14.
    n.deliver(CAP_MAC, 0, 2, std::string(18, '\x01'));
    n.deliver(CAP_MAC, 3, 0, "");
    n.deliver(CAP_MAC, 1, 9, "");
    n.sync();

    EXPECT_EQ(count_lines(n.node, "not a message"), 0u);
    EXPECT_EQ(count_lines(n.node, "Receive data from MAC"), 5u);  // three pairs and two syncs
    EXPECT_EQ(
        count_lines(n.node, "Receive data from MAC 0A:1B:2C:3D:4E:5F len: 32, ftype: 0, atype: 2"),
        1u);
    EXPECT_EQ(
        count_lines(n.node, "Receive data from MAC 0A:1B:2C:3D:4E:5F len: 14, ftype: 3, atype: 0"),
        1u);
    // An unknown pair is logged as received but is not an error, and it starts no program and
    // sends no frame.
    EXPECT_EQ(count_lines(n.node, "[E]"), 0u);
    EXPECT_TRUE(n.calls_since(mark).empty());
    EXPECT_TRUE(n.frames_stay_at(0));
    EXPECT_TRUE(ts::Node::alive(n.reactor_pid()));
}

TEST(ReactorLoop, LogsTextsWholeAtNoticeLevel)
{
    reactor_node n("text");
    n.start_reactor();
    // Different letters at both ends show a cut on either side, which a row of equal letters would
    // hide.
    std::string text(511, 'x');
    text[0] = 'A';
    text[510] = 'Z';
    info_text payload;
    set_text(payload.text, text);
    n.deliver(CAP_MAC, HIVO_INFO, INFO_TEXT, payload);
    n.sync();
    auto lines = n.node.log_matching("Receive Msg: A");
    ASSERT_EQ(lines.size(), 1u);
    // <13> is facility user at level notice: 1 * 8 + 5.
    EXPECT_NE(lines[0].find("<13> hivo_reactor["), std::string::npos);
    EXPECT_NE(lines[0].find("]: Receive Msg: " + text), std::string::npos);
    // The line must end with the text, so nothing is added behind the Z.
    EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text);
}

TEST(ReactorLoop, ReadsRecordsThatArriveInPiecesAndDropsHeaderlessOnes)
{
    reactor_node n("pieces");
    n.start_reactor();

    // A record shorter than its header: dropped with a line, the loop goes on.
    n.write_event(event_bytes(HIVO_EVENT_MESSAGE, message_data(CAP_MAC, 0, 0, "").substr(0, 9)));

    // A whole record written in three pieces is read as one.
    info_text text;
    set_text(text.text, "in pieces");
    std::string record = event_bytes(HIVO_EVENT_MESSAGE,
                                     message_data(CAP_MAC, HIVO_INFO, INFO_TEXT, bytes_of(text)));
    // Each piece is read before the next is written.
    n.write_event(record.substr(0, 5));
    ASSERT_TRUE(n.events().wait_read());
    n.write_event(record.substr(5, 700));
    ASSERT_TRUE(n.events().wait_read());
    n.write_event(record.substr(705));
    n.sync();

    EXPECT_EQ(count_lines(n.node, "Drop message of 9 bytes: shorter than its header"), 1u);
    EXPECT_EQ(count_lines(n.node, "Receive Msg: in pieces"), 1u);
    EXPECT_EQ(count_lines(n.node, "Receive data from MAC"), 4u);  // with the two syncs
}

// Each bad record is followed by another one, and the sync at the end still gets through: a bad
// len costs one message, not the place in the stream.
TEST(ReactorLoop, DropsMessagesWhoseLenBreaksTheRecordRule)
{
    reactor_node n("badlen");
    n.start_reactor();
    info_text text;
    set_text(text.text, "bad len");
    std::string data = message_data(CAP_MAC, HIVO_INFO, INFO_TEXT, bytes_of(text));
    // Beyond the 1488 data bytes a message has, the whole room of a record, negative.
    for (int64_t len : {int64_t(1489), int64_t(1492), int64_t(0xffffffff)})
        n.write_event(event_bytes(HIVO_EVENT_MESSAGE, data, len));
    // A record of another type with a bad len is ignored like any other of its type.
    n.write_event(event_bytes(4, data, 0xffffffff));
    n.sync();

    EXPECT_EQ(count_lines(n.node, "Receive Msg: bad len"), 0u);
    // The len is shown as a signed 32-bit number, so 0xffffffff appears as -1.
    for (const char *line : {"Drop message with bad len 1489", "Drop message with bad len 1492",
                             "Drop message with bad len -1"})
        EXPECT_EQ(count_lines(n.node, line), 1u) << line;
    // Three lines for four bad records: the one of type 4 is passed over without a line.
    EXPECT_EQ(count_lines(n.node, "Drop message with bad len"), 3u);
    EXPECT_EQ(count_lines(n.node, "Receive data from MAC"), 2u);  // the two syncs only
    EXPECT_TRUE(ts::Node::alive(n.reactor_pid()));
}

TEST(ReactorLoop, ReadsNothingBeyondTheRecordLength)
{
    reactor_node n("len");
    n.start_reactor();
    // The text runs on past len: only the bytes within len count, the rest reads as zero.
    std::string data = message_data(CAP_MAC, HIVO_INFO, INFO_TEXT, std::string(100, 'q'));
    // 14 bytes of header and 20 of text: of the 100 letters sent, 20 count.
    n.write_event(event_bytes(HIVO_EVENT_MESSAGE, data, 14 + 20));
    n.sync();
    EXPECT_EQ(count_lines(n.node, "Receive Msg: " + std::string(20, 'q')), 1u);
    // The search for 20 letters would also find a longer run, so the search for 21 is needed to
    // show that the text stops there.
    EXPECT_EQ(count_lines(n.node, "Receive Msg: " + std::string(21, 'q')), 0u);
}
