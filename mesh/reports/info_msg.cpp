#include "info_msg.h"

#include "node_report.h"

#include <cstring>

uint32_t dest = 0;
char br_lan[12] = "";

namespace {

// The handler's settings between calls: the globals are copied in before each report, the
// bridge read on first use is copied back.
report_context &offered_context()
{
    static report_context ctx;
    return ctx;
}

report_context &current_context()
{
    report_context &ctx = offered_context();
    ctx.dest = dest;
    std::memcpy(ctx.fw_ver, fw_ver, sizeof ctx.fw_ver);
    ctx.wifi_conf_ver = wifi_conf_ver;
    ctx.bridge = br_lan;
    return ctx;
}

void keep_bridge(const report_context &ctx)
{
    if (br_lan[0] != '\0' || ctx.bridge.empty())
        return;
    size_t n = ctx.bridge.size() < sizeof br_lan - 1 ? ctx.bridge.size() : sizeof br_lan - 1;
    std::memcpy(br_lan, ctx.bridge.data(), n);
    br_lan[n] = '\0';
}

}  // namespace

void handle_info_msg(const hivo_msg_type *type, const void *payload, const uint8_t *mac)
{
    report_context &ctx = current_context();
    handle_info_msg(ctx, type, payload, mac, HIVO_MAX_PAYLOAD);
    keep_bridge(ctx);
}

char *get_managed_bridge(void)
{
    report_context &ctx = current_context();
    get_managed_bridge(ctx);
    keep_bridge(ctx);
    return br_lan;
}

void handle_info_hold_push(int hold)
{
    offered_context().hold_push = hold != 0;
}

int handle_info_push_held(void)
{
    return push_held_settings(offered_context()) ? 1 : 0;
}
