// The four calls of the nl80211 wrapper against its simulated driver, set up per test in a
// temporary node root.
#include "htt_stats_wire.h"
#include "qca_nl80211_wrapper.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Holds its own copy of an event, so the tests can look at it after the callback has returned.
struct received {
    std::string ifname;
    int subcmd;
    bytes data;
};

// Globals, since the callback has no argument through which a test could pass its own list. The
// event thread appends while the test thread polls, so both take the lock.
std::mutex events_lock;
std::vector<received> events;

void collect(char *ifname, int subcmd, uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> hold(events_lock);
    events.push_back({ifname, subcmd, bytes(data, data + len)});
}

// Polled until the expected number is reached. After that the tests read `events` without the
// lock, as no more events are due.
size_t event_count()
{
    std::lock_guard<std::mutex> hold(events_lock);
    return events.size();
}

bytes stats_request(uint32_t cookie)
{
    htt::request r;
    r.cookie = cookie;
    r.type = htt::stats_pdev_tx;
    bytes out(htt::request_size);
    htt::encode_request(r, out.data());
    return out;
}

class Nl80211Wrapper : public testing::Test {
protected:
    // Clearing without the lock is fine, because no event thread runs yet. The connection must be
    // zeroed before its first use: a null `state` is how one that is not set up looks.
    void SetUp() override
    {
        events.clear();
        std::memset(&conn_, 0, sizeof conn_);
        conn_.event_callback = collect;
        setenv("NODE_ROOT", node_.root().c_str(), 1);
    }
    // Runs after every test, including those that have destroyed the connection or never set it
    // up, so destroying twice must do no harm. The event thread is gone before the next test
    // clears the list.
    void TearDown() override
    {
        wifi_destroy_nl80211(&conn_);
        unsetenv("NODE_ROOT");
    }

    // To be called before wifi_init_nl80211, which fails on a setup it cannot parse.
    void radios(const std::string &setup) { node_.write_file("/etc/nl80211_sim.conf", setup); }

    // `data` is taken by value, so the buffer that `req` points to lives until the call returns.
    // The length is passed twice, in the descriptor and as the last argument.
    int send(const char *ifname, bytes data, int vendor_cmd = 74, int generic_cmd = 250)
    {
        wifi_cfg80211_request req;
        std::memset(&req, 0, sizeof req);
        req.data = data.data();
        req.length = static_cast<uint32_t>(data.size());
        return wifi_cfg80211_send_generic_command(&conn_, vendor_cmd, generic_cmd, ifname, &req,
                                                  data.size());
    }

    ts::Node node_{"nl80211"};
    wifi_nl80211_conn conn_;
};

// The request is sent before the event thread starts, so this also shows that early events are
// kept and not lost.
TEST_F(Nl80211Wrapper, ARequestIsAnsweredWithVendorEventsOnTheEventThread)
{
    radios("radio wifi0 part reply\n");
    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    ASSERT_EQ(send("wifi0", stats_request(0xabc)), 0);
    // Events raised before the thread runs wait in the event socket.
    ASSERT_EQ(wifi_nl80211_start_event_thread(&conn_), 0);
    ASSERT_TRUE(ts::wait_until([] { return event_count() == 2; }, 5000));

    for (size_t i = 0; i < 2; ++i) {
        const received &e = events[i];
        EXPECT_EQ(e.ifname, "wifi0");
        EXPECT_EQ(e.subcmd, 162);
        nlattr *tb[62];
        ASSERT_EQ(nla_parse(tb, 61,
                            reinterpret_cast<nlattr *>(const_cast<uint8_t *>(e.data.data())),
                            static_cast<int>(e.data.size()), nullptr),
                  0);
        // 19 is the attribute with the reply payload.
        ASSERT_NE(tb[19], nullptr);
        htt::reply_header h;
        ASSERT_TRUE(htt::decode_reply_header(static_cast<uint8_t *>(nla_data(tb[19])),
                                             static_cast<size_t>(nla_len(tb[19])), h));
        EXPECT_EQ(h.cookie, 0xabcu);
        EXPECT_EQ(h.part, i + 1);
        // Part 1 must not be marked as the last one, and part 2 must be.
        EXPECT_EQ((h.flags & htt::reply_last_part) != 0, i == 1);
    }

    auto calls = node_.journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(node_.calls()[0], (std::vector<std::string>{"wifi_cfg80211_send_generic_command",
                                                          "wifi0", "74", "250", "20"}));
    // 16 hex digits are the first 8 bytes of the request. The last four of these are the cookie
    // 0xabc in little-endian order: bc 0a 00 00.
    EXPECT_EQ(calls[0]["data"].asString().substr(0, 16), "48545453bc0a0000");
    EXPECT_EQ(calls[0]["result"].asString(), "0");
}

TEST_F(Nl80211Wrapper, EventsMayBeRaisedOnOtherInterfacesAndAsOtherEvents)
{
    radios("radio wlan3 other-ifname=ath1 other-subcmd\n");
    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    ASSERT_EQ(wifi_nl80211_start_event_thread(&conn_), 0);
    ASSERT_EQ(send("wlan3", stats_request(1)), 0);
    ASSERT_TRUE(ts::wait_until([] { return event_count() == 2; }, 5000));
    EXPECT_EQ(events[0].ifname, "ath1");
    EXPECT_EQ(events[0].subcmd, 162);
    // A different sub-command does not change the interface: the event stays on the radio's own.
    EXPECT_EQ(events[1].ifname, "wlan3");
    EXPECT_EQ(events[1].subcmd, 161);
}

