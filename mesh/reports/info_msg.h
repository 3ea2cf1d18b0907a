/* The report handler as the Wi-Fi information service calls it, with C linkage, so that a
 * service written in C or C++ can use it: one call per node report that the reactor forwarded,
 * with the handler's settings in the library's globals.
 *
 *   dest = 1;                                   mode: 0 store, 1 store and cache, other: nothing
 *   fw_ver[0..3] = the central node's firmware version (major, minor, patch, build)
 *   wifi_conf_ver = the central node's Wi-Fi settings version
 *   yredis_init_conn("127.0.0.1", 6379, 2);     before a report in mode 1
 *   handle_info_msg(&type, unit + 14, unit);    per 1488-byte unit: type pair, payload, sender
 *
 * The handler reads the payload as the 1474 bytes that follow the header in a unit: list
 * entries beyond them are never read. The C++ form with the settings in a report_context
 * (node_report.h) is the same handler. */
#ifndef HIVO_INFO_MSG_H
#define HIVO_INFO_MSG_H

#ifdef __cplusplus
#include "frame.h"

#include <cstdint>
extern "C" {
#else
#include <stdint.h>

typedef struct __attribute__((packed)) hivo_msg_type {
    uint32_t ftype; /* message group */
    uint32_t atype; /* message kind within the group */
} hivo_msg_type;

extern uint16_t fw_ver[4];     /* the central node's firmware: major, minor, patch, build */
extern uint32_t wifi_conf_ver; /* the central node's Wi-Fi settings version */
#endif

extern uint32_t dest;   /* 0 store in the database, 1 also in the cache, other: do nothing */
extern char br_lan[12]; /* "br_" and the managed network; filled on first use */

/* Handles one report by type->atype: 4 status, 5 radios, 6 clients. `payload` points to the
 * report's payload, readable for 1474 bytes; `mac` to the six raw bytes of the sending node's
 * MAC address, or NULL when the caller does not know the sender. */
void handle_info_msg(const hivo_msg_type *type, const void *payload, const uint8_t *mac);

/* br_lan, filled on first use from "uci get repacd.repacd.ManagedNetwork". */
char *get_managed_bridge(void);

/* Opens the Redis pool of the report cache: 0 on success, -1 on failure (logged). */
int yredis_init_conn(const char *host, uint16_t port, int pool_size);

/* A service that handles the reports waiting for it as one batch may hold the settings push
 * meanwhile: while held, a report at another settings version only marks the push due, and
 * handle_info_push_held() runs it once (1 then, 0 when none was due). */
void handle_info_hold_push(int hold);
int handle_info_push_held(void);

#ifdef __cplusplus
}
#endif

#endif
