// cloudctl: one command per run against the cloud client library. Each command prints its
// result as "ret: %d\n" and the program ends with that result as its exit status.
#pragma once

#include "ycloud.h"
#include "text_field.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cloudctl {

// The tool's own result codes.
const int ret_usage = -1;           // usage, or a device token that does not match
const int ret_no_device_id = -3001; // get_user_access_token on a device without a cloud id
const int ret_no_context = -3002;   // the library gave no context

using Args = std::vector<const char *>;  // the words after the command word

// A context released with ycloud_cleanup_ctx whichever way the command ends.
class Context {
public:
    explicit Context(ycloud_ctx *ctx) : ctx_(ctx) {}
    ~Context() { release(); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ycloud_ctx *get() const { return ctx_; }
    ycloud_ctx *operator->() const { return ctx_; }
    explicit operator bool() const { return ctx_ != nullptr; }
    void release()
    {
        if (ctx_ != nullptr)
            ycloud_cleanup_ctx(ctx_);
        ctx_ = nullptr;
    }

private:
    ycloud_ctx *ctx_;
};

int print_ret(int ret);

// Starts "/usr/Tethra/bin/linkkeeper WORD" in the background, its output discarded.
void start_linkkeeper(const char *word);

// Whether the first device the service lists under `name` is this device; its device id
// goes to `device_id` (of `size` bytes) when one is given.
bool device_listed_as_self(ycloud_ctx *ctx, const char *name, char *device_id, size_t size);
// Publishes the web administration service and its ports. Without a context it makes and
// releases its own and prints the ret line. Restarts linkkeeper in any case.
int publish_services(ycloud_ctx *ctx);
// Stores the dynamic DNS mode with its address or interface and tells the agent.
void apply_ddns_config(const char *mode, const char *value);

int report_uninit_device_info(const Args &args);
int signin(const Args &args);
int available(const Args &args);
int bind(const Args &args);
int publish(const Args &args);
int enable_ddns(const Args &args);
int set_ddns_config(const Args &args);
int get_ddns_config(const Args &args);
int verify_device(const Args &args);
int get_device_info(const Args &args);
int update_device_info(const Args &args);
int check_device_info(const Args &args);
int unbind(const Args &args);
int get_wan_ip(const Args &args);
int get_geoinfo(const Args &args);
int change_name(const Args &args);
int change_region(const Args &args);
int switch_to_centralized_mode(const Args &args);
int get_user_access_token(const Args &args);

}  // namespace cloudctl
