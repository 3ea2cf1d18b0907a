// The service side: the listening socket, the requests being read, the dispatch loop.
#include "yservice.h"

#include "bound_socket.h"
#include "unique_fd.h"
#include "unix_address.h"
#include "ys_io.h"
#include "ys_wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// How long a caller may take to deliver its whole request once accepted.
constexpr auto request_time_limit = std::chrono::seconds(5);
// How long a reply may wait for a caller that does not read.
constexpr int reply_send_limit_s = 5;
// How long accepting pauses when it fails (no descriptor left, say), rather than spinning.
constexpr auto accept_pause = std::chrono::milliseconds(100);

// One accepted connection with what it has sent so far. `got_bytes` tells a caller that broke off
// its request, which is logged, from one that connected and left without a byte, as the probe in
// someone_serves does.
struct pending_request {
    unique_fd fd;
    ys::request_parser parser;
    clock_type::time_point deadline;
    bool got_bytes = false;
};

}  // namespace

struct ys_service {
    std::string name;
    std::string path;
    int max_pending = 1;
    ys_handler handler = nullptr;
    bound_socket listen_fd;  // its socket file goes only while it is still this service's
    unique_fd wake_read, wake_write;
    // The process that created the service. A forked child has a copy of this object but another
    // pid, and the comparisons with `owner` keep it from serving or removing the socket file.
    pid_t owner = 0;
    std::atomic<bool> stop_requested{false};
    // Kept in the order of accepting. All entries get the same time limit, and each poll slot in
    // ys_start stands for the entry two places lower.
    std::vector<pending_request> pending;
    std::chrono::steady_clock::time_point accept_paused_until{};
    bool accept_failing = false;
};

namespace {

// Live services of this process, so that a forked child drops the descriptors it inherits:
// a worker must not keep the listening socket or other callers' connections open.
std::mutex registry_mutex;
std::vector<ys_service *> registry;
std::once_flag atfork_once;

void before_fork() { registry_mutex.lock(); }
void after_fork_parent() { registry_mutex.unlock(); }
void after_fork_child()
{
    for (ys_service *s : registry) {
        s->listen_fd.forget();  // the parent still serves on the socket file
        s->wake_read.reset();
        s->wake_write.reset();
        for (auto &p : s->pending)
            p.fd.reset();
    }
    registry_mutex.unlock();
}

void register_service(ys_service *s)
{
    // Fork handlers cannot be taken back, and a second set would lock `registry_mutex` twice in
    // one fork and hang, so they are installed once per process.
    std::call_once(atfork_once, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry.push_back(s);
}

void unregister_service(ys_service *s)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry.erase(std::remove(registry.begin(), registry.end(), s), registry.end());
}

// A socket file left behind by an ended process refuses the connection, while a live listener
// takes it. The probe sends nothing, so the service it reaches drops it without a log line.
bool someone_serves(const sockaddr_un &addr)
{
    unique_fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return false;
    return connect(probe.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

// Binds the service's socket and listens on it. A caller can connect as soon as the name
// exists, so the socket is bound under a name of its own in the same folder, listens, and only
// then is renamed onto the service's name (which also replaces a socket file that a service
// ended without ys_free left behind). A name with no room for the suffix is bound in place.
bool bind_socket(ys_service &s, const sockaddr_un &addr)
{
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        syslog(LOG_ERR, "yservice: %s: socket: %s", s.name.c_str(), strerror(errno));
        return false;
    }
    if (someone_serves(addr)) {
        syslog(LOG_ERR, "yservice: %s: already served by another process", s.name.c_str());
        return false;
    }
    sockaddr_un own = addr;
    bool renamed = unix_address(std::string(addr.sun_path) + ".new" + std::to_string(getpid()), own);
    if (!renamed)
        own = addr;
    unlink(own.sun_path);
    if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&own), sizeof own) < 0) {
        syslog(LOG_ERR, "yservice: %s: bind %s: %s", s.name.c_str(), own.sun_path, strerror(errno));
        return false;
    }
    // From here on the socket file goes with the socket when any step fails.
    bound_socket sock;
    if (!sock.adopt(std::move(fd), own.sun_path)) {
        syslog(LOG_ERR, "yservice: %s: stat %s: %s", s.name.c_str(), own.sun_path, strerror(errno));
        return false;
    }
    if (listen(sock.get(), SOMAXCONN) < 0) {
        syslog(LOG_ERR, "yservice: %s: listen: %s", s.name.c_str(), strerror(errno));
        return false;
    }
    if (renamed && !sock.rename_to(addr.sun_path)) {
        syslog(LOG_ERR, "yservice: %s: rename %s: %s", s.name.c_str(), own.sun_path, strerror(errno));
        return false;
    }
    s.listen_fd = std::move(sock);
    return true;
}

