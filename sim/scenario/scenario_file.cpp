/*
 * Turns the JSON text of a scenario into a scenario struct, or into one error message that names
 * the file and, where known, the line and column. read_scenario loads a regular file of bounded
 * size and hands it to parse_scenario, which checks the nesting, parses, checks the number ranges,
 * and reads the mesh and then the steps. A step is held against a table of kinds and their fields
 * once its {node.fact} placeholders are filled in, so the mesh has to be complete before the first
 * step. The checks share a reader that turns a value's offset into a place and keeps the message;
 * a false return ends the parse.
 */
#include "scenario_file.h"
#include "build_tree.h"

#include "node_plan.h"
#include "scenario_pattern.h"
#include "trace.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <set>

namespace {

// Field types: s text, n number within [low, high], w whole number within [low, high], b
// true/false, a list of texts, o object of texts and numbers, N node name, T node name or
// "satellites", r pattern (ECMAScript regular expression, bounded: scenario_pattern.h), S exit
// status (0 to 255 or "any"), h share (0.3 or "30%").
struct field_rule {
    // A field's name in the step's object, its type letter as check_field switches on it, and
    // whether the step must have it. The bounds are used for the types n and w only; other types
    // leave them at 0.
    const char *name;
    char type;
    bool required;
    double low = 0, high = 0;
};

// The longest time-out the meshsim commands take, and the longest pause or wait of a step.
constexpr double MAX_SECONDS = 3600;
constexpr double MAX_INT = 2147483647;

// The time-out shared by the kinds that take one. It is optional, may be a fraction such as 1.5,
// and is refused below 1 second.
const field_rule timeout_rule{"timeout", 'n', false, 1, MAX_SECONDS};

// One row of the table: a kind and the fields it takes. "expect" and "never" share the "check"
// rows, so a kind takes the same fields under both.
struct kind_rule {
    const char *verb;  // "do" or "check" (expect and never)
    const char *kind;
    std::vector<field_rule> fields;
};

// The table that read_step checks steps against and that the lists in its messages are made from,
// so a new kind or field added here is accepted and named at once. "within" and "note" are missing
// on purpose: read_step handles them itself, as they do not belong to a single kind. Rules that
// join several fields, or limit a text to certain words, also stand in read_step.
const std::vector<kind_rule> &rules()
{
    static const std::vector<kind_rule> table = {
        {"do", "join", {timeout_rule}},
        {"do", "exec", {{"node", 'N', true}, {"command", 's', true}, timeout_rule,
                        {"output", 'r', false}, {"status", 'S', false}}},
        {"do", "push-settings", {{"ssid", 's', false}, {"key", 's', false}, {"channel-5g", 'w', false, 36, 177},
                                 {"channel-24g", 'w', false, 1, 14}, timeout_rule}},
        {"do", "upgrade", {{"node", 'N', true}, timeout_rule}},
        {"do", "rename", {{"node", 'N', true}, {"name", 's', true}, timeout_rule}},
        {"do", "kill", {{"node", 'N', true}, {"daemon", 's', true}, {"signal", 's', false},
                        {"wait", 'b', false}, timeout_rule}},
        {"do", "loss", {{"share", 'h', true}}},
        {"do", "reboot", {{"node", 'N', true}, timeout_rule}},
        {"do", "wait", {{"seconds", 'n', true, 0, MAX_SECONDS}}},
        {"do", "send", {{"from", 'N', true}, {"to", 'T', true}, {"kind", 's', true}, {"text", 's', false},
                        {"offer", 'w', false, 0, MAX_INT}, {"status_only", 'b', false}, timeout_rule,
                        {"output", 'r', false}, {"status", 'S', false}}},
        {"check", "status", {{"node", 'N', true}, {"is", 'w', true, 0, MAX_INT}}},
        {"check", "uci", {{"node", 'N', true}, {"key", 's', true}, {"is", 's', false}, {"matches", 'r', false}}},
        {"check", "row", {{"table", 's', true}, {"where", 'o', true}, {"is", 'o', true}}},
        {"check", "count", {{"table", 's', true}, {"where", 'o', false}, {"is", 'w', true, 0, MAX_INT}}},
        {"check", "redis", {{"key", 's', true}, {"field", 's', true}, {"is", 's', false},
                            {"matches", 'r', false}, {"db", 'w', false, 0, 15}}},
        {"check", "call", {{"node", 'N', true}, {"program", 's', true}, {"args", 'a', false},
                           {"with", 'a', false}, {"new", 'b', false}}},
        {"check", "log", {{"node", 'N', true}, {"matches", 'r', true}, {"new", 'b', false}}},
        {"check", "frame", {{"kind", 's', true}, {"from", 'N', false}, {"to", 'N', false},
                            {"fate", 's', false}, {"new", 'b', false}}},
        {"check", "exec", {{"node", 'N', true}, {"command", 's', true}, timeout_rule,
                           {"output", 'r', false}, {"status", 'S', false}}},
    };
    // The table is built once and never changed, so the pointers rule_of gives out into it stay
    // valid.
    return table;
}

// Finds the row for a step; nullptr when its group has no such kind. The group matters: "status"
// exists under "expect" but not under "do", while "exec" has a row in both.
const kind_rule *rule_of(const std::string &verb, const std::string &kind)
{
    std::string group = verb == "do" ? "do" : "check";
    for (const auto &r : rules())
        if (group == r.verb && kind == r.kind)
            return &r;
    return nullptr;
}

// The kinds of a group in table order, joined by ", " for the error messages.
std::string kinds_of(const std::string &group)
{
    std::string out;
    for (const auto &r : rules())
        if (group == r.verb)
            out += (out.empty() ? "" : ", ") + std::string(r.kind);
    return out;
}

// Knows where each line of the text starts, so that a value's offset can be told as a place, and
// holds the message of the failed check until parse_scenario copies it out.
class reader {
public:
    reader(const std::string &file, const std::string &text) : file_(file)
    {
        // Lines end as jsoncpp ends them in its syntax errors: at "\n", "\r\n" or a lone "\r".
        line_starts_.push_back(0);
        // At "\r\n" only the "\n" adds a line start, so the pair counts as one line end. A start
        // is the offset just after the line end.
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                line_starts_.push_back(i + 1);
    }

