/*
 * Decides whether a message's sender may be obeyed and which store rows it may rewrite. Satellites
 * compare it with a setting read anew for each message, new nodes with the join offer held in the
 * context, the central node with its store.
 */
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

bool recorded_satellite(command_runner &run, const char *mac_bh)
{
    char out[256];
    store_select(run, "satellites", "mac_bh", "mac_bh=" + sql_literal(mac_bh), out, sizeof out);
    // Output without this exact MAC does not count as a record.
    return store_field(out, "mac_bh") == mac_bh;
}

}  // namespace

bool order_from_own_mesh(const reactor_context &ctx, const mesh_message &msg)
{
    switch (ctx.role()) {
    case 'r':
        return read_cap_bh_mac(*ctx.commands) == msg.sender;
    case 'i':
        // Without the first test an empty sender would equal an unset offer.
        return ctx.joining.offer.sender[0] != '\0' &&
               std::strcmp(ctx.joining.offer.sender, msg.sender) == 0;
    case 'c':
        return recorded_satellite(*ctx.commands, msg.sender);
    default:
        return false;
    }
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
