// list and send.
#include "pushctl_fixture.h"

namespace {

// Runs list and send against a prepared cloud state and checks both the printed output and the
// arguments that reached the library. The receivers below are the common starting point: p1 has
// all its fields, p2 is sparse and disabled, and p3 sits under a different device_id and appears
// in no expected list. The list tests cover filtering, paging and both formats. The send tests
// extend the state with a receiver whose push fails, then cover id parsing, partial failure, file
// messages and the size limit.
const char *const two_receivers = R"({
  "p1": {"device_id": "d0000000000000000000000000000001", "source_id": "src1",
         "receiver_reg_id": "reg-1", "receiver_app_id": "app.one", "receiver_app_name": "One",
         "receiver_app_display_name": "App One", "receiver_app_version": "1.2",
         "receiver_device_type": "phone", "receiver_device_name": "Phone",
         "receiver_os_type": "ios", "receiver_os_version": "17", "receiver_locale": "en-US",
         "receiver_type": "mobile", "enabled": 1, "receiver_user_id": "u1",
         "receiver_user_type": "admin", "created_at": "2024-01-02T03:04:05Z",
         "updated_at": "2024-01-03T03:04:05Z", "user_id": "alice@example.com",
         "reg_id_status": 0, "str_reg_id_status": "valid"},
  "p2": {"device_id": "d0000000000000000000000000000001", "source_id": "src2",
         "receiver_os_type": "email", "enabled": 0, "reg_id_status": -2,
         "str_reg_id_status": "expired"},
  "p3": {"device_id": "d0000000000000000000000000000002", "source_id": "src1"}
})";

// One line per field in a fixed order, closed by an empty line that separates receivers. The
// stored number 1 for enabled is expected as "true".
const char *const p1_plain = "pair_id: p1\n"
                             "source_id: src1\n"
                             "receiver_reg_id: reg-1\n"
                             "receiver_app_id: app.one\n"
                             "receiver_app_name: One\n"
                             "receiver_app_display_name: App One\n"
                             "receiver_app_version: 1.2\n"
                             "receiver_device_type: phone\n"
                             "receiver_device_name: Phone\n"
                             "receiver_os_type: ios\n"
                             "receiver_os_version: 17\n"
                             "receiver_locale: en-US\n"
                             "receiver_type: mobile\n"
                             "enabled: true\n"
                             "receiver_user_id: u1\n"
                             "receiver_user_type: admin\n"
                             "created_at: 2024-01-02T03:04:05Z\n"
                             "updated_at: 2024-01-03T03:04:05Z\n"
                             "user_id: alice@example.com\n"
                             "reg_id_status: 0\n"
                             "str_reg_id_status: valid\n"
                             "\n";

// Fields missing from the stored record still get their line, with nothing after the colon and
// space. This keeps the number and order of lines the same for each receiver.
const char *const p2_plain = "pair_id: p2\n"
                             "source_id: src2\n"
                             "receiver_reg_id: \n"
                             "receiver_app_id: \n"
                             "receiver_app_name: \n"
                             "receiver_app_display_name: \n"
                             "receiver_app_version: \n"
                             "receiver_device_type: \n"
                             "receiver_device_name: \n"
                             "receiver_os_type: email\n"
                             "receiver_os_version: \n"
                             "receiver_locale: \n"
                             "receiver_type: \n"
                             "enabled: false\n"
                             "receiver_user_id: \n"
                             "receiver_user_type: \n"
                             "created_at: \n"
                             "updated_at: \n"
                             "user_id: \n"
                             "reg_id_status: -2\n"
                             "str_reg_id_status: expired\n"
                             "\n";

// Same fields and order as the plain form, but enabled is a JSON boolean and reg_id_status a bare
// number.
const char *const p1_json =
    "{\"pair_id\":\"p1\",\"source_id\":\"src1\",\"receiver_reg_id\":\"reg-1\","
    "\"receiver_app_id\":\"app.one\",\"receiver_app_name\":\"One\","
    "\"receiver_app_display_name\":\"App One\",\"receiver_app_version\":\"1.2\","
    "\"receiver_device_type\":\"phone\",\"receiver_device_name\":\"Phone\","
    "\"receiver_os_type\":\"ios\",\"receiver_os_version\":\"17\",\"receiver_locale\":\"en-US\","
    "\"receiver_type\":\"mobile\",\"enabled\":true,\"receiver_user_id\":\"u1\","
    "\"receiver_user_type\":\"admin\",\"created_at\":\"2024-01-02T03:04:05Z\","
    "\"updated_at\":\"2024-01-03T03:04:05Z\",\"user_id\":\"alice@example.com\","
    "\"reg_id_status\":0,\"str_reg_id_status\":\"valid\"}";

}  // namespace

