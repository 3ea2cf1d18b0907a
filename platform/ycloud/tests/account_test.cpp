// Sign-in, binding and unbinding, names, published services, dynamic DNS, the printers.
#include "lib_fixture.h"

#include <cstring>

using cloudtest::lib_calls;

namespace {

// Settings and service state are written before the context is made. The device knows its serial
// number but has no account, and the service has no record for it, so a later bind has to make
// one.
Ctx signed_out_device(ts::Node &node)
{
    cloudtest::load_settings(node, R"({"hw_serial_number": "SN-0001"})");
    cloudtest::load_cloud(node, cloudtest::service_state());
    // The record of the fixture's device is bob's box; this one is new.
    cloudtest::sim(node, {"unset", "cloud", "devices/d0000000000000000000000000000001"});
    return Ctx(ycloud_init_ctx(nullptr));
}

}  // namespace

TEST_F(Lib, SignInChecksThePasswordAndKeepsItOutOfEverything)
{
    Ctx ctx = signed_out_device(node);
    // A wrong password and an unknown account give the same code, so the reply does not tell
    // whether the account exists.
    EXPECT_EQ(yorvex_id_signin(ctx.get(), "alice@example.com", "wrong-pw"), 1020006);
    EXPECT_EQ(yorvex_id_signin(ctx.get(), "nobody@example.com", "alice-pw"), 1020006);
    // Neither failed attempt may leave a token behind.
    EXPECT_FALSE(settings().isMember("access_token"));

    EXPECT_EQ(yorvex_id_signin(ctx.get(), "carol@example.com", "carol-pw"), 0);
    Json::Value s = settings();
    EXPECT_EQ(s["yid"].asString(), "carol@example.com");
    std::string token = s["access_token"].asString();
    EXPECT_EQ(token.size(), 64u) << "a token was issued";
    // The one issued token has to agree in three places: the stored settings, the service's
    // account and the context in memory.
    EXPECT_EQ(cloud()["accounts"]["carol@example.com"]["access_token"].asString(), token);
    EXPECT_STREQ(ctx->access_token, token.c_str());
    EXPECT_EQ(s["token_valid_period"].asString(), "86400");

    // Failed attempts are journaled as well, so the rejected password is searched for along with
    // the accepted one.
    for (const std::string &text : {journal_text(), log_text(), node.read_file("/etc/ycloud/settings.json")}) {
        EXPECT_EQ(text.find("carol-pw"), std::string::npos) << text;
        EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
    }
    // The settings hold the token on purpose, so this search covers the journal alone.
    EXPECT_EQ(journal_text().find(token), std::string::npos);
    // Entry 0 is the first sign-in, the one with alice's wrong password. Given a call name,
    // lib_calls lists the arguments without the name.
    EXPECT_EQ(lib_calls(node, "yorvex_id_signin")[0],
              (std::vector<std::string>{"alice@example.com", "***"}));
}

TEST_F(Lib, AuthUserOfAnotherAccountOnABoundDeviceIsRefused)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx(nullptr));
    // The password is right, as the organization sign-in in a later test shows; what counts is
    // that the device is bound to alice. The refusal must leave the stored account alone.
    EXPECT_EQ(yorvex_id_auth_user(ctx.get(), "bob@example.com", "bob-pw"), 1020005);
    EXPECT_EQ(settings()["yid"].asString(), "alice@example.com");
    EXPECT_EQ(yorvex_id_auth_user(ctx.get(), "alice@example.com", "alice-pw"), 0);
    EXPECT_EQ(settings()["access_token"].asString(), cloudtest::alice_access)
        << "the account keeps its tokens";
    // The same account and password through the organization call fail with another code, because
    // this device is bound to an account and not to an organization.
    EXPECT_EQ(ycloud_organization_auth_user(ctx.get(), "bob@example.com", "bob-pw"), 1020003)
        << "not in an organization";
}

