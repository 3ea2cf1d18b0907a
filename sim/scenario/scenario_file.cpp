#include "scenario_file.h"

#include "files.h"
#include "node_plan.h"
#include "trace.h"

#include <memory>
#include <regex>
#include <set>

namespace {

// Field types: s text, n number >= 0, b true/false, a list of texts, o object of texts and
// numbers, N node name, T node name or "satellites", r pattern (ECMAScript regular expression), S exit status (number or
// "any"), h share (number or "30%").
struct field_rule {
    const char *name;
    char type;
    bool required;
};

struct kind_rule {
    const char *verb;  // "do" or "check" (expect and never)
    const char *kind;
    std::vector<field_rule> fields;
};

const std::vector<kind_rule> &rules()
{
    static const std::vector<kind_rule> table = {
        {"do", "join", {{"timeout", 'n', false}}},
        {"do", "exec", {{"node", 'N', true}, {"command", 's', true}, {"timeout", 'n', false},
                        {"output", 'r', false}, {"status", 'S', false}}},
        {"do", "push-settings", {{"ssid", 's', false}, {"key", 's', false}, {"channel-5g", 'n', false},
                                 {"channel-24g", 'n', false}, {"timeout", 'n', false}}},
        {"do", "upgrade", {{"node", 'N', true}, {"timeout", 'n', false}}},
        {"do", "rename", {{"node", 'N', true}, {"name", 's', true}, {"timeout", 'n', false}}},
        {"do", "kill", {{"node", 'N', true}, {"daemon", 's', true}, {"signal", 's', false},
                        {"wait", 'b', false}, {"timeout", 'n', false}}},
        {"do", "loss", {{"share", 'h', true}}},
        {"do", "reboot", {{"node", 'N', true}, {"timeout", 'n', false}}},
        {"do", "wait", {{"seconds", 'n', true}}},
        {"do", "send", {{"from", 'N', true}, {"to", 'T', true}, {"kind", 's', true}, {"text", 's', false},
                        {"offer", 'n', false}, {"status_only", 'b', false}, {"timeout", 'n', false},
                        {"output", 'r', false}, {"status", 'S', false}}},
        {"check", "status", {{"node", 'N', true}, {"is", 'n', true}}},
        {"check", "uci", {{"node", 'N', true}, {"key", 's', true}, {"is", 's', false}, {"matches", 'r', false}}},
        {"check", "row", {{"table", 's', true}, {"where", 'o', true}, {"is", 'o', true}}},
        {"check", "count", {{"table", 's', true}, {"where", 'o', false}, {"is", 'n', true}}},
        {"check", "redis", {{"key", 's', true}, {"field", 's', true}, {"is", 's', false},
                            {"matches", 'r', false}, {"db", 'n', false}}},
        {"check", "call", {{"node", 'N', true}, {"program", 's', true}, {"args", 'a', false},
                           {"with", 'a', false}, {"new", 'b', false}}},
        {"check", "log", {{"node", 'N', true}, {"matches", 'r', true}, {"new", 'b', false}}},
        {"check", "frame", {{"kind", 's', true}, {"from", 'N', false}, {"to", 'N', false},
                            {"fate", 's', false}, {"new", 'b', false}}},
        {"check", "exec", {{"node", 'N', true}, {"command", 's', true}, {"timeout", 'n', false},
                           {"output", 'r', false}, {"status", 'S', false}}},
    };
    return table;
}

const kind_rule *rule_of(const std::string &verb, const std::string &kind)
{
    std::string group = verb == "do" ? "do" : "check";
    for (const auto &r : rules())
        if (group == r.verb && kind == r.kind)
            return &r;
    return nullptr;
}

std::string kinds_of(const std::string &group)
{
    std::string out;
    for (const auto &r : rules())
        if (group == r.verb)
            out += (out.empty() ? "" : ", ") + std::string(r.kind);
    return out;
}

class reader {
public:
    reader(const std::string &file, const std::string &text) : file_(file), text_(text) {}

    // "FILE:LINE:COLUMN" of a value.
    std::string at(const Json::Value &v) const
    {
        size_t offset = static_cast<size_t>(v.getOffsetStart());
        size_t line = 1, column = 1;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return file_ + ":" + std::to_string(line) + ":" + std::to_string(column);
    }

    bool fail(const Json::Value &v, const std::string &what)
    {
        error_ = at(v) + ": " + what;
        return false;
    }

