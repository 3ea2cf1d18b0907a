// Dynamic DNS, addresses and the region.
#include "cloudctl_fixture.h"

#include <ctime>
#include <regex>

using Words = std::vector<std::string>;

namespace {

// Runs the DDNS, address and region commands against prepared settings and checks the printed
// lines, the stored settings and the library calls together. Several tests make many runs on one
// node, so settings and the call log carry over from run to run unless a test resets them. Some
// expectations depend on that carried state, which makes the order of cases matter. The two time
// helpers turn printed UTC times into seconds and back.
std::string utc(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

time_t parse_utc(const std::string &text)
{
    // Zeroed first because strptime sets only the fields its format names.
    struct tm tm = {};
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return timegm(&tm);
}

}  // namespace

TEST_F(Cloudctl, EnableDdnsWords)
{
    cloudtest::bound_device(node);
    struct Case {
        std::string word;
        std::vector<Words> set_calls;
        bool on;
    };
    // The cases build on each other: "yes" is no known word, so it returns 0, makes no call and
    // leaves DDNS on only because "TRUE" ran before it. Known words match in any of the letter
    // cases tried here.
    for (const Case &c : {Case{"maybe", {}, false}, Case{"TRUE", {{"1"}}, true},
                          Case{"yes", {}, true}, Case{"False", {{"0"}}, false},
                          Case{"true", {{"1"}}, true}}) {
        // Clears the call log so that the comparison below sees this case's calls alone.
        node.remove("/var/log/calls.jsonl");
        ts::Result r = run({"enable_ddns", c.word});
        EXPECT_EQ(r.out, ret_line(0)) << c.word;
        EXPECT_EQ(calls("nimbex_set_ddns_status"), c.set_calls) << c.word;
        EXPECT_EQ(settings()["ddns_enabled"].asString(), c.on ? "1" : "0") << c.word;
    }
    cloudtest::fail(node, "nimbex_set_ddns_status", 1020005);
    ts::Result r = run({"enable_ddns", "true"});
    EXPECT_EQ(r.out, ret_line(1020005));
    // 1020005 & 0xff gives exit status 101.
    EXPECT_EQ(r.status, status_of(1020005));
}

TEST_F(Cloudctl, SetDdnsConfigModes)
{
    cloudtest::bound_device(node);
    struct Case {
        Words args;
        std::string mode, interface, manual;
        std::string notice;
    };
    // Mode words must match exactly: "Manual" and "dynamic" both end as auto and their address is
    // dropped. Words beyond the expected ones are ignored, and a missing address or interface is
    // stored as empty text.
    for (const Case &c : {Case{{"manual", "198.51.100.8"}, "manual", "", "198.51.100.8", "1\n"},
                          Case{{"interface", "eth1", "ignored"}, "interface", "eth1", "", "2\n"},
                          Case{{"dynamic", "198.51.100.8"}, "auto", "", "", "0\n"},
                          Case{{"Manual", "198.51.100.8"}, "auto", "", "", "0\n"},
                          Case{{"manual"}, "manual", "", "", "1\n"},
                          Case{{"interface"}, "interface", "", "", "2\n"}}) {
        // Every case starts with a leftover in slot 0, so the empty value expected below shows
        // that the run itself cleared it.
        cloudtest::set_setting(node, "manual_ddns/0", "stale");
        Words args = c.args;
        args.insert(args.begin(), "set_ddns_config");
        ts::Result r = run(args);
        EXPECT_EQ(r.out, ret_line(0)) << c.args[0];
        EXPECT_EQ(r.status, 0);
        Json::Value s = settings();
        EXPECT_EQ(s["ddns_mode"].asString(), c.mode) << c.args[0];
        EXPECT_EQ(s["ddns_interface"].asString(), c.interface) << c.args[0];
        EXPECT_EQ(s["manual_ddns"]["1"].asString(), c.manual) << c.args[0];
        EXPECT_EQ(s["manual_ddns"]["0"].asString(), "") << c.args[0];
        // The notice holds the mode as a number and a newline: 0 for auto, 1 for manual, 2 for
        // interface.
        EXPECT_EQ(node.read_file("/var/run/ycloud_porter.notice"), c.notice) << c.args[0];
    }
    EXPECT_EQ(calls("yid_sys_set_manual_ddns")[0], (Words{"1", "198.51.100.8"}));
    std::vector<std::string> all = names();
    // The first five names are the first case's calls. Mode, interface and address must be stored
    // before the porter is notified; the second manual_ddns call follows the notification.
    std::vector<std::string> order(all.begin(), all.begin() + 5);
    EXPECT_EQ(order, (std::vector<std::string>{"yid_sys_set_ddns_mode", "yid_sys_set_ddns_interface",
                                               "yid_sys_set_manual_ddns", "ycloud_util_notify_porter",
                                               "yid_sys_set_manual_ddns"}));

    // A failing notification must not change the command's result.
    cloudtest::fail(node, "ycloud_util_notify_porter", 1000002);
    EXPECT_EQ(run({"set_ddns_config", "auto"}).out, ret_line(0)) << "always 0";
}

TEST_F(Cloudctl, GetDdnsConfigPrintsTheStoredSetup)
{
    cloudtest::bound_device(node);
    cloudtest::set_setting(node, "ddns_enabled", "1");
    cloudtest::set_setting(node, "ddns_mode", "interface");
    cloudtest::set_setting(node, "ddns_interface", "eth1");
    cloudtest::set_setting(node, "tmp_external_ip/eth1/1", "192.0.2.44");
    // An address stored under an empty interface name. Interface mode must pass it over for the
    // eth1 entry, while auto mode further down prints exactly this one.
    cloudtest::set_setting(node, "tmp_external_ip//1", "192.0.2.99");
    // Slots of ddns_update_time: 0 is the last check, 1 the last update, 2 the status of that
    // update and 3 the next check. For example, 1700000100 in slot 1 is printed as
    // 2023-11-14T22:15:00Z.
    cloudtest::sim(node, {"set-json", "settings", "ddns_update_time",
                          R"({"0": 1700000000, "1": 1700000100, "2": 1020001, "3": 1700000700})"});
    const std::string expected = "ret: 0\n"
                                 "enabled: true\n"
                                 "domain_name: myrouter.ddns.example.net\n"
                                 "mode: interface\n"
                                 "interface: eth1\n"
                                 "ipv4: 192.0.2.44\n"
                                 "last_check_time: 2023-11-14T22:13:20Z\n"
                                 "last_update_time: 2023-11-14T22:15:00Z\n"
                                 "last_update_status: 1020001\n"
                                 "next_check_time: 2023-11-14T22:25:00Z\n";
    ts::Result r = run({"get_ddns_config"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    // Extra words are accepted here, unlike with get_device_info, where one extra word gives the
    // usage text.
    EXPECT_EQ(run({"get_ddns_config", "extra", "words"}).out, expected);
    EXPECT_EQ(calls("ycloud_util_get_host")[0], (Words{"region_ddns", "(null)"}));
    // The command answers from stored settings without setting up a library context.
    EXPECT_FALSE(called("ycloud_init_ctx"));

    // Other modes: the interface line is empty; the address comes from elsewhere.
    cloudtest::set_setting(node, "ddns_mode", "manual");
    cloudtest::set_setting(node, "manual_ddns/1", "198.51.100.8");
    r = run({"get_ddns_config"});
    // Searching for the three lines as one string proves the interface line is empty, although
    // ddns_interface still holds eth1.
    EXPECT_NE(r.out.find("mode: manual\ninterface: \nipv4: 198.51.100.8\n"), std::string::npos) << r.out;
    cloudtest::set_setting(node, "ddns_mode", "auto");
    // The region picks the host: with CHN the name ends in example.cn instead of example.net.
    cloudtest::set_setting(node, "region", "CHN");
    r = run({"get_ddns_config"});
    EXPECT_NE(r.out.find("domain_name: myrouter.ddns.example.cn\nmode: auto\ninterface: \n"
                         "ipv4: 192.0.2.99\n"),
              std::string::npos)
        << r.out;
    // Auto mode asks with an empty interface name, which matches the "tmp_external_ip//1" setting
    // from above.
    EXPECT_EQ(calls("yid_sys_get_tmp_external_ip").back(), (Words{"", "1", "32"}));
}

TEST_F(Cloudctl, GetDdnsConfigWithoutStoredTimesShowsTheCurrentTime)
{
    cloudtest::bound_device(node);
    // Three kinds of unusable time: slot 0 is absent, slot 1 is not a number and slot 3 is zero.
    // Slot 2 is absent as well, which must give an empty status rather than 0.
    cloudtest::sim(node, {"set-json", "settings", "ddns_update_time", R"({"1": "garbage", "3": 0})"});
    // The clock is read before and after the run, so a printed current time must lie between the
    // two readings, however long the run takes.
    time_t before = time(nullptr);
    ts::Result r = run({"get_ddns_config"});
    time_t after = time(nullptr);
    std::smatch m;
    // An assertion that ends the test, since the loop below reads the submatches. The final $ also
    // rules out further output after next_check_time.
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex("last_check_time: (\\S+)\nlast_update_time: (\\S+)\nlast_update_status: \n"
                   "next_check_time: (\\S+)\n$")))
        << r.out;
    // Submatch 0 is the whole match; 1 to 3 are the captured times.
    for (int i = 1; i <= 3; ++i) {
        // A time such as 2023-11-14T22:13:20Z has 20 characters.
        EXPECT_EQ(m[i].str().size(), 20u);
        time_t t = parse_utc(m[i]);
        EXPECT_GE(t, before) << m[i];
        EXPECT_LE(t, after) << m[i];
        // parse_utc does not check that parsing succeeded, so turning the time back into text
        // confirms that it was read completely.
        EXPECT_EQ(utc(t), m[i].str());
    }
    // The expected start is 44 characters long: 7 for the ret line, 15 for the enabled line and 22
    // up to the dot after myrouter.
    EXPECT_EQ(r.out.substr(0, 44), "ret: 0\nenabled: false\ndomain_name: myrouter.");
}

TEST_F(Cloudctl, UpdateDeviceInfoRecordsTimeAndStatusInEveryMode)
{
    cloudtest::bound_device(node);
    cloudtest::set_setting(node, "ddns_mode", "auto");
    time_t before = time(nullptr);
    ts::Result r = run({"update_device_info"});
    EXPECT_EQ(r.out, ret_line(0));
    Json::Value s = settings();
    EXPECT_GE(s["ddns_update_time"]["1"].asInt64(), before);
    EXPECT_EQ(s["ddns_update_time"]["2"].asInt64(), 0);
    // In auto mode the interface handed to the library is empty.
    EXPECT_EQ(calls("nimbex_device_update_info"), (std::vector<Words>{{""}}));
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["ddns"]["address"].asString(), "203.0.113.7");
    EXPECT_EQ(names().back(), "ycloud_cleanup_ctx") << "released before the ret line";

