#include "folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

namespace {

unique_fd open_folder(const std::string &dir)
{
    return unique_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// The lock is a flock on the folder itself: it goes with the process, however it ends, and
// emptying the folder does not touch it.
folder_lock::folder_lock(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    unique_fd fd = open_folder(dir);
    if (!fd) {
        error_ = "cannot open " + dir + ": " + std::strerror(errno);
        return;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        error_ = busy_ ? "another meshsim up is laying out " + dir + " now; wait for it, or give another --dir"
                       : "cannot lock " + dir + ": " + std::strerror(errno);
        return;
    }
    fd_ = std::move(fd);
}

bool folder_locked(const std::string &dir)
{
    unique_fd fd = open_folder(dir);
    if (!fd)
        return false;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    flock(fd.get(), LOCK_UN);
    return false;
}
