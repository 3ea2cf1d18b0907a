// Access to the node and client store: the tables `satellites` and `clients` of the system
// database, read and written through the row tool `rowctl` and the `sqlite3` shell.
//
// Both tools are started as argument vectors, never through a shell. Column lists, conditions
// and assignments are SQL text that the caller builds; every outside value in them (serial
// numbers, MAC texts, host names, SSIDs, JSON texts, addresses) goes in through sql_literal(),
// numbers are formatted by the caller:
//
//   std::string where = "status<>0 AND serial_no=" + sql_literal(serial);
//   store_update(run, "satellites", where, "fw_ver=" + sql_literal(version));
//
// The tools run through the runner `run` the caller was handed. A statement that fails
// changes nothing; the helpers return the tool's exit code and log
// nothing, the caller decides what a failure means.
#pragma once

#include "command_runner.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The system database (a node path; the helpers put it under the node root for sqlite3).
#define HIVO_SYSTEM_DB_PATH "/etc/system/database/system.db"

// `value` as an SQL string literal: in single quotes, each single quote inside it doubled.
std::string sql_literal(std::string_view value);

// --- rowctl ---

// rowctl select TABLE -c COLUMNS [-w CONDITION] (no -w when `condition` is empty). The output,
// one "column = value" line per listed column and row, is captured into `out` as run_command
// does (at most size - 1 characters, one trailing line feed removed). Result: rowctl's exit
// code, -1 when it could not be started.
int store_select(command_runner &run, std::string_view table, std::string_view columns,
                 std::string_view condition, char *out, unsigned size);

// rowctl update TABLE -w CONDITION -s ASSIGNMENTS. Result as above.
int store_update(command_runner &run, std::string_view table, std::string_view condition,
                 std::string_view assignments);

// rowctl delete TABLE -w CONDITION. Result as above.
int store_delete(command_runner &run, std::string_view table, std::string_view condition);

// --- sqlite3 ---

// sqlite3 DATABASE STATEMENT. With `size` 0 the output is not captured; otherwise as for
// store_select. Result: the shell's exit code, -1 when it could not be started.
int store_sql(command_runner &run, std::string_view statement, char *out = nullptr,
              unsigned size = 0);

// The first output line of a single-column query, at most size - 1 characters of the captured
// output; empty when the query printed nothing (no value).
std::string store_sql_first(command_runner &run, std::string_view statement, unsigned size);

// The first output line of a single-column query as a decimal integer; 0 when it printed
// nothing or no number.
long store_sql_int(command_runner &run, std::string_view statement, unsigned size = 21);

// --- reading rowctl output ---

// The "column = value" lines of a select output, in order. A line that does not start with a
// column name (letters, digits, '_') followed by " = " continues the value before it (a value
// holding a line feed).
std::vector<std::pair<std::string, std::string>> store_fields(std::string_view output);

// The value of the first `column` line of a select output; empty when there is none.
std::string store_field(std::string_view output, std::string_view column);

// A decimal integer with the usual rule (leading blanks, optional sign, digits); 0 when the
// text holds no number.
long store_int(std::string_view text);
