// The node's programs connected to hyd through the SON library, each with the event types
// it registered.
#pragma once

#include "bound_socket.h"
#include "son_wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hyd {

class client_listener {
public:
    client_listener() = default;
    client_listener(const client_listener &) = delete;
    client_listener &operator=(const client_listener &) = delete;

    // Listens at `path`; the socket file appears there only once it accepts connections.
    bool open(const std::string &path);
    int fd() const { return sock_.get(); }

private:
    bound_socket sock_;
};

struct client {
    int fd;
    uint32_t registered;  // bit n: event type n
};

class client_set {
public:
    client_set() = default;
    ~client_set();
    client_set(const client_set &) = delete;
    client_set &operator=(const client_set &) = delete;

    void accept_from(int listen_fd);
    void remove(int fd);
    std::vector<client> &all() { return clients_; }
    client *find(int fd);

    // Raises one event to every client registered for its type.
    void raise(uint32_t type, const uint8_t *data, uint32_t len);
    // Tells every client that hyd stops in order.
    void say_stopping();

private:
    std::vector<client> clients_;
};

}  // namespace hyd
