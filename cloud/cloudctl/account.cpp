// The account and binding commands: sign-in, names, bind, publish, unbind, the device token,
// the device record, location and an account's access token.
#include "cloudctl.h"

#include <cstdio>
#include <cstring>

namespace cloudctl {

namespace {

bool is(const char *text, const char *word) { return std::strcmp(text, word) == 0; }

}  // namespace

// The reply buffer only serves the call: its text is dropped, and just the result code is printed.
int report_uninit_device_info(const Args &args)
{
    Context ctx(ycloud_init_ctx_ex());
    if (!ctx)
        return print_ret(ret_no_context);
    char reply[1024] = {0};
    return print_ret(ycloud_report_uninit_device(ctx.get(), args[0], reply, sizeof reply));
}

int signin(const Args &args)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    device_info info = {};
    ycloud_get_device_info(ctx.get(), &info);
    int ret;
    // A device that is already signed in takes an auth call instead of a new sign-in. The bind
    // mode picks which: "centralized" goes to the organization call, any other text, the initial
    // empty string included, to the personal account call.
    if (info.status == YCLOUD_SIGNED_IN) {
        char mode[16] = {0};
        yid_sys_get_bind_mode(mode, sizeof mode);
        ret = is(mode, "centralized") ? ycloud_organization_auth_user(ctx.get(), args[0], args[1])
                                      : yorvex_id_auth_user(ctx.get(), args[0], args[1]);
    } else {
        ret = yorvex_id_signin(ctx.get(), args[0], args[1]);
    }
    return print_ret(ret);
}

// Result 0 means the name can be used. Like the other commands that read args[0], this one does
// not check the count, so the caller must have made sure that the word is there.
int available(const Args &args)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    int ret = yorvex_id_is_device_name_available(ctx.get(), args[0], "");
    // A name in use by this very device is available to it.
    if (ret == YCLOUD_ERR_NAME_IN_USE && device_listed_as_self(ctx.get(), args[0], nullptr, 0))
        ret = 0;
    return print_ret(ret);
}

int bind(const Args &args)
{
    Context ctx(ycloud_init_ctx_ex());
    if (!ctx)
        return print_ret(ret_no_context);
    const char *name = args[0];
    const char *organization = args.size() > 1 ? args[1] : nullptr;
    const char *site = args.size() > 2 ? args[2] : nullptr;
    // Set before the branches, since the organization bind, the rebind and the first bind all work
    // on this context.
    copy_field(ctx->bind_scope, "public");
    int ret;
    // An empty organization word counts as none, so `bind box ""` binds to the personal account,
    // and a site given after it is ignored.
    if (organization != nullptr && *organization != '\0') {
        ret = ycloud_organization_bind_device(ctx.get(), organization, site, name);
    } else {
        char device_id[YCLOUD_DEVICE_ID_LEN + 1] = {0};
        // When the first device listed under the name is this one, its listed id is reused for a
        // rebind; otherwise the name is bound as new.
        if (device_listed_as_self(ctx.get(), name, device_id, sizeof device_id))
            ret = yorvex_id_rebind_device(ctx.get(), device_id, name, 1);
        else
            ret = yorvex_id_bind_device(ctx.get(), name);
    }
    // The results of these follow-up calls are not kept, so the command still reports the bind's
    // own code. Passing the context also keeps publish_services from printing a second ret line.
    if (ret == 0) {
        publish_services(ctx.get());
        yorvex_id_get_profile(ctx.get());
    }
    return print_ret(ret);
}

// With no context, publish_services makes its own and prints the ret line itself, so print_ret
// must not be called here as well.
int publish(const Args &) { return publish_services(nullptr); }

int unbind(const Args &)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    int ret = ctx ? yorvex_id_unbind_device(ctx.get(), 1) : ret_no_context;
    print_ret(ret);
    // Runs whether or not the unbind succeeded, even when there was no context; the exit status
    // stays that of the unbind.
    start_linkkeeper("stop");
    return ret;
}

int verify_device(const Args &args)
{
    char token[1024] = {0};
    // A failed read keeps its own code, while a token that was read but differs from the word
    // gives ret_usage (-1).
    int ret = yid_sys_get_device_token(token, sizeof token);
    if (ret == 0)
        ret = is(token, args[0]) ? 0 : ret_usage;
    std::memset(token, 0, sizeof token);
    return print_ret(ret);
}

int get_device_info(const Args &)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    device_info info = {};
    // The ret line comes first, and on failure it is the only output; the detail lines follow only
    // after a 0.
    int ret = print_ret(ycloud_get_device_info(ctx.get(), &info));
    if (ret != 0)
        return ret;
    char region[16] = {0}, mode[16] = {0};
    yid_sys_get_region(region, sizeof region);
    // Only "CHN" counts as china; any other region text, an empty one included, prints as global.
    std::printf("%s\n", is(region, "CHN") ? "region: china" : "region: global");
    yid_sys_get_bind_mode(mode, sizeof mode);
    std::printf("mode: %s\n", mode);
    std::printf("yid_account: %s\n", info.yid);
    std::printf("%s\n", info.status == YCLOUD_SIGNED_IN ? "yid_status: sign-in" : "yid_status: sign-out");
    std::printf("device_id: %s\n", info.device_id);
    std::printf("device_name: %s\n", info.device_name);
    // The organization lines appear only in centralized mode, so a reader of this output must not
    // expect them otherwise.
    if (is(mode, "centralized")) {
        char id[256] = {0}, name[512] = {0}, site_id[256] = {0}, site_name[512] = {0};
        yid_sys_get_organization_id(id, sizeof id);
        yid_sys_get_organization_name(name, sizeof name);
        yid_sys_get_organization_site_id(site_id, sizeof site_id);
        yid_sys_get_organization_site_name(site_name, sizeof site_name);
        std::printf("organization_id: %s\n", id);
        std::printf("organization_name: %s\n", name);
        std::printf("organization_site_id: %s\n", site_id);
        std::printf("organization_site_name: %s\n", site_name);
    }
    return ret;
}

int check_device_info(const Args &)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    return print_ret(nimbex_device_get_info(ctx.get()));
}

int change_name(const Args &args)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    // Copies the word into a writable buffer for the library call. The + 1 takes in the
    // terminating zero: "box" becomes 4 bytes.
    std::vector<char> name(args[0], args[0] + std::strlen(args[0]) + 1);
    return print_ret(yorvex_id_update_device_name(ctx.get(), name.data()));
}

int get_geoinfo(const Args &)
{
    ycloud_settings settings = {};
    Context ctx(ycloud_init_ctx(&settings));
    if (!ctx)
        return print_ret(ret_no_context);
    char geo[1024] = {0};
    int ret = print_ret(ycloud_get_geoinfo(ctx.get(), nullptr, geo, sizeof geo));
    if (ret == 0)
        std::printf("%s\n", geo);
    return ret;
}

int get_user_access_token(const Args &args)
{
    char device_id[256] = {0};
    yid_sys_get_yid_device_id(device_id, sizeof device_id);
    // This value stands unless a device id is found: with an empty id the token is never asked for
    // and the command ends with -3001.
    int ret = ret_no_device_id;
    char token[256] = {0};
    if (device_id[0] != '\0')
        // A token that cannot be read is reported as the failure it is, not as an empty token.
        ret = yid_sys_get_centralized_mode_access_token(args[0], token, sizeof token);
    print_ret(ret);
    if (ret == 0)
        std::printf("access_token: %s\n", token);
    std::memset(token, 0, sizeof token);
    return ret;
}

}  // namespace cloudctl
