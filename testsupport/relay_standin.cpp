/*
 * Listens on Unix stream sockets in place of the relay and converts between raw bytes and the
 * frame and event structs. One form leaves connections queued in the kernel until the test takes
 * them, another drains them one at a time on its own thread and stores the units under a mutex,
 * and a third writes records to a single connected reactor. The frame socket is built on the
 * threaded form and tells frames from other units by size alone. Received units pass through one
 * read loop, where end of stream, an error or two silent seconds ends the unit.
 */
#include "relay_standin.h"

#include "mac_text.h"
#include "unix_address.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ts {

namespace {

unique_fd listen_at(const std::string &path, int backlog)
{
    sockaddr_un addr;
    if (!unix_address(path, addr))
        throw std::runtime_error("socket path too long: " + path);
    // bind() fails with EADDRINUSE when the path already exists, so an old socket file has to go
    // first. A path too long for the address has thrown by now, with nothing removed.
    unlink(path.c_str());
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        listen(fd.get(), backlog) < 0)
        throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
    return fd;
}

// Reads one connection to its end (or until it stays silent for two seconds).
std::string read_connection(int fd)
{
    std::string unit;
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        // The two seconds start again with each poll, so a slow sender that keeps writing is not
        // cut off. On a time-out the bytes read so far are returned, just as after a normal close.
        int ready = poll(&p, 1, 2000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        unit.append(buf, static_cast<size_t>(n));
    }
    return unit;
}

}  // namespace

unit_listener::unit_listener(const std::string &host_path, int backlog)
    : path_(host_path), listener_(listen_at(host_path, backlog))
{
    // take() relies on this: with the queue empty, accept4 fails with EAGAIN at once instead of
    // waiting for another sender.
    int flags = fcntl(listener_.get(), F_GETFL);
    if (flags < 0 || fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("cannot make " + path_ + " non-blocking");
}

unit_listener::~unit_listener() { unlink(path_.c_str()); }

std::vector<std::string> unit_listener::take()
{
    std::vector<std::string> got;
    for (;;) {
        // Linux: an accepted socket does not inherit O_NONBLOCK, so the read below waits.
        unique_fd c(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) {
            if (errno == EINTR)
                continue;
            // Usually EAGAIN, the queue being empty; another accept error also ends the round and
            // keeps what was read.
            return got;
        }
        got.push_back(read_connection(c.get()));
    }
}

unit_server::unit_server(const std::string &host_path, handler on_unit)
    : path_(host_path), on_unit_(std::move(on_unit)), listener_(listen_at(host_path, 16))
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    stop_read_.reset(p[0]);
    stop_write_.reset(p[1]);
    // Started last, because serve() polls the listener and the stop pipe at once and stores into
    // units_ under mutex_.
    thread_ = std::thread([this] { serve(); });
}

unit_server::~unit_server()
{
    // The byte makes stop_read_ readable and so wakes the endless poll in serve(). The join then
    // waits for a connection or handler still in progress, so the thread is gone before the
    // members it uses are destroyed.
    char byte = 0;
    ssize_t ignored = write(stop_write_.get(), &byte, 1);
    (void)ignored;
    thread_.join();
    unlink(path_.c_str());
}

void unit_server::serve()
{
    for (;;) {
        pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the listener, so connections still queued when the destructor runs are
        // not served.
        if (p[1].revents != 0)
            return;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        unique_fd c(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c)
            continue;
        std::string unit = read_connection(c.get());
        // Closed before the handler runs, so a sender waiting for the end of the connection does
        // not wait for the handler too.
        c.reset();
        {
            // The lock covers the append only. The handler runs outside it and may call units(),
            // which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            units_.push_back(unit);
        }
        if (on_unit_)
            on_unit_(unit);
    }
}

std::vector<std::string> unit_server::units() const
{
    // The result is a copy made under the lock, so the caller can walk it while the thread goes on
    // appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
}

bool unit_server::wait_units(size_t count, int timeout_ms) const
{
    return wait_until([&] { return units().size() >= count; }, timeout_ms);
}

std::string frame_socket_path(const Node &node) { return node.path(HIVO_MSG_SERVER_PATH); }

