#include "sender_check.h"

#include "command.h"
#include "store.h"

#include <cstring>

std::string read_cap_bh_mac()
{
    char mac[18];
    run_command("uci get wifi-system.@wifi-system[0].cap_bh_mac 2>/dev/null", mac, sizeof mac);
    return mac;
}

namespace {

bool recorded_satellite(const char *mac_bh)
{
    char out[256];
    store_select("satellites", "mac_bh", "mac_bh=" + sql_literal(mac_bh), out, sizeof out);
    return store_field(out, "mac_bh") == mac_bh;
}

}  // namespace

bool order_from_own_mesh(const reactor_context &ctx, const mesh_message &msg)
{
    switch (ctx.role()) {
    case 'r':
        return read_cap_bh_mac() == msg.sender;
    case 'i':
        return ctx.joining.offer.sender[0] != '\0' &&
               std::strcmp(ctx.joining.offer.sender, msg.sender) == 0;
    case 'c':
        return recorded_satellite(msg.sender);
    default:
        return false;
    }
}
