// Satellite reports: forwarded to the Wi-Fi information service, then followed up.
#include "log_lines.h"
#include "payloads.h"
#include "reactor_node.h"
#include "store.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace rt;

namespace {

// The 1488-byte unit: the message data from the sender MAC on, zeros after it.
std::string forwarded_unit(const std::string &sender, uint32_t atype, const std::string &payload)
{
    std::string unit = message_data(sender, HIVO_INFO, atype, payload);
    unit.resize(HIVO_DATA_SIZE, '\0');
    return unit;
}

// The owner check of a report: the backhaul MAC of the rows of its serial, or the copy of
// every row's serial and backhaul MAC.
bool owner_check(const std::vector<std::string> &call)
{
    return (call.size() == 7 && call[1] == "select" && call[4] == "mac_bh") ||
           call == std::vector<std::string>{"rowctl", "select", "satellites", "-c",
                                            "serial_no,mac_bh"};
}

// The programs run since `mark` other than the owner checks of reports.
argv_list other_calls(const reactor_node &n, size_t mark)
{
    argv_list calls;
    for (auto &call : n.calls_since(mark))
        if (!owner_check(call))
            calls.push_back(call);
    return calls;
}

// Entries follow the head back to back, so with a head of 28 bytes and entries of 30 the second
// one starts at 58. A count of 0 yields the head alone. The last MAC digit is the index, so count
// must stay at 10 or below for well-formed addresses.
std::string clients_report(int count)
{
    std::string p(CLIENTS_HEAD + CLIENTS_ENTRY * count, '\0');
    info_node_clients head{};
    set_text(head.serial, "SN5");
    head.band = 2;
    head.count = count;
    std::memcpy(p.data(), &head, sizeof head);
    for (int i = 0; i < count; ++i) {
        client_entry e{};
        set_text(e.mac, "11:22:33:44:55:0" + std::to_string(i));
        e.upload = 100 + i;
        std::memcpy(p.data() + CLIENTS_HEAD + i * CLIENTS_ENTRY, &e, sizeof e);
    }
    return p;
}

std::string radios_report(const std::string &serial)
{
    std::string p(RADIOS_HEAD + RADIOS_ENTRY, '\0');
    info_node_radios head{};
    set_text(head.serial, serial);
    set_text(head.uplink_mac, CAP_MAC);
    head.uplink_band = 2;
    head.count = 1;
    std::memcpy(p.data(), &head, sizeof head);
    radio_entry e{};
    e.band = 2;
    // One digit off SAT_MAC, the sender in these tests, so a check can tell the radio's own
    // address from the address the report came from.
    set_text(e.mac, "A0:B1:C2:D3:E4:F6");
    std::memcpy(p.data() + RADIOS_HEAD, &e, sizeof e);
    return p;
}

// The configuration version 7 and major version 1 agree with the defaults in node_facts; what the
// cases vary is the address and the host name. All other fields stay zero.
info_node_status status_report(const std::string &serial, const std::string &ip,
                               const std::string &hostname)
{
    info_node_status s{};
    s.wifi_conf_ver = 7;
    s.fw_major = 1;
    set_text(s.serial, serial);
    set_text(s.ip, ip);
    set_text(s.hostname, hostname);
    return s;
}

}  // namespace

