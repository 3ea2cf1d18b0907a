// The scenario reader as outside input: every value refused where it is read, with its place in
// the file; patterns and placeholders that cannot take the stack; bounded, regular files only;
// reading linear in the size; and "--" ending the options of a command without a command after it.
#include "scenario_file.h"
#include "scenario_pattern.h"
#include "process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A scenario of two satellites with `step` as its one step (on line 2, from column 1).
std::string with_step(const std::string &step)
{
    // The line break before the step keeps its columns free of the wrapper's length, so a 0-based
    // offset in `step` plus one is the column the reader reports.
    return "{\"name\": \"n\", \"mesh\": {\"satellites\": 2}, \"steps\": [\n" + step + "\n]}";
}

// For a text that must be refused: acceptance is recorded as a failure but does not stop the test,
// so the caller then compares whatever `error` holds. The printed text is cut, as some inputs run
// to tens of thousands of characters.
std::string parse_error(const std::string &text)
{
    scenario sc;
    std::string error;
    EXPECT_FALSE(parse_scenario("t.json", text, sc, error)) << text.substr(0, 200);
    return error;
}

// Gives `depth` pairs of parentheses around `inside`: nested(2, "a") is "((a))".
std::string nested(size_t depth, const std::string &inside = "")
{
    return std::string(depth, '(') + inside + std::string(depth, ')');
}

// Each case is one step wrapped by with_step(); the test works out the place from the step's own
// text and compares place and message apart.
TEST(ScenarioReader, ValuesAreRefusedWithTheirPlace)
{
    // The place is that of the value of the step's last field, or of `at` where it is given.
    struct bad_case {
        // `at` may be left out when the last field holds the bad value. The row case needs it: its
        // last field is the "ip" inside "is", while the number at fault is the earlier 1e300.
        bad_case(std::string s, std::string e, std::string a = "") : step(std::move(s)), error(std::move(e)), at(std::move(a)) {}
        std::string step, error, at;
    } cases[] = {
        // Numbers the steps cannot hold.
        {R"({"do": "exec", "node": "sat1", "command": "true", "status": 9223372036854775807})",
         "\"status\" is an exit status (0 to 255) or \"any\""},
        {R"({"do": "exec", "node": "sat1", "command": "true", "status": 256})",
         "\"status\" is an exit status (0 to 255) or \"any\""},
        {R"({"do": "exec", "node": "sat1", "command": "true", "status": 18446744073709551615})",
         "a number beyond the 64-bit range"},
        {R"({"expect": "count", "table": "clients", "is": 100000000000000000000000})",
         "a number beyond the 64-bit range"},
        {R"({"expect": "row", "table": "clients", "where": {"mac": 1e300}, "is": {"ip": 1}})",
         "a number beyond the 64-bit range", "1e300"},
        {R"({"do": "wait", "seconds": 2147484})", "\"seconds\" is a number from 0 to 3600"},
        {R"({"do": "wait", "seconds": 1e300})", "a number beyond the 64-bit range"},
        {R"({"do": "wait", "seconds": -1})", "\"seconds\" is a number from 0 to 3600"},
        {R"({"do": "join", "timeout": 0})", "\"timeout\" is a number from 1 to 3600"},
        {R"({"do": "join", "timeout": 3601})", "\"timeout\" is a number from 1 to 3600"},
        {R"({"do": "join", "timeout": 1e300})", "a number beyond the 64-bit range"},
        {R"({"expect": "exec", "node": "cap", "command": "true", "timeout": 0.5})",
         "\"timeout\" is a number from 1 to 3600"},
        {R"({"expect": "status", "node": "sat1", "is": 3, "within": 1e9})",
         "\"within\" is at most 3600 seconds"},
        {R"({"do": "push-settings", "channel-5g": 36.5})",
         "\"channel-5g\" is a whole number from 36 to 177"},
        {R"({"do": "push-settings", "channel-24g": 15})",
         "\"channel-24g\" is a whole number from 1 to 14"},
        {R"({"expect": "redis", "key": "k", "field": "f", "is": "v", "db": 16})",
         "\"db\" is a whole number from 0 to 15"},
        {R"({"do": "send", "from": "cap", "to": "sat1", "kind": "0/3", "offer": 2147483648})",
         "\"offer\" is a whole number from 0 to 2147483647"},
        {R"({"do": "loss", "share": "150%"})", "\"share\" is a share from 0 to 100%: 0.3 or \"30%\""},
        {R"({"do": "loss", "share": 1.5})", "\"share\" is a share from 0 to 100%: 0.3 or \"30%\""},
        // Patterns std::regex would not survive.
        {R"({"expect": "log", "node": "cap", "matches": ")" + nested(20000, "a") + "\"}",
         "\"matches\" is longer than 1000 characters"},
        {R"({"expect": "log", "node": "cap", "matches": ")" + nested(33, "a") + "\"}",
         "\"matches\" has groups deeper than 32 inside one another"},
        {R"({"expect": "log", "node": "cap", "matches": "((a{1000}){1000}){1000}"})",
         "\"matches\" is not a valid pattern: "},  // std::regex's own limit of states
        {R"({"expect": "log", "node": "cap", "matches": "(unclosed"})", "\"matches\" is not a valid pattern: "},
    };
    for (const auto &c : cases) {
        // rfind finds the quote that closes the last field name; 3 more skips it, the colon and
        // the space, and the final 1 makes the offset a column. In {"do": "wait", "seconds": -1}
        // the quote is at 23, so the value is at 26 and the place is t.json:2:27. A value that
        // itself contains a quote, colon and space would need `at`.
        size_t column = (c.at.empty() ? c.step.rfind("\": ") + 3 : c.step.find(c.at)) + 1;
        std::string error = parse_error(with_step(c.step)), place = "t.json:2:" + std::to_string(column) + ": ";
        // A prefix test. It has to be an ASSERT, because the substr below cuts off the place by
        // its length and would throw on a shorter message. A wrong place therefore ends the whole
        // test, with the later cases not run.
        ASSERT_EQ(error.rfind(place, 0), 0u) << error.substr(0, 120);
        error = error.substr(place.size());
        // An expected error ending in a space is only the start of the message; what follows it,
        // the detail about the pattern, is left open. The other errors must match to the last
        // character. back() needs a case's error not to be empty.
        if (c.error.back() == ' ')
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        else
            EXPECT_EQ(error, c.error) << c.step.substr(0, 120);
    }
}

