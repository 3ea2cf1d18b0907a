// meshsim run: the scenario file reader and its errors, the shard picker, the JUnit writer read
// back with libxml2, and whole runs: a scenario that expects the wrong thing, one that passes
// and a broken file, with their JUnit XML.
#include "lifecycle.h"
#include "node_plan.h"
#include "process.h"
#include "scenario_file.h"
#include "scenario_junit.h"
#include "scenario_shard.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

// Tests the scenario runner from two sides. The parser, the shard picker and the XML writer are
// called directly and judged by the exact text or value they give back, so rewording an error
// message means changing it here too. The whole runs start the built meshsim as a child, each in a
// run_folder of its own, and judge it by its exit status, its printed output and the files it
// leaves. Both sides meet in read_junit, which checks the shape and counts of a report before a
// test looks at its cases. The child's environment is a filtered copy of environ.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Parses a text that must be refused and hands back the message. A text that parses after all
// fails the test here, with the text shown, whatever the caller then compares.
std::string parse_error(const std::string &text)
{
    scenario sc;
    std::string error;
    EXPECT_FALSE(parse_scenario("t.json", text, sc, error)) << text;
    return error;
}

const char *const mesh_and_steps = R"({"name": "n", "mesh": {"satellites": 2}, "steps": [
%s
]})";

// Puts the step in by text replacement, not printf, so percent signs and braces in a step need no
// escaping.
std::string with_step(const std::string &step)
{
    std::string text = mesh_and_steps;
    return text.replace(text.find("%s"), 2, step);
}