TEST(ReactorReports, ClientsReportIsForwardedWholeAndChangesNothingElse)
{
    reactor_node n("clients");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN5', '") +
          SAT_MAC + "')");
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();
    std::string report = clients_report(2);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, report);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, clients_report(0));
    ASSERT_TRUE(n.wait_info_units(2));
    n.sync();
    auto units = n.info_units();
    ASSERT_EQ(units.size(), 2u);  // one connection each, exactly the unit on each
    EXPECT_EQ(units[0].size(), size_t{HIVO_DATA_SIZE});
    EXPECT_EQ(units[0], forwarded_unit(SAT_MAC, INFO_NODE_CLIENTS, report));
    EXPECT_EQ(units[1], forwarded_unit(SAT_MAC, INFO_NODE_CLIENTS, clients_report(0)));
    // The owner check of each report, nothing else.
    EXPECT_EQ(n.calls_since(mark),
              argv_list(2, {"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                            "serial_no = 'SN5'"}));
    EXPECT_TRUE(n.frames_stay_at(0));
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 0u);
}

TEST(ReactorReports, ACountBeyondTheEntriesThatArrivedIsLoweredInTheUnit)
{
    reactor_node n("short_list");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN5', '") +
          SAT_MAC + "')");
    n.start_info_service();
    n.start_reactor();
    // A count of 3 with one entry and a piece of the next sent: the unit counts the one.
    std::string report = clients_report(1) + std::string(10, 'x');
    store_le<int32_t>(report.data() + CLIENTS_COUNT_AT, 3);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, report);
    // No entry at all arrived of a radio list that counts 40.
    std::string radios = radios_report("SN5").substr(0, RADIOS_HEAD);
    store_le<int32_t>(radios.data() + RADIOS_COUNT_AT, 40);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios);
    ASSERT_TRUE(n.wait_info_units(2));
    n.sync();

    std::string lowered = report;
    store_le<int32_t>(lowered.data() + CLIENTS_COUNT_AT, 1);
    EXPECT_EQ(n.info_units()[0], forwarded_unit(SAT_MAC, INFO_NODE_CLIENTS, lowered));
    store_le<int32_t>(radios.data() + RADIOS_COUNT_AT, 0);
    EXPECT_EQ(n.info_units()[1], forwarded_unit(SAT_MAC, INFO_NODE_RADIOS, radios));
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "log_lowered_count",
                                  "The info_node_clients of A0:B1:C2:D3:E4:F5 counts 3 entries, 1 "
                                  "arrived whole: forwarded with 1"),
              1u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "log_lowered_count",
                                  "The info_node_radios of A0:B1:C2:D3:E4:F5 counts 40 entries, 0 "
                                  "arrived whole: forwarded with 0"),
              1u);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 2u);
}

TEST(ReactorReports, AShortStatusReportIsForwardedWithZerosOnlyWhenItsSerialArrived)
{
    reactor_node n("short_status");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh, hostname) VALUES (1, "
                      "'SN5', '") + SAT_MAC + "', '')");
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();
    std::string status = bytes_of(status_report("SN5", "192.168.1.20", "sat1"));
    // Up to the serial's last byte: the address and the rest read as zero.
    std::string to_serial = status.substr(0, STATUS_SERIAL_END);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS, to_serial);
    // One byte short of the serial: dropped.
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS, status.substr(0, STATUS_SERIAL_END - 1));
    ASSERT_TRUE(n.wait_info_units(1));
    ASSERT_TRUE(n.wait_calls(mark, "hivo_send", 1));
    n.sync();
    EXPECT_EQ(n.info_units(), std::vector<std::string>{forwarded_unit(SAT_MAC, INFO_NODE_STATUS,
                                                                      to_serial)});
    // The address arrived empty: renewal asked for, as for an empty address text.
    EXPECT_EQ(n.calls_since(mark, "ip"), argv_list({{"ip", "route", "get", ""}}));
    EXPECT_EQ(n.calls_since(mark, "hivo_send"),
              argv_list({{"hivo_send", "-f", "1", "-a", "2", "-m", SAT_MAC}}));
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "make_unit",
                                  "Drop info_node_status from A0:B1:C2:D3:E4:F5: 43 bytes, its "
                                  "serial did not arrive whole"),
              1u);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 1u);
}

