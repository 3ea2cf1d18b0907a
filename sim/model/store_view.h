// The central node's store: its SQLite database file, opened by meshsim's readers (read-only, so
// the firmware's own writes are never held up) and by what plays its web interface and the
// soak's faults; what its two tables hold, read straight from it.
#pragma once

#include "mesh_state.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

// The central node's store: its system database file (a host path).
std::string store_file(const mesh_state &mesh);

// A connection to a store and a prepared statement, each closed on every way out.
struct store_closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using store_db = std::unique_ptr<sqlite3, store_closer>;
using store_statement = std::unique_ptr<sqlite3_stmt, store_closer>;

// Opens the store file `path` read-only, or for writing (never creating it), waiting up to
// `busy_ms` for another writer. Null with `error` ("cannot open PATH") when it cannot be opened.
store_db open_store(const std::string &path, bool write, int busy_ms, std::string &error);
// Prepares one statement; null with `error` (the store's reason) when it does not prepare.
store_statement prepare_statement(sqlite3 *db, const std::string &sql, std::string &error);

struct satellite_row {
    long id = 0;
    std::string serial_no, model, mac_bh, fw_ver, mac_addrs, meta_data, upnode_conn_intf, ip,
        hostname, last_status_change_time;
    long status = 0, upnode_id = 0, upnode_rssi = 0, fw_upgrade_status = 0, fw_error_code = 0;
};

struct client_row {
    long id = 0;
    std::string mac_addr, created_at, last_conn_time, updated_at, meta_data, connect_iface, ip,
        hostname, description, connection_type;
    long status = 0, satellite_id = 0;
};

// Reads both tables of the database file `path`. False with `error` set.
bool read_store(const std::string &path, std::vector<satellite_row> &satellites,
                std::vector<client_row> &clients, std::string &error);

// The row of a node: by mac_bh, else by serial number; nullptr when none.
const satellite_row *row_of(const std::vector<satellite_row> &rows, const std::string &mac_bh,
                            const std::string &serial);
