/* The Wi-Fi SON event library: messages to other nodes and events from the node's hyd. */
#ifndef WIFISON_H
#define WIFISON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffer wifison_event_get fills: u32 type, u32 len, 1488 data bytes. */
#define WIFISON_EVENT_SIZE 1496

/* Possible results of wifison_event_get. */
#define WIFISON_EVENT 0
#define WIFISON_NO_EVENT 1
#define WIFISON_SOCKET_ERROR 2

int wifison_event_init(void);                 /* -1 on failure */
int wifison_event_register(int type);          /* result ignored by callers */
int wifison_event_deregister(int type);        /* result ignored by callers */
int wifison_event_deinit(void);                /* result ignored by callers */
int wifison_event_get(void *event_buf);        /* 1496-byte buffer; 0 event, 2 socket error */
int wifison_data_send(const void *data, int len, uint64_t msg_type); /* result ignored */

#ifdef __cplusplus
}
#endif

#endif
