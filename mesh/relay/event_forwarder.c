/* The event thread: the reactor's connection on the event socket, and every SON event passed
 * on to it as one event record. */
#define _GNU_SOURCE
#include "event_thread.h"
#include "wifison.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

/* The log line convention of the mesh programs, priority 11 (user, error). */
#define LOG_E(fmt, ...) \
    syslog(LOG_USER | LOG_ERR, "[%s] [E] %s:%d " fmt, "hivo_relay", __func__, __LINE__, ##__VA_ARGS__)

struct receiver_state {
    int listen_fd;
    int conn_fd;
    void *buffer;
};

void cleanupHandler(void *arg)
{
    struct receiver_state *state = arg;
    if (state->buffer != NULL) {
        free(state->buffer);
        state->buffer = NULL;
    }
    if (state->conn_fd != -1) {
        close(state->conn_fd);
        state->conn_fd = -1;
    }
    if (state->listen_fd != -1) {
        close(state->listen_fd);
        state->listen_fd = -1;
    }
}

/* Cancellation acts only inside the three blocking waits (accept, the SON event, the send to
 * the reactor), never inside the log or an allocation. */
static void cancel_on(void)
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
}

static void cancel_off(void)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
}

/* Stop signals are the main thread's. */
static void block_stop_signals(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, NULL);
}

/* Under AddressSanitizer the thread function itself is not instrumented. A cancellation inside
 * the SON library leaves the shadow of the library's frames below this one marked as in use, and
 * the sanitizer's stack clean-up before the clean-up handler's unwind, which an instrumented
 * function would call there, trips the sanitizer's own stack check and ends the relay. */
#if defined(__SANITIZE_ADDRESS__)
#define EVENT_THREAD_ATTRIBUTES __attribute__((no_sanitize_address))
#else
#define EVENT_THREAD_ATTRIBUTES
#endif

EVENT_THREAD_ATTRIBUTES void *hyd_event_receiver(void *latch)
{
    cancel_off();
    block_stop_signals();

    int fd = relay_bind_event_socket();
    if (fd == -1) {
        LOG_E("create_and_bind_unix_socket failed\n");
        relay_open_latch(latch);
        return NULL;
    }
    if (listen(fd, 1) < 0) {
        LOG_E("Listen failed\n");
        close(fd);
        relay_open_latch(latch);
        return NULL;
    }
    relay_open_latch(latch);

    struct receiver_state state = {fd, -1, NULL};
    /* Installed before the wait for the reactor, so a cancellation there closes the socket. */
    pthread_cleanup_push(cleanupHandler, &state);
    cancel_on();
    int conn = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
    cancel_off();
    if (conn < 0) {
        LOG_E("Accept failed\n");
    } else {
        state.conn_fd = conn;
        unsigned char record[RELAY_EVENT_RECORD_SIZE];
        while (relay_keep_running()) {
            void *buffer = calloc(1, RELAY_EVENT_BUFFER_SIZE);
            if (buffer == NULL) {
                LOG_E("NULL\n");
                continue;
            }
            state.buffer = buffer;
            cancel_on();
            int result = wifison_event_get(buffer);
            cancel_off();
            if (result == WIFISON_SOCKET_ERROR) {
                LOG_E("EVENT_SOCKET_ERROR\n");
                relay_stop();
                break; /* the clean-up handler frees the buffer */
            }
            size_t size = result == WIFISON_EVENT ? relay_event_record(buffer, record) : 0;
            if (size > 0) {
                cancel_on();
                ssize_t sent = send(conn, record, size, MSG_NOSIGNAL);
                cancel_off();
                if (sent != (ssize_t)size) {
                    LOG_E("Device state response to ERROR: %s\n", strerror(sent < 0 ? errno : EPIPE));
                    relay_stop();
                }
            }
            free(buffer);
            state.buffer = NULL;
        }
    }
    pthread_cleanup_pop(1);
    return NULL;
}
