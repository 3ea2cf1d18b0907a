// The mesh dissector on captures written by the pcapng writer: well-formed messages decode to
// the catalogue's names and the fields that were composed; malformed frames give the expert
// warning of the check they fail and never a Lua error.
#include "frame.h"
#include "payloads.h"
#include "pcapng.h"
#include "tshark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds mesh packets in memory, writes them to a temporary pcapng file, has tshark decode that
// file and compares the printed columns and tree with what was composed. A packet is a 16-byte
// capture header from air_header() followed by the mesh message from message(). Well-formed frames
// go through pcapng_writer::frame(); cut and malformed ones are written as raw packet blocks to
// the same FILE. Close the capture with done() before any tshark call, since buffered bytes reach
// the disk only then. Result rows follow the order in which the frames were written, so the tests
// find a frame by its index.
const uint8_t cap_mac[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t sat_mac[6] = {0x02, 0, 0, 0, 0, 0x0b};

// A capture file of its own, removed at the end.
class capture_file {
public:
    // mkstemp creates the file under a unique name, and its descriptor is closed at once because
    // the writer needs a FILE, which fopen then opens on the same path.
    capture_file()
    {
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. The name has to end in the six X characters, which
        // mkstemp overwrites inside the string, so path holds the real name afterwards.
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-dissector-XXXXXX";
        int fd = mkstemp(&path[0]);
        if (fd >= 0)
            close(fd);
        file = std::fopen(path.c_str(), "wb");
    }
    ~capture_file()
    {
        // The pointer is still set only when a test left early, before done(); the file is removed
        // either way.
        if (file)
            std::fclose(file);
        unlink(path.c_str());
    }
    // Closes the file for tshark to read.
    void done()
    {
        // fclose flushes what stdio still buffers; without it tshark could read a truncated
        // capture. Call this once, while the file is open.
        std::fclose(file);
        // Keeps the destructor from closing the same FILE a second time.
        file = nullptr;
    }
    std::string path;
    std::FILE *file = nullptr;
};

// The bytes of a message: header (receiver MAC, ftype, atype) and `payload_len` payload bytes.
std::string message(uint32_t ftype, uint32_t atype, const void *payload, size_t payload_len)
{
    // The receiver is the satellite's MAC by default; a test that needs another one overwrites the
    // first six bytes of the result.
    hivo_header h{};
    std::memcpy(h.mac, sat_mac, 6);
    h.ftype = ftype;
    h.atype = atype;
    std::string out(reinterpret_cast<const char *>(&h), sizeof h);
    // Messages without payload pass a null pointer, which must not reach append().
    if (payload_len > 0)
        out.append(static_cast<const char *>(payload), payload_len);
    return out;
}

// The fate travels in the flags word: the tests read it back as hivo.fate 0 for delivered, 1 for
// lost and 2 for unreachable.
capture_header air_header(capture_fate fate = FATE_DELIVERED)
{
    capture_header h{};
    std::memcpy(h.receiver, sat_mac, 6);
    std::memcpy(h.sender, cap_mac, 6);
    h.flags = fate;
    return h;
}

// A packet block that holds only the first `kept` bytes of `packet`, as a capturing tool with a
// snapshot length writes it: the original length stays the packet's.
std::string cut_packet_block(uint32_t interface, uint64_t time_us, const std::string &packet, size_t kept)
{
    // The block is built from the shortened packet, so both of its length fields say `kept` at
    // first; only the original length is then patched.
    std::string block = pcapng_packet_block(interface, time_us, packet.substr(0, kept), "");
    // after type, length, interface, time, captured length; pcapng's blocks are little-endian here
    store_le<uint32_t>(&block[24], static_cast<uint32_t>(packet.size()));
    return block;
}

void require_tshark() { ASSERT_TRUE(have_tshark()) << "tshark is not installed (scripts/bootstrap installs it)"; }

}  // namespace