    // Interface mode hands the library the interface in the context.
    cloudtest::set_setting(node, "ddns_mode", "interface");
    cloudtest::set_setting(node, "ddns_interface", "eth1");
    cloudtest::set_setting(node, "tmp_external_ip/eth1/1", "192.0.2.44");
    EXPECT_EQ(run({"update_device_info"}).out, ret_line(0));
    EXPECT_EQ(calls("nimbex_device_update_info").back(), (Words{"eth1"}));
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["ddns"]["address"].asString(), "192.0.2.44");

    // Manual mode sends nothing and records status 0.
    cloudtest::set_setting(node, "ddns_mode", "manual");
    // Puts a non-zero status in slot 2, so the 0 expected below must have been written by this
    // run.
    cloudtest::sim(node, {"set-json", "settings", "ddns_update_time/2", "5"});
    EXPECT_EQ(run({"update_device_info"}).out, ret_line(0));
    // Still the two calls of the auto and interface runs above.
    EXPECT_EQ(calls("nimbex_device_update_info").size(), 2u);
    EXPECT_EQ(settings()["ddns_update_time"]["2"].asInt64(), 0);

    // A device the service does not know: the context is reset, the failure recorded.
    cloudtest::set_setting(node, "ddns_mode", "auto");
    cloudtest::fail(node, "nimbex_device_update_info", 1020001);
    r = run({"update_device_info"});
    EXPECT_EQ(r.out, ret_line(1020001));
    EXPECT_EQ(r.status, status_of(1020001));
    EXPECT_EQ(settings()["ddns_update_time"]["2"].asInt64(), 1020001);
    EXPECT_EQ(calls("reset_ycloud_ctx_conf").size(), 1u);
    // Another error code is recorded and returned in the same way but must not reset the context,
    // so the count stays at 1.
    cloudtest::fail(node, "nimbex_device_update_info", 1020005);
    EXPECT_EQ(run({"update_device_info"}).out, ret_line(1020005));
    EXPECT_EQ(calls("reset_ycloud_ctx_conf").size(), 1u) << "only for 1020001";
}

