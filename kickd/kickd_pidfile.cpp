#include "kickd_pidfile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A lock on the whole file. fcntl locks belong to the process: a forked worker does not hold
// it, and it ends with the daemon, however the daemon ends.
struct flock whole_file(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

PidFile::Claim PidFile::claim()
{
    fd_.reset(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_)
        return Claim::open_failed;
    // The holder may end between the two calls; then the lock is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (fcntl(fd_.get(), F_SETLK, &lock) == 0)
            return Claim::taken;
        if (errno != EAGAIN && errno != EACCES)
            return Claim::lock_failed;
        struct flock held = whole_file(F_WRLCK);
        if (fcntl(fd_.get(), F_GETLK, &held) != 0)
            return Claim::lock_failed;
        if (held.l_type != F_UNLCK) {
            holder_ = held.l_pid;
            fd_.reset();
            return Claim::running;
        }
    }
    errno = EAGAIN;
    return Claim::lock_failed;
}

bool PidFile::write(pid_t pid)
{
    const std::string text = std::to_string(pid);
    return fd_ && ftruncate(fd_.get(), 0) == 0 &&
           pwrite(fd_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}
