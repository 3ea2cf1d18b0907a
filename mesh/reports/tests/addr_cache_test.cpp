/*
 * Checks the DHCP and neighbour scans and the client lookups against a Redis server, with lease
 * files and stub tools placed under the root of a test node. The scans fill database 2, where a
 * client becomes a hash keyed by MAC, VLAN and source, such as `aa:bb:cc:dd:ee:01_1_dhcp`. The
 * lookups read those hashes, and the address lookup also keeps a set of recent addresses per MAC
 * in database 3. A probe reads and seeds keys directly, so scans and lookups can be tested apart
 * from each other.
 */
#include "addr_cache.h"
#include "report_support.h"
#include "yredis.h"

#include <gtest/gtest.h>

namespace {

// The real programs and the Redis pool of the test.
report_services &sys = system_report_services();

// GoogleTest builds a new fixture for each test, so each starts with its own node and server; the
// exact DBSIZE counts below depend on that.
class AddrCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rs::enter_node(node);
        // When this fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    }
    void TearDown() override { yredis_close_conn(); }

    // Accepts 26 to 30 seconds, since a few may pass between the write and this check. A key
    // without expiry (-1) or a missing key (-2) fails the lower bound.
    void expect_fresh(int db, const std::string &key)
    {
        long ttl = probe.ttl(db, key);
        EXPECT_GT(ttl, 25) << key;
        EXPECT_LE(ttl, 30) << key;
    }

    // The order of these members matters: the server is built from the node and the probe from the
    // server's port, and destruction runs the other way round.
    ts::Node node{"addrcache"};
    rs::redis_server server{node};
    rs::redis_probe probe{server.port()};
};

TEST_F(AddrCacheTest, LeaseBlockFillsTheDhcpKey)
{
    node.write_file("/var/lib/dhcpd/dhcpd_br_v1.leases",
                    "# dhcpd lease file\n"
                    "lease 192.168.1.20 {\n"
                    "  starts 4 2026/12/17 10:00:00;\n"
                    "  hardware ethernet AA:BB:CC:DD:EE:01;\n"
                    "  client-hostname \"laptop\";\n"
                    "}\n");
    // The file holds the MAC in capitals, the key must have it in lower case. The quotes around
    // the host name are dropped and the `starts` line leaves no trace.
    EXPECT_EQ(scan_dhcp_file(sys, DHCP_LEASES, "1"), 0);
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:01_1_dhcp", "hostname"), "laptop");
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:01_1_dhcp", "ip"), "192.168.1.20");
    expect_fresh(2, "aa:bb:cc:dd:ee:01_1_dhcp");
    EXPECT_EQ(probe.keys(2), "aa:bb:cc:dd:ee:01_1_dhcp");
}

TEST_F(AddrCacheTest, ReservationBlocksAndTheirOwnPrefixes)
{
    // Reservation lines have no leading blanks; lease-style lines there are not read.
    node.write_file("/etc/networkmanagement/dhcp/dhcpd_br_v7.conf",
                    "host 192.168.7.50 {\n"
                    "#dev_name \"Living room printer\"\n"
                    "hardware ethernet 00:11:22:AA:BB:CC;\n"
                    "fixed-address 192.168.7.50;\n"
                    "}\n"
                    "host 192.168.7.51 {\n"
                    "  client-hostname \"ignored\";\n"
                    "hardware ethernet 00:11:22:aa:bb:cd;\n"
                    "}\n");
    EXPECT_EQ(scan_dhcp_file(sys, DHCP_RESERVATIONS, "7"), 0);
    EXPECT_EQ(probe.hget(2, "00:11:22:aa:bb:cc_7_dhcp", "hostname"), "Living room printer");
    EXPECT_EQ(probe.hget(2, "00:11:22:aa:bb:cc_7_dhcp", "ip"), "192.168.7.50");
    // The indented client-hostname line of the second block was skipped, so the field does not
    // exist, while the lines without indent still gave the key and its address.
    EXPECT_EQ(probe.hget(2, "00:11:22:aa:bb:cd_7_dhcp", "hostname"), "(nil)");
    EXPECT_EQ(probe.hget(2, "00:11:22:aa:bb:cd_7_dhcp", "ip"), "192.168.7.51");
    expect_fresh(2, "00:11:22:aa:bb:cd_7_dhcp");
}

