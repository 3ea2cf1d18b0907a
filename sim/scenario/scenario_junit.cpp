/*
 * Builds the whole report as one string in two passes over the results. The first adds up
 * failures, errors and time, because these totals stand in the opening tags, ahead of the test
 * cases. The second writes one test case per result, in the order given. Variable text passes
 * through xml_text, directly or by way of attr.
 */
#include "scenario_junit.h"

#include "escape.h"

#include <cstdio>

namespace {

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

// The leading space lets calls be joined straight after a tag name: attr("tests", "3") gives a
// space and then tests="3".
std::string attr(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

}  // namespace

std::string junit_xml(const std::string &suite, const std::vector<scenario_result> &results,
                      const std::string &timestamp)
{
    size_t failures = 0, errors = 0;
    double total = 0;
    for (const auto &r : results) {
        failures += r.outcome == "failed";
        errors += r.outcome == "error";
        total += r.seconds;
    }
    // Both testsuites and testsuite carry these counts, since the document holds a single suite.
    std::string counts = attr("tests", std::to_string(results.size())) + attr("failures", std::to_string(failures)) +
                         attr("errors", std::to_string(errors));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attr("name", "meshsim") + counts + attr("time", seconds(total)) + ">\n";
    out += "  <testsuite" + attr("name", suite) + counts + attr("skipped", "0") + attr("time", seconds(total)) +
           attr("timestamp", timestamp) + ">\n";
    for (const auto &r : results) {
        // A CI groups test cases by class name: the scenario's file without its folder and ".json".
        std::string stem = r.file.substr(r.file.rfind('/') == std::string::npos ? 0 : r.file.rfind('/') + 1);
        // "runs/join.json" has the stem "join.json", 9 characters, which is cut to "join". A file
        // named just ".json" is not longer than 5 and keeps its name.
        if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0)
            stem.resize(stem.size() - 5);
        out += "    <testcase" + attr("name", r.name) + attr("classname", "meshsim." + stem) + attr("file", r.file) +
               attr("time", seconds(r.seconds)) + ">\n";
        if (r.outcome != "passed") {
            const char *tag = r.outcome == "error" ? "error" : "failure";
            out += std::string("      <") + tag + attr("message", r.message) +
                   attr("type", r.outcome == "error" ? "scenario error" : "expectation") + ">" + xml_text(r.details) +
                   "</" + tag + ">\n";
        }
        out += "      <system-out>" + xml_text(r.output) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}
