#include "node_report.h"

#include "client_report.h"
#include "command.h"
#include "report_cache.h"
#include "report_radios.h"
#include "report_status.h"

namespace {

constexpr unsigned BRIDGE_CAPTURE = 9;

}  // namespace

const std::string &get_managed_bridge(report_context &ctx)
{
    if (!ctx.bridge.empty())
        return ctx.bridge;
    char network[BRIDGE_CAPTURE];
    run_command({"uci", "get", "repacd.repacd.ManagedNetwork"}, network, sizeof network);
    if (network[0] != '\0')
        ctx.bridge = std::string("br_") + network;
    return ctx.bridge;
}

void handle_info_msg(report_context &ctx, const hivo_msg_type *type, const void *payload,
                     const uint8_t *mac, size_t payload_len)
{
    if (ctx.dest > 1 || type == nullptr || payload == nullptr)
        return;
    switch (type->atype) {
    case INFO_NODE_STATUS:
        handle_status(ctx, payload, payload_len, mac);
        break;
    case INFO_NODE_RADIOS:
        handle_radios(payload, payload_len);
        if (ctx.dest == 1)
            cache_radios(payload, payload_len);
        break;
    case INFO_NODE_CLIENTS:
        client_report_store(payload, payload_len);
        if (ctx.dest == 1)
            client_report_cache(payload, payload_len);
        break;
    default:
        break;
    }
}

bool push_held_settings(report_context &ctx)
{
    if (!ctx.push_due)
        return false;
    ctx.push_due = false;
    run_settings_push();
    return true;
}
