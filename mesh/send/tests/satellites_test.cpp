// hivo_send -b: every satellite in status 3 of the node's real database.
#include "send_node.h"

#include <string>
#include <vector>

namespace sendtest {
namespace {

// Adds five satellites to the node, three of them in status 3. The tests compare the addresses of
// the frames that reach the relay, in order of arrival, with those three.
class SatellitesTest : public SendNode {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the database that the insert below fills.
        SendNode::SetUp();
        // Rows 2 and 4 must be left out because of their status. Row 3 is stored with a lower-case
        // `aa` but expected as `AA`, since the frames are compared by their address and not by the
        // stored spelling.
        sql("INSERT INTO satellites (id, serial_no, mac_bh, status) VALUES "
            "(1, 'S1', 'AA:00:00:00:00:01', 3), (2, 'S2', 'AA:00:00:00:00:02', 1), "
            "(3, 'S3', 'aa:00:00:00:00:03', 3), (4, 'S4', 'AA:00:00:00:00:04', 0), "
            "(5, 'S5', 'AA:00:00:00:00:05', 3)");
    }

    // Keeps the order of the frames, so that a comparison checks the sequence as well as the set.
    static std::vector<std::string> macs(const std::vector<hivo_frame> &frames)
    {
        std::vector<std::string> out;
        for (const auto &f : frames)
            out.push_back(mac_of(f));
        return out;
    }

