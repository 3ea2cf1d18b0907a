// The central node's satellite rows and the joining exchange, from the intruder's side: an
// identity is taken only after an offer, a row is taken by one rule, and a row that holds a
// node's backhaul MAC is rewritten only by that node, so no other node can take it over, and
// with it the right to give orders.
#include "join_offers.h"
#include "log_lines.h"
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rt;

namespace {

// The identity of a node whose base MAC holds the search characters ":33:" of the row below.
info_node_identity identity_with(const std::string &base_mac, const std::string &serial)
{
    info_node_identity id{};
    set_text(id.model, "Hivo-300A");
    set_text(id.serial, serial);
    id.fw_major = 9;
    set_text(id.base_mac, base_mac);
    return id;
}

std::string radios_of(const std::string &serial)
{
    std::string p(RADIOS_HEAD, '\0');
    info_node_radios head{};
    set_text(head.serial, serial);
    std::memcpy(p.data(), &head, RADIOS_HEAD);
    return p;
}

action_run_command run_order()
{
    action_run_command run{};
    run.requester_pid = 42;
    set_text(run.command, "touch /tmp/owned");
    return run;
}

constexpr const char ROW[] = "3|SN7|Hivo-300A|A0:B1:C2:D3:E4:F5|1.2.3.045|{\"bmac\":\"02:11:22:33:44:00\"}|3";

std::string rows_of(reactor_node &n)
{
    return n.sql("SELECT id, serial_no, mac_bh FROM satellites ORDER BY id");
}

}  // namespace

TEST(ReactorTrust, AStrangerCannotTakeOverASatellitesRow)
{
    reactor_node n("trust");
    n.init_database();
    n.sql("INSERT INTO satellites (id, serial_no, model, mac_bh, fw_ver, mac_addrs, status) "
          "VALUES (3, 'SN7', 'Hivo-300A', 'A0:B1:C2:D3:E4:F5', '1.2.3.045', "
          "'{\"bmac\":\"02:11:22:33:44:00\"}', 3)");
    n.sql("INSERT INTO clients (id, mac_addr) VALUES (1, '66:55:44:33:22:11')");
    auto row = [&] {
        return n.sql("SELECT id, serial_no, model, mac_bh, fw_ver, mac_addrs, status FROM "
                     "satellites");
    };
    ASSERT_EQ(row(), std::string(ROW) + "\n");
    n.start_info_service();
    n.start_reactor();
    size_t mark = n.mark();

    // Even offered to join, its identity that shares the search characters with the row finds
    // only the row of another node, and its radio report names the row's serial: neither
    // changes the row, nor is the identity acknowledged, nor the report forwarded.
    n.offer_made(STRANGER_MAC);
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:99:88:33:77:00", "SN7"));
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_of("SN7"));
    n.sync();
    EXPECT_TRUE(n.info_units().empty());
    EXPECT_EQ(row(), std::string(ROW) + "\n");
    EXPECT_EQ(n.sql("SELECT connection_type FROM clients"), "\n");
    EXPECT_TRUE(n.frames_stay_at(0));
    const char *refusal =
        "Refuse to rewrite satellite SN7 for 66:55:44:33:22:11: it is the row of A0:B1:C2:D3:E4:F5";
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "handle_node_identity", refusal),
              1u);
    // The report is refused before any rewrite is tried.
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "satellite_rows_claimable", refusal),
              0u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "from_row_owner",
                                  "Drop info_node_radios from 66:55:44:33:22:11: the row of SN7 "
                                  "belongs to A0:B1:C2:D3:E4:F5"),
              1u);
    EXPECT_TRUE(n.node.log_matching("Add node").empty());
    for (const auto &call : n.calls_since(mark, "rowctl"))
        EXPECT_EQ(call[1], "select") << "no row rewritten";

    // Its order is dropped: it is no node of this mesh.
    n.deliver(STRANGER_MAC, HIVO_ACTION, ACTION_RUN_COMMAND, run_order());
    n.sync();
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "dispatch_message",
                                  "Drop action_run_command from 66:55:44:33:22:11: not a node of "
                                  "this mesh"),
              1u);
    n.settle();
    EXPECT_TRUE(n.calls_since(mark, "hivo_send").empty());

    // The node the row belongs to joins again with the same backhaul MAC, and reports.
    n.offer_made(SAT_MAC);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SN8"));
    ASSERT_TRUE(n.wait_frames(1));
    EXPECT_EQ(n.frames()[0].mac, SAT_MAC);
    EXPECT_EQ(n.frames()[0].atype, INFO_ACK);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'I', "handle_node_identity",
                                  "Add node. (MAC: A0:B1:C2:D3:E4:F5 | Ver. 9.0.0.000)"),
              1u);
    EXPECT_EQ(n.sql("SELECT serial_no, mac_bh, fw_ver, mac_addrs FROM satellites"),
              "SN8|A0:B1:C2:D3:E4:F5|9.0.0.000|{\"wifi0\":\"\",\"wifi1\":\"\",\"wifi2\":\"\"}\n");
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_of("SN8"));
    ASSERT_TRUE(n.wait_info_units(1));
    n.sync();
    EXPECT_EQ(n.sql("SELECT mac_bh FROM satellites"), "A0:B1:C2:D3:E4:F5\n");
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 3u);  // the refusal, the two drops
}

