// Joining and removal, on the new node, the satellite and the central node.
#include "log_lines.h"
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

using namespace rt;

namespace {

// The central node's MAC stays empty by default, as on a new node that has not joined a mesh yet.
node_facts role(const std::string &role, const std::string &cap_bh_mac = "")
{
    node_facts facts;
    facts.role = role;
    facts.cap_bh_mac = cap_bh_mac;
    return facts;
}

// The id is the part the tests vary: the reactor tells a repeated offer from another one by it.
// Mode and country stay fixed because the expected calls name them.
info_join_offer make_offer(int32_t id, const std::string &ssid = "Mesh Net",
                           const std::string &key = "k3y pass")
{
    info_join_offer offer{};
    offer.offer_id = id;
    set_text(offer.hostname, "cap-host");
    set_text(offer.ssid, ssid);
    set_text(offer.key, key);
    set_text(offer.country, "DE");
    set_text(offer.mode, "wds");
    return offer;
}

info_node_identity make_identity(const std::string &base_mac)
{
    info_node_identity id{};
    set_text(id.model, "HivoPlus-300A");
    set_text(id.serial, "SN7");
    id.fw_major = 1;
    id.fw_minor = 2;
    id.fw_patch = 3;
    id.fw_build = 45;
    set_text(id.base_mac, base_mac);
    return id;
}

// The length counts 14 bytes in front of the payload, so an ack without payload has length 14.
void expect_frame(const frame_view &f, const std::string &mac, uint32_t atype, size_t payload)
{
    EXPECT_EQ(f.kind, 2u);
    EXPECT_EQ(f.mac, mac);
    EXPECT_EQ(f.ftype, HIVO_INFO);
    EXPECT_EQ(f.atype, atype);
    EXPECT_EQ(f.len, 14 + payload);
}

// Sender and mode are fixed to CAP_MAC and "wds", so this matches only offers from make_offer that
// CAP_MAC delivered.
const std::vector<std::string> role_switch_call(const std::string &ssid, const std::string &key)
{
    return {"role_switch", "-a", "set_role", "-r",    "re", "-s", ssid,
            "-k",          key,  "-m",       CAP_MAC, "-M", "wds"};
}

}  // namespace

// Walks a new node through its join: an offer is answered with the identity, the first ack with an
// ack and the role switch. After that, repeats are only acknowledged, and an offer with another id
// starts again with the identity.
TEST(ReactorJoin, NewNodeAnswersOfferThenSwitchesRoleOnFirstAck)
{
    reactor_node n("newnode", role("init"));
    n.start_reactor();
    size_t mark = n.mark();

    n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, make_offer(5));
    ASSERT_TRUE(n.wait_frames(1));
    expect_frame(n.frames()[0], CAP_MAC, INFO_NODE_IDENTITY, sizeof(info_node_identity));
    // The offer alone must not switch anything; the node waits for the ack.
    EXPECT_TRUE(n.calls_since(mark, "role_switch").empty());

    n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);
    ASSERT_TRUE(n.wait_frames(2));
    expect_frame(n.frames()[1], CAP_MAC, INFO_ACK, 0);
    ASSERT_TRUE(n.wait_calls(mark, "role_switch", 1));
    EXPECT_EQ(n.calls_since(mark, "radio_apply"), argv_list({{"radio_apply", "-o", "DE"}}));
    EXPECT_EQ(n.calls_since(mark, "role_switch"),
              argv_list({role_switch_call("Mesh Net", "k3y pass")}));
    // The country is applied before the switch starts.
    auto all = n.calls_since(mark);
    // Both positions come from one call list, so they can be compared. The checks above have shown
    // that each program was called exactly once, so neither index is a leftover 0.
    size_t radio = 0, role_switch = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i][0] == "radio_apply")
            radio = i;
        if (all[i][0] == "role_switch")
            role_switch = i;
    }
    EXPECT_LT(radio, role_switch);

    // The same offer again, and another ack: acknowledged, nothing switched twice.
    n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, make_offer(5));
    n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);
    ASSERT_TRUE(n.wait_frames(4));
    expect_frame(n.frames()[2], CAP_MAC, INFO_ACK, 0);
    expect_frame(n.frames()[3], CAP_MAC, INFO_ACK, 0);

    // Another offer is answered with the identity again.
    n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, make_offer(6));
    ASSERT_TRUE(n.wait_frames(5));
    expect_frame(n.frames()[4], CAP_MAC, INFO_NODE_IDENTITY, sizeof(info_node_identity));
    n.sync();
    // Still one call each after two more offers and another ack, counted from the mark taken at
    // the start.
    EXPECT_EQ(n.calls_since(mark, "role_switch").size(), 1u);
    EXPECT_EQ(n.calls_since(mark, "radio_apply").size(), 1u);
}

