#include "node_report.h"
#include "payloads.h"
#include "report_support.h"

#include <gtest/gtest.h>

namespace {

using strings = std::vector<std::string>;

const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
const hivo_msg_type CLIENTS{HIVO_INFO, INFO_NODE_CLIENTS};

struct client { const char *mac; uint32_t up, down; };

// Builds the bytes of a report: the head, then one entry every CLIENTS_ENTRY bytes. A `count` of
// -100 stands for the true number of entries; any other value goes into the head as given, so a
// test can make the head disagree with the entries that follow.
std::vector<uint8_t> clients_report(uint32_t band, uint16_t vap, uint16_t vlan,
                                    const std::vector<client> &entries, const char *serial = "SN1",
                                    int32_t count = -100)
{
    std::vector<uint8_t> bytes(CLIENTS_HEAD + CLIENTS_ENTRY * entries.size(), 0);
    info_node_clients head;
    std::memset(&head, 0, sizeof head);
    set_text(head.serial, serial);
    head.band = band;
    head.vap_index = vap;
    head.vlan = vlan;
    head.count = count == -100 ? static_cast<int32_t>(entries.size()) : count;
    std::memcpy(bytes.data(), &head, CLIENTS_HEAD);
    for (size_t i = 0; i < entries.size(); ++i) {
        client_entry e;
        std::memset(&e, 0xee, sizeof e);  // the bytes not read carry noise
        std::memset(e.mac, 0, sizeof e.mac);
        set_text(e.mac, entries[i].mac);
        e.upload = entries[i].up;
        e.download = entries[i].down;
        // Copied by bytes because the offset of an entry need not be aligned for the record.
        std::memcpy(bytes.data() + CLIENTS_HEAD + i * CLIENTS_ENTRY, &e, sizeof e);
    }
    return bytes;
}

class ClientReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES "
              "(5, 'SN1', 3, '02:11:22:33:44:5A'), (6, 'SN''2', 3, '02:11:22:33:44:5A');");
        r.node.write_file("/etc/config/wireless", "config wifi-iface 'vap1'\n\toption ssid 'Home'\n"
                                                  "config wifi-iface 'vap2'\n\toption ssid \"Bob's 5G\"\n"
                                                  "config wifi-iface 'vap7'\n\toption ssid 'Home'\n");
    }

    void report(const std::vector<uint8_t> &p, size_t len = 0, const uint8_t *sender = SENDER)
    {
        handle_info_msg(r.ctx, &CLIENTS, p.data(), sender, len ? len : p.size());
    }

    // `mac` goes into the statement as it is, so a MAC that contains a quote needs a query of its
    // own.
    std::string client_row(const std::string &columns, const std::string &mac)
    {
        return r.sql("SELECT " + columns + " FROM clients WHERE mac_addr = '" + mac + "';");
    }

    // Writes only the values given; a nullptr leaves what an earlier call stored, and
    // StaticIpUntilDhcpKnowsTheClient builds on that. The keys get no expiry here, so they last
    // for the whole test.
    void put_cache(const std::string &mac, uint16_t vlan, const char *hostname,
                   const char *dhcp_ip, const char *neighbour_ip)
    {
        rs::redis_probe probe(r.redis.port());
        std::string key = mac + "_" + std::to_string(vlan);
        if (hostname)
            probe.run(2, {"HSET", key + "_dhcp", "hostname", hostname});
        if (dhcp_ip)
            probe.run(2, {"HSET", key + "_dhcp", "ip", dhcp_ip});
        if (neighbour_ip)
            probe.run(2, {"HSET", key + "_ip", "ip", neighbour_ip});
    }

    rs::report_node r;
};

