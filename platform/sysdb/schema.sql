-- The system database of a node: its mesh nodes and the clients they serve.
-- Text columns default to the empty text, so that "empty" conditions match rows whose
-- columns were never written; integers default to 0.

CREATE TABLE IF NOT EXISTS satellites (
    id INTEGER PRIMARY KEY,
    serial_no TEXT DEFAULT '',
    model TEXT DEFAULT '',
    mac_bh TEXT DEFAULT '',
    fw_ver TEXT DEFAULT '',
    mac_addrs TEXT DEFAULT '',
    meta_data TEXT DEFAULT '',
    upnode_id INTEGER DEFAULT 0,
    upnode_conn_intf TEXT DEFAULT '',
    upnode_rssi INTEGER DEFAULT 0,
    ip TEXT DEFAULT '',
    hostname TEXT DEFAULT '',
    status INTEGER DEFAULT 0,
    last_status_change_time TEXT DEFAULT '',
    fw_upgrade_status INTEGER DEFAULT 0,
    fw_error_code INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS clients (
    id INTEGER PRIMARY KEY,
    mac_addr TEXT DEFAULT '',
    created_at TEXT DEFAULT '',
    status INTEGER DEFAULT 0,
    last_conn_time TEXT DEFAULT '',
    updated_at TEXT DEFAULT '',
    meta_data TEXT DEFAULT '',
    connect_iface TEXT DEFAULT '',
    ip TEXT DEFAULT '',
    hostname TEXT DEFAULT '',
    description TEXT DEFAULT '',
    satellite_id INTEGER DEFAULT 0,
    -- 1 wired, 2 wireless, 3 a node's backhaul interface; empty when never reported
    connection_type INTEGER DEFAULT ''
);

CREATE INDEX IF NOT EXISTS satellites_serial_no ON satellites (serial_no);
CREATE INDEX IF NOT EXISTS clients_mac_addr ON clients (mac_addr);
