// wifi_infod as a program: units on its socket as the reactor forwards them, the real store,
// a real redis-server, the address scanners.
#include "emulation.h"
#include "payloads.h"
#include "report_support.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace {

using strings = std::vector<std::string>;

const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};

class WifiInfodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        r.node.install_tool("wifi_infod");
        r.node.install_tool("boardinfo");
        r.node.write_file("/etc/boardinfo", "SERNO=CAP0001\nVERSION=1.2.3.004\n");
        r.node.write_file("/etc/config/wifi-system",
                          "config wifi-system\n\toption role 'c'\n\toption wifi_conf_ver '7'\n");
        r.node.write_file("/etc/config/wireless", "config wifi-iface 'vap1'\n\toption ssid 'Home'\n");
        rs::write_tool(r.node, "brctl",
                       "echo 'bridge name\tbridge id\t\tSTP enabled\tinterfaces'\n"
                       "echo 'br_v1\t\t8000.001122334456\tno\t\teth0.1'");
        rs::write_tool(r.node, "ip",
                       "echo '192.168.1.31 dev br_v1 lladdr aa:bb:cc:dd:ee:02 REACHABLE'");
        r.node.write_file("/var/lib/dhcpd/dhcpd_br_v1.leases",
                          "lease 192.168.1.30 {\n  hardware ethernet aa:bb:cc:dd:ee:01;\n"
                          "  client-hostname \"laptop\";\n}\n");
        r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES (1, 'SN1', 1, "
              "'02:11:22:33:44:5A');");
    }

    void TearDown() override { stop(); }

    void start(const strings &extra = {})
    {
        strings argv = {"wifi_infod", "-p", std::to_string(r.redis.port())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = r.node.start(argv);
        ASSERT_TRUE(r.node.wait_for_log("Serving reports on /var/run/yorvex_wifi_info_server"))
            << r.node.read_file("/var/log/wifi_infod.out");
    }

    int stop()
    {
        if (pid_ <= 0)
            return -1;
        ts::signal_process(pid_, SIGTERM);
        int status = r.node.wait(pid_, 10000);
        pid_ = -1;
        return status;
    }

    // A unit: the message header from SENDER and the payload, zero-filled to 1488 bytes.
    static void fill_unit(uint8_t (&unit)[HIVO_DATA_SIZE], uint32_t atype, const void *payload, size_t size,
                          const uint8_t *from = SENDER)
    {
        hivo_header h;
        std::memcpy(h.mac, from, 6);
        h.ftype = HIVO_INFO;
        h.atype = atype;
        std::memcpy(unit, &h, sizeof h);
        std::memcpy(unit + sizeof h, payload, size);
    }

    // One connection to the service, `size` bytes sent, close.
    bool send_bytes(const void *bytes, size_t size)
    {
        unique_fd s(socket(AF_UNIX, SOCK_STREAM, 0));
        if (connect_unix(s.get(), r.node.path("/var/run/yorvex_wifi_info_server")) != 0)
            return false;
        return send(s.get(), bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }

    // Sends one unit as the reactor did: a connection, 1488 bytes (or `total`), close.
    bool send_unit(uint32_t atype, const void *payload, size_t size, size_t total = HIVO_DATA_SIZE,
                   const uint8_t *from = SENDER)
    {
        uint8_t unit[HIVO_DATA_SIZE] = {};
        fill_unit(unit, atype, payload, size, from);
        return send_bytes(unit, total);
    }

    // Sends a unit cut short: the header and the payload alone.
    bool send_cut_unit(uint32_t atype, const void *payload, size_t size)
    {
        return send_unit(atype, payload, size, sizeof(hivo_header) + size);
    }

    bool wait_for_row(const std::string &query, const std::string &value)
    {
        return ts::wait_until([&] { return r.sql(query) == value; }, 10000);
    }

    static info_node_status status_report()
    {
        hivo_payload p;
        set_text(p.status.serial, "SN1");
        set_text(p.status.ip, "192.168.1.2");
        p.status.fw_major = 1, p.status.fw_minor = 2, p.status.fw_patch = 3, p.status.fw_build = 4;
        p.status.wifi_conf_ver = 7;
        return p.status;
    }

    rs::report_node r;
    pid_t pid_ = -1;
};

TEST_F(WifiInfodTest, HandlesTheThreeReportsAndFillsTheAddressCache)
{
    start();
    rs::redis_probe probe(r.redis.port());
    // The scanners ran at the start.
    EXPECT_TRUE(ts::wait_until(
        [&] { return probe.hget(2, "aa:bb:cc:dd:ee:02_1_ip", "ip") == "192.168.1.31"; }));
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:01_1_dhcp", "hostname"), "laptop");

    // Units are handled one after another, and the cache is written last: once it holds a
    // report's value, the store is written and idle. (The sqlite3 shell waits for no lock.)
    info_node_status s = status_report();
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    radios.radios.uplink_band = 0;
    radios.radios.count = 1;
    radio_entry e{};
    e.band = 1;
    set_text(e.mac, "02:11:22:33:44:01");
    e.upload = 10, e.download = 20;
    std::memcpy(radios.bytes + RADIOS_HEAD, &e, sizeof e);
    ASSERT_TRUE(send_unit(INFO_NODE_RADIOS, radios.bytes, RADIOS_HEAD + RADIOS_ENTRY));
    EXPECT_TRUE(ts::wait_until([&] { return probe.hget(0, "hivos", "SN1") != "(nil)"; }));
    EXPECT_EQ(probe.hget(0, "hivos", "SN1"),
              "{\"wifi1\":{\"upload\":\"10\",\"download\":\"20\"},\"status\":3,\"fw_upgrade_status\":0}");
    EXPECT_EQ(r.sql("SELECT status || '|' || ip || '|' || fw_ver || '|' || upnode_conn_intf FROM "
                    "satellites WHERE id = 1;"),
              "3|192.168.1.2|1.2.3.004|eth");

    hivo_payload clients;
    set_text(clients.clients.serial, "SN1");
    clients.clients.band = 1;
    clients.clients.vlan = 1;
    clients.clients.count = 10;
    for (int i = 0; i < 10; ++i) {
        client_entry c{};
        set_text(c.mac, "aa:bb:cc:dd:ee:0" + std::to_string(i));
        c.upload = static_cast<uint32_t>(i);
        std::memcpy(clients.bytes + CLIENTS_HEAD + i * CLIENTS_ENTRY, &c, sizeof c);
    }
    ASSERT_TRUE(send_unit(INFO_NODE_CLIENTS, clients.bytes, CLIENTS_HEAD + 10 * CLIENTS_ENTRY));
    EXPECT_TRUE(ts::wait_until([&] { return probe.run(0, {"HLEN", "clients"}) == "10"; }));
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients WHERE connection_type = 2 AND status = 1;"), "10");
    EXPECT_EQ(r.sql("SELECT hostname || '|' || ip || '|' || connect_iface FROM clients WHERE "
                    "mac_addr = 'aa:bb:cc:dd:ee:01';"),
              "laptop|192.168.1.30|VAP1-Home-2.4Ghz");
    EXPECT_EQ(r.sql("SELECT hostname || '|' || ip FROM clients WHERE mac_addr = 'aa:bb:cc:dd:ee:02';"),
              "[Static IP]|192.168.1.31");

    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(r.node.exists("/var/run/yorvex_wifi_info_server"));
    EXPECT_FALSE(r.node.exists("/var/run/wifi_infod.pid"));
}

TEST_F(WifiInfodTest, ListCountBeyondTheEntriesSentMakesNoPhantomEntries)
{
    start();
    rs::redis_probe probe(r.redis.port());
    // Each list counts two entries; one was sent.
    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    radios.radios.uplink_band = 2;
    radios.radios.count = 2;
    radio_entry e{};
    e.band = 1;
    set_text(e.mac, "02:11:22:33:44:01");
    std::memcpy(radios.bytes + RADIOS_HEAD, &e, sizeof e);
    ASSERT_TRUE(send_cut_unit(INFO_NODE_RADIOS, radios.bytes, RADIOS_HEAD + RADIOS_ENTRY));
    EXPECT_TRUE(ts::wait_until([&] { return probe.hget(0, "hivos", "SN1") != "(nil)"; }));
    EXPECT_EQ(r.sql("SELECT mac_addrs FROM satellites WHERE id = 1;"),
              "{\"wifi1\":\"02:11:22:33:44:01\"}");

    hivo_payload clients;
    set_text(clients.clients.serial, "SN1");
    clients.clients.band = 1;
    clients.clients.vlan = 1;
    clients.clients.count = 2;
    client_entry c{};
    set_text(c.mac, "aa:bb:cc:dd:ee:01");
    std::memcpy(clients.bytes + CLIENTS_HEAD, &c, sizeof c);
    ASSERT_TRUE(send_cut_unit(INFO_NODE_CLIENTS, clients.bytes, CLIENTS_HEAD + CLIENTS_ENTRY));
    EXPECT_TRUE(ts::wait_until([&] { return probe.run(0, {"HLEN", "clients"}) == "1"; }));
    EXPECT_TRUE(r.node.wait_for_log("The client report of SN1 counts 2 entries, 1 arrived"));
    EXPECT_EQ(r.sql("SELECT group_concat(mac_addr) FROM clients;"), "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(probe.hget(0, "clients", ""), "(nil)");
    EXPECT_EQ(r.node.log_matching("counts 2 entries, 1 arrived: only those are handled").size(), 2u);
    EXPECT_EQ(r.node.log_matching("The radio report of SN1 counts 2 entries, 1 arrived").size(), 1u);
}

TEST_F(WifiInfodTest, UsesTheCentralNodesVersionsAndMode)
{
    start({"-d", "0"});
    EXPECT_TRUE(r.node.exists("/var/run/wifi_infod.pid"));
    info_node_status s = status_report();
    s.wifi_conf_ver = 6;  // the central node has 7
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(ts::wait_until([&] { return r.calls("hivo_send").size() == 1; }));
    s.wifi_conf_ver = 7;
    s.fw_build = 5;  // the central node runs 1.2.3.004
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(r.node.wait_for_log("FW version is different: CAP: 1.2.3.004 RE: 1.2.3.005"));

    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    ASSERT_TRUE(send_unit(INFO_NODE_RADIOS, radios.bytes, RADIOS_HEAD));
    EXPECT_TRUE(wait_for_row("SELECT mac_addrs FROM satellites WHERE id = 1;", "{}"));
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.run(0, {"EXISTS", "hivos"}), "0");  // mode 0: no report cache
}

TEST_F(WifiInfodTest, ReportsThatWaitTogetherGetOneSettingsPush)
{
    // Satellites that report at once, all at another settings version: one push, made after
    // every one of them is in status 3, so that it reaches them all.
    r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES (2, 'SN2', 1, "
          "'02:11:22:33:44:5A'), (3, 'SN3', 1, '02:11:22:33:44:5A'), (4, 'SN4', 1, "
          "'02:11:22:33:44:5A'), (5, 'SN5', 1, '02:11:22:33:44:5A');");
    start();
    ASSERT_TRUE(ts::signal_process(pid_, SIGSTOP));
    for (const char *serial : {"SN1", "SN2", "SN3", "SN4", "SN5"}) {
        info_node_status s = status_report();
        set_text(s.serial, serial);
        s.wifi_conf_ver = 0;
        ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    }
    ASSERT_TRUE(ts::signal_process(pid_, SIGCONT));
    EXPECT_TRUE(wait_for_row("SELECT count(*) FROM satellites WHERE status = 3;", "5"));
    EXPECT_TRUE(ts::wait_until([&] { return !r.calls("hivo_send").empty(); }));
    // Handled one after the other, the five would have pushed five times.
    info_node_status later = status_report();
    later.wifi_conf_ver = 7;  // a report after the batch, at the central node's version
    set_text(later.ip, "192.168.1.9");
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &later, sizeof later));
    EXPECT_TRUE(wait_for_row("SELECT ip FROM satellites WHERE id = 1;", "192.168.1.9"));
    EXPECT_EQ(r.calls("hivo_send"), (std::vector<strings>{{"hivo_send", "-f", "2", "-a", "0", "-b"}}));
}

