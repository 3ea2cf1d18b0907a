/*
 * Checks one expect or never step of a scenario against the running mesh. check_expectation makes
 * a prober for the step and has wait_for call its once() until a look holds or the time is up;
 * once() picks the source by the step's kind: store, uci, Redis, journal, log, trace or a command
 * run on a node. Each look tells whether the thing holds, what was there, and whether looking
 * failed. A never step uses the same looks with the verdict turned round, which is why a failed
 * look must stay distinct from one that found nothing.
 */
#include "scenario_expect.h"

#include "mesh_ops.h"
#include "node_env.h"
#include "node_log.h"
#include "redis_view.h"
#include "store_view.h"
#include "trace.h"
#include "watch.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace {

// One look: whether the thing holds, and what was there.
struct look {
    bool holds = false;
    std::string seen;
    bool failed = false;  // the look itself could not be made: `seen` tells why
};

// Marks a failure to look, not a miss: it makes a never step fail, while an expect step just goes
// on looking.
look cannot_look(const std::string &why) { return {false, why, true}; }

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Gives a JSON value the text that a store column would have, so that the two compare as strings.
// The number 3 gives "3" and 2.5 gives "2.5"; true gives "1" through asDouble. Fractions are
// printed with the stream's default of six significant digits.
std::string text_of(const Json::Value &v)
{
    if (v.isString())
        return v.asString();
    if (v.isIntegral())
        return std::to_string(v.asLargestInt());
    std::ostringstream out;
    out << v.asDouble();
    return out.str();
}

// Reads rows of a store table read-only: the columns asked for, where the given columns equal
// the given values (bound parameters; column names checked against the table's own).
class store_query {
public:
    explicit store_query(const mesh_state &mesh)
        : path_(store_file(mesh))
    {
    }

    // Every row of `table` matching `where`, each as column to text; false with `error` set.
    bool rows(const std::string &table, const Json::Value &where, std::vector<std::map<std::string, std::string>> &out,
              std::string &error) const
    {
        // The store is opened for this call alone, so no connection is kept from one look to the
        // next.
        store_db db = open_store(path_, false, 2000, error);
        if (!db) {
            error = "cannot open the central node's store " + path_;
            return false;
        }
        sqlite3 *raw = db.get();
        std::set<std::string> columns;
        if (!table_columns(raw, table, columns, error))
            return false;
        std::string sql = "SELECT * FROM " + table;
        std::vector<std::string> values;
        // SQL can bind values but not names, so a column name enters the statement only after it
        // was found in the table. For satellites with mac_bh and status given, the text becomes
        // "SELECT * FROM satellites WHERE mac_bh = ? AND status = ?", with the two values
        // collected in the same order. An empty `where` selects every row.
        for (const auto &col : where.getMemberNames()) {
            if (!columns.count(col)) {
                error = "the " + table + " table has no column " + col;
                return false;
            }
            sql += (values.empty() ? " WHERE " : " AND ") + col + " = ?";
            values.push_back(text_of(where[col]));
        }
        // Declared after `db` and so destroyed before it: SQLite wants statements finalized before
        // their connection closes.
        store_statement stmt = prepare_statement(raw, sql, error);
        if (!stmt)
            return false;
        sqlite3_stmt *raw_stmt = stmt.get();
        // SQLite counts parameters from 1. Values are bound as text; for a column with numeric
        // affinity SQLite converts them before comparing, so "2" still finds the integer 2.
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(raw_stmt, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        out.clear();
        int rc;
        while ((rc = sqlite3_step(raw_stmt)) == SQLITE_ROW) {
            std::map<std::string, std::string> row;
            for (int c = 0; c < sqlite3_column_count(raw_stmt); ++c) {
                const unsigned char *v = sqlite3_column_text(raw_stmt, c);
                // The text belongs to SQLite and is valid only until the next step, so it is
                // copied here. NULL becomes empty text, and an expectation cannot tell the two
                // apart.
                row[sqlite3_column_name(raw_stmt, c)] = v ? reinterpret_cast<const char *>(v) : "";
            }
            out.push_back(row);
        }
        // Any end other than SQLITE_DONE is an error; `out` may then already hold some rows, which
        // the caller must not use.
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(raw);
            return false;
        }
        return true;
    }

private:
    static bool table_columns(sqlite3 *db, const std::string &table, std::set<std::string> &out, std::string &error)
    {
        // `table` is one of two names the scenario reader allows.
        store_statement stmt = prepare_statement(db, "PRAGMA table_info(" + table + ")", error);
        if (!stmt)
            return false;
        sqlite3_stmt *raw = stmt.get();
        while (sqlite3_step(raw) == SQLITE_ROW)
            out.insert(reinterpret_cast<const char *>(sqlite3_column_text(raw, 1)));
        if (out.empty()) {
            error = "the central node's store has no table " + table;
            return false;
        }
        return true;
    }

