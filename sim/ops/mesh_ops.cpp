/*
 * Operations on a running mesh and helpers for showing what its nodes did. Changes go through
 * files the mesh keeps: the loss share into its loss file, a new name into the central node's
 * SQLite store, and notes into the event log. In the other direction, node_journal reads the
 * argument lists a node logged, which is_program can pick from and shown_command can print with
 * key values masked.
 */
#include "mesh_ops.h"

#include "escape.h"
#include "node_env.h"
#include "store_view.h"
#include "trace.h"
#include "files.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// %g drops trailing zeros and keeps six significant digits: 0.40 gives "0.4" and 1.0 gives "1".
std::string share_text(double share)
{
    char value[32];
    std::snprintf(value, sizeof value, "%g", share);
    return value;
}

bool set_air_loss(const mesh_state &mesh, double share, std::string &error)
{
    if (!write_file_atomic(mesh.loss_file(), share_text(share) + "\n", 0644, file_mode::set)) {
        error = "cannot write " + mesh.loss_file();
        return false;
    }
    return true;
}

bool rename_in_store(const mesh_state &mesh, const mesh_node &node, const std::string &name,
                     int busy_ms, std::string &error)
{
    // Declared before the statement so that it is destroyed after it; SQLite does not close a
    // connection with an open statement.
    store_db db = open_store(store_file(mesh), true, busy_ms, error);
    if (!db)
        return false;
    // The value is bound, never written into the statement.
    store_statement owned = prepare_statement(db.get(), "UPDATE satellites SET hostname=? WHERE mac_bh=?", error);
    if (!owned)
        return false;
    sqlite3_stmt *stmt = owned.get();
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, node.plan.mesh_mac.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        error = sqlite3_errmsg(db.get());
        return false;
    }
    // An UPDATE that matches nothing still ends with SQLITE_DONE, so only the change count tells
    // that the node has no row. A row that already had this name counts as changed.
    if (sqlite3_changes(db.get()) != 1) {
        error = node.plan.name + " has no row in the central node's store";
        return false;
    }
    return true;
}

// The result is dropped on purpose of the interface: a note that cannot be written does not fail
// the command that made it.
void note_event(const mesh_state &mesh, const std::string &text)
{
    append_event(mesh.events_file(), text);
}

std::vector<std::vector<std::string>> node_journal(const mesh_node &node)
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(node_file(node, "/var/log/calls.jsonl"));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errs;
        std::istringstream s(line);
        // A line that is not valid JSON, or an object without an argv array, is skipped, and the
        // calls after it are still read.
        if (!Json::parseFromStream(builder, s, &v, &errs) || !v["argv"].isArray())
            continue;
        std::vector<std::string> argv;
        for (const auto &a : v["argv"])
            argv.push_back(a.asString());
        calls.push_back(argv);
    }
    return calls;
}

std::string shown_command(const std::vector<std::string> &argv)
{
    std::string out;
    bool secret = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string a = argv[i];
        if (i == 0) {
            size_t slash = a.rfind('/');
            a = slash == std::string::npos ? a : a.substr(slash + 1);
        }
        // A masked word has a fixed length, so it does not show how long the value was. For
        // example, /m/sat1/bin/tool -k abc prints as "tool -k ********".
        if (secret)
            a = "********";
        else
            a = shell_word(a, "-_.:/=,@[]+");
        // Decides about the next word, so it must come after the masking above. It looks at the
        // raw argument, not at `a`, which may be quoted or masked by now.
        secret = i > 0 && (argv[i] == "-k" || argv[i] == "-p");
        out += (out.empty() ? "" : " ") + a;
    }
    return out;
}

// Only the last path component counts: "/usr/sbin/iw" and "iw" both match "iw", while "iwinfo"
// does not.
bool is_program(const std::vector<std::string> &call, const std::string &name)
{
    if (call.empty())
        return false;
    size_t slash = call[0].rfind('/');
    return (slash == std::string::npos ? call[0] : call[0].substr(slash + 1)) == name;
}