TEST_F(Lib, BindMakesARecordOnceAndNamesStayUnique)
{
    Ctx ctx = signed_out_device(node);
    ASSERT_EQ(yorvex_id_signin(ctx.get(), "carol@example.com", "carol-pw"), 0);
    // The name is free, as the same call succeeds below; the empty bind_scope of a new context is
    // what gets it refused.
    EXPECT_EQ(yorvex_id_bind_device(ctx.get(), "newbox"), 1000001) << "no binding scope";
    std::strcpy(ctx->bind_scope, "public");
    // Names are compared without regard to case: "OtherBox" collides with the existing "otherbox".
    EXPECT_EQ(yorvex_id_is_device_name_available(ctx.get(), "OtherBox", ""), 1020002);
    // A name with a space is malformed, which is reported apart from a name that is taken.
    EXPECT_EQ(yorvex_id_is_device_name_available(ctx.get(), "bad name", ""), 1000001);
    EXPECT_EQ(yorvex_id_is_device_name_available(ctx.get(), "newbox", ""), 0);
    EXPECT_EQ(yorvex_id_bind_device(ctx.get(), "otherbox"), 1020002);
    EXPECT_EQ(yorvex_id_bind_device(ctx.get(), "newbox"), 0);

    Json::Value s = settings();
    std::string id = s["yid_device_id"].asString();
    // The id is the key for the record lookup below, so the test stops here if it has the wrong
    // length.
    ASSERT_EQ(id.size(), 32u);
    Json::Value record = cloud()["devices"][id];
    EXPECT_EQ(record["name"].asString(), "newbox");
    EXPECT_EQ(record["owner"].asString(), "carol@example.com");
    EXPECT_EQ(record["hw_serial_number"].asString(), "SN-0001");
    EXPECT_EQ(record["scope"].asString(), "public");
    EXPECT_EQ(record["device_token"].asString(), s["device_token"].asString());
    EXPECT_EQ(s["bind_mode"].asString(), "standalone");
    EXPECT_EQ(s["device_name"].asString(), "newbox");
    // back() is the bind itself, so this has to be read before the next library call adds its own
    // entry.
    EXPECT_EQ(node.journal().back()["scope"].asString(), "public");

    // "newbox2" is a new name, so the code stems from the existing binding and not from the name.
    EXPECT_EQ(yorvex_id_bind_device(ctx.get(), "newbox2"), 1020004) << "bound already";

    json_object *list = nullptr;
    // The filter ignores case as well: "NEWBOX" finds "newbox".
    ASSERT_EQ(ycloud_device_list(ctx.get(), nullptr, "NEWBOX", &list), 0);
    // The text belongs to the json-c object, so it is copied into a std::string before the list,
    // which the caller owns, is released.
    std::string text = json_object_to_json_string_ext(list, JSON_C_TO_STRING_PLAIN);
    json_object_put(list);
    // Comparing the whole reply also shows that carol's list has no other device and that the
    // entry does not carry the device token.
    EXPECT_EQ(text, "{\"result\":[{\"device_id\":\"" + id +
                        "\",\"name\":\"newbox\",\"info\":{\"hw_serial_number\":\"SN-0001\"}}]}");
}

