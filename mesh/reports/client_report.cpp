#include "client_report.h"

#include "addr_cache.h"
#include "frame.h"
#include "hivo_log.h"
#include "payloads.h"
#include "report_text.h"
#include "store.h"

#include <cstring>
#include <string>
#include <vector>

static constexpr const char log_module[] = "hivo_message";

namespace {

constexpr unsigned SSID_CAPTURE = 66;
constexpr size_t IFACE_MAX = 81;
constexpr int HOSTNAME_SIZE = 64, IP_LIST_SIZE = 512;
constexpr uint16_t GUEST_VAP_ABOVE = 5;

const char *const STATIC_IP_NAME = "[Static IP]";
// Used together with NOT_CONNECTED, so last_conn_time changes only when bit 0 goes from 0 to 1.
const char *const SET_CONNECTED = "status=(status | (1 << 0)), last_conn_time=datetime()";
// Moves bit 2 down to bit 1. SQLite ranks | and & equally and groups them from the left, so status
// 5 becomes 5 | 2 = 7 and then 7 & ~4 = 3; a status without bit 2 stays as it is.
const char *const MOVE_STATUS_BIT =
    "status=((status | ((status & (1 << 2)) >> 1) & (~(1 << 2))))";
const char *const NOT_CONNECTED = " AND (status & (1 << 0)) = 0";
// Keeps a wired report from changing a row already stored as wireless (connection_type 2).
const char *const WIRED_OR_UNKNOWN =
    " AND (connection_type = '1' OR connection_type = '' OR connection_type IS NULL)";

// `head.band` must be at most BAND_MAX here. Index 0 reads wireless.vap1.ssid and gives "VAP1-",
// the SSID and the band name; index 6 and above gives the guest form without a band.
std::string interface_text(command_runner &run, const client_list::report_head &head)
{
    if (head.band == BAND_WIRED)
        return "Ethernet";
    int n = head.vap_index + 1;
    char ssid[SSID_CAPTURE];
    run.run_argv({"uci", "get", "wireless.vap" + std::to_string(n) + ".ssid"}, ssid, sizeof ssid);
    std::string text = head.vap_index > GUEST_VAP_ABOVE
                           ? std::string("Guest wireless-") + ssid
                           : "VAP" + std::to_string(n) + "-" + ssid + "-" + band_str[head.band];
    if (text.size() > IFACE_MAX)
        text.resize(IFACE_MAX);
    return text;
}

long satellite_id(command_runner &run, const std::string &serial)
{
    return store_sql_int(run, "SELECT id FROM satellites WHERE serial_no = " +
                                  sql_literal(serial) + ";");
}

struct client_facts {
    std::string mac, traffic, hostname, ip;
};

client_facts look_up(report_services &services, const client_entry &e, uint16_t vlan)
{
    client_facts f;
    f.mac = get_text(e.mac);
    f.traffic = report_traffic_json(e.upload, e.download);
    char hostname[HOSTNAME_SIZE];
    lookup_client_hostname(services, f.mac.c_str(), hostname, sizeof hostname, vlan);
    char ip[IP_LIST_SIZE];
    // This call also adds the address found to the MAC's history. When none is known, `ip` is
    // empty and `source` is -1, so the static name is not used.
    int source = lookup_client_ip(services, f.mac.c_str(), ip, sizeof ip, vlan);
    f.hostname = hostname;
    f.ip = ip;
    // An address that no lease or reservation explains.
    if (source == 0 && f.hostname.empty())
        f.hostname = STATIC_IP_NAME;
    return f;
}

void store_client(command_runner &run, const client_facts &f, bool wired, const std::string &iface,
                  long sat_id)
{
    const std::string mac = sql_literal(f.mac);
    const std::string where = "mac_addr = " + mac;
    // The row must exist before the updates, which only change rows. It starts with status 0, so
    // that it still counts as not connected.
    store_sql(run, "INSERT INTO clients (mac_addr, created_at, status) SELECT " + mac +
              ", datetime(), 0 WHERE NOT EXISTS (SELECT 1 FROM clients WHERE " + where + ");");

    std::string columns = std::string(MOVE_STATUS_BIT);
    if (!wired)
        columns += ", meta_data = " + sql_literal(f.traffic);
    columns += ", connect_iface = " + sql_literal(iface) + ", updated_at = datetime(), ip = " +
               sql_literal(f.ip) + ", hostname = " + sql_literal(f.hostname) +
               ", satellite_id = " + std::to_string(sat_id) +
               ", connection_type = " + (wired ? "1" : "2");
    if (wired) {
        store_update(run, "clients", where + NOT_CONNECTED + WIRED_OR_UNKNOWN, SET_CONNECTED);
        store_sql(run,
                  "UPDATE clients SET " + columns + " WHERE " + where + WIRED_OR_UNKNOWN + ";");
    } else {
        store_update(run, "clients", where + NOT_CONNECTED, SET_CONNECTED);
        store_sql(run, "UPDATE clients SET " + columns + " WHERE " + where + ";");
    }

    // Fills the description only while it is empty or holds just the static name; any other text
    // stays.
    if (!f.hostname.empty())
        store_sql(run, "UPDATE clients SET description = " + sql_literal(f.hostname) + " WHERE " +
                  where + " AND (description = '' OR description IS NULL OR description = '" +
                  STATIC_IP_NAME + "');");
}

// The rows of satellite `sat_id` that the reports made and no user labelled.
std::string unlabelled_rows(long sat_id)
{
    return "satellite_id = " + std::to_string(sat_id) +
           " AND connection_type IN (1, 2) AND (description = '' OR description IS NULL OR "
           "description = '" + STATIC_IP_NAME + "' OR description = hostname)";
}

void cap_client_rows(command_runner &run, long sat_id, const std::vector<std::string> &reported,
                     size_t rows_cap)
{
    const std::string rows = unlabelled_rows(sat_id);
    std::string keep;
    for (const auto &mac : reported)
        keep += (keep.empty() ? "" : ", ") + sql_literal(mac);
    std::string candidates = rows + (keep.empty() ? "" : " AND mac_addr NOT IN (" + keep + ")");
    store_sql(run, "DELETE FROM clients WHERE id IN (SELECT id FROM clients WHERE " + candidates +
                       " ORDER BY (status & 1), updated_at, id LIMIT max(0, (SELECT count(*) "
                       "FROM clients WHERE " + rows + ") - " + std::to_string(rows_cap) + "));");
}

}  // namespace

