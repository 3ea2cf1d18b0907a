// "exec": which actions a request runs, in which order, how shell lines are built, what the
// caller gets back and when.
#include "kickd_fixture.h"

#include <algorithm>
#include <sstream>

using kt::KickdNode;
using kt::parse;

namespace {

const std::string success = "{\"data\":\"SUCCESS.\",\"error\":0}\n";
const std::string parse_failed = "{\"data\":\"json parsing failed.\",\"error\":-1032}\n";

class Exec : public KickdNode {
protected:
    // The "Exec " records that one request added, in order.
    std::vector<std::string> run(const std::string &body, const std::string &want_reply)
    {
        size_t before = messages("Exec ").size();
        auto r = call("exec", body);
        EXPECT_EQ(r.status, 0) << body;
        EXPECT_EQ(r.body, want_reply) << body;
        // The reply comes after the actions have been run, so their records are already in the log
        // here.
        auto all = messages("Exec ");
        EXPECT_GE(all.size(), before) << "the log lost records";
        // EXPECT_GE does not leave the function, so min() keeps the first iterator inside the list
        // if the log has shrunk.
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }

    pid_t start_probe()
    {
        pid_t pid = node.start({YS_PROBE, "probe", node.path("/tmp/probe.jsonl")});
        // Without this wait, a call made right after the start could find no service of that name
        // yet.
        EXPECT_TRUE(node.wait_for_path("/var/run/yservice/probe"));
        return pid;
    }
};

// An empty argument leaves its member out of the entry, so the defaults of RestartService apply.
std::string shell(const std::string &cmd_json, const std::string &parameters_json = "")
{
    std::string entry = "{\"Type\":\"SHELLSCRIPT\"";
    if (!cmd_json.empty())
        entry += ",\"Cmd\":" + cmd_json;
    if (!parameters_json.empty())
        entry += ",\"Parameters\":" + parameters_json;
    return entry + "}";
}

}  // namespace

TEST_F(Exec, ShellCommandLines)
{
    // A 5 among the parameters is dropped because it is no string, whereas 42 and true in "Cmd"
    // are converted to text. Without "Cmd" the parameter still brings its blank, hence " true &",
    // while an empty first word adds none, hence "true &". A line that already ends in "&", even
    // as "b&", gets no second one.
    struct Case {
        std::string cmd, parameters, line;
    } cases[] = {
        {R"(["true","b"])", R"(["c",5,"d"])", "true b c d &"},
        {R"(["true","b"])", R"({"p":"x"})", "true b &"},
        {R"(["true","&"])", "", "true &"},
        {R"(["true","&&","true"])", "", "true && true &"},
        {R"(["true","b&"])", "", "true b&"},
        {"", "", ""},
        {"", R"(["true"])", " true &"},
        {R"(["","true"])", "", "true &"},
        {R"([42,true])", "", "42 true &"},
    };
    std::string list;
    std::vector<std::string> want;
    for (const auto &c : cases) {
        list += (list.empty() ? "" : ",") + shell(c.cmd, c.parameters);
        want.push_back("Exec " + c.line);
    }
    table("{\"IFUP\":[" + list + "]}");
    start();
    EXPECT_EQ(run("{\"flag\":\"4\"}", success), want);
    // Every action's shell was started; the empty line too.
    auto rets = messages("Ret: ");
    // An ASSERT, because the next check uses an index. Number 5 is the entry with neither member,
    // whose line is empty and gets no "&".
    ASSERT_EQ(rets.size(), std::size(cases));
    EXPECT_EQ(rets[5], "Ret: 0");
}

