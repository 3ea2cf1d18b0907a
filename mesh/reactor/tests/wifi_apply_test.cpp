// Wi-Fi settings pushed by the central node, applied through radio_apply.
#include "payloads.h"
#include "reactor_node.h"

#include <gtest/gtest.h>

using namespace rt;

namespace {

// Fields not set here stay zero, which the expected calls show as "0", or as an empty string for
// the RADIUS server.
wifi_entry entry(int32_t band, const std::string &ssid, const std::string &key, uint32_t flags)
{
    wifi_entry e{};
    e.band = band;
    set_text(e.ssid, ssid);
    set_text(e.encryption, "psk2");
    set_text(e.key, key);
    e.flags = flags;
    return e;
}

// A settings message of `entries`; `count` is what its header claims (the entry count unless
// given).
std::string settings(uint32_t version, const std::vector<wifi_entry> &entries, int count = -1)
{
    wifi_settings head{};
    head.version = version;
    head.smart = 1;
    head.band_steering = 2;
    // The claimed count is kept apart from the number of entries, so a test can send a header that
    // promises more than follows.
    head.count = static_cast<uint16_t>(count < 0 ? entries.size() : static_cast<size_t>(count));
    // The entries follow the header directly, one behind the other.
    std::string p = bytes_of(head);
    for (const auto &e : entries)
        p += bytes_of(e);
    return p;
}

// Calls are compared word for word, so the order of the options matters too. The encryption is
// fixed to psk2 because entry() sets it for each entry.
std::vector<std::string> full_call(const std::string &band, const std::string &ssid,
                                   const std::string &hidden, const std::string &key,
                                   const std::string &radius, const std::string &port,
                                   const std::string &disabled, const std::string &roaming,
                                   const std::string &channel, const std::string &power,
                                   const std::string &mumimo, const std::string &rts,
                                   const std::string &bandwidth)
{
    return {"radio_apply", "-b", band,   "-I", ssid,   "-H", hidden,   "-s", "psk2",   "-p",
            key,           "-r", radius, "-T", port,   "-w", disabled, "-f", roaming,  "-C",
            channel,       "-t", power,  "-m", mumimo, "-c", rts,      "-W", bandwidth};
}

const std::vector<std::string> uci_set(uint32_t version)
{
    return {"uci", "set", "wifi-system.@wifi-system[0].wifi_conf_ver=" + std::to_string(version)};
}

// The 1 and the 2 are the smart and band_steering values that settings() puts in the header;
// change them together.
const std::vector<std::string> global_call = {"radio_apply", "-S", "1", "-B", "2"};
const std::vector<std::string> end_call = {"radio_apply", "-e"};

}  // namespace

TEST(ReactorWifi, UsualTwoEntriesRunSevenCommandsAndTheSameVersionNothing)
{
    reactor_node n("wifi", satellite_facts());
    n.start_reactor();

    wifi_entry five = entry(2, "Home 5G", "pass five",
                            WIFI_FLAG_DFS | WIFI_FLAG_MU_MIMO | (2u << WIFI_POWER_SHIFT));
    set_text(five.radius_server, "10.0.0.5");
    five.radius_port = 1812;
    five.rts = 2347;
    five.bandwidth = 80;
    five.channel = 36;
    wifi_entry two = entry(1, "Home", "pass two",
                           WIFI_FLAG_SHORT_PREAMBLE | WIFI_FLAG_HIDDEN | WIFI_FLAG_FAST_ROAMING |
                               WIFI_FLAG_DISABLED | (1u << WIFI_POWER_SHIFT));
    two.rts = -1;
    two.bandwidth = 20;
    two.channel = 6;
    two.radius_port = -5;

    size_t mark = n.mark();
    n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, settings(8, {five, two}));
    n.sync();
    EXPECT_EQ(n.effects_since(mark),
              argv_list({uci_set(8),
                         global_call,
                         full_call("5l", "Home 5G", "0", "pass five", "10.0.0.5", "1812", "0", "0",
                                   "36", "m", "1", "2347", "80"),
                         {"radio_apply", "-b", "5l", "-d", "1"},
                         full_call("2.4", "Home", "1", "pass two", "", "-5", "1", "1", "6", "l",
                                   "0", "-1", "20"),
                         {"radio_apply", "-b", "2.4", "-P", "short"},
                         end_call}));
    EXPECT_EQ(n.uci_get("wifi-system.@wifi-system[0].wifi_conf_ver"), "8");

    mark = n.mark();
    n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, settings(8, {five, two}));
    n.sync();
    EXPECT_TRUE(n.effects_since(mark).empty());

    // A restarted reactor compares with the version left in uci.
    n.stop_reactor();
    n.start_reactor();
    mark = n.mark();
    n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, settings(8, {five, two}));
    n.sync();
    EXPECT_TRUE(n.effects_since(mark).empty());
}

TEST(ReactorWifi, CountZeroAndEntriesOutsideThePayloadOrWithoutABandName)
{
    reactor_node n("wifiedge", satellite_facts());
    n.start_reactor();

    size_t mark = n.mark();
    n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, settings(9, {}));
    n.sync();
    EXPECT_EQ(n.effects_since(mark), argv_list({uci_set(9), global_call, end_call}));

    // Bands 3, 0, -1 and 7 have no name: skipped; the guest entry and power letters 0 and 3.
    mark = n.mark();
    n.deliver(
        CAP_MAC, HIVO_WIFI, WIFI_SETTINGS,
        settings(10, {entry(3, "three", "k", 0), entry(4, "Guest", "gk", 3u << WIFI_POWER_SHIFT),
                      entry(0, "eth", "k", 0), entry(-1, "neg", "k", 0), entry(7, "seven", "k", 0),
                      entry(2, "Five", "fk", 0)}));
    n.sync();
    EXPECT_EQ(
        n.effects_since(mark),
        argv_list(
            {uci_set(10),
             global_call,
             full_call("guest", "Guest", "0", "gk", "", "0", "0", "0", "0", "h", "0", "0", "0"),
             {"radio_apply", "-b", "guest", "-d", "0"},
             full_call("5l", "Five", "0", "fk", "", "0", "0", "0", "0", "h", "0", "0", "0"),
             {"radio_apply", "-b", "5l", "-d", "0"},
             end_call}));

    // A count beyond the received payload: only the entries that arrived whole are applied.
    mark = n.mark();
    std::string payload = settings(11, {entry(1, "Only", "ok", 0), entry(2, "Cut", "ck", 0)}, 5);
    payload.resize(payload.size() - 1);
    n.deliver(CAP_MAC, HIVO_WIFI, WIFI_SETTINGS, payload);
    n.sync();
    EXPECT_EQ(n.effects_since(mark), argv_list({uci_set(11),
                                                 global_call,
                                                 full_call("2.4", "Only", "0", "ok", "", "0", "0",
                                                           "0", "0", "h", "0", "0", "0"),
                                                 {"radio_apply", "-b", "2.4", "-P", "long"},
                                                 end_call}));
}
