// switch_to_centralized_mode: moves a device bound to a personal account over to an
// organization, keeping the account signed in and its dynamic DNS setup.
#include "cloudctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cloudctl {

namespace {

// What the switch keeps across its unbind; the tokens are wiped when it goes away.
struct Saved {
    char yid[YCLOUD_YID_LEN + 1] = {0};
    char access_token[YCLOUD_TOKEN_LEN + 1] = {0};
    char refresh_token[YCLOUD_TOKEN_LEN + 1] = {0};
    // Kept as a number although the context holds text: "7200" is saved as 7200 and written back
    // as "7200", while text without leading digits turns into 0.
    long long valid_period = 0;
    int64_t token_time = 0;
    char device_name[128] = {0};
    bool ddns_on = false;
    char ddns_mode[32] = {0};
    // Its meaning depends on ddns_mode: an address for "manual", an interface for "interface", and
    // empty for any other mode.
    char ddns_value[32] = {0};

    ~Saved()
    {
        std::memset(access_token, 0, sizeof access_token);
        std::memset(refresh_token, 0, sizeof refresh_token);
    }
};

// Must run before the unbind, while the context and the stored settings still describe the
// personal binding.
void save(const ycloud_ctx *ctx, Saved &s)
{
    copy_field(s.yid, ctx->yid);
    copy_field(s.access_token, ctx->access_token);
    copy_field(s.refresh_token, ctx->refresh_token);
    s.valid_period = std::strtoll(ctx->token_valid_period, nullptr, 10);
    s.token_time = ctx->last_update_token_time;
    yid_sys_get_device_name(s.device_name, sizeof s.device_name);
    s.ddns_on = nimbex_get_ddns_status(nullptr) != 0;
    yid_sys_get_ddns_mode(s.ddns_mode, sizeof s.ddns_mode);
    if (std::strcmp(s.ddns_mode, "manual") == 0)
        yid_sys_get_manual_ddns(1, s.ddns_value, sizeof s.ddns_value);
    else if (std::strcmp(s.ddns_mode, "interface") == 0)
        yid_sys_get_ddns_interface(s.ddns_value, sizeof s.ddns_value);
}

// Puts the account and its tokens back into the context and the stored settings.
void restore(ycloud_ctx *ctx, const Saved &s)
{
    // The id and token of the old binding are emptied, not restored; Saved does not even hold
    // them. The organization bind that follows thus starts without them.
    ctx->device_id[0] = '\0';
    ctx->device_token[0] = '\0';
    // From here on each value goes to both places: the context, which the bind call in this run
    // uses, and the stored settings, which outlast the run.
    copy_field(ctx->yid, s.yid);
    yid_sys_set_yid(s.yid);
    copy_field(ctx->access_token, s.access_token);
    ycloud_set_auth_token(ctx, s.access_token);
    copy_field(ctx->refresh_token, s.refresh_token);
    ycloud_set_refresh_token(ctx, s.refresh_token);
    std::snprintf(ctx->token_valid_period, sizeof ctx->token_valid_period, "%lld", s.valid_period);
    yid_sys_set_token_valid_period(ctx->token_valid_period);
    ctx->last_update_token_time = s.token_time;
    char time_text[32];
    // The cast makes the argument match %lld on platforms where int64_t is a plain long.
    std::snprintf(time_text, sizeof time_text, "%lld", static_cast<long long>(s.token_time));
    yid_sys_set_last_update_token_time(time_text);
    yid_sys_set_conf_hw_serial_number();
    yid_sys_set_ycloud_ver("2");
}

}  // namespace

int switch_to_centralized_mode(const Args &args)
{
    Context ctx(ycloud_init_ctx_ex());
    if (!ctx)
        return print_ret(ret_no_context);
    char mode[16] = {0};
    yid_sys_get_bind_mode(mode, sizeof mode);
    // Only a standalone device is switched. In any other mode the command changes nothing and
    // reports 0, so running it again after a switch does no harm to the binding.
    if (std::strcmp(mode, "standalone") != 0) {
        // Releases the context before the result is printed. release() clears the pointer, so the
        // destructor does not clean up a second time.
        ctx.release();
        return print_ret(0);
    }
    Saved saved;
    save(ctx.get(), saved);
    int ret = yorvex_id_unbind_device(ctx.get(), 0);
    // After a failed unbind nothing is restored or bound; the command ends with the unbind's code.
    if (ret != 0) {
        ctx.release();
        return print_ret(ret);
    }
    restore(ctx.get(), saved);
    copy_field(ctx->bind_scope, "public");
    // The first word is the organization and the optional second one the site; the device keeps
    // the name it had before the unbind.
    ret = ycloud_organization_bind_device(ctx.get(), args[0], args.size() > 1 ? args[1] : nullptr,
                                          saved.device_name);
    if (ret == 0) {
        publish_services(ctx.get());
        // Dynamic DNS is set up again only if it was on before, status first and then the saved
        // mode and value.
        if (saved.ddns_on) {
            nimbex_set_ddns_status(ctx.get(), 1);
            apply_ddns_config(saved.ddns_mode, saved.ddns_value);
        }
        // Stored under the account's yid, since get_user_access_token looks up the centralized
        // access token by the account it is given.
        yid_sys_set_centralized_mode_access_token(saved.yid, saved.access_token);
        yid_sys_set_centralized_mode_refresh_token(saved.yid, saved.refresh_token);
    }
    ctx.release();
    return print_ret(ret);
}

}  // namespace cloudctl