    // "FILE:LINE:COLUMN" of a place in the text.
    std::string at_offset(size_t offset) const
    {
        auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
        size_t line = static_cast<size_t>(next - line_starts_.begin());
        size_t column = offset - line_starts_[line - 1] + 1;
        return file_ + ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    // "FILE:LINE:COLUMN" of a value.
    std::string at(const Json::Value &v) const { return at_offset(static_cast<size_t>(v.getOffsetStart())); }

    // Records the message with the place of `v`. It always returns false, so that a check can be
    // written as "condition || r.fail(...)" or return the failure directly.
    bool fail(const Json::Value &v, const std::string &what)
    {
        error_ = at(v) + ": " + what;
        return false;
    }

    const std::string &error() const { return error_; }
    const std::string &file() const { return file_; }

private:
    std::string file_, error_;
    std::vector<size_t> line_starts_;  // the offset of each line's first character
};

// Whether a number of the file is one the steps can hold: a whole number within the signed
// 64-bit range, or a finite fraction within it.
bool number_in_range(const Json::Value &v)
{
    // True for a fraction without a remainder too, such as 3.0, as jsoncpp goes by the value and
    // not by how it is written.
    if (v.isInt64())
        return true;
    if (v.isUInt64())
        return false;  // above the signed range
    // What is left is a real fraction or a magnitude beyond both 64-bit integer ranges: 2.5
    // passes, 1e20 does not. The bound lies a little below 2 to the power of 63, about 9.22e18.
    double d = v.asDouble();
    return std::isfinite(d) && std::fabs(d) < 9.2e18;
}

// Every number of `v` (at any depth) within range; false at the first that is not.
bool numbers_in_range(reader &r, const Json::Value &v)
{
    // The recursion goes no deeper than the nesting of the text, which parse_scenario has already
    // bounded with too_deep.
    if (v.isArray() || v.isObject()) {
        for (const auto &item : v)
            if (!numbers_in_range(r, item))
                return false;
        return true;
    }
    return !v.isNumeric() || v.isBool() || number_in_range(v) ||
           r.fail(v, "a number beyond the 64-bit range");
}

// Asks isInt64 first, so the conversion after it cannot throw on a text, a fraction or a number
// that is too large.
bool is_count(const Json::Value &v) { return v.isInt64() && v.asInt64() >= 0; }

// Whether `v` is a number within [low, high] (a whole one when `whole`).
bool number_within(const Json::Value &v, double low, double high, bool whole)
{
    // Booleans are turned away by name, so that true cannot pass as 1.
    if (!v.isNumeric() || v.isBool())
        return false;
    double d = v.asDouble();
    // Written as a negated "within", so that a value that compares false with everything (NaN) is
    // refused as well.
    if (!(d >= low && d <= high))
        return false;
    // Whole is judged by value: 3.0 is taken as 3, 3.5 is refused.
    return !whole || d == std::floor(d);
}

// Writes a bound for a message. Fifteen digits keep 2147483647 in full, where plain %g would give
// 2.14748e+09; a whole bound such as 3600 gets no decimals.
std::string number_text(double d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", d);
    return text;
}

// The fact of a node that a {node.fact} names; false when there is no such node or fact.
bool node_fact(const scenario_mesh &mesh, const std::string &node, const std::string &fact, std::string &out)
{
    // Has to come first: only a name of the form "satN" may reach the std::stoi below, which
    // throws when it finds no digits.
    if (!scenario_node_known(mesh, node))
        return false;
    node_plan p;
    if (node == STRANGER_NAME) {
        p = stranger_node_plan();
    } else {
        // The capital has index 0 and a satellite its own number: "sat12" without its first three
        // characters gives 12.
        p = plan_node(node == "cap" ? 0 : std::stoi(node.substr(3)));
        // A version set under "firmware" replaces the planned one, so {sat1.version} tells what
        // the scenario asked for.
        if (auto it = mesh.firmware.find(node); it != mesh.firmware.end())
            p.version = it->second;
    }
    const std::map<std::string, std::string> facts = {
        {"name", p.name}, {"mesh_mac", p.mesh_mac}, {"base_mac", p.base_mac}, {"mac_5g", p.mac_5g},
        {"mac_24g", p.mac_24g}, {"serial", p.serial}, {"ip", p.ip}, {"hostname", p.hostname},
        {"version", p.version}};
    auto it = facts.find(fact);
    if (it == facts.end())
        return false;
    out = it->second;
    return true;
}

// Puts the facts into every "{node.fact}" of the texts of `v`.
bool expand(reader &r, const scenario_mesh &mesh, Json::Value &v)
{
    // Goes through the values only: the member names of an object are left as written. The steps'
    // values are changed in place.
    if (v.isArray() || v.isObject()) {
        for (auto &item : v)
            if (!expand(r, mesh, item))
                return false;
        return true;
    }
    if (!v.isString())
        return true;
    const std::string text = v.asString();
    std::string out;
    out.reserve(text.size());
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Each "{" starts a placeholder or stands for itself: "{NODE.FACT}", both words of letters,
    // digits and "_". One pass: a failed start resumes after the "{".
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        // For "{sat1.ip}" at i = 0, node_end stops at the "." at 5 and fact_end at the "}" at 8;
        // the fact is added and i moves on to 9. When node_end is already the text's end, fact_end
        // lies one past it, but `shaped` tests node_end first and reads nothing there.
        size_t node_end = i + 1;
        while (node_end < text.size() && word_char(text[node_end]))
            ++node_end;
        size_t fact_end = node_end + 1;
        while (fact_end < text.size() && word_char(text[fact_end]))
            ++fact_end;
        bool shaped = node_end > i + 1 && node_end < text.size() && text[node_end] == '.' &&
                      fact_end > node_end + 1 && fact_end < text.size() && text[fact_end] == '}';
        // This is what lets a pattern keep its own braces: in "a{2,3}" the word after "{" ends at
        // "," and not at ".", so the brace is copied as it is. Only a well-formed placeholder with
        // an unknown node or fact is an error.
        if (!shaped) {
            out += text[i++];
            continue;
        }
        std::string node = text.substr(i + 1, node_end - i - 1), fact = text.substr(node_end + 1, fact_end - node_end - 1);
        std::string value;
        if (!node_fact(mesh, node, fact, value))
            return r.fail(v, "unknown fact {" + node + "." + fact +
                                 "} (nodes cap, sat1 ... and stranger; facts name, mesh_mac, base_mac, mac_5g, "
                                 "mac_24g, serial, ip, hostname, version)");
        // The value goes straight to the output and is not searched again, so a "{" within a fact
        // would start no placeholder.
        out += value;
        i = fact_end + 1;
    }
    // Keep the place in the file for later messages.
    auto start = v.getOffsetStart(), limit = v.getOffsetLimit();
    v = out;
    v.setOffsetStart(start);
    v.setOffsetLimit(limit);
    return true;
}

// Fills `out` setting by setting, in an order that matters: "satellites" comes before "stranger",
// "arch" and "firmware", because those name nodes and scenario_node_known answers from
// out.satellites. With "satellites" at 2, an "arch" entry for "sat3" is refused, wherever the file
// puts the two. Settings that are not given keep what `out` came with.
bool read_mesh(reader &r, const Json::Value &m, scenario_mesh &out)
{
    if (!m.isObject())
        return r.fail(m, "\"mesh\" is an object: {\"satellites\": 2, \"ssid\": \"...\"}");
    static const std::set<std::string> known = {"satellites", "ssid", "key", "country", "hostname", "firmware",
                                                "stranger", "arch"};
    // Unknown names are refused and not skipped, so a misspelled setting cannot silently leave its
    // default in force.
    for (const auto &name : m.getMemberNames())
        if (!known.count(name))
            return r.fail(m[name], "unknown mesh setting \"" + name +
                                       "\" (satellites, ssid, key, country, hostname, firmware, stranger, arch)");
    if (m.isMember("satellites")) {
        if (!is_count(m["satellites"]) || m["satellites"].asLargestInt() > MAX_SATELLITES - 1)
            return r.fail(m["satellites"], "\"satellites\" is a number from 0 to " + std::to_string(MAX_SATELLITES - 1));
        out.satellites = static_cast<long>(m["satellites"].asLargestInt());
    }
    // Pairs each plain text setting with the member it fills, so that the four share one check.
    for (auto [name, field] : {std::pair{"ssid", &out.ssid}, {"key", &out.key}, {"country", &out.country},
                               {"hostname", &out.hostname}}) {
        if (!m.isMember(name))
            continue;
        if (!m[name].isString())
            return r.fail(m[name], "\"" + std::string(name) + "\" is a text");
        *field = m[name].asString();
    }
    if (m.isMember("stranger")) {
        const Json::Value &s = m["stranger"];
        if (!s.isObject())
            return r.fail(s, "\"stranger\" is an object: {} or {\"bmac\": \"{sat1.base_mac}\", \"serial\": \"...\"}");
        for (const auto &name : s.getMemberNames()) {
            if (name != "bmac" && name != "serial")
                return r.fail(s[name], "unknown stranger setting \"" + name + "\" (bmac, serial)");
            if (!s[name].isString())
                return r.fail(s[name], "\"" + name + "\" is a text");
        }
        // An empty object is enough to add the stranger. Set before the texts are expanded, so
        // that scenario_node_known accepts the stranger's name from here on.
        out.stranger.present = true;
        for (auto [name, field] : {std::pair{"bmac", &out.stranger.bmac}, {"serial", &out.stranger.serial}}) {
            // Works on a copy, as the mesh's JSON is const here. A setting that is not given
            // becomes an empty text.
            Json::Value v = s.get(name, "");
            if (!expand(r, out, v))
                return false;
            *field = v.asString();
        }
    }
    if (m.isMember("arch")) {
        const Json::Value &a = m["arch"];
        if (!a.isObject())
            return r.fail(a, "\"arch\" maps nodes to processors: {\"sat1\": \"armhf\"}");
        for (const auto &name : a.getMemberNames()) {
            // The stranger is tested apart because scenario_node_known accepts its name when it is
            // present, and it takes no processor here; "firmware" below does the same.
            if (name == STRANGER_NAME || !scenario_node_known(out, name))
                return r.fail(a[name], "no node " + name + " in this mesh");
            if (!a[name].isString() || find_processor(a[name].asString()) == nullptr)
                return r.fail(a[name], "a processor is one of " + processor_names());
            out.arch[name] = a[name].asString();
        }
    }
    if (m.isMember("firmware")) {
        const Json::Value &f = m["firmware"];
        if (!f.isObject())
            return r.fail(f, "\"firmware\" maps nodes to versions: {\"sat1\": \"1.2.0.009\"}");
        for (const auto &name : f.getMemberNames()) {
            unsigned v[4];
            if (name == STRANGER_NAME || !scenario_node_known(out, name))
                return r.fail(f[name], "no node " + name + " in this mesh");
            if (!f[name].isString() || !parse_version(f[name].asString(), v))
                return r.fail(f[name], "a firmware version looks like 1.2.0.010");
            out.firmware[name] = f[name].asString();
        }
    }
    return true;
}

// A share as meshsim loss takes it: a number from 0 to 1, or a text of one, or "N%" up to 100.
bool share_valid(const Json::Value &v)
{
    // A bare number is a fraction of 1, so 0.3 passes and 30 does not; percentages have to be
    // texts.
    if (!v.isString())
        return number_within(v, 0, 1, false);
    std::string text = v.asString();
    bool percent = !text.empty() && text.back() == '%';
    if (percent)
        text.pop_back();
    // Leaves digits and dots only. It keeps out what strtod would also take: signs, leading
    // spaces, exponents, hexadecimal, "inf" and "nan".
    if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    double share = std::strtod(text.c_str(), &end);
    // The whole text must have been used: "1.2.3" stops at the second dot and "." converts
    // nothing, so both fail. "30%" is compared as 30 with 100, while "30" is compared with 1 and
    // refused.
    return end != nullptr && *end == '\0' && share >= 0 && share <= (percent ? 100 : 1);
}

// Checks one value against its rule's type letter and reports what is wrong with it. read_step
// calls it after expand, so it judges the text with the facts filled in: a node name may come from
// a placeholder, and a pattern is tested as it will be used.
bool check_field(reader &r, const scenario_mesh &mesh, const Json::Value &v, const field_rule &rule)
{
    std::string name = std::string("\"") + rule.name + "\"";
    switch (rule.type) {
    case 's':
        return v.isString() || r.fail(v, name + " is a text");
    case 'n':
    case 'w':
        if (number_within(v, rule.low, rule.high, rule.type == 'w'))
            return true;
        return r.fail(v, name + " is a " + (rule.type == 'w' ? "whole number" : "number") + " from " +
                             number_text(rule.low) + " to " + number_text(rule.high));
    case 'b':
        return v.isBool() || r.fail(v, name + " is true or false");
    case 'a':
        if (!v.isArray())
            return r.fail(v, name + " is a list of texts: [\"set\", \"x=1\"]");
        for (const auto &item : v)
            if (!item.isString())
                return r.fail(item, name + " holds texts only");
        return true;
    case 'o':
        if (!v.isObject())
            return r.fail(v, name + " is an object of column names and values");
        for (const auto &col : v.getMemberNames())
            if (!v[col].isString() && !v[col].isNumeric())
                return r.fail(v[col], "the value of \"" + col + "\" is a text or a number");
        return true;
    // "satellites" is accepted here only; any other value goes on to the node name check of N.
    case 'T':
        if (v.isString() && v.asString() == "satellites")
            return true;
        [[fallthrough]];
    case 'N':
        if (!v.isString())
            return r.fail(v, name + " is a node name");
        return scenario_node_known(mesh, v.asString()) ||
               r.fail(v, "no node " + v.asString() + " in this mesh (cap, sat1 ... sat" +
                             std::to_string(mesh.satellites) + (mesh.stranger.present ? ", stranger" : "") + ")");
    case 'r':
        if (!v.isString())
            return r.fail(v, name + " is a pattern (a regular expression)");
        if (std::string why = pattern_fault(v.asString()); !why.empty())
            return r.fail(v, name + " " + why);
        return true;
    case 'S':
        return number_within(v, 0, 255, true) || (v.isString() && v.asString() == "any") ||
               r.fail(v, name + " is an exit status (0 to 255) or \"any\"");
    case 'h':
        return share_valid(v) || r.fail(v, name + " is a share from 0 to 100%: 0.3 or \"30%\"");
    }
    // Reached only by a letter without a case above, whose value would pass unchecked: a new type
    // letter needs its case here.
    return true;
}

// Reads one step in stages: the verb, the kind, each field against the table, the required fields,
// and last the rules the table cannot express. The later stages rely on the earlier ones, as they
// read fields without asking again whether they exist or are texts.
bool read_step(reader &r, const scenario_mesh &mesh, const Json::Value &s, scenario_step &out)
{
    if (!s.isObject())
        return r.fail(s, "a step is an object: {\"do\": \"join\"} or {\"expect\": \"status\", ...}");
    int verbs = 0;
    // Counts the verbs present. out.verb ends up as the last one found, which is meaningful only
    // once the count is known to be 1.
    for (const char *verb : {"do", "expect", "never"})
        if (s.isMember(verb)) {
            ++verbs;
            out.verb = verb;
        }
    if (verbs != 1)
        return r.fail(s, "a step has one of \"do\", \"expect\" or \"never\"");
    const Json::Value &kind = s[out.verb];
    bool action = out.verb == "do";
    std::string known = kinds_of(action ? "do" : "check");
    if (!kind.isString())
        return r.fail(kind, "\"" + out.verb + "\" names what: " + known);
    // The step's own kind, taken from the verb's value. "send" and "frame" also have a field named
    // "kind", the kind of frame, which stays in `fields`; the two must not be mixed up.
    out.kind = kind.asString();
    const kind_rule *rule = rule_of(out.verb, out.kind);
    if (rule == nullptr)
        return r.fail(kind, "no " + (action ? std::string("action") : "expectation") + " \"" + out.kind +
                                "\" (" + known + ")");
    // A copy of the step without its verb, so that every name left in it has to be a field. The
    // values keep their offsets, which the messages below need.
    out.fields = s;
    out.fields.removeMember(out.verb);
    out.where = r.at(s);
    for (const auto &name : out.fields.getMemberNames()) {
        const Json::Value &v = out.fields[name];
        // Only expectations take "within"; on a "do" step it falls through to the table and is
        // refused as unknown. Two tests give two messages: one for what is no number of seconds,
        // one for a number above the limit.
        if (!action && name == "within") {
            if (!v.isNumeric() || v.isBool() || v.asDouble() < 0)
                return r.fail(v, "\"within\" is a number of seconds");
            if (!number_within(v, 0, MAX_SECONDS, false))
                return r.fail(v, "\"within\" is at most " + number_text(MAX_SECONDS) + " seconds");
            continue;
        }
        // Any step may have a note. It is not expanded, so braces in it have no meaning.
        if (name == "note") {
            if (!v.isString())
                return r.fail(v, "\"note\" is a text");
            continue;
        }
        const field_rule *f = nullptr;
        for (const auto &candidate : rule->fields)
            if (name == candidate.name)
                f = &candidate;
        if (f == nullptr) {
            std::string names;
            for (const auto &candidate : rule->fields)
                names += (names.empty() ? "" : ", ") + std::string(candidate.name);
            if (!action)
                names += ", within";
            return r.fail(v, "\"" + out.kind + "\" takes no \"" + name + "\" (it takes " + names + ", note)");
        }
        // Expansion writes into out.fields, so the step keeps the final texts and nothing later
        // has to know about placeholders.
        if (!expand(r, mesh, out.fields[name]) || !check_field(r, mesh, out.fields[name], *f))
            return false;
    }
    // Comes after the loop over the given fields, so a misspelled name is reported as unknown,
    // with the names the kind takes, and not as a missing field.
    for (const auto &f : rule->fields)
        if (f.required && !out.fields.isMember(f.name))
            return r.fail(s, "\"" + out.kind + "\" needs \"" + f.name + "\"");
    // The two are equal when both are given or when neither is, so exactly one has to be there.
    if ((out.kind == "uci" || out.kind == "redis") && out.fields.isMember("is") == out.fields.isMember("matches"))
        return r.fail(s, "\"" + out.kind + "\" needs one of \"is\" and \"matches\"");
    // Goes by the kind alone, so "expect" and "never" with "exec" are covered like "do". All four
    // kinds require "node", so it is present and already known to be a node name.
    bool meshsim_command = out.kind == "exec" || out.kind == "upgrade" || out.kind == "rename" || out.kind == "kill";
    if (meshsim_command && out.fields["node"].asString() == STRANGER_NAME)
        return r.fail(out.fields["node"], "the stranger is not a node of the mesh: \"" + out.kind +
                                              "\" cannot reach it (\"send\" from it, \"reboot\" and the expectations can)");
    if (out.kind == "kill") {
        std::string d = out.fields["daemon"].asString();
        if (d != "hyd" && d != "reactor" && d != "relay")
            return r.fail(out.fields["daemon"], "\"daemon\" is hyd, reactor or relay");
    }
    // Only whether the name can be resolved counts here: the two numbers are dropped and the step
    // keeps the name.
    if (out.kind == "send" || out.kind == "frame") {
        unsigned ftype = 0, atype = 0;
        if (!kind_by_name(out.fields["kind"].asString(), ftype, atype))
            return r.fail(out.fields["kind"], "no frame kind \"" + out.fields["kind"].asString() +
                                                  "\" (names as meshsim trace shows them: info_node_identity, "
                                                  "action_run_command ..., or FTYPE/ATYPE)");
    }
    if ((out.kind == "row" || out.kind == "count") && out.fields["table"].asString() != "satellites" &&
        out.fields["table"].asString() != "clients")
        return r.fail(out.fields["table"], "\"table\" is satellites or clients");
    return true;
}

// jsoncpp's "* Line 3, Column 5\n  Missing ','..." as "FILE:3:5: Missing ','...".
std::string syntax_error(const std::string &file, const std::string &errs)
{
    // The search stops at the first error and takes one line of its message. Text of another form
    // is passed on whole behind the file's name.
    static const std::regex first(R"(\* Line (\d+), Column (\d+)\s*\n\s*([^\n]*))");
    std::smatch m;
    if (std::regex_search(errs, m, first))
        return file + ":" + m[1].str() + ":" + m[2].str() + ": " + m[3].str();
    return file + ": " + errs;
}

// The place of the first "[" or "{" that opens more than MAX_SCENARIO_NESTING levels, outside
// texts; npos when there is none.
size_t too_deep(const std::string &text)
{
    // Follows only texts and brackets and leaves the real syntax to the parser, which runs
    // afterwards. A backslash within a text skips the character after it, so an escaped quote does
    // not end the text. Whether a closing bracket fits the one it closes is not looked at.
    int depth = 0;
    bool in_text = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_text) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_SCENARIO_NESTING)
                return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

}  // namespace