TEST_F(ClientReportTest, FirstWirelessReportOfANewClient)
{
    put_cache("aa:bb:cc:dd:ee:01", 1, "laptop", "192.168.1.20", "192.168.1.20");
    report(clients_report(1, 0, 1, {{"aa:bb:cc:dd:ee:01", 100, 200}}));

    EXPECT_EQ(client_row("status, connection_type, satellite_id, connect_iface, ip, hostname, "
                         "description, meta_data",
                         "aa:bb:cc:dd:ee:01"),
              "1|2|5|VAP1-Home-2.4Ghz|192.168.1.20|laptop|laptop|"
              "{\"upload\":\"100\",\"download\":\"200\"}");
    // created, connected and updated now (UTC, year first), in that order; each by its own
    // statement, so a second may turn between them.
    EXPECT_EQ(client_row("datetime(created_at) = created_at AND "
                         "datetime(last_conn_time) = last_conn_time AND "
                         "datetime(updated_at) = updated_at AND "
                         "created_at <= last_conn_time AND last_conn_time <= updated_at AND "
                         "abs(strftime('%s', created_at) - strftime('%s', 'now')) < 10",
                         "aa:bb:cc:dd:ee:01"),
              "1");
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "1");

    // A second report changes no status and stamps no new connection.
    r.sql("UPDATE clients SET last_conn_time = 'earlier';");
    report(clients_report(1, 0, 1, {{"aa:bb:cc:dd:ee:01", 101, 201}}));
    // `earlier` is no time the code could have written, so finding it again shows that the column
    // was not touched, while the new traffic shows that the report was handled.
    EXPECT_EQ(client_row("status, last_conn_time, meta_data", "aa:bb:cc:dd:ee:01"),
              "1|earlier|{\"upload\":\"101\",\"download\":\"201\"}");
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "1");
}

TEST_F(ClientReportTest, StatusBitsMove)
{
    struct Case { const char *mac; int before, after; bool stamped; };
    // Read the states as bits: 7 (111) already has bit 0, so nothing is stamped, and clearing bit
    // 2 leaves 3 (011). 6 (110) first gains bit 0 and is stamped, then drops bit 2 and also ends
    // at 3. 8 (1000) only gains bit 0 and becomes 9.
    const Case cases[] = {
        {"aa:00:00:00:00:04", 4, 3, true},  // connected (5), then bit 2 becomes bit 1
        {"aa:00:00:00:00:07", 7, 3, false},
        {"aa:00:00:00:00:01", 1, 1, false},
        {"aa:00:00:00:00:08", 8, 9, true},  // other bits stay
        {"aa:00:00:00:00:06", 6, 3, true},
    };
    std::vector<client> entries;
    for (const auto &c : cases) {
        r.sql("INSERT INTO clients (mac_addr, status, last_conn_time) VALUES ('" +
              std::string(c.mac) + "', " + std::to_string(c.before) + ", 'old');");
        entries.push_back({c.mac, 1, 2});
    }
    report(clients_report(2, 1, 1, entries));
    for (const auto &c : cases) {
        EXPECT_EQ(client_row("status", c.mac), std::to_string(c.after)) << c.mac;
        EXPECT_EQ(client_row("last_conn_time <> 'old'", c.mac), c.stamped ? "1" : "0") << c.mac;
        EXPECT_EQ(client_row("connect_iface", c.mac), "VAP2-Bob's 5G-5Ghz");
    }
    // The clients already had rows, so the insert step must not have added second ones.
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "5");
}

