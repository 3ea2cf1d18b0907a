/*
 * Runs both sides of the joining exchange, with the first character of the node's role choosing
 * the side. A new node answers an offer with its identity and keeps the offer's settings in
 * ctx.joining; the central node fills in the matching satellite row and sends an ack. That ack
 * makes the new node switch its role and ack in turn, upon which the central node sets the row's
 * status. The settings must be stored before the ack arrives, because the ack handler takes them
 * from ctx.joining.
 */
#include "join.h"

#include "hivo_log.h"
#include "payloads.h"
#include "sender_check.h"
#include "store.h"

#include <cctype>
#include <cstdio>
#include <vector>

static constexpr const char log_module[] = "hivo_reactor";

namespace {

// Answers the sender directly, through the local relay.
void answer(const mesh_message &msg, uint32_t atype, const void *payload)
{
    char mac[sizeof msg.sender];
    std::memcpy(mac, msg.sender, sizeof mac);
    hivo_msg_type type = {HIVO_INFO, atype};
    hivo_sendto(mac, &type, payload);
}

std::string version_text(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build)
{
    char text[24];
    std::snprintf(text, sizeof text, "%hu.%hu.%hu.%03hu", major, minor, patch, build);
    return text;
}

// The four characters of the base MAC field by which the central node finds the new node's row.
constexpr size_t SEARCH_AT = 8, SEARCH_LEN = 4;

// Room for the select output of every satellite row.
constexpr unsigned SATELLITE_LIST_ROOM = 64 * 1024;

void switch_role(const reactor_context &ctx, const mesh_message &msg)
{
    // The settings come from the stored offer, as nothing but the sender is taken from the ack.
    // The country is applied before the role is switched.
    const offer_settings &offer = ctx.joining.offer;
    command_runner &run = *ctx.commands;
    run.run_argv({"radio_apply", "-o", offer.country}, nullptr, 0);
    run.run_argv({"role_switch", "-a", "set_role", "-r", "re", "-s", offer.ssid, "-k", offer.key,
                  "-m", msg.sender, "-M", offer.mode},
                 nullptr, 0, true);
}

}  // namespace

void handle_join_offer(reactor_context &ctx, const mesh_message &msg)
{
    auto offer = msg.payload_as<info_join_offer>();
    joining_state &joining = ctx.joining;
    // A repeat of the offer already acted on gets just an ack, with no new identity message and no
    // change to the stored settings. Until the role is switched, the same offer is answered in
    // full each time.
    if (joining.role_switched && offer.offer_id == joining.last_offer_id) {
        answer(msg, INFO_ACK, nullptr);
        return;
    }

    hivo_payload reply;
    info_node_identity &identity = reply.identity;
    set_text(identity.model, ctx.identity.model);
    set_text(identity.serial, ctx.identity.serial);
    identity.fw_major = fw_ver[0];
    identity.fw_minor = fw_ver[1];
    identity.fw_patch = fw_ver[2];
    identity.fw_build = fw_ver[3];
    ctx.commands->run_line("boardinfo BMAC", identity.base_mac, sizeof identity.base_mac);
    answer(msg, INFO_NODE_IDENTITY, &identity);

    // A later offer replaces the settings and the sender together, so handle_ack accepts only the
    // node whose settings are stored.
    joining.last_offer_id = offer.offer_id;
    set_text(joining.offer.ssid, get_text(offer.ssid));
    set_text(joining.offer.key, get_text(offer.key));
    set_text(joining.offer.country, get_text(offer.country));
    set_text(joining.offer.mode, get_text(offer.mode));
    set_text(joining.offer.sender, msg.sender);
}

std::string find_satellite_id(std::string_view select_output, std::string_view search)
{
    // An empty search text would be found in every line and so pick the first row.
    if (search.empty())
        return {};
    // The number stands on the line before the match, so one line is remembered: "id = 7" followed
    // by a line containing the search text gives "7".
    std::string_view previous;
    while (!select_output.empty()) {
        size_t end = select_output.find('\n');
        std::string_view line = select_output.substr(0, end);
        // A last line without a newline is still examined; the rest then becomes empty and ends
        // the loop.
        select_output = end == std::string_view::npos ? std::string_view()
                                                      : select_output.substr(end + 1);
        // rfind with position 0 tests whether the previous line starts with "id = ". A match that
        // follows any other line is passed over and the search goes on.
        if (line.find(search) != std::string_view::npos && previous.rfind("id = ", 0) == 0) {
            std::string_view number = previous.substr(5);
            size_t digits = 0;
            while (digits < number.size() &&
                   std::isdigit(static_cast<unsigned char>(number[digits])) != 0)
                ++digits;
            // Only leading digits are returned, so the caller can put the id into a store
            // condition without quoting.
            if (digits > 0)
                return std::string(number.substr(0, digits));
        }
        previous = line;
    }
    return {};
}