TEST_F(AddrCacheTest, HistoryBlocksMissingHardwareAndOddLines)
{
    std::string long_line = "  client-hostname \"" + std::string(600, 'x') + "\";\n";
    node.write_file(
        "/var/lib/dhcpd/dhcpd_br_v2.leases",
        // The last block of a MAC wins field by field; a field it lacks keeps the earlier value.
        "lease 10.2.0.10 {\n  hardware ethernet aa:00:00:00:00:01;\n"
        "  client-hostname \"old name\";\n}\n"
        "lease 10.2.0.11 {\n  hardware ethernet aa:00:00:00:00:01;\n}\n"
        // No hardware line: nothing written.
        "lease 10.2.0.12 {\n  client-hostname \"ghost\";\n}\n"
        // A line longer than 511 characters is cut; its rest is not read as a line.
        "lease 10.2.0.13 {\n  hardware ethernet aa:00:00:00:00:03;\n" +
            long_line +
            "}\n"
            // Host names with blanks, and a block cut off by the end of the file.
            "lease 10.2.0.14 {\n  client-hostname \"Anna's  phone\";\n"
            "  hardware ethernet AA:00:00:00:00:04;\n");
    EXPECT_EQ(scan_dhcp_file(sys, DHCP_LEASES, "2"), 0);
    EXPECT_EQ(probe.hget(2, "aa:00:00:00:00:01_2_dhcp", "ip"), "10.2.0.11");
    EXPECT_EQ(probe.hget(2, "aa:00:00:00:00:01_2_dhcp", "hostname"), "old name");
    // Two limits apply in turn: the line is cut while being read, and what is left of the 600
    // characters is then cut to a host name of 63.
    EXPECT_EQ(probe.hget(2, "aa:00:00:00:00:03_2_dhcp", "hostname"), std::string(63, 'x'));
    EXPECT_EQ(probe.hget(2, "aa:00:00:00:00:04_2_dhcp", "hostname"), "Anna's  phone");
    // This block has no closing brace; reaching the end of the file must store it all the same.
    EXPECT_EQ(probe.hget(2, "aa:00:00:00:00:04_2_dhcp", "ip"), "10.2.0.14");
    // Five blocks give three keys: the first two share a MAC and the one without a hardware line
    // gives none.
    EXPECT_EQ(probe.run(2, {"DBSIZE"}), "3");
}

TEST_F(AddrCacheTest, ScanRenewsTheExpiry)
{
    node.write_file("/var/lib/dhcpd/dhcpd_br_v1.leases",
                    "lease 192.168.1.30 {\n  hardware ethernet aa:bb:cc:dd:ee:30;\n}\n");
    ASSERT_EQ(scan_dhcp_file(sys, DHCP_LEASES, "1"), 0);
    // Shortens the expiry so that the renewal shows without waiting. Without this step the 30
    // seconds left by the first scan would pass the last check even if the second scan renewed
    // nothing.
    probe.run(2, {"EXPIRE", "aa:bb:cc:dd:ee:30_1_dhcp", "3"});
    ASSERT_LE(probe.ttl(2, "aa:bb:cc:dd:ee:30_1_dhcp"), 3);
    ASSERT_EQ(scan_dhcp_file(sys, DHCP_LEASES, "1"), 0);
    expect_fresh(2, "aa:bb:cc:dd:ee:30_1_dhcp");
}

