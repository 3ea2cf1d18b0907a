// The table file: loading at start-up and on "rescan_cfg", what is kept on failures, how
// entries are read and how "show_services" renders them.
#include "kickd_fixture.h"

using kt::KickdNode;
using kt::parse;

namespace {

// Compared with the whole reply body, so spacing, member order and the final line feed all count.
const std::string ok_reply = "{\"data\":\"rescan_config() success.\",\"error\":0}\n";

// The tests expect -1032 for content that cannot be used and -1019 for a file that is not there.
std::string failed_reply(int error)
{
    return "{\"data\":\"rescan_config() failed.\",\"error\":" + std::to_string(error) + "}\n";
}

class Table : public KickdNode {
protected:
    // Only the "data" member, as a parsed value: comparisons made with it ignore spacing and
    // member order.
    Json::Value shown() { return call_json("show_services")["data"]; }
    // Writes `json` as the table file and reloads it; the reply text.
    std::string reload(const std::string &json)
    {
        table(json);
        // Only the body is handed back; svcinvoke's exit status is not checked here.
        return call("rescan_cfg").body;
    }
};

}  // namespace

TEST_F(Table, MissingFileAtStartThenAReloadFillsIt)
{
    start();
    // The first load runs before the log is set up: its records go to standard output.
    std::string path = node.path("/etc/networkmanagement/kickd.json");
    EXPECT_NE(console().find("ERROR [default] Open " + path + " failed."), std::string::npos) << console();
    EXPECT_NE(console().find("ERROR [default] Load configuration failed."), std::string::npos);
    // With nothing loaded, the table is rendered as null and the call still reports error 0.
    EXPECT_EQ(call("show_services").body, "{\"data\":null,\"error\":0}\n");

    EXPECT_EQ(reload("{\"IFUP\": [" + touch_action("up") + "]}"), ok_reply);
    // touch_action() writes no "Parameters", yet the rendering has the member, as null.
    Json::Value want = parse("{\"IFUP\":[{\"Cmd\":[\"touch\",\"" + marker("up") +
                             "\"],\"Parameters\":null,\"Type\":\"SHELLSCRIPT\"}]}");
    EXPECT_EQ(shown(), want);
    EXPECT_EQ(call("exec", "{\"flag\":\"4\"}").status, 0);
    // Polled for, because the reply to exec does not by itself show that the command has finished.
    EXPECT_TRUE(ts::wait_until([&] { return node.exists("/tmp/up"); }));
}

TEST_F(Table, FailedReloadsKeepTheTable)
{
    table("{\"IFUP\": [" + touch_action("old") + "]}");
    start();
    Json::Value before = shown();
    // Without this, a table that never loaded would be null both before and after, and the
    // comparisons below would prove nothing.
    ASSERT_TRUE(before.isMember("IFUP"));

    EXPECT_EQ(reload("{\"IFUP\": [ this is not json"), failed_reply(-1032));
    EXPECT_EQ(shown(), before);
    auto parse_errors = messages("Json parsing failed: ");
    ASSERT_EQ(parse_errors.size(), 1u);
    // Checks only that some text from the parser follows the prefix, so the test does not depend
    // on its wording.
    EXPECT_GT(parse_errors[0].size(), std::string("Json parsing failed: ").size());

    node.remove("/etc/networkmanagement/kickd.json");
    // Called directly, since reload() would write the file again.
    EXPECT_EQ(call("rescan_cfg").body, failed_reply(-1019));
    EXPECT_EQ(shown(), before);
    std::string path = node.path("/etc/networkmanagement/kickd.json");
    // Exactly one such record: the reload with broken JSON found its file and failed later, in
    // parsing.
    EXPECT_EQ(messages("Open "), std::vector<std::string>{"Open " + path + " failed."});

    // The old table stays in force for later requests.
    EXPECT_EQ(call("exec", "{\"flag\":\"4\"}").status, 0);
    EXPECT_TRUE(ts::wait_until([&] { return node.exists("/tmp/old"); }));
    // Every reload logged its result.
    EXPECT_EQ(messages("Exit -1032").size(), 2u);  // rescan_config and the handler
    EXPECT_EQ(messages("Exit -1019").size(), 2u);
}

