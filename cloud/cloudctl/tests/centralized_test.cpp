// switch_to_centralized_mode.
#include "cloudctl_fixture.h"

using Words = std::vector<std::string>;

TEST_F(Cloudctl, SwitchOnACentralizedDeviceChangesNothing)
{
    cloudtest::bound_device(node, "centralized");
    // The whole settings file is kept as text, so a change to any key would show up in the
    // comparison below.
    std::string before = node.read_file("/etc/ycloud/settings.json");
    ts::Result r = run({"switch_to_centralized_mode", "org1", "site1"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);
    // Only the bind mode is read; nothing is unbound and nothing is published. The context is
    // still cleaned up.
    EXPECT_EQ(names(), (std::vector<std::string>{"ycloud_init_ctx_ex", "yid_sys_get_bind_mode",
                                                 "ycloud_cleanup_ctx"}));
    EXPECT_EQ(node.read_file("/etc/ycloud/settings.json"), before);

    // The switch runs only when the stored mode is standalone. A missing mode is handled like a
    // centralized one: the command reports 0 and leaves the binding alone.
    cloudtest::sim(node, {"unset", "settings", "bind_mode"});
    EXPECT_EQ(run({"switch_to_centralized_mode", "org1"}).out, ret_line(0)) << "not standalone";
    EXPECT_FALSE(called("yorvex_id_unbind_device"));
}

TEST_F(Cloudctl, SwitchMovesTheDeviceToTheOrganizationKeepingAccountAndDdns)
{
    cloudtest::bound_device(node);
    // Dynamic DNS gets non-default settings first, so that the checks at the end can tell restored
    // values from defaults.
    ASSERT_EQ(run({"enable_ddns", "true"}).out, ret_line(0));
    ASSERT_EQ(run({"set_ddns_config", "manual", "198.51.100.8"}).out, ret_line(0));
    // The setup commands made calls of their own, which would spoil the full comparison of names
    // below.
    node.remove("/var/log/calls.jsonl");

    // A third word is accepted and ignored, since the table sets no upper limit for this command.
    ts::Result r = run({"switch_to_centralized_mode", "org1", "site1", "ignored"});
    EXPECT_EQ(r.out, ret_line(0));
    EXPECT_EQ(r.status, 0);

    // The name and dynamic DNS settings are read before the unbind. The account and tokens are
    // written back before the organization bind. Publishing follows the bind, and only then is
    // dynamic DNS switched on and configured again. The second yid_sys_set_manual_ddns is the
    // clearing of slot 0 that ends apply_ddns_config, after the notice to the porter. The tokens
    // for centralized mode are stored last.
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "ycloud_init_ctx_ex", "yid_sys_get_bind_mode", "yid_sys_get_device_name",
                           "nimbex_get_ddns_status", "yid_sys_get_ddns_mode",
                           "yid_sys_get_manual_ddns", "yorvex_id_unbind_device", "yid_sys_set_yid",
                           "ycloud_set_auth_token", "ycloud_set_refresh_token",
                           "yid_sys_set_token_valid_period", "yid_sys_set_last_update_token_time",
                           "yid_sys_set_conf_hw_serial_number", "yid_sys_set_ycloud_ver",
                           "ycloud_organization_bind_device", "nimbex_update_published_service",
                           "yid_sys_get_skyset_http_port", "yid_sys_get_skyset_https_port",
                           "nimbex_update_service_port", "nimbex_set_ddns_status",
                           "yid_sys_set_ddns_mode", "yid_sys_set_ddns_interface",
                           "yid_sys_set_manual_ddns", "ycloud_util_notify_porter",
                           "yid_sys_set_manual_ddns", "yid_sys_set_centralized_mode_access_token",
                           "yid_sys_set_centralized_mode_refresh_token", "ycloud_cleanup_ctx"}));
    // The switch passes 0 where the unbind command passes 1.
    EXPECT_EQ(calls("yorvex_id_unbind_device"), (std::vector<Words>{{"0"}}));
    EXPECT_EQ(calls("ycloud_organization_bind_device"),
              (std::vector<Words>{{"org1", "site1", "myrouter"}}));
    // The period and the update time go back with their old values, so the tokens keep their true
    // age instead of looking newly issued.
    EXPECT_EQ(calls("yid_sys_set_token_valid_period"), (std::vector<Words>{{"3600"}}));
    EXPECT_EQ(calls("yid_sys_set_last_update_token_time"), (std::vector<Words>{{"1700000000"}}));
    EXPECT_EQ(calls("yid_sys_set_ycloud_ver"), (std::vector<Words>{{"2"}}));
    // The token is masked in the call log; its real value is checked in the settings below.
    EXPECT_EQ(calls("yid_sys_set_centralized_mode_access_token"),
              (std::vector<Words>{{"alice@example.com", "***"}}));

    Json::Value s = settings();
    EXPECT_EQ(s["bind_mode"].asString(), "centralized");
    EXPECT_EQ(s["organization_id"].asString(), "org1");
    EXPECT_EQ(s["yid"].asString(), "alice@example.com");
    EXPECT_EQ(s["access_token"].asString(), cloudtest::alice_access);
    EXPECT_EQ(s["refresh_token"].asString(), cloudtest::alice_refresh);
    EXPECT_EQ(s["token_valid_period"].asString(), "3600");
    EXPECT_EQ(s["last_update_token_time"].asString(), "1700000000");
    // The same token is now stored twice: as the device's own and under the account name for
    // centralized mode.
    EXPECT_EQ(s["centralized_mode_access_token"]["alice@example.com"].asString(), cloudtest::alice_access);
    EXPECT_EQ(s["centralized_mode_refresh_token"]["alice@example.com"].asString(), cloudtest::alice_refresh);
    EXPECT_EQ(s["ddns_enabled"].asString(), "1");
    EXPECT_EQ(s["ddns_mode"].asString(), "manual");
    // Slot 1 holds the address chosen by the user. It has to survive the clearing of slot 0.
    EXPECT_EQ(s["manual_ddns"]["1"].asString(), "198.51.100.8");
    EXPECT_EQ(s["ycloud_ver"].asString(), "2");
    // The record keeps its device id but changes hands: the organization is set and the personal
    // owner is empty.
    Json::Value record = cloud()["devices"][cloudtest::device_id];
    EXPECT_EQ(record["organization_id"].asString(), "org1");
    EXPECT_EQ(record["owner"].asString(), "");
    EXPECT_TRUE(record["ddns"]["enabled"].asBool());
    EXPECT_EQ(record["services"].size(), 2u);
    // The single restart comes from publish_services; the switch adds no second one.
    EXPECT_EQ(linkkeeper_words(), (Words{"restart"}));

    r = run({"get_device_info"});
    EXPECT_NE(r.out.find("mode: centralized\n"), std::string::npos);
    EXPECT_NE(r.out.find("organization_site_name: Site One\n"), std::string::npos);
}