// The accepting side of the limits above: status 255 against 256, db 15 against 16, 32 nested
// groups against 33, and a timeout and a "within" of exactly 3600.
TEST(ScenarioReader, ValuesWithinTheirRangesAreTaken)
{
    // One scenario and one error text serve all the steps, so each parse after the first also
    // starts from a scenario already filled.
    scenario sc;
    std::string error;
    const std::string steps[] = {
        R"({"do": "exec", "node": "sat1", "command": "true", "status": 255, "timeout": 3600})",
        R"({"do": "wait", "seconds": 0.25})",
        R"({"do": "loss", "share": "30%"})",
        R"({"do": "loss", "share": 0.3})",
        R"({"expect": "row", "table": "clients", "where": {"mac": -9223372036854775807}, "is": {"ip": 1.5}})",
        R"({"expect": "log", "node": "cap", "matches": ")" + nested(32, "a{2}") + "\"}",
        R"({"expect": "redis", "key": "k", "field": "f", "is": "v", "db": 15, "within": 3600})",
    };
    for (const auto &step : steps)
        EXPECT_TRUE(parse_scenario("t.json", with_step(step), sc, error)) << step << ": " << error;
}

// A "{" that starts no placeholder stands for itself, however long what follows it is.
TEST(ScenarioReader, PlaceholdersOfAnyLength)
{
    scenario sc;
    std::string error;
    std::string letters(30000, 'a');
    // The brace is never closed, so there is no placeholder to replace and the command must come
    // back with all its 30,000 letters.
    ASSERT_TRUE(parse_scenario("t.json", with_step(R"({"do": "exec", "node": "sat1", "command": "{)" + letters + "\"}"),
                               sc, error))
        << error;
    EXPECT_EQ(sc.steps[0].fields["command"].asString(), "{" + letters);
    ASSERT_TRUE(parse_scenario("t.json",
                               with_step(R"({"do": "exec", "node": "sat1", "command": "{{cap.name}} {x.} {.y} {sat1.ip"})"),
                               sc, error))
        << error;
    // Only the inner {cap.name} is a complete placeholder: it becomes "cap" and the outer braces
    // stay. {x.} and {.y} each lack one side of the dot, and {sat1.ip has no closing brace.
    EXPECT_EQ(sc.steps[0].fields["command"].asString(), "{cap} {x.} {.y} {sat1.ip");
    // With a dot and a closing brace the same letters do form a placeholder, and one that names no
    // known fact is refused. Column 43 is the opening quote of the command, so the place is that
    // of the whole value and not of the brace inside it.
    std::string unknown = parse_error(with_step(R"({"do": "exec", "node": "sat1", "command": "{)" + letters + ".x}\"}"));
    EXPECT_EQ(unknown.rfind("t.json:2:43: unknown fact {" + letters + ".x} (nodes cap", 0), 0u) << unknown.substr(0, 80);
}