    const std::string &error() const { return error_; }
    const std::string &file() const { return file_; }

private:
    std::string file_, text_, error_;
};

bool is_count(const Json::Value &v) { return v.isIntegral() && v.asLargestInt() >= 0; }

// The fact of a node that a {node.fact} names; false when there is no such node or fact.
bool node_fact(const scenario_mesh &mesh, const std::string &node, const std::string &fact, std::string &out)
{
    if (!scenario_node_known(mesh, node))
        return false;
    node_plan p;
    if (node == STRANGER_NAME) {
        p = stranger_node_plan();
    } else {
        p = plan_node(node == "cap" ? 0 : std::stoi(node.substr(3)));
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
    if (v.isArray() || v.isObject()) {
        for (auto &item : v)
            if (!expand(r, mesh, item))
                return false;
        return true;
    }
    if (!v.isString())
        return true;
    static const std::regex placeholder(R"(\{([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\})");
    std::string text = v.asString(), out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), placeholder);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        std::string value;
        if (!node_fact(mesh, (*it)[1], (*it)[2], value))
            return r.fail(v, "unknown fact " + it->str() +
                                 " (nodes cap, sat1 ... and stranger; facts name, mesh_mac, base_mac, mac_5g, "
                                 "mac_24g, serial, ip, hostname, version)");
        out += text.substr(last, static_cast<size_t>(it->position()) - last) + value;
        last = static_cast<size_t>(it->position() + it->length());
    }
    out += text.substr(last);
    // Keep the place in the file for later messages.
    auto start = v.getOffsetStart(), limit = v.getOffsetLimit();
    v = out;
    v.setOffsetStart(start);
    v.setOffsetLimit(limit);
    return true;
}