TEST_F(ClientReportTest, WiredReportsLeaveWirelessRowsAlone)
{
    // Three kinds of row meet a wired report: connection type 2 (wireless), type 1 (wired) and an
    // empty type. The fourth client of the report has no row yet.
    r.sql("INSERT INTO clients (mac_addr, status, connection_type, ip, hostname, description, "
          "meta_data) VALUES "
          "('aa:00:00:00:00:01', 4, 2, '10.0.0.1', 'phone', '', 'm'),"
          "('aa:00:00:00:00:02', 4, 1, '10.0.0.2', 'pc', 'my pc', ''),"
          "('aa:00:00:00:00:03', 0, '', '', '', 'keep', 'm3');");
    put_cache("aa:00:00:00:00:01", 3, "dhcp-phone", "10.0.3.1", nullptr);
    put_cache("aa:00:00:00:00:02", 3, "dhcp-pc", "10.0.3.2", nullptr);
    report(clients_report(0, 0, 3,
                          {{"aa:00:00:00:00:01", 1, 2}, {"aa:00:00:00:00:02", 3, 4},
                           {"aa:00:00:00:00:03", 5, 6}, {"aa:00:00:00:00:04", 7, 8}}));

    // A wireless client: only its empty description is filled.
    EXPECT_EQ(client_row("status, connection_type, ip, hostname, description, meta_data, "
                         "connect_iface",
                         "aa:00:00:00:00:01"),
              "4|2|10.0.0.1|phone|dhcp-phone|m|");
    // Wired rows, and rows never reported, are taken over; meta_data is not written.
    EXPECT_EQ(client_row("status, connection_type, ip, hostname, description, meta_data, "
                         "connect_iface, satellite_id",
                         "aa:00:00:00:00:02"),
              "3|1|10.0.3.2|dhcp-pc|my pc||Ethernet|5");
    // Nothing is cached for this client, and the description and traffic it already had survive
    // the takeover.
    EXPECT_EQ(client_row("status, connection_type, description, meta_data, connect_iface",
                         "aa:00:00:00:00:03"),
              "1|1|keep|m3|Ethernet");
    // With neither a DHCP entry nor a neighbour address, the texts stay empty; `[Static IP]` is
    // not used here.
    EXPECT_EQ(client_row("status, connection_type, ip, hostname, description, meta_data",
                         "aa:00:00:00:00:04"),
              "1|1||||");
    // No uci call for a wired report; the cache is not written for it in mode 1.
    EXPECT_TRUE(r.calls("uci").empty());
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.run(0, {"EXISTS", "clients"}), "0");
}

TEST_F(ClientReportTest, StaticIpUntilDhcpKnowsTheClient)
{
    const std::string mac = "aa:bb:cc:dd:ee:09";
    // Only the neighbour table knows the client. An address without a DHCP host name is what
    // produces the `[Static IP]` text.
    put_cache(mac, 1, nullptr, nullptr, "192.168.1.99");
    report(clients_report(1, 0, 1, {{mac.c_str(), 1, 1}}));
    EXPECT_EQ(client_row("hostname, description, ip", mac), "[Static IP]|[Static IP]|192.168.1.99");

    // The DHCP server names it: both follow at the next report.
    put_cache(mac, 1, "tablet", "192.168.1.99", nullptr);
    report(clients_report(1, 0, 1, {{mac.c_str(), 1, 1}}));
    EXPECT_EQ(client_row("hostname, description, ip", mac), "tablet|tablet|192.168.1.99");

    // A description set by a user stays.
    r.sql("UPDATE clients SET description = 'Anna''s tablet';");
    put_cache(mac, 1, "tablet-2", nullptr, nullptr);
    // The host name follows the cache again, from `tablet` to `tablet-2`, while the description no
    // longer does.
    report(clients_report(1, 0, 1, {{mac.c_str(), 1, 1}}));
    EXPECT_EQ(client_row("hostname, description", mac), "tablet-2|Anna's tablet");

    // Unknown to the cache: empty host name and address, the row still updated.
    const std::string other = "aa:bb:cc:dd:ee:0a";
    report(clients_report(1, 0, 1, {{other.c_str(), 1, 1}}));
    EXPECT_EQ(client_row("hostname, description, ip, status, connection_type", other), "|||1|2");
}

