// Orders are carried out only when they come from the node's own mesh.
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

#include <filesystem>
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

constexpr const char NOT_OF_THIS_MESH[] = "not a node of this mesh";
constexpr const char NO_ORDERS[] = "the central node takes no orders from satellites";

// Sends every order from `sender`; checks that each was carried out, or dropped with one line
// that gives `reason`.
void check_orders(reactor_node &n, const std::string &sender, bool carried_out,
                  const char *reason = NOT_OF_THIS_MESH)
{
    for (const auto &o : orders()) {
        std::string drop = std::string("Drop ") + o.name + " from " + sender + ": " + reason;
        size_t drops = n.node.log_matching(drop).size();
        size_t mark = n.mark();
        n.deliver(sender, o.ftype, o.atype, o.payload);
        n.sync();
        if (carried_out) {
            EXPECT_TRUE(n.wait_calls(mark, o.program, 1)) << o.name << " from " << sender;
            EXPECT_EQ(n.node.log_matching(drop).size(), drops) << o.name;
        } else {
            EXPECT_EQ(n.node.log_matching(drop).size(), drops + 1) << o.name << " from " << sender;
            n.settle();
            EXPECT_TRUE(n.calls_since(mark, o.program).empty()) << o.name << " from " << sender;
        }
    }
}

}  // namespace

TEST(ReactorSenderCheck, SatelliteObeysOnlyItsCentralNode)
{
    reactor_node n("check-sat", satellite_facts());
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

TEST(ReactorSenderCheck, CentralNodeObeysOnlyItself)
{
    reactor_node n("check-cap");
    n.init_database();
    // Two satellites, and the central node's own row: its serial, its MAC.
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN1', 'A0:B1:C2:D3:E4:F5'), "
          "(2, '" + node_facts().serial + "', '0A:1B:2C:3D:4E:5F'), (3, 'SN3', 'B0:B1:C2:D3:E4:F5')");
    n.node.write_file("/etc/image_fetch.status", "1");
    n.start_reactor();
    check_orders(n, STRANGER_MAC, false);
    check_orders(n, SAT_MAC, false, NO_ORDERS);
    check_orders(n, "B0:B1:C2:D3:E4:F5", false, NO_ORDERS);
    check_orders(n, CAP_MAC, true);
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

namespace {

// A send tool on the node that asks `to` to run a command and waits for the result; returns
// once its FIFO is open.
pid_t start_waiting(reactor_node &n, const std::string &to)
{
    pid_t pid = n.node.start({"hivo_send", "-f", "1", "-a", "0", "-m", to, "-c", "id", "-t", "20"});
    std::string fifo = n.node.path("/tmp/hivo_msg_" + std::to_string(pid));
    auto open_by = [&] {
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd.path(), link_ec) == fifo)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(ts::wait_until(open_by)) << "no FIFO of " << pid;
    return pid;
}

std::string result_for(pid_t pid, int32_t status, const std::string &output)
{
    action_command_result r{};
    r.requester_pid = pid;
    r.status = status;
    set_text(r.output, output);
    return bytes_of(r);
}

size_t result_drops(reactor_node &n, const std::string &sender)
{
    return n.node
        .log_matching("Drop action_command_result from " + sender + ": not a node of this mesh")
        .size();
}

}  // namespace

TEST(ReactorSenderCheck, SatelliteTakesCommandResultsOnlyFromItsCentralNode)
{
    reactor_node n("result-sat", satellite_facts());
    n.start_reactor();
    pid_t waiting = start_waiting(n, CAP_MAC);

    // A stranger and another satellite that read the requester's pid off the air forge results.
    for (const char *forger : {STRANGER_MAC, SAT_MAC})
        n.deliver(forger, HIVO_ACTION, ACTION_COMMAND_RESULT, result_for(waiting, 0, "forged"));
    n.sync();
    EXPECT_EQ(result_drops(n, STRANGER_MAC), 1u);
    EXPECT_EQ(result_drops(n, SAT_MAC), 1u);
    EXPECT_TRUE(ts::Node::alive(waiting)) << "a forged result ended the wait";

    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT, result_for(waiting, 3, "real"));
    EXPECT_EQ(n.node.wait(waiting), 3);
    EXPECT_EQ(n.node.read_file("/var/log/hivo_send.out"), "real\n");
}

TEST(ReactorSenderCheck, CentralNodeTakesCommandResultsFromItsSatellitesAndItself)
{
    reactor_node n("result-cap");
    n.init_database();
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh) VALUES (1, 'SN1', 'A0:B1:C2:D3:E4:F5'), "
          "(2, '" + node_facts().serial + "', '0A:1B:2C:3D:4E:5F')");
    n.start_reactor();

    pid_t to_satellite = start_waiting(n, SAT_MAC);
    n.deliver(STRANGER_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT,
              result_for(to_satellite, 0, "forged"));
    n.sync();
    EXPECT_EQ(result_drops(n, STRANGER_MAC), 1u);
    EXPECT_TRUE(ts::Node::alive(to_satellite)) << "a forged result ended the wait";
    n.deliver(SAT_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT, result_for(to_satellite, 4, "sat"));
    EXPECT_EQ(n.node.wait(to_satellite), 4);

    pid_t to_itself = start_waiting(n, CAP_MAC);
    n.deliver(CAP_MAC, HIVO_ACTION, ACTION_COMMAND_RESULT, result_for(to_itself, 5, "cap"));
    EXPECT_EQ(n.node.wait(to_itself), 5);
    EXPECT_EQ(n.node.log_matching("[E]").size(), 1u);
}
