#include "frame_server.h"

#include "hivo_log.h"
#include "relay.h"
#include "wifison.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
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
constexpr int64_t idle_ms = connection_idle_s * 1000;
// Descriptors kept free below the limit for the relay's own work: the watchdog's commands,
// the log, the event socket.
constexpr size_t descriptor_reserve = 32;
// When the descriptors run out anyway, the cap comes down to leave this many free.
constexpr size_t descriptor_margin = 16;
// How long the listener rests after an accept that found no memory or no descriptor to give.
constexpr int64_t accept_pause_ms = 100;
// Reads of one connection in one pass of the loop at most: a client that sends without pause
// does not hold up the others (kept connections are level-triggered, it is seen again).
constexpr int reads_per_pass = 8;
constexpr size_t frame_size = sizeof(hivo_frame);

int64_t monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The cap for the descriptor limit: max_connections, or fewer so that the reserve stays free.
size_t cap_for_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return max_connections;
    if (limit.rlim_cur <= descriptor_reserve + 1)
        return 1;
    return std::min<size_t>(max_connections, static_cast<size_t>(limit.rlim_cur) - descriptor_reserve);
}

bool not_now(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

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

frame_server::frame_server() : connections_(max_connections) {}

frame_server::~frame_server()
{
    while (connection *c = connections_.oldest())
        close_connection(*c);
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
    cap_ = cap_for_limit();
    LOG_I("Holding at most %zu connections, each until its client closes it or it is idle for %d s\n", cap_,
          connection_idle_s);
    return add_epoll(epoll_.get(), EPOLLIN, listener_.get()) != -1;
}

int frame_server::serve()
{
    while (keep_running) {
        int64_t now = monotonic_ms();
        close_idle(now);
        if (!resume_listener(now))
            return -1;
        int ready = epoll_wait(epoll_.get(), events_, 64, wait_time(now));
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
                if (connection *c = connections_.find(fd))
                    close_connection(*c);
                continue;
            }
            if (!keep_running)
                return 0;
            if (fd == listener_.get()) {
                if ((mask & EPOLLIN) && !accept_clients())
                    return -1;
            } else if (mask & (EPOLLIN | EPOLLHUP)) {
                // A hang-up is read like data: the read finds the end of the stream after what
                // is still queued.
                serve_connection(fd);
            }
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
            int error = errno;
            if (!accept_not_now(error))
                return false;
            if (!listening_)
                return true;
            continue;  // room was made: the connection waiting is taken now
        }
        accept_logged_ = false;
        // A sender connects, sends its frame and closes: the frame and the end of the stream
        // are mostly there by the time the connection is accepted. They are read at once and
        // the connection is done with; only a connection that stays open is kept.
        uint16_t held = 0;
        if (receive(fd, fresh_part_, held, false).end == stream_end::closed) {
            ::close(fd);
            continue;
        }
        if (!keep(fd, held))
            return false;
    }
    return true;
}

bool frame_server::accept_not_now(int error)
{
    if (!not_now(error)) {
        LOG_E("accept() failed\n");
        return false;
    }
    // The descriptors ran out below the cap (a lower limit, or others took them): the cap
    // comes down so that some stay free, and the oldest idle connections make the room.
    size_t closed = 0;
    size_t held = connections_.size();
    if ((error == EMFILE || error == ENFILE) && held > 0) {
        cap_ = std::min(cap_, held > descriptor_margin ? held - descriptor_margin : size_t(1));
        for (; connections_.size() >= cap_ && connections_.size() > 0; ++closed)
            close_connection(*connections_.oldest());
    }
    if (closed == 0) {
        // Nothing of ours to give back: the listener rests a little, the connections wait in
        // its queue.
        epoll_event ev{};
        ev.data.fd = listener_.get();
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev) == -1) {
            LOG_E("epoll_ctl() failed: %s\n", strerror(errno));
            return false;
        }
        listening_ = false;
        resume_ms_ = monotonic_ms() + accept_pause_ms;
    }
    // Logged after the room was made: the log may need a descriptor of its own.
    if (!accept_logged_) {
        accept_logged_ = true;
        if (closed > 0)
            LOG_E("accept() failed: %s, not now: %zu idle connections closed, holding at most %zu from now on\n",
                  strerror(error), closed, cap_);
        else
            LOG_E("accept() failed: %s, not now: accepting again in %lld ms\n", strerror(error),
                  static_cast<long long>(accept_pause_ms));
    }
    return true;
}

bool frame_server::resume_listener(int64_t now)
{
    if (listening_ || now < resume_ms_)
        return true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev) == -1) {
        LOG_E("epoll_ctl() failed: %s\n", strerror(errno));
        return false;
    }
    listening_ = true;
    return true;
}

