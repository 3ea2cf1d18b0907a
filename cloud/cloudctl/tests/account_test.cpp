// The account and binding commands.
#include "cloudctl_fixture.h"

using Words = std::vector<std::string>;

namespace {

// A signed-in device that is bound to nothing yet.
void signed_in_unbound(ts::Node &node)
{
    // The account and tokens are present but yid_device_id is not, which is what makes the device
    // signed in yet unbound.
    cloudtest::load_settings(node, R"({"hw_serial_number": "SN-0001", "skyset_http_port": "8080",
        "skyset_https_port": "8443", "yid": "alice@example.com", "access_token": "acc-alice",
        "refresh_token": "ref-alice", "token_valid_period": "3600",
        "last_update_token_time": "1700000000"})");
    cloudtest::load_cloud(node, cloudtest::service_state());
    // Drops the cloud's record too. If it stayed, a bind could find the device's own serial number
    // in the list and take the rebind path.
    cloudtest::sim(node, {"unset", "cloud", "devices/d0000000000000000000000000000001"});
}

}  // namespace

TEST_F(Cloudctl, ReportUninitDeviceInfoPassesTheStatusThrough)
{
    cloudtest::bound_device(node);
    ts::Result r = run({"report_uninit_device_info", "complete"});
    EXPECT_EQ(r.out, ret_line(0));
    // The status word arrives as typed; the same holds for the unknown word further down.
    EXPECT_EQ(calls("ycloud_report_uninit_device"), (std::vector<Words>{{"complete", "1024"}}));
    EXPECT_EQ(cloud()["uninit_reports"][0]["status"].asString(), "complete");

    r = run({"report_uninit_device_info", "weird"});
    EXPECT_EQ(r.out, ret_line(1000001)) << "the library refuses it, the tool does not check";
    EXPECT_EQ(r.status, status_of(1000001));
    // The count of two shows that the refused word did reach the library, so the error code is the
    // library's own.
    EXPECT_EQ(calls("ycloud_report_uninit_device").size(), 2u);
}

TEST_F(Cloudctl, CommandsWithoutAContextEndWithAClearCode)
{
    cloudtest::bound_device(node);
    // Both ways of creating a context must fail, because the commands are split between them:
    // change_region uses ycloud_init_ctx_ex, for example, while others use ycloud_init_ctx.
    cloudtest::fail(node, "ycloud_init_ctx_ex", 1);
    cloudtest::fail(node, "ycloud_init_ctx", 1);
    for (const Words &args : {Words{"report_uninit_device_info", "uninit"}, Words{"bind", "myrouter"},
                              Words{"change_region", "china"},
                              Words{"switch_to_centralized_mode", "org1"},
                              Words{"signin", "a", "b"}, Words{"get_device_info"}}) {
        ts::Result r = run(args);
        EXPECT_EQ(r.out, ret_line(-3002)) << args[0];
        // The exit status carries only the low eight bits of the code, so -3002 is seen as 70. The
        // full value is found only in the ret line.
        EXPECT_EQ(r.status, status_of(-3002)) << args[0];
    }
    // No other library call may appear. For change_region this proves that the region is not
    // written before the context exists.
    for (const auto &name : names())
        EXPECT_TRUE(name == "ycloud_init_ctx_ex" || name == "ycloud_init_ctx") << name;
}