TEST_F(Lib, UnbindForgetsTheBindingAndOrganizationBindTakesTheRecordBack)
{
    cloudtest::bound_device(node);
    // The extended context loads the stored account and tokens. The organization bind further down
    // depends on them, since the unbind wipes them from the settings.
    Ctx ctx(ycloud_init_ctx_ex());
    std::strcpy(ctx->bind_scope, "public");
    // With 0 the record stays at the service without an owner; with 1, as at the end of this test,
    // it is removed.
    ASSERT_EQ(yorvex_id_unbind_device(ctx.get(), 0), 0);
    Json::Value s = settings();
    EXPECT_FALSE(s.isMember("yid"));
    EXPECT_FALSE(s.isMember("access_token"));
    EXPECT_FALSE(s.isMember("yid_device_id"));
    EXPECT_EQ(s["bind_mode"].asString(), "standalone");
    Json::Value record = cloud()["devices"][cloudtest::device_id];
    EXPECT_EQ(record["owner"].asString(), "") << "kept, unowned";

    EXPECT_EQ(yorvex_id_unbind_device(ctx.get(), 0), 1020001) << "nothing bound any more";

    // The context still holds alice's tokens (the centralized-mode switch works this way).
    ctx->device_id[0] = ctx->device_token[0] = '\0';
    // An unknown organization and an unknown site share one code, while a taken name has its own.
    // None of the three refused calls may bind the device, or the fourth would not go through.
    EXPECT_EQ(ycloud_organization_bind_device(ctx.get(), "org9", nullptr, "myrouter"), 1020007);
    EXPECT_EQ(ycloud_organization_bind_device(ctx.get(), "org1", "site9", "myrouter"), 1020007);
    EXPECT_EQ(ycloud_organization_bind_device(ctx.get(), "org1", "site1", "otherbox"), 1020002);
    ASSERT_EQ(ycloud_organization_bind_device(ctx.get(), "org1", "site1", "myrouter"), 0);
    s = settings();
    // The bind finds the unowned record again although the id was cleared from the context, so the
    // device keeps its id and does not get a second record.
    EXPECT_EQ(s["yid_device_id"].asString(), cloudtest::device_id) << "the old record";
    EXPECT_EQ(s["bind_mode"].asString(), "centralized");
    EXPECT_EQ(s["organization_id"].asString(), "org1");
    EXPECT_EQ(s["organization_name"].asString(), "Org One");
    EXPECT_EQ(s["organization_site_id"].asString(), "site1");
    EXPECT_EQ(s["organization_site_name"].asString(), "Site One");
    // Taking the record back replaces its token; the one from the earlier binding no longer
    // matches.
    EXPECT_NE(s["device_token"].asString(), cloudtest::device_token) << "a new device token";
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["organization_id"].asString(), "org1");

    // Members of the organization sign in on the device and get tokens of their own.
    Ctx plain(ycloud_init_ctx(nullptr));
    // Carol's password is correct, so this code is about membership and not about the sign-in.
    EXPECT_EQ(ycloud_organization_auth_user(plain.get(), "carol@example.com", "carol-pw"),
              1020008);
    EXPECT_EQ(ycloud_organization_auth_user(plain.get(), "bob@example.com", "bob-pw"), 0);
    // Member tokens are kept per account under a member of their own, apart from the access_token
    // of an account binding.
    EXPECT_EQ(settings()["centralized_mode_access_token"]["bob@example.com"].asString(), "acc-bob");

    // Bob's sign-in did not make him the stored account, so the plain context has nobody to act
    // for.
    EXPECT_EQ(yorvex_id_unbind_device(plain.get(), 1), 1020009) << "no account stored any more";
    Ctx again(ycloud_init_ctx(nullptr));
    // Both halves are needed for the removal: the access token, set through the library, and the
    // account name, written straight into the context.
    ASSERT_EQ(ycloud_set_auth_token(again.get(), cloudtest::alice_access), 0);
    std::strcpy(again->yid, "alice@example.com");
    ASSERT_EQ(yorvex_id_unbind_device(again.get(), 1), 0);
    EXPECT_FALSE(cloud()["devices"].isMember(cloudtest::device_id)) << "removed";
}

TEST_F(Lib, RebindTakesOnlyThisDevicesRecord)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx_ex());
    std::strcpy(ctx->bind_scope, "public");
    // The context acts for alice. Naming an existing record is not enough: its serial number has
    // to match this device.
    EXPECT_EQ(yorvex_id_rebind_device(ctx.get(), "d0000000000000000000000000000002", "otherbox", 1),
              1020005) << "bob's box has another serial number";
    // An id without a record gives a different code from a record that belongs to other hardware.
    EXPECT_EQ(yorvex_id_rebind_device(ctx.get(), "nope", "myrouter", 1), 1020001);
    EXPECT_EQ(yorvex_id_rebind_device(ctx.get(), cloudtest::device_id, "myrouter", 1), 0);
    // A successful rebind issues a new device token, even though id and name stay the same.
    EXPECT_NE(settings()["device_token"].asString(), cloudtest::device_token);
}

TEST_F(Lib, NamesAndDeviceRecord)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx(nullptr));
    char name[] = "otherbox";
    // The refused name must not stick; the rename that follows starts from the old one.
    EXPECT_EQ(yorvex_id_update_device_name(ctx.get(), name), 1020002);
    char good[] = "kitchen";
    EXPECT_EQ(yorvex_id_update_device_name(ctx.get(), good), 0);
    // A rename has to reach both copies of the name, the device's settings and the service's
    // record.
    EXPECT_EQ(settings()["device_name"].asString(), "kitchen");
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["name"].asString(), "kitchen");

    // Renames the device on the service side, with the value given as JSON text, hence the inner
    // quotes. The next call has to bring the new name into the settings.
    cloudtest::set_cloud(node, "devices/d0000000000000000000000000000001/name", "\"hall\"");
    EXPECT_EQ(nimbex_device_get_info(ctx.get()), 0);
    EXPECT_EQ(settings()["device_name"].asString(), "hall");
    cloudtest::set_setting(node, "device_token", "forged");
    // The stored token no longer equals the one in the record, so the service refuses the device.
    EXPECT_EQ(nimbex_device_get_info(ctx.get()), 1020005);

    // Still succeeds with the forged device token: the profile depends on the account, not on the
    // device.
    EXPECT_EQ(yorvex_id_get_profile(ctx.get()), 0);
    EXPECT_EQ(settings()["yid_display_name"].asString(), "Alice");
}

