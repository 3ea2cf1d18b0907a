/*
 * Routes one report by its type to the code that stores it, and in mode 1 passes list reports on
 * to the report cache as well. A list report that counts more entries than its bytes hold is only
 * logged here; the readers apply the limit themselves. The settings push takes two steps when
 * held: it is marked due in the shared context, and push_held_settings runs it later, once for all
 * marks.
 */
#include "node_report.h"

#include "client_report.h"
#include "hivo_log.h"
#include "payloads.h"
#include "report_cache.h"
#include "report_radios.h"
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
    // Copied as bytes, as the payload may not be aligned for an int32_t.
    int32_t count;
    std::memcpy(&count, static_cast<const uint8_t *>(payload) + (radios ? RADIOS_COUNT_AT
                                                                        : CLIENTS_COUNT_AT),
                sizeof count);
    size_t whole = entries_within(count, head, entry, payload_len);
    // The test for zero or less comes first: cast to size_t, -1 would become a huge count and be
    // logged.
    if (count <= 0 || static_cast<size_t>(count) <= whole)
        return;
    // One byte more than is copied, so the serial is terminated even when it fills all 12.
    char serial[13] = {};
    std::memcpy(serial, payload, 12);
    LOG_E("The %s report of %s counts %d entries, %zu arrived: only those are handled\n",
          radios ? "radio" : "client", serial, count, whole);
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
    check_list_count(type->atype, payload, payload_len);
    report_services &services = *ctx.services;
    switch (type->atype) {
    case INFO_NODE_STATUS:
        handle_status(ctx, payload, payload_len, mac);
        break;
    case INFO_NODE_RADIOS:
        handle_radios(services, payload, payload_len);
        if (ctx.dest == 1)
            cache_radios(services, payload, payload_len);
        break;
    case INFO_NODE_CLIENTS:
        client_report_store(services, payload, payload_len);
        if (ctx.dest == 1)
            client_report_cache(services, payload, payload_len);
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