TEST_F(Pushctl, ListPlainText)
{
    cloudtest::set_cloud(node, "receivers", two_receivers);
    ts::Result r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("list success\n[notification 1]\n") + p1_plain +
                         "[notification 2]\n" + p2_plain);
    // Without options the call carries an empty source id, offset 0 and limit 200. Comparing with
    // a list of one entry also proves that a single call was made.
    EXPECT_EQ(calls("ycloud_generic_get_receiver_device_list"), (std::vector<Words>{{"", "0", "200"}}));

    // The number in "[notification 1]" is the position in this output, not in the stored set: p2
    // was second before and is first once the filter drops p1.
    r = run({"list", "-k", "src2"});
    EXPECT_EQ(r.out, std::string("list success\n[notification 1]\n") + p2_plain);
    r = run({"list", "--source_id", "none"});
    EXPECT_EQ(r.out, "list success\n") << "an empty list";
}

TEST_F(Pushctl, ListJson)
{
    cloudtest::set_cloud(node, "receivers", two_receivers);
    // A limit of 1 keeps p1 and drops p2, so the expected array has one element. The message keeps
    // its line break, which JSON writes as the two characters \n.
    ts::Result r = run({"list", "-u", "json", "-o", "1"});
    EXPECT_EQ(r.out, std::string("{\"code\":0,\"message\":\"list success\\n\",\"result\":[") +
                         p1_json + "]}\n");
    // An empty list must still give "result" as an empty array, so a reader of the JSON can loop
    // over it without a special case.
    r = run({"list", "-u", "json", "-k", "none"});
    EXPECT_EQ(r.out, "{\"code\":0,\"message\":\"list success\\n\",\"result\":[]}\n");
    EXPECT_TRUE(cloudtest::parse(r.out)["result"].isArray());
}

TEST_F(Pushctl, ListPagingValuesArePassedUnchanged)
{
    // Each pair holds the options and the source id, offset and limit expected in the call. The
    // first entry names std::pair, which fixes the element type for the entries after it. "-3"
    // works as a value because an option with a required argument takes the next word even when it
    // starts with a dash.
    for (auto [opts, passed] : {std::pair{Words{"-o", "500"}, Words{"", "0", "500"}},
                                {Words{"--limit", "0"}, Words{"", "0", "0"}},
                                {Words{"-n", "-3", "-o", "5"}, Words{"", "-3", "5"}},
                                {Words{"--offset", "7", "-k", "s"}, Words{"s", "7", "200"}}}) {
        // Clears the call log, so the comparison below sees the call of this round and none from
        // earlier rounds.
        node.remove("/var/log/calls.jsonl");
        Words args = opts;
        args.insert(args.begin(), "list");
        ts::Result r = run(args);
        EXPECT_EQ(calls("ycloud_generic_get_receiver_device_list"), (std::vector<Words>{passed}))
            << opts[1];
        // Picks the rounds with a limit of 500 or 0 or an offset of -3. The tool hands these on
        // untouched and the library rejects them; the round with offset 7 is checked for its
        // arguments only.
        if (passed[2] == "500" || passed[2] == "0" || passed[1] == "-3") {
            EXPECT_EQ(r.out, "list failed with error 1030005\n") << "the library's range";
            // A process exit status keeps only the low eight bits of the returned code on POSIX
            // systems: 1030005 = 4023 * 256 + 117, which leaves 117.
            EXPECT_EQ(r.status, status_of(1030005));
        }
    }
    ts::Result r = run({"list", "-o", "500", "-u", "json"});
    // On an error the document has no "result" member at all, unlike the empty array of a
    // successful empty list.
    EXPECT_EQ(r.out, "{\"code\":1030005,\"message\":\"list failed with error 1030005\\n\"}\n");
}