// Reads a frame kind from its name or from "FTYPE/ATYPE": "3/17" gives 3 and 17. The outputs count
// only when it returns true, as "3/300" has already set them when it is refused.
bool kind_by_name(const std::string &name, unsigned &ftype, unsigned &atype)
{
    // At most three digits each, so std::stoul cannot overflow; values from 256 to 999 are left to
    // the range test below.
    static const std::regex numbers(R"((\d{1,3})/(\d{1,3}))");
    std::smatch m;
    if (std::regex_match(name, m, numbers)) {
        ftype = static_cast<unsigned>(std::stoul(m[1]));
        atype = static_cast<unsigned>(std::stoul(m[2]));
        return ftype < 256 && atype < 256;
    }
    // Finds a name by asking kind_name for each of the 16 x 64 pairs, so there is no second list
    // of names to keep in step. The first match wins. Kinds beyond these ranges can be given as
    // numbers only.
    for (unsigned f = 0; f < 16; ++f)
        for (unsigned a = 0; a < 64; ++a)
            if (kind_name(f, a) == name) {
                ftype = f;
                atype = a;
                return true;
            }
    return false;
}

// A one-line name for the step made from its telling fields, in the order of this list and not of
// the file: a "send" from cap to sat1 reads "do send KIND from cap to sat1".
std::string scenario_step::title() const
{
    std::string out = verb + " " + kind;
    for (const char *name : {"node", "kind", "from", "to", "key", "table", "program", "daemon", "field", "seconds", "share"}) {
        if (!fields.isMember(name))
            continue;
        const Json::Value &v = fields[name];
        // Compared as std::string because `name` is a plain pointer, and == on two of those would
        // compare addresses. Only "from" and "to" show their names; other fields show the value
        // alone.
        std::string label = name == std::string("from") || name == std::string("to") ? std::string(" ") + name : "";
        out += label + " " + (v.isString() ? v.asString() : Json::writeString(Json::StreamWriterBuilder(), v));
    }
    return out;
}

