// The simulated air of hyd: one datagram socket per node in the $SON_AIR folder, named after
// the node's MAC. Sending also applies the air's loss rate and writes the air trace.
#pragma once

#include "bound_socket.h"
#include "son_wire.h"

#include <chrono>
#include <random>
#include <string>
#include <sys/types.h>

namespace hyd {

// What became of one frame sent into the air.
enum class fate { delivered, lost, unreachable, congested };
const char *fate_name(fate f);

// A setting read from a file of the air folder, read again when the file changes (looked at
// no more than four times a second).
class air_setting {
public:
    explicit air_setting(std::string path) : path_(std::move(path)) {}
    // True when the file exists; `text` is its content (read again only when it changed).
    bool read(std::string &text);
    // True when the file exists; its content is never read (a switch file that grows, such
    // as the trace, is not held in memory).
    bool present();

private:
    std::string path_;
    std::chrono::steady_clock::time_point checked_{};
    bool exists_ = false;
    std::string text_;
    timespec mtime_{};
    off_t size_ = -1;
};

// The size of one file of the air trace: past it the trace moves on to a new file and keeps the
// one before as trace.jsonl.0 (see air::trace).
constexpr off_t default_trace_limit = off_t(32) << 20;

class air {
public:
    air(std::string folder, const uint8_t own_mac[son::MAC_LEN], off_t trace_limit = default_trace_limit);
    air(const air &) = delete;
    air &operator=(const air &) = delete;

    // Binds the node's socket in the folder; false (with errno) on failure.
    bool open();
    int fd() const { return sock_.get(); }
    const std::string &socket_path() const { return path_; }

    // Sends one frame to the node with MAC `to`, subject to the loss rate; traced.
    fate send(const uint8_t to[son::MAC_LEN], uint64_t msg_type, const uint8_t *data, uint32_t len);
    // Receives one frame; false when none or malformed.
    bool receive(son::air_frame &frame);
    // Writes the trace line of a frame (with its `len` bytes of `data`) when the trace is on
    // (trace.jsonl exists). A line that would take a trace file holding something past the
    // limit first moves that file to trace.jsonl.0 (replacing the older copy) and starts a new
    // one, so the trace keeps a window of the newest frames, between one and two limits long.
    void trace(const uint8_t to[son::MAC_LEN], uint64_t msg_type, const uint8_t *data, uint32_t len,
               fate f);

    // Share of frames to lose, from the folder's "loss" file (0 when there is none).
    double loss_rate();

private:
    std::string folder_;
    uint8_t mac_[son::MAC_LEN];
    std::string path_;
    // Only its own socket file goes with it: a newer hyd with this MAC may have bound it again.
    bound_socket sock_;
    // Moves the full trace file open as `fd` aside; `fd` is closed. False when the trace was
    // turned off meanwhile.
    bool rotate_trace(int fd, size_t incoming);

    air_setting loss_file_, trace_switch_;
    off_t trace_limit_;
    double loss_ = 0;
    std::minstd_rand random_;
};

// "0.25", "25%" or "" to a share between 0 and 1; -1 when the text is not such a number.
double parse_loss(const std::string &text);

}  // namespace hyd
