// Stored settings, the state files, the journal and injected faults.
#include "lib_fixture.h"

#include <cstring>

using cloudtest::lib_calls;

TEST_F(Lib, SettingIsStoredInTheNodeRootAndReadBack)
{
    char buf[16];
    // Filled with junk so that the empty string below proves the getter writes the buffer even
    // when it fails.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(yid_sys_get_bind_mode(buf, sizeof buf), 1010002) << "nothing stored yet";
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(yid_sys_set_bind_mode("centralized"), 0);
    EXPECT_EQ(settings()["bind_mode"].asString(), "centralized");
    EXPECT_EQ(yid_sys_get_bind_mode(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "centralized");

    char small[8];
    // "centralized" needs 12 bytes with its terminator: it fits in 16 but not in 8.
    EXPECT_EQ(yid_sys_get_bind_mode(small, sizeof small), 1010001);
    EXPECT_STREQ(small, "") << "a value that does not fit is not cut";

    EXPECT_EQ(yid_sys_set_ddns_interface(nullptr), 0);
    // Returns 0, not 1010002: a stored empty value is different from one that was never stored.
    EXPECT_EQ(yid_sys_get_ddns_interface(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "no value stores an empty one";

    EXPECT_EQ(yid_sys_set_config_region("CHN"), 0);
    EXPECT_EQ(yid_sys_get_region(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "CHN");

    struct stat st;
    ASSERT_EQ(stat(node.path("/etc/ycloud/settings.json").c_str(), &st), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings hold tokens";
}

TEST_F(Lib, SlottedSettings)
{
    char buf[64];
    // Manual addresses have the slots 0 and 1; the calls with 2 and -1 are refused as bad
    // arguments.
    EXPECT_EQ(yid_sys_set_manual_ddns(1, "198.51.100.4"), 0);
    EXPECT_EQ(yid_sys_set_manual_ddns(0, ""), 0);
    EXPECT_EQ(yid_sys_set_manual_ddns(2, "x"), 1000001);
    EXPECT_EQ(yid_sys_get_manual_ddns(1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "198.51.100.4");
    EXPECT_EQ(yid_sys_get_manual_ddns(-1, buf, sizeof buf), 1000001);

    // Update times have the slots 0 to 3. They are stored as integers and read back as text,
    // negative ones included.
    EXPECT_EQ(yid_sys_set_ddns_update_time(3, 1700000123), 0);
    EXPECT_EQ(yid_sys_set_ddns_update_time(2, -5), 0);
    EXPECT_EQ(yid_sys_set_ddns_update_time(4, 1), 1000001);
    EXPECT_EQ(yid_sys_get_ddns_update_time(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1700000123");
    EXPECT_EQ(yid_sys_get_ddns_update_time(2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-5");
    // Slot 0 is valid but empty, hence "not stored" and not "bad argument" as for slot 4.
    EXPECT_EQ(yid_sys_get_ddns_update_time(0, buf, sizeof buf), 1010002);
    EXPECT_EQ(settings()["ddns_update_time"]["3"].asInt64(), 1700000123);

    // Stored by interface and then by slot, so eth2 finds nothing although eth1 has a value.
    cloudtest::set_setting(node, "tmp_external_ip/eth1/1", "192.0.2.9");
    EXPECT_EQ(yid_sys_get_tmp_external_ip("eth1", 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "192.0.2.9");
    EXPECT_EQ(yid_sys_get_tmp_external_ip("eth2", 1, buf, sizeof buf), 1010002);

    EXPECT_EQ(yid_sys_set_centralized_mode_access_token("bob@example.com", "tok-b"), 0);
    EXPECT_EQ(yid_sys_get_centralized_mode_access_token("bob@example.com", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "tok-b");
    EXPECT_EQ(yid_sys_get_centralized_mode_access_token("eve@example.com", buf, sizeof buf),
              1010002);

    // Takes no value: it copies the stored hw_serial_number and so fails until there is one.
    EXPECT_EQ(yid_sys_set_conf_hw_serial_number(), 1010002) << "no board serial yet";
    cloudtest::set_setting(node, "hw_serial_number", "SN-9");
    EXPECT_EQ(yid_sys_set_conf_hw_serial_number(), 0);
    EXPECT_EQ(settings()["conf_hw_serial_number"].asString(), "SN-9");
}

TEST_F(Lib, EveryCallIsJournaledWithTokensMasked)
{
    // The order of the calls from here on matters, because the checks below pick journal entries
    // by index.
    Ctx ctx(ycloud_init_ctx_ex());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ycloud_set_auth_token(ctx.get(), "secret-access-1"), 0);
    EXPECT_EQ(ycloud_set_refresh_token(ctx.get(), "secret-refresh-1"), 0);
    EXPECT_EQ(yid_sys_set_device_token("secret-device-1"), 0);
    EXPECT_EQ(yid_sys_set_centralized_mode_refresh_token("bob", "secret-member-1"), 0);
    char buf[16];
    // Nothing is stored, so this fails; the result is checked through the journal entry further
    // down.
    yid_sys_get_yid(buf, sizeof buf);
    // Runs the cleanup now, which makes it entry 6. Left to the end of the test, it would come
    // after the calls of the context made below.
    ctx.reset();

    EXPECT_STREQ(Ctx(ycloud_init_ctx_ex())->access_token, "secret-access-1")
        << "the token was stored";
    std::string journal = journal_text();
    // Every secret in this test starts with "secret-", so one search covers them all.
    EXPECT_EQ(journal.find("secret-"), std::string::npos) << journal;
    auto calls = lib_calls(node);
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"ycloud_init_ctx_ex"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"ycloud_set_auth_token", "***"}));
    EXPECT_EQ(calls[4],
              (std::vector<std::string>{"yid_sys_set_centralized_mode_refresh_token", "bob", "***"}));
    // A getter is journaled with its buffer size, here 16, and not with the buffer.
    EXPECT_EQ(calls[5], (std::vector<std::string>{"yid_sys_get_yid", "16"}));
    EXPECT_EQ(node.journal()[5]["ret"].asString(), "1010002");
    EXPECT_EQ(calls[6], (std::vector<std::string>{"ycloud_cleanup_ctx", "ctx"}));
}

TEST_F(Lib, InjectedFaults)
{
    // Given a count of 2, the fault hits two calls and the third one works; the fault on the next
    // line has no count and stays until it is cleared.
    cloudtest::fail(node, "yid_sys_get_device_name", 1020001, 2);
    cloudtest::fail(node, "ycloud_init_ctx_ex", 1);
    cloudtest::set_setting(node, "device_name", "box");
    char buf[32];
    EXPECT_EQ(yid_sys_get_device_name(buf, sizeof buf), 1020001);
    // An injected failure also leaves an empty string, like a real one.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(yid_sys_get_device_name(buf, sizeof buf), 1020001);
    EXPECT_EQ(yid_sys_get_device_name(buf, sizeof buf), 0) << "the fault was used up";
    EXPECT_STREQ(buf, "box");
    EXPECT_EQ(ycloud_init_ctx_ex(), nullptr) << "a lasting fault";
    EXPECT_EQ(ycloud_init_ctx_ex(), nullptr);
    // Marks the entry, so that an injected failure can be told from a real one in the journal.
    EXPECT_EQ(node.journal()[0]["fault"].asString(), "injected");

    cloudtest::sim(node, {"clear-faults"});
    Ctx ctx(ycloud_init_ctx_ex());
    EXPECT_TRUE(ctx);
}

TEST_F(Lib, UnreadableStateIsAnErrorThatIsLogged)
{
    node.write_file("/etc/ycloud/settings.json", "{ not json");
    char buf[16];
    EXPECT_EQ(yid_sys_get_yid(buf, sizeof buf), 1000002);
    // The setter has to read the document before it can change it, so it fails as well and leaves
    // the broken file as it was.
    EXPECT_EQ(yid_sys_set_yid("a"), 1000002);
    EXPECT_EQ(node.read_file("/etc/ycloud/settings.json"), "{ not json") << "nothing overwritten";
    EXPECT_NE(log_text().find("libycloud: yid_sys_get_yid failed: "), std::string::npos)
        << log_text();
}

TEST_F(Lib, ContextKinds)
{
    cloudtest::bound_device(node);
    // The context keeps this pointer, so `s` has to outlive it; declared first, it is destroyed
    // last.
    ycloud_settings s{};
    Ctx plain(ycloud_init_ctx(&s));
    ASSERT_TRUE(plain);
    EXPECT_STREQ(plain->yid, "") << "a plain context holds no account";
    EXPECT_EQ(plain->settings, &s);

    Ctx ex(ycloud_init_ctx_ex());
    ASSERT_TRUE(ex);
    EXPECT_STREQ(ex->yid, "alice@example.com");
    EXPECT_STREQ(ex->access_token, cloudtest::alice_access);
    EXPECT_STREQ(ex->refresh_token, cloudtest::alice_refresh);
    EXPECT_STREQ(ex->token_valid_period, "3600");
    EXPECT_EQ(ex->last_update_token_time, 1700000000);

    // Spoils two fields to show the two effects of a reset: the access token is loaded again from
    // the settings, while the device id is emptied, even though one is stored.
    std::strcpy(ex->access_token, "stale");
    std::strcpy(ex->device_id, "stale");
    EXPECT_EQ(reset_ycloud_ctx_conf(ex.get()), 0);
    EXPECT_STREQ(ex->access_token, cloudtest::alice_access);
    EXPECT_STREQ(ex->device_id, "");
    EXPECT_EQ(reset_ycloud_ctx_conf(nullptr), 1000001);

    device_info info;
    EXPECT_EQ(ycloud_get_device_info(plain.get(), &info), 0);
    // The plain context holds no account, so the name must come from the stored settings.
    EXPECT_STREQ(info.yid, "alice@example.com");
    // The status is the character '3', not the number 3.
    EXPECT_EQ(info.status, '3');
    EXPECT_STREQ(info.device_id, cloudtest::device_id);
    EXPECT_STREQ(info.device_name, "myrouter");
    EXPECT_EQ(ycloud_get_device_info(nullptr, &info), 1000001);
    // Cleaning up a null context must be harmless.
    ycloud_cleanup_ctx(nullptr);
}
