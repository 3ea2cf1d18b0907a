// Accounts, organizations and device records of the simulated service: sign-in, binding,
// unbinding, names, the device list, and the small lookups (location, hosts, porter notice).
#include "account.h"
#include "settings.h"

#include "noderoot.h"
#include "ycloud.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace ycloud {

// Simulates the account and device side of a cloud service over two JSON documents: the service's
// own data, reached by call.cloud(), and the device's settings, reached by stored and store. Each
// exported function opens a Call, returns at once when a result is planned for it, and then checks
// arguments, identity and rights as it needs. A binding lives in three places, the device record,
// the settings and the caller's context, and bind_record writes all three. Direct edits of a
// document are followed by cloud_changed or settings_changed.
bool valid_device_name(const char *name)
{
    if (name == nullptr)
        return false;
    size_t n = std::strlen(name);
    // The empty test has to come first, because name[n - 1] would otherwise read before the
    // string. Lengths 1 to 63 pass.
    if (n == 0 || n > 63 || name[0] == '-' || name[n - 1] == '-')
        return false;
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
    // Dots fail here, so a name is a single host label.
    for (size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '-')
            return false;
    return true;
}

// Ignores letter case as host names do, so "Router" and "router" count as one name.
bool same_name(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

json_object *devices(Call &call) { return child(call.cloud(), "devices"); }

// Scans the records and returns the id of the first match, or an empty string when the name is
// free. Records that were unbound but kept still hold their name here.
std::string device_named(Call &call, const std::string &name)
{
    json_object_object_foreach(devices(call), id, record)
    {
        if (same_name(text_or_empty(record, "name"), name))
            return id;
    }
    return std::string();
}

// A personal binding fills owner and an organization's fills organization_id; bind_record sets one
// and empties the other. With both empty the record is known but free to take.
bool record_bound(json_object *record)
{
    return !text_or_empty(record, "owner").empty() ||
           !text_or_empty(record, "organization_id").empty();
}

// Tells a missing sign-in (err_not_signed_in) from one that no longer matches the account
// (err_not_authorized). yid is filled before the checks, so callers rely on it only after a 0.
int authorize(Call &call, const ycloud_ctx *ctx, std::string &yid)
{
    yid = ctx_yid(call, ctx);
    std::string token = ctx_access_token(call, ctx);
    // The empty token has to be refused before the comparison: an account that never got a token
    // reads as empty text and would match it.
    if (yid.empty() || token.empty())
        return err_not_signed_in;
    json_object *account = member(member(call.cloud(), "accounts"), yid.c_str());
    if (account == nullptr || text_or_empty(account, "access_token") != token)
        return err_not_authorized;
    return 0;
}

// Proves that the device holds the record, by id and device token. record can be set even when the
// token is refused, so use it only after a 0.
int authorize_device(Call &call, const ycloud_ctx *ctx, std::string &device_id,
                     json_object *&record)
{
    device_id = ctx_device_id(call, ctx);
    record = device_id.empty() ? nullptr : member(devices(call), device_id.c_str());
    if (record == nullptr)
        return err_device_not_found;
    std::string token = ctx_device_token(call, ctx);
    // A record fresh from new_record has no token and reads as empty, which an empty stored token
    // would equal; hence the separate test.
    if (token.empty() || text_or_empty(record, "device_token") != token)
        return err_not_authorized;
    return 0;
}

// yid and password must not be null; credentials_accepted checks that first. An unknown account,
// an account without a password and a wrong password all give the same error.
int check_credentials(Call &call, const char *yid, const char *password, json_object *&account)
{
    account = member(member(call.cloud(), "accounts"), yid);
    std::string expected;
    if (account == nullptr || !get_text(account, "password", expected) || expected != password)
        return err_bad_credentials;
    return 0;
}

// Hands out the account's existing tokens again, so a second sign-in does not end the first. If
// either token is missing both are replaced, and a context with the old access token then fails in
// authorize.
int account_tokens(Call &call, json_object *account, std::string &access, std::string &refresh)
{
    access = text_or_empty(account, "access_token");
    refresh = text_or_empty(account, "refresh_token");
    if (!access.empty() && !refresh.empty())
        return 0;
    // Both tokens are made before the account is touched, so a failure leaves its stored pair as
    // it was.
    if (!random_hex(64, access) || !random_hex(64, refresh))
        return err_random;
    set_text(account, "access_token", access);
    set_text(account, "refresh_token", refresh);
    call.state().cloud_changed();
    return 0;
}

bool is_member(Call &call, const std::string &organization_id, const std::string &yid)
{
    json_object *org = member(member(call.cloud(), "organizations"), organization_id.c_str());
    json_object *members = member(org, "members");
    if (members == nullptr || !json_object_is_type(members, json_type_array))
        return false;
    for (size_t i = 0; i < json_object_array_length(members); ++i) {
        // json-c represents a JSON null as a null pointer and returns no text for it, and a
        // std::string must not be compared with a null pointer.
        const char *m = json_object_get_string(json_object_array_get_idx(members, i));
        if (m != nullptr && yid == m)
            return true;
    }
    return false;
}

namespace {

// Stores the account's sign-in on the device and in the context.
int sign_in_device(Call &call, ycloud_ctx *ctx, const std::string &yid, json_object *account)
{
    std::string access, refresh;
    // Getting the tokens comes first, so a failure leaves the settings and the context unchanged.
    int rc = account_tokens(call, account, access, refresh);
    if (rc != 0)
        return rc;
    std::string period = text_or_empty(account, "token_valid_period");
    if (period.empty())
        period = "86400";
    // The time is read once, so the settings and the context carry the same value.
    int64_t t = now();
    store(call, "yid", yid);
    store(call, "access_token", access);
    store(call, "refresh_token", refresh);
    store(call, "token_valid_period", period);
    store(call, "last_update_token_time", std::to_string(t));
    copy_field(ctx->yid, yid);
    copy_field(ctx->access_token, access);
    copy_field(ctx->refresh_token, refresh);
    copy_field(ctx->token_valid_period, period);
    ctx->last_update_token_time = t;
    return 0;
}

// Only these two words in exact spelling pass; an empty scope is refused. bind_record copies the
// scope into the record unchecked, so the binding calls ask this first.
bool scope_ok(const ycloud_ctx *ctx)
{
    return std::strcmp(ctx->bind_scope, "public") == 0 ||
           std::strcmp(ctx->bind_scope, "private") == 0;
}

// A new device record for this device; its id in `id`.
int new_record(Call &call, const std::string &name, const std::string &serial, std::string &id)
{
    // The record starts with a name and a serial number but no holder and no token. It counts as
    // unbound until bind_record completes it.
    if (!random_hex(32, id))
        return err_random;
    json_object *record = json_object_new_object();
    set_text(record, "name", name);
    set_text(record, "hw_serial_number", serial);
    // The devices object takes over the reference to record, so it is not released here.
    json_object_object_add(devices(call), id.c_str(), record);
    call.state().cloud_changed();
    return 0;
}

// Gives the record to `owner` (an account, or empty) and `organization_id`, with a new
// device token; stores the binding on the device.
int bind_record(Call &call, ycloud_ctx *ctx, const std::string &id, const std::string &name,
                const std::string &owner, const std::string &organization_id,
                const std::string &site_id, const char *mode)
{
    std::string token;
    // The token is made before the first write, so a failure leaves the record's previous binding
    // whole. Each binding gets a new one, and a device still holding the old token then fails in
    // authorize_device.
    if (!random_hex(64, token))
        return err_random;
    // The id must already be in the devices: callers have just created the record or looked it up.
    json_object *record = member(devices(call), id.c_str());
    set_text(record, "name", name);
    set_text(record, "owner", owner);
    set_text(record, "organization_id", organization_id);
    set_text(record, "site_id", site_id);
    set_text(record, "scope", ctx->bind_scope);
    set_text(record, "device_token", token);
    call.state().cloud_changed();
    store(call, "yid_device_id", id);
    store(call, "device_token", token);
    store(call, "device_name", name);
    store(call, "bind_mode", mode);
    store(call, "conf_hw_serial_number", text_or_empty(record, "hw_serial_number"));
    copy_field(ctx->device_id, id);
    copy_field(ctx->device_token, token);
    return 0;
}

// The record the context's device holds, when it is bound.
bool device_bound(Call &call, const ycloud_ctx *ctx)
{
    // An id that no longer names a record counts as unbound, so a device whose record was removed
    // can be bound again.
    std::string id = ctx_device_id(call, ctx);
    json_object *record = id.empty() ? nullptr : member(devices(call), id.c_str());
    return record != nullptr && record_bound(record);
}

void forget_binding(Call &call)
{
    // The sign-in goes together with the binding. The board's hw_serial_number is not in the list
    // and must stay, since binding and rebinding identify the board by it.
    for (const char *key : {"yid", "access_token", "refresh_token", "token_valid_period",
                            "last_update_token_time", "yid_device_id", "device_token",
                            "organization_id", "organization_name", "organization_site_id",
                            "organization_site_name", "centralized_mode_access_token",
                            "centralized_mode_refresh_token"})
        unstore(call, key);
    // These two are written rather than removed. With bind_mode back at "standalone",
    // ycloud_organization_auth_user refuses until an organization binds the device again.
    store(call, "ddns_enabled", "0");
    store(call, "bind_mode", "standalone");
}

bool write_notice(const std::string &path, int code)
{
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return false;
    std::string text = std::to_string(code) + "\n";
    // A short write counts as a failure too. The length is cast to the signed type, so a result of
    // -1 is not compared as a huge unsigned number.
    return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The common start of the sign-in calls: a failure planned for the call, the arguments, the
// account's password. False, with the call's result in `ended`, when the call ends here.
bool credentials_accepted(Call &call, ycloud_ctx *ctx, const char *yid, const char *password,
                          json_object *&account, int &ended)
{
    // The planned result comes before the argument checks, so it is returned whatever the
    // arguments are. The null checks must precede check_credentials, which uses both strings
    // directly.
    if (call.stopped())
        ended = call.end(call.result());
    else if (ctx == nullptr || yid == nullptr || password == nullptr)
        ended = call.fail(err_invalid, "no context, account or password");
    else if (int rc = check_credentials(call, yid, password, account))
        ended = call.fail(rc, std::string("wrong account or password for ") + yid);
    else
        return true;
    return false;
}

}  // namespace

}  // namespace ycloud

using namespace ycloud;

extern "C" {

// Replaces whatever sign-in the device had, without asking who holds the device;
// yorvex_id_auth_user is the call that asks.
int yorvex_id_signin(ycloud_ctx *ctx, const char *yid, const char *password)
{
    Call call("yorvex_id_signin", {arg(yid), secret(password)});
    json_object *account = nullptr;
    int ended = 0;
    if (!credentials_accepted(call, ctx, yid, password, account, ended))
        return ended;
    if (int rc = sign_in_device(call, ctx, yid, account))
        return call.fail(rc, "no tokens could be issued");
    return call.end(0);
}

int yorvex_id_auth_user(ycloud_ctx *ctx, const char *yid, const char *password)
{
    Call call("yorvex_id_auth_user", {arg(yid), secret(password)});
    json_object *account = nullptr;
    int ended = 0;
    if (!credentials_accepted(call, ctx, yid, password, account, ended))
        return ended;
    std::string current = stored(call, "yid");
    // Another account is refused only while the device is bound. If account A is stored and the
    // device is bound, B gets err_not_authorized; once it is unbound, B's sign-in replaces A's. A
    // itself can sign in either way.
    if (!current.empty() && current != yid && device_bound(call, ctx))
        return call.fail(err_not_authorized, std::string("the device belongs to ") + current);
    if (int rc = sign_in_device(call, ctx, yid, account))
        return call.fail(rc, "no tokens could be issued");
    return call.end(0);
}

// Signs a member in beside the device's own account, whose stored sign-in and context stay as they
// are.
int ycloud_organization_auth_user(ycloud_ctx *ctx, const char *yid, const char *password)
{
    Call call("ycloud_organization_auth_user", {arg(yid), secret(password)});
    json_object *account = nullptr;
    int ended = 0;
    if (!credentials_accepted(call, ctx, yid, password, account, ended))
        return ended;
    std::string organization_id = stored(call, "organization_id");
    if (stored(call, "bind_mode") != "centralized" || organization_id.empty())
        return call.fail(err_not_bound, "the device is not bound to an organization");
    if (!is_member(call, organization_id, yid))
        return call.fail(err_not_member, std::string(yid) + " is no member of " + organization_id);
    std::string access, refresh;
    if (int rc = account_tokens(call, account, access, refresh))
        return call.fail(rc, "no tokens could be issued");
    // Tokens are kept per account under these two settings, so several members can be signed in at
    // once. The objects are edited directly, which is why settings_changed follows.
    set_text(child(call.settings(), "centralized_mode_access_token"), yid, access);
    set_text(child(call.settings(), "centralized_mode_refresh_token"), yid, refresh);
    call.state().settings_changed();
    return call.end(0);
}

// The answer is the return code: 0 for a free name, err_name_in_use for a taken one. The latter
// goes through end, not fail, because it is a regular answer. The organization only has to exist;
// it does not narrow the search.
int yorvex_id_is_device_name_available(ycloud_ctx *ctx, const char *device_name,
                                       const char *organization_id)
{
    Call call("yorvex_id_is_device_name_available", {arg(device_name), arg(organization_id)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || !valid_device_name(device_name))
        return call.fail(err_invalid, "no context or not a device name: " + arg(device_name));
    if (organization_id != nullptr && *organization_id != '\0' &&
        member(member(call.cloud(), "organizations"), organization_id) == nullptr)
        return call.fail(err_no_organization, std::string("no organization ") + organization_id);
    // Names are host names under the service's domain: unique across the whole service.
    if (!device_named(call, device_name).empty())
        return call.end(err_name_in_use);
    return call.end(0);
}

int ycloud_device_list(ycloud_ctx *ctx, const char *filter, const char *name, json_object **list)
{
    Call call("ycloud_device_list", {arg(filter), arg(name)});
    // Cleared before the first return, so a caller finds null, not a stale pointer, after a
    // failure.
    if (list != nullptr)
        *list = nullptr;
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || list == nullptr)
        return call.fail(err_invalid, "no context or no list");
    // A test may make the service answer with any document.
    if (json_object *reply = member(call.cloud(), "device_list_reply")) {
        // The caller gets a deep copy of its own; releasing or changing it leaves the service's
        // document alone.
        if (json_object_deep_copy(reply, list, nullptr) != 0)
            return call.fail(err_invalid, "cannot copy the prepared reply");
        return call.end(0);
    }
    json_object *out = json_object_new_object();
    json_object *result = json_object_new_array();
    json_object_object_add(out, "result", result);
    json_object_object_foreach(devices(call), id, record)
    {
        std::string record_name = text_or_empty(record, "name");
        // A null or empty name lists all records. With a name that matches none, the call still
        // succeeds, with an empty result array.
        if (name != nullptr && *name != '\0' && !same_name(record_name, name))
            continue;
        json_object *entry = json_object_new_object();
        set_text(entry, "device_id", id);
        set_text(entry, "name", record_name);
        json_object *info = json_object_new_object();
        set_text(info, "hw_serial_number", text_or_empty(record, "hw_serial_number"));
        json_object_object_add(entry, "info", info);
        json_object_array_add(result, entry);
    }
    *list = out;
    return call.end(0);
}

// Makes a new record for a personal binding. Apart from the Call itself, nothing is written until
// scope, binding state, name and serial number have passed.
int yorvex_id_bind_device(ycloud_ctx *ctx, const char *device_name)
{
    Call call("yorvex_id_bind_device", {arg(device_name)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || !valid_device_name(device_name))
        return call.fail(err_invalid, "no context or not a device name: " + arg(device_name));
    call.note("scope", ctx->bind_scope);
    std::string yid;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    if (!scope_ok(ctx))
        return call.fail(err_invalid, std::string("no binding scope ") + ctx->bind_scope);
    if (device_bound(call, ctx))
        return call.fail(err_already_bound, "the device is bound already");
    // A name kept by an unbound record is taken here, even if the record is this device's own.
    // yorvex_id_rebind_device is the call that takes up an existing record.
    if (!device_named(call, device_name).empty())
        return call.fail(err_name_in_use, std::string(device_name) + " is in use");
    std::string serial = stored(call, "hw_serial_number"), id;
    if (serial.empty())
        return call.fail(err_not_stored, "the board has no serial number stored");
    if (int rc = new_record(call, device_name, serial, id))
        return call.fail(rc, "no device id could be made");
    if (int rc = bind_record(call, ctx, id, device_name, yid, "", "", "standalone"))
        return call.fail(rc, "no device token could be made");
    return call.end(0);
}

// Binds this board to a record that exists already, keeping its id but giving it a new token and
// the given name.
int yorvex_id_rebind_device(ycloud_ctx *ctx, const char *device_id, const char *device_name,
                            int force)
{
    Call call("yorvex_id_rebind_device", {arg(device_id), arg(device_name), num(force)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || device_id == nullptr || *device_id == '\0' ||
        !valid_device_name(device_name))
        return call.fail(err_invalid, "no context, device id or device name");
    call.note("scope", ctx->bind_scope);
    std::string yid;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    if (!scope_ok(ctx))
        return call.fail(err_invalid, std::string("no binding scope ") + ctx->bind_scope);
    json_object *record = member(devices(call), device_id);
    if (record == nullptr)
        return call.fail(err_device_not_found, std::string("no device ") + device_id);
    std::string serial = stored(call, "hw_serial_number");
    // The record has to carry this board's serial number, and force does not lift that. The empty
    // test keeps a board without a number from matching a record without one.
    if (serial.empty() || text_or_empty(record, "hw_serial_number") != serial)
        return call.fail(err_not_authorized, std::string(device_id) + " is another device");
    // force matters only for a record held by someone else. A free record or the account's own
    // passes without it; one held by an organization has an empty owner, differs from yid and
    // needs it.
    if (record_bound(record) && text_or_empty(record, "owner") != yid && !force)
        return call.fail(err_already_bound, std::string(device_id) + " is bound to another owner");
    std::string holder = device_named(call, device_name);
    // The record may keep its own name: a match with the same id is no conflict.
    if (!holder.empty() && holder != device_id)
        return call.fail(err_name_in_use, std::string(device_name) + " is in use");
    if (int rc = bind_record(call, ctx, device_id, device_name, yid, "", "", "standalone"))
        return call.fail(rc, "no device token could be made");
    return call.end(0);
}

int ycloud_organization_bind_device(ycloud_ctx *ctx, const char *organization_id,
                                    const char *site_id, const char *device_name)
{
    Call call("ycloud_organization_bind_device",
              {arg(organization_id), arg(site_id), arg(device_name)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || organization_id == nullptr || *organization_id == '\0' ||
        !valid_device_name(device_name))
        return call.fail(err_invalid, "no context, organization or device name");
    call.note("scope", ctx->bind_scope);
    std::string yid;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    json_object *org = member(member(call.cloud(), "organizations"), organization_id);
    if (org == nullptr)
        return call.fail(err_no_organization, std::string("no organization ") + organization_id);
    if (!is_member(call, organization_id, yid))
        return call.fail(err_not_member, yid + " is no member of " + organization_id);
    // The site is optional: null becomes empty text, and only a site that is named has to exist in
    // the organization.
    std::string site = site_id ? site_id : "";
    json_object *site_record = member(member(org, "sites"), site.c_str());
    if (!site.empty() && site_record == nullptr)
        return call.fail(err_no_organization, "no site " + site + " in " + organization_id);
    if (!scope_ok(ctx))
        return call.fail(err_invalid, std::string("no binding scope ") + ctx->bind_scope);
    if (device_bound(call, ctx))
        return call.fail(err_already_bound, "the device is bound already");
    std::string serial = stored(call, "hw_serial_number");
    // The name decides the way on: a free one leads to a new record, a taken one only to the
    // record this board left behind.
    std::string id = device_named(call, device_name);
    if (!id.empty()) {
        // The device's own unowned record (kept by an unbind) is taken back.
        json_object *record = member(devices(call), id.c_str());
        if (serial.empty() || text_or_empty(record, "hw_serial_number") != serial ||
            record_bound(record))
            return call.fail(err_name_in_use, std::string(device_name) + " is in use");
    } else {
        if (serial.empty())
            return call.fail(err_not_stored, "the board has no serial number stored");
        if (int rc = new_record(call, device_name, serial, id))
            return call.fail(rc, "no device id could be made");
    }
    // owner stays empty and the organization becomes the holder, so a later unbind is open to its
    // members and not tied to the account that bound the device.
    if (int rc = bind_record(call, ctx, id, device_name, "", organization_id, site, "centralized"))
        return call.fail(rc, "no device token could be made");
    // bind_record stores what both kinds of binding share; the organization's part is added here,
    // and forget_binding removes it again.
    store(call, "organization_id", organization_id);
    store(call, "organization_name", text_or_empty(org, "name"));
    store(call, "organization_site_id", site);
    store(call, "organization_site_name", text_or_empty(site_record, "name"));
    return call.end(0);
}

// Needs both proofs, the account's sign-in and the device's token, and then the right to release
// this record.
int yorvex_id_unbind_device(ycloud_ctx *ctx, int remove_record)
{
    Call call("yorvex_id_unbind_device", {num(remove_record)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    std::string yid, id;
    json_object *record = nullptr;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    std::string organization_id = text_or_empty(record, "organization_id");
    // An organization's device can be released by any of its members, a personal one only by its
    // owner.
    bool allowed = organization_id.empty() ? text_or_empty(record, "owner") == yid
                                           : is_member(call, organization_id, yid);
    if (!allowed)
        return call.fail(err_not_authorized, yid + " does not hold the device");
    if (remove_record) {
        // Deleting drops the devices object's reference, so record must not be used after this
        // line.
        json_object_object_del(devices(call), id.c_str());
    } else {
        // The record keeps its id, name and serial number, by which the same board can take it
        // back. Its holder, services, ports and ddns entries are cleared.
        for (const char *key : {"owner", "organization_id", "site_id"})
            set_text(record, key, "");
        json_object_object_del(record, "services");
        json_object_object_del(record, "ports");
        json_object_object_del(record, "ddns");
    }
    call.state().cloud_changed();
    forget_binding(call);
    return call.end(0);
}

int yorvex_id_get_profile(ycloud_ctx *ctx)
{
    Call call("yorvex_id_get_profile", {});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    std::string yid;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    json_object *account = member(member(call.cloud(), "accounts"), yid.c_str());
    // The name is delivered through the settings, not to the caller directly, and is stored as
    // empty text when the account has none.
    store(call, "yid_display_name", text_or_empty(account, "display_name"));
    return call.end(0);
}

int yorvex_id_update_device_name(ycloud_ctx *ctx, char *device_name)
{
    Call call("yorvex_id_update_device_name", {arg(device_name)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || !valid_device_name(device_name))
        return call.fail(err_invalid, "no context or not a device name: " + arg(device_name));
    std::string yid, id;
    json_object *record = nullptr;
    if (int rc = authorize(call, ctx, yid))
        return call.fail(rc, "the account is not signed in");
    if (int rc = authorize_device(call, ctx, id, record))
        return call.fail(rc, "the device is not registered");
    std::string holder = device_named(call, device_name);
    // Finding the device itself is no conflict, which also allows a change of letter case alone,
    // such as "router" to "Router".
    if (!holder.empty() && holder != id)
        return call.fail(err_name_in_use, std::string(device_name) + " is in use");
    set_text(record, "name", device_name);
    call.state().cloud_changed();
    // The settings hold a copy of the name from the binding, so it has to change together with the
    // record.
    store(call, "device_name", device_name);
    return call.end(0);
}

int ycloud_report_uninit_device(ycloud_ctx *ctx, const char *status, char *reply, size_t size)
{
    Call call("ycloud_report_uninit_device", {arg(status), num(static_cast<long long>(size))});
    // The buffer is made an empty string before any check, so it is readable after a failure too.
    if (reply != nullptr && size > 0)
        reply[0] = '\0';
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || status == nullptr || reply == nullptr || size == 0)
        return call.fail(err_invalid, "no context, status or reply buffer");
    std::string word = status;
    if (word != "uninit" && word != "complete" && word != "offline")
        return call.fail(err_invalid, "no device status " + word);
    json_object *reports = member(call.cloud(), "uninit_reports");
    // A missing list, or a value of another type, is replaced by a new array, since the append
    // below works only on arrays.
    if (reports == nullptr || !json_object_is_type(reports, json_type_array)) {
        reports = json_object_new_array();
        json_object_object_add(call.cloud(), "uninit_reports", reports);
    }
    json_object *report = json_object_new_object();
    set_text(report, "hw_serial_number", stored(call, "hw_serial_number"));
    set_text(report, "status", word);
    set_int(report, "time", now());
    json_object_array_add(reports, report);
    call.state().cloud_changed();
    // The report is already recorded here, so a buffer that is too small fails the call but keeps
    // the report. "uninit" needs 19 characters before the terminator. The word is one of three
    // fixed ones, so the JSON needs no escaping.
    if (int rc = copy_out("{\"status\":\"" + word + "\"}", reply, size))
        return call.fail(rc, "the reply does not fit");
    return call.end(0);
}

int ycloud_get_geoinfo(ycloud_ctx *ctx, const char *lookup, char *out, size_t size)
{
    Call call("ycloud_get_geoinfo", {arg(lookup), num(static_cast<long long>(size))});
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || out == nullptr || size == 0)
        return call.fail(err_invalid, "no context or no buffer");
    json_object *geo = member(call.cloud(), "geoinfo");
    if (geo == nullptr)
        return call.fail(err_no_geoinfo, "the service knows no location");
    // A location stored as a string goes out as bare text without quotes; any other value goes out
    // as compact JSON with slashes left unescaped. The text is copied because json-c keeps the
    // original inside the object.
    std::string text = json_object_is_type(geo, json_type_string)
                           ? json_object_get_string(geo)
                           : json_object_to_json_string_ext(geo, JSON_C_TO_STRING_PLAIN |
                                                                     JSON_C_TO_STRING_NOSLASHESCAPE);
    if (int rc = copy_out(text, out, size))
        return call.fail(rc, "the location does not fit");
    return call.end(0);
}

// Takes no size, so host must have room for YCLOUD_HOST_LEN + 1 bytes, the limit passed to
// copy_out.
int ycloud_util_get_host(const char *service, const char *region, char *host)
{
    Call call("ycloud_util_get_host", {arg(service), arg(region)});
    if (host != nullptr)
        host[0] = '\0';
    if (call.stopped())
        return call.end(call.result());
    if (service == nullptr || host == nullptr)
        return call.fail(err_invalid, "no service or no buffer");
    // The region argument wins over the stored one, and "GLB" applies when the chosen text is
    // empty. Null with nothing stored gives "GLB"; so does an empty argument, whatever is stored.
    // A region without an entry fails and does not fall back to "GLB".
    std::string where = region ? region : stored(call, "region");
    if (where.empty())
        where = "GLB";
    std::string name;
    if (!get_text(member(member(call.cloud(), "hosts"), service), where.c_str(), name))
        return call.fail(err_no_host, std::string("no host for ") + service + " in " + where);
    if (int rc = copy_out(name, host, YCLOUD_HOST_LEN + 1))
        return call.fail(rc, "the host name is too long");
    return call.end(0);
}

int ycloud_util_notify_porter(int code)
{
    Call call("ycloud_util_notify_porter", {num(code)});
    if (call.stopped())
        return call.end(call.result());
    // Only 0, 1 and 2 are written. The file is truncated each time, so it holds just the latest
    // code, for example "2" and a newline.
    if (code < 0 || code > 2)
        return call.fail(err_invalid, "no porter mode " + std::to_string(code));
    std::string path = node_path(std::string_view("/var/run/ycloud_porter.notice"));
    if (!write_notice(path, code))
        return call.fail(err_state, "cannot write " + path + ": " + std::strerror(errno));
    return call.end(0);
}

}  // extern "C"