TEST_F(Exec, MaskSelectsEventsInTableOrder)
{
    start_probe();
    // The file names the events in the reverse order of flag_table, so the expected lists show
    // that the table and not the file decides the order.
    table(R"({
      "IPSET":   [)" + touch_action("s1") + R"(, {"Type": "YSERVICE"}],
      "IFUP":    [)" + touch_action("p1") + R"(, {"Type": "YSERVICE", "Cmd": ["probe", "restart"], "Parameters": {"a": 1}}],
      "IFDOWN":  [)" + touch_action("d1") + R"(],
      "IPUNSET": [)" + touch_action("u1") + "," + touch_action("u2") + R"(]
    })");
    start();
    auto t = [&](const std::string &name) { return "Exec touch " + marker(name) + " &"; };
    const std::string probe_call = "Exec probe.restart, args: {\"a\":1}\n";
    // This is the entry without "Cmd": both names are empty, and its absent parameters are written
    // as null.
    const std::string nameless_call = "Exec ., args: null\n";
    using list = std::vector<std::string>;
    // 12 is IFUP (4) and IPSET (8), and -1 has every bit set. atoi() skips the leading blank of "
    // 2 and more" and stops behind the 2; it gives 0 for "abc", which is a success that runs
    // nothing, as is 16, the bit of no event.
    struct Case {
        std::string body, reply;
        list ran;
    } cases[] = {
        {R"({"flag":"12"})", success, {t("p1"), probe_call, t("s1"), nameless_call}},
        {R"({"flag":"3"})", success, {t("u1"), t("u2"), t("d1")}},
        {R"({"flag":"-1"})", success, {t("u1"), t("u2"), t("d1"), t("p1"), probe_call, t("s1"), nameless_call}},
        {R"({"flag":" 2 and more"})", success, {t("d1")}},
        {R"({"flag":"abc"})", success, {}},
        {R"({"flag":"16"})", success, {}},
        {R"({"other":"4"})", success, {}},
        {"{}", success, {}},
        {"null", success, {}},
        {R"({"flag":4})", success, {t("p1"), probe_call}},
        {"/* comment */ {\"flag\":\"2\"}", success, {t("d1")}},
        {"", parse_failed, {}},
        {"{\"flag\":", parse_failed, {}},
        {"[4]", parse_failed, {}},
        {"4", parse_failed, {}},
        {R"({"flag":true})", parse_failed, {}},
        {R"({"flag":1.5})", parse_failed, {}},
        {R"({"flag":null})", parse_failed, {}},
        {R"({"flag":["4"]})", parse_failed, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.body, c.reply), c.ran) << c.body;

    // The touch commands run in the background of their shells, so a file may appear only after
    // the reply.
    for (const char *m : {"u1", "u2", "d1", "p1", "s1"})
        EXPECT_TRUE(ts::wait_until([&] { return node.exists(std::string("/tmp/") + m); })) << m;
    // The service call reached the probe, with the parameters as compact JSON and a line feed.
    ASSERT_TRUE(ts::wait_until([&] {
        std::istringstream lines(node.read_file("/tmp/probe.jsonl"));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            n += parse(line)["method"].asString() == "restart";
        // Three of the requests select IFUP: "12", "-1" and the integer 4.
        return n == 3;
    }));
    std::istringstream lines(node.read_file("/tmp/probe.jsonl"));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(parse(first)["body"].asString(), "{\"a\":1}\n");

    // Each request logged its body and its result.
    EXPECT_EQ(messages("Args: ").front(), "Args: {\"flag\":\"12\"}\n");
    // One for each of the eight bodies that expect the parse error; the wait allows for a record
    // written after its reply.
    EXPECT_TRUE(wait_for_messages("Exit -1032", 8));
    EXPECT_EQ(messages("Exit -1032").size(), 8u);
}

TEST_F(Exec, ReplyComesWhileTheDaemonServesTheNextRequest)
{
    // A line whose "&" is commented out: the worker's shell runs it to its end.
    table(R"({"IFUP": [{"Type": "SHELLSCRIPT", "Cmd": ["sleep 2; touch )" + marker("slow") +
          R"(", "#"]}]})");
    start();
    // Started as a process of its own, since call() would return only with the reply.
    pid_t slow = node.start({"svcinvoke", "-b", "{\"flag\":\"4\"}", "kickd.exec"});
    // From this record on the worker is inside the action, and the checks that follow have to fit
    // into its two seconds.
    ASSERT_TRUE(wait_for_messages("Exec sleep 2;", 1));

    // The daemon answers others while the worker still runs the action.
    auto help = call("help", "{}");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.body.rfind("\n    kickd -- restart service daemon", 0), 0u);
    EXPECT_EQ(call_json("show_services")["error"].asInt(), 0);
    EXPECT_TRUE(ts::Node::alive(slow));
    // The marker is still missing, so the answers above came before the action had ended.
    EXPECT_FALSE(node.exists("/tmp/slow"));

    // Its reply comes once the action has been run.
    EXPECT_EQ(node.wait(slow), 0);
    EXPECT_EQ(node.read_file("/var/log/svcinvoke.out"), success);
    EXPECT_TRUE(node.exists("/tmp/slow"));
}

TEST_F(Exec, RecordsOfOneRequest)
{
    table("{\"IFUP\":[" + shell(R"(["true"])") + "]}");
    start();
    run("{\"flag\":\"4\"}", success);
    // One "Exit 0" comes from ShellScript::exec() and one from the request handler around it;
    // reading the log earlier could miss the last.
    ASSERT_TRUE(wait_for_messages("Exit 0", 2));
    // The worker's records, in order, all at level Debug.
    pid_t worker = 0;
    // "Args: " is logged by the process that handles the request, so its pid identifies the
    // worker.
    for (const auto &r : records())
        if (r.message.rfind("Args: ", 0) == 0)
            worker = r.pid;
    std::vector<std::string> seen;
    for (const auto &r : records()) {
        if (r.pid == worker) {
            seen.push_back(r.message);
            EXPECT_EQ(r.level, "DEBUG") << r.message;
        }
    }
    EXPECT_NE(worker, kickd_pid());
    // The inner "Enter" to "Exit 0" belongs to the action, the outer pair to the request.
    EXPECT_EQ(seen, (std::vector<std::string>{"Enter", "Args: {\"flag\":\"4\"}\n", "Enter", "Exec true &",
                                              "Ret: 0", "Exit 0", "Exit 0"}));
}
