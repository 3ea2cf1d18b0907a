#include "sender_check.h"

#include "hivo_log.h"
#include "store.h"

#include <cstring>
#include <vector>

static constexpr const char log_module[] = "hivo_reactor";

std::string read_cap_bh_mac(command_runner &run)
{
    char mac[18];
    run.run_line("uci get wifi-system.@wifi-system[0].cap_bh_mac 2>/dev/null", mac, sizeof mac);
    return mac;
}

namespace {

// On the central node: the node itself, one of its satellites, or a stranger, by the rows of
// `satellites` that hold the sender as their backhaul MAC.
sender_kind central_sender(const reactor_context &ctx, const char *sender)
{
    // Room for the serials of far more rows than hold one backhaul MAC.
    char out[1024];
    store_select(*ctx.commands, "satellites", "serial_no", "mac_bh=" + sql_literal(sender), out,
                 sizeof out);
    auto rows = store_fields(out);
    if (rows.empty())
        return sender_kind::stranger;
    for (const auto &[column, value] : rows)
        if (column == "serial_no" && ctx.identity.serial[0] != '\0' && value == ctx.identity.serial)
            return sender_kind::self;
    return sender_kind::satellite;
}

}  // namespace

sender_kind sender_of(const reactor_context &ctx, const mesh_message &msg)
{
    switch (ctx.role()) {
    case 'c':
        return central_sender(ctx, msg.sender);
    case 'r':
        return read_cap_bh_mac(*ctx.commands) == msg.sender ? sender_kind::central
                                                            : sender_kind::stranger;
    case 'i':
        return ctx.joining.offer.sender[0] != '\0' &&
                       std::strcmp(ctx.joining.offer.sender, msg.sender) == 0
                   ? sender_kind::offerer
                   : sender_kind::stranger;
    default:
        return sender_kind::stranger;
    }
}

bool sender_in_own_mesh(sender_kind kind)
{
    return kind != sender_kind::stranger;
}

bool order_from_own_mesh(const reactor_context &ctx, const mesh_message &msg)
{
    sender_kind kind = sender_of(ctx, msg);
    return kind == sender_kind::self || kind == sender_kind::central ||
           kind == sender_kind::offerer;
}

bool satellite_rows_claimable(command_runner &run, const std::string &condition,
                              const mesh_message &msg)
{
    // Room for the serial and backhaul MAC of far more rows than one condition selects.
    std::vector<char> out(64 * 1024);
    store_select(run, "satellites", "serial_no,mac_bh", condition, out.data(),
                 static_cast<unsigned>(out.size()));
    std::string serial;
    // Fields come as one flat sequence, so the serial last seen names the row of the next mac_bh;
    // this needs serial_no selected first.
    for (const auto &[column, value] : store_fields(out.data())) {
        if (column == "serial_no") {
            serial = value;
            continue;
        }
        if (column != "mac_bh" || value.empty() || value == msg.sender)
            continue;
        LOG_E("Refuse to rewrite satellite %s for %s: it is the row of %s\n", serial.c_str(),
              msg.sender, value.c_str());
        return false;
    }
    return true;
}

std::string claimable_by(const std::string &condition, const char *sender)
{
    // The parentheses keep an OR in the condition from escaping the AND; coalesce lets NULL owners
    // match the empty string.
    return "(" + condition + ") AND coalesce(mac_bh,'') IN (''," + sql_literal(sender) + ")";
}
