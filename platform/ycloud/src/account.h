// The simulated service's accounts, organizations and device records, as the library's calls
// use them inside one transaction.
//
// Cloud state members: "accounts" {yid: {"password", "access_token", "refresh_token",
// "token_valid_period", "display_name"}}, "organizations" {id: {"name", "members": [yid],
// "sites": {id: {"name"}}}}, "devices" {device_id: {"name", "hw_serial_number", "owner",
// "organization_id", "site_id", "device_token", "scope", "services", "ports", "ddns"}}.
#pragma once

#include "call.h"

#include <cstring>
#include <string>

struct ycloud_ctx;

namespace ycloud {

// Copies `value` into a fixed text field, cut to fit.
template <size_t N>
void copy_field(char (&field)[N], const std::string &value)
{
    size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The text of a fixed field, also when a caller left it without its NUL.
template <size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

void load_ctx_account(Call &call, ycloud_ctx *ctx);

// A device name is a DNS label: 1 to 63 letters, digits and inner hyphens.
bool valid_device_name(const char *name);
bool same_name(const std::string &a, const std::string &b);

json_object *devices(Call &call);
// The device id of the record named `name` (case ignored), empty when none.
std::string device_named(Call &call, const std::string &name);
bool record_bound(json_object *record);

// Checks that the context's account is signed in with a valid access token; sets `yid`.
int authorize(Call &call, const ycloud_ctx *ctx, std::string &yid);
// Checks the device's own credentials against its record; sets `device_id` and `record`.
int authorize_device(Call &call, const ycloud_ctx *ctx, std::string &device_id,
                     json_object *&record);
// Checks an account's password; the account record in `account`.
int check_credentials(Call &call, const char *yid, const char *password, json_object *&account);
// The account's tokens, issued when it has none yet.
int account_tokens(Call &call, json_object *account, std::string &access, std::string &refresh);
bool is_member(Call &call, const std::string &organization_id, const std::string &yid);

}  // namespace ycloud