// One capture of six frames is read several times with different columns and preferences. A
// frame's row index therefore means the same in every part: 0 join offer, 1 client list, 2 Wi-Fi
// settings, 3 firmware upgrade, 4 acknowledgement, 5 unknown kind.
TEST(HivoDissector, DecodesTheCatalogueNamesAndFields)
{
    require_tshark();
    capture_file cap;
    pcapng_writer out(cap.file);

    hivo_payload offer;
    offer.join_offer.offer_id = 7;
    set_text(offer.join_offer.hostname, "Hivo-CAP");
    // Quotes of both sorts, a comma and a space must come through tshark's column output
    // unchanged.
    set_text(offer.join_offer.ssid, "Home \"net\", 'x'");
    set_text(offer.join_offer.country, "DE");
    set_text(offer.join_offer.key, "pass phrase");
    std::string m = message(HIVO_INFO, INFO_JOIN_OFFER, offer.bytes, sizeof(info_join_offer));
    // The quarter second shows that fractions survive: the row expects 1700000000.250000000.
    out.frame("cap", 1700000000.25, air_header(), m.data(), m.size(), "");

    client_list_message clients;
    set_text(clients.head.serial, "SN0002");
    clients.head.band = 2;
    clients.head.vlan = 10;
    client_entry c{};
    set_text(c.mac, "AA:BB:CC:00:00:01");
    c.upload = 11;
    clients.entries.push_back(c);
    // The entry is reused, so the second client keeps upload 11 and adds download 22. The columns
    // then read "11,11" and "0,22".
    set_text(c.mac, "AA:BB:CC:00:00:02");
    c.download = 22;
    clients.entries.push_back(c);
    hivo_payload list;
    // The returned length becomes the payload length. The test sets no count itself; the decoded
    // count of 2 has to come from the two entries.
    size_t len = write_counted_list(clients, list.bytes, sizeof list.bytes);
    m = message(HIVO_INFO, INFO_NODE_CLIENTS, list.bytes, len);
    out.frame("sat1", 1700000001, air_header(), m.data(), m.size(), "");

    wifi_list_message wifi;
    wifi.head.version = 5;
    wifi_entry e{};
    e.band = 1;
    set_text(e.ssid, "Two");
    e.channel = 6;
    // The hidden bit and a power value of 3 share one flags word. The second radio sets only the
    // DFS bit, so the columns expect hidden "1,0", power "3,0" and DFS "0,1", which shows that the
    // bits are told apart for each radio.
    e.flags = WIFI_FLAG_HIDDEN | (3u << WIFI_POWER_SHIFT);
    wifi.entries.push_back(e);
    e.band = 2;
    set_text(e.ssid, "Five");
    e.channel = 44;
    e.flags = WIFI_FLAG_DFS;
    wifi.entries.push_back(e);
    hivo_payload settings;
    len = write_counted_list(wifi, settings.bytes, sizeof settings.bytes);
    m = message(HIVO_WIFI, WIFI_SETTINGS, settings.bytes, len);
    out.frame("cap", 1700000002, air_header(FATE_LOST), m.data(), m.size(), "lost");

    hivo_payload fw;
    set_text(fw.fw_upgrade.image, "current_fw.img");
    set_md5(fw.fw_upgrade, "0123456789abcdef0123456789abcdef");
    fw.bytes[sizeof(action_fw_upgrade)] = 'X';  // not part of the field
    m = message(HIVO_ACTION, ACTION_FW_UPGRADE, fw.bytes, sizeof(action_fw_upgrade));
    out.frame("cap", 1700000003, air_header(), m.data(), m.size(), "");

    m = message(HIVO_INFO, INFO_ACK, nullptr, 0);
    out.frame("sat1", 1700000004, air_header(), m.data(), m.size(), "");
    // No catalogue entry has this pair, so hivo.type falls back to the two numbers, "7/9".
    m = message(7, 9, nullptr, 0);
    out.frame("sat1", 1700000005, air_header(FATE_UNREACHABLE), m.data(), m.size(), "unreachable");
    ASSERT_TRUE(out.ok());
    cap.done();

    std::string err;
    // tshark gives one row per frame and an empty string for a field the frame lacks. A field that
    // occurs several times is joined with commas in one column.
    auto rows = tshark_fields(cap.path, {"hivo.type", "hivo.ftype", "hivo.atype", "hivo.sender", "hivo.receiver",
                                         "hivo.fate", "frame.interface_name", "frame.time_epoch", "frame.comment"},
                              err);
    ASSERT_EQ(rows.size(), 6u) << err;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"info_join_offer", "0", "1", "02:00:00:00:00:0a",
                                                 "02:00:00:00:00:0b", "0", "cap", "1700000000.250000000", ""}));
    EXPECT_EQ(rows[1][0], "info_node_clients");
    EXPECT_EQ(rows[1][6], "sat1");
    EXPECT_EQ(rows[2][0], "wifi_settings");
    EXPECT_EQ(rows[2][5], "1");
    EXPECT_EQ(rows[2][8], "lost");
    EXPECT_EQ(rows[3][0], "action_fw_upgrade");
    EXPECT_EQ(rows[4][0], "info_ack");
    EXPECT_EQ(rows[5][0], "7/9");
    EXPECT_EQ(rows[5][5], "2");

    rows = tshark_fields(cap.path, {"hivo.join_offer.offer_id", "hivo.join_offer.hostname", "hivo.join_offer.ssid",
                                    "hivo.join_offer.country", "hivo.clients.serial", "hivo.clients.count",
                                    "hivo.client.mac", "hivo.client.upload", "hivo.client.download",
                                    "hivo.wifi.version", "hivo.wifi_radio.ssid", "hivo.wifi_radio.channel",
                                    "hivo.wifi_radio.flags.hidden", "hivo.wifi_radio.flags.power",
                                    "hivo.wifi_radio.flags.dfs", "hivo.fw_upgrade.md5", "hivo.fw_upgrade.image"},
                         err);
    ASSERT_EQ(rows.size(), 6u) << err;
    // Only the first four of the 17 columns belong to a join offer; the 13 empty ones show that no
    // other message's fields are attached to it.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"7", "Hivo-CAP", "Home \"net\", 'x'", "DE", "", "", "", "", "", "",
                                                 "", "", "", "", "", "", ""}));
    EXPECT_EQ(rows[1][4], "SN0002");
    EXPECT_EQ(rows[1][5], "2");
    EXPECT_EQ(rows[1][6], "AA:BB:CC:00:00:01,AA:BB:CC:00:00:02");
    EXPECT_EQ(rows[1][7], "11,11");
    EXPECT_EQ(rows[1][8], "0,22");
    EXPECT_EQ(rows[2][9], "5");
    EXPECT_EQ(rows[2][10], "Two,Five");
    EXPECT_EQ(rows[2][11], "6,44");
    EXPECT_EQ(rows[2][12], "1,0");
    EXPECT_EQ(rows[2][13], "3,0");
    EXPECT_EQ(rows[2][14], "0,1");
    EXPECT_EQ(rows[3][15], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(rows[3][16], "current_fw.img");

    // The Wi-Fi key shows only when asked for.
    rows = tshark_fields(cap.path, {"hivo.join_offer.key"}, err);
    ASSERT_EQ(rows.size(), 6u) << err;
    // The mask is eight stars although the key has eleven characters, so it does not give away the
    // length.
    EXPECT_EQ(rows[0][0], "********");
    // The preference is passed on the command line and holds for this one run, so the runs after
    // it use the default again.
    rows = tshark_fields(cap.path, {"hivo.join_offer.key"}, err, {"-o", "hivo.show_keys:TRUE"});
    ASSERT_EQ(rows.size(), 6u) << err;
    EXPECT_EQ(rows[0][0], "pass phrase");

    std::string tree = tshark_tree(cap.path, err);
    // A Lua failure may appear in the printed tree or on the error output, so both are searched.
    EXPECT_EQ(tree.find("Lua Error"), std::string::npos) << tree;
    EXPECT_EQ(err.find("Lua"), std::string::npos) << err;
    EXPECT_NE(tree.find("Frame lost"), std::string::npos);
    EXPECT_NE(tree.find("Frame unreachable"), std::string::npos);
    // Entries are numbered from 1 in the tree, so this is the second one written.
    EXPECT_NE(tree.find("Client 2: AA:BB:CC:00:00:02"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Band: 5 GHz radio (wifi0) (2)"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Band: 2.4 GHz radio (wifi1) (1)"), std::string::npos) << tree;

    // Padding shows only when asked for.
    const std::vector<std::string> padding = {"hivo.clients.unused_16", "hivo.client.unused_18", "hivo.wifi.reserved"};
    rows = tshark_fields(cap.path, padding, err);
    ASSERT_EQ(rows.size(), 6u) << err;
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"", "", ""}));
    rows = tshark_fields(cap.path, padding, err, {"-o", "hivo.show_unused:TRUE"});
    ASSERT_EQ(rows.size(), 6u) << err;
    // The padding in the list head appears once, the one in the entry twice, once for each of the
    // two clients.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"00000000", "00000000,00000000", ""}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"", "", "0"}));
}