TEST(ReactorReports, AReportIsActedOnOnlyFromTheNodeItsRowBelongsTo)
{
    reactor_node n("owners");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh, hostname) VALUES "
                      "(1, 'SN1', '") + SAT_MAC + "', 'stored'), (2, 'SN2', '', 'stored'), "
                      "(3, 'SN3', NULL, 'stored')");
    n.sql("INSERT INTO clients (id, mac_addr) VALUES (1, '" + std::string(STRANGER_MAC) + "'), "
          "(2, '" + CAP_MAC + "')");
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();

    struct Case {
        const char *sender, *serial, *why;
    } cases[] = {
        {STRANGER_MAC, "SN1", "the row of SN1 belongs to A0:B1:C2:D3:E4:F5"},  // a stranger
        {CAP_MAC, "SN1", "the row of SN1 belongs to A0:B1:C2:D3:E4:F5"},       // another node
        {SAT_MAC, "SN2", "the row of SN2 has no backhaul MAC (its node has not joined)"},
        {STRANGER_MAC, "SN3", "the row of SN3 has no backhaul MAC (its node has not joined)"},
        {STRANGER_MAC, "SN9", "no satellite row has serial SN9"},
        {SAT_MAC, "", "no satellite row has serial "},
    };
    size_t lines = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " " + c.serial);
        n.deliver(c.sender, HIVO_INFO, INFO_NODE_STATUS, status_report(c.serial, "10.9.9.9", "x"));
        n.deliver(c.sender, HIVO_INFO, INFO_NODE_RADIOS, radios_report(c.serial));
        std::string clients = clients_report(1);
        set_text(reinterpret_cast<info_node_clients *>(clients.data())->serial, c.serial);
        n.deliver(c.sender, HIVO_INFO, INFO_NODE_CLIENTS, clients);
        n.sync();
        for (const char *kind : {"info_node_status", "info_node_radios", "info_node_clients"}) {
            std::string line = std::string("Drop ") + kind + " from " + c.sender + ": " + c.why;
            EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "from_row_owner", line), 1u)
                << line;
        }
        lines += 3;
    }
    // Nothing was forwarded, followed up or rewritten.
    EXPECT_TRUE(n.info_units().empty());
    EXPECT_TRUE(other_calls(n, mark).empty());
    EXPECT_EQ(n.sql("SELECT id, mac_bh FROM satellites ORDER BY id"),
              std::string("1|") + SAT_MAC + "\n2|\n3|\n");
    EXPECT_EQ(n.sql("SELECT connection_type FROM clients ORDER BY id"), "\n\n");
    EXPECT_TRUE(n.frames_stay_at(0));
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), lines);

    // The owner's own reports pass (its MAC compared without regard to case in the row).
    n.sql("UPDATE satellites SET mac_bh = lower(mac_bh) WHERE id = 1");
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_report("SN1"));
    ASSERT_TRUE(n.wait_info_units(1));
    EXPECT_EQ(n.info_units()[0], forwarded_unit(SAT_MAC, INFO_NODE_RADIOS, radios_report("SN1")));
}

TEST(ReactorReports, RadiosReportMarksTheSendersBackhaulInterfaceAndClaimsNoRow)
{
    reactor_node n("radios");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN5', '") +
          SAT_MAC + "'), (2, 'SN6', 'X'), (3, 'SN7', '')");
    n.sql("INSERT INTO clients (id, mac_addr) VALUES (1, 'A0:B1:C2:D3:E4:F5'), (2, "
          "'A0:B1:C2:D3:E4:F6')");
    n.start_info_service();
    n.start_reactor();
    std::string report = radios_report("SN5");
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, report);
    // The radio report of a row without a backhaul MAC no longer claims it.
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_report("SN7"));
    ASSERT_TRUE(n.wait_info_units(1));
    n.sync();
    EXPECT_EQ(n.info_units(), std::vector<std::string>{forwarded_unit(SAT_MAC, INFO_NODE_RADIOS, report)});
    EXPECT_EQ(n.sql("SELECT id, mac_bh FROM satellites ORDER BY id"),
              "1|A0:B1:C2:D3:E4:F5\n2|X\n3|\n");
    EXPECT_EQ(n.sql("SELECT id, connection_type FROM clients ORDER BY id"), "1|3\n2|\n");
}

