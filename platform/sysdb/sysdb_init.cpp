// sysdb_init: creates the node's system database with its tables (idempotent).
#include "journal.h"
#include "sysdb.h"
#include "sysdb_schema.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    journal_call(argc, argv);
    if (argc != 1) {
        std::fprintf(stderr, "usage: sysdb_init\n");
        return 1;
    }
    sysdb_connection db;
    // Passing true lets the first run make the file; rowctl passes false and fails without one.
    if (!db.open(true)) {
        std::fprintf(stderr, "sysdb_init: %s\n", db.error().c_str());
        return 1;
    }
    // sqlite3_exec allocates this message, so sqlite3_free must release it; it can stay null,
    // hence the fallback text.
    char *error = nullptr;
    if (sqlite3_exec(db.get(), sysdb_schema, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sysdb_init: %s\n", error ? error : "schema failed");
        sqlite3_free(error);
        return 1;
    }
    return 0;
}
