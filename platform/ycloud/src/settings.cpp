// yid_sys_: the device's stored cloud settings, one member each in the settings file; slotted
// settings are objects keyed by the slot's decimal number (or by account, or by interface).
#include "settings.h"

#include "ycloud.h"

#include <cstring>

namespace ycloud {

// The terminating NUL needs a byte of its own, so a value of 4 characters fits in 5 bytes but not
// in 4. `size` must be at least 1, since the failing path writes out[0]; read_into checks that
// first.
int copy_out(const std::string &value, char *out, size_t size)
{
    if (value.size() >= size) {
        out[0] = '\0';
        return err_too_small;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

// Returns an empty string both for an absent setting and for one stored empty; use get_text()
// where the two must be told apart.
std::string stored(Call &call, const char *key) { return text_or_empty(call.settings(), key); }

// Changes the setting in memory and marks the settings changed. Without the mark State::commit()
// would skip the file and the new value would be lost.
void store(Call &call, const char *key, const std::string &value)
{
    set_text(call.settings(), key, value);
    call.state().settings_changed();
}

// Removes the setting itself, so a later getter answers err_not_stored. Storing "" instead would
// leave a value that reads back successfully as empty text.
void unstore(Call &call, const char *key)
{
    remove_member(call.settings(), key);
    call.state().settings_changed();
}

// An empty first character means the context carries no value of its own. `ctx` must not be null
// here or in the three functions below.
std::string ctx_yid(Call &call, const ycloud_ctx *ctx)
{
    return ctx->yid[0] ? std::string(ctx->yid) : stored(call, "yid");
}

std::string ctx_access_token(Call &call, const ycloud_ctx *ctx)
{
    return ctx->access_token[0] ? std::string(ctx->access_token) : stored(call, "access_token");
}

// The stored counterpart is named yid_device_id, unlike the context's field.
std::string ctx_device_id(Call &call, const ycloud_ctx *ctx)
{
    return ctx->device_id[0] ? std::string(ctx->device_id) : stored(call, "yid_device_id");
}

std::string ctx_device_token(Call &call, const ycloud_ctx *ctx)
{
    return ctx->device_token[0] ? std::string(ctx->device_token) : stored(call, "device_token");
}

namespace {

// Reads `key` of `obj` into the caller's buffer inside `call`.
int read_into(Call &call, json_object *obj, const char *key, char *out, size_t size)
{
    // The buffer is checked and emptied before anything else, so the caller finds an empty string,
    // not old content, after every later failure.
    if (out == nullptr || size == 0)
        return call.fail(err_invalid, "no output buffer");
    out[0] = '\0';
    if (call.stopped())
        return call.end(call.result());
    std::string value;
    // `obj` may be null when a group such as external_ip was never stored; get_text() then reports
    // the value as absent.
    if (!get_text(obj, key, value))
        return call.end(err_not_stored);  // an ordinary answer, not logged
    int rc = copy_out(value, out, size);
    if (rc != 0)
        return call.fail(rc, std::string(key) + " does not fit in " + std::to_string(size) + " bytes");
    return call.end(0);
}

// Common body of the plain getters. `fn` is the public call's name and `key` the setting's name.
int get_setting(const char *fn, const char *key, char *out, size_t size)
{
    Call call(fn, {num(static_cast<long long>(size))});
    return read_into(call, call.settings(), key, out, size);
}

// Common body of the plain setters. A null `value` is stored as empty text, not removed.
// `is_secret` selects secret() instead of arg() for the form in which the value is handed to the
// call.
int set_setting(const char *fn, const char *key, const char *value, bool is_secret = false)
{
    Call call(fn, {is_secret ? secret(value) : arg(value)});
    if (call.stopped())
        return call.end(call.result());
    store(call, key, value ? value : "");
    return call.end(0);
}

// `last` is included: a `last` of 1 allows slots 0 and 1.
bool slot_ok(int slot, int last) { return slot >= 0 && slot <= last; }

// Reads one slot of a grouped setting; slot 1 of external_ip is the member "1" of that object.
int get_slot(const char *fn, const char *key, int last, int slot, char *out, size_t size)
{
    Call call(fn, {num(slot), num(static_cast<long long>(size))});
    if (!slot_ok(slot, last)) {
        // This path never reaches read_into, so it has to empty the buffer itself, and only when
        // there is one.
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return call.fail(err_invalid, "no slot " + std::to_string(slot) + " in " + key);
    }
    std::string slot_key = std::to_string(slot);
    return read_into(call, member(call.settings(), key), slot_key.c_str(), out, size);
}

// Tokens of organization members, keyed by account.
int get_member_token(const char *fn, const char *key, const char *yid, char *out, size_t size)
{
    Call call(fn, {arg(yid), num(static_cast<long long>(size))});
    // A null account cannot serve as a member name. An empty one is let through to the lookup,
    // although set_member_token refuses to store a token under it.
    if (yid == nullptr) {
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return call.fail(err_invalid, "no account");
    }
    return read_into(call, member(call.settings(), key), yid, out, size);
}

// Stores a token under its account and leaves the other accounts' tokens in the group alone. A
// null `token` is stored as empty text; the account's entry stays.
int set_member_token(const char *fn, const char *key, const char *yid, const char *token)
{
    Call call(fn, {arg(yid), secret(token)});
    if (call.stopped())
        return call.end(call.result());
    if (yid == nullptr || *yid == '\0')
        return call.fail(err_invalid, "no account");
    // child() makes the group when it is absent, whereas the getters use member() so that reading
    // never adds anything.
    set_text(child(call.settings(), key), yid, token ? token : "");
    call.state().settings_changed();
    return call.end(0);
}

}  // namespace

}  // namespace ycloud

using namespace ycloud;

// Defines one exported getter. The argument serves both as the end of the function name and as the
// setting's key: YCLOUD_GETTER(region) makes yid_sys_get_region, which reads "region". Renaming an
// argument therefore also changes which stored member is read.
#define YCLOUD_GETTER(name)                                          \
    int yid_sys_get_##name(char *out, size_t size)                   \
    {                                                                \
        return get_setting("yid_sys_get_" #name, #name, out, size);  \
    }
// The matching setter. It leaves `is_secret` false, so a token should get a written-out setter
// like yid_sys_set_device_token.
#define YCLOUD_SETTER(name)                                           \
    int yid_sys_set_##name(const char *value)                         \
    {                                                                 \
        return set_setting("yid_sys_set_" #name, #name, value);       \
    }

extern "C" {

// Settings listed with a getter alone are not open to a plain setter: region, device_token and
// conf_hw_serial_number have their own setters below, while access_token, refresh_token and
// hw_serial_number have none among these calls.
YCLOUD_GETTER(yid)
YCLOUD_SETTER(yid)
YCLOUD_GETTER(access_token)
YCLOUD_GETTER(refresh_token)
YCLOUD_GETTER(token_valid_period)
YCLOUD_SETTER(token_valid_period)
YCLOUD_GETTER(last_update_token_time)
YCLOUD_SETTER(last_update_token_time)
YCLOUD_GETTER(bind_mode)
YCLOUD_SETTER(bind_mode)
YCLOUD_GETTER(region)
YCLOUD_GETTER(organization_id)
YCLOUD_SETTER(organization_id)
YCLOUD_GETTER(organization_name)
YCLOUD_SETTER(organization_name)
YCLOUD_GETTER(organization_site_id)
YCLOUD_SETTER(organization_site_id)
YCLOUD_GETTER(organization_site_name)
YCLOUD_SETTER(organization_site_name)
YCLOUD_GETTER(device_token)
YCLOUD_GETTER(yid_device_id)
YCLOUD_SETTER(yid_device_id)
YCLOUD_GETTER(device_name)
YCLOUD_SETTER(device_name)
YCLOUD_GETTER(hw_serial_number)
YCLOUD_GETTER(conf_hw_serial_number)
YCLOUD_GETTER(skyset_http_port)
YCLOUD_SETTER(skyset_http_port)
YCLOUD_GETTER(skyset_https_port)
YCLOUD_SETTER(skyset_https_port)
YCLOUD_GETTER(ycloud_ver)
YCLOUD_SETTER(ycloud_ver)
YCLOUD_GETTER(ddns_mode)
YCLOUD_SETTER(ddns_mode)
YCLOUD_GETTER(ddns_interface)
YCLOUD_SETTER(ddns_interface)

// The region is configured here and read back by yid_sys_get_region.
int yid_sys_set_config_region(const char *value)
{
    return set_setting("yid_sys_set_config_region", "region", value);
}

// Written out instead of made by YCLOUD_SETTER because it passes `is_secret` as true.
int yid_sys_set_device_token(const char *value)
{
    return set_setting("yid_sys_set_device_token", "device_token", value, true);
}

// Copies hw_serial_number to conf_hw_serial_number; the caller supplies no value.
int yid_sys_set_conf_hw_serial_number(void)
{
    Call call("yid_sys_set_conf_hw_serial_number", {});
    if (call.stopped())
        return call.end(call.result());
    std::string serial;
    // get_text() is used instead of stored() so that an absent serial number is an error and does
    // not overwrite the copy with empty text.
    if (!get_text(call.settings(), "hw_serial_number", serial))
        return call.fail(err_not_stored, "the board has no serial number stored");
    store(call, "conf_hw_serial_number", serial);
    return call.end(0);
}

int yid_sys_get_manual_ddns(int slot, char *out, size_t size)
{
    return get_slot("yid_sys_get_manual_ddns", "manual_ddns", 1, slot, out, size);
}

// Slots are 0 and 1, the same limit as in the getter; the two must be changed together.
int yid_sys_set_manual_ddns(int slot, const char *value)
{
    Call call("yid_sys_set_manual_ddns", {num(slot), arg(value)});
    if (call.stopped())
        return call.end(call.result());
    if (!slot_ok(slot, 1))
        return call.fail(err_invalid, "no slot " + std::to_string(slot) + " in manual_ddns");
    set_text(child(call.settings(), "manual_ddns"), std::to_string(slot).c_str(), value ? value : "");
    call.state().settings_changed();
    return call.end(0);
}

// Slots run from 0 to 3. nimbex_device_update_info writes slots 0 and 3.
int yid_sys_get_ddns_update_time(int slot, char *out, size_t size)
{
    return get_slot("yid_sys_get_ddns_update_time", "ddns_update_time", 3, slot, out, size);
}

int yid_sys_set_ddns_update_time(int slot, int64_t value)
{
    Call call("yid_sys_set_ddns_update_time", {num(slot), num(value)});
    if (call.stopped())
        return call.end(call.result());
    if (!slot_ok(slot, 3))
        return call.fail(err_invalid, "no slot " + std::to_string(slot) + " in ddns_update_time");
    // Stored as a JSON integer, which get_text() renders in decimal for the getter: 1700000000
    // needs a buffer of 11 bytes.
    set_int(child(call.settings(), "ddns_update_time"), std::to_string(slot).c_str(), value);
    call.state().settings_changed();
    return call.end(0);
}

// Slot 1 is the one nimbex_device_update_info publishes when the context names no interface.
int yid_sys_get_external_ip(int slot, char *out, size_t size)
{
    return get_slot("yid_sys_get_external_ip", "external_ip", 1, slot, out, size);
}

// Reads from a group with two levels, interface and then slot, so get_slot does not fit and its
// checks are repeated here.
int yid_sys_get_tmp_external_ip(const char *interface, int slot, char *out, size_t size)
{
    Call call("yid_sys_get_tmp_external_ip",
              {arg(interface), num(slot), num(static_cast<long long>(size))});
    if (interface == nullptr || !slot_ok(slot, 1)) {
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return call.fail(err_invalid, "no interface or no such slot");
    }
    // An unknown interface gives null, which read_into answers with err_not_stored.
    json_object *addresses = member(member(call.settings(), "tmp_external_ip"), interface);
    std::string slot_key = std::to_string(slot);
    return read_into(call, addresses, slot_key.c_str(), out, size);
}

int yid_sys_get_centralized_mode_access_token(const char *yid, char *out, size_t size)
{
    return get_member_token("yid_sys_get_centralized_mode_access_token",
                            "centralized_mode_access_token", yid, out, size);
}

// Each account has separate access and refresh tokens, held in two groups; setting one leaves the
// other unchanged.
int yid_sys_set_centralized_mode_access_token(const char *yid, const char *token)
{
    return set_member_token("yid_sys_set_centralized_mode_access_token",
                            "centralized_mode_access_token", yid, token);
}

int yid_sys_get_centralized_mode_refresh_token(const char *yid, char *out, size_t size)
{
    return get_member_token("yid_sys_get_centralized_mode_refresh_token",
                            "centralized_mode_refresh_token", yid, out, size);
}

int yid_sys_set_centralized_mode_refresh_token(const char *yid, const char *token)
{
    return set_member_token("yid_sys_set_centralized_mode_refresh_token",
                            "centralized_mode_refresh_token", yid, token);
}

}  // extern "C"
