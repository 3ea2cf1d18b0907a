/*
 * Opens the SQLite file at the node's SYSDB_PATH for reading and writing, creating it only when
 * the caller asks.
 */
#include "sysdb.h"

#include "noderoot.h"

#include <filesystem>
#include <system_error>

namespace {

// Concurrent writers (the mesh programs and other firmware components) wait for each other.
constexpr int busy_timeout_ms = 5000;

}  // namespace

bool sysdb_connection::open(bool create)
{
    std::string path = node_path(std::string_view(SYSDB_PATH));
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite can leave a handle even when the open fails; it holds the message, and the
        // destructor closes it.
        error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
        error_ += " (" + path + ")";
        return false;
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    return true;
}
