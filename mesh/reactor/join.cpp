#include "join.h"

#include "hivo_log.h"
#include "join_offers.h"
#include "payloads.h"
#include "satellite_rows.h"
#include "sender_check.h"
#include "store.h"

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

namespace {

// Takes the row the rule of satellite_rows.h chooses for the identity, when there is one. False
// when every row the base MAC finds belongs to another node (logged): then nothing is recorded.
bool record_identity(command_runner &run, const mesh_message &msg,
                     const info_node_identity &identity, const std::string &version)
{
    std::string base_mac = get_text(identity.base_mac);
    // A base MAC too short to hold the search text finds no row.
    if (row_search_text(base_mac).empty())
        return true;
    std::vector<char> out(SATELLITE_LIST_ROOM);
    store_select(run, "satellites", "id,serial_no,mac_bh,mac_addrs", "", out.data(),
                 SATELLITE_LIST_ROOM);
    std::vector<satellite_row> rows = parse_satellite_rows(out.data());
    row_choice choice = choose_row(rows, base_mac, msg.sender);
    if (choice.claimed != nullptr) {
        LOG_E_AS("handle_node_identity",
                 "Refuse to rewrite satellite %s for %s: it is the row of %s\n",
                 choice.claimed->serial.c_str(), msg.sender, choice.claimed->mac_bh.c_str());
        return false;
    }
    if (choice.row == nullptr)
        return true;
    store_update(run, "satellites", claimable_by("id=" + choice.row->id, msg.sender),
                 "serial_no=" + sql_literal(get_text(identity.serial)) +
                     ",model=" + sql_literal(get_text(identity.model)) +
                     ",mac_bh=" + sql_literal(msg.sender) + ",fw_ver=" + sql_literal(version) +
                     ",mac_addrs=" + sql_literal(R"({"wifi0":"","wifi1":"","wifi2":""})"));
    return true;
}

}  // namespace

void handle_node_identity(reactor_context &ctx, const mesh_message &msg)
{
    if (ctx.role() != 'c')
        return;
    // Only a node this node offered to join answers with its identity.
    if (!join_offer_fresh(msg.mac, offer_clock_now())) {
        LOG_E("Drop info_node_identity from %s: no join offer to it in the last %ld s\n",
              msg.sender, HIVO_OFFER_VALID_S);
        return;
    }
    auto identity = msg.payload_as<info_node_identity>();
    std::string serial = get_text(identity.serial);
    // The row of the central node's own serial is the central node's (sender_check.h).
    if (ctx.identity.serial[0] != '\0' && serial == ctx.identity.serial) {
        LOG_E("Refuse identity of %s: it names the central node's own serial %s\n", msg.sender,
              serial.c_str());
        return;
    }
    std::string version = version_text(identity.fw_major, identity.fw_minor, identity.fw_patch,
                                       identity.fw_build);
    if (!record_identity(*ctx.commands, msg, identity, version))
        return;
    ctx.report_owners.forget();  // a row may have a new owner

    LOG_I("Add node. (MAC: %s | Ver. %hu.%hu.%hu.%03hu)\n", msg.sender,
          identity.fw_major.get(), identity.fw_minor.get(), identity.fw_patch.get(),
          identity.fw_build.get());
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
    auto leave = msg.payload_as<info_node_leave>();
    command_runner &run = *ctx.commands;
    std::string rows = "serial_no=" + sql_literal(get_text(leave.serial));
    // A node removes itself, nobody else: another node's row stays, with a line.
    char out[1024];
    store_select(run, "satellites", "mac_bh", rows, out, sizeof out);
    for (const auto &[column, owner] : store_fields(out))
        if (column == "mac_bh" && owner != msg.sender)
            LOG_E("Refuse leave of satellite %s from %s: it is the row of %s\n",
                  get_text(leave.serial).c_str(), msg.sender,
                  owner.empty() ? "no node" : owner.c_str());
    store_delete(run, "satellites", rows + " AND mac_bh=" + sql_literal(msg.sender));
    ctx.report_owners.forget();
}