TEST_F(Lib, PublishedServicesAndPorts)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx_ex());
    service_entry entries[2] = {};
    std::strcpy(entries[0].name, "WebAdministration");
    std::strcpy(entries[0].path, "/");
    entries[0].enabled = 1;
    // Copies the filled entry so that the two differ in the variant alone; fields not set stay
    // empty from the zeroed array.
    entries[1] = entries[0];
    std::strcpy(entries[1].variant, "Secured");
    EXPECT_EQ(nimbex_update_published_service(ctx.get(), entries, 2), 0);
    Json::Value services = cloud()["devices"][cloudtest::device_id]["services"];
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[1]["variant"].asString(), "Secured");
    EXPECT_EQ(services[1]["enabled"].asInt(), 1);

    service_port_entry ports[2] = {};
    std::strcpy(ports[0].name, "WebAdministration");
    std::strcpy(ports[0].protocol, "TCP");
    // A single port is a range whose two ends are equal.
    ports[0].port = ports[0].port_end = 80;
    ports[1] = ports[0];
    ports[1].port = ports[1].port_end = 0;
    // One bad entry fails the whole call, although the first entry is valid.
    EXPECT_EQ(nimbex_update_service_port(ctx.get(), ports, 2), 1000001) << "port 0";
    ports[1].port = ports[1].port_end = 443;
    EXPECT_EQ(nimbex_update_service_port(ctx.get(), ports, 2), 0);
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["ports"][1]["port"].asInt(), 443);
    // The journal numbers the entries from 0, so port1 is the second one, and a single port is
    // written as a range, 443-443.
    EXPECT_EQ(node.journal().back()["port1"].asString(), "WebAdministration/ TCP 443-443");
}

TEST_F(Lib, DynamicDns)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx(nullptr));
    // The status can be read without a context; setting it takes one.
    EXPECT_EQ(nimbex_get_ddns_status(nullptr), 0);
    EXPECT_EQ(nimbex_set_ddns_status(ctx.get(), 1), 0);
    EXPECT_EQ(nimbex_get_ddns_status(nullptr), 1);
    Json::Value ddns = cloud()["devices"][cloudtest::device_id]["ddns"];
    EXPECT_TRUE(ddns["enabled"].asBool());
    EXPECT_EQ(ddns["region"].asString(), "GLB");

    int64_t next = 0;
    // Taken before the call, so both lower bounds hold even if the clock moves on while it runs.
    int64_t before = time(nullptr);
    EXPECT_EQ(nimbex_device_update_info(ctx.get(), &next), 0);
    EXPECT_GE(next, before + 600);
    EXPECT_EQ(cloud()["devices"][cloudtest::device_id]["ddns"]["address"].asString(), "203.0.113.7");
    // Update times are kept per slot, and this one lands in slot 0.
    EXPECT_GE(settings()["ddns_update_time"]["0"].asInt64(), before);
    std::strcpy(ctx->ddns_interface, "wan2");
    EXPECT_EQ(nimbex_device_update_info(ctx.get(), &next), 1040003) << "no address on wan2";

    cloudtest::set_setting(node, "yid_device_id", "gone");
    // The context still names wan2, so 1020001 in place of 1040003 shows that the device record is
    // looked up before the address.
    EXPECT_EQ(nimbex_device_update_info(ctx.get(), &next), 1020001);

    char host[YCLOUD_HOST_LEN + 1];
    // A null region gives the default host; a named region such as CHN can have its own.
    EXPECT_EQ(ycloud_util_get_host("region_ddns", nullptr, host), 0);
    EXPECT_STREQ(host, "ddns.example.net");
    EXPECT_EQ(ycloud_util_get_host("region_ddns", "CHN", host), 0);
    EXPECT_STREQ(host, "ddns.example.cn");
    EXPECT_EQ(ycloud_util_get_host("nothing", nullptr, host), 1040002);

    EXPECT_EQ(ycloud_util_notify_porter(2), 0);
    EXPECT_EQ(node.read_file("/var/run/ycloud_porter.notice"), "2\n");
    // 2 is accepted and written to the notice file with a newline; 3 is out of range.
    EXPECT_EQ(ycloud_util_notify_porter(3), 1000001);
}

