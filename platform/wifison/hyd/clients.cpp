#include "clients.h"
#include "unix_address.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace hyd {

namespace {

constexpr int client_send_timeout_ms = 1000;  // a client that reads no events loses them

}  // namespace

bool client_listener::open(const std::string &path)
{
    // Bound and listening under a temporary name first, then renamed into place: a program
    // that sees the socket file can connect at once.
    std::string temporary = path + ".new." + std::to_string(getpid());
    sockaddr_un addr;
    if (!unix_address(temporary, addr)) {
        errno = ENAMETOOLONG;
        return false;
    }
    unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    unlink(temporary.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        return false;
    bound_socket sock;
    if (!sock.adopt(std::move(fd), temporary))
        return false;
    if (listen(sock.get(), 16) < 0 || !sock.rename_to(path))
        return false;  // the temporary goes with `sock`
    sock_ = std::move(sock);
    return true;
}

client_set::~client_set()
{
    for (auto &c : clients_)
        close(c.fd);
}

void client_set::accept_from(int listen_fd)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval timeout{client_send_timeout_ms / 1000, (client_send_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // With an empty mask the client gets no raised event until it registers.
    clients_.push_back({fd, 0});
}

void client_set::remove(int fd)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->fd == fd) {
            close(fd);
            clients_.erase(it);
            return;
        }
    }
}

client *client_set::find(int fd)
{
    for (auto &c : clients_)
        if (c.fd == fd)
            return &c;
    return nullptr;
}

// The type limit also keeps the shift defined: type 2 tests the mask value 4, type 31 the top bit.
// A client with a full queue can hold the loop for the 1 second send timeout before its event is
// dropped.
void client_set::raise(uint32_t type, const uint8_t *data, uint32_t len)
{
    if (type > son::MAX_EVENT_TYPE || len > son::DATA_MAX)
        return;
    son::son_event event;
    event.type = type;
    event.len = len;
    std::memcpy(event.data, data, len);
    for (auto &c : clients_) {
        if (!(c.registered & (1u << type)))
            continue;
        if (send(c.fd, &event, son::EVENT_HEAD + len, MSG_NOSIGNAL) < 0 && errno == EAGAIN)
            std::fprintf(stderr, "hyd: a client reads no events, one of type %u is lost\n", type);
    }
}

// Bypasses raise(), which would refuse this type, and ignores registrations; not waiting keeps a
// full client from delaying the stop.
void client_set::say_stopping()
{
    son::son_event event;
    event.type = son::EVENT_HYD_STOPPING;
    event.len = 0;
    for (auto &c : clients_)
        send(c.fd, &event, son::EVENT_HEAD, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace hyd