// The place in a message depends on the mistake. A wrong value or an unknown field is placed at
// the value: in `  {"do": "join", "timout": 5}` the key starts at column 18 but the error says 28,
// where the 5 stands. A field that is missing, or a choice between fields that is not met, is
// placed at the step's opening brace, 2:3 after the two leading spaces. Lines and columns count
// from 1.
TEST(ScenarioFile, ErrorsTellFileLineAndColumn)
{
    struct bad_case {
        std::string text, error;
    } cases[] = {
        {"{\n  \"name\": \"x\",\n  \"steps\": [\n    {\"do\": \"jion\"}\n  ]\n}\n",
         "t.json:4:12: no action \"jion\" (join, exec, push-settings, upgrade, rename, kill, loss, reboot, wait, send)"},
        {with_step(R"(  {"expect": "uci", "node": "sat3", "key": "k", "is": "v"})"),
         "t.json:2:29: no node sat3 in this mesh (cap, sat1 ... sat2)"},
        {with_step(R"(  {"do": "send", "from": "stranger", "to": "cap", "kind": "info_text"})"),
         "t.json:2:26: no node stranger in this mesh (cap, sat1 ... sat2)"},
        {with_step(R"(  {"expect": "log", "node": "cap", "matches": "(unclosed"})"),
         ""},  // the pattern's own message varies by library; checked by its start below
        {with_step(R"(  {"do": "exec", "node": "sat1"})"), "t.json:2:3: \"exec\" needs \"command\""},
        {with_step(R"(  {"do": "join", "timout": 5})"), "t.json:2:28: \"join\" takes no \"timout\" (it takes timeout, note)"},
        {with_step(R"(  {"expect": "status", "node": "sat1", "is": 3, "within": "10"})"),
         "t.json:2:59: \"within\" is a number of seconds"},
        {with_step(R"(  {"expect": "uci", "node": "sat1", "key": "k", "is": "a", "matches": "b"})"),
         "t.json:2:3: \"uci\" needs one of \"is\" and \"matches\""},
        {with_step(R"(  {"expect": "count", "table": "users", "is": 1})"), "t.json:2:32: \"table\" is satellites or clients"},
        {with_step(R"(  {"expect": "uci", "node": "sat1", "key": "{sat1.mac}", "is": "v"})"),
         "t.json:2:44: unknown fact {sat1.mac} (nodes cap, sat1 ... and stranger; facts name, mesh_mac, base_mac, "
         "mac_5g, mac_24g, serial, ip, hostname, version)"},
        {with_step(R"(  {"do": "send", "from": "cap", "to": "sat1", "kind": "info_nothing"})"),
         "t.json:2:55: no frame kind \"info_nothing\" (names as meshsim trace shows them: info_node_identity, "
         "action_run_command ..., or FTYPE/ATYPE)"},
        {with_step(R"(  {"do": "join", "expect": "status"})"), "t.json:2:3: a step has one of \"do\", \"expect\" or \"never\""},
        {with_step(R"(  {"do": "kill", "node": "sat1", "daemon": "wifi"})"), "t.json:2:44: \"daemon\" is hyd, reactor or relay"},
        {std::string(R"({"name": "n", "mesh": {"stranger": {}}, "steps": [{"do": "exec", "node": "stranger", "command": "true"}]})"),
         "t.json:1:74: the stranger is not a node of the mesh: \"exec\" cannot reach it (\"send\" from it, \"reboot\" and "
         "the expectations can)"},
        {R"({"name": "n", "mesh": {"satellites": 250}, "steps": [{"do": "join"}]})",
         "t.json:1:38: \"satellites\" is a number from 0 to 249"},
        {R"({"name": "n", "mesh": {"firmware": {"sat1": "new"}}, "steps": [{"do": "join"}]})",
         "t.json:1:45: a firmware version looks like 1.2.0.010"},
        {R"({"name": "n", "steps": []})", "t.json:1:24: a scenario needs \"steps\": a list of at least one step"},
        {R"({"steps": [{"do": "join"}]})", "t.json:1:1: a scenario needs a \"name\" (a text)"},
        {R"({"name": "n", "step": [{"do": "join"}]})", "t.json:1:23: unknown field \"step\" (name, description, mesh, steps)"},
    };
    for (const auto &c : cases) {
        std::string error = parse_error(c.text);
        // An empty expected error marks the one case whose message ends in the regex library's own
        // words. Only its start is compared, through rfind at position 0, which is a prefix test.
        if (c.error.empty())
            EXPECT_EQ(error.rfind("t.json:2:47: \"matches\" is not a valid pattern: ", 0), 0u) << error;
        else
            EXPECT_EQ(error, c.error);
    }
}

// These errors come from reading the JSON itself, before any step is looked at. A missing comma is
// reported where the next element begins (5:5, the second step), not at the end of the line that
// lacks it, and a duplicate key at its second appearance, column 15. An empty text still gets a
// place, 1:1.
TEST(ScenarioFile, SyntaxErrorsTellLineAndColumn)
{
    struct bad_case {
        std::string text, error;
    } cases[] = {
        {"{\n  \"name\": \"x\",\n  \"steps\": [\n    {\"do\": \"join\"}\n    {\"do\": \"join\"}\n  ]\n}\n",
         "t.json:5:5: Missing ',' or ']' in array declaration"},
        {"{\"name\": \"x\", \"name\": \"y\", \"steps\": [{\"do\": \"join\"}]}", "t.json:1:15: Duplicate key: 'name'"},
        {"", "t.json:1:1: Syntax error: value, object or array expected."},
        {"[1]", "t.json:1:1: a scenario is an object: {\"name\": ..., \"mesh\": {...}, \"steps\": [...]}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_error(c.text), c.error);
    scenario sc;
    std::string error;
    // A file that cannot be read has no line or column, so the message carries the path alone.
    EXPECT_FALSE(read_scenario("/nonexistent/x.json", sc, error));
    EXPECT_EQ(error, "/nonexistent/x.json: cannot read the file");
}

// Facts in braces are replaced while the file is parsed, in nested fields such as "where" and "is"
// as well as in plain ones, so the checks below read finished values. The expected places count
// lines and columns inside the raw string: indenting its lines anew changes them.
TEST(ScenarioFile, StepsAndFacts)
{
    scenario sc;
    std::string error;
    ASSERT_TRUE(parse_scenario("t.json", R"({"name": "facts", "description": "d",
        "mesh": {"satellites": 1, "ssid": "S", "firmware": {"sat1": "1.2.0.009"}, "stranger": {"bmac": "{sat1.base_mac}"}},
        "steps": [
          {"do": "send", "from": "stranger", "to": "satellites", "kind": "0/3"},
          {"never": "row", "table": "satellites", "where": {"mac_bh": "{stranger.mesh_mac}"}, "is": {"fw_ver": "{sat1.version}"}},
          {"expect": "log", "node": "sat1", "matches": "x{2}y {cap.serial}", "within": 2.5}
        ]})", sc, error)) << error;
    EXPECT_EQ(sc.name, "facts");
    EXPECT_EQ(sc.mesh.satellites, 1);
    EXPECT_EQ(sc.mesh.ssid, "S");
    // A fact may be used inside the mesh description too: the stranger borrows the base MAC of
    // sat1.
    EXPECT_EQ(sc.mesh.stranger.bmac, "02:5E:00:11:00:00");
    ASSERT_EQ(sc.steps.size(), 3u);
    EXPECT_EQ(sc.steps[0].verb, "do");
    EXPECT_EQ(sc.steps[0].title(), "do send 0/3 from stranger to satellites");
    EXPECT_EQ(sc.steps[1].fields["where"]["mac_bh"].asString(), "02:5E:00:0C:00:03");
    // The version fact follows the "firmware" entry given to sat1 in the same file.
    EXPECT_EQ(sc.steps[1].fields["is"]["fw_ver"].asString(), "1.2.0.009");
    // Only a name in braces that is a fact is replaced: the regex quantifier {2} stays as written,
    // while {cap.serial} becomes the serial number.
    EXPECT_EQ(sc.steps[2].fields["matches"].asString(), "x{2}y HV202500000");
    // The third step opens on the sixth line of the text, after ten spaces, hence 6:11.
    EXPECT_EQ(sc.steps[2].where, "t.json:6:11");
    // Both start at 9, a value that neither result has, so the checks prove that kind_by_name
    // wrote them. The 0 expected for the second would otherwise pass by chance.
    unsigned f = 9, a = 9;
    EXPECT_TRUE(kind_by_name("action_run_command", f, a));
    EXPECT_EQ(f, 1u);
    EXPECT_EQ(a, 0u);
}

// A scenario mesh takes every node place but the last, the stranger's: the largest one, its
// last satellite and the stranger have facts of their own.
TEST(ScenarioFile, LargestMeshLeavesTheStrangerItsPlace)
{
    scenario sc;
    std::string error;
    ASSERT_TRUE(parse_scenario("t.json", R"({"name": "large", "mesh": {"satellites": 249, "stranger": {}},
        "steps": [
          {"never": "row", "table": "satellites", "where": {"mac_bh": "{stranger.mesh_mac}"}, "is": {"ip": "{sat249.ip}"}},
          {"expect": "log", "node": "sat249", "matches": "{sat249.mesh_mac} {sat248.mesh_mac}"}
        ]})", sc, error)) << error;
    EXPECT_EQ(sc.mesh.satellites, 249);
    ASSERT_EQ(sc.steps.size(), 2u);
    // The stranger is planned at index MAX_SATELLITES, one that no satellite of a scenario may
    // take. The expected values come from plan_node itself, so this test follows a change of the
    // address plan without an edit.
    std::string stranger = sc.steps[0].fields["where"]["mac_bh"].asString();
    std::string last = sc.steps[1].fields["matches"].asString();
    EXPECT_EQ(stranger, plan_node(MAX_SATELLITES).mesh_mac);
    EXPECT_EQ(last, plan_node(249).mesh_mac + " " + plan_node(248).mesh_mac);
    // Neither of the last two satellites shares a mesh MAC with the stranger; a shared one would
    // make a row of the satellites table ambiguous.
    EXPECT_EQ(last.find(stranger), std::string::npos);
    EXPECT_NE(sc.steps[0].fields["is"]["ip"].asString(), plan_node(MAX_SATELLITES).ip);
    // Above the limit the message names the largest count a scenario may ask for, 249.
    EXPECT_EQ(parse_error(R"({"name": "n", "mesh": {"satellites": 251}, "steps": [{"do": "join"}]})"),
              "t.json:1:38: \"satellites\" is a number from 0 to 249");
}

// K counts from 1 and may equal N, so 4/4 is the last shard and 0/2 and 3/2 are refused. A missing
// half, letters, a zero or negative N and a third part are refused as well. The zeros in the
// refused rows are fillers that are not compared.
TEST(ScenarioShard, ParsesKOfN)
{
    struct shard_case {
        const char *text;
        bool ok;
        long k, n;
    } cases[] = {{"1/1", true, 1, 1}, {"3/4", true, 3, 4}, {"4/4", true, 4, 4}, {"0/2", false, 0, 0},
                 {"3/2", false, 0, 0}, {"2", false, 0, 0},   {"a/b", false, 0, 0}, {"1/0", false, 0, 0},
                 {"1/-2", false, 0, 0}, {"/2", false, 0, 0},  {"1/2/3", false, 0, 0}};
    for (const auto &c : cases) {
        shard s;
        std::string error;
        EXPECT_EQ(parse_shard(c.text, s, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.index, c.k);
            EXPECT_EQ(s.count, c.n);
        } else {
            EXPECT_NE(error.find("1 <= K <= N"), std::string::npos) << error;
        }
    }
}

// Runners that share no state must agree on who runs what, so a share may depend only on the set
// of files and on K and N, not on the order in which the files were given.
TEST(ScenarioShard, SharesAreStableDisjointAndWhole)
{
    std::vector<std::string> files;
    for (int i = 0; i < 13; ++i)
        files.push_back("scenarios/s" + std::to_string(i) + ".json");
    std::vector<std::string> shuffled = files;
    // The seed is fixed so that a failure repeats with the same standard library. The checks hold
    // for whatever order the shuffle gives.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    shuffled.push_back(files[3]);  // given twice: runs once
    // A multiset, because a plain set would hide a file that two shards both run.
    std::multiset<std::string> together;
    for (long k = 1; k <= 4; ++k) {
        auto mine = pick_shard(files, {k, 4});
        EXPECT_EQ(mine, pick_shard(shuffled, {k, 4})) << "another runner, other order, shard " << k;
        // Thirteen files over four shards leave one over (13 = 4 * 3 + 1), and the first shard
        // takes it: 4, 3, 3, 3.
        EXPECT_EQ(mine.size(), k == 1 ? 4u : 3u);
        together.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(together, std::multiset<std::string>(files.begin(), files.end()));
    // With more shards than files, a late shard is empty and that is no error.
    EXPECT_EQ(pick_shard({"a.json"}, {2, 2}).size(), 0u);
    EXPECT_EQ(pick_shard(files, {1, 1}).size(), files.size());
}

// --- JUnit, read back as a CI would ---

struct xml_doc {
    // Owns the parsed tree, and stays null when the text is not well-formed, since the parser is
    // not asked to recover. Nodes found in the tree point into it and must not outlive this
    // object. The parse options keep libxml2 off the network and stop it printing its own messages
    // among the test's output.
    xmlDocPtr doc = nullptr;
    explicit xml_doc(const std::string &text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "junit.xml", nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING))
    {
    }
    ~xml_doc() { xmlFreeDoc(doc); }
    // A copy would free the same tree twice.
    xml_doc(const xml_doc &) = delete;
    xml_doc &operator=(const xml_doc &) = delete;
};

// xmlGetProp hands out a copy that the caller must free, so the text is moved into a std::string
// first. A missing attribute gives an empty string, the same as an empty one, which is why callers
// that need the attribute check that it is not empty.
std::string attribute(xmlNodePtr n, const char *name)
{
    xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

// The text as a reader of the XML sees it, with entities resolved: `&lt;` in the file comes back
// as `<`. That lets tests compare with the text that went in.
std::string content(xmlNodePtr n)
{
    xmlChar *v = xmlNodeGetContent(n);
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

// Direct children only, in document order; text nodes between the elements are passed over. The
// pointers belong to the document and are not to be freed.
std::vector<xmlNodePtr> children(xmlNodePtr n, const char *name)
{
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char *>(c->name)) == name)
            out.push_back(c);
    return out;
}

// The distinct names of the child elements. Used to see which kinds are present and that no
// unexpected kind is; how often one occurs is a question for children().
std::set<std::string> element_names(xmlNodePtr n)
{
    std::set<std::string> out;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.insert(reinterpret_cast<const char *>(c->name));
    return out;
}

// One testcase copied out of the tree, so it stays valid after the document is freed. The outcome
// is not written in the XML: it is derived from the child elements. message and failure_text are
// filled for an error as well as for a failure.
struct junit_case {
    std::string name, classname, outcome, message, failure_text, output;
};

// Checks the shape CI systems read: testsuites > one testsuite > testcase (each with a name,
// classname and time, at most one failure or error with a message, a system-out), and counts
// on both levels that agree with the cases. Returns the cases.
std::vector<junit_case> read_junit(const std::string &text)
{
    std::vector<junit_case> out;
    xml_doc d(text);
    EXPECT_NE(d.doc, nullptr) << "not well-formed XML:\n" << text;
    // A plain return after the EXPECT, because gtest's fatal ASSERT macros work only in functions
    // that return void. The caller then sees no cases and fails on the size it expects.
    if (d.doc == nullptr)
        return out;
    xmlNodePtr root = xmlDocGetRootElement(d.doc);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(root->name)), "testsuites");
    auto suites = children(root, "testsuite");
    EXPECT_EQ(suites.size(), 1u);
    EXPECT_EQ(element_names(root), std::set<std::string>({"testsuite"}));
    // Without exactly one suite, suites[0] below might not exist.
    if (suites.size() != 1)
        return out;
    size_t failures = 0, errors = 0;
    for (xmlNodePtr tc : children(suites[0], "testcase")) {
        junit_case c;
        c.name = attribute(tc, "name");
        c.classname = attribute(tc, "classname");
        EXPECT_FALSE(c.name.empty());
        EXPECT_FALSE(c.classname.empty());
        // std::stod throws on an empty text, so this also catches a time attribute that is
        // missing.
        EXPECT_NO_THROW(std::stod(attribute(tc, "time")));
        auto names = element_names(tc);
        EXPECT_TRUE(names.count("system-out"));
        EXPECT_FALSE(names.count("failure") && names.count("error"));
        for (const auto &n : names)
            EXPECT_TRUE(n == "system-out" || n == "failure" || n == "error") << n;
        // A testcase with neither element has passed; the format has no mark for success.
        c.outcome = names.count("failure") ? "failed" : names.count("error") ? "error" : "passed";
        for (const char *tag : {"failure", "error"})
            for (xmlNodePtr f : children(tc, tag)) {
                c.message = attribute(f, "message");
                c.failure_text = content(f);
                EXPECT_FALSE(c.message.empty());
            }
        for (xmlNodePtr o : children(tc, "system-out"))
            c.output = content(o);
        failures += c.outcome == "failed";
        errors += c.outcome == "error";
        out.push_back(c);
    }
    // The totals are counted from the cases above, then compared on testsuites and on testsuite,
    // so a report whose header disagrees with its contents fails in every test that reads one.
    for (xmlNodePtr level : {root, suites[0]}) {
        EXPECT_EQ(attribute(level, "tests"), std::to_string(out.size()));
        EXPECT_EQ(attribute(level, "failures"), std::to_string(failures));
        EXPECT_EQ(attribute(level, "errors"), std::to_string(errors));
        EXPECT_NO_THROW(std::stod(attribute(level, "time")));
    }
    EXPECT_FALSE(attribute(suites[0], "timestamp").empty());
    return out;
}

// XML 1.0 cannot hold most control characters, not even escaped, and bytes that are not UTF-8 make
// the whole file unreadable. Scenario output may contain both, and one such byte must not cost a
// CI the entire report.
TEST(ScenarioJunit, HostileTextsStayWellFormed)
{
    // In this literal a hex escape swallows every hex digit that follows it, so the space between
    // \xfe and "broken" is needed: the b would otherwise become part of the escape.
    std::string hostile = "a \"quoted\" 'one' <tag> & ]]> \x01\x1b[31m bell\x07 \xff\xfe broken \xc3\x28 ok: \xc3\xa9\xe2\x82\xac";
    // The hostile text goes into the name, the message, the failure text and the output, since
    // attributes and element bodies need different escaping.
    std::vector<scenario_result> results = {
        {"scenarios/ok.json", "passes", "passed", "", "", "step 1 ok\n", 1.5},
        {"dir/bad <x>.json", hostile, "failed", hostile, "expected: A\nseen: " + hostile, hostile + "\n", 2.25},
        {"b.json", "broken file", "error", "b.json:1:2: Syntax error", "b.json:1:2: Syntax error\n", "", 0},
    };
    auto cases = read_junit(junit_xml("meshsim scenarios, shard 1/2", results, "2026-01-02T03:04:05"));
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0].outcome, "passed");
    // The class name is built from the file's name without its folder and its .json ending:
    // scenarios/ok.json gives meshsim.ok.
    EXPECT_EQ(cases[0].classname, "meshsim.ok");
    EXPECT_EQ(cases[0].output, "step 1 ok\n");
    EXPECT_EQ(cases[1].outcome, "failed");
    // Each byte that cannot stay becomes one question mark: \x01 and \x1b give two, and the rest
    // of the colour code, [31m, is kept. In \xc3\x28 only the first byte is replaced, because \x28
    // is an ordinary bracket. The valid two-byte and three-byte characters at the end pass
    // unchanged, and so do markup characters, once they are read back.
    std::string clean = "a \"quoted\" 'one' <tag> & ]]> ??[31m bell? ?? broken ?( ok: \xc3\xa9\xe2\x82\xac";
    EXPECT_EQ(cases[1].name, clean);
    EXPECT_EQ(cases[1].message, clean);
    EXPECT_EQ(cases[1].failure_text, "expected: A\nseen: " + clean);
    EXPECT_EQ(cases[2].outcome, "error");
    EXPECT_EQ(cases[2].message, "b.json:1:2: Syntax error");
    // No results still make a valid report: one suite with zero counts, which read_junit checks.
    EXPECT_EQ(read_junit(junit_xml("s", {}, "2026-01-02T03:04:05")).size(), 0u);
}

