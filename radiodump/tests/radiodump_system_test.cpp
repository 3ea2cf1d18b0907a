// radiodump end to end: the real program with the "htt_fw_stats" module library, against the
// simulated driver of the nl80211 wrapper, on a temporary node.
#include "htt_stats_wire.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const std::string usage_head = "========= GENERIC USAGE =================\n";
const std::string usage_tail = "=========================================\n";

// Counts occurrences, moving on by one character after each hit, so overlapping ones would count
// too.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Counter lines of a whole reply about `type`, as the module prints them.
std::string counter_lines(uint16_t type)
{
    std::string lines;
    // The result is used without a check, so `type` has to be one that htt::find_kind knows.
    const htt::stats_kind *kind = htt::find_kind(type);
    for (size_t i = 0; i < kind->count; ++i)
        lines += "  " + std::string(kind->counters[i].name) + ": " +
                 std::to_string(kind->counters[i].tag * 1000 + type) + "\n";
    return lines;
}

// What the module prints for an entry it shows by tag number and hex bytes instead of by counter
// name; the tests expect it after the named counters.
const std::string vendor_tlv = "  tag 0x7f01, 5 bytes:\n    0000: de ad be ef 01\n";

class Radiodump : public testing::Test {
protected:
    void radios(const std::string &setup) { node_.write_file("/etc/nl80211_sim.conf", setup); }

    // The program can be swapped for another build. The time kept in `took_` includes starting and
    // ending the process, so the tests hold it only against lower bounds.
    ts::Result run(std::vector<std::string> args, const std::string &program = ts::bin("radiodump"))
    {
        args.insert(args.begin(), program);
        auto start = std::chrono::steady_clock::now();
        ts::Result r = node_.run(args, "", 20000);
        took_ = std::chrono::steady_clock::now() - start;
        return r;
    }