TEST_F(ClientReportTest, InterfaceTexts)
{
    struct Case { uint32_t band; uint16_t vap; const char *text; };
    // The number in the text is the index plus one, band 1 reads 2.4Ghz and band 2 reads 5Ghz.
    // Index 6 gives the guest text without number or band, but only on a wireless band: with band
    // 0 the index is ignored.
    const Case cases[] = {
        {1, 0, "VAP1-Home-2.4Ghz"},
        {2, 0, "VAP1-Home-5Ghz"},
        {1, 1, "VAP2-Bob's 5G-2.4Ghz"},
        {2, 5, "VAP6--5Ghz"},  // no such VAP in uci: an empty SSID
        {1, 6, "Guest wireless-Home"},
        {0, 6, "Ethernet"},
    };
    for (const auto &c : cases) {
        r.sql("DELETE FROM clients;");
        // The journal keeps growing over the loop, so without this the calls of earlier cases
        // would be compared as well.
        r.clear_journal();
        report(clients_report(c.band, c.vap, 1, {{"aa:00:00:00:00:01", 1, 1}}));
        EXPECT_EQ(client_row("connect_iface", "aa:00:00:00:00:01"), c.text);
        std::vector<strings> uci;
        if (c.band != 0)
            uci.push_back({"uci", "get", "wireless.vap" + std::to_string(c.vap + 1) + ".ssid"});
        // The VAP missing from uci is still asked for once, and the guest VAP reads its SSID in
        // the same way; only the wired case makes no call.
        EXPECT_EQ(r.calls("uci"), uci);
    }
    // The SSID is read with room for 65 characters.
    r.node.write_file("/etc/config/wireless",
                      "config wifi-iface 'vap1'\n\toption ssid '" + std::string(70, 's') + "'\n");
    r.sql("DELETE FROM clients;");
    report(clients_report(2, 0, 1, {{"aa:00:00:00:00:01", 1, 1}}));
    EXPECT_EQ(client_row("connect_iface", "aa:00:00:00:00:01"), "VAP1-" + std::string(65, 's') + "-5Ghz");
}

TEST_F(ClientReportTest, ChildProcessesPerReport)
{
    put_cache("aa:00:00:00:00:01", 1, "one", "10.0.0.1", nullptr);
    // Wireless, three clients: the owner check, the SSID and the node's id once, then per client
    // the insert, the connect update and the column update, and the description while it has a
    // name; last the cap of the node's rows.
    report(clients_report(1, 0, 1, {{"aa:00:00:00:00:01", 1, 1}, {"aa:00:00:00:00:02", 1, 1},
                                    {"aa:00:00:00:00:03", 1, 1}}));
    EXPECT_EQ(r.programs(), (strings{"rowctl", "uci", "sqlite3", "sqlite3", "rowctl", "sqlite3",
                                     "sqlite3", "sqlite3", "rowctl", "sqlite3", "sqlite3",
                                     "rowctl", "sqlite3", "sqlite3"}));
    auto calls = r.calls("sqlite3");
    EXPECT_EQ(calls[0], (strings{"sqlite3", "-cmd", ".timeout 5000", r.node.path("/etc/system/database/system.db"),
                                 "SELECT id FROM satellites WHERE serial_no = 'SN1';"}));
    EXPECT_EQ(r.calls("rowctl")[1],
              (strings{"rowctl", "update", "clients", "-w",
                       "mac_addr = 'aa:00:00:00:00:01' AND (status & (1 << 0)) = 0", "-s",
                       "status=(status | (1 << 0)), last_conn_time=datetime()"}));

    // Wired: no SSID.
    r.clear_journal();
    report(clients_report(0, 0, 1, {{"aa:00:00:00:00:05", 1, 1}}));
    EXPECT_EQ(r.programs(), (strings{"rowctl", "sqlite3", "sqlite3", "rowctl", "sqlite3", "sqlite3"}));
}

TEST_F(ClientReportTest, ModesAndTheClientsCache)
{
    rs::redis_probe probe(r.redis.port());
    auto wireless = clients_report(2, 0, 1, {{"aa:00:00:00:00:01", 10, 20}, {"AA:00:00:00:00:02", 0, 4294967295u}});
    // With `dest` at 0 the rows are written and the cache is not.
    r.ctx.dest = 0;
    report(wireless);
    EXPECT_EQ(probe.run(0, {"EXISTS", "clients"}), "0");
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "2");

    r.ctx.dest = 1;
    report(wireless);
    EXPECT_EQ(probe.hget(0, "clients", "aa:00:00:00:00:01"), "{\"upload\":\"10\",\"download\":\"20\"}");
    // The field keeps the MAC in the case the report used, and the largest 32-bit count must come
    // out unsigned.
    EXPECT_EQ(probe.hget(0, "clients", "AA:00:00:00:00:02"),
              "{\"upload\":\"0\",\"download\":\"4294967295\"}");

    // With `dest` at 3 the report starts no program at all, not even the lookup of the node's id.
    r.ctx.dest = 3;
    r.clear_journal();
    report(wireless);
    EXPECT_TRUE(r.programs().empty());
}