TEST_F(WifiInfodTest, AReportComposedBeforeThePushDoesNotPushAgain)
{
    // The push goes to every satellite in status 3; the report that satellite had already sent
    // at its old version is no new ask.
    start();
    info_node_status s = status_report();
    s.wifi_conf_ver = 6;
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    ASSERT_TRUE(ts::wait_until([&] { return r.calls("hivo_send").size() == 1; }));
    set_text(s.ip, "192.168.1.6");
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(r.node.wait_for_log("No new settings push for 02:11:22:33:44:5A: version 7 went to it just now"));
    EXPECT_EQ(r.sql("SELECT ip FROM satellites WHERE id = 1;"), "192.168.1.6");
    EXPECT_EQ(r.calls("hivo_send").size(), 1u);
    // A satellite the push did not go to (it was not in status 3 yet) gets one of its own.
    r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES (2, 'SN2', 1, "
          "'02:11:22:33:44:5B');");
    const uint8_t second[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5b};
    info_node_status other = status_report();
    set_text(other.serial, "SN2");
    other.wifi_conf_ver = 6;
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &other, sizeof other, HIVO_DATA_SIZE, second));
    EXPECT_TRUE(wait_for_row("SELECT status FROM satellites WHERE id = 2;", "3"));
    EXPECT_TRUE(ts::wait_until([&] { return r.calls("hivo_send").size() == 2; }));
    EXPECT_EQ(r.calls("hivo_send").size(), 2u);
}