void handle_node_identity(reactor_context &ctx, const mesh_message &msg)
{
    if (ctx.role() != 'c')
        return;
    command_runner &run = *ctx.commands;
    auto identity = msg.payload_as<info_node_identity>();
    std::string base_mac = get_text(identity.base_mac);
    std::string version = version_text(identity.fw_major, identity.fw_minor, identity.fw_patch,
                                       identity.fw_build);

    // A base MAC too short to hold the search text finds no row.
    if (base_mac.size() >= SEARCH_AT + SEARCH_LEN) {
        // The vector starts zero-filled, so the buffer reads as empty text if nothing is written
        // to it.
        std::vector<char> rows(SATELLITE_LIST_ROOM);
        store_select(run, "satellites", "id,mac_addrs", "", rows.data(), SATELLITE_LIST_ROOM);
        // For a base MAC given as "0011AABBCCDD", positions 8 to 11 yield "CCDD".
        std::string_view search = std::string_view(base_mac).substr(SEARCH_AT, SEARCH_LEN);
        std::string id = find_satellite_id(rows.data(), search);
        // The row of another node is not taken over: nothing is recorded, nothing answered.
        if (!id.empty() && !satellite_rows_claimable(run, "id=" + id, msg))
            return;
        // Without a matching row the store is left alone, yet the node is still logged and
        // acknowledged below. Texts from the message go through sql_literal before they join the
        // assignment list.
        if (!id.empty())
            store_update(run, "satellites", claimable_by("id=" + id, msg.sender),
                         "serial_no=" + sql_literal(get_text(identity.serial)) +
                             ",model=" + sql_literal(get_text(identity.model)) +
                             ",mac_bh=" + sql_literal(msg.sender) +
                             ",fw_ver=" + sql_literal(version) +
                             ",mac_addrs=" + sql_literal(R"({"wifi0":"","wifi1":"","wifi2":""})"));
    }

    LOG_I("Add node. (MAC: %s | Ver. %hu.%hu.%hu.%03hu)\n", msg.sender, identity.fw_major,
          identity.fw_minor, identity.fw_patch, identity.fw_build);
    // Sent after the update, because the ack that comes back is matched against the mac_bh stored
    // there.
    answer(msg, INFO_ACK, nullptr);
}

void handle_ack(reactor_context &ctx, const mesh_message &msg)
{
    // The same message means a different step for each role. The central node's case sends no
    // answer, which ends the exchange instead of passing acks back and forth.
    switch (ctx.role()) {
    case 'i': {
        // Only the node whose offer this node answered may make it its central node.
        const offer_settings &offer = ctx.joining.offer;
        // An empty sender means that no offer has been answered yet, so every ack is dropped in
        // that state.
        if (offer.sender[0] == '\0' || std::strcmp(offer.sender, msg.sender) != 0) {
            LOG_E("Drop info_ack from %s: no offer of it was answered\n", msg.sender);
            return;
        }
        // Repeated acks do not start the role switch again, but each still gets its answer. The
        // flag also tells handle_join_offer to treat the same offer as done.
        if (!ctx.joining.role_switched) {
            ctx.joining.role_switched = true;
            switch_role(ctx, msg);
        }
        answer(msg, INFO_ACK, nullptr);
        return;
    }
    case 'r':
        // The central node's address is read anew for each ack, and an ack from any other node
        // gets no answer.
        if (read_cap_bh_mac(*ctx.commands) == msg.sender)
            answer(msg, INFO_ACK, nullptr);
        return;
    case 'c':
        store_update(*ctx.commands, "satellites", "mac_bh=" + sql_literal(msg.sender), "status=1");
        return;
    default:
        return;
    }
}

void handle_node_leave(reactor_context &ctx, const mesh_message &msg)
{
    // The serial comes from the payload and the address from the message header. Both must match
    // the row, so a serial sent from a different address deletes nothing.
    auto leave = msg.payload_as<info_node_leave>();
    // A node removes itself, nobody else.
    store_delete(*ctx.commands, "satellites", "serial_no=" + sql_literal(get_text(leave.serial)) +
                                   " AND mac_bh=" + sql_literal(msg.sender));
}