TEST(ReactorReports, StatusReportAsksForRenewalAndHostNameWhereTheyDiffer)
{
    struct Case {
        const char *ip, *hostname, *stored;
        bool renew, rename;
    } cases[] = {
        {"192.168.1.20", "sat1", "sat1", false, false},  // in the subnet, same name
        {"10.9.9.9", "sat1", "sat1", true, false},       // routed elsewhere
        {"", "sat1", "sat1", true, false},               // no address at all
        {"192.168.1.21", "sat1", "", false, false},      // no stored name
        {"192.168.1.22", "sat1", "living room 'B'", false, true},
        {"172.16.0.1", "old", "new", true, true},
    };
    reactor_node n("status");
    n.init_database();
    for (size_t i = 0; i < std::size(cases); ++i) {
        n.sql("INSERT INTO satellites (id, serial_no, mac_bh, hostname) VALUES (" +
              std::to_string(i + 1) + ", 'SN" + std::to_string(i) + "', '" + SAT_MAC + "', " +
              sql_literal(cases[i].stored) + ")");
    }
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();

    argv_list expected;
    size_t renews = 0, renames = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS,
                  status_report("SN" + std::to_string(i), c.ip, c.hostname));
        if (c.renew) {
            expected.push_back({"hivo_send", "-f", "1", "-a", "2", "-m", SAT_MAC});
            ++renews;
        }
        if (c.rename) {
            expected.push_back({"hivo_send", "-f", "1", "-a", "3", "-m", SAT_MAC, "-c", c.stored});
            ++renames;
        }
    }
    ASSERT_TRUE(n.wait_info_units(std::size(cases)));
    ASSERT_TRUE(n.wait_calls(mark, "hivo_send", expected.size()));
    ASSERT_TRUE(n.wait_frames(expected.size()));
    n.settle();  // nothing more is on its way

    auto started = n.calls_since(mark, "hivo_send");
    std::sort(started.begin(), started.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(started, expected);

    // Every address was checked, in order, as one argument each.
    argv_list routes;
    for (const auto &c : cases)
        routes.push_back({"ip", "route", "get", c.ip});
    EXPECT_EQ(n.calls_since(mark, "ip"), routes);

    EXPECT_EQ(
        n.node.log_matching("IP(10.9.9.9) of RE(A0:B1:C2:D3:E4:F5) is not in subnet of br_v0.")
            .size(),
        1u);
    EXPECT_EQ(
        n.node.log_matching("IP() of RE(A0:B1:C2:D3:E4:F5) is not in subnet of br_v0.").size(), 1u);
    EXPECT_EQ(
        n.node
            .log_matching("RE(A0:B1:C2:D3:E4:F5)'s hostname is changed: sat1 -> living room 'B'\\c")
            .size(),
        1u);
    EXPECT_EQ(
        n.node.log_matching("RE(A0:B1:C2:D3:E4:F5)'s hostname is changed: old -> new\\c").size(),
        1u);

    // The orders reach the relay as the satellite will get them.
    size_t renew_frames = 0;
    std::vector<std::string> names;
    for (const auto &f : n.frames()) {
        EXPECT_EQ(f.mac, SAT_MAC);
        EXPECT_EQ(f.ftype, HIVO_ACTION);
        if (f.atype == ACTION_RENEW_DHCP) {
            EXPECT_EQ(f.len, 14u);
            ++renew_frames;
        } else {
            ASSERT_EQ(f.atype, ACTION_SET_HOSTNAME);
            action_set_hostname p;
            ASSERT_EQ(f.payload.size(), sizeof p);
            std::memcpy(&p, f.payload.data(), sizeof p);
            names.push_back(get_text(p.hostname));
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(renew_frames, renews);
    EXPECT_EQ(names, std::vector<std::string>({"living room 'B'", "new"}));
    EXPECT_EQ(names.size(), renames);
}

TEST(ReactorReports, WithTheServiceDownNothingFollows)
{
    reactor_node n("nosvc");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh, hostname) VALUES (1, 'SN5', '") +
          SAT_MAC + "', 'stored')");
    n.sql(std::string("INSERT INTO clients (id, mac_addr) VALUES (1, '") + SAT_MAC + "')");
    n.start_reactor();
    size_t mark = n.mark();
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_report("SN5"));
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS, status_report("SN5", "10.0.0.9", "other"));
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, clients_report(1));
    n.settle();
    EXPECT_EQ(n.node.log_matching("[E] forward_to_info_service:").size(), 3u);
    EXPECT_EQ(n.node
                  .log_matching(
                      "connect(/var/run/yorvex_wifi_info_server) failed: No such file or directory")
                  .size(),
              3u);
    EXPECT_TRUE(other_calls(n, mark).empty());
    EXPECT_EQ(n.sql("SELECT connection_type FROM clients"), "\n");
    EXPECT_TRUE(n.frames_stay_at(0));
}