TEST_F(ClientReportTest, HostileValuesAndUnknownSerial)
{
    const std::string mac = "a'); DROP TABLE x";
    put_cache(mac, 1, "Bob's \"phone\"; $(reboot)", "10.0.0.9", nullptr);
    report(clients_report(1, 1, 1, {{mac.c_str(), 1, 1}}, "SN'2"));
    EXPECT_EQ(r.sql("SELECT hostname || '|' || description || '|' || satellite_id FROM clients "
                    "WHERE mac_addr = 'a''); DROP TABLE x';"),
              "Bob's \"phone\"; $(reboot)|Bob's \"phone\"; $(reboot)|6");

    // An unknown serial from an unknown sender: the rows are written with satellite id 0 (from
    // a known sender such a report is dropped).
    report(clients_report(1, 0, 1, {{"aa:00:00:00:00:0f", 1, 1}}, "NOBODY"), 0, nullptr);
    EXPECT_EQ(client_row("satellite_id, status", "aa:00:00:00:00:0f"), "0|1");
}

TEST_F(ClientReportTest, EntriesOnlyWithinThePayloadAndUnknownBand)
{
    std::vector<client> two = {{"aa:00:00:00:00:01", 1, 1}, {"aa:00:00:00:00:02", 1, 1}};
    report(clients_report(1, 0, 1, two, "SN1", -3));
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "0");
    auto p = clients_report(1, 0, 1, two, "SN1", 40);
    report(p, p.size() - 1);  // the second entry arrived cut short
    EXPECT_EQ(r.sql("SELECT group_concat(mac_addr) FROM clients;"), "aa:00:00:00:00:01");
    EXPECT_EQ(r.node.log_matching("The client report of SN1 counts 40 entries, 1 arrived: only "
                                  "those are handled").size(),
              1u);

    r.clear_journal();
    rs::redis_probe probe(r.redis.port());
    report(clients_report(3, 0, 1, two));
    report(clients_report(4, 0, 1, two));
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl"}));  // the owner checks alone
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "1");
    EXPECT_EQ(probe.run(0, {"EXISTS", "clients"}), "1");  // from the first report only
    EXPECT_EQ(probe.run(0, {"HLEN", "clients"}), "1");
    EXPECT_EQ(r.node.log_matching("[E] client_report_store:").size(), 2u);
    EXPECT_EQ(r.node.log_matching("Unknown band 3 in the client report of SN1: nothing stored").size(),
              1u);
}

}  // namespace