TEST_F(Cloudctl, SigninOfASignedOutDeviceKeepsThePasswordOutOfSight)
{
    cloudtest::load_settings(node, R"({"hw_serial_number": "SN-0001"})");
    cloudtest::load_cloud(node, cloudtest::service_state());
    // The refused attempt comes first so that the searches below cover a wrong password as well as
    // a right one.
    ts::Result bad = run({"signin", "alice@example.com", "not-her-pw"});
    EXPECT_EQ(bad.out, ret_line(1020006));
    ts::Result r = run({"signin", "alice@example.com", "alice-pw"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(settings()["yid"].asString(), "alice@example.com");
    EXPECT_EQ(settings()["access_token"].asString(), cloudtest::alice_access);
    // The call log shows the account in clear and the password masked, once for each attempt.
    EXPECT_EQ(calls("yorvex_id_signin"),
              (std::vector<Words>{{"alice@example.com", "***"}, {"alice@example.com", "***"}}));
    // Covers each place where the password could surface: both output streams of both runs, the
    // call log, the system log and the stored settings.
    for (const std::string &text : {r.out + r.err + bad.out + bad.err,
                                    node.read_file("/var/log/calls.jsonl"),
                                    node.read_file("/var/log/messages"),
                                    node.read_file("/etc/ycloud/settings.json")}) {
        EXPECT_EQ(text.find("alice-pw"), std::string::npos) << text;
        EXPECT_EQ(text.find("not-her-pw"), std::string::npos) << text;
    }
    // The access token belongs in the settings, as checked above, but must not show up in the call
    // log.
    EXPECT_EQ(node.read_file("/var/log/calls.jsonl").find(cloudtest::alice_access), std::string::npos);
}

TEST_F(Cloudctl, SigninOfASignedInDeviceAuthenticatesByBindMode)
{
    struct Case {
        std::string mode, account, password, call;
        int ret;
    };
    // The bind mode selects the library call, and each mode has one accepted and one refused
    // account. Bob is refused on the standalone device with 1020005 but accepted through the
    // organization, so a mix-up of the two calls would change his result.
    for (const Case &c : {Case{"standalone", "alice@example.com", "alice-pw", "yorvex_id_auth_user", 0},
                          Case{"standalone", "bob@example.com", "bob-pw", "yorvex_id_auth_user", 1020005},
                          Case{"centralized", "bob@example.com", "bob-pw",
                               "ycloud_organization_auth_user", 0},
                          Case{"centralized", "carol@example.com", "carol-pw",
                               "ycloud_organization_auth_user", 1020008}}) {
        // Each case starts from a freshly bound device, so a token stored by one case cannot help
        // the next.
        cloudtest::bound_device(node, c.mode);
        cloudtest::set_setting(node, "organization_id", "org1");
        // The list of names below is compared whole, so calls from the previous case must be gone.
        node.remove("/var/log/calls.jsonl");
        ts::Result r = run({"signin", c.account, c.password});
        EXPECT_EQ(r.out, ret_line(c.ret)) << c.mode << " " << c.account;
        // yorvex_id_signin is absent: a device that already has an account only checks the
        // credentials and does not sign in anew. The cleanup comes last for refused accounts too.
        EXPECT_EQ(names(), (std::vector<std::string>{"ycloud_init_ctx", "ycloud_get_device_info",
                                                     "yid_sys_get_bind_mode", c.call,
                                                     "ycloud_cleanup_ctx"}));
        // In centralized mode the token is filed under the account name, so several accounts can
        // have one side by side. get_user_access_token reads from the same place.
        if (c.mode == "centralized" && c.ret == 0) {
            EXPECT_EQ(settings()["centralized_mode_access_token"][c.account].asString(), "acc-bob");
        }
    }
}

TEST_F(Cloudctl, AvailableNames)
{
    cloudtest::bound_device(node);
    EXPECT_EQ(run({"available", "freshname"}).out, ret_line(0));
    ts::Result r = run({"available", "otherbox"});
    EXPECT_EQ(r.out, ret_line(1020002));
    EXPECT_EQ(r.status, status_of(1020002));
    // The free name is settled by this call alone.
    EXPECT_EQ(calls("yorvex_id_is_device_name_available")[0], (Words{"freshname", ""}));
    // Two names were tried but only one list request was made: the list is fetched just for a name
    // reported as taken. "(null)" is the null second argument passed by device_listed_as_self.
    EXPECT_EQ(calls("ycloud_device_list"), (std::vector<Words>{{"(null)", "otherbox"}}));

    // The name is taken, but the first listed record carries this device's serial number, which
    // turns the answer into 0.
    r = run({"available", "myrouter"});
    EXPECT_EQ(r.out, ret_line(0)) << "held by this very device";
    EXPECT_EQ(r.status, 0);
}

TEST_F(Cloudctl, AvailableTrustsOnlyAWellFormedListWithTheSameSerial)
{
    cloudtest::bound_device(node);
    // Each reply stops device_listed_as_self at another check: result is not an array, it is
    // empty, its first entry is not an object, info is missing, the serial is not a string, it
    // differs in case, and finally the right serial stands only in the second record.
    const std::vector<std::string> replies = {
        R"({"result": {}})",
        R"({"result": []})",
        R"({"result": ["x"]})",
        R"({"result": [{"device_id": "x"}]})",
        R"({"result": [{"device_id": "x", "info": {"hw_serial_number": 7}}]})",
        R"({"result": [{"device_id": "x", "info": {"hw_serial_number": "sn-0001"}}]})",
        R"({"result": [{"device_id": "x", "info": {"hw_serial_number": "SN-0002"}},
                       {"device_id": "y", "info": {"hw_serial_number": "SN-0001"}}]})",
    };
    for (const std::string &reply : replies) {
        cloudtest::set_cloud(node, "device_list_reply", reply);
        // Whatever is wrong with the reply, the outcome is the code for a taken name and not a
        // parsing error.
        EXPECT_EQ(run({"available", "myrouter"}).out, ret_line(1020002)) << reply;
    }
    // The serial number matches and device_id is missing. The id is looked up only when the caller
    // passes a buffer for it, so the record still counts as the device's own.
    cloudtest::set_cloud(node, "device_list_reply",
                         R"({"result": [{"info": {"hw_serial_number": "SN-0001"}}]})");
    EXPECT_EQ(run({"available", "myrouter"}).out, ret_line(0)) << "no device id needed here";

    // A failed list request proves nothing about ownership, so the name stays taken. The code of
    // the list call, 1040001, is not passed on.
    cloudtest::fail(node, "ycloud_device_list", 1040001);
    EXPECT_EQ(run({"available", "myrouter"}).out, ret_line(1020002));
}

