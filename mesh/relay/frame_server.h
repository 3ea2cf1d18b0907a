// The relay's frame socket: local programs connect and send hivo_frames, usually one before
// they close; each whole frame is handed to the SON layer for the node its header names.
#pragma once

#include "connection_table.h"
#include "frame.h"
#include "unique_fd.h"

#include <cstdint>
#include <sys/epoll.h>

// Adds `fd` to the epoll set with `events` (the descriptor is also the user data).
int add_epoll(int epfd, uint32_t events, int fd);

// A connection is served until its client closes it or no byte came on it for this long.
constexpr int connection_idle_s = 5;
// Connections held open at once at most, fewer when the descriptor limit is low.
constexpr size_t max_connections = 256;

class frame_server {
public:
    frame_server();
    // Every connection still open gets a last read (its whole frames are forwarded) and is closed.
    ~frame_server();
    frame_server(const frame_server &) = delete;
    frame_server &operator=(const frame_server &) = delete;

    // Socket, listen, epoll set; false after logging the failed step.
    bool open();
    // Serves until keep_running is cleared or a fatal error; the exit code.
    int serve();

private:
    enum class stream_end { open, closed };
    struct read_result {
        stream_end end = stream_end::open;
        bool bytes = false;  // something arrived
    };

    bool accept_clients();
    // accept() failed with `error`: true when that is "not now" (handled), false when fatal.
    bool accept_not_now(int error);
    // Keeps a connection just accepted that stays open, with the part of a frame it sent.
    bool keep(int fd, uint16_t held);
    void serve_connection(int fd);
    // Reads what `fd` has, forwards each whole frame in order and keeps the part of one in
    // `part`/`held`; at the end of the stream also the last piece (see forward). `to_end`: read
    // until the end of the stream (a connection being closed), else at most a few calls.
    read_result receive(int fd, uint8_t *part, uint16_t &held, bool to_end);
    void forward(const uint8_t *bytes, size_t size);
    // Closes a kept connection: no more bytes accepted from its client, what came is read.
    void close_connection(connection &c);
    void close_idle(int64_t now);
    bool resume_listener(int64_t now);
    int wait_time(int64_t now);

    unique_fd listener_;
    unique_fd epoll_;
    connection_table connections_;
    size_t cap_ = max_connections;
    bool listening_ = true;       // the listener is armed in the epoll set
    int64_t resume_ms_ = 0;       // when a paused listener is armed again
    bool accept_logged_ = false;  // the current run of accept failures was logged
    bool cap_logged_ = false;     // the current stay at the cap was logged
    // A frame and the part of one before it, then two read areas of a few frames each.
    static constexpr size_t read_span = 4 * sizeof(hivo_frame);
    uint8_t area_[sizeof(hivo_frame) + 2 * read_span]{};
    uint8_t fresh_part_[sizeof(hivo_frame)]{};  // the part of a frame of a connection just accepted
    hivo_frame send_copy_{};
    epoll_event events_[64]{};
};
