// Routines several commands share: the ret line, linkkeeper, the device list check, the
// published services and the dynamic DNS configuration.
#include "cloudctl.h"

#include "child_process.h"
#include "escape.h"
#include "noderoot.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cloudctl {

// Hands its argument back so that a command can print the line and return the same code in one
// statement.
int print_ret(int ret)
{
    std::printf("ret: %d\n", ret);
    return ret;
}

namespace {

// Owns a json-c reference.
struct JsonRef {
    // json_object_put accepts null, so a list that was never filled needs no check. The struct
    // must not be copied, as both copies would drop the same reference.
    json_object *obj = nullptr;
    ~JsonRef() { json_object_put(obj); }
};

// Returns a borrowed pointer that lives only as long as obj. A missing key, a JSON null and a
// value of another type all give nullptr, so callers need a single test.
json_object *member(json_object *obj, const char *key, json_type type)
{
    json_object *value = nullptr;
    if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, type))
        return nullptr;
    return value;
}

uint16_t port_number(const char *text)
{
    char *end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    // Text without a leading number and values above 65535 give 0: "8443" is 8443, while "" and
    // "99999" are both 0.
    return end != text && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

void start_linkkeeper(const char *word)
{
    std::string line = shell_word(node_path(std::string_view("/usr/Tethra/bin/linkkeeper"))) +
                       " " + word + " 1>/dev/null 2>/dev/null &";
    std::fflush(stdout);
    if (run_shell(line) == 255)
        std::fprintf(stderr, "cloudctl: cannot start linkkeeper %s\n", word);
}

// Tells whether the first record listed under name belongs to this device, by comparing hardware
// serial numbers. Later records are not examined, and a failed or malformed reply counts as not
// its own. The caller may pass a null device_id when it does not need the id.
bool device_listed_as_self(ycloud_ctx *ctx, const char *name, char *device_id, size_t size)
{
    JsonRef list;
    if (ycloud_device_list(ctx, nullptr, name, &list.obj) != 0 || list.obj == nullptr)
        return false;
    json_object *result = member(list.obj, "result", json_type_array);
    if (result == nullptr || json_object_array_length(result) < 1)
        return false;
    json_object *first = json_object_array_get_idx(result, 0);
    if (!json_object_is_type(first, json_type_object))
        return false;
    // The id is copied before the serial number is compared, so device_id may be filled although
    // the function returns false. It is cut to fit size.
    if (device_id != nullptr) {
        json_object *id = member(first, "device_id", json_type_string);
        if (id == nullptr)
            return false;
        std::snprintf(device_id, size, "%s", json_object_get_string(id));
    }
    json_object *info = member(first, "info", json_type_object);
    json_object *serial = info ? member(info, "hw_serial_number", json_type_string) : nullptr;
    if (serial == nullptr)
        return false;
    char own[512] = {0};
    yid_sys_get_hw_serial_number(own, sizeof own);
    // A device without a serial number cannot show that a record is its own.
    return own[0] != '\0' && std::strcmp(own, json_object_get_string(serial)) == 0;
}

int publish_services(ycloud_ctx *given)
{
    // A context is created only when the caller brought none; in that case this function also
    // prints the ret line and releases the context. With a given context both remain the caller's
    // task.
    Context owned(given == nullptr ? ycloud_init_ctx_ex() : nullptr);
    ycloud_ctx *ctx = given != nullptr ? given : owned.get();
    int ret = ret_no_context;
    if (ctx != nullptr) {
        service_entry services[2] = {};
        for (service_entry &s : services) {
            copy_field(s.name, "WebAdministration");
            copy_field(s.path, "/");
            s.enabled = 1;
            s.restricted = 0;
        }
        // The two entries differ only in variant. The first keeps the empty one from the zeroed
        // array.
        copy_field(services[1].variant, "Secured");
        ret = nimbex_update_published_service(ctx, services, 2);
        // Ports are sent only after the services were accepted, so the first failing step decides
        // ret.
        if (ret == 0) {
            char http[16] = {0}, https[16] = {0};
            yid_sys_get_skyset_http_port(http, sizeof http);
            yid_sys_get_skyset_https_port(https, sizeof https);
            service_port_entry ports[2] = {};
            for (service_port_entry &p : ports) {
                copy_field(p.name, "WebAdministration");
                copy_field(p.protocol, "TCP");
            }
            // Equal start and end describe a single port, such as 8080-8080.
            ports[0].port = ports[0].port_end = port_number(http);
            copy_field(ports[1].variant, "Secured");
            ports[1].port = ports[1].port_end = port_number(https);
            ret = nimbex_update_service_port(ctx, ports, 2);
        }
    }
    if (given == nullptr) {
        print_ret(ret);
        owned.release();
    }
    // Reached on every path, also without a context or after a failed update.
    start_linkkeeper("restart");
    return ret;
}

// Stores one mode and clears the values of the others, so that no old address or interface stays
// behind. A mode word other than "manual" and "interface" is stored as "auto" with code 0, and
// value is then ignored.
void apply_ddns_config(const char *mode, const char *value)
{
    const char *v = value != nullptr ? value : "";
    int code = 0;
    if (std::strcmp(mode, "manual") == 0) {
        yid_sys_set_ddns_mode("manual");
        yid_sys_set_ddns_interface("");
        yid_sys_set_manual_ddns(1, v);
        code = 1;
    } else if (std::strcmp(mode, "interface") == 0) {
        yid_sys_set_ddns_mode("interface");
        yid_sys_set_ddns_interface(v);
        yid_sys_set_manual_ddns(1, "");
        code = 2;
    } else {
        yid_sys_set_ddns_mode("auto");
        yid_sys_set_ddns_interface("");
        yid_sys_set_manual_ddns(1, "");
    }
    // The notice follows the writes, so the new settings are already stored when it goes out.
    ycloud_util_notify_porter(code);
    yid_sys_set_manual_ddns(0, "");
}

}  // namespace cloudctl