    std::string path_;
};

// Shows only the columns that the expectation names, to keep a wide row readable: an `is` with
// just status gives {status="2"}. wanted() uses it too, so that the wanted and the seen row read
// alike.
std::string row_text(const std::map<std::string, std::string> &row, const Json::Value &is)
{
    std::string out;
    for (const auto &col : is.getMemberNames()) {
        auto it = row.find(col);
        out += (out.empty() ? "" : ", ") + col + "=" + (it == row.end() ? "(no such column)" : quoted(it->second));
    }
    return "{" + out + "}";
}

std::string where_text(const Json::Value &where)
{
    std::string out;
    for (const auto &col : where.getMemberNames())
        out += (out.empty() ? " where " : " and ") + col + "=" + quoted(text_of(where[col]));
    return out;
}

// `is` compares the whole value, while `matches` is content with a part of it: the pattern ab
// holds for "cab", and needs ^ and $ to cover the whole value. std::regex throws on a malformed
// pattern.
bool text_holds(const Json::Value &f, const std::string &value)
{
    if (f.isMember("is"))
        return value == f["is"].asString();
    return std::regex_search(value, std::regex(f["matches"].asString()));
}

std::string text_wanted(const Json::Value &f)
{
    return f.isMember("is") ? quoted(f["is"].asString()) : "a value matching /" + f["matches"].asString() + "/";
}

// Compares only what follows the last slash, so a call of /etc/init.d/hyd counts as hyd. An empty
// call matches no name.
bool program_is(const std::vector<std::string> &call, const std::string &name)
{
    if (call.empty())
        return false;
    size_t slash = call[0].rfind('/');
    return (slash == std::string::npos ? call[0] : call[0].substr(slash + 1)) == name;
}

// `args` asks for exactly these arguments in this order, `with` only for words that occur
// somewhere after the program, in any order. For the call "uci set a=1", with ["set"] holds, but
// args ["set"] does not, because the call has three words and not two. Without either field the
// program name decides alone.
bool call_holds(const std::vector<std::string> &call, const Json::Value &f)
{
    if (!program_is(call, f["program"].asString()))
        return false;
    if (f.isMember("args")) {
        if (call.size() != f["args"].size() + 1)
            return false;
        for (Json::ArrayIndex i = 0; i < f["args"].size(); ++i)
            if (call[i + 1] != f["args"][i].asString())
                return false;
    }
    // begin() + 1 is valid because program_is has already refused an empty call.
    for (const auto &word : f["with"])
        if (std::find(call.begin() + 1, call.end(), word.asString()) == call.end())
            return false;
    return true;
}

