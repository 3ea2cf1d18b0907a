/*
 * Writes scenario results as a JUnit XML report with one suite. junit_xml first sums the results
 * for the head elements, then writes one testcase for each result in the given order. Names,
 * messages and outputs go through xml_text, which relies on utf8_length to walk the text and
 * replaces what XML cannot carry, so stray bytes in a node's output do not make the report
 * unreadable.
 */
#include "scenario_junit.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
size_t utf8_length(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 starts two bytes, 0xE2 three. A
    // continuation byte such as 0x80 cannot start a sequence and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Also refuses a sequence cut off by the end of the text, which keeps the reads below in
    // range; 0xC0 and 0xC1 could only start overlong forms.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    unsigned char c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))  // overlong, surrogates
        return 0;
    if (n == 3 && c == 0xEF && c1 == 0xBF && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)  // U+FFFE/F
        return 0;
    // 0xF0 followed by less than 0x90 is overlong, and from 0xF4 0x90 on the value lies above
    // U+10FFFF.
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))
        return 0;
    return n;
}

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string attr(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

}  // namespace

std::string xml_text(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        // XML 1.0 forbids these control characters even as references, so they become "?": "a",
        // 0x01, "b" gives "a?b".
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            out += '?';
            // An invalid sequence has length 0, so one byte is skipped; without that the loop
            // would not advance.
            i += n == 0 ? 1 : n;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // A parser turns a bare carriage return into a newline, while the reference survives.
        case '\r': out += "&#13;"; break;
        default: out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

std::string junit_xml(const std::string &suite, const std::vector<scenario_result> &results,
                      const std::string &timestamp)
{
    size_t failures = 0, errors = 0;
    double total = 0;
    for (const auto &r : results) {
        // The comparison adds 0 or 1. Outcomes have to be "passed", "failed" or "error" for these
        // counts to agree with the elements written below.
        failures += r.outcome == "failed";
        errors += r.outcome == "error";
        total += r.seconds;
    }
    std::string counts = attr("tests", std::to_string(results.size())) + attr("failures", std::to_string(failures)) +
                         attr("errors", std::to_string(errors));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attr("name", "meshsim") + counts + attr("time", seconds(total)) + ">\n";
    out += "  <testsuite" + attr("name", suite) + counts + attr("skipped", "0") + attr("time", seconds(total)) +
           attr("timestamp", timestamp) + ">\n";
    for (const auto &r : results) {
        // A CI groups test cases by class name: the scenario's file without its folder and ".json".
        std::string stem = r.file.substr(r.file.rfind('/') == std::string::npos ? 0 : r.file.rfind('/') + 1);
        // "mesh/join.json" gives "join"; a name that is just ".json" is kept, so the stem does not
        // become empty.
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
