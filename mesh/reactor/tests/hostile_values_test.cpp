// Values from messages and from the store reach every program as one unchanged argument, and
// never change a store statement.
#include "payloads.h"
#include "reactor_node.h"
#include "store.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace rt;

namespace {

// At most 11 characters each: every one fits a serial number field.
const std::vector<std::string> hostile = {
    "it's",     "\"double\"", "two  blank ", "a;b; true",
    "$(id -u)", "`id -u`",    "line\nfeed",  "-x --flag",
};

// Looks for one call whose complete argument list is equal, so a value that was split, trimmed or
// quoted on its way counts as missing.
bool contains(const argv_list &calls, const std::vector<std::string> &argv)
{
    return std::find(calls.begin(), calls.end(), argv) != calls.end();
}

}  // namespace

// The offer only stores the values; the ack from the same sender then starts role_switch with
// them.
TEST(ReactorHostileValues, OfferedSsidAndKeyReachRoleSwitchUnchanged)
{
    for (const auto &value : hostile) {
        node_facts facts;
        facts.role = "init";
        // A node switches role once for an offer it has answered, so every value gets a new node.
        reactor_node n("hostile-join", facts);
        n.start_reactor();
        size_t mark = n.mark();
        info_join_offer offer{};
        offer.offer_id = 1;
        set_text(offer.ssid, value);
        // The added "!" makes the key differ from the SSID, so exchanged arguments would be
        // noticed.
        set_text(offer.key, value + "!");
        set_text(offer.country, "US");
        // The mode is cut to seven characters, and the expected call is cut in the same way: "two
        // blank " becomes "two  bl".
        set_text(offer.mode, value.substr(0, 7));
        n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, offer);
        n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);
        ASSERT_TRUE(n.wait_calls(mark, "role_switch", 1));
        EXPECT_EQ(n.calls_since(mark, "role_switch"),
                  argv_list({{"role_switch", "-a", "set_role", "-r", "re", "-s", value, "-k",
                              value + "!", "-m", CAP_MAC, "-M", value.substr(0, 7)}}));
    }
}

TEST(ReactorHostileValues, SatelliteOrdersCarryTheirValuesUnchanged)
{
    reactor_node n("hostile-sat", satellite_facts());
    n.start_reactor();
    uint32_t version = 100;
    for (const auto &value : hostile) {
        size_t mark = n.mark();

        // Wi-Fi settings: SSID, key, encryption and RADIUS server.
        wifi_settings head{};
        head.version = ++version;
        head.count = 1;
        wifi_entry e{};
        e.band = 1;
        set_text(e.ssid, value);
        set_text(e.key, value + value);
        set_text(e.encryption, value.substr(0, 15));
        set_text(e.radius_server, value.substr(0, 15));
        n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, bytes_of(head) + bytes_of(e));

        // Host name: stored exactly as carried.
        action_set_hostname name{};
        set_text(name.hostname, value);
        n.deliver(CAP_MAC, HIVO_ACTION, ACTION_SET_HOSTNAME, name);

        // Remote command: reaches the send tool as one argument (it runs it there, as ordered).
        action_run_command request{};
        request.requester_pid = 31;
        request.status_only = 1;
        set_text(request.command, "true " + value);
        n.deliver(CAP_MAC, HIVO_ACTION, ACTION_RUN_COMMAND, request);
        n.sync();

        auto calls = n.calls_since(mark);
        EXPECT_TRUE(contains(calls, {"radio_apply",
                                     "-b",
                                     "2.4",
                                     "-I",
                                     value,
                                     "-H",
                                     "0",
                                     "-s",
                                     value.substr(0, 15),
                                     "-p",
                                     value + value,
                                     "-r",
                                     value.substr(0, 15),
                                     "-T",
                                     "0",
                                     "-w",
                                     "0",
                                     "-f",
                                     "0",
                                     "-C",
                                     "0",
                                     "-t",
                                     "h",
                                     "-m",
                                     "0",
                                     "-c",
                                     "0",
                                     "-W",
                                     "0"}))
            << value;
        EXPECT_TRUE(contains(calls, {"uci", "set", "system.@system[0].hostname=" + value}))
            << value;
        EXPECT_EQ(n.uci_get("system.@system[0].hostname"), value);
        ASSERT_TRUE(n.wait_calls(mark, "hivo_send", 1));
        EXPECT_EQ(n.calls_since(mark, "hivo_send"),
                  argv_list({{"hivo_send", "-m", CAP_MAC, "-f", "1", "-a", "1", "-p", "31", "-c",
                              "true " + value, "-s"}}))
            << value;
    }
}

// Uses the values as serial numbers, so that they end up inside store conditions, first for a
// status report and then for a node that leaves.
TEST(ReactorHostileValues, CentralNodeStoreValuesStayValues)
{
    reactor_node n("hostile-cap");
    n.init_database();
    n.start_info_service();
    // The rows 1 to 8 all hold the sender's MAC, so ownership never stands in the way and only the
    // serial tells them apart. Each row gets its own host name, which shows later which one was
    // found.
    for (size_t i = 0; i < hostile.size(); ++i)
        n.sql("INSERT INTO satellites (id, serial_no, hostname, mac_bh) VALUES (" +
              std::to_string(i + 1) + ", " + sql_literal(hostile[i]) + ", " +
              sql_literal("name " + hostile[i]) + ", " + sql_literal(SAT_MAC) + ")");
    // The doubled quotes are SQL escapes, so the stored serial is x' OR '1'='1. This row belongs
    // to another MAC and no message names it, which makes it a witness for statements that reach
    // too far.
    n.sql(
        "INSERT INTO satellites (id, serial_no, mac_bh) VALUES (99, 'x'' OR ''1''=''1', 'other')");
    n.start_reactor();

    for (size_t i = 0; i < hostile.size(); ++i) {
        size_t mark = n.mark();
        // A status report with another host name: the stored one goes back as one argument.
        info_node_status status{};
        set_text(status.serial, hostile[i]);
        set_text(status.ip, "192.168.1.9");
        // Differs from each stored name, which is what makes the central node send the stored one
        // back.
        set_text(status.hostname, "reported");
        n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_STATUS, status);
        ASSERT_TRUE(n.wait_calls(mark, "hivo_send", 1)) << hostile[i];
        std::string stored = "name " + hostile[i];
        // The name must be that of the row with this serial: for "it's" the argument is "name
        // it's".
        EXPECT_EQ(n.calls_since(mark, "hivo_send"),
                  argv_list({{"hivo_send", "-f", "1", "-a", "3", "-m", SAT_MAC, "-c", stored}}))
            << hostile[i];
    }

    // A node leaving with a hostile serial takes only its own row away.
    for (size_t i = 0; i < hostile.size(); ++i) {
        info_node_leave leave{};
        set_text(leave.serial, hostile[i]);
        n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_LEAVE, leave);
        n.sync();
        // Nine rows exist at first, the eight values and row 99. After round i, counted from 0, i
        // + 1 are gone, which leaves 8 - i: eight after the first round and one after the last.
        EXPECT_EQ(n.sql("SELECT count(*) FROM satellites"),
                  std::to_string(hostile.size() - i) + "\n");
        EXPECT_EQ(
            n.sql("SELECT count(*) FROM satellites WHERE serial_no=" + sql_literal(hostile[i])),
            "0\n");
    }
    // The witness row is still there, so no serial widened a delete beyond its own row.
    EXPECT_EQ(n.sql("SELECT id FROM satellites"), "99\n");
}