TEST_F(WifiInfodTest, ASettingsVersionRaisedBetweenScansIsSeenBeforeTheNextReport)
{
    start();
    // Once the service has read the version at start ...
    ASSERT_TRUE(ts::wait_until([&] { return !r.calls("uci").empty(); }));
    // ... a push raises it; the satellites soon report the new one.
    r.node.write_file("/etc/config/wifi-system",
                      "config wifi-system\n\toption role 'c'\n\toption wifi_conf_ver '8'\n");
    info_node_status s = status_report();
    s.wifi_conf_ver = 8;
    set_text(s.ip, "192.168.1.8");
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(wait_for_row("SELECT ip FROM satellites WHERE id = 1;", "192.168.1.8"));
    EXPECT_TRUE(r.calls("hivo_send").empty()) << "a report at the central node's version pushed again";
    // An older version still gets the settings.
    s.wifi_conf_ver = 7;
    set_text(s.ip, "192.168.1.7");
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(ts::wait_until([&] { return r.calls("hivo_send").size() == 1; }));
}

TEST_F(WifiInfodTest, ShortAndBrokenUnitsAreDropped)
{
    start();
    // Less than a header; then a radio report cut after its head: its count claims 40
    // entries, none of which arrived.
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, "", 0, 10));
    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    radios.radios.count = 40;
    ASSERT_TRUE(send_unit(INFO_NODE_RADIOS, radios.bytes, RADIOS_HEAD, 14 + RADIOS_HEAD));
    EXPECT_TRUE(wait_for_row("SELECT mac_addrs FROM satellites WHERE id = 1;", "{}"));
    EXPECT_TRUE(r.node.wait_for_log("[wifi_infod] [E] read_info_unit:"));
    EXPECT_EQ(r.node.log_matching("Short report unit: 10 bytes").size(), 1u);
    // A peer that connects and sends nothing holds the service up for the unit time-out only.
    unique_fd idle(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = r.node.path("/var/run/yorvex_wifi_info_server");
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(idle.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    info_node_status s = status_report();
    ASSERT_TRUE(send_unit(INFO_NODE_STATUS, &s, sizeof s));
    EXPECT_TRUE(wait_for_row("SELECT status FROM satellites WHERE id = 1;", "3"));
    EXPECT_EQ(stop(), 0);
}

TEST_F(WifiInfodTest, RefusesReportsFromOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    start();
    // The node's folders are the test user's own; let the other user reach the socket.
    for (const char *dir : {"", "/var", "/var/run"})
        chmod(r.node.path(dir).c_str(), 0755);
    pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(3);
        info_node_status s = status_report();
        _exit(send_unit(INFO_NODE_STATUS, &s, sizeof s) ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(r.node.wait_for_log("of user 65534 refused"));
    EXPECT_EQ(r.sql("SELECT status FROM satellites WHERE id = 1;"), "1");
}

TEST_F(WifiInfodTest, CommandLineAndRedisErrors)
{
    for (const strings &bad : {strings{"-d", "x"}, strings{"-d", "-1"}, strings{"-d", "4294967296"},
                               strings{"-p", "0"}, strings{"-n", "0"}, strings{"extra"},
                               strings{"-z"}}) {
        strings argv = {"wifi_infod"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        auto res = r.node.run(argv);
        EXPECT_EQ(res.status, 2) << bad[0];
        EXPECT_NE(res.err.find("usage: wifi_infod"), std::string::npos) << res.err;
    }
    // The largest mode is taken (also where long is 32 bits wide): the run gets as far as Redis.
    auto res = r.node.run({"wifi_infod", "-d", "4294967295", "-p", std::to_string(rs::free_port())});
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.err.find("cannot reach Redis"), std::string::npos) << res.err;
    std::string refused = rs::refused_connection_reason();
    if (!under_emulator()) {
        EXPECT_EQ(refused, "Connection refused");
    }
    EXPECT_EQ(r.node.log_matching("Create redis connection fail. (" + refused + ")").size(), 1u);
    EXPECT_FALSE(r.node.exists("/var/run/yorvex_wifi_info_server"));
}

}  // namespace

// The address scans go on every 10 seconds when the node's wall clock steps back two hours (as
// NTP does at boot on a node without a real-time clock). libfaketime moves the service's wall
// clock alone, from an offset in a file read on every call; its monotonic clock stays true.
TEST_F(WifiInfodTest, ScansGoOnAfterTheWallClockStepsBack)
{
    const std::string faketime = HIVO_FAKETIME_LIBRARY;
    if (faketime.empty() || under_emulator())
        GTEST_SKIP() << "needs the host's libfaketime (Debian's faketime), natively";
    r.node.write_file("/tmp/clock.offset", "+0\n");
    r.node.preload(faketime);
    r.node.set_env("FAKETIME_TIMESTAMP_FILE", r.node.path("/tmp/clock.offset"));
    r.node.set_env("FAKETIME_NO_CACHE", "1");
    r.node.set_env("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // Each scan notes the wall time it sees (the scanner's children share the service's clock).
    rs::write_tool(r.node, "ip",
                   "date +%s >> \"$NODE_ROOT/tmp/scan.times\"\n"
                   "echo '192.168.1.31 dev br_v1 lladdr aa:bb:cc:dd:ee:02 REACHABLE'");
    start();
    ASSERT_TRUE(r.node.wait_calls(0, "ip", 1));

    r.node.write_file("/tmp/clock.offset", "-2h\n");
    size_t mark = r.node.journal_mark();
    // Two more scans: the second is scheduled wholly after the step.
    EXPECT_TRUE(r.node.wait_calls(mark, "ip", 2, 35000))
        << r.node.calls_since(mark, "ip").size() << " scans after the step";
    std::istringstream times(r.node.read_file("/tmp/scan.times"));
    std::vector<long long> seen;
    for (long long t; times >> t;)
        seen.push_back(t);
    ASSERT_GE(seen.size(), 2u);
    // The step reached the service: its last scan saw a wall time about two hours back.
    EXPECT_LT(seen.back(), static_cast<long long>(std::time(nullptr)) - 7000);
}
