// Radio and client reports through the readers of the report handler, and the values they give
// through what the handler makes of them: the JSON texts of a radio report, and the statements
// of the store. Every statement prepares as exactly one statement against the node's schema,
// and every outside value (serial number, MAC texts, JSON) comes back whole from its literal.
//
// Input: one byte choosing the report (even: radios, odd: clients), then the payload bytes
// that arrived.
#include "client_report.h"
#include "escape.h"
#include "fuzz_support.h"
#include "report_radios.h"
#include "report_text.h"
#include "sql_check.h"
#include "store.h"

#include <json-c/json.h>
#include <vector>

namespace {

void check_json_object(const std::string &text)
{
    json_tokener *tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    json_object *obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    FUZZ_CHECK(json_tokener_get_error(tok) == json_tokener_success);
    FUZZ_CHECK(json_object_is_type(obj, json_type_object));
    json_object_put(obj);
    json_tokener_free(tok);
}

void radios(const uint8_t *payload, size_t len)
{
    radio_list list;
    if (!read_radios(payload, len, list))
        return;
    FUZZ_CHECK(list.count == 0 || RADIOS_HEAD + list.count * RADIOS_ENTRY <= len);
    std::vector<radio_entry> named;
    std::string macs;
    for (size_t i = 0; i < list.count; ++i) {
        radio_entry e = list.at(i);
        if (name_of_band(e.band) == nullptr)
            continue;
        named.push_back(e);
        macs += (macs.empty() ? "" : ",") + json_quoted_ascii(name_of_band(e.band)) + ":" +
                json_quoted_ascii(get_text(e.mac));
        check_literal(get_text(e.mac));
    }
    std::string mac_json = "{" + macs + "}";
    std::string meta_json = "{" + traffic_members(named, false) + "}";
    check_json_object(mac_json);
    check_json_object(meta_json);
    check_json_object("{" + traffic_members(named, true) + "\"status\":3}");
    check_literal(list.serial);
    check_literal(list.uplink_mac);
    check_literal(mac_json);
    check_one_statement("UPDATE satellites SET mac_addrs = " + sql_literal(mac_json) +
                        ", meta_data = " + sql_literal(meta_json) +
                        " WHERE status <> 0 AND serial_no = " + sql_literal(list.serial) + ";");
}

void clients(const uint8_t *payload, size_t len)
{
    client_list list;
    if (!read_client_list(payload, len, list))
        return;
    FUZZ_CHECK(list.count == 0 || CLIENTS_HEAD + list.count * CLIENTS_ENTRY <= len);
    check_literal(list.head.serial);
    check_one_statement("SELECT id FROM satellites WHERE serial_no = " +
                        sql_literal(list.head.serial) + ";");
    for (size_t i = 0; i < list.count; ++i) {
        client_entry e = list.at(i);
        std::string mac = get_text(e.mac);
        std::string traffic = report_traffic_json(e.upload, e.download);
        check_json_object(traffic);
        check_literal(mac);
        check_one_statement("INSERT INTO clients (mac_addr, created_at, status) SELECT " +
                            sql_literal(mac) +
                            ", datetime(), 0 WHERE NOT EXISTS (SELECT 1 FROM clients WHERE "
                            "mac_addr = " + sql_literal(mac) + ");");
        check_one_statement("UPDATE clients SET meta_data = " + sql_literal(traffic) +
                            " WHERE mac_addr = " + sql_literal(mac) + ";");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    sql_check_open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The payload in a buffer of its own size, as the service hands it over.
    std::vector<uint8_t> payload(data + 1, data + size);
    if (data[0] & 1)
        clients(payload.data(), payload.size());
    else
        radios(payload.data(), payload.size());
    return 0;
}
