/*
 * Builds the JSON texts of the report cache and writes them to Redis hashes. For a radio report it
 * combines the traffic in the payload with two values read from the `satellites` table; for a
 * client report it uses the payload alone. Each write replaces the field's earlier value, and a
 * report too short for its head writes nothing.
 */
#include "report_cache.h"

#include "client_report.h"
#include "report_radios.h"
#include "report_text.h"
#include "store.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr uint16_t DB_REPORT_CACHE = 0;

// A number as the store prints it (optional minus sign and digits), or JSON null.
std::string json_number(const std::string &text)
{
    // "-3" passes unchanged; "", "-" and "3.5" give null.
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return "null";
    for (size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j])))
            return "null";
    return text;
}

}  // namespace

void cache_radios(report_services &services, const void *payload, size_t payload_len)
{
    radio_list list;
    if (!read_radios(payload, payload_len, list))
        return;
    const std::string serial = list.serial;
    std::vector<radio_entry> entries;
    // traffic_members turns each band into its name, so entries without a named band must be left
    // out before.
    for (size_t i = 0; i < list.count; ++i)
        if (name_of_band(list.at(i).band) != nullptr)
            entries.push_back(list.at(i));

    char out[256];
    store_select(services, "satellites", "status,fw_upgrade_status",
                 "serial_no = " + sql_literal(serial), out, sizeof out);
    // The trailing comma lets "status" follow directly, and with no entries the object simply
    // begins with "status".
    std::string value = "{" + traffic_members(entries, true) +
                        "\"status\":" + json_number(store_field(out, "status")) +
                        ",\"fw_upgrade_status\":" +
                        json_number(store_field(out, "fw_upgrade_status")) + "}";
    if (!fits(value, "The cache value", serial, payload, payload_len))
        return;
    services.redis(DB_REPORT_CACHE, {"HSET", "hivos", serial, value});
}

void client_report_cache(report_services &services, const void *payload, size_t payload_len)
{
    client_list list;
    if (!read_client_list(payload, payload_len, list))
        return;
    if (list.head.band == BAND_WIRED || list.head.band > BAND_MAX)
        return;
    for (size_t i = 0; i < list.count; ++i) {
        client_entry e = list.at(i);
        services.redis(DB_REPORT_CACHE, {"HSET", "clients", get_text(e.mac),
                                         report_traffic_json(e.upload, e.download)});
    }
}
