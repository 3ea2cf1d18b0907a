#include "node_report.h"
#include "payloads.h"
#include "log_lines.h"
#include "mac_text.h"
#include "report_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>

namespace {

using strings = std::vector<std::string>;

// Passed as the sender of the reports; the upgrade order must come back addressed to these six
// bytes, and the log shows them in upper case as 02:11:22:33:44:5A.
const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
const hivo_msg_type STATUS{HIVO_INFO, INFO_NODE_STATUS};
const hivo_msg_type RADIOS{HIVO_INFO, INFO_NODE_RADIOS};

class NodeReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every row belongs to SENDER.
        r.sql("INSERT INTO satellites (id, serial_no, status, mac_addrs, fw_ver, "
              "last_status_change_time, mac_bh) VALUES "
              "(1, 'SN1', 1, '{\"wifi0\":\"\",\"wifi1\":\"\",\"wifi2\":\"\"}', '1.0.0.001', '', "
              "'02:11:22:33:44:5A'),"
              "(2, 'SN''Q', 2, '', '', '', '02:11:22:33:44:5A'),"
              "(3, 'SN0', 0, '', '0.0.0.000', 'never', '02:11:22:33:44:5A'),"
              "(4, 'SN3', 3, '', '', '1000', '02:11:22:33:44:5A');");
    }

    // A status report of SN1 with the central node's firmware and settings version.
    static info_node_status status(const char *serial = "SN1")
    {
        // s refers into the local p, so the struct must be returned by value; a returned reference
        // would dangle.
        hivo_payload p;
        info_node_status &s = p.status;
        // The age is in seconds before now: a change reported with age 100 is stored as the
        // current time minus 100.
        s.status_age = 100;
        s.wifi_conf_ver = 7;
        s.fw_upgrade_status = 2;
        s.fw_upgrade_error = -5;
        // The build number is padded to three digits in the text form, so 1, 2, 3 and 4 become
        // 1.2.3.004.
        s.fw_major = 1, s.fw_minor = 2, s.fw_patch = 3, s.fw_build = 4;
        set_text(s.serial, serial);
        set_text(s.ip, "192.168.1.23");
        set_text(s.hostname, "node-1");
        s.rssi = -61;
        return s;
    }

    // Reads columns of one satellite as text joined by '|'. The serial is pasted into the SQL
    // literal as it stands, so a caller must double a quote itself, as in SN''Q. These direct
    // queries do not show up in the journal of programs.
    std::string row(const std::string &columns, const std::string &serial = "SN1")
    {
        return r.sql("SELECT " + columns + " FROM satellites WHERE serial_no = '" + serial + "';");
    }

    // Puts an image of `version` with the MD5 file `md5` (computed when empty) in place.
    void install_image(const std::string &version, std::string md5 = "")
    {
        r.node.write_file("/tmp/payload.bin", "firmware " + version);
        // Writing a file here puts the directory in place before imgtool writes its output into
        // it; a test may have removed /var/www just before.
        r.node.write_file("/var/www/firmware/.keep", "");
        auto enc = r.node.run({"imgtool", "-e", "-v", version, "-i", "/tmp/payload.bin", "-o",
                               "/var/www/firmware/current_fw.img"});
        // A failed ASSERT returns from this helper alone, not from the calling test, which then
        // goes on without a usable image.
        ASSERT_EQ(enc.status, 0) << enc.err;
        if (md5.empty()) {
            auto sum = r.node.run({"/usr/bin/md5sum", r.node.path("/var/www/firmware/current_fw.img")});
            md5 = sum.out.substr(0, 32);
        }
        // Same layout as md5sum output: 32 hex digits, two spaces, file name. The tests rely on
        // the sum being the first 32 characters.
        r.node.write_file("/var/www/firmware/current_fw.img.md5", md5 + "  current_fw.img\n");
        // Drops the commands run during this setup, so that the journal afterwards holds just what
        // the handler runs.
        r.clear_journal();
    }

    rs::report_node r;
};

