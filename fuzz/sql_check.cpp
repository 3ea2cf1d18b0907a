/*
 * Runs SQL text through one in-memory SQLite database shared by the whole process and reduces
 * statements to a comparable form. sql_check_open must come first, since check_one_statement and
 * check_literal prepare against the handle it sets. rowctl_statement and sql_shape work on text
 * alone and need no database.
 */
#include "sql_check.h"

#include "fuzz_support.h"
#include "store.h"
#include "sysdb_schema.h"

#include <cctype>
#include <sqlite3.h>

namespace {

sqlite3 *db = nullptr;

}  // namespace

void sql_check_open()
{
    if (db != nullptr)
        return;
    FUZZ_CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(db, sysdb_schema, nullptr, nullptr, nullptr) == SQLITE_OK);
}

void check_one_statement(const std::string &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        std::fprintf(fuzz_report_stream(), "%s\n%s\n", sqlite3_errmsg(db), sql.c_str());
    // Text holding only blanks or a comment prepares with SQLITE_OK but leaves stmt null, so both
    // are checked.
    FUZZ_CHECK(rc == SQLITE_OK && stmt != nullptr);
    sqlite3_finalize(stmt);
    // SQLite compiles just the first statement and leaves tail behind it; a second one shows up
    // here. tail points into sql, so it outlives the finalized statement.
    for (; *tail != '\0'; ++tail)
        FUZZ_CHECK(*tail == ' ' || *tail == '\n');
}

void check_literal(const std::string &value)
{
    std::string sql = "SELECT " + sql_literal(value) + ";";
    check_one_statement(sql);
    sqlite3_stmt *stmt = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW);
    FUZZ_CHECK(sqlite3_column_type(stmt, 0) == SQLITE_TEXT);
    // The text belongs to stmt, so it is compared before the finalize. The byte count is asked for
    // after the text, once the value is in its final encoding.
    const unsigned char *text = sqlite3_column_text(stmt, 0);
    size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
    FUZZ_CHECK(n == value.size() && std::memcmp(text, value.data(), n) == 0);
    sqlite3_finalize(stmt);
}

std::string rowctl_statement(const std::vector<std::string> &argv)
{
    if (argv.size() < 3 || argv[0] != "rowctl")
        return {};
    const std::string &command = argv[1], &table = argv[2];
    std::string columns, condition, assignments;
    for (size_t i = 3; i + 1 < argv.size(); i += 2) {
        if (argv[i] == "-c")
            columns = argv[i + 1];
        else if (argv[i] == "-w")
            condition = argv[i + 1];
        else if (argv[i] == "-s")
            assignments = argv[i + 1];
        else
            return {};
    }
    if (command == "select")
        return "SELECT " + columns + " FROM " + table +
               (condition.empty() ? "" : " WHERE " + condition);
    if (command == "update")
        return "UPDATE " + table + " SET " + assignments + " WHERE " + condition;
    if (command == "delete")
        return "DELETE FROM " + table + " WHERE " + condition;
    return {};
}

namespace {

// The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A quote at `j` that is not the first of a doubled one.
bool closing_quote(const std::string &sql, size_t j)
{
    return sql[j] == '\'' && (j + 1 >= sql.size() || sql[j + 1] != '\'');
}

}  // namespace

std::string sql_shape(const std::string &sql)
{
    std::string shape;
    for (size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'') {
            // To the closing quote; '' inside is a quote of the value.
            size_t j = i + 1;
            // For 'a''b' j goes 1, 2, 4, 5 and the whole literal becomes one ?. Without a closing
            // quote j stops at the end, and so does the outer loop.
            while (j < sql.size() && !closing_quote(sql, j))
                j += sql[j] == '\'' ? 2 : 1;
            shape += '?';
            i = j + 1;
            continue;
        }
        // A digit inside a word stays: wifi0 is copied unchanged.
        bool starts_number = std::isdigit(static_cast<unsigned char>(c)) != 0 &&
                             (i == 0 || !word_char(sql[i - 1]));
        if (starts_number) {
            // A minus sign written with the number belongs to it.
            if (!shape.empty() && shape.back() == '-' && i >= 2 &&
                (sql[i - 2] == ' ' || sql[i - 2] == '=' || sql[i - 2] == ','))
                shape.pop_back();
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])))
                ++i;
            shape += '#';
            continue;
        }
        shape += c;
        ++i;
    }
    return shape;
}