TEST_F(AddrCacheTest, MissingFileAndBadVlanText)
{
    EXPECT_EQ(scan_dhcp_file(sys, DHCP_LEASES, "9"), -1);
    EXPECT_EQ(scan_dhcp_file(sys, DHCP_RESERVATIONS, "9"), -1);
    // An empty VLAN text would form just this file name, so the -1 for it below must come from the
    // check of the text and not from a missing file.
    node.write_file("/var/lib/dhcpd/dhcpd_br_v.leases",
                    "lease 1.1.1.1 {\n  hardware ethernet aa:aa:aa:aa:aa:aa;\n}\n");
    node.write_file("/var/lib/dhcpd/x.leases",
                    "lease 1.1.1.2 {\n  hardware ethernet aa:aa:aa:aa:aa:ab;\n}\n");
    // The texts cover an empty one, a path, a trailing blank, a sign, six digits, and five digits
    // whose value does not fit sixteen bits.
    for (const char *bad : {"", "../../dhcpd/x", "1 ", "-1", "123456", "99999"})
        EXPECT_EQ(scan_dhcp_file(sys, DHCP_LEASES, bad), -1) << bad;
    EXPECT_EQ(scan_dhcp_file(sys, 2, "1"), -1);
    EXPECT_EQ(probe.run(2, {"DBSIZE"}), "0");
}

TEST_F(AddrCacheTest, ScanAllReadsBothFilesOfEveryVlanBridge)
{
    // Of these lines only br_v1 and br_v20 name a VLAN bridge. The line of tabs continues the
    // interface list of br_v1 and must not be taken for a bridge, and br_vx has no number after
    // its prefix.
    rs::write_tool(node, "brctl",
                   "cat <<'EOF'\n"
                   "bridge name\tbridge id\t\tSTP enabled\tinterfaces\n"
                   "br-lan\t\t8000.001122334455\tno\t\teth0\n"
                   "br_v1\t\t8000.001122334456\tno\t\teth0.1\n"
                   "\t\t\t\t\t\t\tath0\n"
                   "br_v20\t\t8000.001122334457\tno\t\teth0.20\n"
                   "br_vx\t\t8000.001122334458\tno\t\teth0.30\n"
                   "EOF");
    node.write_file("/var/lib/dhcpd/dhcpd_br_v1.leases",
                    "lease 192.168.1.20 {\n  hardware ethernet aa:bb:cc:dd:ee:01;\n}\n");
    node.write_file("/etc/networkmanagement/dhcp/dhcpd_br_v1.conf",
                    "host 192.168.1.21 {\nhardware ethernet aa:bb:cc:dd:ee:02;\n}\n");
    // VLAN 20 has only a reservation file; its missing lease file is skipped.
    node.write_file("/etc/networkmanagement/dhcp/dhcpd_br_v20.conf",
                    "host 192.168.20.5 {\n#dev_name \"tv\"\nhardware ethernet aa:bb:cc:dd:ee:20;\n}\n");
    // The result stays 0 although one of the four possible files is missing.
    EXPECT_EQ(scan_dhcp_all(sys), 0);
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:01_1_dhcp", "ip"), "192.168.1.20");
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:02_1_dhcp", "ip"), "192.168.1.21");
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:20_20_dhcp", "hostname"), "tv");
    EXPECT_EQ(probe.run(2, {"DBSIZE"}), "3");
    // One brctl call has to serve both bridges and both kinds of file.
    EXPECT_EQ(node.calls("brctl"), (std::vector<std::vector<std::string>>{
                                       {node.path("/bin/brctl"), "show"}}));
}