TEST_F(Cloudctl, BindToThePersonalAccountPublishesTheServices)
{
    signed_in_unbound(node);
    // An empty organization id is the personal account; words after the site id are ignored.
    ts::Result r = run({"bind", "newbox", "", "site1", "extra", "words"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    // Only the name is handed over; the site id given after the empty organization is not used.
    EXPECT_EQ(calls("yorvex_id_bind_device"), (std::vector<Words>{{"newbox"}}));
    EXPECT_FALSE(called("ycloud_organization_bind_device"));
    EXPECT_EQ(node.journal()[0]["argv"][1].asString(), "ycloud_init_ctx_ex");
    // The journal holds more than the arguments of a call, so the scope in force during the bind
    // can be checked as well.
    for (const auto &call : node.journal()) {
        if (call["argv"][1].asString() == "yorvex_id_bind_device") {
            EXPECT_EQ(call["scope"].asString(), "public");
        }
    }

    // The id comes from the settings written by the bind, since the device's former cloud record
    // was removed by the fixture.
    std::string id = settings()["yid_device_id"].asString();
    Json::Value record = cloud()["devices"][id];
    EXPECT_EQ(record["owner"].asString(), "alice@example.com");
    ASSERT_EQ(record["services"].size(), 2u);
    EXPECT_EQ(record["services"][0]["name"].asString(), "WebAdministration");
    // The entry without a variant carries the http port 8080 and the "Secured" one the https port
    // 8443. The order matters because both arrays are filled by position.
    EXPECT_EQ(record["services"][0]["variant"].asString(), "");
    EXPECT_EQ(record["services"][1]["variant"].asString(), "Secured");
    EXPECT_EQ(record["services"][1]["path"].asString(), "/");
    EXPECT_EQ(record["ports"][0]["port"].asInt(), 8080);
    EXPECT_EQ(record["ports"][1]["port"].asInt(), 8443);
    EXPECT_EQ(record["ports"][1]["port_end"].asInt(), 8443);
    EXPECT_EQ(settings()["yid_display_name"].asString(), "Alice") << "the profile was read";

    EXPECT_EQ(linkkeeper_words(), (Words{"restart"}));
}

TEST_F(Cloudctl, BindCallOrder)
{
    signed_in_unbound(node);
    ASSERT_EQ(run({"bind", "newbox"}).out, ret_line(0));
    // The list request comes before the bind, because a record of its own would lead to a rebind
    // instead. The context is created once: bind hands it to publish_services, which then neither
    // makes nor releases one. The profile is read after publishing, and the cleanup closes the
    // sequence.
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "ycloud_init_ctx_ex", "ycloud_device_list", "yorvex_id_bind_device",
                           "nimbex_update_published_service", "yid_sys_get_skyset_http_port",
                           "yid_sys_get_skyset_https_port", "nimbex_update_service_port",
                           "yorvex_id_get_profile", "ycloud_cleanup_ctx"}));
    // The argument is the number of service entries, the plain and the "Secured" one.
    EXPECT_EQ(calls("nimbex_update_published_service"), (std::vector<Words>{{"2"}}));
}