// The first four requests reach the driver and are refused there: an unknown interface, a wrong
// vendor command, a wrong generic command, and bytes that do not decode. The others fail in the
// wrapper, before anything is sent.
TEST_F(Nl80211Wrapper, TheDriverRefusesWhatItCannotTake)
{
    radios("radio wifi0 reply\n");
    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    EXPECT_EQ(send("wifi9", stats_request(1)), -ENODEV);
    EXPECT_EQ(send("wifi0", stats_request(1), 75), -EOPNOTSUPP);
    EXPECT_EQ(send("wifi0", stats_request(1), 74, 251), -EOPNOTSUPP);
    EXPECT_EQ(send("wifi0", bytes(20, 0x55)), -EINVAL);  // not a request the firmware knows
    EXPECT_EQ(send(nullptr, stats_request(1)), -EINVAL);
    // 16 characters, one more than an interface name may have.
    EXPECT_EQ(send("abcdefghijklmnop", stats_request(1)), -EINVAL);

    wifi_cfg80211_request req;
    std::memset(&req, 0, sizeof req);
    bytes data = stats_request(1);
    req.data = data.data();
    // The descriptor says 4 bytes while the call asks for all 20.
    req.length = 4;
    EXPECT_EQ(wifi_cfg80211_send_generic_command(&conn_, 74, 250, "wifi0", &req, data.size()),
              -EINVAL);  // more than the descriptor holds
    EXPECT_EQ(wifi_cfg80211_send_generic_command(&conn_, 74, 250, "wifi0", nullptr, 0), -EINVAL);

    // What the driver refused is journaled with its result; what never left is not.
    auto calls = node_.journal();
    // Four entries for the four refusals by the driver. The missing or overlong name, the short
    // descriptor and the null request leave none.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["result"].asString(), "-19");
    EXPECT_EQ(calls[3]["result"].asString(), std::to_string(-EINVAL));

    // Refusals do not spoil the connection: a good request afterwards is still answered.
    ASSERT_EQ(wifi_nl80211_start_event_thread(&conn_), 0);
    EXPECT_EQ(send("wifi0", stats_request(1)), 0);
    ASSERT_TRUE(ts::wait_until([] { return event_count() == 1; }, 5000));
}

// Takes a connection through its states: not set up, set up, thread running, destroyed. A call in
// the wrong state must fail without changing it, and a destroyed connection behaves like one that
// was never set up.
TEST_F(Nl80211Wrapper, CallsNeedAConnection)
{
    EXPECT_EQ(send("wifi0", stats_request(1)), -ENOTCONN);
    EXPECT_EQ(wifi_nl80211_start_event_thread(&conn_), -1);
    wifi_destroy_nl80211(&conn_);  // never set up: nothing to do
    wifi_destroy_nl80211(nullptr);
    EXPECT_EQ(wifi_init_nl80211(nullptr), -1);

    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    EXPECT_EQ(wifi_init_nl80211(&conn_), -1);  // set up already
    EXPECT_EQ(wifi_nl80211_start_event_thread(&conn_), 0);
    EXPECT_EQ(wifi_nl80211_start_event_thread(&conn_), -1);  // running already
    wifi_destroy_nl80211(&conn_);
    EXPECT_EQ(conn_.state, nullptr);
    EXPECT_EQ(send("wifi0", stats_request(1)), -ENOTCONN);

    // Without an event callback, init still succeeds, but the event thread refuses to start.
    wifi_nl80211_conn no_handler;
    std::memset(&no_handler, 0, sizeof no_handler);
    ASSERT_EQ(wifi_init_nl80211(&no_handler), 0);
    EXPECT_EQ(wifi_nl80211_start_event_thread(&no_handler), -1);
    // TearDown takes care of conn_ only, so this one is destroyed here.
    wifi_destroy_nl80211(&no_handler);
}

TEST_F(Nl80211Wrapper, TheSetupFileCanMakeInitAndTheEventThreadFail)
{
    radios("fail init\n");
    EXPECT_EQ(wifi_init_nl80211(&conn_), -1);
    // A failed init leaves no state behind, so the same connection can be set up again just below.
    EXPECT_EQ(conn_.state, nullptr);

    radios("fail event-thread\nradio wifi0 reply\n");
    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    EXPECT_EQ(wifi_nl80211_start_event_thread(&conn_), -1);

    // Needed before the next init, which would otherwise fail because the connection is set up
    // already, and not because of the bad file.
    wifi_destroy_nl80211(&conn_);
    radios("radio wifi0 bogus\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(wifi_init_nl80211(&conn_), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // The message is put together on the way up: the reason from parse_event, the line from
    // parse_config and the path from load_config.
    EXPECT_NE(err.find("nl80211_sim.conf: line 1: unknown event bogus"), std::string::npos) << err;
}

// The reply is due after 20 seconds, so finishing within 2 shows that teardown cuts the wait
// short. The event is dropped and not delivered early, hence the count of zero.
TEST_F(Nl80211Wrapper, TeardownDoesNotWaitForPendingEvents)
{
    radios("radio wifi0 sleep=20000 reply\n");
    ASSERT_EQ(wifi_init_nl80211(&conn_), 0);
    ASSERT_EQ(wifi_nl80211_start_event_thread(&conn_), 0);
    ASSERT_EQ(send("wifi0", stats_request(1)), 0);
    auto start = std::chrono::steady_clock::now();
    wifi_destroy_nl80211(&conn_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(event_count(), 0u);
}

}  // namespace