TEST(ScenarioReader, NestingIsBounded)
{
    // The outer object is the first level, hence depth - 1 arrays inside it.
    auto deep = [](int depth) {
        return R"({"name": "n", "steps": [{"do": "join"}], "x": )" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    // 1000 levels are read (and the unknown field refused); one more is refused at its "[".
    EXPECT_EQ(parse_error(deep(1000)), "t.json:1:47: unknown field \"x\" (name, description, mesh, steps)");
    // The first "[" stands in column 47 and opens level 2, so level 1001 opens 999 columns further
    // on, at 1046.
    EXPECT_EQ(parse_error(deep(1001)), "t.json:1:1046: nested deeper than 1000 levels");
    // Brackets inside texts are no nesting.
    scenario sc;
    std::string error;
    // The text holds twice as many brackets as the limit allows levels, and ends with an escaped
    // quote just before the closing one.
    EXPECT_TRUE(parse_scenario("t.json", with_step(R"({"do": "exec", "node": "cap", "command": ")" +
                                                   std::string(2000, '[') + "\\\"\"}"),
                               sc, error))
        << error;
}

// A place counts lines as the syntax errors do: "\r\n" is one line end, a lone "\r" one too.
TEST(ScenarioReader, PlacesCountLinesAsSyntaxErrorsDo)
{
    EXPECT_EQ(parse_error("{\"name\": \"n\",\r\"steps\": [\r\n  {\"do\": \"jion\"}]}"),
              "t.json:3:10: no action \"jion\" (join, exec, push-settings, upgrade, rename, kill, loss, reboot, wait, send)");
    EXPECT_EQ(parse_error("{\"name\": \"n\",\r\"steps\": [\r\n  {\"do\": \"join\"}\r}}"), "t.json:4:1: Missing ',' or ']' in array declaration");
}

// 40,000 steps read in one pass over the file; the last one's place is right.
TEST(ScenarioReader, ReadingIsLinear)
{
    std::string text = R"({"name": "many", "steps": [)";
    const int steps = 40000;
    // The comma goes before the line break, so every step begins with its brace in column 3, and
    // step i, counted from 0, is on line i + 2.
    for (int i = 0; i < steps; ++i)
        text += std::string(i ? "," : "") + "\n  {\"expect\": \"log\", \"node\": \"cap\", \"matches\": \"x{2}\", \"within\": 1}";
    text += "\n]}";
    scenario sc;
    std::string error;
    // Started after the text is built, so that only the parse is timed.
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(parse_scenario("t.json", text, sc, error)) << error;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Must hold before back() is called, which is undefined on an empty vector.
    ASSERT_EQ(sc.steps.size(), static_cast<size_t>(steps));
    EXPECT_EQ(sc.steps.back().where, "t.json:" + std::to_string(steps + 1) + ":3");
    // Quadratic reading took 16 s here; linear takes well under one.
    EXPECT_LT(seconds, 10.0);
}