TEST_F(Cloudctl, BindToAnOrganizationOrItsOwnRecordAgain)
{
    signed_in_unbound(node);
    ts::Result r = run({"bind", "orgbox", "org1", "site1"});
    EXPECT_EQ(r.out, ret_line(0));
    // The library takes organization, site and name, whereas the command line has the name first.
    EXPECT_EQ(calls("ycloud_organization_bind_device"), (std::vector<Words>{{"org1", "site1", "orgbox"}}));
    EXPECT_EQ(settings()["bind_mode"].asString(), "centralized");
    EXPECT_EQ(settings()["organization_site_name"].asString(), "Site One");

    // Without a site the library gets none.
    cloudtest::bound_device(node);
    // The record stays listed under its name and serial number but has no owner. This is the state
    // in which the device can find itself in the list.
    cloudtest::sim(node, {"set", "cloud", "devices/d0000000000000000000000000000001/owner", ""});
    node.remove("/var/log/calls.jsonl");
    EXPECT_EQ(run({"bind", "myrouter"}).out, ret_line(0)) << "its own record, listed under the name";
    // The id passed on is the one device_listed_as_self copied from the list, so the old record is
    // taken up again and no second one is made.
    EXPECT_EQ(calls("yorvex_id_rebind_device"),
              (std::vector<Words>{{cloudtest::device_id, "myrouter", "1"}}));
    EXPECT_FALSE(called("yorvex_id_bind_device"));

    // The same starting state, now with an organization: the organization bind is used even though
    // the device's own record is listed.
    cloudtest::bound_device(node);
    cloudtest::sim(node, {"set", "cloud", "devices/d0000000000000000000000000000001/owner", ""});
    node.remove("/var/log/calls.jsonl");
    EXPECT_EQ(run({"bind", "myrouter", "org1"}).out, ret_line(0));
    EXPECT_EQ(calls("ycloud_organization_bind_device"), (std::vector<Words>{{"org1", "(null)", "myrouter"}}));
}

TEST_F(Cloudctl, AFailingBindPublishesNothing)
{
    signed_in_unbound(node);
    // This name is held by a device with another serial number, so the bind fails with the code
    // for a taken name.
    ts::Result r = run({"bind", "otherbox"});
    EXPECT_EQ(r.out, ret_line(1020002));
    EXPECT_EQ(r.status, status_of(1020002));
    // Publishing, reading the profile and restarting linkkeeper all depend on a successful bind.
    EXPECT_FALSE(called("nimbex_update_published_service"));
    EXPECT_FALSE(called("yorvex_id_get_profile"));
    EXPECT_TRUE(node.calls("linkkeeper").empty());
}

