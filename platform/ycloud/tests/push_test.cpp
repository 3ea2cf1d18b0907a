// Push receivers and notifications.
#include "lib_fixture.h"

#include <cstring>

namespace {

// A complete record that the library accepts. Tests take a fresh copy and spoil one field, so the
// code they get can be traced to that field. The fields not set here, such as receiver_type and
// receiver_locale, are empty strings.
receiver_property phone(const char *source = "src1")
{
    receiver_property p{};
    std::strcpy(p.receiver_reg_id, "reg-token-secret");
    std::strcpy(p.receiver_device_name, "Phone");
    std::strcpy(p.receiver_os_type, "ios");
    std::strcpy(p.receiver_app_id, "app.one");
    std::strcpy(p.receiver_app_version, "1.2");
    std::strcpy(p.receiver_device_type, "phone");
    std::strcpy(p.receiver_os_version, "17");
    p.enabled = 1;
    std::strcpy(p.source_id, source);
    return p;
}

struct Push : Lib {
    void SetUp() override
    {
        // Comes first because it sets NODE_ROOT.
        Lib::SetUp();
        // Adding a receiver needs a registered device: with a device token that does not match,
        // the add fails with 1030001.
        cloudtest::bound_device(node);
        // Supplies the app names that the service record and the receiver list show for app.one.
        cloudtest::set_cloud(node, "apps/app.one", R"({"name": "One", "display_name": "App One"})");
    }
    std::string add(const receiver_property &p)
    {
        // Zeroed so that the returned string is well formed even if the call fails without writing
        // an id; EXPECT lets the test go on in that case.
        char id[YCLOUD_PAIR_ID_LEN + 1] = {0};
        EXPECT_EQ(ycloud_generic_add_receiver_device(&p, id), 0);
        return id;
    }
};

}  // namespace

TEST_F(Push, AddChecksTheRecordAndMasksTheRegistrationId)
{
    char id[YCLOUD_PAIR_ID_LEN + 1];
    receiver_property p = phone();
    p.receiver_app_version[0] = '\0';
    // A missing field gives 1030002; a filled field with an unknown value, as in the next two
    // cases, gives 1030003.
    EXPECT_EQ(ycloud_generic_add_receiver_device(&p, id), 1030002);
    p = phone();
    std::strcpy(p.receiver_os_type, "beos");
    EXPECT_EQ(ycloud_generic_add_receiver_device(&p, id), 1030003);
    p = phone();
    std::strcpy(p.receiver_type, "pager");
    EXPECT_EQ(ycloud_generic_add_receiver_device(&p, id), 1030003);

    std::string pair = add(phone());
    ASSERT_EQ(pair.size(), 32u);
    Json::Value r = cloud()["receivers"][pair];
    // The service needs the registration id in full; the masking applies to the journal, searched
    // below.
    EXPECT_EQ(r["receiver_reg_id"].asString(), "reg-token-secret");
    EXPECT_EQ(r["device_id"].asString(), cloudtest::device_id);
    EXPECT_EQ(r["receiver_app_display_name"].asString(), "App One");
    EXPECT_EQ(r["user_id"].asString(), "alice@example.com");
    EXPECT_EQ(journal_text().find("reg-token-secret"), std::string::npos);
    EXPECT_EQ(node.journal().back()["pair_id"].asString(), pair);

    cloudtest::set_setting(node, "device_token", "forged");
    // `p` still has the receiver type "pager", so getting 1030001 and not 1030003 shows that the
    // device is checked before the record.
    EXPECT_EQ(ycloud_generic_add_receiver_device(&p, id), 1030001) << "unregistered device";
}

