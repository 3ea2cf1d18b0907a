/*
 * libycloud: the cloud client library of the node. cloudctl and pushctl make every account,
 * binding, dynamic DNS and push operation as one call into it.
 *
 * Conventions:
 * - Operations return 0 on success and an error code otherwise (nimbex_get_ddns_status and the
 *   address checks return a truth value).
 * - Text comes back in zeroed caller buffers passed as (buffer, capacity), NUL-terminated.
 * - Text fields of the records below hold the stated number of characters plus the NUL.
 * - JSON values are json-c objects; the caller releases one it receives with json_object_put.
 */
#ifndef YCLOUD_H
#define YCLOUD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* Error codes callers act on. */
#define YCLOUD_ERR_DEVICE_NOT_FOUND 1020001 /* nimbex_device_update_info: reset the context */
#define YCLOUD_ERR_NAME_IN_USE 1020002      /* yorvex_id_is_device_name_available */

/* Text lengths (characters, without the NUL). */
#define YCLOUD_YID_LEN 254
#define YCLOUD_TOKEN_LEN 256
#define YCLOUD_VALID_PERIOD_LEN 31
#define YCLOUD_SCOPE_LEN 32
#define YCLOUD_IFNAME_LEN 32
#define YCLOUD_DEVICE_ID_LEN 256
#define YCLOUD_DEVICE_TOKEN_LEN 1023
#define YCLOUD_DEVICE_NAME_LEN 127
#define YCLOUD_HOST_LEN 255 /* ycloud_util_get_host writes at most this plus the NUL */

/* ------------------------------------------------------------------------------------------ */
/* Context                                                                                     */

/* Options of a context made by ycloud_init_ctx; zero-filled means the library's defaults. The
 * caller owns it and keeps it alive until the context is released. */
typedef struct ycloud_settings {
    int timeout_seconds;   /* time allowed for one request to the service; 0: default */
    char server_host[256]; /* service host; empty: the region's default host */
} ycloud_settings;

/* One context per command. The tools read and write the fields below directly. */
typedef struct ycloud_ctx {
    char yid[YCLOUD_YID_LEN + 1];                          /* account name */
    char access_token[YCLOUD_TOKEN_LEN + 1];
    char refresh_token[YCLOUD_TOKEN_LEN + 1];
    char token_valid_period[YCLOUD_VALID_PERIOD_LEN + 1];  /* seconds, decimal text */
    int64_t last_update_token_time;                        /* Unix time, seconds */
    char bind_scope[YCLOUD_SCOPE_LEN + 1];                 /* "public" before every bind */
    char ddns_interface[YCLOUD_IFNAME_LEN + 1];
    char device_id[YCLOUD_DEVICE_ID_LEN + 1];              /* the device's cloud id */
    char device_token[YCLOUD_DEVICE_TOKEN_LEN + 1];        /* the device's own credential */
    const ycloud_settings *settings;                       /* null for ycloud_init_ctx_ex */
} ycloud_ctx;

/* A context that holds no account yet; calls that need one use the stored account. */
ycloud_ctx *ycloud_init_ctx(const ycloud_settings *settings);
/* A context that already holds the stored account, tokens, valid period and update time. */
ycloud_ctx *ycloud_init_ctx_ex(void);
/* Releases either kind; a null context is skipped. */
void ycloud_cleanup_ctx(ycloud_ctx *ctx);
/* Drops what the context caches and reloads the stored account and tokens into it. */
int reset_ycloud_ctx_conf(ycloud_ctx *ctx);
/* Puts a token into the context and into the stored settings. */
int ycloud_set_auth_token(ycloud_ctx *ctx, const char *token);
int ycloud_set_refresh_token(ycloud_ctx *ctx, const char *token);

/* ------------------------------------------------------------------------------------------ */
/* Device record, device list, organizations, region hosts, location                          */

#define YCLOUD_SIGNED_IN '3'

typedef struct device_info {
    char yid[YCLOUD_YID_LEN + 1];             /* account name */
    char status;                              /* YCLOUD_SIGNED_IN when signed in */
    char device_id[YCLOUD_DEVICE_ID_LEN + 1];
    char device_name[YCLOUD_DEVICE_NAME_LEN + 1];
} device_info;

int ycloud_get_device_info(ycloud_ctx *ctx, device_info *info);
/* The devices the service lists under `name` (every device when null or empty), as
 * {"result":[{"device_id":..., "name":..., "info":{"hw_serial_number":...}}, ...]}.
 * `filter` is reserved and passed as null. */
int ycloud_device_list(ycloud_ctx *ctx, const char *filter, const char *name,
                       struct json_object **list);
/* Reports a device that is not set up yet; status is "uninit", "complete" or "offline". */
int ycloud_report_uninit_device(ycloud_ctx *ctx, const char *status, char *reply, size_t size);
int ycloud_organization_auth_user(ycloud_ctx *ctx, const char *yid, const char *password);
/* site_id may be null. */
int ycloud_organization_bind_device(ycloud_ctx *ctx, const char *organization_id,
                                    const char *site_id, const char *device_name);