TEST_F(Cloudctl, PublishPrintsItsResultAndRestartsLinkkeeperAnyway)
{
    cloudtest::bound_device(node);
    ts::Result r = run({"publish"});
    EXPECT_EQ(r.out, ret_line(0));
    // Here publish_services is called without a context, so it creates and releases its own.
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "ycloud_init_ctx_ex", "nimbex_update_published_service",
                           "yid_sys_get_skyset_http_port", "yid_sys_get_skyset_https_port",
                           "nimbex_update_service_port", "ycloud_cleanup_ctx"}));
    // The journal is indexed by call order: 1 is the service update and 4 the port update. The
    // text gives name and variant, path, then enabled 1 and restricted 0.
    EXPECT_EQ(node.journal()[1]["service1"].asString(), "WebAdministration/Secured / 1 0");
    EXPECT_EQ(node.journal()[4]["port0"].asString(), "WebAdministration/ TCP 80-80");
    EXPECT_EQ(node.journal()[4]["port1"].asString(), "WebAdministration/Secured TCP 443-443");
    EXPECT_EQ(linkkeeper_words(), (Words{"restart"}));

    cloudtest::fail(node, "nimbex_update_published_service", 1020005);
    r = run({"publish"});
    EXPECT_EQ(r.out, ret_line(1020005));
    EXPECT_EQ(r.status, status_of(1020005));
    // The log still holds the first run, so a count of one means that the failing run sent no
    // ports.
    EXPECT_EQ(calls("nimbex_update_service_port").size(), 1u) << "no ports after a failure";
    // Two restarts for two runs: linkkeeper is restarted after the failed update as well.
    EXPECT_EQ(linkkeeper_words(2), (Words{"restart", "restart"}));

    // The fault has to go first, or publishing would stop at the services and never reach the port
    // under test.
    cloudtest::sim(node, {"clear-faults"});
    // 99999 exceeds 65535, so port_number turns it into 0, and the library answers port 0 with
    // 1000001.
    cloudtest::set_setting(node, "skyset_https_port", "99999");
    EXPECT_EQ(run({"publish"}).out, ret_line(1000001)) << "no such port";
}

