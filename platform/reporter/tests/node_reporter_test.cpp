// node_reporter composes the three node reports from a satellite's files and posts them to
// the local relay's frame socket (a listening stand-in here).
#include "frame.h"
#include "payloads.h"
#include "relay_standin.h"
#include "testsupport.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <type_traits>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using strings = std::vector<std::string>;

class NodeReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"node_reporter", "boardinfo", "uci"})
            node.install_tool(tool);
        node.write_file("/etc/boardinfo", "SERNO=SAT00000001X\nVERSION=1.2.3.004\n");
        node.write_file("/etc/config/system", "config system\n\toption hostname 'sat one'\n");
        node.write_file("/etc/config/wifi-system",
                        "config wifi-system\n\toption role 'r'\n\toption wifi_conf_ver '9'\n"
                        "\toption cap_bh_mac '02:AA:BB:CC:DD:01'\n");
        setenv("NODE_ROOT", node.root().c_str(), 1);
        relay = std::make_unique<ts::unit_listener>(ts::frame_socket_path(node));
    }

    // The frames handed to the relay since the last call; each connection carries one.
    std::vector<hivo_frame> frames()
    {
        auto units = relay->take();
        // A unit is a whole hivo_frame even when its len is smaller, so a partial send shows up
        // here as a wrong size.
        for (const auto &unit : units)
            EXPECT_EQ(unit.size(), sizeof(hivo_frame));
        return ts::frames_of(units);
    }

    static hivo_header header(const hivo_frame &f)
    {
        hivo_header h;
        std::memcpy(&h, f.data, sizeof h);
        return h;
    }

    // A record of the payload, or one of its integers, little-endian as it crossed the air.
    template <typename T>
    static T payload(const hivo_frame &f, size_t at = 0)
    {
        if constexpr (std::is_integral_v<T>) {
            return load_le<T>(f.data + sizeof(hivo_header) + at);
        } else {
            T v;
            std::memcpy(&v, f.data + sizeof(hivo_header) + at, sizeof v);
            return v;
        }
    }

    ts::Node node{"reporter"};
    std::unique_ptr<ts::unit_listener> relay;
};

