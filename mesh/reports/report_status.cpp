#include "report_status.h"

#include "hivo_log.h"
#include "mac_text.h"
#include "noderoot.h"
#include "payloads.h"
#include "report_text.h"
#include "store.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

static constexpr const char log_module[] = "hivo_message";

namespace {

constexpr unsigned MD5_CAPTURE = 33, VERSION_CAPTURE = 20, ADDRESS_CAPTURE = 128;
// Whole outputs that the handler filters itself: a tool's few lines, a node's process list.
constexpr unsigned TOOL_OUTPUT = 1024, PS_OUTPUT = 65536;

std::string version_text(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build)
{
    char text[32];
    std::snprintf(text, sizeof text, "%hu.%hu.%hu.%03hu", major, minor, patch, build);
    return text;
}

std::string serial_condition(const std::string &serial, bool also_not_3 = false)
{
    return std::string("status <> 0") + (also_not_3 ? " AND status <> 3" : "") +
           " AND serial_no = " + sql_literal(serial);
}

// Looks for the name anywhere in the process list; an empty list counts as no download running.
bool image_fetch_running(command_runner &run)
{
    std::string ps = report_capture(run, {"ps"}, PS_OUTPUT);
    return ps.find("image_fetch") != std::string::npos;
}

// Asks the local web API for the central node's current image, unless a download runs.
void request_image(command_runner &run)
{
    if (image_fetch_running(run))
        return;
    run.run_argv({"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-X", "PUT",
                  HIVO_FW_FETCH_URL},
                 nullptr, 0);
}

// The IPv4 address that ifconfig shows for `ifname` after "inet addr:"; empty when none.
bool bridge_address(command_runner &run, const std::string &ifname, std::string &address)
{
    if (ifname.empty())
        return false;
    int rc = 0;
    std::string out = report_capture(run, {"ifconfig", ifname}, TOOL_OUTPUT * 4, &rc);
    if (rc != 0)
        return false;
    size_t at = out.find("inet addr:");
    if (at != std::string::npos) {
        at += std::strlen("inet addr:");
        size_t n = 0;
        while (at + n < out.size() && (std::isdigit(static_cast<unsigned char>(out[at + n])) ||
                                       out[at + n] == '.'))
            ++n;
        address = report_cut(out.substr(at, n), ADDRESS_CAPTURE);
    }
    if (address.empty())
        LOG_E("No address after \"inet addr:\" in the ifconfig output of %s: no upgrade order "
              "is sent\n",
              ifname.c_str());
    return !address.empty();
}

void check_firmware(report_context &ctx, const info_node_status &s, const uint8_t *mac)
{
    command_runner &run = *ctx.services;
    const uint16_t *cap = ctx.fw_ver;
    std::string cap_ver = version_text(cap[0], cap[1], cap[2], cap[3]);
    LOG_I("FW version is different: CAP: %hu.%hu.%hu.%03hu RE: %hu.%hu.%hu.%03hu\n", cap[0],
          cap[1], cap[2], cap[3], s.fw_major.get(), s.fw_minor.get(), s.fw_patch.get(),
          s.fw_build.get());

    const std::string image = node_path(std::string_view(HIVO_FW_DIR HIVO_FW_IMAGE));
    const std::string md5_file = node_path(std::string_view(HIVO_FW_DIR HIVO_FW_MD5));

    int rc = 0;
    std::string expected = report_capture(run, {"cat", md5_file}, MD5_CAPTURE, &rc);
    if (rc != 0) {
        LOG_I("Download image: %s%s is not exist.\n", HIVO_FW_DIR, HIVO_FW_IMAGE);
        request_image(run);
        return;
    }

    // imgtool is one of the node's own tools: it takes the node path.
    std::string decoded = report_capture(
        run, {"imgtool", "-d", "-i", HIVO_FW_DIR HIVO_FW_IMAGE, "-o", "/dev/null"}, TOOL_OUTPUT);
    std::string image_ver = report_cut(report_line_value(decoded, "version = "), VERSION_CAPTURE);
    if (image_ver != cap_ver) {
        LOG_I("Download image: fw ver of image is %s.\n", image_ver.c_str());
        request_image(run);
        return;
    }

    std::string computed =
        report_cut(report_first_word(report_capture(run, {"md5sum", image}, TOOL_OUTPUT)),
                   MD5_CAPTURE);
    if (computed != expected) {
        LOG_I("Download image: MD5 of %s%s is %s, but %s%s is %s\n.", HIVO_FW_DIR, HIVO_FW_IMAGE,
              computed.c_str(), HIVO_FW_DIR, HIVO_FW_MD5, expected.c_str());
        request_image(run);
        return;
    }

    std::string address;
    if (!bridge_address(run, get_managed_bridge(ctx), address))
        return;

    hivo_payload order;
    set_text(order.fw_upgrade.server, address);
    set_text(order.fw_upgrade.image, HIVO_FW_IMAGE);
    set_md5(order.fw_upgrade, expected.substr(0, MD5_TEXT_SIZE));
    std::string to = mac_text(mac);
    hivo_msg_type type{HIVO_ACTION, ACTION_FW_UPGRADE};
    hivo_sendto(to.data(), &type, &order);
}

// With a present of 1000, an age of 30 gives 970 and an age of 5000 gives 0.
long long status_change_time(uint64_t age)
{
    long long now = static_cast<long long>(std::time(nullptr));
    // An age beyond the present is read as "since the epoch" rather than wrapped around.
    return age > static_cast<uint64_t>(now) ? 0 : now - static_cast<long long>(age);
}

}  // namespace

void handle_status(report_context &ctx, const void *payload, size_t payload_len,
                   const uint8_t *mac)
{
    // The fields after what arrived read as zero (the caller checked that the serial did).
    info_node_status s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(&s, payload, payload_len < sizeof s ? payload_len : sizeof s);
    const std::string serial = get_text(s.serial);
    const std::string version = version_text(s.fw_major, s.fw_minor, s.fw_patch, s.fw_build);
    command_runner &run = *ctx.services;

    store_update(run, "satellites", serial_condition(serial, true),
                 "last_status_change_time = " +
                     sql_literal(std::to_string(status_change_time(s.status_age))) +
                     ", status = 3");
    if (mac == nullptr) {
        store_update(run, "satellites", serial_condition(serial),
                     "fw_ver = " + sql_literal(version));
        return;
    }
    store_update(run, "satellites", serial_condition(serial),
                 "fw_ver = " + sql_literal(version) +
                     ", fw_upgrade_status = " + sql_literal(std::to_string(s.fw_upgrade_status)) +
                     ", fw_error_code = " + sql_literal(std::to_string(s.fw_upgrade_error)) +
                     ", ip = " + sql_literal(get_text(s.ip)) +
                     ", upnode_rssi = " + std::to_string(s.rssi));

    const uint16_t *cap = ctx.fw_ver;
    if (s.fw_major != cap[0] || s.fw_minor != cap[1] || s.fw_patch != cap[2] ||
        s.fw_build != cap[3]) {
        check_firmware(ctx, s, mac);
        return;
    }
    if (s.wifi_conf_ver == ctx.wifi_conf_ver)
        return;
    if (ctx.hold_push)
        ctx.push_due = true;
    else
        run_settings_push(run);
}

void run_settings_push(command_runner &run)
{
    run.run_argv({"hivo_send", "-f", std::to_string(HIVO_WIFI), "-a",
                  std::to_string(WIFI_SETTINGS), "-b"},
                 nullptr, 0);
}
