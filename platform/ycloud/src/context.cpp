// Contexts, the device record read from the stored settings, and the context's tokens.
#include "account.h"
#include "settings.h"

#include "ycloud.h"

#include <cstdlib>
#include <cstring>

namespace ycloud {

// Overwrites the five account fields with the stored settings; a value longer than its field is
// cut by copy_field. A stored time without a leading number becomes 0, as strtoll gives no error
// here.
void load_ctx_account(Call &call, ycloud_ctx *ctx)
{
    copy_field(ctx->yid, stored(call, "yid"));
    copy_field(ctx->access_token, stored(call, "access_token"));
    copy_field(ctx->refresh_token, stored(call, "refresh_token"));
    copy_field(ctx->token_valid_period, stored(call, "token_valid_period"));
    ctx->last_update_token_time =
        std::strtoll(stored(call, "last_update_token_time").c_str(), nullptr, 10);
}

namespace {

// Ends the call itself before it returns null, so the init functions just pass the null on. The
// zeroed memory makes each text field an empty string and the settings pointer null until a caller
// sets it.
ycloud_ctx *new_ctx(Call &call, const char *what)
{
    if (call.stopped()) {
        call.end(call.result());
        return nullptr;
    }
    auto *ctx = static_cast<ycloud_ctx *>(std::calloc(1, sizeof(ycloud_ctx)));
    if (ctx == nullptr) {
        call.fail(err_invalid, std::string("no memory for ") + what);
        return nullptr;
    }
    return ctx;
}

// Changes the token in two places, the context and the stored settings, so that a later
// load_ctx_account reads the same value. `field` is null when `ctx` is null, which is why the
// context is checked before the copy.
int set_token(const char *fn, const char *key, ycloud_ctx *ctx, const char *token,
              char *field, size_t size)
{
    Call call(fn, {secret(token)});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || token == nullptr)
        return call.fail(err_invalid, "no context or no token");
    // `size` counts the NUL, so the longest token accepted has size - 1 characters. A longer one
    // is refused, not cut, because a shortened token would no longer match.
    if (std::strlen(token) >= size)
        return call.fail(err_invalid, "the token is too long");
    std::memcpy(field, token, std::strlen(token) + 1);
    store(call, key, token);
    return call.end(0);
}

}  // namespace

}  // namespace ycloud

using namespace ycloud;

extern "C" {

ycloud_ctx *ycloud_init_ctx(const ycloud_settings *settings)
{
    Call call("ycloud_init_ctx", {settings ? "settings" : "(null)"});
    ycloud_ctx *ctx = new_ctx(call, "a context");
    if (ctx == nullptr)
        return nullptr;
    // The pointer itself is kept, with no copy made, so the caller's settings must outlive their
    // use through this context.
    ctx->settings = settings;
    call.end(0);
    return ctx;
}

ycloud_ctx *ycloud_init_ctx_ex(void)
{
    Call call("ycloud_init_ctx_ex", {});
    ycloud_ctx *ctx = new_ctx(call, "a context");
    if (ctx == nullptr)
        return nullptr;
    load_ctx_account(call, ctx);
    call.end(0);
    return ctx;
}

void ycloud_cleanup_ctx(ycloud_ctx *ctx)
{
    // Stateless, so the context is released even when the state cannot be opened or a fault is
    // injected.
    Call call("ycloud_cleanup_ctx", {ctx ? "ctx" : "(null)"}, Call::stateless);
    if (ctx != nullptr) {
        // The context held tokens: leave nothing of them in freed memory.
        volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(ctx);
        // Writes through a volatile pointer must be carried out, while a plain memset just before
        // free may be optimized away.
        for (size_t i = 0; i < sizeof *ctx; ++i)
            p[i] = 0;
        std::free(ctx);
    }
    call.end(0);
}

int reset_ycloud_ctx_conf(ycloud_ctx *ctx)
{
    Call call("reset_ycloud_ctx_conf", {});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr)
        return call.fail(err_invalid, "no context");
    // Saved across the memset, because this pointer came from the caller and load_ctx_account does
    // not restore it.
    const ycloud_settings *settings = ctx->settings;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->settings = settings;
    load_ctx_account(call, ctx);
    return call.end(0);
}

int ycloud_set_auth_token(ycloud_ctx *ctx, const char *token)
{
    // sizeof does not evaluate its operand, so a null context does no harm here; set_token then
    // refuses it.
    return set_token("ycloud_set_auth_token", "access_token", ctx, token,
                     ctx ? ctx->access_token : nullptr, sizeof ctx->access_token);
}

int ycloud_set_refresh_token(ycloud_ctx *ctx, const char *token)
{
    return set_token("ycloud_set_refresh_token", "refresh_token", ctx, token,
                     ctx ? ctx->refresh_token : nullptr, sizeof ctx->refresh_token);
}

int ycloud_get_device_info(ycloud_ctx *ctx, device_info *info)
{
    Call call("ycloud_get_device_info", {});
    if (call.stopped())
        return call.end(call.result());
    if (ctx == nullptr || info == nullptr)
        return call.fail(err_invalid, "no context or no record");
    // The record is filled from the stored settings; the context is checked for null but not read.
    // Signed in needs both a yid and an access token.
    std::memset(info, 0, sizeof *info);
    std::string yid = stored(call, "yid");
    copy_field(info->yid, yid);
    info->status = !yid.empty() && !stored(call, "access_token").empty() ? YCLOUD_SIGNED_IN : '0';
    copy_field(info->device_id, stored(call, "yid_device_id"));
    copy_field(info->device_name, stored(call, "device_name"));
    return call.end(0);
}

}  // extern "C"
