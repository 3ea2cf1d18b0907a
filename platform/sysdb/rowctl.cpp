// rowctl: selects, updates and deletes rows of the node's system database.
//
//   rowctl select TABLE -c COLUMNS [-w CONDITION]
//   rowctl update TABLE -w CONDITION -s ASSIGNMENTS
//   rowctl delete TABLE -w CONDITION
//
// COLUMNS, CONDITION and ASSIGNMENTS are SQL text; each call runs exactly one statement. A
// select prints every row as one "column = value" line per column. Exit status: 0 done (also
// when no row matched), 1 bad call, 2 the statement failed (SQLite's error on standard error).
#include "journal.h"
#include "sysdb.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int exit_usage = 1;
constexpr int exit_failed = 2;

void usage()
{
    std::fprintf(stderr, "usage: rowctl select TABLE -c COLUMNS [-w CONDITION]\n"
                         "       rowctl update TABLE -w CONDITION -s ASSIGNMENTS\n"
                         "       rowctl delete TABLE -w CONDITION\n");
}

bool plain_identifier(const std::string &name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

struct request {
    std::string command, table;
    std::optional<std::string> columns, condition, assignments;
};

// Parses "COMMAND TABLE [-c X] [-w X] [-s X]"; false after printing the reason.
bool parse(int argc, char *argv[], request &r)
{
    if (argc < 3) {
        usage();
        return false;
    }
    r.command = argv[1];
    r.table = argv[2];
    for (int i = 3; i < argc; i += 2) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "rowctl: option %s needs an argument\n", opt.c_str());
            return false;
        }
        if (opt == "-c")
            r.columns = argv[i + 1];
        else if (opt == "-w")
            r.condition = argv[i + 1];
        else if (opt == "-s")
            r.assignments = argv[i + 1];
        else {
            std::fprintf(stderr, "rowctl: unknown option %s\n", opt.c_str());
            usage();
            return false;
        }
    }
    return true;
}

// The SQL text of a request; empty after printing the reason when the request is incomplete.
std::string statement_of(const request &r)
{
    auto need = [&](const std::optional<std::string> &v, const char *opt) {
        if (v && !v->empty())
            return true;
        std::fprintf(stderr, "rowctl: %s needs %s\n", r.command.c_str(), opt);
        return false;
    };
    auto refuse = [&](const std::optional<std::string> &v, const char *opt) {
        if (!v)
            return false;
        std::fprintf(stderr, "rowctl: %s takes no %s\n", r.command.c_str(), opt);
        return true;
    };
    if (r.command == "select") {
        if (!need(r.columns, "-c COLUMNS") || refuse(r.assignments, "-s"))
            return {};
        std::string sql = "SELECT " + *r.columns + " FROM " + r.table;
        if (r.condition && !r.condition->empty())
            sql += " WHERE " + *r.condition;
        return sql;
    }
    if (r.command == "update") {
        if (!need(r.condition, "-w CONDITION") || !need(r.assignments, "-s ASSIGNMENTS") ||
            refuse(r.columns, "-c"))
            return {};
        return "UPDATE " + r.table + " SET " + *r.assignments + " WHERE " + *r.condition;
    }
    if (r.command == "delete") {
        if (!need(r.condition, "-w CONDITION") || refuse(r.columns, "-c") ||
            refuse(r.assignments, "-s"))
            return {};
        return "DELETE FROM " + r.table + " WHERE " + *r.condition;
    }
    std::fprintf(stderr, "rowctl: unknown command %s\n", r.command.c_str());
    usage();
    return {};
}

// True when `tail` (what follows the first statement) holds another statement.
bool holds_statement(sqlite3 *db, const char *tail)
{
    while (tail != nullptr && *tail != '\0') {
        sysdb_statement next;
        const char *rest = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, next.out(), &rest) != SQLITE_OK || next.get() != nullptr)
            return true;
        if (rest == tail)
            break;
        tail = rest;
    }
    return false;
}

void print_row(sqlite3_stmt *stmt)
{
    int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char *name = sqlite3_column_name(stmt, i);
        const unsigned char *value = sqlite3_column_text(stmt, i);
        int bytes = sqlite3_column_bytes(stmt, i);
        std::fputs(name ? name : "", stdout);
        std::fputs(" = ", stdout);
        if (value != nullptr)
            std::fwrite(value, 1, static_cast<size_t>(bytes), stdout);
        std::fputc('\n', stdout);
    }
}

int run(sqlite3 *db, const std::string &sql)
{
    sysdb_statement stmt;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, stmt.out(), &tail) != SQLITE_OK) {
        std::fprintf(stderr, "rowctl: %s\n", sqlite3_errmsg(db));
        return exit_failed;
    }
    if (stmt.get() == nullptr || holds_statement(db, tail)) {
        std::fprintf(stderr, "rowctl: the request must hold exactly one statement\n");
        return exit_usage;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        print_row(stmt.get());
    std::fflush(stdout);
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "rowctl: %s\n", sqlite3_errmsg(db));
        return exit_failed;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    request r;
    if (!parse(argc, argv, r))
        return exit_usage;
    if (!plain_identifier(r.table)) {
        std::fprintf(stderr, "rowctl: bad table name: %s\n", r.table.c_str());
        return exit_usage;
    }
    std::string sql = statement_of(r);
    if (sql.empty())
        return exit_usage;

    sysdb_connection db;
    if (!db.open(false)) {
        std::fprintf(stderr, "rowctl: %s\n", db.error().c_str());
        return exit_failed;
    }
    return run(db.get(), sql);
}
