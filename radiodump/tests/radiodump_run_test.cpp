// A run of radiodump in this process, with a test module registered as "htt_fw_stats" that
// counts what the run does with it, against the simulated driver of the nl80211 wrapper.
#include "fw_stats_event.h"
#include "htt_stats_wire.h"
#include "radiodump_run.h"
#include "registry.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Global because the module's callbacks are plain functions without a context argument.
// `alloc_fails` and `parse_result` are set by a test to steer the callbacks; the other members
// record what the run did.
struct counts {
    int allocs = 0, frees = 0, parses = 0, helps = 0, replies = 0;
    bool alloc_fails = false;
    int parse_result = 0;
    void *buffer = nullptr;
    std::vector<std::string> help_args;
} seen;

void test_help(int argc, char **argv)
{
    ++seen.helps;
    seen.help_args.assign(argv, argv + argc);
}

void *test_alloc(uint32_t *len)
{
    ++seen.allocs;
    // Leaves both `*len` and `seen.buffer` untouched, so the run has no buffer to parse into or to
    // free.
    if (seen.alloc_fails)
        return nullptr;
    *len = htt::request_size;
    seen.buffer = std::calloc(1, htt::request_size);
    return seen.buffer;
}

int test_parse(void *buf, int, char **)
{
    ++seen.parses;
    htt::request r;
    // Has to equal what test_request_cookie returns, or the simulated reply would not match the
    // request.
    r.cookie = 77;
    r.type = htt::stats_pdev_tx;
    htt::encode_request(r, static_cast<uint8_t *>(buf));
    // The request is encoded even when the result is a refusal, so the run has to go by the result
    // and not by the buffer.
    return seen.parse_result;
}

void test_free(void *buf)
{
    // The run must give back the very pointer that test_alloc handed out.
    EXPECT_EQ(buf, seen.buffer);
    ++seen.frees;
    std::free(buf);
}

uint32_t test_request_cookie() { return 77; }

uint32_t test_reply_cookie(const void *payload, uint32_t len)
{
    htt::reply_header h;
    // An undecodable header gives 0, which cannot match the expected 77.
    return htt::decode_reply_header(static_cast<const uint8_t *>(payload), len, h) ? h.cookie : 0;
}

int test_handle_reply(const void *payload, uint32_t len)
{
    ++seen.replies;
    htt::reply_header h;
    htt::decode_reply_header(static_cast<const uint8_t *>(payload), len, h);
    // 1 ends the wait and 0 keeps it going, so a reply in several parts completes with its last
    // one.
    return (h.flags & htt::reply_last_part) != 0 ? 1 : 0;
}

class RadiodumpRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes first so that the counts start at zero for each test. A test changes `seen` or
        // `module_` after this and before it calls run().
        seen = counts{};
        module_.name = "htt_fw_stats";
        module_.help = test_help;
        module_.alloc_request = test_alloc;
        module_.parse_args = test_parse;
        module_.free_request = test_free;
        module_.request_cookie = test_request_cookie;
        module_.handle_reply = test_handle_reply;
        module_.reply_cookie = test_reply_cookie;
        module_.timeout_ms = 2000;
        // The registry keeps a pointer to `module_`, so settings a test changes later, such as the
        // time-out, still take effect in its run.
        ASSERT_EQ(radiodump_module_register(&module_, sizeof module_), 0);
        setenv("NODE_ROOT", node_.root().c_str(), 1);
    }
    void TearDown() override
    {
        // `module_` dies with the fixture, so it has to leave the registry here; otherwise the
        // list would keep a pointer to a destroyed record.
        radiodump_module_unregister(&module_);
        unsetenv("NODE_ROOT");
    }

    void radios(const std::string &setup) { node_.write_file("/etc/nl80211_sim.conf", setup); }

    // radiodump's status for `args`, with what it wrote to standard error.
    int run(std::vector<std::string> args, std::string *err = nullptr)
    {
        // Inserted before the pointers are collected, because the insertion moves the strings.
        // argc counts this name but not the closing null pointer.
        args.insert(args.begin(), "radiodump");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int status = radiodump_main(static_cast<int>(args.size()), argv.data());
        std::string text = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = text;
        return status;
    }

    ts::Node node_{"radiodump-run"};
    radiodump_module module_{};
};

