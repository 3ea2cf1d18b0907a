// The relay's frame socket: local programs connect, send one hivo_frame and close; each frame
// is handed to the SON layer for the node its header names.
#pragma once

#include "frame.h"
#include "unique_fd.h"

#include <cstdint>
#include <sys/epoll.h>
#include <vector>

// Adds `fd` to the epoll set with `events` (the descriptor is also the user data).
int add_epoll(int epfd, uint32_t events, int fd);

// The client connections that are open; they are closed on every way out.
class client_table {
public:
    client_table();
    ~client_table();
    client_table(const client_table &) = delete;
    client_table &operator=(const client_table &) = delete;

    void add(int fd);
    void close(int fd);

private:
    std::vector<bool> open_;
};

class frame_server {
public:
    // Socket, listen, epoll set; false after logging the failed step.
    bool open();
    // Serves until keep_running is cleared or a fatal error; the exit code.
    int serve();

private:
    enum class receive_result { done, nothing_yet, closed };

    bool accept_clients();
    // Reads the frame of a connection just accepted, when it is there, and closes it; else
    // registers it. False when the registration failed.
    bool take_first_frame(int fd);
    receive_result receive(int fd);
    void forward(ssize_t received);

    unique_fd listener_;
    unique_fd epoll_;
    client_table clients_;
    uint8_t received_[sizeof(hivo_frame) + 1]{};
    hivo_frame send_copy_{};
    epoll_event events_[64]{};
};
