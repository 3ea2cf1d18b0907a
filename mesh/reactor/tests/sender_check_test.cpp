// Orders are carried out only when they come from the node's own mesh.
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rt;

namespace {

// One message to deliver, with the name its drop line uses and the program whose call proves that
// it was carried out.
struct order {
    uint32_t ftype, atype;
    const char *name;
    std::string payload;
    const char *program;  // the program the order runs
};

std::vector<order> orders()
{
    action_run_command run{};
    run.requester_pid = 5;
    set_text(run.command, "true");
    action_set_hostname name{};
    set_text(name.hostname, "taken");
    action_fw_upgrade up{};
    set_text(up.server, "192.168.1.1");
    set_text(up.image, "current_fw.img");
    set_md5(up, std::string(32, 'a'));
    wifi_settings wifi{};
    // The version must differ from the one the node has stored, because settings of an equal
    // version run nothing and radio_apply would not be called.
    wifi.version = 99;
    return {
        {HIVO_ACTION, ACTION_RUN_COMMAND, "action_run_command", bytes_of(run), "hivo_send"},
        {HIVO_ACTION, ACTION_RENEW_DHCP, "action_renew_dhcp", "", "svcinvoke"},
        {HIVO_ACTION, ACTION_SET_HOSTNAME, "action_set_hostname", bytes_of(name), "system"},
        {HIVO_ACTION, ACTION_FW_UPGRADE, "action_fw_upgrade", bytes_of(up), "image_fetch"},
        {HIVO_ACTION, ACTION_FACTORY_RESET, "action_factory_reset", "", "factory_wipe"},
        {HIVO_WIFI, WIFI_SETTINGS, "wifi_settings", bytes_of(wifi), "radio_apply"},
    };
}

// Sends every order from `sender`; checks that each was carried out, or dropped with one line.
void check_orders(reactor_node &n, const std::string &sender, bool carried_out)
{
    for (const auto &o : orders()) {
        std::string drop =
            std::string("Drop ") + o.name + " from " + sender + ": not a node of this mesh";
        // The log keeps the lines of earlier rounds, so the count is compared with its value
        // before the delivery. In the new node's test CAP_MAC is first refused, then obeyed: drops
        // is 1 in the second round and must stay 1.
        size_t drops = n.node.log_matching(drop).size();
        size_t mark = n.mark();
        n.deliver(sender, o.ftype, o.atype, o.payload);
        // After the sync the reactor has dealt with the order, so a missing drop line is a real
        // result and not a matter of timing.
        n.sync();
        if (carried_out) {
            EXPECT_TRUE(n.wait_calls(mark, o.program, 1)) << o.name << " from " << sender;
            EXPECT_EQ(n.node.log_matching(drop).size(), drops) << o.name;
        } else {
            EXPECT_EQ(n.node.log_matching(drop).size(), drops + 1) << o.name << " from " << sender;
            // A program started by mistake may be recorded a little later, so it gets a moment to
            // show up before its absence is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(n.calls_since(mark, o.program).empty()) << o.name << " from " << sender;
        }
    }
}

}  // namespace

// The refused rounds come first, the obeyed one last. SAT_MAC is refused as well: being a
// satellite's address gives no right over another satellite.
TEST(ReactorSenderCheck, SatelliteObeysOnlyItsCentralNode)
{
    node_facts facts;
    facts.role = "re";
    facts.cap_bh_mac = CAP_MAC;
    reactor_node n("check-sat", facts);
    n.node.write_file("/etc/image_fetch.status", "1");
    n.start_reactor();
    check_orders(n, STRANGER_MAC, false);
    check_orders(n, SAT_MAC, false);
    check_orders(n, CAP_MAC, true);
}

TEST(ReactorSenderCheck, NewNodeObeysOnlyTheNodeWhoseOfferItAnswered)
{
    node_facts facts;
    facts.role = "init";
    reactor_node n("check-new", facts);
    n.node.write_file("/etc/image_fetch.status", "1");
    n.start_reactor();
    check_orders(n, CAP_MAC, false);  // no offer answered yet

    info_join_offer offer{};
    offer.offer_id = 3;
    // The offer ties the node to its sender. The same CAP_MAC orders that were dropped above are
    // carried out afterwards, while a stranger's are still dropped.
    n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, offer);
    n.sync();
    check_orders(n, STRANGER_MAC, false);
    check_orders(n, CAP_MAC, true);
}

TEST(ReactorSenderCheck, CentralNodeObeysOnlyRecordedSatellites)
{
    reactor_node n("check-cap");
    n.init_database();
    // mac_bh holds the text form of SAT_MAC. This row alone makes the difference between the two
    // senders below.
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN1', 'A0:B1:C2:D3:E4:F5')");
    n.node.write_file("/etc/image_fetch.status", "1");
    n.start_reactor();
    check_orders(n, STRANGER_MAC, false);
    check_orders(n, SAT_MAC, true);
}

// The stored central address matches the sender, yet all orders are dropped: without a known role
// that address gives no right.
TEST(ReactorSenderCheck, NodeOfAnotherRoleObeysNobody)
{
    node_facts facts;
    facts.role = "";
    facts.cap_bh_mac = CAP_MAC;
    reactor_node n("check-none", facts);
    n.start_reactor();
    check_orders(n, CAP_MAC, false);
}