// Runs with no options, so all three kinds are composed and the destination comes from cap_bh_mac.
TEST_F(NodeReporterTest, ComposesTheThreeReportsFromTheNodesFiles)
{
    // The clients come in band order 1, 0, 1, so the first and third must be joined in one report.
    // The second has no counters, which are read as zero.
    node.write_file("/etc/node_reporter.json", R"({
      "status": {"ip": "192.168.1.2", "rssi": -47, "age": 3600, "fw_upgrade_status": 2,
                 "fw_error_code": -3},
      "uplink": {"mac": "06:AA:BB:CC:DD:01", "band": 2},
      "radios": [{"band": 1, "mac": "02:11:22:33:44:01", "upload": 10, "download": 20},
                 {"band": 2, "mac": "02:11:22:33:44:02", "upload": 5, "download": 7}],
      "clients": [{"band": 1, "vap": 0, "vlan": 1, "mac": "aa:bb:cc:dd:ee:01", "upload": 1, "download": 2},
                  {"band": 0, "vap": 0, "vlan": 1, "mac": "aa:bb:cc:dd:ee:02"},
                  {"band": 1, "vap": 0, "vlan": 1, "mac": "aa:bb:cc:dd:ee:03", "upload": 3, "download": 4}]
    })");
    auto res = node.run({"node_reporter"});
    ASSERT_EQ(res.status, 0) << res.err;
    auto got = frames();
    ASSERT_EQ(got.size(), 4u);  // status, radios, wireless clients, wired clients

    for (const auto &f : got) {
        hivo_header h = header(f);
        EXPECT_EQ(std::vector<uint8_t>(h.mac, h.mac + 6),
                  (std::vector<uint8_t>{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01}));
        EXPECT_EQ(h.ftype, 0u);
    }
    EXPECT_EQ(header(got[0]).atype, 4u);
    // 14 bytes of message header and 126 of info_node_status.
    EXPECT_EQ(got[0].len, 14u + 126u);
    auto s = payload<info_node_status>(got[0]);
    EXPECT_EQ(s.status_age, 3600u);
    EXPECT_EQ(s.wifi_conf_ver, 9u);
    EXPECT_EQ(s.fw_upgrade_status, 2u);
    EXPECT_EQ(s.fw_upgrade_error, -3);
    EXPECT_EQ((std::vector<uint16_t>{s.fw_major, s.fw_minor, s.fw_patch, s.fw_build}),
              (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(get_text(s.serial), "SAT00000001");  // board serials are cut to the field
    EXPECT_EQ(get_text(s.ip), "192.168.1.2");
    EXPECT_EQ(get_text(s.hostname), "sat one");
    EXPECT_EQ(s.rssi, -47);

    EXPECT_EQ(header(got[1]).atype, 5u);
    // The header, a 38-byte head and two entries of 30 bytes each; unused entry slots are not
    // sent.
    EXPECT_EQ(got[1].len, 14u + 38u + 60u);
    char serial[12];
    std::memcpy(serial, got[1].data + 14, sizeof serial);
    EXPECT_EQ(get_text(serial), "SAT00000001");
    char uplink[18];
    // The uplink MAC follows the 12-byte serial. Its 18 bytes end at 30, where the band is, with
    // the count at 34 and the entries from 38.
    std::memcpy(uplink, got[1].data + 14 + 12, sizeof uplink);
    EXPECT_EQ(get_text(uplink), "06:AA:BB:CC:DD:01");
    EXPECT_EQ(payload<uint32_t>(got[1], 30), 2u);
    EXPECT_EQ(payload<int32_t>(got[1], 34), 2);
    // Skips the head and the first entry to reach the second.
    auto r2 = payload<radio_entry>(got[1], 38 + 30);
    EXPECT_EQ(r2.band, 2u);
    EXPECT_EQ(get_text(r2.mac), "02:11:22:33:44:02");
    EXPECT_EQ(r2.upload, 5u);
    EXPECT_EQ(r2.download, 7u);

    EXPECT_EQ(header(got[2]).atype, 6u);
    EXPECT_EQ(got[2].len, 14u + 28u + 60u);
    // In the clients head the band is at 12, the VAP at 20, the VLAN at 22 and the count at 24;
    // entries start at 28.
    EXPECT_EQ(payload<uint32_t>(got[2], 12), 1u);  // band
    EXPECT_EQ(payload<uint16_t>(got[2], 22), 1u);  // VLAN
    EXPECT_EQ(payload<int32_t>(got[2], 24), 2);
    // The group's second entry is the third client of the file.
    auto c2 = payload<client_entry>(got[2], 28 + 30);
    EXPECT_EQ(get_text(c2.mac), "aa:bb:cc:dd:ee:03");
    EXPECT_EQ(c2.download, 4u);
    // Band 0 comes after band 1 because it appears later in the state file.
    EXPECT_EQ(payload<uint32_t>(got[3], 12), 0u);
    EXPECT_EQ(payload<int32_t>(got[3], 24), 1);

    EXPECT_EQ(node.calls("node_reporter").size(), 1u);
    EXPECT_EQ(node.log_matching("Send msg to: 02:AA:BB:CC:DD:01, ftype: 0, atype: ").size(), 4u);
}

TEST_F(NodeReporterTest, KindsDestinationAndLargeClientLists)
{
    std::string clients;
    // All 50 clients share band, VAP and VLAN, so only the entry limit can split them. Names such
    // as "m0" suffice as MACs, since the composer copies the text without checking its form.
    for (int i = 0; i < 50; ++i)
        clients += std::string(i ? "," : "") + R"({"band": 2, "vap": 6, "vlan": 3, "mac": "m)" +
                   std::to_string(i) + "\"}";
    node.write_file("/etc/node_reporter.json", "{\"clients\": [" + clients + "]}");
    // The -m address differs from the configured cap_bh_mac, so its last byte shows which one was
    // used.
    auto res = node.run({"node_reporter", "-k", "clients", "-m", "02:00:00:00:00:09"});
    ASSERT_EQ(res.status, 0) << res.err;
    auto got = frames();
    ASSERT_EQ(got.size(), 2u);  // 48 entries at most per report
    // The 50 clients are split into 48 and 2, and the second report must repeat the head fields.
    EXPECT_EQ(payload<int32_t>(got[0], 24), 48);
    EXPECT_EQ(payload<int32_t>(got[1], 24), 2);
    EXPECT_EQ(payload<uint16_t>(got[1], 20), 6u);
    EXPECT_EQ(header(got[0]).mac[5], 0x09);
    EXPECT_EQ(got[0].len, 14u + 28u + 48u * 30u);

    // No state file: a status report still, with an empty address; radios without entries.
    node.remove("/etc/node_reporter.json");
    ASSERT_EQ(node.run({"node_reporter", "-k", "status,radios"}).status, 0);
    got = frames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(get_text(payload<info_node_status>(got[0]).ip), "");
    EXPECT_EQ(got[1].len, 14u + 38u);

    // A broken state file is reported and read as empty.
    node.write_file("/etc/node_reporter.json", "{ not json");
    ASSERT_EQ(node.run({"node_reporter", "-k", "radios"}).status, 0);
    // The report is still sent and the exit status stays 0, because the state is read as empty.
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(node.log_matching("[node_reporter] [E] read_state:").size(), 1u);
}

TEST_F(NodeReporterTest, Errors)
{
    // An unknown kind, an interval below 1, a stray argument and an unknown option each fail in
    // option parsing, before any report is composed.
    for (const strings &bad : {strings{"-k", "status,bogus"}, strings{"-i", "0"}, strings{"x"},
                               strings{"-q"}}) {
        strings argv = {"node_reporter"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        auto res = node.run(argv);
        EXPECT_EQ(res.status, 2) << bad[0];
        EXPECT_NE(res.err.find("usage: node_reporter"), std::string::npos);
    }
    // Without cap_bh_mac and -m there is no destination. The relay is still listening, so the
    // failure cannot come from the connection.
    node.write_file("/etc/config/wifi-system", "config wifi-system\n\toption role 'r'\n");
    auto res = node.run({"node_reporter"});
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("no central node"), std::string::npos);

    relay.reset();  // the relay is gone
    // The destination is given here, so status 1 comes from the failed connection and not from the
    // missing setting.
    res = node.run({"node_reporter", "-m", "02:00:00:00:00:01", "-k", "status"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(node.log_matching("Socket connect(/var/run/yorvex_hivo_msg_server) failed").size(), 1u);
}

TEST_F(NodeReporterTest, ReportsEveryIntervalUntilStopped)
{
    pid_t pid = node.start({"node_reporter", "-i", "1", "-k", "status"});
    std::vector<hivo_frame> got;
    EXPECT_TRUE(ts::wait_until(
        [&] {
            // frames() empties the listener on each poll, so the frames are gathered across polls
            // until two have come.
            auto more = frames();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= 2;
        },
        10000));
    ts::signal_process(pid, SIGTERM);
    // The handler only clears a flag and the loop then ends normally, hence 0 and not 128 +
    // SIGTERM. The wait between reports is cut into 100 ms steps, so the stop need not wait out
    // the interval.
    EXPECT_EQ(node.wait(pid, 5000), 0);
}

}  // namespace
