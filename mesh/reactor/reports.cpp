#include "reports.h"

#include "hivo_log.h"
#include "noderoot.h"
#include "unix_address.h"
#include "payloads.h"
#include "report_owner.h"
#include "store.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

static constexpr const char log_module[] = "hivo_reactor";


namespace {

// How long the reactor waits for the service to take a connection (its backlog may be full).
constexpr timeval CONNECT_WAIT = {1, 0};

// Sends the 1488-byte unit to the Wi-Fi information service, one connection for it. False when
// the service cannot be reached (logged); the outcome of the send itself is not looked at.
bool forward_to_info_service(const uint8_t (&unit)[FORWARDED_UNIT_SIZE])
{
    unique_fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        LOG_E("socket create(%s) failed:%s\n", HIVO_WIFI_INFO_SERVER_PATH, strerror(errno));
        return false;
    }
    // A Unix socket's connect to a full backlog waits for room as long as the send time-out
    // allows (without one, for ever; a non-blocking connect fails at once instead), so the
    // time-out bounds the wait and the reactor goes on with the next message.
    if (setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &CONNECT_WAIT, sizeof CONNECT_WAIT) < 0 ||
        connect_unix(sock.get(), node_path(std::string_view(HIVO_WIFI_INFO_SERVER_PATH))) < 0) {
        LOG_E("connect(%s) failed: %s\n", HIVO_WIFI_INFO_SERVER_PATH, strerror(errno));
        return false;
    }
    if (make_socket_non_blocking(sock.get()) < 0) {
        LOG_E("set non-blocking fail\n");
        return false;
    }
    ssize_t ignored = send(sock.get(), unit, sizeof unit, MSG_NOSIGNAL);
    (void)ignored;
    return true;
}

// The unit of a report as it is forwarded: the record data from the sender MAC on, zero after
// what arrived, with a list's count lowered to the entries that arrived whole (`fit`). False
// when the report is not forwarded (a status report without its whole serial; logged).
bool make_unit(const mesh_message &msg, uint8_t (&unit)[FORWARDED_UNIT_SIZE], report_fit &fit)
{
    std::memcpy(unit, msg.data, sizeof unit);
    fit = fit_node_report(msg.atype, unit + sizeof(hivo_header), msg.payload_len);
    if (fit.usable)
        return true;
    LOG_E("Drop %s from %s: %zu bytes, its serial did not arrive whole\n",
          hivo_msg_name(msg.ftype, msg.atype), msg.sender, msg.payload_len);
    return false;
}

void log_lowered_count(const mesh_message &msg, const report_fit &fit)
{
    if (fit.count_lowered)
        LOG_E("The %s of %s counts %ld entries, %zu arrived whole: forwarded with %zu\n",
              hivo_msg_name(msg.ftype, msg.atype), msg.sender, fit.counted, fit.entries,
              fit.entries);
}

// Only the node whose row the report names may report for it (logged otherwise).
bool from_row_owner(reactor_context &ctx, const mesh_message &msg, const uint8_t *payload)
{
    std::string serial = node_report_serial(msg.atype, payload);
    report_owner_check check = ctx.report_owners.check(*ctx.commands, serial, msg.sender);
    if (check.owner == report_owner::sender)
        return true;
    LOG_E("Drop %s from %s: %s\n", hivo_msg_name(msg.ftype, msg.atype), msg.sender,
          report_owner_refusal(check, serial).c_str());
    return false;
}

void start_hivo_send(command_runner &run, std::vector<std::string> args)
{
    args.insert(args.begin(), "hivo_send");
    run.run_argv(args, nullptr, 0, true);
}

// The row already holds the sender as its backhaul MAC (from_row_owner): what is left is to
// mark the sender's own entry in the clients table as a node's backhaul interface.
void follow_up_radios(command_runner &run, const mesh_message &msg)
{
    store_update(run, "clients", "mac_addr=" + sql_literal(msg.sender), "connection_type=3");
}

void check_address(command_runner &run, const mesh_message &msg, const std::string &ip)
{
    char route[512];
    run.run_argv({"ip", "route", "get", ip}, route, sizeof route);
    if (std::strstr(route, REACTOR_BRIDGE) != nullptr)
        return;
    LOG_I("IP(%s) of RE(%s) is not in subnet of %s.\n", ip.c_str(), msg.sender,
          REACTOR_BRIDGE);
    start_hivo_send(run, {"-f", "1", "-a", "2", "-m", msg.sender});
}

void check_hostname(command_runner &run, const mesh_message &msg, const std::string &serial,
                    const std::string &hostname)
{
    char out[128];
    store_select(run, "satellites", "hostname", "serial_no=" + sql_literal(serial), out,
                 sizeof out);
    std::string stored = store_field(out, "hostname").substr(0, 63);
    if (stored.empty() || stored == hostname)
        return;
    LOG_I("RE(%s)'s hostname is changed: %s -> %s", msg.sender,
          hostname.c_str(), stored.c_str());
    start_hivo_send(run, {"-f", "1", "-a", "3", "-m", msg.sender, "-c", stored});
}

void follow_up_status(command_runner &run, const mesh_message &msg)
{
    auto status = msg.payload_as<info_node_status>();
    check_address(run, msg, get_text(status.ip));
    check_hostname(run, msg, get_text(status.serial), get_text(status.hostname));
}

}  // namespace

void handle_node_report(reactor_context &ctx, const mesh_message &msg)
{
    uint8_t unit[FORWARDED_UNIT_SIZE];
    report_fit fit;
    if (!make_unit(msg, unit, fit))
        return;
    if (!from_row_owner(ctx, msg, unit + sizeof(hivo_header)))
        return;
    log_lowered_count(msg, fit);
    if (!forward_to_info_service(unit))
        return;
    if (msg.atype == INFO_NODE_RADIOS)
        follow_up_radios(*ctx.commands, msg);
    else if (msg.atype == INFO_NODE_STATUS)
        follow_up_status(*ctx.commands, msg);
}