/* Location of the device as JSON text; `lookup` is reserved and passed as null. */
int ycloud_get_geoinfo(ycloud_ctx *ctx, const char *lookup, char *out, size_t size);
/* Host of a service for a region ("GLB", "CHN"; null: the stored region), at most
 * YCLOUD_HOST_LEN characters written to `host`. */
int ycloud_util_get_host(const char *service, const char *region, char *host);
/* Tells the dynamic DNS agent how the address is found: 0 auto, 1 manual, 2 interface. */
int ycloud_util_notify_porter(int code);

/* ------------------------------------------------------------------------------------------ */
/* Account                                                                                     */

int yorvex_id_signin(ycloud_ctx *ctx, const char *yid, const char *password);
int yorvex_id_auth_user(ycloud_ctx *ctx, const char *yid, const char *password);
/* YCLOUD_ERR_NAME_IN_USE when a device of the service holds the name; organization_id is
 * the scope of the check, empty for the whole service. */
int yorvex_id_is_device_name_available(ycloud_ctx *ctx, const char *device_name,
                                       const char *organization_id);
int yorvex_id_bind_device(ycloud_ctx *ctx, const char *device_name);
/* Binds the device record `device_id` (this device's) to the signed-in account again. */
int yorvex_id_rebind_device(ycloud_ctx *ctx, const char *device_id, const char *device_name,
                            int force);
/* remove_record 1: the service forgets the device record; 0: it keeps the record, unowned. */
int yorvex_id_unbind_device(ycloud_ctx *ctx, int remove_record);
int yorvex_id_get_profile(ycloud_ctx *ctx);
int yorvex_id_update_device_name(ycloud_ctx *ctx, char *device_name);

/* ------------------------------------------------------------------------------------------ */
/* Published services and dynamic DNS                                                          */

typedef struct service_entry {
    char name[33];
    char variant[33];
    char path[255];
    int enabled;    /* 1: the service is offered */
    int restricted; /* 1: only the owner may reach it */
} service_entry;

typedef struct service_port_entry {
    char name[33];
    char variant[33];
    char protocol[8]; /* "TCP" or "UDP" */
    uint16_t port;
    uint16_t port_end; /* last port of the range; equal to port for one port */
} service_port_entry;

int nimbex_update_published_service(ycloud_ctx *ctx, const service_entry *entries, int count);
int nimbex_update_service_port(ycloud_ctx *ctx, const service_port_entry *entries, int count);
/* Checks the device record with the service and takes the device name it holds. */
int nimbex_device_get_info(ycloud_ctx *ctx);
/* Sends the device's address to the service; writes the next check time to *next_check. */
int nimbex_device_update_info(ycloud_ctx *ctx, int64_t *next_check);
int nimbex_set_ddns_status(ycloud_ctx *ctx, int enabled);
/* Nonzero when dynamic DNS is on; `ctx` may be null. */
int nimbex_get_ddns_status(ycloud_ctx *ctx);

/* ------------------------------------------------------------------------------------------ */
/* Stored settings of the device                                                               */

/* Getters write the stored text, return 0, or an error code when the setting is not stored or
 * does not fit (the buffer is left empty then). */
int yid_sys_get_yid(char *out, size_t size);
int yid_sys_set_yid(const char *value);
int yid_sys_get_access_token(char *out, size_t size);
int yid_sys_get_refresh_token(char *out, size_t size);
int yid_sys_get_token_valid_period(char *out, size_t size);
int yid_sys_set_token_valid_period(const char *value);
int yid_sys_get_last_update_token_time(char *out, size_t size);
int yid_sys_set_last_update_token_time(const char *value);
int yid_sys_get_bind_mode(char *out, size_t size); /* "standalone", "centralized" */
int yid_sys_set_bind_mode(const char *value);
int yid_sys_get_region(char *out, size_t size); /* "GLB", "CHN" */
int yid_sys_set_config_region(const char *value);
int yid_sys_get_organization_id(char *out, size_t size);
int yid_sys_set_organization_id(const char *value);
int yid_sys_get_organization_name(char *out, size_t size);
int yid_sys_set_organization_name(const char *value);
int yid_sys_get_organization_site_id(char *out, size_t size);
int yid_sys_set_organization_site_id(const char *value);
int yid_sys_get_organization_site_name(char *out, size_t size);
int yid_sys_set_organization_site_name(const char *value);
int yid_sys_get_device_token(char *out, size_t size);
int yid_sys_set_device_token(const char *value);
int yid_sys_get_yid_device_id(char *out, size_t size);
int yid_sys_set_yid_device_id(const char *value);
int yid_sys_get_device_name(char *out, size_t size);
int yid_sys_set_device_name(const char *value);
int yid_sys_get_hw_serial_number(char *out, size_t size); /* the board's serial number */
int yid_sys_get_conf_hw_serial_number(char *out, size_t size);
int yid_sys_set_conf_hw_serial_number(void); /* records the board's serial as configured */
int yid_sys_get_skyset_http_port(char *out, size_t size);
int yid_sys_set_skyset_http_port(const char *value);
int yid_sys_get_skyset_https_port(char *out, size_t size);
int yid_sys_set_skyset_https_port(const char *value);
int yid_sys_get_ycloud_ver(char *out, size_t size);
int yid_sys_set_ycloud_ver(const char *value);
int yid_sys_get_ddns_mode(char *out, size_t size); /* "auto", "manual", "interface" */
int yid_sys_set_ddns_mode(const char *value);
int yid_sys_get_ddns_interface(char *out, size_t size);
int yid_sys_set_ddns_interface(const char *value);
/* Slot 1: the IPv4 address of manual mode; slot 0: reserved, kept empty. */
int yid_sys_get_manual_ddns(int slot, char *out, size_t size);
int yid_sys_set_manual_ddns(int slot, const char *value);
/* Slot 0 last check time, 1 last update time, 3 next check time (Unix seconds);
 * slot 2 last update status (a result code). Read back as decimal text. */