TEST_F(RadiodumpRun, ACompleteReplyEndsTheRunWithSuccess)
{
    radios("radio wifi0 part reply\n");
    EXPECT_EQ(run({"wifi0", "pdev_tx"}), radiodump_ok);
    // "part" delivers a reply that is not the last, answered with 0, and "reply" the one that
    // completes the request.
    EXPECT_EQ(seen.replies, 2);
    EXPECT_EQ(seen.frees, 1);
    EXPECT_EQ(std::string(target_ifname), "wifi0");
    EXPECT_EQ(expected_cookie, 77u);
}

TEST_F(RadiodumpRun, NoCompleteReplyTimesOutAfterTheModulesWaits)
{
    // The bounds below work together: at least 40 ms shows that the run waited, and under 1500 ms
    // that it used this value and not the 2000 of SetUp.
    module_.timeout_ms = 40;
    radios("radio wifi0 part\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"wifi0", "pdev_tx"}), radiodump_timed_out);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(40));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(seen.replies, 1);
    EXPECT_EQ(seen.frees, 1);
}

TEST_F(RadiodumpRun, ATimeOutOfZeroWaitsForNothing)
{
    module_.timeout_ms = 0;
    // The reply is set 200 ms away, so a run that waited at all for it would risk counting one.
    radios("radio wifi0 sleep=200 reply\n");
    EXPECT_EQ(run({"wifi0", "pdev_tx"}), radiodump_timed_out);
    EXPECT_EQ(seen.replies, 0);
}

TEST_F(RadiodumpRun, AFailedAllocationEndsTheRunBeforeAnythingIsSent)
{
    seen.alloc_fails = true;
    radios("radio wifi0 reply\n");
    std::string err;
    EXPECT_EQ(run({"wifi0", "pdev_tx"}, &err), radiodump_failed);
    EXPECT_EQ(err, "htt_fw_stats unable to alloc memory for IO\n");
    EXPECT_EQ(seen.parses, 0);
    // No buffer was obtained, so the release callback must not be called either.
    EXPECT_EQ(seen.frees, 0);
    EXPECT_TRUE(node_.calls().empty());
}

TEST_F(RadiodumpRun, ArgumentsTheModuleRefusesShowItsHelp)
{
    seen.parse_result = -1;
    radios("radio wifi0 reply\n");
    std::string err;
    EXPECT_EQ(run({"wifi0", "bogus", "more"}, &err), radiodump_failed);
    EXPECT_EQ(err, "Invalid commands args \n");
    // The help callback gets the whole argument vector, program name included, not just the
    // module's private arguments.
    EXPECT_EQ(seen.help_args, (std::vector<std::string>{"radiodump", "wifi0", "bogus", "more"}));
    EXPECT_EQ(seen.frees, 1);
    EXPECT_TRUE(node_.calls().empty());
}

TEST_F(RadiodumpRun, SetupFailuresReleaseTheRequest)
{
    struct {
        const char *setup;
        const char *message;
        // Shows how far the run got: the socket fails before anything is sent, while the event
        // thread fails when the request has already gone out.
        size_t sends;
    } cases[] = {
        {"fail init\nradio wifi0 reply\n", "unable to create NL socket\n", 0},
        {"fail event-thread\nradio wifi0 reply\n", "Unable to setup nl80211 event thread\n", 1},
    };
    for (const auto &c : cases) {
        // Both cases share one fixture, so the counts and the call journal are cleared by hand; a
        // send left from an earlier case would be counted again.
        seen = counts{};
        node_.remove("/var/log/calls.jsonl");
        radios(c.setup);
        std::string err;
        EXPECT_EQ(run({"wifi0", "pdev_tx"}, &err), radiodump_failed) << c.setup;
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(seen.frees, 1);
        EXPECT_EQ(seen.replies, 0);
        EXPECT_EQ(node_.calls("wifi_cfg80211_send_generic_command").size(), c.sends);
    }
}

TEST_F(RadiodumpRun, ASendFailureStillWaitsForTheReply)
{
    module_.timeout_ms = 60;
    // Only wifi1 is configured, so sending to wifi0 fails. The run reports that, waits out its
    // full 60 ms and ends as timed out, not as failed.
    radios("radio wifi1 reply\n");
    std::string err;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"wifi0", "pdev_tx"}, &err), radiodump_timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(err, "Couldn't send NL command\n");
    EXPECT_EQ(seen.frees, 1);
}

}  // namespace