// An ack counts only if its sender made the offer the node answered. The early ack comes from the
// right node but before any offer, the second from a node that made none.
TEST(ReactorJoin, NewNodeTakesAnAckOnlyFromTheNodeWhoseOfferItAnswered)
{
    reactor_node n("strangerack", role("init"));
    n.start_reactor();
    size_t mark = n.mark();

    n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);  // no offer answered yet
    n.deliver(CAP_MAC, HIVO_INFO, INFO_JOIN_OFFER, make_offer(1));
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_ACK);
    n.sync();
    ASSERT_TRUE(n.wait_frames(1));
    // The one frame is the identity; neither refused ack got an answer.
    ASSERT_TRUE(n.frames_stay_at(1));
    expect_frame(n.frames()[0], CAP_MAC, INFO_NODE_IDENTITY, sizeof(info_node_identity));
    // Two errors, one for each refused ack, and only one of them names the stranger.
    EXPECT_EQ(n.node.log_matching("[E] handle_ack:").size(), 2u);
    EXPECT_EQ(
        n.node.log_matching("Drop info_ack from 66:55:44:33:22:11: no offer of it was answered")
            .size(),
        1u);
    EXPECT_TRUE(n.calls_since(mark, "role_switch").empty());
    EXPECT_TRUE(n.calls_since(mark, "radio_apply").empty());

    // The stranger's ack has not used up the offer: the same node's ack still completes the join.
    n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);
    ASSERT_TRUE(n.wait_calls(mark, "role_switch", 1));
    EXPECT_EQ(n.calls_since(mark, "role_switch"),
              argv_list({role_switch_call("Mesh Net", "k3y pass")}));
}

TEST(ReactorJoin, CentralNodeRecordsTheNewNodeAndSetsStatusOnItsAck)
{
    reactor_node n("central");
    n.init_database();
    n.sql(
        "INSERT INTO satellites (id, mac_addrs, status) VALUES "
        "(2, '{\"wifi0\":\"AA:BB:CC:DD:EE:FF\"}', 0), (3, '{\"wifi0\":\"00:11:22:33:44:55\"}', 0)");
    n.start_reactor();
    n.offer_made(SAT_MAC);

    n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, make_identity("00:11:22:33:44:55"));
    ASSERT_TRUE(n.wait_frames(1));
    expect_frame(n.frames()[0], SAT_MAC, INFO_ACK, 0);
    EXPECT_EQ(n.node.log_matching("[I] handle_node_identity:").size(), 1u);
    EXPECT_EQ(n.node.log_matching("Add node. (MAC: A0:B1:C2:D3:E4:F5 | Ver. 1.2.3.045)").size(),
              1u);
    EXPECT_EQ(n.sql("SELECT id, serial_no, model, mac_bh, fw_ver, mac_addrs, status FROM "
                    "satellites ORDER BY id"),
              "2|||||{\"wifi0\":\"AA:BB:CC:DD:EE:FF\"}|0\n"
              "3|SN7|HivoPlus-300A|A0:B1:C2:D3:E4:F5|1.2.3.045|{\"wifi0\":\"\",\"wifi1\":\"\","
              "\"wifi2\":\"\"}|0\n");

    n.deliver(SAT_MAC, HIVO_INFO, INFO_ACK);
    n.sync();
    EXPECT_TRUE(n.frames_stay_at(1));  // nothing sent back
    EXPECT_EQ(n.sql("SELECT id, status FROM satellites ORDER BY id"), "2|0\n3|1\n");
}