TEST_F(NodeReportTest, StatusInAgreementRunsExactlyTheTwoUpdates)
{
    info_node_status s = status();
    long before = static_cast<long>(std::time(nullptr));
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);

    auto calls = r.calls();
    ASSERT_EQ(calls.size(), 3u);
    // First the check that the row of SN1 is the sender's.
    EXPECT_EQ(calls[0], (strings{"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                                 "serial_no = 'SN1'"}));
    calls.erase(calls.begin());
    EXPECT_EQ(calls[0][0], "rowctl");
    ASSERT_EQ(calls[0].size(), 7u);
    EXPECT_EQ(strings(calls[0].begin() + 1, calls[0].begin() + 6),
              (strings{"update", "satellites", "-w",
                       "status <> 0 AND status <> 3 AND serial_no = 'SN1'", "-s"}));
    EXPECT_EQ(calls[0][6].rfind("last_status_change_time = '", 0), 0u) << calls[0][6];
    EXPECT_EQ(calls[0][6].substr(calls[0][6].size() - 13), "', status = 3") << calls[0][6];
    EXPECT_EQ(calls[1], (strings{"rowctl", "update", "satellites", "-w",
                                 "status <> 0 AND serial_no = 'SN1'", "-s",
                                 "fw_ver = '1.2.3.004', fw_upgrade_status = '2', "
                                 "fw_error_code = '-5', ip = '192.168.1.23', upnode_rssi = -61"}));
    EXPECT_EQ(row("status, fw_ver, fw_upgrade_status, fw_error_code, ip, upnode_rssi"),
              "3|1.2.3.004|2|-5|192.168.1.23|-61");
    long changed = std::stol(row("last_status_change_time"));
    EXPECT_GE(changed, before - 100);
    EXPECT_LE(changed, static_cast<long>(std::time(nullptr)) - 100);
    EXPECT_TRUE(r.frames().empty());

    // A node already at status 3 keeps the time of its change; one at status 0 is not touched.
    info_node_status s3 = status("SN3"), s0 = status("SN0");
    handle_info_msg(r.ctx, &STATUS, &s3, SENDER);
    handle_info_msg(r.ctx, &STATUS, &s0, SENDER);
    EXPECT_EQ(row("status, last_status_change_time, fw_ver", "SN3"), "3|1000|1.2.3.004");
    EXPECT_EQ(row("status, last_status_change_time, fw_ver, ip", "SN0"), "0|never|0.0.0.000|");
}

TEST_F(NodeReportTest, AnAgeBeyondThePresentIsStoredAsTheEpoch)
{
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // The ages are just past the present, the lowest value with the top bit set, and the maximum.
    // Read as signed 64-bit, the maximum is -1, and a plain subtraction would give now + 1, a time
    // in the future, instead of 0.
    const uint64_t ages[] = {now + 1000, uint64_t(1) << 63, UINT64_MAX};
    for (uint64_t age : ages) {
        SCOPED_TRACE(age);
        // Needed on every turn: the previous report left the row at status 3, which the first
        // update skips. Without the reset, the 0 stored on the first turn would satisfy the later
        // turns untested.
        r.sql("UPDATE satellites SET status = 1, last_status_change_time = '' WHERE serial_no = 'SN1';");
        info_node_status s = status();
        s.status_age = age;
        handle_info_msg(r.ctx, &STATUS, &s, SENDER);
        EXPECT_EQ(row("status, last_status_change_time"), "3|0");
    }
    // The present itself is still an age: the change happened at the epoch's second 0 or later.
    r.sql("UPDATE satellites SET status = 1 WHERE serial_no = 'SN1';");
    info_node_status s = status();
    // The handler reads the clock after this test did, so the result is the time elapsed in
    // between: 0 as a rule, with up to 5 seconds allowed for a slow machine.
    s.status_age = now;
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    long changed = std::stol(row("last_status_change_time"));
    EXPECT_GE(changed, 0);
    EXPECT_LE(changed, 5);
}

TEST_F(NodeReportTest, QuotedSerialAndUnknownSender)
{
    // The report carries the bare quote, while row() below needs it doubled. The handler has to
    // escape it for its own updates to reach the row.
    info_node_status s = status("SN'Q");
    s.wifi_conf_ver = 8;  // would push settings, but the sender is unknown
    s.fw_build = 9;        // would check the firmware, likewise
    handle_info_msg(r.ctx, &STATUS, &s, nullptr);
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl"}));
    // Without a sender the second update carries the version alone, although the report also holds
    // an ip and an upgrade status; those columns keep what they had before.
    EXPECT_EQ(r.calls()[1].back(), "fw_ver = '1.2.3.009'");
    EXPECT_EQ(row("status, fw_ver, ip, fw_upgrade_status", "SN''Q"), "3|1.2.3.009||0");
}

TEST_F(NodeReportTest, OtherSettingsVersionPushesTheSettings)
{
    info_node_status s = status();
    s.wifi_conf_ver = 6;
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl", "rowctl", "hivo_send"}));
    EXPECT_EQ(r.calls("hivo_send"),
              (std::vector<strings>{{"hivo_send", "-f", "2", "-a", "0", "-b"}}));
}

TEST_F(NodeReportTest, NothingRunsOutsideModesZeroAndOne)
{
    info_node_status s = status();
    // A settings version that would push in another mode, so the empty program list shows that
    // mode 2 stops the push as well as the updates.
    s.wifi_conf_ver = 6;
    r.ctx.dest = 2;
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    hivo_payload radios;
    set_text(radios.radios.serial, "SN1");
    handle_info_msg(r.ctx, &RADIOS, &radios, SENDER);
    EXPECT_TRUE(r.programs().empty());
    EXPECT_EQ(row("status"), "1");
}

TEST_F(NodeReportTest, FirmwareCheckBranches)
{
    info_node_status s = status();
    s.fw_build = 3;  // the node runs 1.2.3.003, the central node 1.2.3.004

    struct Case {
        const char *name;
        std::function<void()> prepare;
        strings programs;
        const char *log;
    };
    const std::string md5_other = "0123456789abcdef0123456789abcdef";
    const std::vector<Case> cases = {
        {"missing MD5 file", [] {}, {"rowctl", "rowctl", "rowctl", "cat", "ps", "curl"},
         "Download image: /var/www/firmware/current_fw.img is not exist."},
        {"missing image",
         [&] {
             install_image("1.2.3.004");
             r.node.remove("/var/www/firmware/current_fw.img");
         },
         {"rowctl", "rowctl", "rowctl", "cat", "imgtool", "ps", "curl"},
         "Download image: fw ver of image is ."},
        {"other image version", [&] { install_image("1.2.3.005"); },
         {"rowctl", "rowctl", "rowctl", "cat", "imgtool", "ps", "curl"},
         "Download image: fw ver of image is 1.2.3.005."},
        {"wrong MD5", [&] { install_image("1.2.3.004", md5_other); },
         {"rowctl", "rowctl", "rowctl", "cat", "imgtool", "md5sum", "ps", "curl"},
         "Download image: MD5 of /var/www/firmware/current_fw.img is "},
        {"download running",
         [&] {
             install_image("1.2.3.005");
             r.node.write_file("/tmp/ps.txt",
                               " 4242 root      1200 S    /bin/sh /usr/sbin/image_fetch "
                               "192.168.1.1 80 current_fw.img x\n");
         },
         {"rowctl", "rowctl", "rowctl", "cat", "imgtool", "ps"},
         "Download image: fw ver of image is 1.2.3.005."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        r.node.remove("/var/www");
        r.node.remove("/tmp/ps.txt");
        r.node.remove("/var/log/messages");
        c.prepare();
        r.clear_journal();
        handle_info_msg(r.ctx, &STATUS, &s, SENDER);
        EXPECT_EQ(r.programs(), c.programs);
        // The version line and the reason, each an information line of its own.
        auto lines = r.node.log_matching("<14> ");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(": [hivo_message] [I] check_firmware:"), std::string::npos);
        EXPECT_NE(lines[0].find(" FW version is different: CAP: 1.2.3.004 RE: 1.2.3.003"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find(c.log), std::string::npos) << lines[1];
        EXPECT_TRUE(r.frames().empty()) << "no order for a missing or wrong image";
        if (c.programs.back() == "curl") {
            strings curl = r.calls("curl").at(0);
            EXPECT_EQ(curl.back(), "http://127.0.0.1:58080/hivo/api/v1/cap_fw");
            EXPECT_NE(std::find(curl.begin(), curl.end(), "PUT"), curl.end());
        }
    }
}

TEST_F(NodeReportTest, WrongMd5LineNamesBothSums)
{
    install_image("1.2.3.004", "0123456789abcdef0123456789abcdef");
    std::string real = r.node.run({"/usr/bin/md5sum", r.node.path("/var/www/firmware/current_fw.img")})
                           .out.substr(0, 32);
    info_node_status s = status();
    s.fw_major = 2;
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    auto lines = r.node.log_matching("Download image: MD5 of");
    ASSERT_EQ(lines.size(), 1u);
    std::string tail = lines[0].substr(lines[0].find("] [I] "));
    EXPECT_EQ(tail.substr(0, 6), "] [I] ");
    // The line is expected to end in a backslash, n, full stop, backslash and c as plain
    // characters; the doubled backslashes in the literal do not stand for a line break.
    EXPECT_NE(lines[0].find("Download image: MD5 of /var/www/firmware/current_fw.img is " + real +
                            ", but /var/www/firmware/current_fw.img.md5 is "
                            "0123456789abcdef0123456789abcdef\\n.\\c"),
              std::string::npos)
        << lines[0];
}

TEST_F(NodeReportTest, RightImageSendsTheUpgradeOrder)
{
    install_image("1.2.3.004");
    std::string md5 = r.node.read_file("/var/www/firmware/current_fw.img.md5").substr(0, 32);
    info_node_status s = status();
    s.fw_minor = 1;
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    EXPECT_EQ(r.programs(),
              (strings{"rowctl", "rowctl", "rowctl", "cat", "imgtool", "md5sum", "uci", "ifconfig"}));
    EXPECT_EQ(r.calls("uci")[0],
              (strings{"uci", "get", "repacd.repacd.ManagedNetwork"}));
    EXPECT_EQ(r.calls("ifconfig")[0], (strings{"ifconfig", "br_lan"}));
    EXPECT_EQ(r.calls("imgtool")[0],
              (strings{"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img",
                       "-o", "/dev/null"}));
    EXPECT_EQ(r.ctx.bridge, "br_lan");

    auto frames = r.frames();
    ASSERT_EQ(frames.size(), 1u);
    const hivo_frame &f = frames[0];
    EXPECT_EQ(f.kind, 2u);
    EXPECT_EQ(f.len, 14u + 288u);
    hivo_header h;
    std::memcpy(&h, f.data, sizeof h);
    EXPECT_EQ(std::memcmp(h.mac, SENDER, 6), 0);
    EXPECT_EQ(h.ftype, 1u);
    EXPECT_EQ(h.atype, 4u);
    action_fw_upgrade order;
    std::memcpy(&order, f.data + sizeof h, sizeof order);
    EXPECT_EQ(get_text(order.server), "192.168.1.1");
    EXPECT_EQ(get_text(order.image), "current_fw.img");
    EXPECT_EQ(get_md5(order), md5);
    EXPECT_TRUE(r.node.log_matching("Send msg to: 02:11:22:33:44:5A, ftype: 1, atype: 4").size() == 1);

    // The bridge name is read once; an ifconfig that fails stops the check without a line.
    r.clear_journal();
    r.node.write_file("/tmp/ifconfig.fail", "");
    r.node.remove("/var/log/messages");
    handle_info_msg(r.ctx, &STATUS, &s, SENDER);
    EXPECT_EQ(r.programs(),
              (strings{"rowctl", "rowctl", "rowctl", "cat", "imgtool", "md5sum", "ifconfig"}));
    EXPECT_TRUE(r.frames().empty());
    EXPECT_EQ(r.node.log_matching("[hivo_message]").size(), 1u);  // the version line alone
}

// --- Radio reports ---

struct radio { uint32_t band; const char *mac; uint32_t up, down; };

// Builds the report as raw bytes: the head, then the entries at a fixed stride, so entry 1 starts
// at RADIOS_HEAD + RADIOS_ENTRY. The default count -100 means the true number of entries; any
// other value, such as -1 or 5, is written as given to make a report whose count disagrees with
// its length.
std::vector<uint8_t> radio_report(const char *serial, const char *uplink, uint32_t uplink_band,
                                  const std::vector<radio> &entries, int32_t count = -100)
{
    std::vector<uint8_t> bytes(RADIOS_HEAD + RADIOS_ENTRY * entries.size(), 0);
    info_node_radios head;
    // Clears padding and unset fields too, so that the bytes of a report depend on the arguments
    // alone.
    std::memset(&head, 0, sizeof head);
    set_text(head.serial, serial);
    set_text(head.uplink_mac, uplink);
    head.uplink_band = uplink_band;
    head.count = count == -100 ? static_cast<int32_t>(entries.size()) : count;
    std::memcpy(bytes.data(), &head, RADIOS_HEAD);
    for (size_t i = 0; i < entries.size(); ++i) {
        radio_entry e;
        std::memset(&e, 0, sizeof e);
        e.band = entries[i].band;
        set_text(e.mac, entries[i].mac);
        e.upload = entries[i].up;
        e.download = entries[i].down;
        std::memcpy(bytes.data() + RADIOS_HEAD + i * RADIOS_ENTRY, &e, sizeof e);
    }
    return bytes;
}

Json::Value parse_json(const std::string &text)
{
    Json::CharReaderBuilder b;
    Json::Value v;
    std::string errs;
    std::istringstream in(text);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. On a parse error the test is marked failed and goes on with whatever v holds.
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << text << ": " << errs;
    return v;
}

TEST_F(NodeReportTest, RadioReportWithoutEntriesOrUplink)
{
    auto p = radio_report("SN1", "", 2, {});
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    // The owner check, the update, then the cache's select.
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl", "rowctl"}));
    EXPECT_EQ(r.calls()[1],
              (strings{"rowctl", "update", "satellites", "-w",
                       "status <> 0 AND serial_no = 'SN1'", "-s",
                       "mac_addrs = '{}', meta_data = '{}', upnode_conn_intf = 'wifi0', "
                       "upnode_id = 0"}));
    EXPECT_EQ(row("mac_addrs, meta_data, upnode_conn_intf, upnode_id"), "{}|{}|wifi0|0");
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.hget(0, "hivos", "SN1"), "{\"status\":1,\"fw_upgrade_status\":0}");
}

TEST_F(NodeReportTest, RadioReportFindsTheUpstreamNodeAndFillsTheCache)
{
    r.sql("UPDATE satellites SET mac_addrs = '{\"wifi1\":\"06:AA:BB:CC:DD:01\"}', status = 3 "
          "WHERE id = 2;");
    r.sql("UPDATE satellites SET mac_addrs = '{\"wifi0\":\"02:aa:bb:cc:dd:02\"}', "
          "fw_upgrade_status = 0 WHERE id = 4;");
    // The uplink peer's MAC differs in its first group from the one the node lists.
    auto p = radio_report("SN1", "0A:aa:BB:cc:DD:02", 2,
                          {{1, "02:11:22:33:44:01", 10, 20}, {2, "02:11:22:33:44:02", 5, 7}});
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl", "rowctl", "rowctl"}));
    EXPECT_EQ(r.calls()[1], (strings{"rowctl", "select", "satellites", "-c", "id, mac_addrs"}));
    EXPECT_EQ(row("upnode_id, upnode_conn_intf"), "4|wifi0");
    EXPECT_EQ(row("mac_addrs"),
              "{\"wifi1\":\"02:11:22:33:44:01\",\"wifi0\":\"02:11:22:33:44:02\"}");
    EXPECT_EQ(row("meta_data"), "{\"wifi1\":{\"upload\":\"10\",\"download\":\"20\"},"
                                "\"wifi0\":{\"upload\":\"5\",\"download\":\"7\"}}");

    // The cache value of the example, once the node is at status 3.
    r.sql("UPDATE satellites SET status = 3 WHERE id = 1;");
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.hget(0, "hivos", "SN1"),
              "{\"wifi1\":{\"upload\":\"10\",\"download\":\"20\"},\"wifi0\":{\"upload\":\"5\","
              "\"download\":\"7\"},\"status\":3,\"fw_upgrade_status\":0}");

    // Mode 0 writes no cache and runs no select for it.
    probe.run(0, {"DEL", "hivos"});
    r.ctx.dest = 0;
    r.clear_journal();
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl", "rowctl"}));
    EXPECT_EQ(probe.run(0, {"EXISTS", "hivos"}), "0");
}

TEST_F(NodeReportTest, RadioEntriesOnlyWithinThePayload)
{
    struct Case {
        const char *name;
        int32_t count;
        size_t cut;  // bytes taken off the end
        const char *macs;
    };
    // The number of entries read is bounded by the whole entries that fit in the payload: a count
    // of 5 over two entries gives two, and a second entry short by one byte is dropped entirely. A
    // negative count gives none.
    const Case cases[] = {
        {"negative count", -1, 0, "{}"},
        {"count beyond the payload", 5, 0,
         "{\"wifi1\":\"02:00:00:00:00:01\",\"wifi0\":\"02:00:00:00:00:02\"}"},
        {"last entry cut short", 2, 1, "{\"wifi1\":\"02:00:00:00:00:01\"}"},
        {"huge count", INT32_MAX, 0,
         "{\"wifi1\":\"02:00:00:00:00:01\",\"wifi0\":\"02:00:00:00:00:02\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = radio_report("SN1", "", 1,
                              {{1, "02:00:00:00:00:01", 1, 2}, {2, "02:00:00:00:00:02", 3, 4}},
                              c.count);
        // The buffer keeps its full length and just the size passed is smaller, so reading the cut
        // entry would not crash but would show up as an extra MAC.
        handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size() - c.cut);
        // Neighbouring cases expect different values, so a report that failed to update the row
        // could not pass on the text left by the case before.
        EXPECT_EQ(row("mac_addrs"), c.macs);
    }
}

