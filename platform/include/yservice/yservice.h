// libyservice: the node's IPC service framework.
//
// A service is a named endpoint, the Unix stream socket /var/run/yservice/NAME under the node
// root. A caller connects, sends one request (a method name and a body) and gets one reply, or
// sees the connection closed without one. The service runs its handler once per request, in
// the thread that runs ys_start(), one request after the other.
//
// The handler owns what it is given: it releases the request buffer with ys_io_free() and
// closes the connection descriptor itself. It may hand both to a forked process, which then
// replies through its own copy of the descriptor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The wire protocol version a service speaks; the third argument of ys_create().
#define YS_PROTOCOL_VERSION 1

// Results of yservice_call().
#define YS_OK 0
#define YS_ERR_ARGS (-1)        // a service name that no socket can carry
#define YS_ERR_UNREACHABLE (-2) // nothing serves that name
#define YS_ERR_NOREPLY (-3)     // the connection ended (or timed out) without a reply

typedef struct ys_service ys_service;
typedef struct ys_io ys_io;

typedef void (*ys_handler)(const char *method, ys_io *io, int fd);

// Creates the service NAME and binds its socket. `max_pending` is how many connections are
// read at the same time (at least 1; later callers wait in the listen queue); `version` must be
// YS_PROTOCOL_VERSION. Returns NULL, with the cause in the system log, when the name is not a
// valid service name, another process serves it already, or the socket cannot be bound.
ys_service *ys_create(const char *name, int max_pending, uint64_t version, ys_handler handler);

// Serves requests until ys_stop(). Returns 0 after a stop, -1 on a failure of the socket.
int ys_start(ys_service *service);

// Makes ys_start() return after the request in hand. Safe in a signal handler. In a process
// forked from the serving one it only marks that process's copy.
void ys_stop(ys_service *service);

// Closes the service and removes its socket. NULL is ignored.
void ys_free(ys_service *service);

// Runs `handler` with the signal number when signal `sig` arrives. Returns 0, or -1.
int ys_signal(int sig, void (*handler)(int));

// The buffer's bytes from `offset` on, NUL-terminated (the request body until the buffer is
// rewritten); NULL when `offset` lies past its end.
const char *ys_io_read(ys_io *io, size_t offset);

// Sets the buffer's length to `size` bytes, keeping what fits and zero-filling the rest.
// ys_io_realloc(io, 0) empties it for a reply. Returns 0, or -1.
int ys_io_realloc(ys_io *io, size_t size);

// Appends `len` bytes. Returns 0, or -1.
int ys_io_write(ys_io *io, const void *data, size_t len);

// Sends the buffer's content as the reply of the request. A request has one reply: a second
// call fails. Returns 0, or -1 when the caller is gone or already answered.
int ys_reply(ys_io *io);

// Releases the buffer (not the connection descriptor). NULL is ignored.
void ys_io_free(ys_io *io);

#ifdef __cplusplus
}

#include <string>

// Calls METHOD of SERVICE with the body `args`. Synchronous: waits up to `timeout_ms` for the
// reply, which is stored in `reply`. Asynchronous (`async` true): returns once the request is
// delivered; `reply` is left as it is. Returns YS_OK or one of the YS_ERR_ codes above.
int yservice_call(std::string service, std::string method, std::string &args, std::string &reply,
                  bool async, int timeout_ms = 30000);
#endif
