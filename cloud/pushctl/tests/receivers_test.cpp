// add, modify and delete.
#include "pushctl_fixture.h"

std::string add_help(const std::string &prog);
std::string modify_help(const std::string &prog);

namespace {

// The options -j, -n and -u are left out on purpose: tests add them to see the defaults, the
// refusals and the output format.
const Words full = {"-b", "reg-1", "-c", "Phone", "-d", "ios", "-e", "app.one", "-f", "1.2",
                    "-g", "phone", "-i", "17", "-k", "src1"};

// The extra options follow the full set in the order given, so a value that is refused or stops
// the reading is met after the valid ones.
Words add_args(Words extra)
{
    Words args = {"add"};
    args.insert(args.end(), full.begin(), full.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

TEST_F(Pushctl, AddPlainAndJson)
{
    ts::Result r = run(add_args({}));
    ASSERT_EQ(r.status, 0) << r.out;
    Json::Value receivers = cloud()["receivers"];
    // Must hold before the first member name is taken on the next line, hence an assertion that
    // ends the test.
    ASSERT_EQ(receivers.size(), 1u);
    std::string id = receivers.getMemberNames()[0];
    EXPECT_EQ(r.out, "add " + id + " success\n");
    EXPECT_EQ(receivers[id]["enabled"].asInt(), 1) << "enabled by default";
    // The logged call shows the value of -b masked as ***. Options that were not given arrive as
    // empty strings, except enabled, which arrives as 1.
    EXPECT_EQ(calls("ycloud_generic_add_receiver_device")[0],
              (Words{"receiver_reg_id=***", "receiver_device_name=Phone", "receiver_os_type=ios",
                     "receiver_app_id=app.one", "receiver_app_version=1.2",
                     "receiver_device_type=phone", "receiver_os_version=17", "source_id=src1",
                     "receiver_user_id=", "receiver_user_type=", "receiver_locale=",
                     "receiver_type=", "enabled=1"}));

    r = run(add_args({"-u", "json", "-q", "mobile", "--receiver_user_id", "u1", "-m", "admin"}));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string second;
    // Member names come in key order, not in the order of adding, so the new receiver is found as
    // the one that is not the first.
    for (const auto &name : cloud()["receivers"].getMemberNames())
        if (name != id)
            second = name;
    // The JSON message carries the whole plain text line, its line feed escaped, and the new id is
    // given again as the result.
    EXPECT_EQ(r.out, "{\"code\":0,\"message\":\"add " + second + " success\\n\",\"result\":\"" +
                         second + "\"}\n");
    Json::Value rec = cloud()["receivers"][second];
    EXPECT_EQ(rec["receiver_type"].asString(), "mobile");
    EXPECT_EQ(rec["receiver_user_id"].asString(), "u1");
    EXPECT_EQ(rec["receiver_user_type"].asString(), "admin");
}

TEST_F(Pushctl, AddLongOptionsAndCutValues)
{
    // Mixes the two long forms, --name=value and --name value, which must be read alike.
    ts::Result r = run({"add", "--receiver_reg_id=reg", "--receiver_device_name", "Phone",
                        "--receiver_os_type=android", "--receiver_app_id", "app",
                        "--receiver_app_version", "12345678901234567890", "--receiver_device_type",
                        "t", "--receiver_os_version", "9", "--source_id", "s",
                        "--enabled", "0", "--receiver_locale", "fr", "--output_format", "plain"});
    ASSERT_EQ(r.status, 0) << r.out;
    Json::Value rec = cloud()["receivers"][cloud()["receivers"].getMemberNames()[0]];
    // Twenty digits go in and the first sixteen are stored; the value is shortened without failing
    // the add.
    EXPECT_EQ(rec["receiver_app_version"].asString(), "1234567890123456") << "cut to 16";
    EXPECT_EQ(rec["receiver_os_type"].asString(), "android");
    EXPECT_EQ(rec["enabled"].asInt(), 0);
    EXPECT_EQ(rec["receiver_locale"].asString(), "fr");
}

TEST_F(Pushctl, AddFailuresAndRefusedValues)
{
    // The incomplete add does reach the library, so the error number is the library's and the call
    // counts in the total at the end of this test.
    ts::Result r = run({"add", "-b", "reg"});
    EXPECT_EQ(r.out, "add failed with error 1030002\n") << "the tool checks no MUST option";
    EXPECT_EQ(r.status, status_of(1030002));
    r = run({"add", "-b", "reg", "-u", "json"});
    // A failure in JSON has no result member, unlike a success.
    EXPECT_EQ(r.out, "{\"code\":1030002,\"message\":\"add failed with error 1030002\\n\"}\n");

    struct Case {
        Words opts;
        std::string out;
        int status;
    };
    const std::string bad_j = "failed with enable only allow 0 or 1\n";
    const std::string bad_n = "receiver_locale only allow 2~5 characters\n";
    // Each case needs at least two words in opts, since the failure text below prints the first
    // two. Both refusals end with -995, seen as exit status 29.
    for (const Case &c : {
             Case{{"-j", "x"}, bad_j, status_of(-995)},
             Case{{"-j", "-1"}, bad_j, status_of(-995)},
             Case{{"-j", ""}, bad_j, status_of(-995)},
             Case{{"-n", "e"}, bad_n, status_of(-995)},
             Case{{"-n", "abcdef"}, bad_n, status_of(-995)},
             // Reading stopped before -u: plain text.
             Case{{"-j", "x", "-u", "json"}, bad_j, status_of(-995)},
             Case{{"-u", "json", "-j", "x"},
                  "{\"code\":-995,\"message\":\"failed with enable only allow 0 or 1\\n\"}\n",
                  status_of(-995)},
             Case{{"-u", "json", "--receiver_locale", "abcdef"},
                  "{\"code\":-995,\"message\":\"receiver_locale only allow 2~5 characters\\n\"}\n",
                  status_of(-995)},
         }) {
        r = run(add_args(c.opts));
        EXPECT_EQ(r.out, c.out) << c.opts[0] << " " << c.opts[1];
        EXPECT_EQ(r.status, c.status);
    }
    // The two calls are the bare adds at the top, one plain and one JSON; the eight cases of the
    // loop add none.
    EXPECT_EQ(calls("ycloud_generic_add_receiver_device").size(), 2u)
        << "refused values reach no library call";
}

TEST_F(Pushctl, AddEnabledAndLocaleValues)
{
    // The first pair fixes the element type, so the others can be plain braces. Leading digits are
    // read as the number: 7abc is stored as 7, while x in the test above is refused.
    for (auto [value, stored] : {std::pair{"5", 5}, {"7abc", 7}, {"0", 0}, {"1", 1}}) {
        // The state is put back in each round; otherwise receivers of earlier rounds would remain
        // and the first member name could belong to one of them.
        node.remove("/var/lib/ycloud/cloud.json");
        cloudtest::load_cloud(node, cloudtest::service_state());
        ts::Result r = run(add_args({"-j", value, "-n", "en-US"}));
        ASSERT_EQ(r.status, 0) << r.out;
        Json::Value rec = cloud()["receivers"][cloud()["receivers"].getMemberNames()[0]];
        EXPECT_EQ(rec["enabled"].asInt(), stored) << value;
        EXPECT_EQ(rec["receiver_locale"].asString(), "en-US");
    }
}

TEST_F(Pushctl, AddHelpStops)
{
    // A complete, valid set comes before -a, yet add answers that option with its help and adds
    // nothing. The exit status is still 0.
    ts::Result r = run(add_args({"-a", "X"}));
    EXPECT_EQ(r.out, add_help(prog));
    EXPECT_EQ(r.status, 0);
    r = run({"add", "-u", "json", "-h", "-b", "reg"});
    // The help text comes out as plain text even in JSON mode, followed by an object with an empty
    // message and result.
    EXPECT_EQ(r.out, add_help(prog) + "{\"code\":0,\"message\":\"\",\"result\":\"\"}\n");
    EXPECT_EQ(r.status, 0);
    // The pair id was read before the unknown option stopped the reading, so it shows up as the
    // result although nothing was modified.
    r = run({"modify", "-u", "json", "-a", "p1", "--bogus"});
    EXPECT_EQ(r.out, modify_help(prog) + "{\"code\":0,\"message\":\"\",\"result\":\"p1\"}\n");
    EXPECT_FALSE(called("ycloud_generic_add_receiver_device"));
    EXPECT_FALSE(called("ycloud_generic_update_receiver_device"));
    EXPECT_FALSE(cloud().isMember("receivers"));
}

TEST_F(Pushctl, ModifyAndDelete)
{
    // The receiver is stored directly, which gives the test a known id. It starts with enabled at
    // 1 so that the check after the first modify can tell an untouched value from a cleared one.
    cloudtest::set_cloud(node, "receivers/p1",
                         R"({"device_id": "d0000000000000000000000000000001", "enabled": 1,
                             "receiver_os_type": "ios", "source_id": "src1"})");
    ts::Result r = run({"modify", "-a", "p1", "-c", "Tablet"});
    EXPECT_EQ(r.out, "modify p1 success\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(cloud()["receivers"]["p1"]["receiver_device_name"].asString(), "Tablet");
    // A modify without -j passes -1, where an add without it passes 1.
    EXPECT_EQ(calls("ycloud_generic_update_receiver_device")[0].back(), "enabled=-1")
        << "left unchanged";
    EXPECT_EQ(cloud()["receivers"]["p1"]["enabled"].asInt(), 1);

    r = run({"modify", "-u", "json", "--pair_id", "p1", "-j", "0"});
    EXPECT_EQ(r.out, "{\"code\":0,\"message\":\"modify p1 success\\n\",\"result\":\"p1\"}\n");
    EXPECT_EQ(cloud()["receivers"]["p1"]["enabled"].asInt(), 0);

    // A pair id is data, never a format.
    r = run({"modify", "-a", "a%sb%n%d", "-c", "x"});
    // Used as a printf format, the %s, %n and %d in this id would read or write through arguments
    // that do not exist; the id must come back letter for letter.
    EXPECT_EQ(r.out, "modify a%sb%n%d failed with error 1030004\n");
    EXPECT_EQ(r.status, status_of(1030004));
    // Here -u comes last and still gives JSON, because no earlier option stopped the reading.
    r = run({"modify", "-a", "gone", "-c", "x", "-u", "json"});
    EXPECT_EQ(r.out, "{\"code\":1030004,\"message\":\"modify gone failed with error 1030004\\n\"}\n");

    r = run({"delete", "-a", "%x%s"});
    EXPECT_EQ(r.out, "delete %x%s failed with error 1030004\n");
    r = run({"delete", "-u", "json", "-a", "gone"});
    EXPECT_EQ(r.out, "{\"code\":1030004,\"message\":\"delete gone failed with error 1030004\\n\"}\n");
    r = run({"delete", "-u", "json", "-a", "p1"});
    EXPECT_EQ(r.out, "{\"code\":0,\"message\":\"delete p1 success\\n\"}\n") << "a general message";
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(cloud()["receivers"].isMember("p1"));
    // p1 is gone by now, so the long option and the plain text answer need a new receiver.
    cloudtest::set_cloud(node, "receivers/p2", R"({"device_id": "d0000000000000000000000000000001"})");
    r = run({"delete", "--pair_id", "p2"});
    EXPECT_EQ(r.out, "delete p2 success\n");
    // The delete of p1 is in the log too, so the last call is the one to look at.
    EXPECT_EQ(calls("ycloud_generic_delete_receiver_device").back(), (Words{"p2"}));
}
