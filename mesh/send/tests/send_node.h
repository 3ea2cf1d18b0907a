// A node for hivo_send's system tests: the real tool and the real substitutes (uci, boardinfo,
// rowctl, sysdb_init) with the node's settings, board facts and an empty system database.
#pragma once

#include "reply_standin.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sendtest {

constexpr const char system_config[] = R"(
config system
	option hostname 'central-node'
)";

// The wifi-iface sections have no names and are read by position, so their order matters: entry 0
// belongs to wifi0 and entry 1 to wifi1. Their values differ, which makes a swap visible in the
// frame.
constexpr const char wireless_config[] = R"(
config wifi-device 'wifi0'
	option channel '36'

config wifi-device 'wifi1'
	option channel '6'

config wifi-iface
	option device 'wifi0'
	option ssid 'Home 5G'
	option key 'secret5'
	option encryption 'psk2+ccmp'
	option server '10.0.0.9'
	option port '1812'
	option ieee80211r '1'
	option hidden '0'

config wifi-iface
	option device 'wifi1'
	option ssid 'Home 2G'
	option key 'secret24'
	option encryption 'sae'
	option ieee80211r '0'
	option hidden '1'
)";

// vap1 belongs to wifi-iface 0 and vap2 to wifi-iface 1. Both radios set `dfs` and
// `short_preamble`, though a frame carries just one of them per radio, so a flag taken from the
// wrong option is noticed.
constexpr const char wifi_system_config[] = R"(
config wifi-system
	option role 'c'
	option country 'DE'
	option mode 'ap'
	option wifi_conf_ver '7'
	option smart '1'
	option bandsteering '1'

config vap 'vap1'
	option vap_disabled '1'

config vap 'vap2'
	option vap_disabled '0'

config radio 'wifi0'
	option txpower 'high'
	option mumimo '1'
	option cts_rts '2347'
	option htmode '11ACVHT80'
	option dfs '1'
	option short_preamble '1'

config radio 'wifi1'
	option txpower 'medium'
	option mumimo '0'
	option cts_rts '-1'
	option htmode '11NGHT40'
	option short_preamble '1'
	option dfs '1'
)";

// The serial has 12 characters, one more than the frames carry, so the cut shows in each test that
// sends it.
constexpr const char board_facts[] = "SERNO=SN0123456789\nMN=HX1\nVERSION=1.2.3.004\n"
                                     "BMAC=AA:BB:CC:00:11:22\n";

// The base of the system tests. SetUp prepares a new node for each test, send() runs the tool to
// its end in it, and the other helpers change its settings or read back its log and files.
class SendNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"hivo_send", "uci", "boardinfo", "rowctl", "sysdb_init"})
            node.install_tool(tool);
        node.write_file("/etc/config/system", system_config);
        node.write_file("/etc/config/wireless", wireless_config);
        node.write_file("/etc/config/wifi-system", wifi_system_config);
        node.write_file("/etc/boardinfo", board_facts);
        // Comes after the tools are installed, since it is one of them; sql() and rowctl need the
        // database it creates.
        ASSERT_EQ(node.run({"sysdb_init"}).status, 0);
    }

    // Takes the arguments without the program name. The limit of 30 seconds lies well above the
    // longest -t that the tests pass here.
    ts::Result send(const std::vector<std::string> &args, int timeout_ms = 30000)
    {
        std::vector<std::string> argv{"hivo_send"};
        argv.insert(argv.end(), args.begin(), args.end());
        return node.run(argv, "", timeout_ms);
    }

    void uci_set(const std::string &assignment)
    {
        // A fatal check in a helper leaves only the helper. The test is marked as failed but goes
        // on after the call; the same holds for sql().
        ASSERT_EQ(node.run({"uci", "set", assignment}).status, 0) << assignment;
    }

    void sql(const std::string &statement)
    {
        // sqlite3 is not among the tools installed in the node, so it is given the database's full
        // path.
        auto r = node.run({"sqlite3", node.path("/etc/system/database/system.db"), statement});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The process ids that hivo_send logged with its command line, in order.
    std::vector<int> logged_pids() const
    {
        std::vector<int> pids;
        // Other messages of this level are passed over, because a pid counts only when ")
        // hivo_send " follows it. The number starts 5 characters after the match, past "(PID=",
        // and stoi() stops at the closing bracket.
        for (const auto &line : node.log_matching("[hivo_send] [I] "))
            if (auto at = line.find("(PID="); at != std::string::npos &&
                                               line.find(") hivo_send ", at) != std::string::npos)
                pids.push_back(std::stoi(line.substr(at + 5)));
        return pids;
    }

    // What the node logged about handing frames to the relay, for a failure message.
    std::string send_log() const
    {
        std::string text;
        for (const auto &line : node.log_matching("hivo_sendto"))
            text += line + "\n";
        return text;
    }

    // No reply FIFO is left in the node's /tmp.
    bool no_fifo_left() const
    {
        // Looks for the name prefix instead of one pid, so it finds a FIFO left by any run in this
        // test. rfind() with position 0 is a test for "starts with".
        for (const auto &entry : std::filesystem::directory_iterator(node.path("/tmp")))
            if (entry.path().filename().string().rfind("hivo_msg_", 0) == 0)
                return false;
        return true;
    }

    // Built anew for each test, so settings, log and recorded calls do not carry over.
    ts::Node node{"send"};
};

}  // namespace sendtest
