// Taps the relay's frame socket: the relay's socket keeps a second name beside its own, a socket
// of ours takes the relay's name, and every frame a program hands over is passed on to the
// relay unchanged and shown to the caller. When the relay binds its socket anew (a restart),
// the tap moves in front of the new one. Ending the tap gives the relay its name back.
#pragma once

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

class relay_tap {
public:
    // `path`: the relay's socket as the node sees it (under the node root).
    explicit relay_tap(std::string path);
    ~relay_tap();
    relay_tap(const relay_tap &) = delete;
    relay_tap &operator=(const relay_tap &) = delete;

    // Puts the tap in front of the relay; false with `error` set when it cannot.
    bool open(std::string &error);

    // What a handed-over frame is shown as: the bytes read from the program (a whole frame is
    // 1496) and whether the relay took them.
    using frame_seen = std::function<void(const uint8_t *bytes, size_t n, bool passed_on)>;
    // Waits up to `timeout_ms` for one program; false with `error` set when the tap broke.
    bool serve_one(int timeout_ms, const frame_seen &seen, std::string &error);

private:
    bool interpose(std::string &error);
    bool ours() const;
    void restore();

    std::string path_, aside_, temp_;
    unique_fd listen_;
    ino_t ino_ = 0;
};
