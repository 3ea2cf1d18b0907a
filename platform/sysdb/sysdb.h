// The node's system database as the platform tools open it.
#pragma once

#include <sqlite3.h>

#include <string>

// The database file (a node path).
#define SYSDB_PATH "/etc/system/database/system.db"

// An open database connection, closed on every way out.
class sysdb_connection {
public:
    sysdb_connection() = default;
    ~sysdb_connection() { sqlite3_close(db_); }
    sysdb_connection(const sysdb_connection &) = delete;
    sysdb_connection &operator=(const sysdb_connection &) = delete;

    // Opens the node's database; `create` makes the file (and its folders) when missing.
    // False with error() set on failure.
    bool open(bool create);
    sqlite3 *get() const { return db_; }
    const std::string &error() const { return error_; }

private:
    sqlite3 *db_ = nullptr;
    std::string error_;
};

// A prepared statement, finalized on every way out.
class sysdb_statement {
public:
    sysdb_statement() = default;
    ~sysdb_statement() { sqlite3_finalize(stmt_); }
    sysdb_statement(const sysdb_statement &) = delete;
    sysdb_statement &operator=(const sysdb_statement &) = delete;

    sqlite3_stmt **out() { return &stmt_; }
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};