TEST_F(Lib, ReportsLocationAndAddressChecks)
{
    cloudtest::bound_device(node);
    Ctx ctx(ycloud_init_ctx(nullptr));
    char reply[1024] = {0};
    EXPECT_EQ(ycloud_report_uninit_device(ctx.get(), "bogus", reply, sizeof reply), 1000001);
    EXPECT_EQ(ycloud_report_uninit_device(ctx.get(), "offline", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "{\"status\":\"offline\"}");
    // Index 0 holds the offline report, so the refused "bogus" one was not recorded.
    EXPECT_EQ(cloud()["uninit_reports"][0]["status"].asString(), "offline");
    EXPECT_EQ(ycloud_report_uninit_device(nullptr, "offline", reply, sizeof reply), 1000001);

    char geo[1024];
    EXPECT_EQ(ycloud_get_geoinfo(ctx.get(), nullptr, geo, sizeof geo), 0);
    EXPECT_STREQ(geo, "{\"country\":\"DE\",\"city\":\"Berlin\"}");
    char small[8];
    // The reply does not fit in 8 bytes and is refused with the same code that the settings
    // getters use.
    EXPECT_EQ(ycloud_get_geoinfo(ctx.get(), nullptr, small, sizeof small), 1010001);

    // Each check accepts its own address family only, an IPv4 address needs all four parts, and
    // null counts as invalid.
    EXPECT_EQ(util_is_valid_ipv4("192.0.2.1"), 1);
    EXPECT_EQ(util_is_valid_ipv4("192.0.2"), 0);
    EXPECT_EQ(util_is_valid_ipv4("::1"), 0);
    EXPECT_EQ(util_is_valid_ipv6("2001:db8::1"), 1);
    EXPECT_EQ(util_is_valid_ipv6("192.0.2.1"), 0);
    EXPECT_EQ(util_is_valid_ipv6(nullptr), 0);
}

TEST_F(Lib, PrintersWriteOneDocumentALine)
{
    testing::internal::CaptureStdout();
    // The quotes and the newline inside the message are escaped, so the document stays on one
    // line; the line end comes from the printer.
    json_output_print_general_msg(-995, "bad \"value\"\n");
    json_output_print_general_result(0, "add p/1 success\n", "p/1");
    json_object *obj = json_object_new_object();
    json_object_object_add(obj, "a", json_object_new_array());
    json_output_print(obj);
    // The printer leaves ownership with the caller. The array belongs to `obj` since the add and
    // goes with it.
    json_object_put(obj);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "{\"code\":-995,\"message\":\"bad \\\"value\\\"\\n\"}\n"
              "{\"code\":0,\"message\":\"add p/1 success\\n\",\"result\":\"p/1\"}\n"
              "{\"a\":[]}\n");
}

TEST_F(Lib, PrintedReceiverListKeepsRegistrationIdsOutOfTheJournal)
{
    json_object *doc = json_object_new_object();
    json_object *list = json_object_new_array();
    // One entry has an id to hide, the other an empty one, which must be printed as an empty
    // string.
    for (const char *reg : {"reg-token-secret", ""}) {
        json_object *entry = json_object_new_object();
        json_object_object_add(entry, "pair_id", json_object_new_string("p1"));
        json_object_object_add(entry, "receiver_reg_id", json_object_new_string(reg));
        json_object_array_add(list, entry);
    }
    json_object_object_add(doc, "result", list);
    testing::internal::CaptureStdout();
    json_output_print(doc);
    std::string out = testing::internal::GetCapturedStdout();
    json_object_put(doc);
    EXPECT_EQ(out, "{\"result\":[{\"pair_id\":\"p1\",\"receiver_reg_id\":\"reg-token-secret\"},"
                   "{\"pair_id\":\"p1\",\"receiver_reg_id\":\"\"}]}\n")
        << "the document itself is printed whole";
    std::string journal = journal_text();
    EXPECT_EQ(journal.find("reg-token-secret"), std::string::npos) << journal;
    // The journal holds the document as a string inside a JSON line, so its quotes carry
    // backslashes: the text searched for is receiver_reg_id\":\"***.
    EXPECT_NE(journal.find("receiver_reg_id\\\":\\\"***"), std::string::npos) << journal;
}