// Each end of a frame is shown by the name of its node: the simulator writes every frame of the
// air on its sender's interface, named after the node. A frame taken on a relay socket is on the
// tap's interface, whose name is not a node's.
TEST(HivoDissector, BothEndsShowTheirNodeNames)
{
    require_tshark();
    capture_file cap;
    pcapng_writer out(cap.file);
    // This node never sends on an interface named after it, so it has no name to learn and stays
    // an address in both columns.
    const uint8_t other_mac[6] = {0x02, 0, 0, 0, 0, 0x0c};
    auto frame = [&](const char *interface, const uint8_t *from, const uint8_t *to, uint32_t flags) {
        capture_header h{};
        std::memcpy(h.receiver, to, 6);
        std::memcpy(h.sender, from, 6);
        h.flags = flags;
        std::string m = message(HIVO_INFO, INFO_ACK, nullptr, 0);
        // message() put the satellite's MAC at the start of the mesh header; the real receiver
        // replaces it so that both headers agree.
        std::memcpy(&m[0], to, 6);
        out.frame(interface, 1700000000, h, m.data(), m.size(), "");
    };
    frame("cap", cap_mac, sat_mac, FATE_DELIVERED);  // sat1 has not sent yet
    frame("sat1", sat_mac, cap_mac, FATE_DELIVERED);
    // The sender here must not be named "relay": the row expects its address as source and an
    // empty sender name, while the receiver is still shown as cap.
    frame("relay", other_mac, cap_mac, CAPTURE_LOCAL);
    frame("cap", cap_mac, other_mac, FATE_UNREACHABLE);
    ASSERT_TRUE(out.ok());
    cap.done();

    const std::vector<std::string> fields = {"_ws.col.Source", "_ws.col.Destination", "hivo.sender_name",
                                             "hivo.receiver_name", "hivo.sender"};
    std::string err;
    // Read twice, every frame knows the names of nodes that send only later.
    auto rows = tshark_fields(cap.path, fields, err, {"-2", "-R", "hivo"});
    ASSERT_EQ(rows.size(), 4u) << err;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"cap", "sat1", "cap", "sat1", "02:00:00:00:00:0a"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"sat1", "cap", "sat1", "cap", "02:00:00:00:00:0b"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"02:00:00:00:00:0c", "cap", "", "cap", "02:00:00:00:00:0c"}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"cap", "02:00:00:00:00:0c", "cap", "", "02:00:00:00:00:0a"}));

    // Read once, a receiver is named from the first frame its node sent.
    rows = tshark_fields(cap.path, fields, err);
    ASSERT_EQ(rows.size(), 4u) << err;
    // On a single pass the first frame comes before anything sat1 sent, so its destination stays
    // an address. The second frame can already name cap, which sent the first.
    EXPECT_EQ(rows[0][1], "02:00:00:00:00:0b");
    EXPECT_EQ(rows[1][1], "cap");

    std::string tree = tshark_tree(cap.path, err);
    // Both lines belong to the second frame, whose two ends are known by then even on a single
    // pass.
    EXPECT_NE(tree.find("Receiver: cap (02:00:00:00:00:0a)"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Sender: sat1 (02:00:00:00:00:0b)"), std::string::npos) << tree;
}

// A capture that the capturing tool cut short is told as such, not blamed on the sender.
TEST(HivoDissector, ACutCaptureIsToldAsCut)
{
    require_tshark();
    hivo_payload c;
    set_text(c.clients.serial, "SN0003");
    c.clients.count = 3;
    client_entry e{};
    for (size_t i = 0; i < 3; ++i) {
        set_text(e.mac, "AA:BB:CC:00:00:0" + std::to_string(i + 1));
        // Places entry i behind the list head, so the payload holds three whole clients and the
        // count of 3 is true for the uncut packet.
        put_entry(c.bytes, CLIENTS_HEAD, i, e);
    }
    capture_header h = air_header();
    std::string packet = std::string(reinterpret_cast<const char *>(&h), sizeof h) +
                         message(HIVO_INFO, INFO_NODE_CLIENTS, c.bytes, CLIENTS_HEAD + 3 * CLIENTS_ENTRY);
    // Keeps both headers, the list head, one whole entry and 10 bytes of the second, which must
    // not be decoded as a client.
    const size_t one_entry = sizeof h + sizeof(hivo_header) + CLIENTS_HEAD + CLIENTS_ENTRY + 10;

    capture_file cap;
    pcapng_writer out(cap.file);
    // The interface has to be described in the file before a packet block refers to its number.
    uint32_t air = out.interface("air");
    // The other two cuts fall inside headers: 20 bytes leave 4 of the 14-byte mesh header, and 10
    // bytes do not even complete the 16-byte capture header.
    for (size_t kept : {one_entry, size_t{20}, size_t{10}}) {
        std::string block = cut_packet_block(air, 1700000000000000ull, packet, kept);
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), cap.file), block.size());
    }
    cap.done();

    std::string err;
    auto rows = tshark_fields(cap.path, {"_ws.expert.message", "hivo.client.mac", "hivo.len"}, err);
    ASSERT_EQ(rows.size(), 3u) << err;
    EXPECT_NE(rows[0][0].find("The capture was cut: " + std::to_string(one_entry) + " of the packet's " +
                              std::to_string(packet.size()) + " bytes are in it"),
              std::string::npos)
        << rows[0][0];
    EXPECT_NE(rows[0][0].find("The capture was cut: 1 of the 3 entries are in it"), std::string::npos) << rows[0][0];
    // Three entries announced and one found would normally give the entry count warning, which
    // must stay silent when the capture is what lost them.
    EXPECT_EQ(rows[0][0].find("Entry count"), std::string::npos) << "the sender is blamed: " << rows[0][0];
    EXPECT_EQ(rows[0][1], "AA:BB:CC:00:00:01");
    // The length comes from the packet's original size and not from the bytes kept.
    EXPECT_EQ(rows[0][2], std::to_string(CLIENTS_HEAD + 3 * CLIENTS_ENTRY));  // as it crossed
    for (size_t i : {1u, 2u}) {
        EXPECT_NE(rows[i][0].find("The capture was cut"), std::string::npos) << rows[i][0];
        // The texts for a short capture header or mesh header are for frames that really were that
        // short.
        EXPECT_EQ(rows[i][0].find("shorter than"), std::string::npos) << rows[i][0];
    }
    std::string tree = tshark_tree(cap.path, err);
    EXPECT_EQ(tree.find("Lua Error"), std::string::npos) << tree;
}