TEST_F(Push, ModifyChangesGivenFieldsAndDeleteRemoves)
{
    std::string pair = add(phone());
    receiver_property change{};
    // A zeroed struct would mean "disable", so -1 stands for no change. Text fields use the empty
    // string for that.
    change.enabled = -1;
    std::strcpy(change.receiver_locale, "de-DE");
    EXPECT_EQ(ycloud_generic_update_receiver_device(pair.c_str(), &change), 0);
    Json::Value r = cloud()["receivers"][pair];
    EXPECT_EQ(r["receiver_locale"].asString(), "de-DE");
    EXPECT_EQ(r["receiver_device_name"].asString(), "Phone") << "empty fields stay";
    EXPECT_EQ(r["enabled"].asInt(), 1) << "-1 leaves it";
    // From here on 0 is a real value and switches the receiver off.
    change.enabled = 0;
    EXPECT_EQ(ycloud_generic_update_receiver_device(pair.c_str(), &change), 0);
    EXPECT_EQ(cloud()["receivers"][pair]["enabled"].asInt(), 0);
    EXPECT_EQ(ycloud_generic_update_receiver_device("nope", &change), 1030004);

    EXPECT_EQ(ycloud_generic_delete_receiver_device("nope"), 1030004);
    EXPECT_EQ(ycloud_generic_delete_receiver_device(pair.c_str()), 0);
    EXPECT_FALSE(cloud()["receivers"].isMember(pair));
}

TEST_F(Push, ListPagesThroughThisDevicesReceivers)
{
    std::string a = add(phone("src1")), b = add(phone("src2")), c = add(phone("src1"));
    // Belongs to another device but shares the source "src1", so it would turn up in both the full
    // and the filtered list if the device were not compared.
    cloudtest::set_cloud(node, "receivers/foreign",
                         R"({"device_id": "d0000000000000000000000000000002", "source_id": "src1"})");
    auto list = std::make_unique<receiver_list>();
    EXPECT_EQ(ycloud_generic_get_receiver_device_list(nullptr, 0, 200, list.get()), 0);
    ASSERT_EQ(list->count, 3u);
    // Entries come in the order in which they were added; the paging checks below build on that.
    EXPECT_STREQ(list->entries[0].pair_id, a.c_str());
    EXPECT_STREQ(list->entries[0].property.receiver_os_type, "ios");
    EXPECT_STREQ(list->entries[0].receiver_app_name, "One");
    EXPECT_STREQ(list->entries[0].str_reg_id_status, "valid");
    EXPECT_EQ(list->entries[0].property.enabled, 1);

    // The offset counts after filtering: "src1" leaves a and c, and skipping one gives c. Counted
    // over all receivers, it would have skipped a and kept c as well as b's place.
    EXPECT_EQ(ycloud_generic_get_receiver_device_list("src1", 1, 5, list.get()), 0);
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].pair_id, c.c_str());
    // Without a filter the list is a, b, c, so offset 1 with limit 1 gives b.
    EXPECT_EQ(ycloud_generic_get_receiver_device_list(nullptr, 1, 1, list.get()), 0);
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].pair_id, b.c_str());
    // An offset past the end is an empty page, not an error.
    EXPECT_EQ(ycloud_generic_get_receiver_device_list(nullptr, 9, 10, list.get()), 0);
    EXPECT_EQ(list->count, 0u);
    // The limit has to lie between 1 and 200 and the offset must not be negative; 200 itself was
    // accepted above.
    for (auto [offset, limit] : {std::pair{0, 0}, {0, 201}, {-1, 10}})
        EXPECT_EQ(ycloud_generic_get_receiver_device_list(nullptr, offset, limit, list.get()),
                  1030005) << offset << " " << limit;
}