namespace {

struct Sending : Pushctl {
    void SetUp() override
    {
        // The base set-up comes first, since the lines after it write into the node.
        Pushctl::SetUp();
        cloudtest::set_cloud(node, "receivers", two_receivers);
        // p4 is enabled and has the same device_id as p1 and p2, so it fails only through the push
        // failure entry set next. That gives a second kind of failure beside the disabled p2.
        cloudtest::set_cloud(node, "receivers/p4",
                             R"({"device_id": "d0000000000000000000000000000001", "enabled": 1})");
        cloudtest::set_cloud(node, "push_failures/p4", R"({"code": 4001, "message": "token expired"})");
    }
    Words sent_ids() const
    {
        // Takes the latest call, because a test may send several times. Positions 1 and 2 are the
        // id list and its count, as the full argument list further down shows. At least one send
        // must have been made before.
        Words args = calls("ycloud_generic_send_push_notification_ex").back();
        return {args[1], args[2]};
    }
};

}  // namespace

TEST_F(Sending, PairIdsFromCommasAndRepeatedOptions)
{
    // The empty piece and the trailing comma add nothing: three commas, but a count of 2.
    ts::Result r = run({"send", "-a", "p1,,p4,", "-p", "hi"});
    EXPECT_EQ(sent_ids(), (Words{"pair_ids=p1,p4", "pair_id_count=2"}));
    // The same two ids split over two options, the second with a leading comma, must give the same
    // request as the single option did.
    r = run({"send", "-a", "p1", "--pair_ids", ",p4", "-p", "hi"});
    EXPECT_EQ(sent_ids(), (Words{"pair_ids=p1,p4", "pair_id_count=2"}));

    r = run({"send", "-a", "p1", "-p", "hello", "-k", "src1", "-s", "Title", "-q", R"({"a":1})",
             "-d", R"({"prio":"high"})", "-i", R"({"badge":1})", "-m", R"({"im":true})", "-c"});
    EXPECT_EQ(r.out, "send success\n") << "no failed block";
    EXPECT_EQ(r.status, 0);
    // Fixes the order of all eleven logged arguments; other tests rely on it by index, with the
    // file at 9 and the sync flag at 10. Without -t the file is logged as "(null)".
    EXPECT_EQ(calls("ycloud_generic_send_push_notification_ex").back(),
              (Words{"source_id=src1", "pair_ids=p1", "pair_id_count=1", "message=hello",
                     "title=Title", "data={\"a\":1}", "android={\"prio\":\"high\"}",
                     "apns={\"badge\":1}", "im={\"im\":true}", "file=(null)", "sync=1"}));
    // Index 2 is the third send of this test, after the two that checked the id parsing.
    Json::Value note = cloud()["notifications"][2];
    EXPECT_EQ(note["im"].asString(), "{\"im\":true}");
    EXPECT_TRUE(note["sync"].asBool());
    EXPECT_EQ(note["delivered"][0].asString(), "p1");
}

TEST_F(Sending, FailedReceiversInBothFormats)
{
    // The columns are 26, 80 and 8 wide, so the seven-digit 1030008 is followed by one space and
    // 4001 by four. "ghost%s" must come out unchanged, which shows that an id is printed as data
    // and not read as a format.
    const std::string table =
        "failed receiver devices:\n"
        "pair_id                   message                                                                         code    \n"
        "p2                        receiver disabled                                                               1030008 \n"
        "p4                        token expired                                                                   4001    \n"
        "ghost%s                   receiver not found                                                              1030004 \n"
        "\n";
    ts::Result r = run({"send", "-a", "p1,p2,p4,ghost%s", "-p", "hi"});
    // p1 was reached, so the send counts as a success with status 0 although three of the four
    // receivers are in the table.
    EXPECT_EQ(r.out, "send success\n" + table);
    EXPECT_EQ(r.status, 0);

    r = run({"send", "-u", "json", "-a", "p1,p2", "-p", "hi"});
    EXPECT_EQ(r.out, "{\"code\":0,\"message\":\"send success\\n\",\"failed_receiver_devices\":["
                     "{\"pair_id\":\"p2\",\"message\":\"receiver disabled\",\"code\":1030008}]}\n");

    // Nobody reached: the error, and still who failed.
    r = run({"send", "-u", "json", "-a", "p2,p4", "-p", "hi"});
    // With p1 left out no receiver is reached, and the code changes from 0 to 1030010. The failure
    // entries are reported all the same, in the order the ids were given.
    EXPECT_EQ(r.out, "{\"code\":1030010,\"message\":\"send failed with error 1030010\\n\","
                     "\"failed_receiver_devices\":["
                     "{\"pair_id\":\"p2\",\"message\":\"receiver disabled\",\"code\":1030008},"
                     "{\"pair_id\":\"p4\",\"message\":\"token expired\",\"code\":4001}]}\n");
    EXPECT_EQ(r.status, status_of(1030010));
    r = run({"send", "-a", "p2", "-p", "hi"});
    EXPECT_EQ(r.out, "send failed with error 1030010\n"
                     "failed receiver devices:\n"
                     "pair_id                   message                                                                         code    \n"
                     "p2                        receiver disabled                                                               1030008 \n"
                     "\n");

    // Makes the library call itself fail, as opposed to single receivers failing. The document
    // then carries the error with an empty array. This step stands at the end, after the runs that
    // need the normal answers.
    cloudtest::fail(node, "ycloud_generic_send_push_notification_ex", 1030001);
    r = run({"send", "-u", "json", "-a", "p1", "-p", "hi"});
    EXPECT_EQ(r.out, "{\"code\":1030001,\"message\":\"send failed with error 1030001\\n\","
                     "\"failed_receiver_devices\":[]}\n");
}