TEST(ReactorTrust, ARowWithoutABackhaulMacIsClaimedByAJoinAloneThenOwned)
{
    reactor_node n("claim");
    n.init_database();
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh, mac_addrs) VALUES "
          "(4, 'SN4', NULL, '{\"bmac\":\"02:11:22:44:00:00\"}'), (5, 'SN5', '', '')");
    n.start_info_service();
    n.start_reactor();

    // A new node claims the row its base MAC finds; the radio report of another claims no row
    // by its serial.
    n.offer_made(SAT_MAC);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:44:00:00", "SN4"));
    n.deliver(CAP_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_of("SN5"));
    ASSERT_TRUE(n.wait_frames(1));
    n.sync();
    EXPECT_EQ(n.sql("SELECT id, mac_bh FROM satellites ORDER BY id"), "4|A0:B1:C2:D3:E4:F5\n5|\n");

    // The claimed row is the new node's: another node's report of it is dropped too, and so is
    // the new node's report of the row nobody claimed.
    n.deliver(CAP_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_of("SN4"));
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_RADIOS, radios_of("SN5"));
    n.sync();
    EXPECT_TRUE(n.info_units().empty());
    EXPECT_EQ(n.sql("SELECT id, mac_bh FROM satellites ORDER BY id"), "4|A0:B1:C2:D3:E4:F5\n5|\n");
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 3u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "from_row_owner",
                                  "Drop info_node_radios from 0A:1B:2C:3D:4E:5F: the row of SN4 "
                                  "belongs to A0:B1:C2:D3:E4:F5"),
              1u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "from_row_owner",
                                  "Drop info_node_radios from A0:B1:C2:D3:E4:F5: the row of SN5 "
                                  "has no backhaul MAC (its node has not joined)"),
              1u);
}