TEST_F(Push, SendReportsEveryReceiverItCouldNotReach)
{
    std::string good = add(phone()), off = add(phone()), bad = add(phone());
    receiver_property disable{};
    // Zero switches the receiver off; the empty text fields leave the rest of its record alone.
    disable.enabled = 0;
    ASSERT_EQ(ycloud_generic_update_receiver_device(off.c_str(), &disable), 0);
    // Makes the service refuse this one receiver with a code and message of its own, which have to
    // come back unchanged.
    cloudtest::set_cloud(node, "push_failures/" + bad, R"({"code": 4001, "message": "expired"})");

    auto req = std::make_unique<push_request>();
    auto res = std::make_unique<push_result>();
    std::strcpy(req->message, "hello");
    std::strcpy(req->source_id, "src1");
    // make_unique zeroes the request, so the count starts at 0 and ends at 4.
    for (const std::string &id : {good, off, bad, std::string("ghost")})
        std::strcpy(req->pair_ids[req->pair_id_count++], id.c_str());
    // One receiver reached is enough for success, so a caller has to look at the result to learn
    // about the other three.
    EXPECT_EQ(ycloud_generic_send_push_notification_ex(req.get(), res.get(), nullptr, 1), 0);
    ASSERT_EQ(res->count, 3u);
    // Failures keep the order of the request: off, bad, ghost. The reachable receiver in front of
    // them takes no slot.
    EXPECT_STREQ(res->failed[0].pair_id, off.c_str());
    EXPECT_STREQ(res->failed[0].message, "receiver disabled");
    EXPECT_EQ(res->failed[0].code, 1030008);
    EXPECT_STREQ(res->failed[1].message, "expired");
    EXPECT_EQ(res->failed[1].code, 4001);
    EXPECT_STREQ(res->failed[2].pair_id, "ghost");
    EXPECT_EQ(res->failed[2].code, 1030004);
    Json::Value note = cloud()["notifications"][0];
    EXPECT_EQ(note["message"].asString(), "hello");
    EXPECT_TRUE(note["sync"].asBool());
    ASSERT_EQ(note["delivered"].size(), 1u);
    EXPECT_EQ(note["delivered"][0].asString(), good);
    EXPECT_EQ(note["failed"].size(), 3u);

    // The slots after the first still hold old ids; the count decides what is sent.
    req->pair_id_count = 1;
    std::strcpy(req->pair_ids[0], "ghost");
    EXPECT_EQ(ycloud_generic_send_push_notification_ex(req.get(), res.get(), nullptr, 0), 1030010)
        << "nobody reached";
    // The count went from 3 to 1, so the result is filled anew by each call and not appended to.
    EXPECT_EQ(res->count, 1u) << "and who failed is still reported";

    std::strcpy(req->pair_ids[0], good.c_str());
    std::strcpy(req->data, "{not json");
    // The receiver is the good one again, so the malformed data is what fails the call.
    EXPECT_EQ(ycloud_generic_send_push_notification_ex(req.get(), res.get(), nullptr, 0), 1030009);
    // Cleared so that the empty message is the one thing wrong in the next call.
    req->data[0] = '\0';
    req->message[0] = '\0';
    EXPECT_EQ(ycloud_generic_send_push_notification_ex(req.get(), res.get(), nullptr, 0), 1030002);
    req->pair_id_count = 257;
    // The message is still empty, so 1000001 in place of 1030002 shows that the count is checked
    // first.
    EXPECT_EQ(ycloud_generic_send_push_notification_ex(req.get(), res.get(), nullptr, 0), 1000001);
}

TEST_F(Push, SendTakesTheMessageFromAFileUnderTheNodeRoot)
{
    std::string good = add(phone());
    auto req = std::make_unique<push_request>();
    auto res = std::make_unique<push_result>();
    std::strcpy(req->pair_ids[0], good.c_str());
    req->pair_id_count = 1;
    node.write_file("/tmp/msg.txt", "from a file\n");
    // The path is the same one given to write_file: the library resolves it below the node root,
    // not in the real /tmp.
    EXPECT_EQ(ycloud_generic_send_push_notification_by_file_ex(req.get(), res.get(), "/tmp/msg.txt", 0),
              0);
    // The file's final newline is part of the message.
    EXPECT_EQ(cloud()["notifications"][0]["message"].asString(), "from a file\n");
    EXPECT_EQ(ycloud_generic_send_push_notification_by_file_ex(req.get(), res.get(), "/tmp/none", 0),
              1030006);
    node.write_file("/tmp/big.txt", std::string(1025, 'x'));
    // A file of 1025 bytes is refused as a whole, with a code that differs from the one for a file
    // that cannot be read.
    EXPECT_EQ(ycloud_generic_send_push_notification_by_file_ex(req.get(), res.get(), "/tmp/big.txt", 0),
              1030007) << "not cut";
    EXPECT_EQ(ycloud_generic_send_push_notification_by_file_ex(req.get(), res.get(), "/tmp", 0),
              1030006) << "a folder";
}
