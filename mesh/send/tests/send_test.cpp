// hivo_send on a node: the frames it hands to the relay for every kind, its options, its log
// and its exit statuses.
#include "send_node.h"

#include "frame.h"
#include "join_offers.h"
#include "payloads.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace sendtest {
namespace {

// Mixed case on purpose: the frame's address is compared in upper case, which shows that both
// spellings of a digit are accepted.
constexpr const char dest_mac[] = "aa:BB:0c:dd:EE:01";

// The explicit size keeps zero bytes in the string, so a comparison covers unused text space and
// padding too. `size` must not go beyond the payload's bytes.
std::string bytes_of(const hivo_payload &p, size_t size)
{
    return std::string(reinterpret_cast<const char *>(p.bytes), size);
}

// The two radio entries that the node's settings give.
void expected_wifi(hivo_payload &p)
{
    // Refers to the same storage as `p.bytes`, so these head fields and the entries put in below
    // end up in one run of bytes.
    wifi_settings &w = p.wifi;
    w.version = 7;
    w.smart = 1;
    w.band_steering = 1;
    w.count = 2;
    wifi_entry five, two;
    // The entries are compared byte by byte, padding included, so each must start from zeros.
    std::memset(&five, 0, sizeof five);
    std::memset(&two, 0, sizeof two);
    // Entry 0 is the 5 GHz radio with band 2, entry 1 the 2.4 GHz radio with band 1; the index and
    // the band number run in opposite directions.
    five.band = 2;
    set_text(five.ssid, "Home 5G");
    set_text(five.key, "secret5");
    // The setting is "psk2+ccmp"; the part from the plus sign on is not sent.
    set_text(five.encryption, "psk2");
    set_text(five.radius_server, "10.0.0.9");
    five.radius_port = 1812;
    five.rts = 2347;
    // The number at the end of "11ACVHT80".
    five.bandwidth = 80;
    five.channel = 36;
    // vap1 is disabled, ieee80211r is 1, "high" is power level 3, and mumimo and dfs are set. The
    // radio's short_preamble is 1 as well but is not sent for band 2.
    five.flags = WIFI_FLAG_DISABLED | WIFI_FLAG_FAST_ROAMING | (3u << WIFI_POWER_SHIFT) |
                 WIFI_FLAG_MU_MIMO | WIFI_FLAG_DFS;
    two.band = 1;
    set_text(two.ssid, "Home 2G");
    set_text(two.key, "secret24");
    set_text(two.encryption, "sae");
    // -1 has to survive as a negative number, so the field is signed.
    two.rts = -1;
    two.bandwidth = 40;
    two.channel = 6;
    // Hidden, "medium" as level 2, and short_preamble. The dfs setting of this radio is 1 but has
    // no place in a band 1 entry.
    two.flags = WIFI_FLAG_HIDDEN | (2u << WIFI_POWER_SHIFT) | WIFI_FLAG_SHORT_PREAMBLE;
    put_entry(p.bytes, WIFI_HEAD, 0, five);
    put_entry(p.bytes, WIFI_HEAD, 1, two);
}

class SendTest : public SendNode {};

TEST_F(SendTest, ComposesEveryKindAsTheFrameCarriesIt)
{
    // Longer than any text field here; a field of 512 bytes takes 511 characters and one of 64
    // takes 63, leaving room for the closing zero.
    const std::string long_text(600, 'x');
    // One row per message: the arguments added to -f, -a and -m, the payload size expected, and a
    // function that writes the expected fields into an empty payload.
    struct kind {
        const char *name;
        std::vector<std::string> args;
        uint32_t ftype, atype;
        size_t size;
        std::function<void(hivo_payload &)> fill;
    };
    // A row whose function does nothing expects `size` zero bytes, as with "upgrade", where the -c
    // text must not appear. Size 0 means a frame of just the 14-byte header, which an unknown type
    // gets as well.
    const kind kinds[] = {
        {"text", {"-c", "hello mesh"}, 0, 0, 512, [](hivo_payload &p) { set_text(p.text.text, "hello mesh"); }},
        {"text cut", {"-c", long_text}, 0, 0, 512,
         [&](hivo_payload &p) { std::memset(p.text.text, 'x', 511); }},
        {"text without -c", {}, 0, 0, 512, [](hivo_payload &) {}},
        {"join offer", {"-i", "42"}, 0, 1, 177,
         [](hivo_payload &p) {
             // The number comes from -i; the other fields come from the settings that SendNode
             // writes.
             p.join_offer.offer_id = 42;
             set_text(p.join_offer.hostname, "central-node");
             set_text(p.join_offer.ssid, "Home 5G");
             set_text(p.join_offer.key, "secret5");
             set_text(p.join_offer.country, "DE");
             set_text(p.join_offer.mode, "ap");
         }},
        {"identity", {}, 0, 3, 54,
         [](hivo_payload &p) {
             set_text(p.identity.serial, "SN012345678");  // cut to 11 characters
             set_text(p.identity.base_mac, "AA:BB:CC:00:11:22");
         }},
        {"leave", {}, 0, 8, 12, [](hivo_payload &p) { set_text(p.leave.serial, "SN012345678"); }},
        {"command result", {"-p", "4711", "-c", "echo out; echo more; exit 3"}, 1, 1, 520,
         [](hivo_payload &p) {
             // The shell prints "out\nmore\n" and exits with 3. The last newline is dropped, the
             // one in the middle stays.
             p.command_result.requester_pid = 4711;
             p.command_result.status = 3;
             set_text(p.command_result.output, "out\nmore");
         }},
        {"command result status only", {"-s", "-p", "12", "-c", "echo out; exit 4"}, 1, 1, 520,
         [](hivo_payload &p) {
             // With -s the exit status 4 is kept, and the text "out" must not be in the payload.
             p.command_result.requester_pid = 12;
             p.command_result.status = 4;
         }},
        {"command result cut", {"-p", "1", "-c", "printf '%0600d' 0"}, 1, 1, 520,
         [](hivo_payload &p) {
             p.command_result.requester_pid = 1;
             // printf pads the number to 600 digits, so these are 511 characters '0', not zero
             // bytes.
             std::memset(p.command_result.output, '0', 511);
         }},
        {"command result without -c", {"-p", "5"}, 1, 1, 520,
         [](hivo_payload &p) { p.command_result.requester_pid = 5; }},
        {"set hostname", {"-c", "satellite-1"}, 1, 3, 64,
         [](hivo_payload &p) { set_text(p.set_hostname.hostname, "satellite-1"); }},
        {"set hostname cut", {"-c", long_text}, 1, 3, 64,
         [](hivo_payload &p) { std::memset(p.set_hostname.hostname, 'x', 63); }},
        {"wifi settings", {}, 2, 0, 300, [](hivo_payload &p) { expected_wifi(p); }},
        {"wifi other", {}, 2, 1, 0, [](hivo_payload &) {}},
        {"renew", {}, 1, 2, 0, [](hivo_payload &) {}},
        {"factory reset", {}, 1, 5, 0, [](hivo_payload &) {}},
        {"upgrade", {"-c", "ignored"}, 1, 4, 288, [](hivo_payload &) {}},
        {"ack", {}, 0, 7, 0, [](hivo_payload &) {}},
        {"unnamed", {}, 0, 2, 18, [](hivo_payload &) {}},
        {"status report", {}, 0, 4, 126, [](hivo_payload &) {}},
        {"radio report", {}, 0, 5, 38, [](hivo_payload &) {}},
        {"client report", {}, 0, 6, 28, [](hivo_payload &) {}},
        {"unknown", {}, 7, 9, 0, [](hivo_payload &) {}},
    };
    // One relay serves the whole table and keeps its frames, so `sent` counts up over the rows and
    // the last frame belongs to the current one.
    relay_standin relay(node);
    size_t sent = 0;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args{"-f", std::to_string(k.ftype), "-a", std::to_string(k.atype),
                                      "-m", dest_mac};
        args.insert(args.end(), k.args.begin(), k.args.end());
        auto r = send(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(relay.wait_frames(++sent));
        hivo_frame f = relay.frames().back();
        EXPECT_EQ(f.kind, 2u);
        EXPECT_EQ(f.len, 14 + k.size);
        EXPECT_EQ(mac_of(f), "AA:BB:0C:DD:EE:01");
        EXPECT_EQ(header_of(f).ftype, k.ftype);
        EXPECT_EQ(header_of(f).atype, k.atype);
        // Relies on a new payload being all zeros; the row's function sets just the fields that
        // differ.
        hivo_payload expected;
        k.fill(expected);
        EXPECT_EQ(payload_of(f), bytes_of(expected, k.size));
    }
}

TEST_F(SendTest, CutsCommandOutputToItsField)
{
    // Each value is longer than its field: 70 characters for 63, 40 for 32, and the 7 of "DEUTSCH"
    // for 3. The key and the mode stay short, which shows that a cut field does not spill into its
    // neighbours.
    uci_set("system.@system[0].hostname=" + std::string(70, 'h'));
    uci_set("wireless.@wifi-iface[0].ssid=" + std::string(40, 's'));
    uci_set("wifi-system.@wifi-system[0].country=DEUTSCH");
    relay_standin relay(node);
    ASSERT_EQ(send({"-f", "0", "-a", "1", "-m", dest_mac}).status, 0);
    ASSERT_TRUE(relay.wait_frames(1));
    hivo_payload expected;
    std::memset(expected.join_offer.hostname, 'h', 63);
    std::memset(expected.join_offer.ssid, 's', 32);
    set_text(expected.join_offer.key, "secret5");
    set_text(expected.join_offer.country, "DEU");
    set_text(expected.join_offer.mode, "ap");
    EXPECT_EQ(payload_of(relay.frames()[0]), bytes_of(expected, 177));
}

// A status-only result is sent when the shell ends: what the command leaves running in its
// background neither holds the tool back nor writes to its output.
TEST_F(SendTest, StatusOnlyResultDoesNotWaitForTheBackground)
{
    relay_standin relay(node);
    std::string pid_file = node.path("/tmp/background.pid");
    // The shell writes the pid of its background job to a file on its way out, so the test can
    // find the job after the tool has ended. The path is a full one, as the shell opens it
    // directly.
    auto r = send({"-f", "1", "-a", "1", "-m", dest_mac, "-s", "-p", "12", "-c",
                   "sleep 6 & echo $! > " + pid_file + "; echo out; echo err >&2; exit 3"});
    pid_t background = ts::read_pid_file(pid_file);
    // A pid of 0 or less would name a group of processes to kill(), so the test stops here if the
    // file gave none.
    ASSERT_GT(background, 0);
    // Still running when the tool is done: the tool did not wait for it.
    EXPECT_TRUE(ts::Node::alive(background));
    // Comes after the check that the job is alive, and keeps the sleep from outliving the test.
    ts::signal_process(background, SIGKILL);
    EXPECT_EQ(r.status, 0);
    // The command's "out" and "err" must not leak into the tool's own streams either.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(relay.wait_frames(1));
    hivo_payload expected;
    expected.command_result.requester_pid = 12;
    // The status of the shell's `exit 3`, not that of the job still running.
    expected.command_result.status = 3;
    EXPECT_EQ(payload_of(relay.frames()[0]), bytes_of(expected, 520));
}

TEST_F(SendTest, RunCommandCarriesTheToolsOwnPid)
{
    relay_standin relay(node);
    // The 99 given with -p must not end up in the request: the reply is awaited under the tool's
    // own pid. With -t 0 the wait is over at once, which gives the 255 and "Timeout" below.
    auto r = send({"-f", "1", "-a", "0", "-m", dest_mac, "-p", "99", "-c", "uptime", "-t", "0"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Timeout\n");
    ASSERT_TRUE(relay.wait_frames(1));
    // send() does not return the pid of the tool, so it is taken from the command line the tool
    // logs.
    auto pids = logged_pids();
    ASSERT_EQ(pids.size(), 1u);
    hivo_payload expected;
    expected.run_command.requester_pid = pids[0];
    set_text(expected.run_command.command, "uptime");
    EXPECT_EQ(payload_of(relay.frames()[0]), bytes_of(expected, 520));

    // -s asks for the status alone; an over-long command is cut to 511 characters.
    r = send({"-s", "-f", "1", "-a", "0", "-c", std::string(600, 'c'), "-t", "0", "-m", dest_mac});
    EXPECT_EQ(r.status, 255);
    ASSERT_TRUE(relay.wait_frames(2));
    pids = logged_pids();
    ASSERT_EQ(pids.size(), 2u);
    // Here -s comes before -f and -a, so the flag has to hold whatever the order of the options.
    hivo_payload cut;
    cut.run_command.requester_pid = pids[1];
    cut.run_command.status_only = 1;
    std::memset(cut.run_command.command, 'c', 511);
    EXPECT_EQ(payload_of(relay.frames()[1]), bytes_of(cut, 520));
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(SendTest, WifiSettingsReadTheSettingsInOrder)
{
    relay_standin relay(node);
    ASSERT_EQ(send({"-f", "2", "-a", "0", "-m", dest_mac}).status, 0);
    ASSERT_TRUE(relay.wait_frames(1));
    std::vector<std::string> keys;
    // Keeps the calls of the form `uci get key` and drops any others.
    for (const auto &call : node.calls("uci"))
        if (call.size() == 3 && call[1] == "get")
            keys.push_back(call[2]);
    std::vector<std::string> expected = {"wifi-system.@wifi-system[0].wifi_conf_ver",
                                         "wifi-system.@wifi-system[0].smart",
                                         "wifi-system.@wifi-system[0].bandsteering"};
    // The expected reads are 3 at the start, 14 per radio and 1 at the end, 32 in all. The vap
    // names count from 1, while the radios and interfaces count from 0.
    for (int r = 0; r < 2; ++r) {
        std::string iface = "wireless.@wifi-iface[" + std::to_string(r) + "].";
        std::string radio = "wifi-system.wifi" + std::to_string(r) + ".";
        for (const char *o : {"ssid", "key", "encryption", "server", "port"})
            expected.push_back(iface + o);
        expected.push_back("wifi-system.vap" + std::to_string(r + 1) + ".vap_disabled");
        expected.push_back(iface + "ieee80211r");
        expected.push_back(iface + "hidden");
        expected.push_back("wireless.wifi" + std::to_string(r) + ".channel");
        for (const char *o : {"txpower", "mumimo", "cts_rts", "htmode"})
            expected.push_back(radio + o);
        expected.push_back(radio + (r == 1 ? "short_preamble" : "dfs"));  // radio 1 is band 1
    }
    // The version is read once more after the last setting. It still equals the first reading, so
    // there is no second pass.
    expected.push_back("wifi-system.@wifi-system[0].wifi_conf_ver");  // unchanged meanwhile
    EXPECT_EQ(keys, expected);
}

// New settings written while the tool reads them (the version last, as a settings change
// writes it): the message carries the new version with the new values, never the old number
// with a new value.
TEST_F(SendTest, WifiSettingsChangedWhileReadAreReadAgain)
{
    // Makes room for the wrapper below, which stands at uci's place in the node and calls the real
    // program by its full path.
    node.remove("/bin/uci");
    const std::string real = ts::bin("uci"), changed = node.path("/tmp/changed");
    // The change happens at the first read of the 5 GHz name. mkdir succeeds just once, so later
    // reads go straight to the real program. By then the tool has read version 7; it gets "New
    // 5G", finds version 8 at the end and has to read everything again.
    node.write_file("/bin/uci",
                    "#!/bin/sh\n"
                    "if [ \"$1 $2\" = 'get wireless.@wifi-iface[0].ssid' ] && mkdir '" + changed +
                        "' 2>/dev/null; then\n"
                        "  '" + real + "' set 'wireless.@wifi-iface[0].ssid=New 5G'\n"
                        "  '" + real + "' set 'wifi-system.@wifi-system[0].wifi_conf_ver=8'\n"
                        "fi\n"
                        "exec '" + real + "' \"$@\"\n",
                    0755);
    relay_standin relay(node);
    ASSERT_EQ(send({"-f", "2", "-a", "0", "-m", dest_mac}).status, 0);
    ASSERT_TRUE(relay.wait_frames(1));
    // Shows that the wrapper did make its change; otherwise the test would not have exercised the
    // second reading.
    ASSERT_TRUE(node.exists("/tmp/changed"));
    hivo_payload expected;
    expected_wifi(expected);
    expected.wifi.version = 8;
    // get_entry() hands out a copy, so the changed entry has to be put back into the payload.
    wifi_entry five = get_entry<wifi_entry>(expected.bytes, WIFI_HEAD, 0);
    set_text(five.ssid, "New 5G");
    put_entry(expected.bytes, WIFI_HEAD, 0, five);
    EXPECT_EQ(payload_of(relay.frames()[0]), bytes_of(expected, 300));
}

TEST_F(SendTest, HtmodeScanAndPowerLetters)
{
    // The bandwidth rows fit a scan for "11", capital letters, then a signed number: "HT40" lacks
    // the 11, "11ac80" the capitals and "11AHE" the number, so they give 0, while "11NGHT-20"
    // gives -20. The power level goes by the first letter, in lower case: `l` is 1, `m` is 2, `h`
    // is 3, and anything else, "H" included, is 0.
    struct {
        const char *htmode;
        int16_t bandwidth;
        const char *txpower;
        uint32_t level;
    } cases[] = {
        {"11AXHE160", 160, "low", 1}, {"HT40", 0, "m", 2},      {"11ac80", 0, "x", 0},
        {"11AHE", 0, "", 0},          {"11A 20", 20, "H", 0},   {"11NG+40", 40, "hi", 3},
        {"1NGHT40", 0, "l", 1},       {"11NGHT-20", -20, "medium", 2},
    };
    relay_standin relay(node);
    size_t sent = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.htmode);
        uci_set(std::string("wifi-system.wifi1.htmode=") + c.htmode);
        uci_set(std::string("wifi-system.wifi1.txpower=") + c.txpower);
        ASSERT_EQ(send({"-f", "2", "-a", "0", "-m", dest_mac}).status, 0);
        ASSERT_TRUE(relay.wait_frames(++sent)) << send_log() << relay.short_frames();
        hivo_payload p;
        std::string bytes = payload_of(relay.frames().back());
        // Has to hold before the copy below, which takes its length from the received string.
        ASSERT_EQ(bytes.size(), 300u);
        std::memcpy(p.bytes, bytes.data(), bytes.size());
        auto five = get_entry<wifi_entry>(p.bytes, WIFI_HEAD, 0);
        auto two = get_entry<wifi_entry>(p.bytes, WIFI_HEAD, 1);
        EXPECT_EQ(two.bandwidth, c.bandwidth);
        EXPECT_EQ((two.flags & WIFI_POWER_MASK) >> WIFI_POWER_SHIFT, c.level);
        // Only wifi1 was changed, so the other radio's entry must keep its 80.
        EXPECT_EQ(five.bandwidth, 80);
    }
    // Missing settings give zeros; the message still goes out.
    node.write_file("/etc/config/wifi-system", "");
    node.write_file("/etc/config/wireless", "");
    // `uci set` keeps its uncommitted changes in this directory. Left in place, the values of the
    // last row would still apply on top of the emptied files.
    node.remove("/tmp/.uci");
    ASSERT_EQ(send({"-f", "2", "-a", "0", "-m", dest_mac}).status, 0);
    ASSERT_TRUE(relay.wait_frames(++sent));
    hivo_payload empty;
    // The count and the two band numbers do not come from the settings, so they are there even
    // when nothing can be read.
    empty.wifi.count = 2;
    wifi_entry e;
    std::memset(&e, 0, sizeof e);
    e.band = 2;
    put_entry(empty.bytes, WIFI_HEAD, 0, e);
    e.band = 1;
    put_entry(empty.bytes, WIFI_HEAD, 1, e);
    EXPECT_EQ(payload_of(relay.frames().back()), bytes_of(empty, 300));
}

TEST_F(SendTest, MissingTypeExitsWith255AndSendsNothing)
{
    relay_standin relay(node);
    // Either option missing, either one negative, or no arguments at all; a value of -1 counts as
    // not given.
    const std::vector<std::vector<std::string>> cases = {
        {"-a", "0", "-m", dest_mac},
        {"-f", "0", "-m", dest_mac},
        {"-f", "-1", "-a", "0", "-m", dest_mac},
        {"-f", "0", "-a", "-1", "-m", dest_mac},
        {},
    };
    for (const auto &args : cases) {
        auto r = send(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
    }
    // One error line per run, 5 in total.
    EXPECT_EQ(node.log_matching("[hivo_send] [E] main:").size(), cases.size());
    EXPECT_NE(node.log_matching("Message type missing: -f and -a are required").size(), 0u);
    EXPECT_TRUE(relay.frames().empty());
    EXPECT_TRUE(node.calls("uci").empty());  // nothing was composed
}

TEST_F(SendTest, IllegalOptionsAreLoggedAndSkipped)
{
    relay_standin relay(node);
    // Three faults among valid options: an unknown letter, an unprintable one, and an -m at the
    // end without its argument. The earlier -m still holds, so the text goes out to that address.
    auto r = send({"-x", "-f", "0", "-a", "0", "-\x01", "-c", "hi", "-m", dest_mac, "-m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
    // The unprintable option is logged as `#`, so the control character itself does not get into
    // the log.
    for (const char *shown : {"x", "#", "m"}) {
        auto lines = node.log_matching(std::string("] [E] parse_send_options:"));
        size_t hits = 0;
        // "Illegal option:-" has 16 characters, and the option letter makes 17, so comparing the
        // last 17 ties the letter to the end of the line.
        for (const auto &line : lines)
            hits += line.size() > 17 && line.substr(line.size() - 17) ==
                                            std::string("Illegal option:-") + shown;
        EXPECT_EQ(hits, 1u) << shown;
    }
    ASSERT_TRUE(relay.wait_frames(1));
    // The explicit length 3 takes in the zero after "hi"; a plain literal would stop before it.
    EXPECT_EQ(payload_of(relay.frames()[0]).substr(0, 3), std::string("hi\0", 3));
}

TEST_F(SendTest, LogsItsCommandLine)
{
    relay_standin relay(node);
    ASSERT_EQ(send({"-f", "0", "-a", "0", "-c", "a b", "-m", dest_mac}).status, 0);
    auto pids = logged_pids();
    ASSERT_EQ(pids.size(), 1u);
    // 14 is the syslog priority of facility user (1 * 8) and level info (6).
    std::string expected = "<14> hivo_send[" + std::to_string(pids[0]) + "]: [hivo_send] [I] ";
    auto lines = node.log_matching("(PID=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
    // The arguments are joined with one space each and a space follows the last one. "a b" appears
    // without quotes, so the log does not show where an argument ends.
    std::string tail = "(PID=" + std::to_string(pids[0]) + ") hivo_send -f 0 -a 0 -c a b -m " +
                       dest_mac + " ";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];

    // A command line beyond 511 characters is cut.
    ASSERT_EQ(send({"-f", "0", "-a", "0", "-c", std::string(600, 'y')}).status, 0);
    lines = node.log_matching("(PID=");
    ASSERT_EQ(lines.size(), 2u);
    // Skips the bracket and the space in front of the program name.
    std::string logged = lines[1].substr(lines[1].find(") hivo_send ") + 2);
    // The part up to the long text has 23 characters, so 488 of the 600 `y` remain.
    EXPECT_EQ(logged, ("hivo_send -f 0 -a 0 -c " + std::string(600, 'y')).substr(0, 511));
}

TEST_F(SendTest, NoDestinationSendsNothingAndWaitsForNothing)
{
    relay_standin relay(node);
    auto start = std::chrono::steady_clock::now();
    auto r = send({"-f", "1", "-a", "0", "-c", "uptime", "-t", "5"});
    // A tool that waited anyway would take the 5 seconds given with -t and miss this limit of 4.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(send({"-f", "0", "-a", "0", "-c", "x"}).status, 0);
    EXPECT_TRUE(relay.frames().empty());
    EXPECT_TRUE(no_fifo_left());
}

TEST_F(SendTest, RelayAbsentIsLoggedAndTheWaitTimesOut)
{
    // No relay is started in this test, so there is nothing to connect to. The failure is logged
    // once and does not change the exit status.
    auto r = send({"-f", "0", "-a", "0", "-c", "x", "-m", dest_mac});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(node.log_matching("Socket connect(/var/run/yorvex_hivo_msg_server) failed:").size(), 1u);
    // A remote command waits for its reply even though the frame could not be handed over, so it
    // ends like any other time-out.
    r = send({"-f", "1", "-a", "0", "-c", "x", "-m", dest_mac, "-t", "0"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Timeout\n");
    EXPECT_EQ(node.log_matching("Run command timeout.").size(), 1u);
    // A bad destination text is refused by the send; the tool goes on.
    r = send({"-f", "0", "-a", "0", "-c", "x", "-m", "zz:00:00:00:00:00"});
    EXPECT_EQ(r.status, 0);
    // 11 is the syslog priority of facility user (1 * 8) and level error (3). The pattern leaves
    // the pid and the number after transform_mac open, as both may change.
    EXPECT_EQ(node.log_lines("<11> hivo_send\\[[0-9]+\\]: \\[hivo_message\\] \\[E\\] transform_mac:[0-9]+ "
                             "Bad value for mac address")
                  .size(),
              1u);
    EXPECT_TRUE(no_fifo_left());
}

// The reactor takes an identity only from a node offered to join: every offer leaves a record
// named after the offered node's MAC in upper case, written before the frame goes out.
TEST_F(SendTest, AJoinOfferLeavesARecordPerOfferedNode)
{
    relay_standin relay(node);
    auto record = [&](const std::string &mac) {
        return node.read_file(std::string(HIVO_OFFER_DIR "/") + mac);
    };
    long before = offer_clock_now();
    ASSERT_EQ(send({"-f", "0", "-a", "1", "-i", "12", "-m", dest_mac}).status, 0);
    long after = offer_clock_now();
    ASSERT_TRUE(relay.wait_frames(1));
    join_offer_record r;
    ASSERT_TRUE(parse_offer_record(record("AA:BB:0C:DD:EE:01"), r)) << record("AA:BB:0C:DD:EE:01");
    EXPECT_EQ(r.offer_id, 12);
    EXPECT_GE(r.made_at, before);
    EXPECT_LE(r.made_at, after);

    // A later offer replaces it; every destination of -b gets its own.
    sql("INSERT INTO satellites (id, mac_bh, status) VALUES (1, '02:00:00:00:00:01', 3), "
        "(2, '02:00:00:00:00:02', 3)");
    ASSERT_EQ(send({"-f", "0", "-a", "1", "-i", "13", "-m", dest_mac, "-b"}).status, 0);
    ASSERT_TRUE(relay.wait_frames(4));
    for (const char *mac : {"AA:BB:0C:DD:EE:01", "02:00:00:00:00:01", "02:00:00:00:00:02"}) {
        ASSERT_TRUE(parse_offer_record(record(mac), r)) << mac;
        EXPECT_EQ(r.offer_id, 13) << mac;
    }

    // Other kinds, and a destination that is no MAC text, leave none.
    std::filesystem::remove_all(node.path(HIVO_OFFER_DIR));
    ASSERT_EQ(send({"-f", "0", "-a", "0", "-c", "x", "-m", dest_mac}).status, 0);
    ASSERT_EQ(send({"-f", "0", "-a", "3", "-m", dest_mac}).status, 0);
    ASSERT_EQ(send({"-f", "0", "-a", "1", "-m", "zz:00:00:00:00:00"}).status, 0);
    EXPECT_FALSE(node.exists(HIVO_OFFER_DIR));
}

TEST(OfferRecord, TextsReadBackAndAnythingElseIsRefused)
{
    join_offer_record r{-5, 1234};
    join_offer_record back;
    ASSERT_TRUE(parse_offer_record(offer_record_text(r), back));
    EXPECT_EQ(back.offer_id, -5);
    EXPECT_EQ(back.made_at, 1234);
    ASSERT_TRUE(parse_offer_record("7 99", back));
    EXPECT_EQ(back.made_at, 99);
    for (const char *bad : {"", "7", "7 ", " 7 99", "7  99", "7 99\n\n", "7 99 1", "x 99", "7 -",
                            "99999999999 1", "7 99x"}) {
        join_offer_record untouched{1, 2};
        EXPECT_FALSE(parse_offer_record(bad, untouched)) << bad;
        EXPECT_EQ(untouched.offer_id, 1) << bad;
    }
}

}  // namespace
}  // namespace sendtest