TEST_F(AddrCacheTest, NeighboursOnlyReachableIpv4OnVlanBridges)
{
    // Three of the ten lines may be stored, those of :01, :03 and :08. The others fail on state,
    // on the bridge name or number, or on being IPv6; the three IPv6 addresses differ in prefix
    // and length, so a filter for link-local addresses alone would not do.
    rs::write_tool(node, "ip",
                   "cat <<'EOF'\n"
                   "192.168.1.20 dev br_v1 lladdr aa:bb:cc:dd:ee:01 REACHABLE\n"
                   "192.168.1.21 dev br_v1 lladdr aa:bb:cc:dd:ee:02 STALE\n"
                   "192.168.1.22 dev br_v1  FAILED\n"
                   "10.0.3.9 dev br_v3 lladdr aa:bb:cc:dd:ee:03 REACHABLE\n"
                   "192.168.0.2 dev br-lan lladdr aa:bb:cc:dd:ee:04 REACHABLE\n"
                   "fe80::1 dev br_v1 lladdr aa:bb:cc:dd:ee:05 REACHABLE\n"
                   "fd00::12:34 dev br_v1 lladdr aa:bb:cc:dd:ee:06 REACHABLE\n"
                   "2001:db8::1234 dev br_v1 lladdr aa:bb:cc:dd:ee:07 REACHABLE\n"
                   "10.0.7.8 dev br_v07 lladdr aa:bb:cc:dd:ee:08 REACHABLE\n"
                   "10.0.9.9 dev br_v70000 lladdr aa:bb:cc:dd:ee:09 REACHABLE\n"
                   "EOF");
    EXPECT_EQ(scan_neighbours(sys), 0);
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:01_1_ip", "ip"), "192.168.1.20");
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:03_3_ip", "ip"), "10.0.3.9");
    expect_fresh(2, "aa:bb:cc:dd:ee:01_1_ip");
    // The key carries the VLAN number without leading zeros, as the lookups ask for it; a
    // bridge number that is no VLAN number is skipped.
    char ip[64];
    EXPECT_EQ(lookup_client_ip(sys, "aa:bb:cc:dd:ee:08", ip, sizeof ip, 7), 0);
    EXPECT_STREQ(ip, "10.0.7.8");
    EXPECT_EQ(probe.hget(2, "aa:bb:cc:dd:ee:08_7_ip", "ip"), "10.0.7.8");
    // The lookup above wrote its address set to database 3, so database 2 still counts just the
    // three neighbours.
    EXPECT_EQ(probe.run(2, {"DBSIZE"}), "3") << probe.keys(2);
    EXPECT_EQ(node.calls("ip"), (std::vector<std::vector<std::string>>{
                                    {node.path("/bin/ip"), "neigh"}}));
}