TEST_F(Cloudctl, UnbindStopsLinkkeeperWhateverTheResult)
{
    cloudtest::bound_device(node);
    // The fault covers a single call, which is why the second unbind below succeeds without
    // clearing it.
    cloudtest::fail(node, "yorvex_id_unbind_device", 1020005, 1);
    ts::Result r = run({"unbind"});
    EXPECT_EQ(r.out, ret_line(1020005));
    // Linkkeeper is stopped although the unbind failed and the device is still bound.
    EXPECT_EQ(linkkeeper_words(), (Words{"stop"}));
    // A refused unbind must not sign the device out: the account is still stored.
    EXPECT_EQ(settings()["yid"].asString(), "alice@example.com");

    r = run({"unbind"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    // The command passes 1, whereas switch_to_centralized_mode passes 0 to the same function.
    EXPECT_EQ(calls("yorvex_id_unbind_device"), (std::vector<Words>{{"1"}, {"1"}}));
    // Success removes both sides: the record in the cloud and the account in the settings.
    EXPECT_FALSE(cloud()["devices"].isMember(cloudtest::device_id));
    EXPECT_FALSE(settings().isMember("yid"));
    EXPECT_EQ(linkkeeper_words(2), (Words{"stop", "stop"}));
}

TEST_F(Cloudctl, VerifyDevice)
{
    cloudtest::bound_device(node);
    ts::Result r = run({"verify_device", cloudtest::device_token});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    // A wrong token gives -1, which the shell sees as 255.
    r = run({"verify_device", "devtok-2"});
    EXPECT_EQ(r.out, ret_line(-1));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(run({"verify_device", "devtok-"}).out, ret_line(-1));
    // The token is compared without a context, so the check does not depend on one being
    // available.
    EXPECT_FALSE(called("ycloud_init_ctx")) << "no context";
    EXPECT_FALSE(called("ycloud_init_ctx_ex"));

    // With no token stored, an empty argument would equal an empty stored text. The command has to
    // report 1010002 here and not a match.
    cloudtest::sim(node, {"unset", "settings", "device_token"});
    EXPECT_EQ(run({"verify_device", ""}).out, ret_line(1010002)) << "nothing stored matches nothing";
}

TEST_F(Cloudctl, GetDeviceInfo)
{
    cloudtest::bound_device(node);
    ts::Result r = run({"get_device_info"});
    // A standalone device prints no organization lines at all, not even empty ones.
    EXPECT_EQ(r.out, std::string("ret: 0\n"
                                 "region: global\n"
                                 "mode: standalone\n"
                                 "yid_account: alice@example.com\n"
                                 "yid_status: sign-in\n"
                                 "device_id: ") + cloudtest::device_id + "\n"
                                 "device_name: myrouter\n");

    cloudtest::load_settings(node, cloudtest::bound_settings("centralized"));
    // The stored region "CHN" is printed as "china", the same word that change_region accepts.
    cloudtest::set_setting(node, "region", "CHN");
    cloudtest::set_setting(node, "organization_id", "org1");
    cloudtest::set_setting(node, "organization_name", "Org One");
    cloudtest::set_setting(node, "organization_site_id", "site1");
    cloudtest::set_setting(node, "organization_site_name", "Site One");
    // Without an access token the status becomes sign-out, although the account name is still
    // stored and printed.
    cloudtest::sim(node, {"unset", "settings", "access_token"});
    r = run({"get_device_info"});
    EXPECT_EQ(r.out, std::string("ret: 0\n"
                                 "region: china\n"
                                 "mode: centralized\n"
                                 "yid_account: alice@example.com\n"
                                 "yid_status: sign-out\n"
                                 "device_id: ") + cloudtest::device_id + "\n"
                                 "device_name: myrouter\n"
                                 "organization_id: org1\n"
                                 "organization_name: Org One\n"
                                 "organization_site_id: site1\n"
                                 "organization_site_name: Site One\n");

    // The ret line comes first, so a caller can tell from it whether more lines follow.
    cloudtest::fail(node, "ycloud_get_device_info", 1000002);
    r = run({"get_device_info"});
    EXPECT_EQ(r.out, ret_line(1000002)) << "only the ret line";
    EXPECT_EQ(r.status, status_of(1000002));
}

TEST_F(Cloudctl, CheckChangeNameAndGeoinfo)
{
    cloudtest::bound_device(node);
    EXPECT_EQ(run({"check_device_info"}).out, ret_line(0));

    // The refused name goes first. Both names appear in the call list below, so the refusal is the
    // library's answer and not a check made beforehand.
    EXPECT_EQ(run({"change_name", "otherbox"}).out, ret_line(1020002));
    EXPECT_EQ(run({"change_name", "kitchen"}).out, ret_line(0));
    EXPECT_EQ(settings()["device_name"].asString(), "kitchen");
    EXPECT_EQ(calls("yorvex_id_update_device_name"), (std::vector<Words>{{"otherbox"}, {"kitchen"}}));

    // The location is printed as the JSON text itself on the line after ret, without a label.
    ts::Result r = run({"get_geoinfo"});
    EXPECT_EQ(r.out, "ret: 0\n{\"country\":\"DE\",\"city\":\"Berlin\"}\n");
    EXPECT_EQ(calls("ycloud_get_geoinfo"), (std::vector<Words>{{"(null)", "1024"}}));
    cloudtest::sim(node, {"unset", "cloud", "geoinfo"});
    r = run({"get_geoinfo"});
    EXPECT_EQ(r.out, ret_line(1040001));
}

TEST_F(Cloudctl, GetUserAccessToken)
{
    // A token is stored for bob, but yid_device_id is missing. The first run therefore fails for
    // the missing id and not for a missing token.
    cloudtest::load_settings(node, R"({"centralized_mode_access_token": {"bob@example.com": "tok-bob"}})");
    ts::Result r = run({"get_user_access_token", "bob@example.com"});
    EXPECT_EQ(r.out, ret_line(-3001)) << "no cloud device id, no token line";
    EXPECT_EQ(r.status, status_of(-3001));
    // The command stops before it looks up the token.
    EXPECT_FALSE(called("yid_sys_get_centralized_mode_access_token"));

    cloudtest::set_setting(node, "yid_device_id", cloudtest::device_id);
    r = run({"get_user_access_token", "bob@example.com"});
    EXPECT_EQ(r.out, "ret: 0\naccess_token: tok-bob\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(calls("yid_sys_get_centralized_mode_access_token"),
              (std::vector<Words>{{"bob@example.com", "256"}}));

    // An account without a stored token gets an error code, not ret 0 followed by an empty token
    // line.
    r = run({"get_user_access_token", "eve@example.com"});
    EXPECT_EQ(r.out, ret_line(1010002)) << "no token is no success";
    EXPECT_FALSE(called("ycloud_init_ctx"));
}