bool read_mesh(reader &r, const Json::Value &m, scenario_mesh &out)
{
    if (!m.isObject())
        return r.fail(m, "\"mesh\" is an object: {\"satellites\": 2, \"ssid\": \"...\"}");
    static const std::set<std::string> known = {"satellites", "ssid", "key", "country", "hostname", "firmware", "stranger"};
    for (const auto &name : m.getMemberNames())
        if (!known.count(name))
            return r.fail(m[name], "unknown mesh setting \"" + name +
                                       "\" (satellites, ssid, key, country, hostname, firmware, stranger)");
    if (m.isMember("satellites")) {
        if (!is_count(m["satellites"]) || m["satellites"].asLargestInt() > MAX_SATELLITES - 1)
            return r.fail(m["satellites"], "\"satellites\" is a number from 0 to " + std::to_string(MAX_SATELLITES - 1));
        out.satellites = static_cast<long>(m["satellites"].asLargestInt());
    }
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
        out.stranger.present = true;
        for (auto [name, field] : {std::pair{"bmac", &out.stranger.bmac}, {"serial", &out.stranger.serial}}) {
            Json::Value v = s.get(name, "");
            if (!expand(r, out, v))
                return false;
            *field = v.asString();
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

bool check_field(reader &r, const scenario_mesh &mesh, const Json::Value &v, const field_rule &rule)
{
    std::string name = std::string("\"") + rule.name + "\"";
    switch (rule.type) {
    case 's':
        return v.isString() || r.fail(v, name + " is a text");
    case 'n':
        return v.isNumeric() && v.asDouble() >= 0 ? true : r.fail(v, name + " is a number, 0 or more");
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
        try {
            std::regex check(v.asString());
        } catch (const std::regex_error &e) {
            return r.fail(v, name + " is not a valid pattern: " + e.what());
        }
        return true;
    case 'S':
        return is_count(v) || (v.isString() && v.asString() == "any") ||
               r.fail(v, name + " is an exit status (0 to 255) or \"any\"");
    case 'h':
        return v.isNumeric() || v.isString() || r.fail(v, name + " is a share: 0.3 or \"30%\"");
    }
    return true;
}

bool read_step(reader &r, const scenario_mesh &mesh, const Json::Value &s, scenario_step &out)
{
    if (!s.isObject())
        return r.fail(s, "a step is an object: {\"do\": \"join\"} or {\"expect\": \"status\", ...}");
    int verbs = 0;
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
    out.kind = kind.asString();
    const kind_rule *rule = rule_of(out.verb, out.kind);
    if (rule == nullptr)
        return r.fail(kind, "no " + (action ? std::string("action") : "expectation") + " \"" + out.kind +
                                "\" (" + known + ")");
    out.fields = s;
    out.fields.removeMember(out.verb);
    out.where = r.at(s);
    for (const auto &name : out.fields.getMemberNames()) {
        const Json::Value &v = out.fields[name];
        if (!action && name == "within") {
            if (!v.isNumeric() || v.asDouble() < 0)
                return r.fail(v, "\"within\" is a number of seconds");
            continue;
        }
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
        if (!expand(r, mesh, out.fields[name]) || !check_field(r, mesh, out.fields[name], *f))
            return false;
    }
    for (const auto &f : rule->fields)
        if (f.required && !out.fields.isMember(f.name))
            return r.fail(s, "\"" + out.kind + "\" needs \"" + f.name + "\"");
    if ((out.kind == "uci" || out.kind == "redis") && out.fields.isMember("is") == out.fields.isMember("matches"))
        return r.fail(s, "\"" + out.kind + "\" needs one of \"is\" and \"matches\"");
    bool meshsim_command = out.kind == "exec" || out.kind == "upgrade" || out.kind == "rename" || out.kind == "kill";
    if (meshsim_command && out.fields["node"].asString() == STRANGER_NAME)
        return r.fail(out.fields["node"], "the stranger is not a node of the mesh: \"" + out.kind +
                                              "\" cannot reach it (\"send\" from it, \"reboot\" and the expectations can)");
    if (out.kind == "kill") {
        std::string d = out.fields["daemon"].asString();
        if (d != "hyd" && d != "reactor" && d != "relay")
            return r.fail(out.fields["daemon"], "\"daemon\" is hyd, reactor or relay");
    }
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
    static const std::regex first(R"(\* Line (\d+), Column (\d+)\s*\n\s*([^\n]*))");
    std::smatch m;
    if (std::regex_search(errs, m, first))
        return file + ":" + m[1].str() + ":" + m[2].str() + ": " + m[3].str();
    return file + ": " + errs;
}

}  // namespace

bool kind_by_name(const std::string &name, unsigned &ftype, unsigned &atype)
{
    static const std::regex numbers(R"((\d{1,3})/(\d{1,3}))");
    std::smatch m;
    if (std::regex_match(name, m, numbers)) {
        ftype = static_cast<unsigned>(std::stoul(m[1]));
        atype = static_cast<unsigned>(std::stoul(m[2]));
        return ftype < 256 && atype < 256;
    }
    for (unsigned f = 0; f < 16; ++f)
        for (unsigned a = 0; a < 64; ++a)
            if (kind_name(f, a) == name) {
                ftype = f;
                atype = a;
                return true;
            }
    return false;
}

std::string scenario_step::title() const
{
    std::string out = verb + " " + kind;
    for (const char *name : {"node", "kind", "from", "to", "key", "table", "program", "daemon", "field", "seconds", "share"}) {
        if (!fields.isMember(name))
            continue;
        const Json::Value &v = fields[name];
        std::string label = name == std::string("from") || name == std::string("to") ? std::string(" ") + name : "";
        out += label + " " + (v.isString() ? v.asString() : Json::writeString(Json::StreamWriterBuilder(), v));
    }
    return out;
}

bool scenario_node_known(const scenario_mesh &mesh, const std::string &name)
{
    if (name == "cap")
        return true;
    if (name == STRANGER_NAME)
        return mesh.stranger.present;
    static const std::regex sat(R"(sat([1-9][0-9]?))");
    std::smatch m;
    return std::regex_match(name, m, sat) && std::stol(m[1]) <= mesh.satellites;
}

bool parse_scenario(const std::string &file, const std::string &text, scenario &out, std::string &error)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> json(builder.newCharReader());
    Json::Value root;
    std::string errs;
    if (!json->parse(text.data(), text.data() + text.size(), &root, &errs)) {
        error = syntax_error(file, errs);
        return false;
    }
    reader r(file, text);
    out = scenario{};
    out.file = file;
    if (!root.isObject()) {
        r.fail(root, "a scenario is an object: {\"name\": ..., \"mesh\": {...}, \"steps\": [...]}");
        error = r.error();
        return false;
    }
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
    std::string text;
    if (!read_file(path, text)) {
        error = path + ": cannot read the file";
        return false;
    }
    return parse_scenario(path, text, out, error);
}
