// What the central node's store holds, read straight from its SQLite database (read-only, so
// the firmware's own writes are never held up).
#pragma once

#include "mesh_state.h"

#include <string>
#include <vector>

// The central node's store: its system database file (a host path).
std::string store_file(const mesh_state &mesh);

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