bool make_wake_pipe(ys_service &s)
{
    // Both ends are non-blocking: the loop can drain the pipe until it is empty, and ys_stop
    // cannot hang on a full one.
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) < 0) {
        syslog(LOG_ERR, "yservice: %s: pipe: %s", s.name.c_str(), strerror(errno));
        return false;
    }
    s.wake_read.reset(p[0]);
    s.wake_write.reset(p[1]);
    return true;
}

// Erasing moves later entries one place down, so a caller that walks the list must go from the
// end. A null `why` drops without logging.
void drop(ys_service &s, size_t i, const char *why)
{
    if (why != nullptr)
        syslog(LOG_WARNING, "yservice: %s: request dropped: %s", s.name.c_str(), why);
    s.pending.erase(s.pending.begin() + static_cast<long>(i));
}

void dispatch(ys_service &s, size_t i)
{
    // Taken out of the list before the handler runs, so its slot is free again and a fork inside
    // the handler does not close this connection.
    pending_request req = std::move(s.pending[i]);
    s.pending.erase(s.pending.begin() + static_cast<long>(i));
    int fd = req.fd.get();
    // The handler gets a blocking socket, so a large reply waits for the caller to read instead of
    // failing at once. The send time limit keeps a caller that does not read from holding up the
    // loop for good.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{reply_send_limit_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto *io = new ys_io{fd, std::move(req.parser.body())};
    std::string method = req.parser.method();
    req.fd.release();  // the handler owns the connection from here on
    // Runs on the loop's own thread: no other request is read or accepted until it returns.
    // `method` lives only that long, so a handler that needs the name later must copy it.
    s.handler(method.c_str(), io, fd);
}

// Reads what request `i` has sent; dispatches it once whole, drops it when it cannot be.
void read_request(ys_service &s, size_t i)
{
    char buf[16384];
    for (;;) {
        // Looked up again in each round; drop and dispatch erase the entry, so nothing may touch
        // `req` after them.
        pending_request &req = s.pending[i];
        ssize_t n = recv(req.fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            drop(s, i, req.got_bytes ? "connection closed before a whole request" : nullptr);
            return;
        }
        req.got_bytes = true;
        switch (req.parser.feed(buf, static_cast<size_t>(n))) {
        case ys::request_parser::state::incomplete:
            continue;
        case ys::request_parser::state::malformed:
            drop(s, i, "malformed request");
            return;
        case ys::request_parser::state::complete:
            dispatch(s, i);
            return;
        }
    }
}

void accept_requests(ys_service &s)
{
    // With all slots taken, further callers stay in the kernel's queue until a request is
    // dispatched or dropped.
    while (s.pending.size() < static_cast<size_t>(s.max_pending)) {
        int fd = accept4(s.listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Logged once per run of failures, since accepting is tried again after each pause and
            // would otherwise fill the log. The next success rearms it.
            if (!s.accept_failing)
                syslog(LOG_WARNING, "yservice: %s: accept: %s", s.name.c_str(), strerror(errno));
            s.accept_failing = true;
            s.accept_paused_until = clock_type::now() + accept_pause;
            return;
        }
        s.accept_failing = false;
        pending_request req;
        req.fd.reset(fd);
        req.deadline = clock_type::now() + request_time_limit;
        s.pending.push_back(std::move(req));
    }
}

// When this is false, ys_start leaves the listening socket out of the poll. Otherwise a waiting
// caller that cannot be accepted yet would make poll return at once, over and over.
bool may_accept(const ys_service &s, clock_type::time_point now)
{
    return s.pending.size() < static_cast<size_t>(s.max_pending) && now >= s.accept_paused_until;
}

// Drops requests past their time; returns the poll time-out until the next one is due or
// accepting resumes.
int expire_requests(ys_service &s)
{
    auto now = clock_type::now();
    // From the end, because drop shifts the entries behind the removed one.
    for (size_t i = s.pending.size(); i-- > 0;)
        if (s.pending[i].deadline <= now)
            drop(s, i, "request not complete in time");
    bool paused = now < s.accept_paused_until;
    if (s.pending.empty() && !paused)
        return -1;
    auto next = paused ? s.accept_paused_until : s.pending.front().deadline;
    for (const auto &p : s.pending)
        next = std::min(next, p.deadline);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // Milliseconds are cut, so one is added to avoid waking just before the deadline: 2.4 ms left
    // gives 2 + 1 = 3.
    return static_cast<int>(std::max<long long>(ms, 0) + 1);
}