// The one place that decides which node names a mesh has: "cap", the stranger when present, and
// sat1 up to the number of satellites. With 2 satellites "sat2" is known and "sat3" is not.
bool scenario_node_known(const scenario_mesh &mesh, const std::string &name)
{
    if (name == "cap")
        return true;
    if (name == STRANGER_NAME)
        return mesh.stranger.present;
    // No leading zero, so "sat0" and "sat01" are no nodes and each satellite has one spelling.
    // Three digits at most keep the conversions here and in node_fact from overflowing.
    static const std::regex sat(R"(sat([1-9][0-9]{0,2}))");
    std::smatch m;
    return std::regex_match(name, m, sat) && std::stol(m[1]) <= mesh.satellites;
}

// Returns false with `error` set at the first fault. A fault in the nesting or syntax leaves `out`
// untouched; a later one leaves it partly filled, so it is of use only after true.
bool parse_scenario(const std::string &file, const std::string &text, scenario &out, std::string &error)
{
    reader r(file, text);
    // Done on the raw text before the parser sees it, which gives the message a line and column
    // and bounds the recursion of the functions that walk the parsed values.
    if (size_t deep = too_deep(text); deep != std::string::npos) {
        error = r.at_offset(deep) + ": nested deeper than " + std::to_string(MAX_SCENARIO_NESTING) + " levels";
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = MAX_SCENARIO_NESTING + 10;  // the check above comes first
    std::unique_ptr<Json::CharReader> json(builder.newCharReader());
    Json::Value root;
    std::string errs;
    // jsoncpp reports most faults through `errs` but throws for some, such as going past its stack
    // limit. The exception carries no place, so that message has the file's name only.
    try {
        if (!json->parse(text.data(), text.data() + text.size(), &root, &errs)) {
            error = syntax_error(file, errs);
            return false;
        }
    } catch (const Json::Exception &e) {
        error = file + ": " + e.what();
        return false;
    }
    out = scenario{};
    out.file = file;
    // Comes before any check that converts a number, since jsoncpp throws on a conversion out of
    // range and the code from here on is outside the try block.
    if (!numbers_in_range(r, root)) {
        error = r.error();
        return false;
    }
    if (!root.isObject()) {
        r.fail(root, "a scenario is an object: {\"name\": ..., \"mesh\": {...}, \"steps\": [...]}");
        error = r.error();
        return false;
    }
    // Fails at a value and copies the message out in one step, for the checks made directly in
    // this function.
    auto bad = [&](const Json::Value &v, const std::string &what) {
        r.fail(v, what);
        error = r.error();
        return false;
    };
    for (const auto &name : root.getMemberNames())
        if (name != "name" && name != "description" && name != "mesh" && name != "steps")
            return bad(root[name], "unknown field \"" + name + "\" (name, description, mesh, steps)");
    if (!root["name"].isString() || root["name"].asString().empty())
        return bad(root.isMember("name") ? root["name"] : root, "a scenario needs a \"name\" (a text)");
    out.name = root["name"].asString();
    if (root.isMember("description")) {
        if (!root["description"].isString())
            return bad(root["description"], "\"description\" is a text");
        out.description = root["description"].asString();
    }
    // Read before the steps wherever the file puts it, because their node names and facts are
    // looked up in out.mesh. Without "mesh" the defaults of scenario_mesh apply.
    if (root.isMember("mesh") && !read_mesh(r, root["mesh"], out.mesh)) {
        error = r.error();
        return false;
    }
    const Json::Value &steps = root["steps"];
    if (!steps.isArray() || steps.empty())
        return bad(root.isMember("steps") ? steps : root, "a scenario needs \"steps\": a list of at least one step");
    for (const auto &s : steps) {
        scenario_step step;
        if (!read_step(r, out.mesh, s, step)) {
            error = r.error();
            return false;
        }
        out.steps.push_back(step);
    }
    return true;
}

bool read_scenario(const std::string &path, scenario &out, std::string &error)
{
    // Not blocking: a FIFO opens at once, and is then refused as no regular file.
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    // The questions are put to the open descriptor and not to the path, so the file examined is
    // the very one that is read, even if the path is replaced meanwhile.
    if (!fd || fstat(fd.get(), &st) != 0) {
        error = path + ": cannot read the file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    std::string too_large = path + ": larger than " + std::to_string(MAX_SCENARIO_BYTES / (1024 * 1024)) + " MiB";
    // Refuses a large file before the buffer is set up. The size is only what it was at this
    // moment, so the count of bytes read is tested again below.
    if (st.st_size > static_cast<off_t>(MAX_SCENARIO_BYTES)) {
        error = too_large;
        return false;
    }
    // Read up to one byte past the bound: a file that grew meanwhile is refused too.
    std::string text(MAX_SCENARIO_BYTES + 1, '\0');
    size_t used = 0;
    // A read may return less than asked for, so it goes on until the end of the file or a full
    // buffer; one broken off by a signal is repeated. A file of exactly MAX_SCENARIO_BYTES ends
    // with a read of 0 and passes, while one byte more fills the buffer and is refused.
    while (used < text.size()) {
        ssize_t n = read(fd.get(), &text[used], text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": cannot read the file: " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > MAX_SCENARIO_BYTES) {
        error = too_large;
        return false;
    }
    // Cuts off the unused zero bytes, which the parser would otherwise see as text after the
    // scenario.
    text.resize(used);
    return parse_scenario(path, text, out, error);
}