// A folder for one test, removed with all it holds when the object goes out of scope. It cannot be
// copied, since two objects would then remove the same folder.
class temp_dir {
public:
    temp_dir()
    {
        const char *tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the folder would be sought at the root of the
        // file system.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/scnread-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer, and dir_ is set only afterwards.
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
    }
    ~temp_dir()
    {
        // With an error_code remove_all reports file system errors there instead of throwing, and
        // an exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    // Only joins the names and creates nothing. An empty name gives the folder itself with a slash
    // at its end, which the test below uses as its directory case.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

TEST(ScenarioReader, OnlyRegularFilesOfBoundedSize)
{
    temp_dir d;
    std::string fifo = d.path("fifo.json"), big = d.path("big.json"), fine = d.path("fine.json");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here: a reader
    // that did so would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream out(big);
        // The description alone fills the limit, so the JSON around it takes the file past it. The
        // streams close at the end of this block, which writes out their buffers before the files
        // are read.
        out << R"({"name": "n", "description": ")" << std::string(MAX_SCENARIO_BYTES, 'x') << R"(", "steps": [{"do": "join"}]})";
        std::ofstream ok(fine);
        ok << R"({"name": "n", "steps": [{"do": "join"}]})";
    }
    struct {
        std::string path, error;
    } cases[] = {
        {fifo, fifo + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {d.path(""), d.path("") + ": not a regular file"},
        {big, big + ": larger than 4 MiB"},
        {d.path("missing.json"), d.path("missing.json") + ": cannot read the file"},
    };
    for (const auto &c : cases) {
        scenario sc;
        std::string error;
        // Refusals of the file itself carry the path alone, without line and column.
        EXPECT_FALSE(read_scenario(c.path, sc, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    scenario sc;
    std::string error;
    // The counterpart to the refusals: a small regular file in the same folder is read.
    EXPECT_TRUE(read_scenario(fine, sc, error)) << error;
    EXPECT_EQ(sc.name, "n");
}

TEST(ScenarioReader, PatternBounds)
{
    // Limits come in pairs, the last value taken and the first refused: the length, the depth of
    // groups, and repeat counts of 1000 and 1001, alone or as the upper bound. Parentheses in a
    // class or after a backslash open no group and so do not count towards the depth.
    struct {
        std::string pattern;
        bool ok;
    } cases[] = {
        {"", true},
        {std::string(MAX_PATTERN_BYTES, 'a'), true},
        {std::string(MAX_PATTERN_BYTES + 1, 'a'), false},
        {nested(MAX_PATTERN_GROUPS, "x"), true},
        {nested(MAX_PATTERN_GROUPS + 1, "x"), false},
        {"[((((((((((((((((((((((((((((((((((((((((]", true},  // inside a class: no groups
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(", true},
        {"(a{10}){1000}", true},
        {"((a{1000}){1000}){1000}", false},  // std::regex's own limit of states
        {"a{1000}", true},
        {"a{1001}", false},
        {"a{2,1000}", true},
        {"a{2,1001}", false},
        {"a{99223372036854775807069}", false},  // std::regex would overflow reading it
        {"(a)\\1", true},
        {"(a)\\999", false},  // a valid form, but no such group
        {"(a)\\99223372036854775807069", false},
        {"[\\d]{1,2}", true},
        {"[0-9a-f]{2}(:[0-9a-f]{2}){5}", true},
        {"x{", false},  // std::regex refuses it itself
    };
    // pattern_fault gives an empty text for a pattern that may be used, and otherwise what is
    // wrong with it.
    for (const auto &c : cases)
        EXPECT_EQ(pattern_fault(c.pattern).empty(), c.ok) << c.pattern.substr(0, 60) << ": " << pattern_fault(c.pattern);
}

// "--" ends the options: after it, "--dir D" is two words, which soak does not take.
TEST(ScenarioReader, DashesEndTheOptions)
{
    const char *tmp = std::getenv("TMPDIR");
    // The process id keeps runs side by side apart. Neither this folder nor the one ending in "-d"
    // is made here, so finding one at the end means the command made it.
    std::string none = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-test-dashes-none-" + std::to_string(getpid());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C", "MESHSIM_DIR=" + none};
    // The shell takes the program as $0 and the rest as "$@", and sends its error output into
    // r.out. Through exec the status is that of meshsim itself.
    run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ts::bin("meshsim"), "soak", "--", "--dir", none + "-d"},
                               env, 30000);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind("meshsim soak: unexpected argument --dir", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(none));
    EXPECT_FALSE(fs::exists(none + "-d"));
}

}  // namespace
