#include "info_workers.h"

#include "hivo_log.h"
#include "stop_signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

static constexpr const char log_module[] = "wifi_infod";

namespace {

// A unit as it goes to a worker: the bytes that arrived and how many.
struct unit_record {
    uint32_t received;
    uint8_t bytes[HIVO_DATA_SIZE];
};

constexpr auto STOP_WAIT = std::chrono::seconds(5);
constexpr const char WORKER_NAME[] = "infod_worker";

volatile sig_atomic_t worker_running = 1;
void on_worker_stop(int) { worker_running = 0; }

size_t worker_of(const uint8_t mac[6], size_t count)
{
    size_t h = 0;
    for (int i = 0; i < 6; ++i)
        h = h * 131 + mac[i];
    return h % count;
}

std::string end_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

bool info_workers::start()
{
    workers_.resize(count_);
    for (auto &w : workers_) {
        if (!start_one(w)) {
            stop();
            return false;
        }
    }
    return true;
}

bool info_workers::start_one(worker &w)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
        LOG_E("Cannot make a worker channel: %s\n", strerror(errno));
        return false;
    }
    unique_fd mine(pair[0]), theirs(pair[1]);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        LOG_E("Cannot start a worker: %s\n", strerror(errno));
        return false;
    }
    if (pid == 0) {
        // The worker ends with the service, and keeps none of its other descriptors. It has a
        // name of its own: the node's daemon "wifi_infod" is the service alone.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        prctl(PR_SET_NAME, WORKER_NAME);
        if (getppid() != parent)
            _exit(0);
        mine.reset();
        for (auto &other : workers_)
            other.channel.reset();
        for (int fd : not_for_workers_)
            close(fd);
        run_worker(theirs.release());
    }
    w.pid = pid;
    w.channel = std::move(mine);
    w.handed = 0;
    return true;
}

void info_workers::run_worker(int channel)
{
    install_stop_handler(on_worker_stop, stop_wait::interrupted, broken_pipe::fails_write);
    // Stop signals are taken only while waiting for a unit: one under way is handled whole.
    sigset_t during_wait;
    block_stop_signals(during_wait);
    if (!start_())
        _exit(1);
    report_context ctx = ctx_;
    ctx.hold_push = true;
    unit_record record;
    while (worker_running) {
        pollfd p{channel, POLLIN, 0};
        int ready = ppoll(&p, 1, nullptr, &during_wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            LOG_E("Worker poll failed: %s\n", strerror(errno));
            break;
        }
        ssize_t n = recv(channel, &record, sizeof record, 0);
        if (n == 0)
            break;  // the service has gone
        if (n < 0) {
            if (errno == EINTR)
                continue;
            LOG_E("Worker receive failed: %s\n", strerror(errno));
            break;
        }
        if (static_cast<size_t>(n) < sizeof record.received)
            continue;
        info_unit unit;
        read_info_wire(record.bytes, record.received, unit);
        ctx.push_due = false;
        handle_(ctx, unit);
        unit_done done{};
        std::memcpy(done.mac, unit.mac(), sizeof done.mac);
        done.asked = ctx.push_due ? 1 : 0;
        done.wifi_conf_ver = ctx.wifi_conf_ver;
        ctx.push_due = false;
        if (send(channel, &done, sizeof done, MSG_NOSIGNAL) < 0)
            break;
    }
    _exit(0);
}

bool info_workers::hand(const info_unit &unit)
{
    if (workers_.empty())
        return false;
    worker &w = workers_[worker_of(unit.mac(), workers_.size())];
    unit_record record;
    record.received = static_cast<uint32_t>(unit.received);
    std::memcpy(record.bytes, unit.bytes, sizeof record.bytes);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!w.channel && !start_one(w))
            return false;
        ssize_t n;
        do
            n = send(w.channel.get(), &record, sizeof record, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof record)) {
            ++w.handed;
            ++outstanding_;
            return true;
        }
        LOG_E("Worker %d takes no report: %s\n", static_cast<int>(w.pid), strerror(errno));
        end_one(w);
    }
    return false;
}

std::vector<int> info_workers::channels() const
{
    std::vector<int> fds;
    for (const auto &w : workers_)
        fds.push_back(w.channel.get());
    return fds;
}

void info_workers::collect(size_t i, const std::function<void(const unit_done &)> &done)
{
    worker &w = workers_.at(i);
    for (;;) {
        unit_done word;
        ssize_t n = recv(w.channel.get(), &word, sizeof word, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof word)) {
            if (w.handed > 0) {
                --w.handed;
                --outstanding_;
            }
            done(word);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        end_one(w);
        start_one(w);
        return;
    }
}

void info_workers::end_one(worker &w)
{
    w.channel.reset();
    if (w.pid <= 0)
        return;
    int status = 0;
    pid_t got;
    do
        got = waitpid(w.pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (w.handed > 0)
        LOG_E("Worker %d ended (%s): %zu reports it held are not handled\n", static_cast<int>(w.pid),
              end_text(status).c_str(), w.handed);
    else
        LOG_E("Worker %d ended (%s)\n", static_cast<int>(w.pid), end_text(status).c_str());
    outstanding_ -= w.handed;
    w.handed = 0;
    w.pid = -1;
}

void info_workers::stop()
{
    for (auto &w : workers_)
        if (w.pid > 0)
            kill(w.pid, SIGTERM);  // our own child, not yet reaped
    auto until = std::chrono::steady_clock::now() + STOP_WAIT;
    for (auto &w : workers_) {
        if (w.pid <= 0)
            continue;
        int status = 0;
        for (;;) {
            pid_t got = waitpid(w.pid, &status, WNOHANG);
            if (got == w.pid || (got < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= until) {
                LOG_E("Worker %d does not stop: killed\n", static_cast<int>(w.pid));
                kill(w.pid, SIGKILL);  // still our unreaped child: waitpid has not returned it
                waitpid(w.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        w.pid = -1;
        w.channel.reset();
    }
    outstanding_ = 0;
}
