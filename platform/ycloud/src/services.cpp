// nimbex_: the device's published services and ports and its dynamic DNS entry, kept on the
// device record of the simulated service ("services", "ports", "ddns").
#include "account.h"
#include "settings.h"

#include "ycloud.h"

namespace ycloud {
namespace {

// How long the service asks the device to wait before its next address check.
const int64_t check_interval = 600;

// Puts a new empty array under `key`. json_object_object_add() hands the array to `record` and
// releases whatever stood there, so each update replaces the whole list instead of adding to it.
// The returned pointer is borrowed from `record`. The cloud state is marked changed at once, while
// the caller still has the entries to fill in.
json_object *entry_array(Call &call, json_object *record, const char *key)
{
    json_object *array = json_object_new_array();
    json_object_object_add(record, key, array);
    call.state().cloud_changed();
    return array;
}

// Picks the address to publish from slot "1" of the stored settings. With `ddns_interface` set it
// reads tmp_external_ip, then the interface, then "1"; otherwise it reads external_ip, then "1".
// There is no fallback from the first to the second. A missing level yields a null from member(),
// which ends here as an empty string.
std::string address_for(Call &call, const ycloud_ctx *ctx)
{
    json_object *addresses = ctx->ddns_interface[0]
                                 ? member(member(call.settings(), "tmp_external_ip"),
                                          ctx->ddns_interface)
                                 : member(call.settings(), "external_ip");
    return text_or_empty(addresses, "1");
}

}  // namespace
}  // namespace ycloud

using namespace ycloud;

