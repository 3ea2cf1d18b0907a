// libqca_wifison_ext: the node's programs reach the SON layer through their hyd.
//
// One connection per process. When hyd ends without saying so (it crashed or was killed) the
// library connects to the next hyd of the node by itself and registers the same event types
// again, so a daemon survives a hyd restart; messages sent meanwhile are lost, as over the air.
// When hyd stops in order, or no hyd comes back within the grace time, wifison_event_get
// reports the socket error.
#include "wifison.h"
#include "unix_address.h"

#include "noderoot.h"
#include "son_wire.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr auto reconnect_grace = std::chrono::seconds(30);
constexpr long reconnect_pause_ns = 200 * 1000 * 1000;

std::atomic<int> son_fd{-1};
std::atomic<uint32_t> registered{0};
std::atomic<bool> hyd_stopped{false};
std::atomic<unsigned> generation{0};
std::mutex reconnect_mutex;

// Cancellation stays off while the library holds a descriptor it has not handed out yet.
class no_cancel {
public:
    no_cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~no_cancel() { pthread_setcancelstate(old_, nullptr); }
    no_cancel(const no_cancel &) = delete;
    no_cancel &operator=(const no_cancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

int connect_hyd()
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect_unix(fd, node_path(std::string_view(son::CLIENT_SOCKET))) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int send_request(int fd, uint32_t op, uint32_t type, uint64_t msg_type, const void *data, size_t len)
{
    son::son_request req;
    req.op = op;
    req.type = type;
    req.msg_type = msg_type;
    req.len = static_cast<uint32_t>(len);
    if (len > 0)
        std::memcpy(req.data, data, len);
    size_t size = son::REQUEST_HEAD + len;
    ssize_t n = send(fd, &req, size, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(size) ? 0 : -1;
}

bool connection_lost(int err)
{
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN;
}

// One attempt to replace the lost connection of generation `seen`. True when the connection
// is usable again (this call or another thread reconnected it).
bool try_reconnect(unsigned seen)
{
    no_cancel guard;
    std::lock_guard<std::mutex> lock(reconnect_mutex);
    int fd = son_fd.load();
    if (fd < 0 || hyd_stopped)
        return false;
    if (generation != seen)
        return true;
    int fresh = connect_hyd();
    if (fresh < 0)
        return false;
    uint32_t mask = registered.load();
    for (uint32_t type = 0; type <= son::MAX_EVENT_TYPE; ++type)
        if (mask & (1u << type))
            send_request(fresh, son::OP_REGISTER, type, 0, nullptr, 0);
    // The descriptor number stays the same, so a thread inside send() or recv() on it never
    // meets a number that was closed and reused meanwhile.
    int rc = dup3(fresh, fd, O_CLOEXEC);
    close(fresh);
    if (rc < 0)
        return false;
    ++generation;
    return true;
}

bool wait_for_new_hyd(unsigned seen)
{
    auto end = std::chrono::steady_clock::now() + reconnect_grace;
    for (;;) {
        if (try_reconnect(seen))
            return true;
        if (hyd_stopped || son_fd.load() < 0 || std::chrono::steady_clock::now() >= end)
            return false;
        timespec pause{0, reconnect_pause_ns};
        nanosleep(&pause, nullptr);  // a cancellation point
    }
}

int change_registration(uint32_t op, int type)
{
    if (type < 0 || static_cast<uint32_t>(type) > son::MAX_EVENT_TYPE)
        return -1;
    uint32_t bit = 1u << type;
    if (op == son::OP_REGISTER)
        registered |= bit;
    else
        registered &= ~bit;
    int fd = son_fd.load();
    if (fd < 0)
        return -1;
    return send_request(fd, op, static_cast<uint32_t>(type), 0, nullptr, 0);
}

}  // namespace

extern "C" {

int wifison_event_init(void)
{
    no_cancel guard;
    std::lock_guard<std::mutex> lock(reconnect_mutex);
    if (son_fd.load() >= 0)
        return 0;
    int fd = connect_hyd();
    if (fd < 0)
        return -1;
    registered = 0;
    hyd_stopped = false;
    son_fd = fd;
    return 0;
}

int wifison_event_register(int type)
{
    return change_registration(son::OP_REGISTER, type);
}

int wifison_event_deregister(int type)
{
    return change_registration(son::OP_DEREGISTER, type);
}

int wifison_event_deinit(void)
{
    no_cancel guard;
    std::lock_guard<std::mutex> lock(reconnect_mutex);
    int fd = son_fd.exchange(-1);
    registered = 0;
    hyd_stopped = false;
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int wifison_event_get(void *event_buf)
{
    int fd = son_fd.load();
    if (fd < 0 || event_buf == nullptr || hyd_stopped)
        return WIFISON_SOCKET_ERROR;
    unsigned seen = generation.load();
    ssize_t n = recv(fd, event_buf, WIFISON_EVENT_SIZE, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return WIFISON_NO_EVENT;
    if (n == 0 || (n < 0 && connection_lost(errno)))
        return wait_for_new_hyd(seen) ? WIFISON_NO_EVENT : WIFISON_SOCKET_ERROR;
    if (n < 0)
        return WIFISON_SOCKET_ERROR;
    if (static_cast<size_t>(n) < son::EVENT_HEAD)
        return WIFISON_NO_EVENT;
    son::son_event *event = static_cast<son::son_event *>(event_buf);
    if (event->type == son::EVENT_HYD_STOPPING) {
        hyd_stopped = true;
        std::memset(event_buf, 0, WIFISON_EVENT_SIZE);
        return WIFISON_SOCKET_ERROR;
    }
    if (!son::event_valid(*event, static_cast<size_t>(n)))
        return WIFISON_NO_EVENT;
    return WIFISON_EVENT;
}

int wifison_data_send(const void *data, int len, uint64_t msg_type)
{
    if (data == nullptr || len < static_cast<int>(son::MAC_LEN) || len > static_cast<int>(son::DATA_MAX))
        return -1;
    int fd = son_fd.load();
    if (fd < 0)
        return -1;
    unsigned seen = generation.load();
    if (send_request(fd, son::OP_SEND, 0, msg_type, data, static_cast<size_t>(len)) == 0)
        return 0;
    if (!connection_lost(errno) || !try_reconnect(seen))
        return -1;
    return send_request(fd, son::OP_SEND, 0, msg_type, data, static_cast<size_t>(len));
}

}  // extern "C"
