// A socket bound to a file, owned with the file it bound. When it goes, the descriptor is
// closed and the file removed, but only while the file is still this socket's (the same device
// and inode): a newer process that bound the same path since keeps its own file.
#pragma once

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

class bound_socket {
public:
    bound_socket() = default;
    ~bound_socket() { reset(); }
    bound_socket(bound_socket &&other) noexcept { *this = std::move(other); }
    bound_socket &operator=(bound_socket &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::move(other.fd_);
            path_ = std::move(other.path_);
            dev_ = other.dev_;
            ino_ = other.ino_;
            other.path_.clear();
        }
        return *this;
    }
    bound_socket(const bound_socket &) = delete;
    bound_socket &operator=(const bound_socket &) = delete;

    // Takes `fd`, just bound at `path`, and notes which file that is. False when the file cannot
    // be seen: then the descriptor is closed and the file removed; errno tells why.
    bool adopt(unique_fd fd, const std::string &path)
    {
        reset();
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            int saved = errno;
            unlink(path.c_str());
            errno = saved;
            return false;
        }
        fd_ = std::move(fd);
        path_ = path;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }
    // Moves its file to `path` (where others look for it); false with errno set when it cannot.
    bool rename_to(const std::string &path)
    {
        if (std::rename(path_.c_str(), path.c_str()) != 0)
            return false;
        path_ = path;
        return true;
    }
    // Closes the descriptor and leaves the file alone: for a forked child, whose parent still
    // serves on it.
    void forget()
    {
        fd_.reset();
        path_.clear();
    }
    // Closes the descriptor and removes the file while it is still this socket's; errno stays.
    void reset()
    {
        int saved = errno;
        fd_.reset();
        struct stat st;
        if (!path_.empty() && stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            unlink(path_.c_str());
        path_.clear();
        errno = saved;
    }

    int get() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    const std::string &path() const { return path_; }

private:
    unique_fd fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