TEST(ReactorReports, AServiceWithAFullBacklogHoldsEachReportForASecondAtMost)
{
    reactor_node n("fullsvc");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh, hostname) VALUES (1, 'SN5', '") +
          SAT_MAC + "', 'x')");
    n.sql(std::string("INSERT INTO clients (id, mac_addr) VALUES (1, '") + SAT_MAC + "')");
    // A service that listens but never accepts, its backlog filled by connections of its own.
    ts::unit_listener service(n.node.path(HIVO_WIFI_INFO_SERVER_PATH), 0);
    sockaddr_un addr;
    ASSERT_TRUE(unix_address(n.node.path(HIVO_WIFI_INFO_SERVER_PATH), addr));
    std::vector<unique_fd> waiting;
    for (;;) {
        unique_fd c(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (connect(c.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        waiting.push_back(std::move(c));
        ASSERT_LT(waiting.size(), 100u);
    }
    n.start_reactor();
    size_t mark = n.mark();

    auto started = std::chrono::steady_clock::now();
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_report("SN5"));
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS, status_report("SN5", "10.0.0.9", "other"));
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, clients_report(1));
    n.sync();  // the reactor went on with the next message each time
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "forward_to_info_service",
                                  "connect(/var/run/yorvex_wifi_info_server) failed: Resource "
                                  "temporarily unavailable"),
              3u);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 3u);
    EXPECT_TRUE(other_calls(n, mark).empty());  // no follow-up
    EXPECT_EQ(n.sql("SELECT connection_type FROM clients"), "\n");
    EXPECT_TRUE(n.frames_stay_at(0));
}

TEST(ReactorReports, AFloodOfStrangersReportsReadsTheStoreAboutOnceASecond)
{
    reactor_node n("flood");
    n.init_database();
    n.sql(std::string("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN5', '") +
          SAT_MAC + "')");
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();
    constexpr int REPORTS = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REPORTS; ++i) {
        std::string clients = clients_report(1);
        set_text(reinterpret_cast<info_node_clients *>(clients.data())->serial,
                 i % 2 ? "SN5" : "X" + std::to_string(i));
        n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_CLIENTS, clients);
    }
    n.sync();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), size_t{REPORTS});
    // Per second at most the exact check that refused and the copy read again.
    size_t reads = n.calls_since(mark, "rowctl").size();
    EXPECT_LE(reads, 2 * (static_cast<size_t>(seconds) + 1)) << reads << " in " << seconds << " s";
    EXPECT_TRUE(n.info_units().empty());

    // The satellite's own report is still checked against the store, and forwarded.
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_CLIENTS, clients_report(1));
    ASSERT_TRUE(n.wait_info_units(1));
}
