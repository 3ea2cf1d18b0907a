#include "node_report.h"

#include "client_report.h"
#include "hivo_log.h"
#include "mac_text.h"
#include "payloads.h"
#include "report_cache.h"
#include "report_radios.h"
#include "report_owner.h"
#include "report_status.h"

#include <cstring>

static constexpr const char log_module[] = "hivo_message";

namespace {

constexpr unsigned BRIDGE_CAPTURE = 9;

// Logs once when a list report counts more entries than arrived whole; only those are handled.
void check_list_count(uint32_t atype, const void *payload, size_t payload_len)
{
    bool radios = atype == INFO_NODE_RADIOS;
    if (!radios && atype != INFO_NODE_CLIENTS)
        return;
    size_t head = radios ? RADIOS_HEAD : CLIENTS_HEAD;
    size_t entry = radios ? RADIOS_ENTRY : CLIENTS_ENTRY;
    if (payload_len < head)
        return;
    int32_t count = load_le<int32_t>(static_cast<const uint8_t *>(payload) +
                                     (radios ? RADIOS_COUNT_AT : CLIENTS_COUNT_AT));
    size_t whole = entries_within(count, head, entry, payload_len);
    if (count <= 0 || static_cast<size_t>(count) <= whole)
        return;
    char serial[13] = {};
    std::memcpy(serial, payload, 12);
    LOG_E("The %s report of %s counts %d entries, %zu arrived: only those are handled\n",
          radios ? "radio" : "client", serial, count, whole);
}

// Whether enough of the report arrived to be handled: a status report needs its serial whole
// (logged otherwise), a list its fixed part. Other kinds are not handled at all.
bool arrived_enough(uint32_t atype, size_t payload_len)
{
    switch (atype) {
    case INFO_NODE_STATUS:
        if (payload_len >= STATUS_SERIAL_END)
            return true;
        LOG_E("Drop the status report of %zu bytes: its serial did not arrive whole\n",
              payload_len);
        return false;
    case INFO_NODE_RADIOS:
        return payload_len >= RADIOS_HEAD;
    case INFO_NODE_CLIENTS:
        return payload_len >= CLIENTS_HEAD;
    default:
        return false;
    }
}

const char *report_kind(uint32_t atype)
{
    return atype == INFO_NODE_STATUS ? "status" : atype == INFO_NODE_RADIOS ? "radio" : "client";
}

// Only the node whose row the report names may report for it (logged otherwise).
bool from_row_owner(command_runner &run, uint32_t atype, const void *payload, const uint8_t *mac)
{
    std::string serial = node_report_serial(atype, static_cast<const uint8_t *>(payload));
    std::string sender = mac_text(mac);
    report_owner_check check = check_report_owner(run, serial, sender);
    if (check.owner == report_owner::sender)
        return true;
    LOG_E("Drop the %s report of %s from %s: %s\n", report_kind(atype), serial.c_str(),
          sender.c_str(), report_owner_refusal(check, serial).c_str());
    return false;
}

}  // namespace

const std::string &get_managed_bridge(report_context &ctx)
{
    if (!ctx.bridge.empty())
        return ctx.bridge;
    char network[BRIDGE_CAPTURE];
    ctx.services->run_argv({"uci", "get", "repacd.repacd.ManagedNetwork"}, network,
                           sizeof network);
    if (network[0] != '\0')
        ctx.bridge = std::string("br_") + network;
    return ctx.bridge;
}

void handle_info_msg(report_context &ctx, const hivo_msg_type *type, const void *payload,
                     const uint8_t *mac, size_t payload_len)
{
    if (ctx.dest > 1 || type == nullptr || payload == nullptr)
        return;
    if (!arrived_enough(type->atype, payload_len))
        return;
    if (mac != nullptr && !from_row_owner(*ctx.services, type->atype, payload, mac))
        return;
    check_list_count(type->atype, payload, payload_len);
    report_services &services = *ctx.services;
    switch (type->atype) {
    case INFO_NODE_STATUS:
        handle_status(ctx, payload, payload_len, mac);
        break;
    case INFO_NODE_RADIOS:
        handle_radios(services, payload, payload_len);
        if (ctx.dest == 1)
            cache_radios(services, payload, payload_len, ctx.cache_ttl);
        break;
    case INFO_NODE_CLIENTS:
        client_report_store(services, payload, payload_len, ctx.client_rows_cap);
        if (ctx.dest == 1)
            client_report_cache(services, payload, payload_len, ctx.cache_ttl);
        break;
    default:
        break;
    }
}

bool push_held_settings(report_context &ctx)
{
    if (!ctx.push_due)
        return false;
    // Cleared before the push, so one mark leads to one push however the run ends.
    ctx.push_due = false;
    run_settings_push(*ctx.services);
    return true;
}
