/*
 * Opens the central node's SQLite store, prepares statements on it and copies its two tables into
 * plain structs. read_store opens one read-only connection and runs both SELECTs through each_row,
 * which steps the statement and calls back once per row to fill one struct. Statements must be
 * finalized before their connection closes, because sqlite3_close refuses while one is left;
 * each_row sees to that by owning its statement.
 */
#include "store_view.h"

#include <functional>

namespace {

// SQL NULL comes back as a null pointer, which a std::string must not be built from, so it reads
// as empty text. The result is a copy, since SQLite's buffer lasts only until the next step or
// conversion.
std::string text_at(sqlite3_stmt *s, int col)
{
    const unsigned char *t = sqlite3_column_text(s, col);
    return t ? reinterpret_cast<const char *>(t) : "";
}

bool each_row(sqlite3 *db, const char *sql, const std::function<void(sqlite3_stmt *)> &row,
              std::string &error)
{
    store_statement stmt = prepare_statement(db, sql, error);
    if (!stmt)
        return false;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        row(stmt.get());
    // The loop also ends on an error, such as a lock held past the busy time-out; the rows handed
    // over before it stay with the caller.
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace

std::string store_file(const mesh_state &mesh) { return mesh.central().root + "/etc/system/database/system.db"; }

store_db open_store(const std::string &path, bool write, int busy_ms, std::string &error)
{
    sqlite3 *raw = nullptr;
    // Neither mode passes SQLITE_OPEN_CREATE, so a missing file fails here instead of becoming an
    // empty database.
    int opened = sqlite3_open_v2(path.c_str(), &raw, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    store_db db(raw);  // closed even when the open failed
    if (opened != SQLITE_OK) {
        error = "cannot open " + path;
        return nullptr;
    }
    sqlite3_busy_timeout(raw, busy_ms);
    return db;
}

store_statement prepare_statement(sqlite3 *db, const std::string &sql, std::string &error)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return store_statement(raw);
}

// Both vectors keep their old content when the store cannot be opened; when a query fails later,
// they hold the rows read up to then.
bool read_store(const std::string &path, std::vector<satellite_row> &satellites,
                std::vector<client_row> &clients, std::string &error)
{
    store_db db = open_store(path, false, 3000, error);
    if (!db)
        return false;
    sqlite3 *raw = db.get();
    satellites.clear();
    clients.clear();
    bool ok = each_row(
        raw,
        "SELECT id, serial_no, model, mac_bh, fw_ver, mac_addrs, meta_data, upnode_conn_intf, ip,"
        " hostname, last_status_change_time, status, upnode_id, upnode_rssi, fw_upgrade_status,"
        " fw_error_code FROM satellites ORDER BY id",
        [&](sqlite3_stmt *s) {
            // The column numbers count from 0 in the order of the SELECT list, so a column
            // inserted there shifts those after it here. A NULL number reads as 0.
            satellite_row r;
            r.id = sqlite3_column_int64(s, 0);
            r.serial_no = text_at(s, 1);
            r.model = text_at(s, 2);
            r.mac_bh = text_at(s, 3);
            r.fw_ver = text_at(s, 4);
            r.mac_addrs = text_at(s, 5);
            r.meta_data = text_at(s, 6);
            r.upnode_conn_intf = text_at(s, 7);
            r.ip = text_at(s, 8);
            r.hostname = text_at(s, 9);
            r.last_status_change_time = text_at(s, 10);
            r.status = sqlite3_column_int64(s, 11);
            r.upnode_id = sqlite3_column_int64(s, 12);
            r.upnode_rssi = sqlite3_column_int64(s, 13);
            r.fw_upgrade_status = sqlite3_column_int64(s, 14);
            r.fw_error_code = sqlite3_column_int64(s, 15);
            satellites.push_back(r);
        },
        error);
    if (!ok)
        return false;
    return each_row(
        raw,
        "SELECT id, mac_addr, created_at, last_conn_time, updated_at, meta_data, connect_iface,"
        " ip, hostname, description, connection_type, status, satellite_id FROM clients ORDER BY id",
        [&](sqlite3_stmt *s) {
            client_row r;
            r.id = sqlite3_column_int64(s, 0);
            r.mac_addr = text_at(s, 1);
            r.created_at = text_at(s, 2);
            r.last_conn_time = text_at(s, 3);
            r.updated_at = text_at(s, 4);
            r.meta_data = text_at(s, 5);
            r.connect_iface = text_at(s, 6);
            r.ip = text_at(s, 7);
            r.hostname = text_at(s, 8);
            r.description = text_at(s, 9);
            r.connection_type = text_at(s, 10);
            r.status = sqlite3_column_int64(s, 11);
            r.satellite_id = sqlite3_column_int64(s, 12);
            clients.push_back(r);
        },
        error);
}

// Two passes let a mac_bh match in a late row win over a serial match in an earlier one. An empty
// argument is skipped, or it would match a row whose own field is empty. The pointer leads into
// `rows` and holds only until that vector changes.
const satellite_row *row_of(const std::vector<satellite_row> &rows, const std::string &mac_bh,
                            const std::string &serial)
{
    for (const auto &r : rows)
        if (!mac_bh.empty() && r.mac_bh == mac_bh)
            return &r;
    for (const auto &r : rows)
        if (!serial.empty() && r.serial_no == serial)
            return &r;
    return nullptr;
}