TEST_F(Table, RootAndListShapes)
{
    const std::string a = "{\"Type\":\"SHELLSCRIPT\",\"Cmd\":[\"a\"]}";
    const std::string b = "{\"Type\":\"SHELLSCRIPT\",\"Cmd\":[\"b\"]}";
    const std::string c = "{\"Type\":\"SHELLSCRIPT\",\"Cmd\":[\"c\"]}";
    auto shown_as = [](const std::string &name) {
        return "{\"Cmd\":[\"" + name + "\"],\"Parameters\":null,\"Type\":\"SHELLSCRIPT\"}";
    };
    const std::string initial = "{\"IPSET\":[" + a + "]}";
    // The table expected after a failure depends on how far reading came. Text that does not parse
    // leaves the initial IPSET list in place. Text that parses replaces the old table, and what
    // was read before a bad entry stays: with the error in IFUP, its first entry "c" is kept, but
    // neither the "a" after the bad entry nor the new IPSET. IPUNSET is expected there too,
    // although its name sorts after IFUP, so the events are not read in name order.
    struct Case {
        const char *what;
        std::string file;
        std::string reply;
        std::string table;  // the rendering afterwards, "null" for none
    } cases[] = {
        {"null file", "null", ok_reply, "null"},
        {"comments", "// the table\n{\"IFUP\": [/* first */ " + b + "]}", ok_reply,
         "{\"IFUP\":[" + shown_as("b") + "]}"},
        {"array root: parsed, so the old table is gone", "[" + b + "]", failed_reply(-1032), "null"},
        {"not JSON: the old table stays", "{\"IFUP\": [", failed_reply(-1032),
         "{\"IPSET\":[" + shown_as("a") + "]}"},
        {"empty file", "", failed_reply(-1032), "{\"IPSET\":[" + shown_as("a") + "]}"},
        {"error in the middle of IFUP",
         "{\"IPUNSET\":[" + a + "],\"IFDOWN\":[" + b + "],\"IFUP\":[" + c +
             ",{\"Type\":\"SHELLSCRIPT\",\"Cmd\":[{\"x\":1}]}," + a + "],\"IPSET\":[" + b + "]}",
         failed_reply(-1032),
         "{\"IPUNSET\":[" + shown_as("a") + "],\"IFDOWN\":[" + shown_as("b") + "],\"IFUP\":[" +
             shown_as("c") + "]}"},
        {"entry that is text", "{\"IFDOWN\":[" + a + ",\"text\"]}", failed_reply(-1032),
         "{\"IFDOWN\":[" + shown_as("a") + "]}"},
        {"Type an array", "{\"IFDOWN\":[{\"Type\":[\"SHELLSCRIPT\"]}]}", failed_reply(-1032), "null"},
        {"scalar lists and other members", "{\"IFUP\":5,\"IFDOWN\":\"x\",\"IPSET\":null,\"IPUNSET\":true,\"X\":[" + a + "]}",
         ok_reply, "null"},
        {"list that is an object: values by name", "{\"IFUP\":{\"z\":" + a + ",\"m\":" + c + "}}", ok_reply,
         "{\"IFUP\":[" + shown_as("c") + "," + shown_as("a") + "]}"},
        {"null entry is an unknown kind", "{\"IFUP\":[null," + b + "]}", ok_reply,
         "{\"IFUP\":[" + shown_as("b") + "]}"},
    };
    // Started without a table file; each case below brings its own through reload().
    start();
    for (const auto &c : cases) {
        // Each case begins from the same IPSET list, so what it leaves behind tells a kept table
        // from a cleared one. An assertion, because the case means nothing if this step fails.
        ASSERT_EQ(reload(initial), ok_reply);
        EXPECT_EQ(reload(c.file), c.reply) << c.what;
        // For the list given as an object, "m" sorts before "z", so "c" is expected ahead of "a"
        // although the file has them the other way round.
        EXPECT_EQ(shown(), parse(c.table)) << c.what;
    }
}

