// Test stand-ins of what the reactor talks to: the relay's two sockets (the event socket it
// reads records from and the frame socket that hivo_sendto hands frames to) and the Wi-Fi
// information service.
#pragma once

#include "frame.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rt {

// A Unix stream server that keeps, for each connection, every byte it carried until it closed.
// Serves the relay's frame socket (one frame a connection) and the information service (one
// report a connection).
class unit_server {
public:
    explicit unit_server(const std::string &host_path);
    ~unit_server();
    unit_server(const unit_server &) = delete;
    unit_server &operator=(const unit_server &) = delete;

    std::vector<std::string> units() const;
    bool wait_units(size_t count, int timeout_ms = 15000) const;

private:
    void serve();

    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<std::string> units_;
    std::thread thread_;
};

// The relay's event socket: accepts the reactor and writes records to it.
class event_server {
public:
    explicit event_server(const std::string &host_path);
    ~event_server();
    event_server(const event_server &) = delete;
    event_server &operator=(const event_server &) = delete;

    bool accept_reactor(int timeout_ms = 15000);
    // Writes `bytes` as they stand (a whole record, or a piece of one).
    bool write_bytes(const std::string &bytes);
    // Closes the reactor's connection, as a relay that stops does.
    void close_reactor();

private:
    std::string path_;
    int listener_ = -1;
    int client_ = -1;
};

// A frame as the relay receives it.
struct frame_view {
    uint32_t kind = 0, len = 0;
    std::string mac;  // destination, "AA:BB:..."
    uint32_t ftype = 0, atype = 0;
    std::string payload;  // the len - 14 meaningful payload bytes
};
frame_view parse_frame(const std::string &unit);

// Six bytes from "AA:BB:CC:DD:EE:FF".
std::string mac_bytes(const std::string &mac_text);

// A 1500-byte event record: type, len (the data size unless given) and the data, zero-padded.
std::string event_bytes(uint32_t type, const std::string &data, int64_t len = -1);

// The data of a message event: the sender's MAC, ftype, atype, then the payload.
std::string message_data(const std::string &sender, uint32_t ftype, uint32_t atype,
                         const std::string &payload);

template <typename T> std::string bytes_of(const T &record)
{
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

}  // namespace rt