// --- whole runs ---

std::vector<std::string> test_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0 && std::string(*e).rfind("MESHSIM_", 0) != 0)
            env.push_back(*e);
    return env;
}

// A run folder of this test under $TMPDIR (swept by the suite), ended and removed at the end.
class run_folder {
public:
    run_folder()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/scn-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in
        // a zero byte. An empty TMPDIR counts as unset.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = buf.data();
    }
    ~run_folder()
    {
        // Meshes are stopped before their files go, as their daemons still work in those folders.
        // This calls stop_mesh for the folders directly under dir_ and not for deeper ones, so a
        // test that keeps a mesh further down, as --keep does in m/02-..., takes it down itself.
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.is_directory())
                stop_mesh(entry.path().string(), 1000);
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // that leaves a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Two copies would each stop and remove the same folder.
    run_folder(const run_folder &) = delete;
    run_folder &operator=(const run_folder &) = delete;
    const std::string &dir() const { return dir_; }

    // Runs the built meshsim with these words to its end. It adds no --dir, so a test that lays
    // out a mesh must name a folder under dir() for the destructor to find it.
    run_result meshsim(std::vector<std::string> words) const
    {
        words.insert(words.begin(), ts::bin("meshsim"));
        return run_program(words, test_environment(), 240000, false);
    }