TEST_F(Cloudctl, AFailingBindAfterTheSwitchsUnbindRestoresTheTokens)
{
    cloudtest::bound_device(node);
    // The fault strikes after the unbind has already succeeded, at the point where the account
    // would be lost if it had not been written back.
    cloudtest::fail(node, "ycloud_organization_bind_device", 1020008);
    ts::Result r = run({"switch_to_centralized_mode", "org1"});
    EXPECT_EQ(r.out, ret_line(1020008));
    EXPECT_EQ(r.status, status_of(1020008));
    // With no site given, the library receives a null pointer and not an empty text.
    EXPECT_EQ(calls("ycloud_organization_bind_device"), (std::vector<Words>{{"org1", "(null)", "myrouter"}}));
    Json::Value s = settings();
    EXPECT_FALSE(s.isMember("yid_device_id")) << "left unbound";
    // The mode stays standalone because the organization bind never succeeded, so a later switch
    // is not turned away as already done.
    EXPECT_EQ(s["bind_mode"].asString(), "standalone");
    EXPECT_EQ(s["yid"].asString(), "alice@example.com");
    EXPECT_EQ(s["access_token"].asString(), cloudtest::alice_access);
    EXPECT_EQ(s["refresh_token"].asString(), cloudtest::alice_refresh);
    EXPECT_EQ(s["token_valid_period"].asString(), "3600");
    EXPECT_EQ(s["last_update_token_time"].asString(), "1700000000");
    // The tokens for centralized mode are stored only after a successful bind.
    EXPECT_FALSE(s.isMember("centralized_mode_access_token"));
    EXPECT_FALSE(called("nimbex_update_published_service"));
    EXPECT_TRUE(node.calls("linkkeeper").empty());

    // Signed in still: the device can be bound again with the restored account.
    cloudtest::sim(node, {"clear-faults"});
    // No signin comes in between: the restored account and tokens are enough for the bind.
    EXPECT_EQ(run({"bind", "myrouter", "org1"}).out, ret_line(0));
}

TEST_F(Cloudctl, AFailingUnbindEndsTheSwitchUnchanged)
{
    cloudtest::bound_device(node);
    cloudtest::fail(node, "yorvex_id_unbind_device", 1020005);
    std::string before = node.read_file("/etc/ycloud/settings.json");
    ts::Result r = run({"switch_to_centralized_mode", "org1"});
    EXPECT_EQ(r.out, ret_line(1020005));
    // The account is written back only after a successful unbind. Here nothing was removed, so
    // nothing may be written.
    EXPECT_FALSE(called("yid_sys_set_yid"));
    EXPECT_FALSE(called("ycloud_organization_bind_device"));
    // Comparing the whole file shows that the values read for the move were not changed on the
    // way.
    EXPECT_EQ(node.read_file("/etc/ycloud/settings.json"), before);
    // The context is released on this early exit as well.
    EXPECT_EQ(names().back(), "ycloud_cleanup_ctx");
}