TEST_F(AddrCacheTest, HostnameLookup)
{
    probe.run(2, {"HSET", "aa:bb:cc:dd:ee:01_1_dhcp", "hostname", "laptop of Anna", "ip", "1.2.3.4"});
    char out[64];
    EXPECT_EQ(lookup_client_hostname(sys, "aa:bb:cc:dd:ee:01", out, sizeof out, 1), 0);
    EXPECT_STREQ(out, "laptop of Anna");
    // Seven bytes hold six characters and the terminator, so `laptop of Anna` is cut to `laptop`,
    // and the cut still counts as success.
    char small[7];
    EXPECT_EQ(lookup_client_hostname(sys, "aa:bb:cc:dd:ee:01", small, sizeof small, 1), 0);
    EXPECT_STREQ(small, "laptop");
    // Keys hold lower-case MACs; another VLAN is another key.
    std::strcpy(out, "stale");
    EXPECT_EQ(lookup_client_hostname(sys, "AA:BB:CC:DD:EE:01", out, sizeof out, 1), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(lookup_client_hostname(sys, "aa:bb:cc:dd:ee:01", out, sizeof out, 2), 1);
    // A key that exists but has no host name gives the same result as a missing key.
    probe.run(2, {"HSET", "aa:bb:cc:dd:ee:02_1_dhcp", "ip", "1.2.3.5"});
    EXPECT_EQ(lookup_client_hostname(sys, "aa:bb:cc:dd:ee:02", out, sizeof out, 1), 1);
    EXPECT_STREQ(out, "");
}

TEST_F(AddrCacheTest, IpLookupResultsAndTheAddressList)
{
    struct Case {
        const char *mac, *neighbour, *dhcp;
        int result;
        const char *list;
    };
    // The result is 1 when DHCP knows the listed address and 0 when only the neighbour table does.
    // If the two differ, as for :05, the neighbour's address is listed and the result is 0; with
    // neither it is -1.
    const Case cases[] = {
        {"aa:00:00:00:00:01", nullptr, nullptr, -1, ""},
        {"aa:00:00:00:00:02", "10.0.0.5", "10.0.0.5", 1, "10.0.0.5"},
        {"aa:00:00:00:00:03", "10.0.0.6", nullptr, 0, "10.0.0.6"},
        {"aa:00:00:00:00:04", nullptr, "10.0.0.7", 1, "10.0.0.7"},
        {"aa:00:00:00:00:05", "10.0.0.8", "10.0.0.9", 0, "10.0.0.8"},
    };
    for (const auto &c : cases) {
        if (c.neighbour)
            probe.run(2, {"HSET", std::string(c.mac) + "_4_ip", "ip", c.neighbour});
        if (c.dhcp)
            probe.run(2, {"HSET", std::string(c.mac) + "_4_dhcp", "ip", c.dhcp});
        // Starts filled, so the first case shows that a failed lookup empties the output.
        char out[512] = "stale";
        EXPECT_EQ(lookup_client_ip(sys, c.mac, out, sizeof out, 4), c.result) << c.mac;
        EXPECT_STREQ(out, c.list) << c.mac;
    }
    // A client without an address must not leave a set behind.
    EXPECT_EQ(probe.run(3, {"EXISTS", "aa:00:00:00:00:01"}), "0");
    expect_fresh(3, "aa:00:00:00:00:02");
}

TEST_F(AddrCacheTest, AddressesSeenWithinThirtySecondsAreListed)
{
    const std::string mac = "aa:bb:cc:00:00:01";
    probe.run(2, {"HSET", mac + "_1_ip", "ip", "10.0.0.5"});
    probe.run(2, {"HSET", mac + "_1_dhcp", "ip", "10.0.0.5"});
    char out[512];
    EXPECT_EQ(lookup_client_ip(sys, mac.c_str(), out, sizeof out, 1), 1);
    EXPECT_STREQ(out, "10.0.0.5");

    // The client moved to another address that only the neighbour table knows.
    probe.run(2, {"DEL", mac + "_1_dhcp"});
    probe.run(2, {"HSET", mac + "_1_ip", "ip", "10.0.0.6"});
    EXPECT_EQ(lookup_client_ip(sys, mac.c_str(), out, sizeof out, 1), 0);
    EXPECT_STREQ(out, "10.0.0.5,10.0.0.6");
    // Both members have score 0, so Redis orders them by their bytes and the order says nothing
    // about which was seen first.
    EXPECT_EQ(probe.run(3, {"ZRANGE", mac, "0", "-1", "WITHSCORES"}),
              "10.0.0.5\n0\n10.0.0.6\n0");
    expect_fresh(3, mac);

    // The list is cut to the output size; members come back in byte order.
    probe.run(3, {"ZADD", mac, "0", "10.0.0.10"});
    char small[12];
    EXPECT_EQ(lookup_client_ip(sys, mac.c_str(), small, sizeof small, 1), 0);
    EXPECT_STREQ(small, "10.0.0.10,1");

    // Once the set has expired, only the current address is listed.
    probe.run(3, {"DEL", mac});
    // DEL stands in for the thirty seconds running out. The lookup then starts a new set from the
    // neighbour entry, which is still there.
    EXPECT_EQ(lookup_client_ip(sys, mac.c_str(), out, sizeof out, 1), 0);
    EXPECT_STREQ(out, "10.0.0.6");
}

TEST_F(AddrCacheTest, LookupsWithoutRedisFindNothing)
{
    // The pool was opened while the server ran, so the lookups meet connections that have gone
    // dead. They must answer as for an unknown client, 1 and -1, and empty the output.
    server.stop();
    char out[64] = "stale";
    EXPECT_EQ(lookup_client_hostname(sys, "aa:bb:cc:dd:ee:01", out, sizeof out, 1), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(lookup_client_ip(sys, "aa:bb:cc:dd:ee:01", out, sizeof out, 1), -1);
    EXPECT_STREQ(out, "");
}

}  // namespace