TEST_F(Cloudctl, GetWanIpForms)
{
    struct Case {
        std::string first, second;
        std::string out;
    };
    // The first address decides what is printed. An IPv6 first address is followed by the second
    // if that is an address; after an IPv4 first address the second is left out. If the first is
    // no address at all, nothing is printed for either, yet the result is still 0.
    for (const Case &c : {Case{"2001:db8::7", "203.0.113.7", "ret: 0\nipv6: 2001:db8::7\nipv4: 203.0.113.7\n"},
                          Case{"203.0.113.7", "198.51.100.1", "ret: 0\nipv4: 203.0.113.7\n"},
                          Case{"2001:db8::7", "none", "ret: 0\nipv6: 2001:db8::7\n"},
                          Case{"nonsense", "203.0.113.7", "ret: 0\n"}}) {
        // The pieces join into one JSON object, such as {"external_ip": {"0": "2001:db8::7", "1":
        // "none"}}.
        cloudtest::load_settings(node, R"({"external_ip": {"0": ")" + c.first + R"(", "1": ")" +
                                           c.second + R"("}})");
        ts::Result r = run({"get_wan_ip"});
        EXPECT_EQ(r.out, c.out) << c.first;
        EXPECT_EQ(r.status, 0);
    }
    cloudtest::load_settings(node, "{}");
    ts::Result r = run({"get_wan_ip"});
    EXPECT_EQ(r.out, ret_line(1010002));
    // With no address stored the command fails, and 1010002 & 0xff gives exit status 82.
    EXPECT_EQ(r.status, status_of(1010002));
    EXPECT_EQ(calls("yid_sys_get_external_ip").back(), (Words{"0", "46"}));
}