TEST(ReactorJoin, CentralNodeWithoutAMatchingRowStillAddsAndAnswers)
{
    reactor_node n("norow");
    n.init_database();
    n.sql("INSERT INTO satellites (id, mac_addrs) VALUES (2, '{\"wifi0\":\"AA:BB:CC:DD:EE:FF\"}')");
    n.start_reactor();
    n.offer_made(SAT_MAC);
    for (const char *base_mac : {"00:11:22:33:44:55", "", "00:11"}) {
        n.deliver(SAT_MAC, HIVO_INFO, INFO_NODE_IDENTITY, make_identity(base_mac));
    }
    ASSERT_TRUE(n.wait_frames(3));
    for (const auto &f : n.frames())
        expect_frame(f, SAT_MAC, INFO_ACK, 0);
    EXPECT_EQ(n.node.log_matching("Add node. (MAC: A0:B1:C2:D3:E4:F5 | Ver. 1.2.3.045)").size(),
              3u);
    EXPECT_EQ(n.sql("SELECT id, serial_no, mac_bh FROM satellites"), "2||\n");
}

// The sender is the central node recorded on these nodes and the stored row would match the base
// MAC, so an update would show if the role were not checked.
TEST(ReactorJoin, OnlyTheCentralNodeActsOnAnIdentity)
{
    for (const char *r : {"re", "init"}) {
        reactor_node n("identity", role(r, CAP_MAC));
        n.init_database();
        n.sql("INSERT INTO satellites (id, mac_addrs) VALUES (3, "
              "'{\"wifi0\":\"00:11:22:33:44:55\"}')");
        n.start_reactor();
        size_t mark = n.mark();
        n.deliver(CAP_MAC, HIVO_INFO, INFO_NODE_IDENTITY, make_identity("00:11:22:33:44:55"));
        n.sync();
        EXPECT_TRUE(n.frames_stay_at(0)) << r;
        // The absence of rowctl calls shows that the store was not even asked.
        EXPECT_TRUE(n.calls_since(mark, "rowctl").empty()) << r;
        EXPECT_TRUE(n.node.log_matching("Add node").empty()) << r;
    }
}

// The stranger's ack comes first, so a node that answered everyone would have a frame to the wrong
// address at the front.
TEST(ReactorJoin, SatelliteAnswersAnAckOnlyFromItsCentralNode)
{
    reactor_node n("satack", role("re", CAP_MAC));
    n.start_reactor();
    n.deliver(STRANGER_MAC, HIVO_INFO, INFO_ACK);
    n.deliver(CAP_MAC, HIVO_INFO, INFO_ACK);
    n.sync();
    ASSERT_TRUE(n.wait_frames(1));
    ASSERT_TRUE(n.frames_stay_at(1));
    expect_frame(n.frames()[0], CAP_MAC, INFO_ACK, 0);
}

TEST(ReactorJoin, ANodeRemovesOnlyItself)
{
    reactor_node n("leave");
    n.init_database();
    n.sql("INSERT INTO satellites (id, serial_no, mac_bh) VALUES "
          "(1, 'SN1', 'A0:B1:C2:D3:E4:F5'), (2, 'SN2', 'B0:B1:C2:D3:E4:F5')");
    n.start_reactor();

    auto leave = [&](const std::string &sender, const std::string &serial) {
        info_node_leave p{};
        set_text(p.serial, serial);
        n.deliver(sender, HIVO_INFO, INFO_NODE_LEAVE, p);
        n.sync();
    };
    leave(STRANGER_MAC, "SN1");  // somebody else's serial
    leave(SAT_MAC, "SN2");       // a row of another node
    leave(SAT_MAC, "SN9");       // no such row
    EXPECT_EQ(n.sql("SELECT id FROM satellites ORDER BY id"), "1\n2\n");
    leave(SAT_MAC, "SN1");
    EXPECT_EQ(n.sql("SELECT id FROM satellites ORDER BY id"), "2\n");
    EXPECT_TRUE(n.frames_stay_at(0));
    // Each refused leave names the row and its owner; a serial no row has changes nothing.
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_reactor", 'E'), 2u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "handle_node_leave",
                                  "Refuse leave of satellite SN1 from 66:55:44:33:22:11: it is "
                                  "the row of A0:B1:C2:D3:E4:F5"),
              1u);
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_reactor", 'E', "handle_node_leave",
                                  "Refuse leave of satellite SN2 from A0:B1:C2:D3:E4:F5: it is "
                                  "the row of B0:B1:C2:D3:E4:F5"),
              1u);
}
