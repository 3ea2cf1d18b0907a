// The lock of a mesh folder: whoever lays out or starts a mesh in it holds it, so that a second
// `up` (or a command that makes its own mesh) on the same folder is refused before it changes
// anything there.
#pragma once

#include "unique_fd.h"

#include <string>

class folder_lock {
public:
    // Takes the lock of `dir` without waiting; makes the folder when it does not exist yet.
    explicit folder_lock(const std::string &dir);
    folder_lock(const folder_lock &) = delete;
    folder_lock &operator=(const folder_lock &) = delete;

    bool held() const { return static_cast<bool>(fd_); }
    // Why it is not held: another process holds it (`busy`), or the folder cannot be used.
    bool busy() const { return busy_; }
    const std::string &error() const { return error_; }

private:
    unique_fd fd_;
    bool busy_ = false;
    std::string error_;
};

// Whether another process holds the lock of `dir` now (a folder that does not exist: no).
bool folder_locked(const std::string &dir);
