// kickd's table from the text of its file, through the loader the daemon uses. A text that is
// not JSON keeps the table it had; each entry is of the kind its "Type" names; a shell line is
// the words of "Cmd" and the texts of "Parameters", each whole, one space apart, with the
// background marker; a service call's argument text is one line that reads back as
// "Parameters". What loads renders (as "show_services" does), and the rendering loads again
// to the same entries.
//
// Input: the table text.
#include "fuzz_support.h"
#include "kickd_quiet.h"
#include "kickd_json.h"
#include "kickd_table.h"

#include <sstream>
#include <vector>

namespace {

// A strict reading of UTF-8 (jsoncpp's writer replaces what does not decode, and a lone
// surrogate that a \u escape gave, by U+FFFD).
bool valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n;
    }
    return true;
}

// Every text within `v` (strings and member names) is UTF-8.
bool texts_valid(const Json::Value &v)
{
    if (v.isString())
        return valid_utf8(v.asString());
    if (v.isArray())
        for (const auto &e : v)
            if (!texts_valid(e))
                return false;
    if (v.isObject())
        for (const auto &name : v.getMemberNames())
            if (!valid_utf8(name) || !texts_valid(v[name]))
                return false;
    return true;
}

// What one entry holds, whatever its kind.
struct entry_view {
    std::string kind, type;
    std::vector<std::string> cmd;
    Json::Value parameters;
    std::string command_line, service_name, method_name, args;

    bool operator==(const entry_view &o) const
    {
        return kind == o.kind && type == o.type && cmd == o.cmd && parameters == o.parameters &&
               command_line == o.command_line && service_name == o.service_name &&
               method_name == o.method_name && args == o.args;
    }
};

entry_view view_of(const RestartService &service)
{
    entry_view v;
    v.type = service.type;
    v.cmd = service.cmd;
    v.parameters = service.parameters;
    if (auto *shell = dynamic_cast<const ShellScript *>(&service)) {
        v.kind = "SHELLSCRIPT";
        v.command_line = shell->command_line;
    } else if (auto *call = dynamic_cast<const YService *>(&service)) {
        v.kind = "YSERVICE";
        v.service_name = call->service_name;
        v.method_name = call->method_name;
        v.args = call->args;
    }
    return v;
}

std::vector<std::pair<int, entry_view>> views_of(const service_lists &lists)
{
    std::vector<std::pair<int, entry_view>> out;
    for (const auto &[bit, list] : lists)
        for (const auto &service : list)
            out.emplace_back(bit, view_of(*service));
    return out;
}

void check_entry(const entry_view &e)
{
    FUZZ_CHECK(e.kind == e.type);
    if (e.kind == "SHELLSCRIPT") {
        // The words one space apart; each text of "Parameters" after a space, even the first
        // of a line that has no word (a leading space the shell skips).
        std::string line;
        for (const auto &word : e.cmd)
            line += (line.empty() ? "" : " ") + word;
        if (e.parameters.isArray())
            for (const auto &extra : e.parameters)
                if (extra.isString())
                    line += " " + extra.asString();
        if (!line.empty() && line.back() != '&')
            line += " &";
        FUZZ_CHECK(e.command_line == line);
        return;
    }
    bool named = e.cmd.size() >= 2;
    FUZZ_CHECK(e.service_name == (named ? e.cmd[0] : ""));
    FUZZ_CHECK(e.method_name == (named ? e.cmd[1] : ""));
    FUZZ_CHECK(!e.args.empty() && e.args.find('\n') == e.args.size() - 1);
    Json::Value back;
    FUZZ_CHECK(parse_json(e.args, back));
    if (texts_valid(e.parameters))
        FUZZ_CHECK(back == e.parameters);
}

// An entry of the table before the load, which tells when it is destroyed.
class watched : public ShellScript {
public:
    watched(const Json::Value &entry, bool &gone) : ShellScript(entry), gone_(gone) {}
    ~watched() override { gone_ = true; }

private:
    bool &gone_;
};

bool is_json(const std::string &text)
{
    Json::CharReaderBuilder builder;  // the settings of the stream reader the loader uses
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &root, &errors);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return kickd_quiet_log(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);

    // The table before the load: one entry, which a text that is not JSON keeps.
    bool gone = false;  // before the table, which may destroy the entry when it goes
    service_lists table;
    Json::Value old;
    old["Type"] = "SHELLSCRIPT";
    old["Cmd"].append("true");
    table[1].push_back(std::make_unique<watched>(old, gone));
    const RestartService *kept = table[1].front().get();

    int rc = load_table(text, table);
    FUZZ_CHECK(rc == 0 || rc == ERR_JSON_PARSE);
    if (!is_json(text)) {
        FUZZ_CHECK(rc == ERR_JSON_PARSE);
        FUZZ_CHECK(!gone && table.size() == 1 && table[1].size() == 1 && table[1].front().get() == kept);
        return 0;
    }
    auto views = views_of(table);
    for (const auto &[bit, view] : views) {
        FUZZ_CHECK(bit == 1 || bit == 2 || bit == 4 || bit == 8);
        FUZZ_CHECK(view.kind == "SHELLSCRIPT" || view.kind == "YSERVICE");
        check_entry(view);
    }
    FUZZ_CHECK(gone);  // a text that parses replaces every old entry

    // The rendering loads again to the same entries (texts that jsoncpp's writer keeps whole).
    Json::Value shown = render_table(table, 15);
    std::string written = write_json(shown);
    service_lists again;
    FUZZ_CHECK(load_table(written, again) == 0);
    if (texts_valid(shown)) {
        FUZZ_CHECK(views_of(again) == views);
        FUZZ_CHECK(render_table(again, 15) == shown);
    }
    // Each flag's lists alone render as their part of the whole.
    for (const auto &flag : flag_table) {
        Json::Value part = render_table(table, flag.bit);
        FUZZ_CHECK(part.isNull() == !shown.isMember(flag.name));
        if (!part.isNull())
            FUZZ_CHECK(part.size() == 1 && part[flag.name] == shown[flag.name]);
    }
    return 0;
}
