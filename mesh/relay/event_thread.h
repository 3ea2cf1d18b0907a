/* The event thread of the relay, written in C: a cancellation unwinds no C++ frame of it, and
 * its clean-up handler runs as the C library registers it. The few steps that need the mesh
 * library are C++ helpers with C linkage, always called with cancellation off. */
#ifndef HIVO_RELAY_EVENT_THREAD_H
#define HIVO_RELAY_EVENT_THREAD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Thread function; its argument is the relay's listen_latch. */
void *hyd_event_receiver(void *latch);

/* C++ helpers (event_support.cpp). */
int relay_bind_event_socket(void);           /* create_and_bind_unix_socket on the event path */
void relay_open_latch(void *latch);          /* the event socket listens, or the thread gave up */
int relay_keep_running(void);
void relay_stop(void);                       /* clears keep_running */
/* Builds the event record of a SON event buffer into `record`; returns the record's size, or 0
 * when the buffer's len does not fit it (logged; nothing is sent). */
size_t relay_event_record(const void *event, void *record);

#define RELAY_EVENT_BUFFER_SIZE 1496
#define RELAY_EVENT_RECORD_SIZE 1500

#ifdef __cplusplus
}
#endif

#endif
