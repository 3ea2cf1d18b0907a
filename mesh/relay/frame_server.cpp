#include "frame_server.h"

#include "hivo_log.h"
#include "relay.h"
#include "wifison.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_relay";

namespace {

constexpr int backlog = 10;
// Connections taken on one readiness of the listener at most, so that connections waiting in
// the epoll set and a cleared keep_running are still seen under a steady stream of senders.
constexpr int accept_burst = 64;
constexpr int wait_ms = 1000;
constexpr uint32_t client_events = EPOLLIN | EPOLLET;  // 0x80000001

}  // namespace

int add_epoll(int epfd, uint32_t events, int fd)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    int rc = epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    if (rc == -1)
        LOG_E("epoll_ctl() failed: %s\n", strerror(errno));
    return rc;
}

client_table::client_table()
{
    rlimit limit{};
    rlim_t n = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    open_.resize(n == RLIM_INFINITY || n > (1u << 20) ? (1u << 20) : n);
}

client_table::~client_table()
{
    for (size_t fd = 0; fd < open_.size(); ++fd)
        if (open_[fd])
            ::close(static_cast<int>(fd));
}

void client_table::add(int fd)
{
    if (static_cast<size_t>(fd) >= open_.size())
        open_.resize(static_cast<size_t>(fd) + 1);
    open_[static_cast<size_t>(fd)] = true;
}

void client_table::close(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= open_.size() || !open_[static_cast<size_t>(fd)])
        return;
    open_[static_cast<size_t>(fd)] = false;
    ::close(fd);
}

bool frame_server::open()
{
    listener_.reset(create_and_bind_unix_socket(HIVO_MSG_SERVER_PATH));
    if (!listener_) {
        LOG_E("create_and_bind_unix_socket() failed\n");
        return false;
    }
    if (make_socket_non_blocking(listener_.get()) == -1)
        return false;
    if (listen(listener_.get(), backlog) < 0) {
        LOG_E("listen() failed\n");
        return false;
    }
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) {
        LOG_E("epoll_create1() failed");
        return false;
    }
    return add_epoll(epoll_.get(), EPOLLIN, listener_.get()) != -1;
}

int frame_server::serve()
{
    while (keep_running) {
        int ready = epoll_wait(epoll_.get(), events_, 64, wait_ms);
        if (ready == -1) {
            // A stop signal interrupts the wait: an orderly stop, not an error. An interruption
            // without one (the relay was stopped and continued, or a debugger attached) is no
            // reason to end.
            if (errno == EINTR) {
                if (keep_running)
                    continue;
                return 0;
            }
            LOG_E("epoll_wait()\n");
            return -1;
        }
        for (int i = 0; i < ready; ++i) {
            uint32_t mask = events_[i].events;
            int fd = events_[i].data.fd;
            if (mask & EPOLLERR) {
                LOG_E("epoll error. events=%u\n", mask);
                if (fd == listener_.get()) {
                    keep_running = 0;
                    return -1;
                }
                clients_.close(fd);
                continue;
            }
            if (!keep_running)
                return 0;
            if ((mask & EPOLLIN) && fd == listener_.get()) {
                if (!accept_clients())
                    return -1;
            } else if (mask & EPOLLIN) {
                if (receive(fd) == receive_result::closed)
                    continue;
            }
            if ((mask & EPOLLHUP) && fd != listener_.get())
                clients_.close(fd);
        }
    }
    return 0;
}

bool frame_server::accept_clients()
{
    // The accept queue is drained until it is empty: one wake-up of the loop per burst of
    // senders instead of one per sender, and none for senders that connect meanwhile.
    for (int taken = 0; taken < accept_burst; ++taken) {
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            LOG_E("accept() failed\n");
            return false;
        }
        clients_.add(fd);
        if (!take_first_frame(fd))
            return false;
    }
    return true;
}

bool frame_server::take_first_frame(int fd)
{
    // A sender connects, sends its frame and closes: the frame is mostly there by the time the
    // connection is accepted. It is read then, and the connection is done with; only a
    // connection whose frame has not come yet waits in the epoll set.
    switch (receive(fd)) {
    case receive_result::nothing_yet:
        return add_epoll(epoll_.get(), client_events, fd) != -1;
    case receive_result::done:
        clients_.close(fd);
        return true;
    case receive_result::closed:
        return true;
    }
    return true;
}

frame_server::receive_result frame_server::receive(int fd)
{
    std::memset(&send_copy_, 0, sizeof send_copy_);
    // One byte more than a frame: a second frame behind the first shows in the same call.
    ssize_t n = recv(fd, received_, sizeof received_, 0);
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return receive_result::nothing_yet;
    if (n == -1) {
        // A broken connection ends only that connection.
        LOG_E("Read failed\n");
        clients_.close(fd);
        return receive_result::closed;
    }
    if (n == 0) {
        clients_.close(fd);
        return receive_result::closed;
    }
    if (static_cast<size_t>(n) <= sizeof(hivo_frame)) {
        forward(n);
        return receive_result::done;
    }
    // One frame per connection: what follows it is dropped with the connection.
    forward(static_cast<ssize_t>(sizeof(hivo_frame)));
    LOG_E("More than one frame on a connection, not forwarded\n");
    clients_.close(fd);
    return receive_result::closed;
}

void frame_server::forward(ssize_t received)
{
    wire_record frame;
    if (!read_sender_frame(received_, static_cast<size_t>(received), frame)) {
        LOG_E("Bad frame (len %d, %zd bytes received), not forwarded\n", frame.len, received);
        return;
    }
    send_copy_.kind = frame.word;
    send_copy_.len = static_cast<uint32_t>(frame.len);
    std::memcpy(send_copy_.data, frame.data, static_cast<size_t>(frame.len));
    uint64_t type;
    std::memcpy(&type, send_copy_.data + offsetof(hivo_header, ftype), sizeof type);
    wifison_data_send(send_copy_.data, frame.len, type);
}