bool frame_of(const std::string &unit, hivo_frame &out)
{
    // Only an exact size counts: with frames of 1496 bytes, a unit of 1495 is refused, and so are
    // two frames sent over one connection (2992).
    if (unit.size() != sizeof out)
        return false;
    std::memcpy(&out, unit.data(), sizeof out);
    return true;
}

std::vector<hivo_frame> frames_of(const std::vector<std::string> &units)
{
    std::vector<hivo_frame> frames;
    for (const auto &unit : units) {
        hivo_frame f;
        if (frame_of(unit, f))
            frames.push_back(f);
    }
    return frames;
}

// server_ is declared after short_ and on_frame_ because its thread may run this lambda as soon as
// it is constructed. The unit is stored before the lambda is called, so wait_frames() can return
// before on_frame_ has finished with that frame.
frame_socket::frame_socket(const Node &node, handler on_frame)
    : on_frame_(std::move(on_frame)),
      server_(frame_socket_path(node), [this](const std::string &unit) {
          hivo_frame f;
          if (!frame_of(unit, f)) {
              ++short_;
              return;
          }
          if (on_frame_)
              on_frame_(f);
      })
{
}

bool frame_socket::wait_frames(size_t n, int timeout_ms) const
{
    return wait_until([&] { return frames().size() >= n; }, timeout_ms);
}

hivo_header header_of(const hivo_frame &f)
{
    hivo_header h;
    std::memcpy(&h, f.data, sizeof h);
    return h;
}

std::string payload_of(const hivo_frame &f)
{
    // len includes the 14 header bytes: 20 gives 6 bytes of payload, 14 gives none. The lower
    // bound keeps the subtraction below from wrapping, the upper one keeps the read inside data.
    if (f.len < sizeof(hivo_header) || f.len > sizeof f.data)
        return "";
    return std::string(reinterpret_cast<const char *>(f.data) + sizeof(hivo_header),
                       f.len - sizeof(hivo_header));
}

std::string mac_of(const hivo_frame &f) { return mac_text(f.data); }

event_server::event_server(const std::string &host_path)
    : path_(host_path), listener_(listen_at(host_path, 1))
{
}

event_server::~event_server()
{
    close_reactor();
    unlink(path_.c_str());
}

bool event_server::accept_reactor(int timeout_ms)
{
    pollfd p = {listener_.get(), POLLIN, 0};
    // The listener is blocking, so the poll is what bounds the wait. A later successful call
    // replaces the connection held before.
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    client_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(client_);
}

bool event_server::write_bytes(const std::string &bytes)
{
    // MSG_NOSIGNAL turns a reactor that has gone away into a false result instead of a SIGPIPE
    // that would end the test process. A partial send is false too.
    return client_ && send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(bytes.size());
}

bool event_server::wait_read(int timeout_ms) const
{
    // What a stream socket has sent stays charged to it until the peer has read it.
    return client_ && wait_until([&] {
               int unread = -1;
               return ioctl(client_.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
           }, timeout_ms);
}

void event_server::close_reactor() { client_.reset(); }

std::string event_bytes(uint32_t type, const std::string &data, int64_t len)
{
    event_record record;
    std::memset(&record, 0, sizeof record);
    record.type = type;
    // Only a negative len means the data size, so a test can announce a length that does not fit
    // the data: "abc" alone stores 3, "abc" with 2000 stores 2000 over the same three bytes, and
    // an explicit 0 stays 0.
    record.len = static_cast<uint32_t>(len < 0 ? static_cast<int64_t>(data.size()) : len);
    std::memcpy(record.data, data.data(), std::min(data.size(), sizeof record.data));
    return bytes_of(record);
}

std::string message_data(const std::string &sender, uint32_t ftype, uint32_t atype,
                         const std::string &payload)
{
    hivo_header header;
    std::memset(&header, 0, sizeof header);
    if (!parse_mac(sender, header.mac))
        throw std::runtime_error("no MAC: " + sender);
    header.ftype = ftype;
    header.atype = atype;
    return bytes_of(header) + payload;
}

}  // namespace ts
