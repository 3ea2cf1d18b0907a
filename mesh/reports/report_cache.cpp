#include "report_cache.h"

#include "client_report.h"
#include "report_radios.h"
#include "report_text.h"
#include "store.h"

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr uint16_t DB_REPORT_CACHE = 0;
// Stale fields removed by one write at most; the next writes remove the rest.
constexpr int EXPIRE_AT_ONCE = 256;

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

// Records `fields` of `hash` as written now, and removes the fields of it that no write
// renewed within `ttl` seconds.
void renew_and_expire(report_services &services, const std::string &hash,
                      const std::vector<std::string> &fields, long ttl)
{
    if (fields.empty())
        return;
    const std::string seen = hash + "_seen";
    const long long now = static_cast<long long>(std::time(nullptr));
    std::vector<std::string> zadd = {"ZADD", seen};
    for (const auto &f : fields) {
        zadd.push_back(std::to_string(now));
        zadd.push_back(f);
    }
    services.redis(DB_REPORT_CACHE, zadd);
    redis_answer stale =
        services.redis(DB_REPORT_CACHE, {"ZRANGEBYSCORE", seen, "-inf",
                                         std::to_string(now - ttl), "LIMIT", "0",
                                         std::to_string(EXPIRE_AT_ONCE)});
    if (stale.members.empty())
        return;
    std::vector<std::string> hdel = {"HDEL", hash}, zrem = {"ZREM", seen};
    hdel.insert(hdel.end(), stale.members.begin(), stale.members.end());
    zrem.insert(zrem.end(), stale.members.begin(), stale.members.end());
    services.redis(DB_REPORT_CACHE, hdel);
    services.redis(DB_REPORT_CACHE, zrem);
}

}  // namespace

void cache_radios(report_services &services, const void *payload, size_t payload_len, long ttl)
{
    radio_list list;
    if (!read_radios(payload, payload_len, list))
        return;
    const std::string serial = list.serial;
    std::vector<radio_entry> entries;
    for (size_t i = 0; i < list.count; ++i)
        if (name_of_band(list.at(i).band) != nullptr)
            entries.push_back(list.at(i));

    char out[256];
    store_select(services, "satellites", "status,fw_upgrade_status",
                 "serial_no = " + sql_literal(serial), out, sizeof out);
    std::string value = "{" + traffic_members(entries, true) +
                        "\"status\":" + json_number(store_field(out, "status")) +
                        ",\"fw_upgrade_status\":" +
                        json_number(store_field(out, "fw_upgrade_status")) + "}";
    if (!fits(value, "The cache value", serial, payload, payload_len))
        return;
    services.redis(DB_REPORT_CACHE, {"HSET", "hivos", serial, value});
    renew_and_expire(services, "hivos", {serial}, ttl);
}

void client_report_cache(report_services &services, const void *payload, size_t payload_len,
                         long ttl)
{
    client_list list;
    if (!read_client_list(payload, payload_len, list))
        return;
    if (list.head.band == BAND_WIRED || list.head.band > BAND_MAX)
        return;
    std::vector<std::string> macs;
    for (size_t i = 0; i < list.count; ++i) {
        client_entry e = list.at(i);
        macs.push_back(get_text(e.mac));
        services.redis(DB_REPORT_CACHE, {"HSET", "clients", macs.back(),
                                         report_traffic_json(e.upload, e.download)});
    }
    renew_and_expire(services, "clients", macs, ttl);
}