TEST_F(NodeReportTest, RadioJsonIsValidAndNeverCut)
{
    // Texts that need escaping, and a band without a name, which is left out.
    auto p = radio_report("SN1", "", 4,
                          {{1, "A\"B\\C\x01\xff", 1, 2}, {3, "02:00:00:00:00:03", 5, 6}, {4, "g", 7, 8}});
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    Json::Value macs = parse_json(row("mac_addrs"));
    // The byte 0xff comes back as 0xc3 0xbf, the UTF-8 form of U+00FF: bytes above ASCII are taken
    // as Latin-1, which keeps the JSON valid UTF-8.
    EXPECT_EQ(macs["wifi1"].asString(), std::string("A\"B\\C\x01\xc3\xbf"));
    EXPECT_EQ(macs["guest"].asString(), "g");
    EXPECT_EQ(macs.size(), 2u);
    EXPECT_EQ(row("upnode_conn_intf"), "guest");
    EXPECT_EQ(r.node.log_matching("Unknown band 3 in the radio report of SN1").size(), 1u);

    // Twelve radios with the largest counters: meta_data would pass 511 characters, so it
    // keeps its value (logged), while mac_addrs fits and is written.
    r.sql("UPDATE satellites SET meta_data = 'before' WHERE id = 1;");
    // Each entry takes 55 characters in meta_data, so twelve with 11 commas and 2 braces make 673,
    // over 511. In mac_addrs an entry takes 27, which makes 337 and fits.
    std::vector<radio> many(12, radio{1, "02:00:00:00:00:01", UINT32_MAX, UINT32_MAX});
    p = radio_report("SN1", "", 1, many);
    handle_info_msg(r.ctx, &RADIOS, p.data(), SENDER, p.size());
    EXPECT_EQ(row("meta_data"), "before");
    // All twelve entries use the key wifi1, and the parser folds repeated keys into one member.
    EXPECT_EQ(parse_json(row("mac_addrs")).size(), 1u);
    EXPECT_EQ(r.node.log_matching("meta_data of the radio report of SN1 would be").size(), 1u);
    // The cache value would be longer still: the one stored before stays.
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(parse_json(probe.hget(0, "hivos", "SN1"))["status"].asInt(), 1);
    EXPECT_EQ(r.node.log_matching("The cache value of the radio report of SN1 would be").size(), 1u);
}

