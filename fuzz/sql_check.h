// The store checks of the fuzz targets that reach SQL: an in-memory database with the node's
// schema, against which every statement must prepare as exactly one statement, and the
// literal of a value, which must read back as exactly that value.
#pragma once

#include <string>
#include <vector>

// Opens the database and applies the schema (once; later calls do nothing).
void sql_check_open();

// `sql` is one statement of the schema's tables; nothing but blanks follows it.
void check_one_statement(const std::string &sql);

// The literal of `value` reads back as exactly `value`.
void check_literal(const std::string &value);

// The statement rowctl makes of its arguments (`argv` from "rowctl" on): select, update or
// delete; empty for any other request.
std::string rowctl_statement(const std::vector<std::string> &argv);

// The shape of a statement: every string literal replaced by ?, every number by #. A value
// that left its literal changes the shape.
std::string sql_shape(const std::string &sql);