private:
    std::string dir_;
};

std::string data(const std::string &name) { return std::string(SCENARIO_TEST_DATA) + "/" + name; }

// A file that cannot be read gives an empty text. For a report that is still a failure, since
// read_junit does not accept an empty text as XML.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a new user reads when a scenario expects the wrong thing: the step and its place in the
// file, what was expected, what was there, the logs of the node. The JUnit XML of the same run
// holds it too; --keep leaves that scenario's mesh running and removes the passed one.
TEST(ScenarioRun, WrongExpectationFailsWithAPlainMessage)
{
    run_folder f;
    std::string junit = f.dir() + "/out.xml";
    run_result r = f.meshsim({"run", data("wrong_hostname.json"), data("cap_only.json"), data("broken.json"),
                              "--junit", junit, "--keep", "--jobs", "2", "--dir", f.dir() + "/m"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string where = data("wrong_hostname.json") + ":7:5: step 2/2 failed: expect uci sat1 system.@system[0].hostname";
    // Each line is looked for anywhere in the output. Two jobs run at once, so the order in which
    // the scenarios print is not fixed and not checked.
    for (const std::string &line : {
             where,
             std::string("    expected: uci get system.@system[0].hostname on sat1 gives \"Kitchen\" within 1 s"),
             std::string("    seen:     \"Hivo-SAT1\" (still, after 1 s)"),
             std::string("    note:     nobody renamed sat1"),
             std::string("    last lines of sat1's log ("),
             data("broken.json") + ":5:5: Missing ',' or ']' in array declaration",
             std::string("3 scenario(s): 1 passed, 1 failed, 1 error(s)"),
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
    EXPECT_NE(r.out.find("] ok    1/1 do exec cap"), std::string::npos) << r.out;

    auto cases = read_junit(read_file(junit));
    ASSERT_EQ(cases.size(), 3u);
    // Cases are found by class name, so the test does not depend on their order in the report. A
    // class that is missing yields an empty junit_case, whose empty outcome fails the checks
    // below.
    std::map<std::string, junit_case> by_class;
    for (const auto &c : cases)
        by_class[c.classname] = c;
    EXPECT_EQ(by_class["meshsim.broken"].outcome, "error");
    EXPECT_EQ(by_class["meshsim.cap_only"].outcome, "passed");
    // The quotes, angle brackets and ampersand of the scenario's name survive the trip through an
    // XML attribute.
    EXPECT_EQ(by_class["meshsim.cap_only"].name, "the central node alone <runs> \"commands\" & more");
    EXPECT_NE(by_class["meshsim.cap_only"].output.find("a<b>&c"), std::string::npos);
    const junit_case &wrong = by_class["meshsim.wrong_hostname"];
    EXPECT_EQ(wrong.outcome, "failed");
    EXPECT_NE(wrong.message.find("expected uci get system.@system[0].hostname on sat1 gives \"Kitchen\""), std::string::npos)
        << wrong.message;
    EXPECT_NE(wrong.failure_text.find(where), std::string::npos) << wrong.failure_text;
    // The step that passed before the failure is in the report too, so the report alone shows how
    // far the scenario got.
    EXPECT_NE(wrong.output.find("ok    1/2 expect uci cap"), std::string::npos) << wrong.output;

    // Kept: the failed scenario's mesh runs on, the passed one is gone.
    std::smatch m;
    // The folder is taken from the message a user would read, which proves that the message names
    // the right one. The pattern ends at the first blank.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("kept: the mesh runs on in (\\S+) "))) << r.out;
    std::string kept = m[1];
    EXPECT_EQ(kept.rfind(f.dir() + "/m/02-wrong_h", 0), 0u) << kept;  // the files in name order: 01-cap_only
    EXPECT_TRUE(mesh_running(kept));
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(f.dir() + "/m"))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. Once sorted, the folder comes first because
    // its name is a prefix of the other two, and .log sorts before .result.json.
    std::sort(left.begin(), left.end());
    // The passed scenario's mesh folder and files are gone; the failed one's stay with its step log.
    EXPECT_EQ(left, (std::vector<std::string>{fs::path(kept).filename().string(), fs::path(kept).filename().string() + ".log",
                                              fs::path(kept).filename().string() + ".result.json"}));
    // --keep hands the mesh over to the user, here the test, and a plain down must be enough to
    // end it.
    EXPECT_EQ(f.meshsim({"down", "--dir", kept, "-q"}).status, 0);
    EXPECT_FALSE(mesh_running(kept));
}

// A look that cannot be made (here: a column the table does not have, which also never reaches
// the statement) is no pass for a "never".
TEST(ScenarioRun, ANeverThatCannotLookFails)
{
    run_folder f;
    run_result r = f.meshsim({"run", data("bad_column.json"), "--dir", f.dir() + "/m"});
    EXPECT_EQ(r.status, 1) << r.out;
    // The line break at the end is part of the search: the whole text "status = 0 OR 1" is taken
    // as one column name, with nothing after it.
    EXPECT_NE(r.out.find("    seen:     cannot look: the satellites table has no column status = 0 OR 1\n"),
              std::string::npos)
        << r.out;
}

TEST(ScenarioRun, ShardsAndCommandLine)
{
    run_folder f;
    std::string junit = f.dir() + "/empty.xml";
    // One file and two shards: the second shard has nothing to run and passes with an empty suite.
    run_result r = f.meshsim({"run", data("cap_only.json"), "--shard", "2/2", "--junit", junit});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_junit(read_file(junit)).size(), 0u);
    EXPECT_NE(read_file(junit).find("name=\"meshsim scenarios, shard 2/2\""), std::string::npos);
    // Exit status 2 is for a command line that makes no sense, while 1 is for scenarios that
    // failed or could not be read. Scripts can tell the two apart.
    EXPECT_EQ(f.meshsim({"run", data("cap_only.json"), "--shard", "3/2"}).status, 2);
    EXPECT_EQ(f.meshsim({"run"}).status, 2);
    // A broken file alone: an error, no mesh.
    r = f.meshsim({"run", data("broken.json"), "--dir", f.dir() + "/m"});
    EXPECT_EQ(r.status, 1);
    // The file is refused before anything is laid out, so not even the folder given with --dir is
    // created.
    EXPECT_FALSE(fs::exists(f.dir() + "/m"));
}


// Files the reader refuses are errors of their own, each with its place; the other files still
// run and the JUnit file is written.
TEST(ScenarioRun, RefusedFilesLeaveTheOthersRunning)
{
    run_folder f;
    std::string deep = f.dir() + "/deep.json", huge = f.dir() + "/huge.json", fifo = f.dir() + "/fifo.json";
    {
        // The first of the 2000 brackets stands at column 50, and the error is at column 1049, the
        // thousandth bracket. The object around them is a level too, which makes that bracket
        // level 1001. The temporary streams are closed at the end of each statement, so both files
        // are complete before meshsim reads them.
        std::ofstream(deep) << R"({"name": "deep", "steps": [{"do": "join"}], "x": )" << std::string(2000, '[')
                            << std::string(2000, ']') << "}";
        // The largest signed 64-bit number: the range check has to refuse it with a message, as
        // any other status above 255.
        std::ofstream(huge) << "{\"name\": \"huge\",\n \"steps\": [{\"do\": \"exec\", \"node\": \"cap\", \"command\": \"true\", "
                               "\"status\": 9223372036854775807}]}";
    }
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A reader
    // that did not look at the kind of file first would hang instead of reporting an error.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string junit = f.dir() + "/out.xml";
    run_result r = f.meshsim({"run", deep, huge, fifo, data("cap_only.json"), "--junit", junit, "--dir", f.dir() + "/m"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string &line : {deep + ":1:1049: nested deeper than 1000 levels",
                                    huge + ":2:71: \"status\" is an exit status (0 to 255) or \"any\"",
                                    fifo + ": not a regular file", std::string("4 scenario(s): 1 passed, 0 failed, 3 error(s)")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
    auto cases = read_junit(read_file(junit));
    ASSERT_EQ(cases.size(), 4u);
    std::map<std::string, std::string> outcomes;
    for (const auto &c : cases)
        outcomes[c.classname] = c.outcome;
    // The maps are compared whole, so a case that is missing, extra or under another class name
    // fails as well as a wrong outcome.
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{"meshsim.cap_only", "passed"}, {"meshsim.deep", "error"},
                                                            {"meshsim.fifo", "error"}, {"meshsim.huge", "error"}}));
}


// "new" after an action: an expect sees what the action did, a never only what came after it.
TEST(ScenarioRun, NewAfterAnAction)
{
    run_folder f;
    run_result r = f.meshsim({"run", data("new_after_action.json"), "--dir", f.dir() + "/m"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The expectations themselves are steps in the data file. The summary is checked besides the
    // exit status to show that a scenario really ran and passed.
    EXPECT_NE(r.out.find("1 scenario(s): 1 passed, 0 failed, 0 error(s)"), std::string::npos) << r.out;
}

}  // namespace