// The pid test ends the loop in a child that the handler forked and that returns from the handler.
bool serving(const ys_service &s)
{
    return !s.stop_requested.load() && s.owner == getpid();
}

}  // namespace

extern "C" {

ys_service *ys_create(const char *name, int max_pending, uint64_t version, ys_handler handler)
{
    const char *shown = name != nullptr ? name : "(null)";
    if (name == nullptr || !ys::valid_service_name(name)) {
        syslog(LOG_ERR, "yservice: invalid service name \"%s\"", shown);
        return nullptr;
    }
    if (handler == nullptr || max_pending < 1) {
        syslog(LOG_ERR, "yservice: %s: no handler or no request slot", name);
        return nullptr;
    }
    if (version != YS_PROTOCOL_VERSION) {
        syslog(LOG_ERR, "yservice: %s: protocol version %llu not supported", name,
               static_cast<unsigned long long>(version));
        return nullptr;
    }
    sockaddr_un addr;
    if (!ys::service_address(name, addr)) {
        syslog(LOG_ERR, "yservice: %s: socket path too long", name);
        return nullptr;
    }
    if (mkdir(ys::service_dir().c_str(), 0755) < 0 && errno != EEXIST) {
        syslog(LOG_ERR, "yservice: %s: mkdir %s: %s", name, ys::service_dir().c_str(), strerror(errno));
        return nullptr;
    }

    auto *s = new ys_service;
    s->name = name;
    s->path = addr.sun_path;
    s->max_pending = max_pending;
    s->handler = handler;
    s->owner = getpid();
    // The pipe comes first because bind_socket makes the service reachable: a failed pipe then
    // leaves no socket file behind. Nothing after bind_socket can refuse the service.
    if (!make_wake_pipe(*s) || !bind_socket(*s, addr)) {
        delete s;
        return nullptr;
    }
    register_service(s);
    return s;
}

// Returns 0 after ys_stop and -1 on a poll failure or in a process other than the creator. The
// stop flag is not cleared, so starting a stopped service again returns 0 at once.
int ys_start(ys_service *s)
{
    if (s == nullptr || s->owner != getpid())
        return -1;
    while (serving(*s)) {
        int timeout = expire_requests(*s);
        std::vector<pollfd> fds;
        fds.push_back({s->wake_read.get(), POLLIN, 0});
        // Poll skips a negative descriptor, so the slot stays in place and requests keep starting
        // at index 2.
        fds.push_back({may_accept(*s, clock_type::now()) ? s->listen_fd.get() : -1, POLLIN, 0});
        for (const auto &p : s->pending)
            fds.push_back({p.fd.get(), POLLIN, 0});

        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            syslog(LOG_ERR, "yservice: %s: poll: %s", s->name.c_str(), strerror(errno));
            return -1;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (read(s->wake_read.get(), drain, sizeof drain) > 0) {
            }
        }
        // Requests in hand first, from the last so that removing one keeps the others' places.
        for (size_t i = fds.size(); i-- > 2 && serving(*s);) {
            if (fds[i].revents != 0)
                read_request(*s, i - 2);
        }
        // Accepting comes last because it appends to `pending`, whose entries must match `fds`
        // while the loop above runs. New connections are polled from the next round on.
        if (serving(*s) && fds[1].revents != 0)
            accept_requests(*s);
    }
    return s->owner == getpid() ? 0 : -1;
}

void ys_stop(ys_service *s)
{
    if (s == nullptr)
        return;
    int saved = errno;
    // The flag is set before the byte is written, so the woken loop sees it. The byte also covers
    // a signal that arrives between the loop's check and its poll, which the flag alone would
    // miss. `errno` is restored because the code interrupted by a signal may be about to read it.
    s->stop_requested.store(true);
    if (s->owner == getpid() && s->wake_write) {
        ssize_t ignored = write(s->wake_write.get(), "x", 1);
        (void)ignored;
    }
    errno = saved;
}

void ys_free(ys_service *s)
{
    if (s == nullptr)
        return;
    unregister_service(s);
    if (s->owner != getpid())
        s->listen_fd.forget();
    delete s;
}

int ys_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Interrupted calls such as read resume by themselves. On Linux poll still ends with EINTR,
    // after which ys_start checks the stop flag again.
    sa.sa_flags = SA_RESTART;
    return sigaction(sig, &sa, nullptr) == 0 ? 0 : -1;
}

}  // extern "C"
