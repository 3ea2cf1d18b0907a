#include "reply_wait.h"

#include "frame.h"
#include "hivo_log.h"
#include "noderoot.h"
#include "payloads.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_send";

namespace {

// The FIFO of the wait in progress, for the signal handler: a tool ended while it waits (the
// relay ends waiting send tools when it stops) leaves no FIFO behind.
char waiting_fifo[PATH_MAX];

extern "C" void remove_fifo_and_end(int sig)
{
    unlink(waiting_fifo);
    signal(sig, SIG_DFL);
    raise(sig);
}

// While it lives, SIGTERM, SIGINT and SIGHUP remove `path` before they end the process.
class fifo_guard {
public:
    explicit fifo_guard(const std::string &path)
    {
        if (path.size() < sizeof waiting_fifo)
            std::memcpy(waiting_fifo, path.c_str(), path.size() + 1);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = remove_fifo_and_end;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(signals_); ++i)
            sigaction(signals_[i], &sa, &old_[i]);
    }
    ~fifo_guard()
    {
        for (size_t i = 0; i < std::size(signals_); ++i)
            sigaction(signals_[i], &old_[i], nullptr);
        waiting_fifo[0] = '\0';
    }
    fifo_guard(const fifo_guard &) = delete;
    fifo_guard &operator=(const fifo_guard &) = delete;

private:
    static constexpr int signals_[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction old_[3];
};

// The FIFO path of one wait; whatever is at the path when the wait ends is removed.
class reply_fifo {
public:
    explicit reply_fifo(std::string path) : path_(std::move(path)) {}
    ~reply_fifo() { unlink(path_.c_str()); }
    reply_fifo(const reply_fifo &) = delete;
    reply_fifo &operator=(const reply_fifo &) = delete;

    // Removes whatever was left at the path (a symlink is removed, not followed), makes a new
    // FIFO and opens it for reading without waiting for a writer. -1 when that fails or the
    // path does not hold a FIFO of ours by then.
    int open_for_reading() const
    {
        unlink(path_.c_str());
        if (mkfifo(path_.c_str(), 0666) < 0)
            return -1;
        unique_fd fd(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || fstat(fd.get(), &st) < 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid())
            return -1;
        return fd.release();
    }

private:
    std::string path_;
};

// Reads what the writer sent into the zero-filled result, until end of file, a full buffer
// or no more data.
void read_result(int fd, command_reply &result)
{
    auto *buf = reinterpret_cast<char *>(&result);
    size_t got = 0;
    while (got < sizeof result) {
        ssize_t n = read(fd, buf + got, sizeof result - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
}

}  // namespace

int get_result_of_cmd(long sec, long usec, int pid)
{
    char name[64];
    std::snprintf(name, sizeof name, HIVO_REPLY_FIFO_FORMAT, pid);
    std::string path = node_path(std::string_view(name));
    fifo_guard guard(path);  // ends after the FIFO is removed
    reply_fifo fifo(path);
    unique_fd fd(fifo.open_for_reading());
    if (!fd || fd.get() >= FD_SETSIZE) {
        LOG_E("Open FIFO fail.");
        return -1;
    }

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd.get(), &readable);
    timeval timeout{sec, usec};
    int ready = select(fd.get() + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
        std::perror("select");
        return -1;
    }
    if (ready == 0) {
        std::printf("Timeout\n");
        std::fflush(stdout);
        LOG_E("(PID=%u) Run command timeout.\n", static_cast<unsigned>(getpid()));
        return -1;
    }
    if (!FD_ISSET(fd.get(), &readable))
        return -1;

    command_reply result;
    std::memset(&result, 0, sizeof result);
    read_result(fd.get(), result);
    std::printf("%s\n", get_text(result.output).c_str());
    std::fflush(stdout);
    return result.status;
}