client_entry client_list::at(size_t i) const
{
    return entries.at(i);
}

bool read_client_list(const void *payload, size_t payload_len, client_list &list)
{
    client_list_message message;
    if (!read_counted_list(payload, payload_len, message))
        return false;
    list.head.serial = get_text(message.head.serial);
    list.head.band = message.head.band;
    list.head.vap_index = message.head.vap_index;
    list.head.vlan = message.head.vlan;
    list.entries = std::move(message.entries);
    list.count = list.entries.size();
    return true;
}

void client_report_store(report_services &services, const void *payload, size_t payload_len,
                         size_t rows_cap)
{
    client_list list;
    if (!read_client_list(payload, payload_len, list))
        return;
    const auto &head = list.head;
    const std::string &serial = head.serial;
    if (head.band > BAND_MAX) {
        LOG_E("Unknown band %u in the client report of %s: nothing stored\n", head.band,
              serial.c_str());
        return;
    }
    std::string iface = interface_text(services, head);
    long sat_id = satellite_id(services, serial);
    std::vector<std::string> reported;
    for (size_t i = 0; i < list.count; ++i) {
        client_facts f = look_up(services, list.at(i), head.vlan);
        store_client(services, f, head.band == BAND_WIRED, iface, sat_id);
        reported.push_back(f.mac);
    }
    cap_client_rows(services, sat_id, reported, rows_cap);
}
