#include "log_file.h"

#include "log_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Waits for the lock on the file of `fd`. It is a per-process lock: forked processes that share
// the descriptor still exclude each other, and closing the descriptor releases it.
void lock_file(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lock) < 0 && errno == EINTR) {
    }
}

}  // namespace

LogFile::LogFile(std::string path, std::size_t max_size) : path_(std::move(path)), max_size_(max_size)
{
    open_file();
}

void LogFile::open_file()
{
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd_ && !open_failure_told_) {
        std::fprintf(stderr, "helm: cannot open log file %s: %s\n", path_.c_str(), std::strerror(errno));
        open_failure_told_ = true;
    }
    if (fd_)
        open_failure_told_ = false;
}

// True when the path no longer names the open file (another process rotated it, or it was removed).
bool LogFile::moved_away() const
{
    struct stat open_st, path_st;
    if (fstat(fd_.get(), &open_st) != 0)
        return true;
    return stat(path_.c_str(), &path_st) != 0 || !same_file(open_st, path_st);
}

void LogFile::rotate(std::size_t incoming)
{
    lock_file(fd_.get());
    // Under the lock: another process may have rotated the file meanwhile.
    struct stat st;
    if (!moved_away() && fstat(fd_.get(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) + incoming > max_size_)
        std::rename(path_.c_str(), (path_ + helm::rotated_suffix).c_str());
    open_file();  // closing the old descriptor releases the lock
}

void LogFile::write(const std::string &record)
{
    if (!fd_ || moved_away())
        open_file();
    if (!fd_)
        return;
    struct stat st;
    if (fstat(fd_.get(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) + record.size() > max_size_) {
        rotate(record.size());
        if (!fd_)
            return;
    }
    const char *data = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        ssize_t n = ::write(fd_.get(), data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}