    const std::vector<std::string> in_status_3 = {"AA:00:00:00:00:01", "AA:00:00:00:00:03",
                                                  "AA:00:00:00:00:05"};
};

TEST_F(SatellitesTest, OneFramePerSatelliteInStoreOrder)
{
    relay_standin relay(node);
    auto r = send({"-f", "2", "-a", "0", "-b"});
    EXPECT_EQ(r.status, 0);
    // The frames are read after this wait, not right after the tool's exit, so a relay that lags
    // behind does not fail the test.
    ASSERT_TRUE(relay.wait_frames(3));
    EXPECT_EQ(macs(relay.frames()), in_status_3);
    for (const auto &f : relay.frames())
        EXPECT_EQ(f.len, 14u + 300u);
    // The complete call list is compared: one query serves all three satellites, and the filter on
    // the status is left to rowctl.
    EXPECT_EQ(node.calls("rowctl"),
              (std::vector<std::vector<std::string>>{
                  {"rowctl", "select", "satellites", "-c", "mac_bh", "-w", "status=3"}}));
}

TEST_F(SatellitesTest, RemoteCommandWaitsForEachSatelliteInTurn)
{
    // One reply per satellite. The middle one has no text and shows up as the empty line between
    // "first" and "last".
    relay_standin relay(node, relay_standin::reactor(node, {{1, "first"}, {2, ""}, {7, "last"}}));
    auto r = send({"-f", "1", "-a", "0", "-c", "uptime", "-b", "-t", "10"});
    EXPECT_EQ(r.status, 7);  // the last satellite's status
    EXPECT_EQ(r.out, "first\n\nlast\n");
    // No wait_frames() is needed: the tool ended only after three replies, and the reactor writes
    // a reply in answer to a frame.
    auto frames = relay.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(macs(frames), in_status_3);
    auto pids = logged_pids();
    // One process sends the three requests, so they carry the same requester pid and their replies
    // arrive at the same FIFO path one after the other.
    ASSERT_EQ(pids.size(), 1u);
    for (const auto &f : frames) {
        action_run_command request;
        std::memcpy(&request, f.data + sizeof(hivo_header), sizeof request);
        EXPECT_EQ(request.status_only, 1);  // -b asks for the status alone
        EXPECT_EQ(request.requester_pid, pids[0]);
        EXPECT_EQ(get_text(request.command), "uptime");
    }
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(SatellitesTest, OrderOfMAndB)
{
    // Shared by both runs, so the frame counts add up: 4 from the first run, then 1 more from the
    // second.
    relay_standin relay(node);
    ASSERT_EQ(send({"-f", "0", "-a", "0", "-c", "x", "-m", "BB:00:00:00:00:09", "-b"}).status, 0);
    ASSERT_TRUE(relay.wait_frames(4));
    // With -m before -b the given address comes first and the stored ones follow it.
    std::vector<std::string> expected{"BB:00:00:00:00:09"};
    expected.insert(expected.end(), in_status_3.begin(), in_status_3.end());
    EXPECT_EQ(macs(relay.frames()), expected);

    ASSERT_EQ(send({"-f", "0", "-a", "0", "-c", "x", "-b", "-m", "BB:00:00:00:00:09"}).status, 0);
    ASSERT_TRUE(relay.wait_frames(5));
    // Index 4 is the first frame of the second run, where -m after -b takes the place of the
    // stored addresses.
    EXPECT_EQ(mac_of(relay.frames()[4]), "BB:00:00:00:00:09");
    // -b still ran its query, and later frames came from the -m address alone.
    EXPECT_EQ(node.calls("rowctl").size(), 2u);
    // Gives a sixth frame 300 milliseconds to turn up before its absence counts as proven.
    EXPECT_FALSE(relay.wait_frames(6, 300));
}

TEST_F(SatellitesTest, NoSatelliteInStatus3SendsNothing)
{
    sql("UPDATE satellites SET status=1");
    relay_standin relay(node);
    // With no destination there is nothing to wait for: the output stays empty, where a wait
    // without reply would print "Timeout" and end with 255.
    auto r = send({"-f", "1", "-a", "0", "-c", "uptime", "-b", "-t", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(relay.frames().empty());
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(SatellitesTest, StoredTextsAreOnlyEverAddresses)
{
    sql("DELETE FROM satellites");
    // The doubled quote is SQL for one quote inside the text, and char(10) puts a line break into
    // the third value. The first value would create a file if it ever reached a shell.
    sql("INSERT INTO satellites (mac_bh, status) VALUES "
        "('$(touch " + node.path("/tmp/pwned") + ")', 3), ('AA:00:00:00:00:01''; x', 3), "
        "('CC:00:00:00:00:02' || char(10) || 'zz', 3), ('DD:00:00:00:00:03', 3)");
    relay_standin relay(node);
    EXPECT_EQ(send({"-f", "0", "-a", "0", "-c", "x", "-b"}).status, 0);
    ASSERT_TRUE(relay.wait_frames(3));
    // A text is cut to 17 characters; only the first line of a value is an address line.
    EXPECT_EQ(macs(relay.frames()),
              (std::vector<std::string>{"AA:00:00:00:00:01", "CC:00:00:00:00:02",
                                        "DD:00:00:00:00:03"}));
    EXPECT_FALSE(node.exists("/tmp/pwned"));
    // Of the four rows only the first is refused, its first 17 characters being no address. A
    // second line in the log would mean that the `zz` after the line break had been taken for an
    // address too.
    EXPECT_EQ(node.log_matching("Bad value for mac address").size(), 1u);
}

TEST_F(SatellitesTest, EverySatelliteOfAListBeyondTheFirstCaptureIsAddressed)
{
    // 28 addresses fill the first 512-byte capture; 29, and a list of several times that
    // size, are read whole.
    relay_standin relay(node);
    // The number of frames from earlier rounds, as the relay keeps them all: 0, then 28, then 57.
    size_t before = 0;
    // An address line is 17 characters and a newline. 28 of them are 504 bytes, 29 are 522 and 100
    // are 1800.
    for (int count : {28, 29, 100}) {
        SCOPED_TRACE(count);
        sql("DELETE FROM satellites");
        std::string values;
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            char mac[24];
            // The counter stays below 100, 0x63, so two hexadecimal digits are enough and each
            // address is different.
            std::snprintf(mac, sizeof mac, "AA:00:00:00:01:%02X", i);
            expected.push_back(mac);
            values += std::string(values.empty() ? "" : ", ") + "('" + mac + "', 3)";
        }
        // The extra row has status 1; it would show up as a frame too many if the filter failed.
        sql("INSERT INTO satellites (mac_bh, status) VALUES " + values +
            ", ('AA:00:00:00:02:00', 1)");
        EXPECT_EQ(send({"-f", "2", "-a", "0", "-b"}).status, 0);
        size_t after = before + static_cast<size_t>(count);
        ASSERT_TRUE(relay.wait_frames(after));
        EXPECT_FALSE(relay.wait_frames(after + 1, 300));
        auto sent = macs(relay.frames());
        // Compares this round's frames alone, skipping those of the rounds before.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                  expected);
        before = after;
    }
    EXPECT_TRUE(node.log_matching("Satellite list fills").empty());
    // An address cut in two at the end of a capture would be logged as a bad one.
    EXPECT_TRUE(node.log_matching("Bad value for mac address").empty());
}

}  // namespace
}  // namespace sendtest