TEST(ReactorTrust, AnIdentityIsTakenOnlyAfterAnOfferToItsSender)
{
    reactor_node n("offer");
    n.init_database();
    n.sql("INSERT INTO satellites (id, mac_addrs) VALUES "
          "(4, '{\"bmac\":\"02:11:22:33:44:00\"}'), (5, '{\"bmac\":\"02:11:22:55:44:00\"}')");
    n.start_reactor();
    const std::string no_offer =
        "Drop info_node_identity from %s: no join offer to it in the last 60 s";
    auto drops = [&](const std::string &mac) {
        std::string line = no_offer;
        line.replace(line.find("%s"), 2, mac);
        return ts::count_log_lines(n.node, "hivo_reactor", 'E', "handle_node_identity", line);
    };

    // Nobody offered it anything; an offer to another node; an offer older than the bound.
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SX"));
    n.offer_made(CAP_MAC);
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SX"));
    n.offer_made(STRANGER_MAC, HIVO_OFFER_VALID_S + 1);
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SX"));
    n.sync();
    EXPECT_EQ(drops(STRANGER_MAC), 3u);
    EXPECT_TRUE(n.node.log_matching("Add node").empty());
    EXPECT_EQ(rows_of(n), "4||\n5||\n");

    // The send tool's offer, to the MAC in lower case, lets that node's identity in; the
    // offer's own frame goes out first.
    auto sent = n.node.run({"hivo_send", "-f", "0", "-a", "1", "-i", "9", "-m",
                            "a0:b1:c2:d3:e4:f5"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(n.wait_frames(1));
    EXPECT_EQ(n.frames()[0].atype, INFO_JOIN_OFFER);  // no acknowledgement came before it
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SN4"));
    ASSERT_TRUE(n.wait_frames(2));
    EXPECT_EQ(n.frames()[1].mac, SAT_MAC);
    EXPECT_EQ(n.frames()[1].atype, INFO_ACK);
    EXPECT_EQ(rows_of(n), "4|SN4|A0:B1:C2:D3:E4:F5\n5||\n");
    EXPECT_EQ(drops(SAT_MAC), 0u);

    // An identity that names the central node's own serial is no satellite's.
    n.offer_made(STRANGER_MAC);
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY,
              identity_with("02:11:22:55:44:00", node_facts().serial));
    // The next frame is the answer to the satellite joining again: the refused one had none.
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SN4"));
    ASSERT_TRUE(n.wait_frames(3));
    EXPECT_EQ(n.frames()[2].mac, SAT_MAC);
    EXPECT_EQ(rows_of(n), "4|SN4|A0:B1:C2:D3:E4:F5\n5||\n");
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "handle_node_identity",
                                  "Refuse identity of 66:55:44:33:22:11: it names the central "
                                  "node's own serial SN0001"),
              1u);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 4u);
}

TEST(ReactorTrust, ANewNodeJoinsPastAClaimedRowThatMatchesFirst)
{
    reactor_node n("rowrule");
    n.init_database();
    // Row 3 belongs to another satellite, and one of its radio MACs holds the new node's search
    // characters ":33:"; the new node's own row 4 comes after it.
    const std::string claimed =
        "3|SN3|66:55:44:33:22:11|{\"wifi0\":\"02:99:88:33:77:00\",\"wifi1\":\"02:99:88:33:77:01\"}|3\n";
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh, mac_addrs, status) VALUES "
          "(3, 'SN3', '66:55:44:33:22:11', "
          "'{\"wifi0\":\"02:99:88:33:77:00\",\"wifi1\":\"02:99:88:33:77:01\"}', 3), "
          "(4, NULL, NULL, '{\"bmac\":\"02:11:22:33:44:00\"}', 0)");
    auto table = [&] {
        return n.sql("SELECT id, serial_no, mac_bh, mac_addrs, status FROM satellites ORDER BY id");
    };
    n.start_reactor();
    n.offer_made(SAT_MAC);
    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("02:11:22:33:44:00", "SN4"));
    ASSERT_TRUE(n.wait_frames(1));
    EXPECT_EQ(n.frames()[0].atype, INFO_ACK);
    EXPECT_EQ(table(), claimed + "4|SN4|A0:B1:C2:D3:E4:F5|{\"wifi0\":\"\",\"wifi1\":\"\",\"wifi2\":\"\"}|0\n");
    n.deliver(SAT_MAC, HIVO_INFO, INFO_ACK);
    n.sync();
    EXPECT_EQ(n.sql("SELECT id, status FROM satellites ORDER BY id"), "3|3\n4|1\n");
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 0u);
}

TEST(ReactorTrust, ABaseMacThatMatchesOnlyAKeyOfMacAddrsClaimsNothing)
{
    reactor_node n("bmackey");
    n.init_database();
    n.sql("INSERT INTO satellites (id, mac_addrs, hostname) VALUES "
          "(4, '{\"bmac\":\"02:11:22:33:44:00\"}', 'Kitchen'), "
          "(5, '{\"bmac\":\"02:11:22:55:44:00\"}', 'Hall')");
    n.start_reactor();
    // Even with an offer made to it: its search text "bmac" is the key of every row's base MAC.
    n.offer_made(STRANGER_MAC);
    size_t mark = n.mark();
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_NODE_IDENTITY, identity_with("XXXXXXXXbmac", "SX"));
    ASSERT_TRUE(n.wait_frames(1));  // no row found: acknowledged, as for any node without one
    EXPECT_EQ(rows_of(n), "4||\n5||\n");
    for (const auto &call : n.calls_since(mark, "rowctl"))
        EXPECT_EQ(call[1], "select") << "no row rewritten";
}