TEST_F(Sending, MessageFromAFile)
{
    node.write_file("/tmp/note.txt", "from the file");
    // Gives both a file and -p to show which one wins: the by-file call is made, the other is not,
    // and the stored message is the file's text.
    ts::Result r = run({"send", "-a", "p1", "-t", "/tmp/note.txt", "-p", "ignored"});
    EXPECT_EQ(r.out, "send success\n");
    EXPECT_FALSE(called("ycloud_generic_send_push_notification_ex"));
    Words args = calls("ycloud_generic_send_push_notification_by_file_ex").at(0);
    EXPECT_EQ(args[9], "file=/tmp/note.txt");
    EXPECT_EQ(args[10], "sync=0");
    EXPECT_EQ(cloud()["notifications"][0]["message"].asString(), "from the file");

    r = run({"send", "-a", "p1", "--file_path", "/tmp/missing.txt"});
    // The whole output is this one line, so a send that fails on its file prints no table of
    // receivers.
    EXPECT_EQ(r.out, "send failed with error 1030006\n");
    EXPECT_EQ(r.status, status_of(1030006));
}

TEST_F(Sending, MoreThan256PairIdsAreRefusedWhole)
{
    std::string ids;
    // Makes id0 to id249 here and id250 to id256 below, 250 + 7 = 257 ids, one above the limit.
    // Neither part is too long alone, so the refusal depends on the count carried over from the
    // first -a to the second.
    for (int i = 0; i < 250; ++i)
        ids += "id" + std::to_string(i) + ",";
    std::string more;
    for (int i = 250; i < 257; ++i)
        more += "id" + std::to_string(i) + ",";
    ts::Result r = run({"send", "-a", ids, "-a", more, "-p", "hi"});
    EXPECT_EQ(r.out, "send refused: more than 256 pair_ids\n");
    EXPECT_EQ(r.status, status_of(-995));
    // The same 257 ids in a single option must be refused too. In JSON the refusal has an empty
    // array, as no receiver was tried.
    r = run({"send", "-a", ids + more, "-p", "hi", "-u", "json"});
    EXPECT_EQ(r.out, "{\"code\":-995,\"message\":\"send refused: more than 256 pair_ids\\n\","
                     "\"failed_receiver_devices\":[]}\n");
    EXPECT_FALSE(called("ycloud_generic_send_push_notification_ex"));

    // Exactly 256 are sent.
    more.pop_back();
    // With the final comma gone, the cut at the last remaining comma drops id256. That leaves
    // id250 to id255, and 250 + 6 = 256 ids, which just fit.
    more = more.substr(0, more.rfind(','));
    r = run({"send", "-a", ids + more, "-p", "hi"});
    EXPECT_EQ(sent_ids()[1], "pair_id_count=256");
    // The first 30 characters are the text up to the end of the code. The rest, a table of the
    // failed ids, is left out of the comparison.
    EXPECT_EQ(r.out.substr(0, 30), "send failed with error 1030010") << "nobody of them exists";
}