TEST_F(Cloudctl, ChangeRegionWords)
{
    cloudtest::bound_device(node);
    // Only the exact word "china" selects CHN. "Global" runs while the region is CHN, so its GLB
    // shows that an unmatched word sets the region and does not merely leave it alone.
    for (auto [word, region] : {std::pair{"china", "CHN"}, {"Global", "GLB"}, {"China", "GLB"},
                                {"CHN", "GLB"}, {"china", "CHN"}, {"global", "GLB"}}) {
        ts::Result r = run({"change_region", word});
        EXPECT_EQ(r.out, ret_line(0)) << word;
        EXPECT_EQ(settings()["region"].asString(), region) << word;
    }
    EXPECT_FALSE(called("nimbex_set_ddns_status")) << "DDNS is off";
    // Each of the six runs must restart linkkeeper once, including those that leave the region as
    // it was.
    EXPECT_EQ(linkkeeper_words(6), (Words(6, "restart")));
}

TEST_F(Cloudctl, ChangeRegionRegistersDdnsAnew)
{
    cloudtest::bound_device(node);
    // DDNS has to be on first, since with it off a region change makes no nimbex_set_ddns_status
    // call.
    ASSERT_EQ(run({"enable_ddns", "true"}).out, ret_line(0));
    // Drops the "1" logged by enable_ddns, leaving only the calls of the region change.
    node.remove("/var/log/calls.jsonl");
    ts::Result r = run({"change_region", "china"});
    EXPECT_EQ(r.out, ret_line(0));
    // The registration is switched off and then on again, and the device's DDNS entry ends up in
    // the new region.
    EXPECT_EQ(calls("nimbex_set_ddns_status"), (std::vector<Words>{{"0"}, {"1"}}));
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["ddns"]["region"].asString(), "CHN");
    EXPECT_EQ(calls("yid_sys_set_config_region"), (std::vector<Words>{{"CHN"}}));

    cloudtest::fail(node, "nimbex_set_ddns_status", 1020005);
    r = run({"change_region", "global"});
    EXPECT_EQ(r.out, ret_line(1020005));
    // The new region is stored even though the DDNS step failed.
    EXPECT_EQ(settings()["region"].asString(), "GLB");
    EXPECT_EQ(linkkeeper_words(2), (Words{"restart", "restart"})) << "restarted anyway";
}