// Each case pairs a packet with a part of the warning it must raise. Packets are written one per
// case and in order, so row i answers case i. To add a check, push another case; nothing else
// needs to change.
TEST(HivoDissector, MalformedFramesGiveTheExpertWarning)
{
    require_tshark();
    struct malformed {
        const char *what;
        std::string packet;  // the whole packet, capture header included
        const char *expert;
    };
    // A valid capture header, so that a case fails only through what follows it.
    auto head = [] {
        capture_header h = air_header();
        return std::string(reinterpret_cast<const char *>(&h), sizeof h);
    };
    hivo_payload p;
    std::vector<malformed> cases;
    cases.push_back({"shorter than the capture header", std::string(10, '\x01'),
                     "10 bytes, shorter than the 16-byte capture header"});
    cases.push_back({"shorter than the mesh header", head() + std::string(8, '\x02'),
                     "8 bytes, shorter than the 14-byte mesh header"});
    cases.push_back({"a cut join offer", head() + message(HIVO_INFO, INFO_JOIN_OFFER, p.bytes, 100),
                     "Payload of 100 bytes, info_join_offer needs 177"});
    cases.push_back({"a cut list head", head() + message(HIVO_WIFI, WIFI_SETTINGS, p.bytes, 5),
                     "Payload of 5 bytes, wifi_settings needs 10"});
    {
        // The 37 bytes after the head are one 30-byte entry and 7 bytes of a second, so one entry
        // fits where five are announced.
        hivo_payload r;
        r.radios.count = 5;
        cases.push_back({"a radio count beyond the bytes",
                         head() + message(HIVO_INFO, INFO_NODE_RADIOS, r.bytes, RADIOS_HEAD + RADIOS_ENTRY + 7),
                         "Entry count 5, but the 37 bytes after the head hold 1 entries"});
        // message() has already copied the bytes of the case before, so the same payload can be
        // changed and used again.
        r.radios.count = -3;
        cases.push_back({"a negative radio count", head() + message(HIVO_INFO, INFO_NODE_RADIOS, r.bytes, RADIOS_HEAD),
                         "Entry count -3 is negative"});
    }
    {
        hivo_payload c;
        // 49 is one more than the 48 entries that fit in a frame, the smallest count that breaks
        // this limit.
        c.clients.count = 49;
        cases.push_back({"a client count beyond any frame",
                         head() + message(HIVO_INFO, INFO_NODE_CLIENTS, c.bytes, CLIENTS_HEAD),
                         "Entry count 49 is beyond the 48 entries a frame holds"});
        // The largest signed 32-bit count: multiplied by the entry size it no longer fits in 32
        // bits, yet the answer must still be a plain warning with the right numbers.
        c.clients.count = 0x7fffffff;
        cases.push_back({"a huge client count", head() + message(HIVO_INFO, INFO_NODE_CLIENTS, c.bytes, CLIENTS_HEAD),
                         "Entry count 2147483647, but the 0 bytes after the head hold 0 entries"});
    }
    {
        hivo_payload w;
        // Two entries of 145 bytes make the 290 bytes in the warning, one entry short of the
        // count.
        w.wifi.count = 3;
        cases.push_back({"a settings count beyond the bytes",
                         head() + message(HIVO_WIFI, WIFI_SETTINGS, w.bytes, WIFI_HEAD + 2 * WIFI_ENTRY),
                         "Entry count 3, but the 290 bytes after the head hold 2 entries"});
    }
    {
        hivo_payload t;
        // With every byte of the field set, a reader finds no terminator inside it and has to stop
        // at the field's end.
        std::memset(t.text.text, 'x', sizeof t.text.text);
        cases.push_back({"a text without its zero byte", head() + message(HIVO_INFO, INFO_TEXT, t.bytes, 512),
                         "Text fills its field without a zero byte"});
    }
    cases.push_back({"the unnamed kind cut", head() + message(HIVO_INFO, INFO_UNNAMED_2, p.bytes, 5),
                     "Payload of 5 bytes, 0/2 carries 18"});
    cases.push_back({"an identity without payload", head() + message(HIVO_INFO, INFO_NODE_IDENTITY, nullptr, 0),
                     "Payload of 0 bytes, info_node_identity needs 54"});
    // One byte over the limit: 1474 + 1 = 1475 zero bytes behind the mesh header.
    cases.push_back({"a payload beyond a frame's",
                     head() + message(HIVO_INFO, INFO_ACK, nullptr, 0) + std::string(HIVO_MAX_PAYLOAD + 1, '\0'),
                     "Payload of 1475 bytes, beyond the 1474 a frame carries: the relay refuses it"});
    {
        capture_header h = air_header();
        // The delivered fate adds no bits of its own, so the warning shows exactly 0x00000010.
        h.flags |= 0x10;
        cases.push_back({"a reserved capture flag",
                         std::string(reinterpret_cast<const char *>(&h), sizeof h) +
                             message(HIVO_INFO, INFO_ACK, nullptr, 0),
                         "Reserved capture flag bits set: 0x00000010"});
    }
    cases.push_back({"an unknown kind without payload", head() + message(7, 9, nullptr, 0),
                     "Message kind 7/9 is not in the catalogue"});

    capture_file cap;
    pcapng_writer out(cap.file);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string bytes = cases[i].packet;
        // Each packet is stamped one microsecond after the one before.
        std::string block = pcapng_packet_block(out.interface("air"), 1700000000000000ull + i, bytes, "");
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), cap.file), block.size());
    }
    cap.done();

    std::string err;
    auto rows = tshark_fields(cap.path, {"_ws.expert.message", "_ws.lua.text"}, err);
    ASSERT_EQ(rows.size(), cases.size()) << err;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Searches for a part of the column, since a frame may raise more than one warning.
        EXPECT_NE(rows[i][0].find(cases[i].expert), std::string::npos) << rows[i][0];
    }
    std::string tree = tshark_tree(cap.path, err);
    // Bad lengths and counts must end in a warning, never in a script error that stops the
    // decoding.
    EXPECT_EQ(tree.find("Lua Error"), std::string::npos) << tree;
    EXPECT_EQ(err.find("Lua"), std::string::npos) << err;
}