    // The request bytes radiodump handed to the wrapper, from the call journal.
    std::vector<uint8_t> sent_request()
    {
        std::vector<uint8_t> out;
        auto calls = node_.journal();
        // With no call or several, it is unclear which request is meant; the empty result then
        // makes the caller's decode check fail. A test that runs the program repeatedly removes
        // the journal first.
        if (calls.size() != 1)
            return out;
        std::string hex = calls[0]["data"].asString();
        // Two hex digits make one byte, so "4d00" becomes 0x4d and 0x00.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }

    ts::Node node_{"radiodump"};
    std::chrono::steady_clock::duration took_{};
};

TEST_F(Radiodump, AOnePartReplyIsPrintedAndEndsTheRun)
{
    radios("radio wifi0 reply\n");
    ts::Result r = run({"wifi0", "pdev_tx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "htt_fw_stats pdev_tx part 1 (last):\n" + counter_lines(htt::stats_pdev_tx) +
                         vendor_tlv);
    EXPECT_EQ(r.err, "");

    ASSERT_EQ(node_.calls().size(), 1u);
    // 74 and 250 are radiodump_vendor_cmd and radiodump_generic_cmd, seen here as they arrive at
    // the wrapper.
    EXPECT_EQ(node_.calls()[0], (std::vector<std::string>{"wifi_cfg80211_send_generic_command",
                                                          "wifi0", "74", "250", "20"}));
    htt::request req;
    std::vector<uint8_t> sent = sent_request();
    ASSERT_TRUE(htt::decode_request(sent.data(), sent.size(), req));
    EXPECT_EQ(req.type, htt::stats_pdev_tx);
    EXPECT_FALSE(req.has_peer);
    // The module picks the cookie itself, so only its being nonzero can be checked.
    EXPECT_NE(req.cookie, 0u);
}

TEST_F(Radiodump, APeerAddressInEitherFormReachesTheFirmware)
{
    radios("radio ath1 reply\n");
    for (const char *mac : {"00:03:7f:aa:bb:cc", "00037FAABBCC"}) {
        // Leaves just the current run's call in the journal, as sent_request() requires.
        node_.remove("/var/log/calls.jsonl");
        ts::Result r = run({"ath1", "peer", mac});
        EXPECT_EQ(r.status, 0) << r.err;
        // Whichever way the address was typed, it comes back in capitals with colons, which shows
        // that it travelled as six bytes and not as text.
        EXPECT_EQ(r.out, "htt_fw_stats peer part 1 (last):\n  peer_mac: 00:03:7F:AA:BB:CC\n" +
                             counter_lines(htt::stats_peer) + vendor_tlv);
        htt::request req;
        std::vector<uint8_t> sent = sent_request();
        ASSERT_TRUE(htt::decode_request(sent.data(), sent.size(), req));
        EXPECT_TRUE(req.has_peer);
        EXPECT_EQ(std::vector<uint8_t>(req.peer_mac, req.peer_mac + 6),
                  (std::vector<uint8_t>{0x00, 0x03, 0x7f, 0xaa, 0xbb, 0xcc}));
    }
}

TEST_F(Radiodump, ATwoPartReplyIsAwaitedToItsLastPart)
{
    // The pause between the parts makes a run that ended after part 1 visible twice: it would be
    // too short, and part 2 would be missing.
    radios("radio wifi0 part sleep=400 reply\n");
    // A type may be given by number as well as by name; 2 is printed as pdev_rx.
    ts::Result r = run({"wifi0", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(took_, std::chrono::milliseconds(400));
    size_t first = r.out.find("htt_fw_stats pdev_rx part 1:\n");
    size_t last = r.out.find("htt_fw_stats pdev_rx part 2 (last):\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_LT(first, last);
    EXPECT_NE(r.out.find(vendor_tlv), std::string::npos);
    // Counted over both parts together, so a counter lost or printed twice between them would
    // show.
    EXPECT_EQ(count(r.out, "_count: "), 6u);
}

// Unrelated and broken events before the reply: reported or ignored, and the run goes on.
struct noise_case {
    const char *name;
    const char *events;
    const char *printed;  // what radiodump prints for the noise, before the reply
};

// Radiodump already is a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RadiodumpNoise : public Radiodump, public testing::WithParamInterface<noise_case> {};

// The noise comes first and the real reply 100 ms later. The whole output is compared, so a run
// that stopped at the noise, or printed something for an event it should ignore, fails.
TEST_P(RadiodumpNoise, LeavesTheWaitRunning)
{
    radios(std::string("radio wifi0 ") + GetParam().events + " sleep=100 reply\n");
    ts::Result r = run({"wifi0", "pdev_tx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().printed) + "htt_fw_stats pdev_tx part 1 (last):\n" +
                         counter_lines(htt::stats_pdev_tx) + vendor_tlv);
}

// "wifi00" begins with the wanted name and catches a comparison by prefix. In "Mixed" only the
// malformed and the empty event print a line, and in the order they were sent.
INSTANTIATE_TEST_SUITE_P(
    Events, RadiodumpNoise,
    testing::Values(noise_case{"OtherCookie", "other-cookie", ""},
                    noise_case{"OtherInterface", "other-ifname", ""},
                    noise_case{"LongerInterfaceName", "other-ifname=wifi00", ""},
                    noise_case{"OtherSubCommand", "other-subcmd", ""},
                    noise_case{"MalformedAttributes", "malformed", "INVALID EVENT\n"},
                    noise_case{"NoAttribute19", "no-data",
                               "ERROR!! radiodump received with NULL data\n"},
                    noise_case{"Mixed", "other-cookie malformed no-data other-subcmd",
                               "INVALID EVENT\nERROR!! radiodump received with NULL data\n"}),
    [](const testing::TestParamInfo<noise_case> &info) { return std::string(info.param.name); });

TEST_F(Radiodump, AReplyThatOverstatesItsLengthIsRefused)
{
    radios("radio wifi0 overlong sleep=50 reply\n");
    ts::Result r = run({"wifi0", "pdev_tx"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the start of the message is compared, so the lengths it goes on to name are not fixed
    // here.
    EXPECT_NE(r.err.find("htt_fw_stats: reply part claims"), std::string::npos) << r.err;
    // The refused part is neither printed nor counted: the good reply after it is still part 1.
    EXPECT_EQ(count(r.out, "htt_fw_stats pdev_tx part 1 (last):\n"), 1u);
}

TEST_F(Radiodump, NoCompleteReplyTimesOutWith240)
{
    // Either nothing arrives at all, or one genuine part followed by events that are not for this
    // request; neither completes it.
    for (const char *events : {"silent", "part other-cookie other-ifname other-subcmd"}) {
        radios(std::string("radio wifi0 ") + events + "\n");
        ts::Result r = run({"wifi0", "pdev_tx"});
        // A process status keeps the low eight bits, so radiodump_timed_out, -16, is seen as 256 -
        // 16 = 240.
        EXPECT_EQ(r.status, 240) << events;
        EXPECT_GE(took_, std::chrono::milliseconds(2000));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Radiodump, ASendFailureGoesOnToWait)
{
    radios("radio wifi0 reply\n");
    // Only wifi0 is configured, so the driver refuses wifi9. The run still waits out its 2000 ms
    // and reports a time-out, with the send failure visible only on standard error.
    ts::Result r = run({"wifi9", "pdev_tx"});
    EXPECT_EQ(r.status, 240);
    EXPECT_EQ(r.err, "Couldn't send NL command\n");
    EXPECT_GE(took_, std::chrono::milliseconds(2000));
    // The refused call is journalled too, together with its result.
    ASSERT_EQ(node_.journal().size(), 1u);
    EXPECT_EQ(node_.journal()[0]["result"].asString(), "-19");
}

TEST_F(Radiodump, TooFewArgumentsShowTheGenericUsage)
{
    std::string program = ts::bin("radiodump");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"wifi0"}, std::vector<std::string>{}}) {
        ts::Result r = run(args);
        // radiodump_failed, -5, is seen by the parent process as 256 - 5 = 251.
        EXPECT_EQ(r.status, 251);
        // No space before the line end here, unlike the message for arguments that the module
        // itself refuses; the two texts tell the cases apart.
        EXPECT_EQ(r.err, "Invalid commands args\n");
        EXPECT_EQ(r.out, usage_head + "\t" + program + " htt_fw_stats <ifname> <private args>\n" +
                             usage_tail);
    }
    EXPECT_TRUE(node_.journal().empty());
}

TEST_F(Radiodump, WithoutTheModuleTheRegistryIsEmpty)
{
    radios("radio wifi0 reply\n");
    // This build has no module registered, so the lookup by name fails before anything is sent,
    // and the usage consists of its two rule lines.
    ts::Result r = run({"wifi0", "pdev_tx"}, RADIODUMP_BARE);
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(r.err, "htt_fw_stats is not registered for radiodump\n");
    EXPECT_EQ(r.out, usage_head + usage_tail);
    EXPECT_TRUE(node_.journal().empty());
}

TEST_F(Radiodump, ArgumentsTheModuleRefusesShowItsHelp)
{
    radios("radio wifi0 reply\n");
    // An unknown type, an address with dashes, one with a digit that is not hex, and one argument
    // too many.
    for (std::vector<std::string> args : {std::vector<std::string>{"wifi0", "9"},
                                          {"wifi0", "peer", "00-03-7f-aa-bb-cc"},
                                          {"wifi0", "peer", "0g:03:7f:aa:bb:cc"},
                                          {"wifi0", "1", "00:03:7f:aa:bb:cc", "x"}}) {
        ts::Result r = run(args);
        EXPECT_EQ(r.status, 251) << args[1];
        // Searched for and not compared whole, so the module may write a message of its own beside
        // it.
        EXPECT_NE(r.err.find("Invalid commands args \n"), std::string::npos) << r.err;
        // rfind with position 0 can match only at the start, so this tests that the output begins
        // with the module's own usage and not the generic one.
        EXPECT_EQ(r.out.rfind("usage: " + ts::bin("radiodump") + " <ifname> <stats type>", 0), 0u)
            << r.out;
    }
    EXPECT_TRUE(node_.journal().empty());
}

TEST_F(Radiodump, SetupFailuresEndWith251)
{
    struct {
        const char *setup;
        const char *message;
    } cases[] = {
        {"fail init\nradio wifi0 reply\n", "unable to create NL socket\n"},
        {"fail event-thread\nradio wifi0 reply\n", "Unable to setup nl80211 event thread\n"},
    };
    // Both failures end alike for the caller, with status 251 and nothing on standard output; only
    // the message says which step failed.
    for (const auto &c : cases) {
        radios(c.setup);
        ts::Result r = run({"wifi0", "pdev_tx"});
        EXPECT_EQ(r.status, 251) << c.setup;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
