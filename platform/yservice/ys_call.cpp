// The caller side: one connection per call, the request, and the reply when one is awaited.
#include "yservice.h"

#include "unique_fd.h"
#include "ys_wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

using clock_type = std::chrono::steady_clock;

// A deadline already passed gives 0, because a negative time-out would make poll wait without end.
// Fractions are cut, so 0.9 ms left also counts as 0.
int ms_left(clock_type::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
}

// Bounds the blocking connect and send, which do not look at the deadline themselves. 2500 ms
// becomes 2 s and 500000 us. A timeval of zero would mean no limit, so `timeout_ms` must be at
// least 1.
void set_time_limit(int fd, int timeout_ms)
{
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Connects; a connect cut short by a signal goes on in the background and is waited for.
bool connect_service(int fd, const sockaddr_un &addr, clock_type::time_point deadline)
{
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, ms_left(deadline)) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable does not prove that the connect succeeded; SO_ERROR holds its outcome. After
    // a time-out `revents` is still 0, which counts as failure.
    return (p.revents & POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Reads exactly `len` bytes before `deadline`.
bool recv_exact(int fd, char *buf, size_t len, clock_type::time_point deadline)
{
    while (len > 0) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left(deadline);
        // Checked in each round, so a peer that sends a byte now and then cannot stretch the wait
        // past the deadline.
        if (left == 0)
            return false;
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = recv(fd, buf, len, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool receive_reply(int fd, std::string &reply, clock_type::time_point deadline)
{
    char header[ys::reply_header_size];
    size_t len = 0;
    if (!recv_exact(fd, header, sizeof header, deadline) ||
        !ys::read_reply_head(header, sizeof header, len))
        return false;
    // The length has passed the `max_body` check by now, so a bad header cannot ask for a huge
    // buffer. `reply` is assigned only after the whole body has come in and keeps its old value on
    // failure.
    std::string body(len, '\0');
    if (!recv_exact(fd, body.data(), len, deadline))
        return false;
    reply = std::move(body);
    return true;
}

}  // namespace

int yservice_call(std::string service, std::string method, std::string &args, std::string &reply,
                  bool async, int timeout_ms)
{
    sockaddr_un addr;
    if (!ys::service_address(service, addr) || method.size() > ys::max_method ||
        method.find('\0') != std::string::npos || args.size() > ys::max_body)
        return YS_ERR_ARGS;
    if (timeout_ms <= 0)
        timeout_ms = 1;
    // Connecting and receiving share this one deadline: 300 ms spent on the connect out of 1000
    // leaves about 700 for the rest.
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);

    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return YS_ERR_UNREACHABLE;
    set_time_limit(fd.get(), timeout_ms);
    if (!connect_service(fd.get(), addr, deadline))
        return YS_ERR_UNREACHABLE;
    if (!ys::send_all(fd.get(), ys::encode_request(method, args)))
        return YS_ERR_NOREPLY;
    // Success here means only that the socket took the whole request, not that a handler ran.
    if (async)
        return YS_OK;
    return receive_reply(fd.get(), reply, deadline) ? YS_OK : YS_ERR_NOREPLY;
}