int yid_sys_get_ddns_update_time(int slot, char *out, size_t size);
int yid_sys_set_ddns_update_time(int slot, int64_t value);
/* External address as the service sees it: slot 0 the preferred one (IPv6 when there is
 * one), slot 1 the IPv4 address. */
int yid_sys_get_external_ip(int slot, char *out, size_t size);
/* The same for the address found on one interface ("" for the default route's). */
int yid_sys_get_tmp_external_ip(const char *interface, int slot, char *out, size_t size);
/* Tokens of an organization member signed in on this device (centralized mode). */
int yid_sys_get_centralized_mode_access_token(const char *yid, char *out, size_t size);
int yid_sys_set_centralized_mode_access_token(const char *yid, const char *token);
int yid_sys_get_centralized_mode_refresh_token(const char *yid, char *out, size_t size);
int yid_sys_set_centralized_mode_refresh_token(const char *yid, const char *token);

/* Truth values. */
int util_is_valid_ipv4(const char *text);
int util_is_valid_ipv6(const char *text);

/* ------------------------------------------------------------------------------------------ */
/* Push receivers and notifications                                                            */

#define YCLOUD_PAIR_ID_LEN 64
#define YCLOUD_PUSH_MAX 256 /* receivers per list page, pair ids per request */

typedef struct receiver_property {
    char receiver_reg_id[301];
    char receiver_device_name[129];
    char receiver_os_type[33];
    char receiver_app_id[65];
    char receiver_app_version[17];
    char receiver_device_type[129];
    char receiver_os_version[33];
    int32_t enabled; /* 1 enabled, 0 disabled; -1 in an update: leave unchanged */
    char source_id[65];
    char receiver_user_id[65];
    char receiver_user_type[17];
    char receiver_locale[9];
    char receiver_type[17];
} receiver_property;

typedef struct receiver_entry {
    receiver_property property;
    char pair_id[YCLOUD_PAIR_ID_LEN + 1];
    char receiver_app_name[129];
    char receiver_app_display_name[129];
    char created_at[65];
    char updated_at[65];
    char user_id[65];
    int32_t reg_id_status;
    char str_reg_id_status[20];
} receiver_entry;

typedef struct receiver_list {
    receiver_entry entries[YCLOUD_PUSH_MAX];
    uint64_t count;
} receiver_list;

typedef struct push_request {
    char source_id[65];
    char message[1025];
    char pair_ids[YCLOUD_PUSH_MAX][YCLOUD_PAIR_ID_LEN + 1];
    uint64_t pair_id_count;
    char data[1025];
    char title[201];
    char android[1025];
    char apns[1025];
    char im[1025];
} push_request;

typedef struct push_failure {
    char pair_id[YCLOUD_PAIR_ID_LEN + 1];
    char message[131];
    int32_t code;
} push_failure;

typedef struct push_result {
    push_failure failed[YCLOUD_PUSH_MAX];
    uint64_t count;
} push_result;

/* Writes the new receiver's pair id (YCLOUD_PAIR_ID_LEN characters at most) to pair_id. */
int ycloud_generic_add_receiver_device(const receiver_property *property, char *pair_id);
int ycloud_generic_update_receiver_device(const char *pair_id, const receiver_property *property);
int ycloud_generic_delete_receiver_device(const char *pair_id);
int ycloud_generic_get_receiver_device_list(const char *source_id, int offset, int limit,
                                            receiver_list *list);
/* `file_path` is null; the message is the request's. */
int ycloud_generic_send_push_notification_ex(const push_request *request, push_result *result,
                                             const char *file_path, int sync);
/* The message is the content of the file `file_path`. */
int ycloud_generic_send_push_notification_by_file_ex(const push_request *request,
                                                     push_result *result, const char *file_path,
                                                     int sync);

/* ------------------------------------------------------------------------------------------ */
/* JSON printers: one document a line on standard output                                       */

void json_output_print(struct json_object *obj);
/* {"code":code,"message":message} */
void json_output_print_general_msg(int code, const char *message);
/* {"code":code,"message":message,"result":result} */
void json_output_print_general_result(int code, const char *message, const char *result);

#ifdef __cplusplus
}
#endif

#endif