TEST_F(NodeReportTest, RadioCacheOfNodeWithoutRow)
{
    // From an unknown sender (from a known one the report of a node without a row is dropped).
    auto p = radio_report("NOSUCH", "", 1, {{1, "02:00:00:00:00:01", 1, 2}});
    handle_info_msg(r.ctx, &RADIOS, p.data(), nullptr, p.size());
    rs::redis_probe probe(r.redis.port());
    std::string value = probe.hget(0, "hivos", "NOSUCH");
    EXPECT_EQ(value, "{\"wifi1\":{\"upload\":\"1\",\"download\":\"2\"},\"status\":null,"
                     "\"fw_upgrade_status\":null}");
    parse_json(value);
}

}  // namespace

// --- Who may report, and what arrived ---

namespace {

const uint8_t OTHER[6] = {0x06, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};

}  // namespace

TEST_F(NodeReportTest, AReportFromANodeThatDoesNotOwnTheRowChangesNothing)
{
    r.sql("INSERT INTO satellites (id, serial_no, status, mac_bh) VALUES "
          "(7, 'SN7', 1, ''), (8, 'SN8', 1, NULL);");
    install_image("1.2.3.004");
    const std::string before = r.sql("SELECT * FROM satellites ORDER BY id;");
    struct Case {
        const uint8_t *sender;
        const char *serial, *why;
    } cases[] = {
        {OTHER, "SN1", "the row of SN1 belongs to 02:11:22:33:44:5A"},
        {OTHER, "SN7", "the row of SN7 has no backhaul MAC (its node has not joined)"},
        {SENDER, "SN8", "the row of SN8 has no backhaul MAC (its node has not joined)"},
        {SENDER, "NOSUCH", "no satellite row has serial NOSUCH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        r.clear_journal();
        r.node.remove("/var/log/messages");
        // Another settings version and another firmware: each would push or order.
        info_node_status s = status(c.serial);
        s.wifi_conf_ver = 6;
        s.fw_build = 9;
        handle_info_msg(r.ctx, &STATUS, &s, c.sender);
        hivo_payload radios;
        set_text(radios.radios.serial, c.serial);
        handle_info_msg(r.ctx, &RADIOS, &radios, c.sender);
        hivo_payload clients;
        set_text(clients.clients.serial, c.serial);
        clients.clients.band = 1;
        clients.clients.count = 1;
        client_entry e{};
        set_text(e.mac, "aa:bb:cc:dd:ee:01");
        std::memcpy(clients.bytes + CLIENTS_HEAD, &e, sizeof e);
        const hivo_msg_type clients_type{HIVO_INFO, INFO_NODE_CLIENTS};
        handle_info_msg(r.ctx, &clients_type, &clients, c.sender);

        // The owner check of each, nothing else; one line each.
        const strings check = {"rowctl", "select", "satellites", "-c", "mac_bh", "-w",
                               std::string("serial_no = '") + c.serial + "'"};
        EXPECT_EQ(r.calls(), (std::vector<strings>(3, check)));
        EXPECT_TRUE(r.frames().empty());
        std::string from = mac_text(c.sender);
        for (const char *kind : {"status", "radio", "client"}) {
            std::string line = std::string("Drop the ") + kind + " report of " + c.serial +
                               " from " + from + ": " + c.why;
            EXPECT_EQ(ts::count_log_lines(r.node, "hivo_message", 'E', "from_row_owner", line), 1u)
                << line;
        }
        EXPECT_EQ(r.node.log_matching("[hivo_message]").size(), 3u);
    }
    EXPECT_EQ(r.sql("SELECT * FROM satellites ORDER BY id;"), before);
    EXPECT_EQ(r.sql("SELECT count(*) FROM clients;"), "0");
    rs::redis_probe probe(r.redis.port());
    EXPECT_EQ(probe.run(0, {"EXISTS", "hivos"}), "0");
    EXPECT_EQ(probe.run(0, {"EXISTS", "clients"}), "0");
}

TEST_F(NodeReportTest, AShortStatusReportReadsZerosAndNeedsItsSerialWhole)
{
    info_node_status s = status();
    // Up to the serial: the address, host name and RSSI read as zero.
    handle_info_msg(r.ctx, &STATUS, &s, SENDER, STATUS_SERIAL_END);
    EXPECT_EQ(row("status, fw_ver, ip, upnode_rssi"), "3|1.2.3.004||0");
    EXPECT_EQ(r.programs(), (strings{"rowctl", "rowctl", "rowctl"}));

    // One byte less and the serial is cut: nothing runs, one line.
    r.clear_journal();
    r.sql("UPDATE satellites SET status = 1, ip = 'kept' WHERE id = 1;");
    handle_info_msg(r.ctx, &STATUS, &s, SENDER, STATUS_SERIAL_END - 1);
    EXPECT_TRUE(r.programs().empty());
    EXPECT_EQ(row("status, ip"), "1|kept");
    EXPECT_EQ(ts::count_log_lines(r.node, "hivo_message", 'E', "arrived_enough",
                                  "Drop the status report of 43 bytes: its serial did not arrive "
                                  "whole"),
              1u);
}

TEST_F(NodeReportTest, NoAddressInTheIfconfigOutputSaysThatNoOrderIsSent)
{
    install_image("1.2.3.004");
    info_node_status s = status();
    s.fw_minor = 1;
    // An interface without an IPv4 address, and one whose "inet addr:" holds none.
    const char *outputs[] = {"br_lan    Link encap:Ethernet  HWaddr 00:11:22:33:44:55",
                             "br_lan    Link encap:Ethernet\n          inet addr:  Bcast:"};
    for (const char *out : outputs) {
        SCOPED_TRACE(out);
        rs::write_tool(r.node, "ifconfig", std::string("printf '%s\\n' '") + out + "'");
        r.clear_journal();
        r.node.remove("/var/log/messages");
        handle_info_msg(r.ctx, &STATUS, &s, SENDER);
        EXPECT_EQ(r.programs().back(), "ifconfig");
        EXPECT_TRUE(r.frames().empty());
        EXPECT_EQ(ts::count_log_lines(r.node, "hivo_message", 'E', "bridge_address",
                                      "No address after \"inet addr:\" in the ifconfig output of "
                                      "br_lan: no upgrade order is sent"),
                  1u);
    }
}
