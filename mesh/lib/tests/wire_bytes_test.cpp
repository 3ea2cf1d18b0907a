// The bytes of every message kind as hivo_sendto hands them over, against golden bytes written
// out by hand from the layouts: the same on every build, little- and big-endian alike, since a
// node of one processor reads what a node of another composed. Numbers are chosen so that each
// byte of a field differs (0x11223344 ...); texts are zero-filled to their width.
#include "frame.h"
#include "payloads.h"
#include "relay_standin.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hex digits and spaces (spaces only for reading) as bytes.
std::vector<uint8_t> hex(const std::string &digits)
{
    std::vector<uint8_t> out;
    std::string pair;
    for (char c : digits) {
        if (c == ' ')
            continue;
        pair += c;
        if (pair.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    EXPECT_TRUE(pair.empty()) << "odd number of digits in " << digits;
    return out;
}

// A text field: its characters, then zeros to `width`.
std::vector<uint8_t> text(const std::string &value, size_t width)
{
    std::vector<uint8_t> out(value.begin(), value.end());
    out.resize(width, 0);
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string as_hex(const uint8_t *b, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// Destination of every message below.
const char *const dest_mac = "02:11:22:33:44:55";
const std::string dest_bytes = "021122334455";

struct message_case {
    const char *name;
    uint32_t ftype, atype;
    std::function<void(hivo_payload &)> fill;
    std::vector<uint8_t> golden;  // header and payload as they cross between nodes
};

std::vector<message_case> cases()
{
    return {
        {"info_text", HIVO_INFO, INFO_TEXT, [](hivo_payload &p) { set_text(p.text.text, "hi 42"); },
         join({hex(dest_bytes + "00000000 00000000"), text("hi 42", 512)})},
        {"info_join_offer", HIVO_INFO, INFO_JOIN_OFFER,
         [](hivo_payload &p) {
             p.join_offer.offer_id = 0x11223344;
             set_text(p.join_offer.hostname, "cap");
             set_text(p.join_offer.ssid, "mesh");
             set_text(p.join_offer.key, "secret12");
             set_text(p.join_offer.country, "DE");
             set_text(p.join_offer.mode, "ap");
         },
         join({hex(dest_bytes + "00000000 01000000"), hex("44332211"), text("cap", 64),
               text("mesh", 33), text("secret12", 64), text("DE", 4), text("ap", 8)})},
        {"info_node_identity", HIVO_INFO, INFO_NODE_IDENTITY,
         [](hivo_payload &p) {
             set_text(p.identity.model, "HV-100");
             set_text(p.identity.serial, "SN0001");
             p.identity.fw_major = 0x0102;
             p.identity.fw_minor = 0x0304;
             p.identity.fw_patch = 0x0506;
             p.identity.fw_build = 0x0708;
             set_text(p.identity.base_mac, "02:AA:BB:CC:DD:EE");
         },
         join({hex(dest_bytes + "00000000 03000000"), text("HV-100", 16), text("SN0001", 12),
               hex("0201 0403 0605 0807"), text("02:AA:BB:CC:DD:EE", 18)})},
        {"info_node_status", HIVO_INFO, INFO_NODE_STATUS,
         [](hivo_payload &p) {
             info_node_status &s = p.status;
             s.status_age = 0x0102030405060708ull;
             s.wifi_conf_ver = 0x11223344;
             s.fw_upgrade_status = 0x55667788;
             s.fw_upgrade_error = -2;
             s.fw_major = 1;
             s.fw_minor = 2;
             s.fw_patch = 3;
             s.fw_build = 0x0405;
             set_text(s.serial, "SN0002");
             set_text(s.ip, "192.168.1.2");
             set_text(s.hostname, "sat");
             s.rssi = -60;
         },
         join({hex(dest_bytes + "00000000 04000000"), hex("0807060504030201 00000000"),
               hex("44332211 88776655 feffffff 0100 0200 0300 0504"), text("SN0002", 12),
               text("192.168.1.2", 16), text("sat", 64), hex("c4ff")})},
        {"info_node_radios", HIVO_INFO, INFO_NODE_RADIOS,
         [](hivo_payload &p) {
             set_text(p.radios.serial, "SN0003");
             set_text(p.radios.uplink_mac, "02:00:00:00:00:01");
             p.radios.uplink_band = 2;
             p.radios.count = 2;
             radio_entry e{};
             e.band = 1;
             set_text(e.mac, "02:00:00:00:01:01");
             e.upload = 0x01020304;
             e.download = 0x0a0b0c0d;
             put_entry(p.bytes, RADIOS_HEAD, 0, e);
             e.band = 2;
             set_text(e.mac, "02:00:00:00:01:02");
             e.upload = 0xfffffffe;
             e.download = 0x100;
             put_entry(p.bytes, RADIOS_HEAD, 1, e);
         },
         join({hex(dest_bytes + "00000000 05000000"), text("SN0003", 12),
               text("02:00:00:00:00:01", 18), hex("02000000 02000000"), hex("01000000"),
               text("02:00:00:00:01:01", 18), hex("04030201 0d0c0b0a"), hex("02000000"),
               text("02:00:00:00:01:02", 18), hex("feffffff 00010000")})},
        {"info_node_clients", HIVO_INFO, INFO_NODE_CLIENTS,
         [](hivo_payload &p) {
             set_text(p.clients.serial, "SN0004");
             p.clients.band = 2;
             p.clients.vap_index = 0x0106;
             p.clients.vlan = 0x0203;
             p.clients.count = 1;
             client_entry e{};
             set_text(e.mac, "02:00:00:00:02:01");
             e.upload = 0x11223344;
             e.download = 0x55667788;
             put_entry(p.bytes, CLIENTS_HEAD, 0, e);
         },
         join({hex(dest_bytes + "00000000 06000000"), text("SN0004", 12),
               hex("02000000 00000000 0601 0302 01000000"), text("02:00:00:00:02:01", 18),
               hex("00000000 44332211 88776655")})},
        {"info_ack", HIVO_INFO, INFO_ACK, [](hivo_payload &) {},
         hex(dest_bytes + "00000000 07000000")},
        {"info_node_leave", HIVO_INFO, INFO_NODE_LEAVE,
         [](hivo_payload &p) { set_text(p.leave.serial, "SN0005"); },
         join({hex(dest_bytes + "00000000 08000000"), text("SN0005", 12)})},
        {"action_run_command", HIVO_ACTION, ACTION_RUN_COMMAND,
         [](hivo_payload &p) {
             p.run_command.requester_pid = 0x00012345;
             p.run_command.status_only = 1;
             set_text(p.run_command.command, "uptime");
         },
         join({hex(dest_bytes + "01000000 00000000"), hex("45230100 01000000"), text("uptime", 512)})},
        {"action_command_result", HIVO_ACTION, ACTION_COMMAND_RESULT,
         [](hivo_payload &p) {
             p.command_result.requester_pid = 0x00012345;
             p.command_result.status = -1;
             set_text(p.command_result.output, "no");
         },
         join({hex(dest_bytes + "01000000 01000000"), hex("45230100 ffffffff"), text("no", 512)})},
        {"action_renew_dhcp", HIVO_ACTION, ACTION_RENEW_DHCP, [](hivo_payload &) {},
         hex(dest_bytes + "01000000 02000000")},
        {"action_set_hostname", HIVO_ACTION, ACTION_SET_HOSTNAME,
         [](hivo_payload &p) { set_text(p.set_hostname.hostname, "node-7"); },
         join({hex(dest_bytes + "01000000 03000000"), text("node-7", 64)})},
        {"action_fw_upgrade", HIVO_ACTION, ACTION_FW_UPGRADE,
         [](hivo_payload &p) {
             set_text(p.fw_upgrade.server, "192.168.1.1");
             set_text(p.fw_upgrade.image, "current_fw.img");
             set_md5(p.fw_upgrade, "0123456789abcdef0123456789abcdef");
         },
         join({hex(dest_bytes + "01000000 04000000"), text("192.168.1.1", 128),
               text("current_fw.img", 128), text("0123456789abcdef0123456789abcdef", 32)})},
        {"action_factory_reset", HIVO_ACTION, ACTION_FACTORY_RESET, [](hivo_payload &) {},
         hex(dest_bytes + "01000000 05000000")},
        {"wifi_settings", HIVO_WIFI, WIFI_SETTINGS,
         [](hivo_payload &p) {
             p.wifi.version = 0x01020304;
             p.wifi.smart = 0x0506;
             p.wifi.band_steering = 1;
             p.wifi.count = 1;
             wifi_entry e{};
             e.band = 2;
             set_text(e.ssid, "mesh5");
             set_text(e.encryption, "psk2");
             set_text(e.key, "secret12");
             set_text(e.radius_server, "10.0.0.9");
             e.radius_port = 1812;
             e.rts = -1;
             e.bandwidth = 80;
             e.channel = 0x0124;
             e.flags = WIFI_FLAG_MU_MIMO | WIFI_FLAG_DFS | (3u << WIFI_POWER_SHIFT);
             put_entry(p.bytes, WIFI_HEAD, 0, e);
         },
         join({hex(dest_bytes + "02000000 00000000"), hex("04030201 0605 01 00 0100"),
               hex("02000000"), text("mesh5", 33), text("psk2", 16), text("secret12", 64),
               text("10.0.0.9", 16), hex("1407 ffff 5000 2401 d8000000")})},
    };
}

class WireBytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NODE_ROOT", node.root().c_str(), 1);
        server = std::make_unique<ts::unit_listener>(ts::frame_socket_path(node));
    }
    void TearDown() override { unsetenv("NODE_ROOT"); }

    ts::Node node{"wire"};
    std::unique_ptr<ts::unit_listener> server;
};

}  // namespace

TEST_F(WireBytes, EveryMessageKindIsComposedByteForByteAsOnEveryNode)
{
    for (const auto &c : cases()) {
        hivo_payload payload;
        c.fill(payload);
        std::string mac(dest_mac);
        hivo_msg_type type{c.ftype, c.atype};
        ASSERT_EQ(hivo_sendto(mac.data(), &type, payload.bytes), 0) << c.name;
        auto units = server->take();
        ASSERT_EQ(units.size(), 1u) << c.name;
        const auto *frame = reinterpret_cast<const uint8_t *>(units[0].data());
        ASSERT_EQ(units[0].size(), sizeof(hivo_frame)) << c.name;
        // The frame's own head stays on the node: the host's byte order.
        hivo_frame head;
        std::memcpy(&head, frame, sizeof head);
        EXPECT_EQ(head.kind, HIVO_FRAME_KIND) << c.name;
        ASSERT_EQ(head.len, c.golden.size()) << c.name;
        EXPECT_EQ(as_hex(head.data, head.len), as_hex(c.golden.data(), c.golden.size())) << c.name;
        // What a receiving node reads back from those bytes is what was composed.
        hivo_payload back;
        std::memcpy(back.bytes, head.data + sizeof(hivo_header), head.len - sizeof(hivo_header));
        EXPECT_EQ(std::memcmp(back.bytes, payload.bytes, head.len - sizeof(hivo_header)), 0) << c.name;
    }
}

// Reading the golden bytes gives the numbers back on any host.
TEST(WireFields, NumbersReadBackFromLittleEndianBytes)
{
    auto b = hex("0807060504030201 00000000 44332211 88776655 feffffff 0100 0200 0300 0504");
    info_node_status s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(&s, b.data(), b.size());
    EXPECT_EQ(s.status_age, 0x0102030405060708ull);
    EXPECT_EQ(s.wifi_conf_ver, 0x11223344u);
    EXPECT_EQ(s.fw_upgrade_status, 0x55667788u);
    EXPECT_EQ(s.fw_upgrade_error, -2);
    EXPECT_EQ(s.fw_build, 0x0405);
    uint8_t rssi[2] = {0xc4, 0xff};
    std::memcpy(&s.rssi, rssi, 2);
    EXPECT_EQ(s.rssi, -60);

    hivo_header h;
    auto hb = hex(dest_bytes + "02000000 00000000");
    std::memcpy(&h, hb.data(), sizeof h);
    EXPECT_EQ(h.ftype, HIVO_WIFI);
    EXPECT_EQ(h.atype, WIFI_SETTINGS);
    // A list count as hivo_sendto reads it from the caller's payload.
    uint8_t radios[RADIOS_HEAD] = {};
    radios[RADIOS_COUNT_AT] = 2;
    EXPECT_EQ(hivo_payload_size(HIVO_INFO, INFO_NODE_RADIOS, radios), 98);
    uint8_t wifi[WIFI_HEAD] = {};
    wifi[WIFI_COUNT_AT] = 10;
    EXPECT_EQ(hivo_payload_size(HIVO_WIFI, WIFI_SETTINGS, wifi), 1460);
    wifi[WIFI_COUNT_AT + 1] = 1;  // 266 entries: more than a frame holds
    EXPECT_EQ(hivo_payload_size(HIVO_WIFI, WIFI_SETTINGS, wifi), -1);
}
