// Stand-ins of the relay's two sockets for the tests of the programs that talk to it:
// - its frame socket (/var/run/yorvex_hivo_msg_server), where a sender hands over one 1496-byte
//   frame per connection; any Unix stream server of one unit per connection (the Wi-Fi
//   information service too) is served the same way;
// - its event socket (/var/run/yorvex_hivo_msg_event_handler_server), which a reactor connects
//   to and reads 1500-byte event records from.
#pragma once

#include "frame.h"
#include "testsupport.h"
#include "unique_fd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ts {

// A listening Unix stream socket at `host_path` (an old file there is removed first). Nothing
// runs in the background: take() reads the connections that are waiting, so a test that has
// just called a sender sees exactly what it handed over.
class unit_listener {
public:
    explicit unit_listener(const std::string &host_path, int backlog = 64);
    ~unit_listener();
    unit_listener(const unit_listener &) = delete;
    unit_listener &operator=(const unit_listener &) = delete;

    // Every connection waiting now, each read to its end (or until it is silent for two
    // seconds), in the order they came.
    std::vector<std::string> take();
    int fd() const { return listener_.get(); }

private:
    std::string path_;
    unique_fd listener_;
};

// A Unix stream server at `host_path` that keeps, for each connection, every byte it carried
// until it closed; a thread of its own accepts them one after the other.
class unit_server {
public:
    // Called on the server's thread for each connection, before the next one is accepted.
    using handler = std::function<void(const std::string &unit)>;

    explicit unit_server(const std::string &host_path, handler on_unit = nullptr);
    ~unit_server();
    unit_server(const unit_server &) = delete;
    unit_server &operator=(const unit_server &) = delete;

    std::vector<std::string> units() const;
    bool wait_units(size_t count, int timeout_ms = ts::default_wait_ms()) const;

private:
    void serve();

    std::string path_;
    handler on_unit_;
    unique_fd listener_;
    unique_fd stop_read_, stop_write_;
    mutable std::mutex mutex_;
    std::vector<std::string> units_;
    std::thread thread_;
};

// The node path of the relay's frame socket on `node`, on the host.
std::string frame_socket_path(const Node &node);

// A unit that is one whole frame, as the relay reads it; false for any other size.
bool frame_of(const std::string &unit, hivo_frame &out);
// The whole frames among `units`, in order.
std::vector<hivo_frame> frames_of(const std::vector<std::string> &units);

// The relay's frame socket of `node`, served in the background: every whole frame is kept (and
// handed to `on_frame` on the server's thread), every connection of another size is counted.
class frame_socket {
public:
    using handler = std::function<void(const hivo_frame &)>;

    explicit frame_socket(const Node &node, handler on_frame = nullptr);

    std::vector<hivo_frame> frames() const { return frames_of(server_.units()); }
    // Waits until `n` whole frames have arrived.
    bool wait_frames(size_t n, int timeout_ms = 10000) const;
    // Connections that did not carry exactly one frame.
    int short_frames() const { return short_.load(); }
    const unit_server &server() const { return server_; }

private:
    std::atomic<int> short_{0};
    handler on_frame_;
    unit_server server_;
};

// The header and meaningful payload (the len - 14 bytes after the header) of a frame, and its MAC as "AA:BB:..".
hivo_header header_of(const hivo_frame &f);
std::string payload_of(const hivo_frame &f);
std::string mac_of(const hivo_frame &f);

// The relay's event socket: listens at `host_path`, accepts the reactor and writes records to it.
class event_server {
public:
    explicit event_server(const std::string &host_path);
    ~event_server();
    event_server(const event_server &) = delete;
    event_server &operator=(const event_server &) = delete;

    bool accept_reactor(int timeout_ms = ts::default_wait_ms());
    // Writes `bytes` as they stand (a whole record, or a piece of one).
    bool write_bytes(const std::string &bytes);
    // Waits until the reactor has read every byte written so far.
    bool wait_read(int timeout_ms = ts::default_wait_ms()) const;
    // Closes the reactor's connection, as a relay that stops does.
    void close_reactor();

private:
    std::string path_;
    unique_fd listener_;
    unique_fd client_;
};

template <typename T> std::string bytes_of(const T &record)
{
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// A 1500-byte event record: type, len (the data size unless given) and the data, zero-padded.
std::string event_bytes(uint32_t type, const std::string &data, int64_t len = -1);
// The data of a message event: the sender's MAC ("AA:BB:..."), ftype, atype, then the payload.
std::string message_data(const std::string &sender, uint32_t ftype, uint32_t atype,
                         const std::string &payload);

}  // namespace ts
