// relay_test_reactor (build/tests): the reactor as the relay meets it, installed as hivo_reactor on a test
// node. It writes the reactor's pid file, connects to the relay's event socket, appends every
// 1500-byte record to /tmp/reactor.records and, on SIGTERM, writes /tmp/reactor.sigterm and
// ends. With STANDIN_EXIT_AFTER=N it ends by itself after N records.
#include "frame.h"
#include "noderoot.h"
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

void touch(const char *path, const char *text)
{
    int fd = open(node_path(std::string_view(path)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, text, std::strlen(text));
        (void)n;
        close(fd);
    }
}

int connect_relay()
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = node_path(std::string_view(HIVO_EVENT_SERVER_PATH));
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    for (int attempt = 0; attempt < 60 && !stop; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        close(fd);
        usleep(50 * 1000);
    }
    return -1;
}

// Reads one whole record; false at the end of the connection or on a signal.
bool read_record(int fd, event_record &record)
{
    size_t got = 0;
    while (got < sizeof record) {
        ssize_t n = read(fd, reinterpret_cast<char *>(&record) + got, sizeof record - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main()
{
    install_stop_handler(on_signal, stop_wait::interrupted, broken_pipe::ends_program);
    touch(HIVO_REACTOR_PID_PATH, std::to_string(getpid()).c_str());

    const char *limit_text = std::getenv("STANDIN_EXIT_AFTER");
    long limit = limit_text ? std::atol(limit_text) : 0;
    int fd = connect_relay();
    if (fd >= 0) {
        touch("/tmp/reactor.connected", "");
        int records = open(node_path(std::string_view("/tmp/reactor.records")).c_str(),
                           O_WRONLY | O_CREAT | O_APPEND, 0644);
        event_record record;
        long seen = 0;
        while (!stop && read_record(fd, record)) {
            ssize_t n = write(records, &record, sizeof record);
            (void)n;
            if (limit > 0 && ++seen >= limit)
                return 0;
        }
        close(records);
        close(fd);
    }
    while (!stop)
        pause();
    touch("/tmp/reactor.sigterm", "TERM");
    unlink(node_path(std::string_view(HIVO_REACTOR_PID_PATH)).c_str());
    return 0;
}
