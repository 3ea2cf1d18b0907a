/*
 * Tests the setup parser with texts held in memory, checking either the resulting config or the
 * message. One text exercises every event word, a table lists broken setups, and the rest cover a
 * missing file and the limit on added delays. Each case starts from its own config, so the tests
 * do not depend on their order.
 */
#include "sim_config.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace nl80211_sim;

TEST(SimConfig, ReadsRadiosEventsAndFailures)
{
    config cfg;
    std::string error;
    ASSERT_TRUE(parse_config("# simulated radios\n"
                             "\n"
                             "radio wifi0 reply\n"
                             "radio wifi1 part sleep=20 sleep=5 part reply  # three parts\n"
                             "radio wifi2\n"
                             "radio wifi3 silent other-ifname other-ifname=ath7 other-subcmd\n"
                             "radio wifi4 other-cookie malformed no-data overlong\n"
                             "fail event-thread\n",
                             cfg, error))
        << error;
    EXPECT_FALSE(cfg.fail_init);
    EXPECT_TRUE(cfg.fail_event_thread);
    ASSERT_EQ(cfg.radios.size(), 5u);
    EXPECT_EQ(cfg.find("wifi5"), nullptr);

    const radio *r = cfg.find("wifi1");
    ASSERT_NE(r, nullptr);
    // The '#' word ends the event list, so the words of the trailing comment are not taken for
    // events.
    ASSERT_EQ(r->events.size(), 3u);
    EXPECT_EQ(r->events[0].kind, event_kind::part);
    EXPECT_EQ(r->events[0].delay_ms, 0);
    EXPECT_EQ(r->events[1].kind, event_kind::part);
    // Both sleeps, 20 and 5, stand before the second event and add up there; the first event has
    // none before it.
    EXPECT_EQ(r->events[1].delay_ms, 25);
    EXPECT_EQ(r->events[2].kind, event_kind::reply);

    EXPECT_TRUE(cfg.find("wifi2")->events.empty());
    const radio *w3 = cfg.find("wifi3");
    // Four words but three events, since "silent" adds none.
    ASSERT_EQ(w3->events.size(), 3u);
    EXPECT_EQ(w3->events[0].ifname, "other0");
    EXPECT_EQ(w3->events[1].ifname, "ath7");
    EXPECT_EQ(w3->events[2].kind, event_kind::other_subcmd);
    const radio *w4 = cfg.find("wifi4");
    ASSERT_EQ(w4->events.size(), 4u);
    EXPECT_EQ(w4->events[3].kind, event_kind::overlong);
}

TEST(SimConfig, ErrorsNameTheLine)
{
    struct {
        const char *text;
        const char *error;
    } bad[] = {
        {"radio wifi0 reply\nradio wifi0 part\n", "line 2: radio wifi0 is set up twice"},
        {"radio\n", "line 1: radio needs an interface name of 1 to 15 characters"},
        {"radio abcdefghijklmnop reply\n", "line 1: radio needs an interface name"},
        {"radio wifi0 replies\n", "line 1: unknown event replies"},
        {"radio wifi0 sleep=x reply\n", "line 1: bad sleep sleep=x"},
        {"radio wifi0 other-ifname=\n", "line 1: bad interface name in other-ifname="},
        {"\nfail now\n", "line 2: unknown failure 'now'"},
        {"fail init please\n", "line 1: unexpected please"},
        {"iface wifi0\n", "line 1: unknown keyword iface"},
    };
    for (const auto &c : bad) {
        config cfg;
        std::string error;
        EXPECT_FALSE(parse_config(c.text, cfg, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(SimConfig, AMissingFileIsAnEmptySetup)
{
    config cfg;
    // Set beforehand to show that loading clears old values even when there is no file.
    cfg.fail_init = true;
    std::string error;
    EXPECT_TRUE(load_config("/nonexistent/nl80211_sim.conf", cfg, error));
    EXPECT_FALSE(cfg.fail_init);
    EXPECT_TRUE(cfg.radios.empty());
}

}  // namespace

// 2200 sleeps of 999999 ms come to 2199997800, above INT_MAX (2147483647). The sum still fits
// after 2147 of them, and the next one pins it at INT_MAX.
TEST(SimConfig, ManySleepsAddUpWithoutWrapping)
{
    std::string line = "radio ath0";
    for (int i = 0; i < 2200; ++i)  // 2.2e9 ms in all, more than an int holds
        line += " sleep=999999";
    config cfg;
    std::string error;
    ASSERT_TRUE(parse_config(line + " reply\n", cfg, error)) << error;
    ASSERT_EQ(cfg.radios.size(), 1u);
    // Sleeps are not events themselves; only the closing reply is stored, carrying the whole
    // delay.
    ASSERT_EQ(cfg.radios[0].events.size(), 1u);
    EXPECT_EQ(cfg.radios[0].events[0].delay_ms, INT_MAX);
}
