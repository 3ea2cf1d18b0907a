/*
 * Plays the server side of the reactor's Unix sockets and converts between raw bytes and the
 * records the tests work with. A unit_server reads connections on its own thread and appends what
 * each one carried to a list that the test thread copies under a mutex. An event_server has no
 * thread: the test accepts the one client and writes to it directly. Outgoing events are built by
 * message_data() and wrapped by event_bytes(), and recorded frames are taken apart by
 * parse_frame().
 */
#include "relay_standin.h"

#include "testsupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rt {

namespace {

int listen_at(const std::string &path, int backlog)
{
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Equality is refused too, which leaves room for the terminating zero that the memset put
    // there.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // A socket file left at the path would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        listen(fd, backlog) < 0) {
        // Saved first because close() may overwrite errno before the message is made.
        int err = errno;
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(err));
    }
    return fd;
}

// Reads one connection to its end (or until it stays silent for two seconds).
std::string read_connection(int fd)
{
    std::string unit;
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        unit.append(buf, static_cast<size_t>(n));
    }
    return unit;
}

}  // namespace

unit_server::unit_server(const std::string &host_path) : path_(host_path)
{
    listener_ = listen_at(path_, 16);
    if (pipe2(stop_, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");
    // Started last, since serve() uses the listener and the stop pipe from its first step.
    thread_ = std::thread([this] { serve(); });
}

unit_server::~unit_server()
{
    // The byte wakes the poll in serve(). The join comes before the closes so that the thread
    // never polls a closed or reused descriptor; it can take a while if a connection is just being
    // read.
    char byte = 0;
    ssize_t ignored = write(stop_[1], &byte, 1);
    (void)ignored;
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
    unlink(path_.c_str());
}

void unit_server::serve()
{
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // An interrupted poll leaves both revents at the 0 they were set to, so the loop falls
        // through to the continue and polls again.
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the listener: once a stop is asked for, connections still in the
        // backlog are not read.
        if (p[1].revents != 0)
            return;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string unit = read_connection(fd);
        close(fd);
        // Locked only after the whole connection is read, so a slow client does not block units().
        // A connection that carried nothing still counts as one, empty, unit.
        std::lock_guard<std::mutex> lock(mutex_);
        units_.push_back(std::move(unit));
    }
}

std::vector<std::string> unit_server::units() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
}

bool unit_server::wait_units(size_t count, int timeout_ms) const
{
    return ts::wait_until([&] { return units().size() >= count; }, timeout_ms);
}

event_server::event_server(const std::string &host_path) : path_(host_path)
{
    listener_ = listen_at(path_, 1);
}

event_server::~event_server()
{
    close_reactor();
    close(listener_);
    unlink(path_.c_str());
}

bool event_server::accept_reactor(int timeout_ms)
{
    // The kernel completes a connect while the listener has backlog room, so the reactor may
    // connect before this call and is still found.
    pollfd p = {listener_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

bool event_server::write_bytes(const std::string &bytes)
{
    // MSG_NOSIGNAL turns a write to a reactor that has gone into a false result; without it
    // SIGPIPE would end the test program. A partial send is false too.
    return client_ >= 0 && send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
}

void event_server::close_reactor()
{
    if (client_ >= 0)
        close(client_);
    client_ = -1;
}

frame_view parse_frame(const std::string &unit)
{
    frame_view f;
    if (unit.size() != sizeof(hivo_frame))
        throw std::runtime_error("frame of " + std::to_string(unit.size()) + " bytes");
    hivo_frame frame;
    std::memcpy(&frame, unit.data(), sizeof frame);
    hivo_header header;
    std::memcpy(&header, frame.data, sizeof header);
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", header.mac[0], header.mac[1],
                  header.mac[2], header.mac[3], header.mac[4], header.mac[5]);
    f.kind = frame.kind;
    f.len = frame.len;
    f.mac = mac;
    f.ftype = header.ftype;
    f.atype = header.atype;
    // A length outside the header-to-data range leaves the payload empty but stays visible in
    // f.len. A length of 14 is a bare header and also gives an empty payload.
    if (frame.len >= sizeof header && frame.len <= sizeof frame.data)
        f.payload.assign(reinterpret_cast<const char *>(frame.data) + sizeof header,
                         frame.len - sizeof header);
    return f;
}

std::string mac_bytes(const std::string &mac_text)
{
    std::string out;
    // Each byte takes three characters of text, so for "A0:B1:..." byte 1 is read at offset 3 as
    // "B1", 0xB1.
    for (size_t i = 0; i < 6; ++i)
        out += static_cast<char>(std::stoul(mac_text.substr(i * 3, 2), nullptr, 16));
    return out;
}

std::string event_bytes(uint32_t type, const std::string &data, int64_t len)
{
    event_record record;
    std::memset(&record, 0, sizeof record);
    record.type = type;
    // An explicit len is written as given even when it disagrees with the data, which lets a test
    // send a record that lies about its size. The copy below is bounded by the record, not by this
    // field.
    record.len = static_cast<uint32_t>(len < 0 ? static_cast<int64_t>(data.size()) : len);
    std::memcpy(record.data, data.data(), std::min(data.size(), sizeof record.data));
    return bytes_of(record);
}

std::string message_data(const std::string &sender, uint32_t ftype, uint32_t atype,
                         const std::string &payload)
{
    hivo_header header;
    std::memcpy(header.mac, mac_bytes(sender).data(), 6);
    header.ftype = ftype;
    header.atype = atype;
    return bytes_of(header) + payload;
}

}  // namespace rt
