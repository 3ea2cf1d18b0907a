/*
 * Turns store requests into argument vectors for rowctl and sqlite3, runs them through the
 * caller's runner, and parses the printed text back into values. The rowctl calls share one helper
 * that puts the program name in front, while sqlite3 gets the database path and a lock timeout. A
 * select's output is split into column and value pairs, from which single fields are picked; a
 * query's first line can also be read as an integer.
 */
#include "store.h"

#include "noderoot.h"

#include <cctype>
#include <cstdlib>
#include <vector>

std::string sql_literal(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        // Doubling keeps the quote inside the literal: it's becomes 'it''s'.
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

namespace {

int run_rowctl(command_runner &run, std::vector<std::string> argv, char *out, unsigned size)
{
    argv.insert(argv.begin(), "rowctl");
    return run.run_argv(argv, out, size);
}

bool is_column_char(char c)
{
    // isalnum is undefined for negative values other than EOF, which bytes above 0x7f become where
    // char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The length of the column name of a "column = value" line, 0 when the line has none.
size_t column_length(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && is_column_char(line[n]))
        ++n;
    // For "fw_ver = 1.2" the result is 6; a line that ends right after the name yields a shorter
    // piece, which cannot match.
    if (n == 0 || line.substr(n, 3) != " = ")
        return 0;
    return n;
}

}  // namespace

int store_select(command_runner &run, std::string_view table, std::string_view columns,
                 std::string_view condition, char *out, unsigned size)
{
    std::vector<std::string> argv{"select", std::string(table), "-c", std::string(columns)};
    if (!condition.empty()) {
        argv.emplace_back("-w");
        argv.emplace_back(condition);
    }
    return run_rowctl(run, std::move(argv), out, size);
}

int store_update(command_runner &run, std::string_view table, std::string_view condition,
                 std::string_view assignments)
{
    return run_rowctl(run, {"update", std::string(table), "-w", std::string(condition), "-s",
                       std::string(assignments)},
                      nullptr, 0);
}

int store_delete(command_runner &run, std::string_view table, std::string_view condition)
{
    return run_rowctl(run, {"delete", std::string(table), "-w", std::string(condition)}, nullptr,
                      0);
}

int store_sql(command_runner &run, std::string_view statement, char *out, unsigned size)
{
    // sqlite3 does not know the node root: it is handed the full path. It waits for a lock
    // held by another writer (rowctl, another handler) instead of failing at once.
    return run.run_argv({"sqlite3", "-cmd", ".timeout 5000",
                        node_path(std::string_view(HIVO_SYSTEM_DB_PATH)), std::string(statement)},
                       out, size);
}

std::string store_sql_first(command_runner &run, std::string_view statement, unsigned size)
{
    if (size == 0)
        return {};
    // The zero-filled buffer reads as an empty text if the run writes nothing; the exit code is
    // not passed on.
    std::vector<char> buf(size, '\0');
    store_sql(run, statement, buf.data(), size);
    std::string text(buf.data());
    size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

long store_sql_int(command_runner &run, std::string_view statement, unsigned size)
{
    return store_int(store_sql_first(run, statement, size));
}

std::vector<std::pair<std::string, std::string>> store_fields(std::string_view output)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // Without the npos test, npos + 1 would wrap to 0 and the loop would read the last line
        // forever.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);

        size_t n = column_length(line);
        // Only the first " = " splits, so "ssid = a = b" gives the value "a = b". Lines before the
        // first column are dropped.
        if (n > 0)
            fields.emplace_back(std::string(line.substr(0, n)), std::string(line.substr(n + 3)));
        else if (!fields.empty())
            fields.back().second.append("\n").append(line);
    }
    return fields;
}

std::string store_field(std::string_view output, std::string_view column)
{
    for (auto &[name, value] : store_fields(output))
        if (name == column)
            return value;
    return {};
}

long store_int(std::string_view text)
{
    // strtol gives the nearest representable value for one out of range.
    std::string s(text);
    // strtol needs a terminating zero, which a view does not promise, hence the copy. "12abc"
    // gives 12.
    return std::strtol(s.c_str(), nullptr, 10);
}