namespace {

TEST_F(ClientReportTest, ANodesUnlabelledClientRowsAreCappedOldestUnconnectedFirst)
{
    r.ctx.client_rows_cap = 4;
    // Rows of SN1 (id 5) from earlier reports, each a day older than the next; rows that are
    // not the reports' to drop: a user's label, the backhaul interface of a node, a row no
    // report ever wrote, and the rows of another node.
    r.sql("DELETE FROM clients;");
    r.sql("INSERT INTO clients (mac_addr, status, updated_at, hostname, description, "
          "satellite_id, connection_type) VALUES "
          "('old-connected', 1, '2020-01-01 00:00:00', 'a', 'a', 5, 2),"
          "('old-gone', 0, '2020-01-03 00:00:00', '', '', 5, 2),"
          "('older-gone', 0, '2020-01-02 00:00:00', 'b', '[Static IP]', 5, 1),"
          "('newer-connected', 1, '2020-01-04 00:00:00', '', '', 5, 2),"
          "('labelled', 0, '2019-01-01 00:00:00', 'c', 'Kitchen tablet', 5, 2),"
          "('backhaul', 0, '2019-01-01 00:00:00', '', '', 5, 3),"
          "('elsewhere', 0, '2019-01-01 00:00:00', '', '', 5, ''),"
          "('other-node', 0, '2019-01-01 00:00:00', '', '', 6, 2);");
    // Three clients in this report, one of them known already: 2 + 4 unlabelled rows, cap 4.
    report(clients_report(1, 0, 1, {{"new-1", 1, 1}, {"new-2", 1, 1}, {"newer-connected", 1, 1}}));
    EXPECT_EQ(r.sql("SELECT group_concat(mac_addr, ' ') FROM (SELECT mac_addr FROM clients "
                    "ORDER BY mac_addr);"),
              "backhaul elsewhere labelled new-1 new-2 newer-connected old-connected other-node");
    EXPECT_EQ(r.calls("sqlite3").back().back().rfind("DELETE FROM clients WHERE id IN (", 0), 0u);

    // The clients of a report stay even when they alone pass the cap.
    r.ctx.client_rows_cap = 1;
    report(clients_report(1, 0, 1, {{"new-1", 1, 1}, {"new-2", 1, 1}}));
    EXPECT_EQ(r.sql("SELECT group_concat(mac_addr, ' ') FROM (SELECT mac_addr FROM clients "
                    "WHERE satellite_id = 5 AND connection_type IN (1, 2) ORDER BY mac_addr);"),
              "labelled new-1 new-2");
    EXPECT_EQ(r.sql("SELECT count(*) FROM satellites;"), "2");
}

TEST_F(ClientReportTest, ReportCacheFieldsThatNoReportRenewsExpire)
{
    rs::redis_probe probe(r.redis.port());
    r.ctx.cache_ttl = 600;
    report(clients_report(1, 0, 1, {{"aa:00:00:00:00:01", 1, 1}, {"aa:00:00:00:00:02", 2, 2}}));
    EXPECT_EQ(probe.run(0, {"HLEN", "clients"}), "2");
    EXPECT_EQ(probe.run(0, {"ZCARD", "clients_seen"}), "2");
    // The first client was last reported eleven minutes ago; a radio report of a node that
    // went silent as long ago.
    long long now = static_cast<long long>(std::time(nullptr));
    probe.run(0, {"ZADD", "clients_seen", std::to_string(now - 660), "aa:00:00:00:00:01"});
    probe.run(0, {"HSET", "hivos", "GONE", "{}"});
    probe.run(0, {"ZADD", "hivos_seen", std::to_string(now - 660), "GONE"});

    // The next report of another client removes the stale field; the recent one stays.
    report(clients_report(1, 0, 1, {{"aa:00:00:00:00:03", 3, 3}}));
    EXPECT_EQ(probe.hget(0, "clients", "aa:00:00:00:00:01"), "(nil)");
    EXPECT_EQ(probe.hget(0, "clients", "aa:00:00:00:00:02"), "{\"upload\":\"2\",\"download\":\"2\"}");
    EXPECT_EQ(probe.run(0, {"HLEN", "clients"}), "2");
    EXPECT_EQ(probe.run(0, {"ZSCORE", "clients_seen", "aa:00:00:00:00:01"}), "(nil)");

    // A radio report does the same for the nodes' hash.
    std::vector<uint8_t> radios(RADIOS_HEAD, 0);
    set_text(reinterpret_cast<info_node_radios *>(radios.data())->serial, "SN1");
    const hivo_msg_type type{HIVO_INFO, INFO_NODE_RADIOS};
    handle_info_msg(r.ctx, &type, radios.data(), SENDER, radios.size());
    EXPECT_EQ(probe.hget(0, "hivos", "GONE"), "(nil)");
    EXPECT_NE(probe.hget(0, "hivos", "SN1"), "(nil)");
    EXPECT_EQ(probe.run(0, {"ZCARD", "hivos_seen"}), "1");
    // No row of the store is touched by the expiry.
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "3");
}

}  // namespace