// Ignores the case of letters only; separators must be the same. The casts are needed because
// tolower is undefined for negative char values.
bool mac_equal(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class prober {
public:
    // Keeps references to the context and to the step's fields, so both must outlive the prober.
    prober(scenario_context &ctx, const scenario_step &step)
        : ctx_(ctx), f_(step.fields), kind_(step.kind), never_(step.verb == "never")
    {
    }

    // What the expectation wants, in words.
    std::string wanted() const
    {
        const std::string node = f_.get("node", "").asString();
        if (kind_ == "status")
            return node + " has status " + text_of(f_["is"]) + " in the central node's store";
        if (kind_ == "uci")
            return "uci get " + f_["key"].asString() + " on " + node + " gives " + text_wanted(f_);
        if (kind_ == "row")
            return "a row of " + f_["table"].asString() + where_text(f_["where"]) + " with " +
                   row_text(as_row(f_["is"]), f_["is"]);
        if (kind_ == "count")
            return text_of(f_["is"]) + " row(s) in " + f_["table"].asString() + where_text(f_["where"]);
        if (kind_ == "redis")
            return "Redis " + f_["key"].asString() + " field " + f_["field"].asString() + " holds " + text_wanted(f_);
        if (kind_ == "call") {
            std::vector<std::string> argv = {f_["program"].asString()};
            for (const auto &a : f_["args"])
                argv.push_back(a.asString());
            std::string with;
            for (const auto &a : f_["with"])
                with += " " + a.asString();
            return "a call of " + (f_.isMember("args") ? shown_command(argv) : argv[0]) +
                   (with.empty() ? "" : " with" + with) + " in " + node + "'s journal" + since();
        }
        if (kind_ == "log")
            return "a line matching /" + f_["matches"].asString() + "/ in " + node + "'s log" + since();
        if (kind_ == "frame")
            return "a frame " + f_["kind"].asString() + (f_.isMember("from") ? " from " + f_["from"].asString() : "") +
                   (f_.isMember("to") ? " to " + f_["to"].asString() : "") +
                   (f_.isMember("fate") ? " (" + f_["fate"].asString() + ")" : "") + " on the air" + since();
        if (kind_ == "exec") {
            std::string expected, why;
            // Runs nothing on the node: exec_matches is called only for the wording it puts in
            // `expected`, and its verdict is dropped here.
            exec_matches(f_, "", 0, expected, why);
            return "exec " + quoted(f_["command"].asString()) + " on " + node + " ends with " + expected;
        }
        return kind_;
    }

    look once()
    {
        if (kind_ == "status")
            return status();
        if (kind_ == "uci") {
            // The node is dereferenced without a test, so the step must name a node that the
            // context knows.
            std::string v = node_uci_get(ctx_.mesh, *node(), f_["key"].asString());
            return {text_holds(f_, v), quoted(v)};
        }
        if (kind_ == "row" || kind_ == "count")
            return rows();
        if (kind_ == "redis")
            return redis();
        if (kind_ == "call")
            return call();
        if (kind_ == "log")
            return log();
        if (kind_ == "frame")
            return frame();
        // The command runs again at each look, so a step should use one that bears repeating.
        if (kind_ == "exec")
            return exec();
        return {false, "an unknown expectation"};
    }

    // The nodes whose logs tell about this expectation.
    std::vector<std::string> nodes() const
    {
        // Collects the nodes the step names and adds cap unless it is among them, so a step about
        // the store, which names no node, still points to the central node. From x to cap gives x,
        // cap.
        std::vector<std::string> out;
        for (const char *field : {"node", "from", "to"})
            if (f_.isMember(field))
                out.push_back(f_[field].asString());
        if (std::find(out.begin(), out.end(), "cap") == out.end())
            out.push_back("cap");
        return out;
    }

private:
    const mesh_node *node() const { return ctx_.node(f_["node"].asString()); }
    bool fresh() const { return f_.get("new", false).asBool(); }
    std::string since() const
    {
        // An expect step counts from the beginning of the action, since the thing may happen while
        // it still runs; a never step counts from its end, so what happened during the action is
        // not held against it. The wording must stay in line with marks().
        return !fresh() ? "" : never_ ? " since the last action ended" : " since the last action began";
    }
    // Where "new" counts from (scenario_context::began and ended).
    run_marks &marks() const { return never_ ? ctx_.ended : ctx_.began; }

    static std::map<std::string, std::string> as_row(const Json::Value &is)
    {
        std::map<std::string, std::string> row;
        for (const auto &col : is.getMemberNames())
            row[col] = text_of(is[col]);
        return row;
    }

    look status()
    {
        const mesh_node *n = node();
        std::vector<std::map<std::string, std::string>> all;
        std::string error;
        if (!store_query(ctx_.mesh).rows("satellites", Json::Value(Json::objectValue), all, error))
            return cannot_look(error);
        // The row of the node: by its mesh MAC, its serial, or (before it joined) its base MAC.
        const std::map<std::string, std::string> *row = nullptr;
        // The tests form the outer loop, so a mesh MAC match in any row wins over a serial match
        // in an earlier one. The plus signs turn the lambdas into plain function pointers, giving
        // the list a single element type.
        for (auto test : {+[](const std::map<std::string, std::string> &r, const node_plan &p) { return mac_equal(r.at("mac_bh"), p.mesh_mac); },
                          +[](const std::map<std::string, std::string> &r, const node_plan &p) { return r.at("serial_no") == p.serial; },
                          +[](const std::map<std::string, std::string> &r, const node_plan &p) { return r.at("mac_addrs").find(p.base_mac) != std::string::npos; }}) {
            for (const auto &r : all)
                if (row == nullptr && r.count("mac_bh") && r.count("serial_no") && r.count("mac_addrs") && test(r, n->plan))
                    row = &r;
        }
        if (row == nullptr)
            return {false, "no row for " + n->plan.name + " (mac_bh " + n->plan.mesh_mac + ", serial " + n->plan.serial + ")"};
        std::string v = row->at("status");
        return {v == text_of(f_["is"]), "status " + v};
    }

    look rows()
    {
        std::vector<std::map<std::string, std::string>> found;
        std::string error;
        // Without `where` an empty object stands for no condition, so all rows of the table are
        // taken.
        const Json::Value &where = f_.isMember("where") ? f_["where"] : Json::Value(Json::objectValue);
        if (!store_query(ctx_.mesh).rows(f_["table"].asString(), where, found, error))
            return cannot_look(error);
        if (kind_ == "count")
            return {std::to_string(found.size()) == text_of(f_["is"]), std::to_string(found.size()) + " row(s)"};
        const Json::Value &is = f_["is"];
        std::string seen;
        for (const auto &row : found) {
            // One single row has to satisfy all the columns of `is`; matches spread over two rows
            // do not count.
            bool all = true;
            for (const auto &col : is.getMemberNames()) {
                auto it = row.find(col);
                all = all && it != row.end() && it->second == text_of(is[col]);
            }
            if (all)
                return {true, row_text(row, is)};
            // Limits the report for a large table: once the text has reached 400 characters no
            // further row is added, though the last one added may go past that.
            if (seen.size() < 400)
                seen += (seen.empty() ? "" : "; ") + row_text(row, is);
        }
        return {false, found.empty() ? "no row" + where_text(where) : seen};
    }

    look redis()
    {
        std::map<std::string, std::string> hash;
        std::string error;
        int db = f_.get("db", 0).asInt();
        // A failed read is a failure to look; a missing field further down is an ordinary miss,
        // and so lets a never step pass.
        if (!read_redis_hash(ctx_.mesh.redis_port, db, f_["key"].asString(), hash, error))
            return cannot_look(error);
        auto it = hash.find(f_["field"].asString());
        if (it == hash.end())
            return {false, "no field " + f_["field"].asString() + " (the hash has " + std::to_string(hash.size()) +
                               " field(s))"};
        return {text_holds(f_, it->second), quoted(it->second)};
    }

    look call()
    {
        const mesh_node *n = node();
        auto calls = node_journal(*n);
        size_t from = fresh() ? marks().journal_calls[n->plan.name] : 0;
        std::string seen;
        size_t count = 0;
        // With a mark of 10 and 12 calls in the journal, the calls at index 10 and 11 are tested.
        // The min() covers a journal now shorter than its mark: the loop then has nothing to test
        // and the count below does not wrap around.
        for (size_t i = std::min(from, calls.size()); i < calls.size(); ++i) {
            if (call_holds(calls[i], f_))
                return {true, shown_command(calls[i])};
            if (program_is(calls[i], f_["program"].asString())) {
                // Calls of the right program with the wrong arguments are kept as near misses,
                // since the last of them tells most about why the step fails.
                ++count;
                seen = shown_command(calls[i]);
            }
        }
        if (count == 0)
            return {false, "no call of " + f_["program"].asString() + " (" + std::to_string(calls.size() - std::min(from, calls.size())) +
                               " calls of other programs)"};
        return {false, std::to_string(count) + " other call(s) of " + f_["program"].asString() + ", the last: " + seen};
    }

    look log()
    {
        const mesh_node *n = node();
        size_t from = fresh() ? marks().log_bytes[n->plan.name] : 0;
        std::istringstream in(node_log_since(*n, from));
        // Compiled once per look, not once per line. Lines are tested one at a time, so a pattern
        // cannot span two of them.
        std::regex pattern(f_["matches"].asString());
        std::string last;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_search(line, pattern))
                return {true, line};
            last = line;
        }
        return {false, last.empty() ? "no line" : "no such line; the last one: " + last};
    }

    look frame()
    {
        // A copy of the mark, so whatever reading does to the offset, the next look starts from
        // the same place and sees the earlier frames again.
        size_t offset = fresh() ? marks().trace_bytes : 0;
        auto frames = fresh() ? read_trace(ctx_.mesh.trace_file(), offset) : read_trace_window(ctx_.mesh.trace_file(), offset);
        unsigned ftype = 0, atype = 0;
        kind_by_name(f_["kind"].asString(), ftype, atype);
        auto mac_of = [&](const char *field) { return ctx_.node(f_[field].asString())->plan.mesh_mac; };
        auto name = [&](const std::string &mac) {
            // The nodes in ctx_.extra are tried first, and the mesh is asked only when none of
            // them has the address.
            for (const auto &n : ctx_.extra)
                if (mac_equal(n.plan.mesh_mac, mac))
                    return n.plan.name;
            return ctx_.mesh.name_of_mac(mac);
        };
        std::string seen;
        size_t same_kind = 0;
        for (const auto &fr : frames) {
            if (fr.ftype != ftype || fr.atype != atype)
                continue;
            ++same_kind;
            // A field that the step leaves out holds by itself: with only `from` given, a frame to
            // any node and with any fate will do.
            bool holds = (!f_.isMember("from") || mac_equal(fr.from, mac_of("from"))) &&
                         (!f_.isMember("to") || mac_equal(fr.to, mac_of("to"))) &&
                         (!f_.isMember("fate") || fr.fate == f_["fate"].asString());
            std::string shown = f_["kind"].asString() + " from " + name(fr.from) + " to " + name(fr.to) + " (" + fr.fate + ")";
            if (holds)
                return {true, shown};
            seen = shown;
        }
        if (same_kind == 0)
            return {false, "no frame of that kind (" + std::to_string(frames.size()) + " frames of other kinds)"};
        return {false, std::to_string(same_kind) + " other frame(s) of that kind, the last: " + seen};
    }

    look exec()
    {
        std::string output, expected, why;
        int status = 0;
        // In seconds, with the fraction cut off: 2.7 becomes 2.
        long timeout = f_.isMember("timeout") ? static_cast<long>(f_["timeout"].asDouble()) : 5;
        run_exec(ctx_, f_["node"].asString(), f_["command"].asString(), timeout, output, status);
        bool holds = exec_matches(f_, output, status, expected, why);
        return {holds, why};
    }

    scenario_context &ctx_;
    const Json::Value &f_;
    std::string kind_;
    bool never_;
};

