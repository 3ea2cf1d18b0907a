// A test stand-in of the relay's frame socket: accepts on the node's
// /var/run/yorvex_hivo_msg_server, reads one 1496-byte frame per connection and keeps it.
// Optionally it plays the reactor of the requesting node too and answers each remote command
// request by writing a result into the requester's FIFO.
#pragma once

#include "frame.h"
#include "payloads.h"
#include "testsupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sendtest {

// The bytes of a result as the reactor writes them; `size` below 520 makes a short write.
struct reply {
    int32_t status = 0;
    std::string output;
    size_t size = sizeof(action_command_result);
};

// Writes `r` into the FIFO of process `pid` of `node`, once the process waits on it.
inline bool write_reply(const ts::Node &node, int pid, const reply &r, int timeout_ms = 10000)
{
    action_command_result result;
    std::memset(&result, 0, sizeof result);
    result.requester_pid = pid;
    result.status = r.status;
    set_text(result.output, r.output);
    std::string path = node.path("/tmp/hivo_msg_" + std::to_string(pid));
    int fd = -1;
    ts::wait_until(
        [&] {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                return false;
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until it reads
            return fd >= 0;
        },
        timeout_ms);
    if (fd < 0)
        return false;
    bool ok = write(fd, &result, r.size) == static_cast<ssize_t>(r.size);
    close(fd);
    return ok;
}

class relay_standin {
public:
    // Called for each frame, on the stand-in's thread, before the next one is accepted.
    using handler = std::function<void(const hivo_frame &)>;

    explicit relay_standin(const ts::Node &node, handler on_frame = nullptr)
        : on_frame_(std::move(on_frame))
    {
        std::string path = node.path(HIVO_MSG_SERVER_PATH);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
            listen(fd_, 10) < 0)
            throw std::runtime_error("relay stand-in: " + std::string(std::strerror(errno)));
        thread_ = std::thread([this] { serve(); });
    }

    ~relay_standin()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    relay_standin(const relay_standin &) = delete;
    relay_standin &operator=(const relay_standin &) = delete;

    std::vector<hivo_frame> frames() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    // Waits until `n` frames have arrived.
    bool wait_frames(size_t n, int timeout_ms = 10000) const
    {
        return ts::wait_until([&] { return frames().size() >= n; }, timeout_ms);
    }

    // Answers every remote command request with the next of `replies` (the last one repeats).
    static handler reactor(const ts::Node &node, std::vector<reply> replies)
    {
        auto next = std::make_shared<size_t>(0);
        return [&node, replies, next](const hivo_frame &f) {
            hivo_header h;
            std::memcpy(&h, f.data, sizeof h);
            if (h.ftype != HIVO_ACTION || h.atype != ACTION_RUN_COMMAND)
                return;
            action_run_command request;
            std::memcpy(&request, f.data + sizeof h, sizeof request);
            const reply &r = replies[std::min(*next, replies.size() - 1)];
            ++*next;
            write_reply(node, request.requester_pid, r);
        };
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            hivo_frame frame;
            std::memset(&frame, 0, sizeof frame);
            size_t got = 0;
            auto *buf = reinterpret_cast<char *>(&frame);
            while (got < sizeof frame) {
                ssize_t n = read(c, buf + got, sizeof frame - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            close(c);
            if (got != sizeof frame) {
                ++short_frames;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
            }
            if (on_frame_)
                on_frame_(frame);
        }
    }

    handler on_frame_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<hivo_frame> frames_;

public:
    std::atomic<int> short_frames{0};
};

// The header and payload of a frame.
inline hivo_header header_of(const hivo_frame &f)
{
    hivo_header h;
    std::memcpy(&h, f.data, sizeof h);
    return h;
}

inline std::string payload_of(const hivo_frame &f)
{
    size_t len = f.len >= sizeof(hivo_header) ? f.len - sizeof(hivo_header) : 0;
    return std::string(reinterpret_cast<const char *>(f.data) + sizeof(hivo_header), len);
}

inline std::string mac_of(const hivo_frame &f)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", f.data[0], f.data[1],
                  f.data[2], f.data[3], f.data[4], f.data[5]);
    return text;
}

}  // namespace sendtest
