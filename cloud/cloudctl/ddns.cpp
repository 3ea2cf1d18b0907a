// The dynamic DNS, address and region commands.
#include "cloudctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace cloudctl {

namespace {

// Exact, case-sensitive match. enable_ddns uses strcasecmp instead, so "TRUE" works there while a
// mode or region word must be in lower case.
bool is(const char *text, const char *word) { return std::strcmp(text, word) == 0; }

// A stored time as "%Y-%m-%dT%H:%M:%SZ" (UTC); 0, an empty or an unreadable text stand for now.
std::string format_time(const char *stored)
{
    // strtoll gives 0 when the text has no leading number, so "" and "0" both end in the fallback
    // below. "1700000000" comes out as 2023-11-14T22:13:20Z.
    time_t t = static_cast<time_t>(std::strtoll(stored, nullptr, 10));
    if (t == 0)
        t = time(nullptr);
    struct tm tm;
    // gmtime_r fails when the year does not fit struct tm, as with a stored number of 19 digits.
    // tm is then not usable, so it is filled again from the current time.
    if (gmtime_r(&t, &tm) == nullptr) {
        t = time(nullptr);
        gmtime_r(&t, &tm);
    }
    char out[64] = {0};
    strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// Slots 0, 1 and 3 hold the times of the last check, the last update and the next check. Slot 2
// holds a result code, so it must not be read through here.
std::string ddns_time(int slot)
{
    char text[64] = {0};
    yid_sys_get_ddns_update_time(slot, text, sizeof text);
    return format_time(text);
}

}  // namespace

int enable_ddns(const Args &args)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    int ret = 0;
    // The case of the word does not matter, and the printed code is the one the library returned
    // for the change.
    if (strcasecmp(args[0], "true") == 0)
        ret = nimbex_set_ddns_status(ctx.get(), 1);
    else if (strcasecmp(args[0], "false") == 0)
        ret = nimbex_set_ddns_status(ctx.get(), 0);
    return print_ret(ret);
}

int set_ddns_config(const Args &args)
{
    // Without a value the address or interface is stored empty.
    apply_ddns_config(args[0], args.size() > 1 ? args[1] : "");
    return print_ret(0);
}

int get_ddns_config(const Args &)
{
    // This command always reports 0: the results of the getters below are not looked at, and a
    // value that was not filled in prints as empty text because each buffer starts zeroed.
    print_ret(0);
    std::printf("enabled: %s\n", nimbex_get_ddns_status(nullptr) ? "true" : "false");
    char name[128] = {0}, host[YCLOUD_HOST_LEN + 1] = {0};
    yid_sys_get_device_name(name, sizeof name);
    ycloud_util_get_host("region_ddns", nullptr, host);
    std::printf("domain_name: %s.%s\n", name, host);
    char mode[32] = {0}, interface[32] = {0}, ipv4[32] = {0};
    yid_sys_get_ddns_mode(mode, sizeof mode);
    yid_sys_get_ddns_interface(interface, sizeof interface);
    std::printf("mode: %s\n", mode);
    // The label is printed in every mode so that the set of lines stays the same. A stored
    // interface name is shown only while the mode uses it.
    std::printf("interface: %s\n", is(mode, "interface") ? interface : "");
    // In manual mode the address is the one the user stored. Otherwise the current external
    // address is asked for, tied to the chosen interface in interface mode and to none in the
    // other modes.
    if (is(mode, "manual"))
        yid_sys_get_manual_ddns(1, ipv4, sizeof ipv4);
    else
        yid_sys_get_tmp_external_ip(is(mode, "interface") ? interface : "", 1, ipv4, sizeof ipv4);
    std::printf("ipv4: %s\n", ipv4);
    std::printf("last_check_time: %s\n", ddns_time(0).c_str());
    std::printf("last_update_time: %s\n", ddns_time(1).c_str());
    char status[64] = {0};
    // The status is the number written by update_device_info, so it is printed as stored and not
    // formatted as a time.
    yid_sys_get_ddns_update_time(2, status, sizeof status);
    std::printf("last_update_status: %s\n", status);
    std::printf("next_check_time: %s\n", ddns_time(3).c_str());
    return 0;
}

int update_device_info(const Args &)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    char mode[32] = {0}, interface[32] = {0};
    yid_sys_get_ddns_mode(mode, sizeof mode);
    yid_sys_get_ddns_interface(interface, sizeof interface);
    int ret = 0;
    // Manual mode sends nothing and keeps ret at 0, yet the update time and status below are still
    // written.
    if (!is(mode, "manual")) {
        if (is(mode, "interface"))
            copy_field(ctx->ddns_interface, interface);
        int64_t next_check = 0;
        ret = nimbex_device_update_info(ctx.get(), &next_check);
        // The cloud no longer knows this device, so the configuration held for it is reset. The
        // command still reports the error.
        if (ret == YCLOUD_ERR_DEVICE_NOT_FOUND)
            reset_ycloud_ctx_conf(ctx.get());
    }
    yid_sys_set_ddns_update_time(1, static_cast<int64_t>(time(nullptr)));
    // Stored whether the update worked or not; get_ddns_config shows it as last_update_status.
    yid_sys_set_ddns_update_time(2, ret);
    ctx.release();
    return print_ret(ret);
}

int get_wan_ip(const Args &)
{
    // 46 bytes hold the longest IPv6 text of 45 characters and its terminator.
    char first[46] = {0}, second[46] = {0};
    int ret = print_ret(yid_sys_get_external_ip(0, first, sizeof first));
    const char *ipv4 = first;
    // When the first lookup yields an IPv6 address, a second one asks for IPv4. Its result code is
    // ignored: a failure there costs only the ipv4 line, and ret stays that of the first lookup.
    if (util_is_valid_ipv6(first)) {
        std::printf("ipv6: %s\n", first);
        yid_sys_get_external_ip(1, second, sizeof second);
        ipv4 = second;
    }
    if (util_is_valid_ipv4(ipv4))
        std::printf("ipv4: %s\n", ipv4);
    return ret;
}

int change_region(const Args &args)
{
    Context ctx(ycloud_init_ctx_ex());
    if (!ctx)
        return print_ret(ret_no_context);
    yid_sys_set_config_region(is(args[0], "china") ? "CHN" : "GLB");
    int ret = 0;
    // With dynamic DNS off there is nothing to register and ret stays 0. The result of switching
    // off is dropped, so only a failure to switch on again is reported.
    if (nimbex_get_ddns_status(nullptr)) {
        // Registered anew under the new region.
        nimbex_set_ddns_status(ctx.get(), 0);
        ret = nimbex_set_ddns_status(ctx.get(), 1);
    }
    // Runs even when registering failed, because the region has already been changed by then.
    start_linkkeeper("restart");
    ctx.release();
    return print_ret(ret);
}

}  // namespace cloudctl