// %g drops needless zeros: 3.0 gives "3 s" and 0.5 gives "0.5 s".
std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

}  // namespace

bool check_expectation(scenario_context &ctx, const scenario_step &step, step_outcome &out)
{
    bool never = step.verb == "never";
    double within = step.fields.get("within", never ? NEVER_WITHIN : EXPECT_WITHIN).asDouble();
    prober p(ctx, step);
    look last;
    std::string trouble;  // why the last look that could not be made failed
    // wait_for looks at least once, so `last` is filled in when it returns. An expect step ends at
    // the first look that holds; a never step that passes normally takes the whole time, while one
    // that fails ends as soon as the thing is seen.
    bool held = wait_for(
        [&] {
            last = p.once();
            // A later look that works does not clear this, so a single failed look is enough to
            // fail a never step: the thing could have been there at that moment.
            if (last.failed)
                trouble = last.seen;
            return last.holds;
        },
        within);
    out.nodes = p.nodes();
    if (never && !held && !trouble.empty()) {
        // Not seeing a thing because it cannot be looked at is no pass.
        out.expected = "never within " + seconds_text(within) + ": " + p.wanted();
        out.seen = "cannot look: " + trouble;
        out.ok = false;
    } else if (never) {
        out.expected = "never within " + seconds_text(within) + ": " + p.wanted();
        out.seen = held ? "it happened: " + last.seen : "";
        out.said = held ? "" : "not seen within " + seconds_text(within);
        out.ok = !held;
    } else {
        out.expected = p.wanted() + " within " + seconds_text(within);
        // On failure the last look is reported, which shows the state the mesh was left in, not
        // the states it passed through while waiting.
        out.seen = held ? last.seen : last.seen + " (still, after " + seconds_text(within) + ")";
        out.said = held ? last.seen : "";
        out.ok = held;
    }
    return out.ok;
}