TEST_F(Table, EntryKindsAndFields)
{
    start();
    // Ten entries, of which the first four have no usable "Type" and are left out, while the
    // reload as a whole still succeeds. The kind is matched by case, so "yservice" is not
    // "YSERVICE".
    std::string file = R"({
      "IPUNSET": [
        {"Type": "yservice", "Cmd": ["a", "b"]},
        {"Type": null, "Cmd": ["x"]},
        {"Cmd": ["y"]},
        {"Type": 5},
        {"Type": "YSERVICE"},
        {"Type": "YSERVICE", "Cmd": ["svc"]},
        {"Type": "YSERVICE", "Cmd": ["svc", "m", "ignored"], "Parameters": {"k": [1, 2]}},
        {"Type": "SHELLSCRIPT", "Cmd": [42, true, null, 1.5]},
        {"Type": "SHELLSCRIPT", "Cmd": {"b": "second", "a": "first"}},
        {"Type": "SHELLSCRIPT", "Cmd": "scalar", "Parameters": "p"}
      ]
    })";
    EXPECT_EQ(reload(file), ok_reply);
    // The six entries that remain. "Cmd" items become text, with null as an empty string, and an
    // object gives its values by name, "a" before "b". A missing or scalar "Cmd" yields no such
    // member in the rendering.
    EXPECT_EQ(shown(), parse(R"({"IPUNSET": [
        {"Parameters": null, "Type": "YSERVICE"},
        {"Cmd": ["svc"], "Parameters": null, "Type": "YSERVICE"},
        {"Cmd": ["svc", "m", "ignored"], "Parameters": {"k": [1, 2]}, "Type": "YSERVICE"},
        {"Cmd": ["42", "true", "", "1.5"], "Parameters": null, "Type": "SHELLSCRIPT"},
        {"Cmd": ["first", "second"], "Parameters": null, "Type": "SHELLSCRIPT"},
        {"Parameters": "p", "Type": "SHELLSCRIPT"}
    ]})"));
    // In file order: a null "Type" is reported as empty text, an absent one as UNKNOWN, and the
    // number 5 as its digits.
    EXPECT_EQ(messages("Not Supported Service Type: "),
              (std::vector<std::string>{"Not Supported Service Type: yservice",
                                        "Not Supported Service Type: ",
                                        "Not Supported Service Type: UNKNOWN",
                                        "Not Supported Service Type: 5"}));
    // One record each: the YSERVICE entry without "Cmd" is told only about the name, and the one
    // with just "svc" only about the method. Both are logged as errors but stay in the table.
    EXPECT_EQ(messages("No Service Name specified."), std::vector<std::string>{"No Service Name specified."});
    EXPECT_EQ(messages("No Service Method specified."), std::vector<std::string>{"No Service Method specified."});
    for (const auto &r : records()) {
        if (r.message.rfind("Not Supported", 0) == 0 || r.message.rfind("No Service", 0) == 0) {
            EXPECT_EQ(r.level, "ERROR") << r.message;
        }
    }
}

TEST_F(Table, RenderingOrderAndDuplicates)
{
    start();
    std::string entry = R"({"Type": "SHELLSCRIPT", "Parameters": ["p"], "Cmd": ["true"]})";
    EXPECT_EQ(reload("{\"IFUP\": [" + entry + "], \"IFDOWN\": [" + entry + "]}"), ok_reply);
    // Members in name order, whatever the order of the events.
    const std::string one = "{\"Cmd\":[\"true\"],\"Parameters\":[\"p\"],\"Type\":\"SHELLSCRIPT\"}";
    // The raw body is compared, since parsed values would hide the order of the members.
    EXPECT_EQ(call("show_services").body,
              "{\"data\":{\"IFDOWN\":[" + one + "],\"IFUP\":[" + one + "]},\"error\":0}\n");
    // Two independent entries: running both events runs it twice.
    call("exec", "{\"flag\":\"6\"}");
    // The parameter "p" follows the command's own words. There is no wait here, so the test also
    // requires both records to be in the log by the time exec has replied.
    EXPECT_EQ(messages("Exec true p &").size(), 2u);

    // A reload replaces the whole table and does not merge: IFUP and IFDOWN are gone afterwards.
    EXPECT_EQ(reload("{\"IPSET\": [" + entry + "]}"), ok_reply);
    EXPECT_EQ(call("show_services").body, "{\"data\":{\"IPSET\":[" + one + "]},\"error\":0}\n");
}
