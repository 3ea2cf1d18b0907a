// The device's stored cloud settings, as the library's calls read and write them inside one
// transaction. Setting names are those of the yid_sys_ calls ("yid", "bind_mode", ...).
#pragma once

#include "call.h"
#include "ycloud.h"

#include <string>

namespace ycloud {

// Copies `value` into the caller's buffer; err_too_small (buffer left empty) when it does not fit.
int copy_out(const std::string &value, char *out, size_t size);

std::string stored(Call &call, const char *key);
void store(Call &call, const char *key, const std::string &value);
void unstore(Call &call, const char *key);

// The account and device credentials a context stands for: its own fields where set, else
// the stored settings.
std::string ctx_yid(Call &call, const ycloud_ctx *ctx);
std::string ctx_access_token(Call &call, const ycloud_ctx *ctx);
std::string ctx_device_id(Call &call, const ycloud_ctx *ctx);
std::string ctx_device_token(Call &call, const ycloud_ctx *ctx);

}  // namespace ycloud
