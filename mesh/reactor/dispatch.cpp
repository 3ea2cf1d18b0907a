#include "dispatch.h"

#include "actions.h"
#include "hivo_log.h"
#include "join.h"
#include "mac_text.h"
#include "payloads.h"
#include "reports.h"
#include "sender_check.h"
#include "wifi_apply.h"

#include <cstdio>

static constexpr const char log_module[] = "hivo_reactor";

namespace {

// Whom a message kind is taken from. The handlers of the joining exchange and of the reports
// check their senders themselves.
enum class taken_from {
    anyone,
    own_mesh,     // a node of this node's mesh (command results)
    order_giver,  // the node that gives this node orders (sender_check.h)
};

struct route {
    uint32_t ftype;
    uint32_t atype;
    message_handler handle;
    taken_from from;
};

constexpr route routes[] = {
    {HIVO_INFO, INFO_TEXT, handle_info_text, taken_from::anyone},
    {HIVO_INFO, INFO_JOIN_OFFER, handle_join_offer, taken_from::anyone},
    {HIVO_INFO, INFO_NODE_IDENTITY, handle_node_identity, taken_from::anyone},
    {HIVO_INFO, INFO_NODE_STATUS, handle_node_report, taken_from::anyone},
    {HIVO_INFO, INFO_NODE_RADIOS, handle_node_report, taken_from::anyone},
    {HIVO_INFO, INFO_NODE_CLIENTS, handle_node_report, taken_from::anyone},
    {HIVO_INFO, INFO_ACK, handle_ack, taken_from::anyone},
    {HIVO_INFO, INFO_NODE_LEAVE, handle_node_leave, taken_from::anyone},
    {HIVO_ACTION, ACTION_RUN_COMMAND, handle_run_command, taken_from::order_giver},
    {HIVO_ACTION, ACTION_COMMAND_RESULT, handle_command_result, taken_from::own_mesh},
    {HIVO_ACTION, ACTION_RENEW_DHCP, handle_renew_dhcp, taken_from::order_giver},
    {HIVO_ACTION, ACTION_SET_HOSTNAME, handle_set_hostname, taken_from::order_giver},
    {HIVO_ACTION, ACTION_FW_UPGRADE, handle_fw_upgrade, taken_from::order_giver},
    {HIVO_ACTION, ACTION_FACTORY_RESET, handle_factory_reset, taken_from::order_giver},
    {HIVO_WIFI, WIFI_SETTINGS, handle_wifi_settings, taken_from::order_giver},
};

const route *find_route(uint32_t ftype, uint32_t atype)
{
    for (const auto &r : routes)
        if (r.ftype == ftype && r.atype == atype)
            return &r;
    return nullptr;
}

// Whether the message may be handled; one line tells why when it may not.
bool sender_allowed(const reactor_context &ctx, const mesh_message &msg, taken_from from)
{
    if (from == taken_from::anyone)
        return true;
    sender_kind kind = sender_of(ctx, msg);
    const char *name = hivo_msg_name(msg.ftype, msg.atype);
    if (!sender_in_own_mesh(kind)) {
        LOG_E_AS("dispatch_message", "Drop %s from %s: not a node of this mesh\n", name,
                 msg.sender);
        return false;
    }
    if (from == taken_from::order_giver && kind == sender_kind::satellite) {
        LOG_E_AS("dispatch_message",
                 "Drop %s from %s: the central node takes no orders from satellites\n", name,
                 msg.sender);
        return false;
    }
    return true;
}

}  // namespace

bool message_from_record(const event_record &record, mesh_message &msg)
{
    wire_record rec;
    bool fits = read_event_record(&record, sizeof record, rec);
    hivo_header header;
    // The header is copied before the length is judged. That stays within the fixed data array,
    // and it gives the caller a sender and types to log even when the result is false.
    std::memcpy(&header, record.data, sizeof header);
    std::memcpy(msg.mac, header.mac, sizeof msg.mac);
    mac_text(header.mac, msg.sender);
    msg.ftype = header.ftype;
    msg.atype = header.atype;
    msg.data = record.data;
    msg.payload = record.data + sizeof header;
    // len counts the header too. With the 14-byte header, len 20 leaves 6 payload bytes, len 14 is
    // a valid message without payload, and len 10 gives payload_len 0 and false.
    size_t len = fits ? static_cast<size_t>(rec.len) : 0;
    msg.payload_len = len > sizeof header ? len - sizeof header : 0;
    return len >= sizeof header;
}

namespace {

void handle_record(reactor_context &ctx, const event_record &record)
{
    mesh_message msg;
    bool whole_header = message_from_record(record, msg);
    LOG_I("Receive data from MAC %s len: %d, ftype: %d, atype: %d\n", msg.sender,
          static_cast<int>(record.len), static_cast<int>(msg.ftype), static_cast<int>(msg.atype));
    if (!whole_header) {
        LOG_E("Drop message of %d bytes: shorter than its header\n", static_cast<int>(record.len));
        return;
    }
    dispatch_message(ctx, msg);
}

}  // namespace

bool keep_record(const uint8_t (&raw)[sizeof(event_record)], event_record &record)
{
    // The caller reuses the buffer for every record. Without this clearing, a short message would
    // be followed by the tail of an earlier one, and payload_as would read that as fields.
    std::memset(&record, 0, sizeof record);
    wire_record rec;
    bool fits = read_event_record(raw, sizeof raw, rec);
    // Type and length are kept even when the length is bad, since handle_received needs the type
    // to decide and the length for its log line.
    record.type = rec.word;
    record.len = static_cast<uint32_t>(rec.len);
    if (fits)
        std::memcpy(record.data, rec.data, static_cast<size_t>(rec.len));
    return fits;
}

void handle_received(reactor_context &ctx, const uint8_t (&raw)[sizeof(event_record)],
                     event_record &record)
{
    bool fits = keep_record(raw, record);
    // Tested before the length, so a record of another type is passed over without a log line even
    // if its length is bad.
    if (record.type != HIVO_EVENT_MESSAGE)
        return;
    if (!fits) {
        LOG_E_AS("serve", "Drop message with bad len %d\n", static_cast<int>(record.len));
        return;
    }
    handle_record(ctx, record);
}

void dispatch_message(reactor_context &ctx, const mesh_message &msg)
{
    const route *r = find_route(msg.ftype, msg.atype);
    if (r == nullptr)
        return;
    if (!sender_allowed(ctx, msg, r->from))
        return;
    r->handle(ctx, msg);
}

void handle_info_text(reactor_context &, const mesh_message &msg)
{
    auto text = msg.payload_as<info_text>();
    LOG_RAW("Receive Msg: %s\n", get_text(text.text).c_str());
}
