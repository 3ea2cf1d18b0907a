#include "report_compose.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// Members are looked up only in objects, because jsoncpp's operator[] rejects other non-null
// values. A quoted "2" or a fraction such as 2.5 gives the fallback.
template <typename T>
T number(const Json::Value &v, const char *name, T fallback = 0)
{
    const Json::Value &m = v.isObject() ? v[name] : Json::Value::null;
    if (m.isInt64())
        return static_cast<T>(m.asInt64());
    // Reached only by integers too large for int64_t.
    if (m.isUInt64())
        return static_cast<T>(m.asUInt64());
    return fallback;
}

std::string text(const Json::Value &v, const char *name)
{
    const Json::Value &m = v.isObject() ? v[name] : Json::Value::null;
    return m.isString() ? m.asString() : std::string();
}

const Json::Value &list(const Json::Value &state, const char *name)
{
    // Static because the function returns a reference, which must outlive the call.
    static const Json::Value empty(Json::arrayValue);
    const Json::Value &m = state.isObject() ? state[name] : empty;
    return m.isArray() ? m : empty;
}

}  // namespace

composed_report compose_status(const node_facts &facts, const Json::Value &state)
{
    const Json::Value &st = state.isObject() ? state["status"] : Json::Value::null;
    hivo_payload p;
    info_node_status &s = p.status;
    s.status_age = number<uint64_t>(st, "age");
    s.wifi_conf_ver = facts.wifi_conf_ver;
    s.fw_upgrade_status = number<uint32_t>(st, "fw_upgrade_status");
    s.fw_upgrade_error = number<int32_t>(st, "fw_error_code");
    uint16_t fw[4] = {0, 0, 0, 0};
    std::sscanf(facts.version.c_str(), "%hu.%hu.%hu.%hu", &fw[0], &fw[1], &fw[2], &fw[3]);
    s.fw_major = fw[0];
    s.fw_minor = fw[1];
    s.fw_patch = fw[2];
    s.fw_build = fw[3];
    set_text(s.serial, facts.serial);
    set_text(s.ip, text(st, "ip"));
    set_text(s.hostname, facts.hostname);
    s.rssi = number<int16_t>(st, "rssi");
    return {{HIVO_INFO, INFO_NODE_STATUS},
            std::string(reinterpret_cast<const char *>(p.bytes), sizeof(info_node_status))};
}

// The payload of a counted list as a report carries it.
template <typename Head, typename Entry>
std::string list_payload(const counted_list<Head, Entry> &list)
{
    hivo_payload p;
    size_t len = write_counted_list(list, p.bytes, sizeof p.bytes);
    return std::string(reinterpret_cast<const char *>(p.bytes), len);
}

composed_report compose_radios(const node_facts &facts, const Json::Value &state)
{
    radio_list_message r;
    const Json::Value &up = state.isObject() ? state["uplink"] : Json::Value::null;
    set_text(r.head.serial, facts.serial);
    set_text(r.head.uplink_mac, text(up, "mac"));
    r.head.uplink_band = number<uint32_t>(up, "band");
    const Json::Value &radios = list(state, "radios");
    size_t n = std::min<size_t>(radios.size(), RADIOS_MAX_ENTRIES);
    for (size_t i = 0; i < n; ++i) {
        radio_entry e{};
        const Json::Value &v = radios[static_cast<Json::ArrayIndex>(i)];
        e.band = number<uint32_t>(v, "band");
        set_text(e.mac, text(v, "mac"));
        e.upload = number<uint32_t>(v, "upload");
        e.download = number<uint32_t>(v, "download");
        r.entries.push_back(e);
    }
    return {{HIVO_INFO, INFO_NODE_RADIOS}, list_payload(r)};
}

std::vector<composed_report> compose_clients(const node_facts &facts, const Json::Value &state)
{
    using group_key = std::tuple<uint32_t, uint16_t, uint16_t>;  // band, VAP, VLAN
    std::vector<group_key> order;
    std::map<group_key, std::vector<const Json::Value *>> groups;
    for (const auto &c : list(state, "clients")) {
        group_key k{number<uint32_t>(c, "band"), number<uint16_t>(c, "vap"),
                    number<uint16_t>(c, "vlan")};
        if (groups.find(k) == groups.end())
            order.push_back(k);
        groups[k].push_back(&c);
    }

    std::vector<composed_report> reports;
    for (const auto &k : order) {
        const auto &members = groups[k];
        for (size_t start = 0; start < members.size(); start += CLIENTS_MAX_ENTRIES) {
            size_t n = std::min<size_t>(members.size() - start, CLIENTS_MAX_ENTRIES);
            client_list_message c;
            set_text(c.head.serial, facts.serial);
            c.head.band = std::get<0>(k);
            c.head.vap_index = std::get<1>(k);
            c.head.vlan = std::get<2>(k);
            for (size_t i = 0; i < n; ++i) {
                const Json::Value &v = *members[start + i];
                client_entry e{};
                set_text(e.mac, text(v, "mac"));
                e.upload = number<uint32_t>(v, "upload");
                e.download = number<uint32_t>(v, "download");
                c.entries.push_back(e);
            }
            reports.push_back({{HIVO_INFO, INFO_NODE_CLIENTS}, list_payload(c)});
        }
    }
    return reports;
}