bool frame_server::keep(int fd, uint16_t held)
{
    if (connections_.size() >= cap_) {
        if (!cap_logged_) {
            cap_logged_ = true;
            LOG_E("%zu connections open, the most held at once: the oldest idle ones are closed first\n", cap_);
        }
        while (connections_.size() >= cap_)
            close_connection(*connections_.oldest());
    } else if (cap_logged_ && connections_.size() <= cap_ / 2) {
        cap_logged_ = false;
    }
    connection *c = connections_.add(fd, monotonic_ms());
    if (c == nullptr) {  // only when the cap was above the slots, which it never is
        ::close(fd);
        return true;
    }
    std::memcpy(c->part, fresh_part_, held);
    c->held = held;
    // Level-triggered: a connection read only in part in one pass is seen again in the next.
    return add_epoll(epoll_.get(), EPOLLIN, fd) != -1;
}

void frame_server::serve_connection(int fd)
{
    // A descriptor closed earlier in this pass has no connection; one whose number was taken
    // again by a new connection in this pass is read, which costs that one a read at most.
    connection *c = connections_.find(fd);
    if (c == nullptr)
        return;
    read_result r = receive(fd, c->part, c->held, false);
    if (r.end == stream_end::closed) {
        connections_.remove(*c);
        ::close(fd);
        return;
    }
    if (r.bytes)
        connections_.touch(*c, monotonic_ms());
}

frame_server::read_result frame_server::receive(int fd, uint8_t *part, uint16_t &held, bool to_end)
{
    // Two reads in one call: the first takes what is there, the second finds the end of the
    // stream of a sender that has closed (0) or that there is nothing more (EAGAIN).
    read_result result;
    for (int call = 0; to_end || call < reads_per_pass; ++call) {
        const size_t have = held;
        if (have > 0)
            std::memcpy(area_, part, have);
        iovec iov[2] = {{area_ + have, read_span}, {area_ + have + read_span, read_span}};
        mmsghdr msgs[2];
        std::memset(msgs, 0, sizeof msgs);
        for (int m = 0; m < 2; ++m) {
            msgs[m].msg_hdr.msg_iov = &iov[m];
            msgs[m].msg_hdr.msg_iovlen = 1;
        }
        int got = recvmmsg(fd, msgs, 2, MSG_DONTWAIT, nullptr);
        if (got == -1) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return result;
            if (errno == EINTR)
                continue;
            // A broken connection ends only that connection; a part of a frame is lost with it.
            LOG_E("Read failed\n");
            held = 0;
            result.end = stream_end::closed;
            return result;
        }
        size_t first = msgs[0].msg_len, second = got > 1 ? msgs[1].msg_len : 0;
        bool ended = first == 0 || (got > 1 && second == 0);
        if (second > 0 && first < read_span)
            std::memmove(area_ + have + first, area_ + have + read_span, second);
        size_t total = have + first + second;
        size_t whole = total - total % frame_size;
        for (size_t at = 0; at < whole; at += frame_size)
            forward(area_ + at, frame_size);
        held = static_cast<uint16_t>(total - whole);
        if (held > 0)
            std::memcpy(part, area_ + whole, held);
        result.bytes = result.bytes || first + second > 0;
        if (ended) {
            // The last piece of a stream, shorter than a frame, is taken as a frame sent short:
            // forwarded when its len fits what arrived, else logged as a bad frame.
            if (held > 0)
                forward(part, held);
            held = 0;
            result.end = stream_end::closed;
            return result;
        }
        if (got < 2)
            return result;  // the second read found nothing more
    }
    return result;
}

void frame_server::forward(const uint8_t *bytes, size_t size)
{
    std::memset(&send_copy_, 0, sizeof send_copy_);
    wire_record frame;
    if (!read_sender_frame(bytes, size, frame)) {
        LOG_E("Bad frame (len %d, %zu bytes received), not forwarded\n", frame.len, size);
        return;
    }
    send_copy_.kind = frame.word;
    send_copy_.len = static_cast<uint32_t>(frame.len);
    std::memcpy(send_copy_.data, frame.data, static_cast<size_t>(frame.len));
    // The SON layer's type word: ftype in the low 32 bits, atype in the high ones; the header
    // holds both little-endian, one after the other.
    uint64_t type = load_le<uint64_t>(send_copy_.data + offsetof(hivo_header, ftype));
    wifison_data_send(send_copy_.data, frame.len, type);
}

void frame_server::close_connection(connection &c)
{
    // The client's later sends fail (EPIPE) from here on; what it sent before is read, and
    // each whole frame of it forwarded.
    int fd = c.fd;
    shutdown(fd, SHUT_RD);
    receive(fd, c.part, c.held, true);
    connections_.remove(c);
    ::close(fd);
}

void frame_server::close_idle(int64_t now)
{
    while (connection *c = connections_.oldest()) {
        if (now - c->active_ms < idle_ms)
            return;
        close_connection(*c);
    }
}

int frame_server::wait_time(int64_t now)
{
    int64_t wait = wait_ms;
    if (connection *c = connections_.oldest())
        wait = std::min(wait, c->active_ms + idle_ms - now);
    if (!listening_)
        wait = std::min(wait, resume_ms_ - now);
    return static_cast<int>(std::max<int64_t>(wait, 0));
}