extern "C" {

// Replaces the device's list of services with the `count` given entries. An empty list is refused,
// so this call cannot be used to clear what is published.
int nimbex_update_published_service(ycloud_ctx *ctx, const service_entry *entries, int count)
{
    Call call("nimbex_update_published_service", {num(count)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || entries == nullptr || count <= 0)
        return call.fail(err_invalid, "no context or no services");
    // The entries are noted before authorization, so a refused call has them noted too.
    for (int i = 0; i < count; ++i) {
        const service_entry &e = entries[i];
        call.note(("service" + std::to_string(i)).c_str(),
                  field_text(e.name) + "/" + field_text(e.variant) + " " + field_text(e.path) + " " +
                      std::to_string(e.enabled) + " " + std::to_string(e.restricted));
    }
    std::string id;
    json_object *record = nullptr;
    // A nonzero result is passed on as the call's own; `record` is used only after a zero.
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    json_object *services = entry_array(call, record, "services");
    for (int i = 0; i < count; ++i) {
        const service_entry &e = entries[i];
        json_object *s = json_object_new_object();
        set_text(s, "name", field_text(e.name));
        set_text(s, "variant", field_text(e.variant));
        set_text(s, "path", field_text(e.path));
        json_object_object_add(s, "enabled", json_object_new_int(e.enabled));
        json_object_object_add(s, "restricted", json_object_new_int(e.restricted));
        // The array takes over the reference to `s`, so it must not be released here.
        json_object_array_add(services, s);
    }
    return call.end(0);
}

// Replaces the device's list of ports, in the same steps as nimbex_update_published_service but
// with a check of every entry before anything is changed.
int nimbex_update_service_port(ycloud_ctx *ctx, const service_port_entry *entries, int count)
{
    Call call("nimbex_update_service_port", {num(count)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || entries == nullptr || count <= 0)
        return call.fail(err_invalid, "no context or no ports");
    for (int i = 0; i < count; ++i) {
        const service_port_entry &e = entries[i];
        call.note(("port" + std::to_string(i)).c_str(),
                  field_text(e.name) + "/" + field_text(e.variant) + " " + field_text(e.protocol) + " " +
                      std::to_string(e.port) + "-" + std::to_string(e.port_end));
    }
    std::string id;
    json_object *record = nullptr;
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    // This pass is kept apart from the one that fills the array: entry_array() drops the old list,
    // so a bad entry found later would leave the record with only part of the new one.
    for (int i = 0; i < count; ++i) {
        const service_port_entry &e = entries[i];
        std::string protocol = field_text(e.protocol);
        // The protocol must match in upper case. The range includes both ends: 8000-8010 passes, a
        // single port is written 80-80, and 80-0 is refused because its end lies below its start.
        if ((protocol != "TCP" && protocol != "UDP") || e.port == 0 || e.port_end < e.port)
            return call.fail(err_invalid, "no valid port for " + field_text(e.name) + "/" +
                                              field_text(e.variant));
    }
    json_object *ports = entry_array(call, record, "ports");
    for (int i = 0; i < count; ++i) {
        const service_port_entry &e = entries[i];
        json_object *p = json_object_new_object();
        set_text(p, "name", field_text(e.name));
        set_text(p, "variant", field_text(e.variant));
        set_text(p, "protocol", field_text(e.protocol));
        json_object_object_add(p, "port", json_object_new_int(e.port));
        json_object_object_add(p, "port_end", json_object_new_int(e.port_end));
        json_object_array_add(ports, p);
    }
    return call.end(0);
}

// Refreshes the stored device_name from the name in the device's cloud record. A record without a
// name stores an empty text.
int nimbex_device_get_info(ycloud_ctx *ctx)
{
    Call call("nimbex_device_get_info", {});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    std::string id;
    json_object *record = nullptr;
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    store(call, "device_name", text_or_empty(record, "name"));
    return call.end(0);
}

// Records an address check and publishes the address found. Slot "0" of ddns_update_time gets the
// time of this check and slot "3" the time of the next; with the clock at 1000000 they hold
// 1000000 and 1000600.
int nimbex_device_update_info(ycloud_ctx *ctx, int64_t *next_check)
{
    Call call("nimbex_device_update_info", {ctx ? arg(ctx->ddns_interface) : "(null)"});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    std::string id;
    json_object *record = nullptr;
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    int64_t t = now();
    json_object *times = child(call.settings(), "ddns_update_time");
    set_int(times, "0", t);
    set_int(times, "3", t + check_interval);
    call.state().settings_changed();
    // `next_check` is optional. It is filled before the address is looked up, so a caller that
    // gets err_no_address still knows when to try again.
    if (next_check != nullptr)
        *next_check = t + check_interval;
    std::string address = address_for(call, ctx);
    if (address.empty())
        return call.fail(err_no_address, "no external address known");
    // child() makes the ddns object on first use and otherwise keeps its other members, such as
    // the enabled flag and region set by nimbex_set_ddns_status.
    set_text(child(record, "ddns"), "address", address);
    call.state().cloud_changed();
    return call.end(0);
}

// Keeps the switch in two places: as a boolean in the cloud record and as "1" or "0" in the
// settings, where nimbex_get_ddns_status reads it. Any nonzero `enabled` counts as on, so 2 is
// stored as true and "1".
int nimbex_set_ddns_status(ycloud_ctx *ctx, int enabled)
{
    Call call("nimbex_set_ddns_status", {num(enabled)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    std::string id;
    json_object *record = nullptr;
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    std::string region = stored(call, "region");
    json_object *ddns = child(record, "ddns");
    json_object_object_add(ddns, "enabled", json_object_new_boolean(enabled != 0));
    // A region that is absent or stored empty is recorded as "GLB"; the region setting itself
    // stays as it was.
    set_text(ddns, "region", region.empty() ? "GLB" : region);
    call.state().cloud_changed();
    store(call, "ddns_enabled", enabled ? "1" : "0");
    return call.end(0);
}

// Answers from the stored settings alone, without the context or an authorization. The result is 1
// only when ddns_enabled reads as "1"; an absent setting gives 0.
int nimbex_get_ddns_status(ycloud_ctx *ctx)
{
    (void)ctx;
    Call call("nimbex_get_ddns_status", {});
    if (call.stopped())
        return call.end(call.result());
    return call.end(stored(call, "ddns_enabled") == "1" ? 1 : 0);
}

}  // extern "C"
