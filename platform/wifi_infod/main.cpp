// wifi_infod: the Wi-Fi information service of a simulated central node. It receives the node
// reports that the reactor forwards on "/var/run/yorvex_wifi_info_server", one 1488-byte unit
// per connection, hands each to one of its worker processes (info_workers.h), which runs the
// library's report handler on it (`handle_info_msg` of node_report.h, with the central node's
// versions and the mode in its report_context), and keeps the client address cache filled by
// scanning the DHCP files and the neighbour table every 10 seconds. The settings push that
// reports ask for is held and made once for the reports that ask together (push_batch.h).
//
//   wifi_infod [-d MODE] [-a REDIS_HOST] [-p REDIS_PORT] [-n POOL_SIZE] [-w WORKERS]
//
// MODE is the report handler's mode (`dest`): 0 store only, 1 store and report cache
// (default). Redis defaults to 127.0.0.1:6379 with a pool of 2 connections in each process.
// WORKERS: 1 to 32, default 6. SIGTERM or SIGINT ends it, its workers with it; it removes its
// socket and pid file then.
#include "addr_cache.h"
#include "command.h"
#include "frame.h"
#include "hivo_log.h"
#include "info_msg.h"
#include "info_server.h"
#include "info_workers.h"
#include "mac_text.h"
#include "push_batch.h"
#include "report_services.h"
#include "store.h"
#include "noderoot.h"
#include "yredis.h"
#include "stop_signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char log_module[] = "wifi_infod";

namespace {

constexpr const char PID_PATH[] = "/var/run/wifi_infod.pid";
constexpr int SCAN_SECONDS = 10;
constexpr int UNIT_TIMEOUT_MS = 2000;
// Connections taken in a row before the workers' words are read again.
constexpr int MAX_ACCEPTS = 64;
// Room for the backhaul MAC of every satellite in status 3.
constexpr unsigned AUDIENCE_ROOM = 64 * 1024;

volatile sig_atomic_t keep_running = 1;

void on_stop(int) { keep_running = 0; }

struct options {
    uint32_t mode = 1;
    std::string host = "127.0.0.1";
    uint16_t port = 6379;
    int pool = 2;
    unsigned workers = 6;
};

int usage(const char *self)
{
    std::fprintf(stderr,
                 "usage: %s [-d MODE] [-a REDIS_HOST] [-p REDIS_PORT] [-n POOL_SIZE] [-w WORKERS]\n",
                 self);
    return 2;
}

// long long: a mode goes up to UINT32_MAX, which a 32-bit long does not hold.
bool parse_number(const char *text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

bool parse_options(int argc, char *argv[], options &o)
{
    int opt;
    long long n;
    while ((opt = getopt(argc, argv, "d:a:p:n:w:")) != -1) {
        switch (opt) {
        case 'd':
            if (!parse_number(optarg, 0, UINT32_MAX, n))
                return false;
            o.mode = static_cast<uint32_t>(n);
            break;
        case 'a': o.host = optarg; break;
        case 'p':
            if (!parse_number(optarg, 1, 65535, n))
                return false;
            o.port = static_cast<uint16_t>(n);
            break;
        case 'n':
            if (!parse_number(optarg, 1, 64, n))
                return false;
            o.pool = static_cast<int>(n);
            break;
        case 'w':
            if (!parse_number(optarg, 1, 32, n))
                return false;
            o.workers = static_cast<unsigned>(n);
            break;
        default: return false;
        }
    }
    return optind == argc;
}

// The central node's firmware version, as the reactor reads it.
void read_firmware_version(uint16_t (&version)[4])
{
    char text[20];
    run_command({"boardinfo", "VERSION"}, text, sizeof text);
    std::sscanf(text, "%hu.%hu.%hu.%03hu", &version[0], &version[1], &version[2], &version[3]);
}

// The version of the central node's Wi-Fi settings; it changes when the settings do.
uint32_t read_settings_version()
{
    char text[16];
    run_command({"uci", "get", "wifi-system.@wifi-system[0].wifi_conf_ver"}, text, sizeof text);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// What the files that hold the settings version looked like when it was read last: the
// committed configuration and its staged changes. A push raises the version between two scans;
// a report at the new version must not be taken for one at another version.
struct settings_files {
    struct look {
        bool present = false;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };
    look committed, staged;

    static look of(const char *path)
    {
        look l;
        struct stat st;
        if (stat(node_path(path).c_str(), &st) != 0)
            return l;
        l.present = true;
        l.inode = st.st_ino;
        l.size = st.st_size;
        l.modified = st.st_mtim;
        return l;
    }
    static bool same(const look &a, const look &b)
    {
        return a.present == b.present && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
    // True when either file changed since the last call (and at the first).
    bool changed()
    {
        look c = of("/etc/config/wifi-system"), s = of("/tmp/.uci/wifi-system");
        bool differs = !same(c, committed) || !same(s, staged) || !read_once;
        committed = c, staged = s, read_once = true;
        return differs;
    }
    bool read_once = false;
};

void scan_addresses()
{
    scan_dhcp_all(system_report_services());
    scan_neighbours(system_report_services());
}

// A worker's handling of one unit: the settings version read again when its files changed (a
// push raises it between two scans; a report at the new version must not be taken for one at
// another) or a scan period has passed, then the report handler.
struct unit_handling {
    settings_files settings;
    std::chrono::steady_clock::time_point read_at{};

    void operator()(report_context &ctx, const info_unit &unit)
    {
        auto now = std::chrono::steady_clock::now();
        if (settings.changed() || now - read_at >= std::chrono::seconds(SCAN_SECONDS)) {
            ctx.wifi_conf_ver = read_settings_version();
            read_at = now;
        }
        hivo_msg_type type = unit.type();
        handle_info_msg(ctx, &type, unit.payload(), unit.mac(), HIVO_MAX_PAYLOAD);
    }
};

// Takes one waiting connection and hands its unit to a worker; false when none was waiting.
bool take_one(int listener, info_workers &workers)
{
    unique_fd conn(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            LOG_E("Accept failed: %s\n", strerror(errno));
        return false;
    }
    info_unit unit;
    if (!read_info_unit(conn.get(), unit, UNIT_TIMEOUT_MS))
        return true;
    conn.reset();  // the reactor reads nothing back
    if (!workers.hand(unit))
        LOG_E("Drop a report of %s: no worker takes it\n", mac_text(unit.mac()).c_str());
    return true;
}

// The backhaul MACs of the satellites in status 3: those the push goes to.
std::set<std::string> push_audience(command_runner &run)
{
    std::vector<char> out(AUDIENCE_ROOM);
    store_select(run, "satellites", "mac_bh", "status=3", out.data(), AUDIENCE_ROOM);
    std::set<std::string> audience;
    for (const auto &[column, value] : store_fields(out.data()))
        if (column == "mac_bh" && !value.empty())
            audience.insert(value);
    return audience;
}

double seconds_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void install_signals(sigset_t &during_wait)
{
    install_stop_handler(on_stop, stop_wait::interrupted, broken_pipe::fails_write);
    // Stop signals are taken only while waiting, so none is missed between checks.
    block_stop_signals(during_wait);
}

using scan_clock = std::chrono::steady_clock;

// The time from `now` to `when`, none when it has passed.
timespec wait_until(scan_clock::time_point when, scan_clock::time_point now)
{
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count();
    if (left <= 0)
        return timespec{0, 0};
    return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

int serve(int listener, info_workers &workers)
{
    sigset_t during_wait;
    install_signals(during_wait);
    // The scan period runs on the monotonic clock: a step of the wall clock (NTP at boot on a
    // node without a real-time clock) neither stops nor hurries the scans.
    auto next_scan = scan_clock::now();
    push_batch batch;
    report_context pusher;  // its push runs the handler's own "hivo_send -f 2 -a 0 -b"
    uint32_t asked_version = 0;
    auto on_done = [&](const unit_done &done) {
        if (done.asked == 0)
            return;
        std::string sender = mac_text(done.mac);
        if (batch.ask(sender, done.wifi_conf_ver, seconds_now()))
            asked_version = done.wifi_conf_ver;
        else
            LOG_I("No new settings push for %s: version %u went to it just now\n", sender.c_str(),
                  done.wifi_conf_ver);
    };
    while (keep_running) {
        auto now = scan_clock::now();
        if (now >= next_scan) {
            scan_addresses();
            next_scan = scan_clock::now() + std::chrono::seconds(SCAN_SECONDS);
        }
        if (batch.due(seconds_now(), workers.outstanding() == 0)) {
            std::set<std::string> audience = push_audience(*pusher.services);
            pusher.push_due = true;
            push_held_settings(pusher);
            batch.pushed(audience, asked_version, seconds_now());
        }
        timespec wait = wait_until(next_scan, now);
        double push_wait = batch.wait(seconds_now());
        if (push_wait >= 0) {
            auto push_at = scan_clock::now() + std::chrono::duration_cast<scan_clock::duration>(
                                                   std::chrono::duration<double>(push_wait));
            if (push_at < next_scan)
                wait = wait_until(push_at, scan_clock::now());
        }
        std::vector<int> channels = workers.channels();
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (int fd : channels)
            fds.push_back({fd, POLLIN, 0});
        int ready = ppoll(fds.data(), fds.size(), &wait, &during_wait);
        if (ready < 0 && errno != EINTR) {
            LOG_E("Poll failed: %s\n", strerror(errno));
            return 1;
        }
        if (ready <= 0)
            continue;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0)
                workers.collect(i - 1, on_done);
        if (fds[0].revents & POLLIN)
            for (int n = 0; n < MAX_ACCEPTS && take_one(listener, workers); ++n) {
            }
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    options o;
    if (!parse_options(argc, argv, o))
        return usage(argv[0]);
    open_log(argv[0]);
    report_context ctx;
    ctx.dest = o.mode;
    read_firmware_version(ctx.fw_ver);
    ctx.wifi_conf_ver = read_settings_version();

    if (yredis_init_conn(o.host.c_str(), o.port, o.pool) != 0) {
        std::fprintf(stderr, "%s: cannot reach Redis at %s:%u\n", argv[0], o.host.c_str(),
                     static_cast<unsigned>(o.port));
        close_log();
        return 1;
    }
    unique_fd listener(open_info_server(HIVO_WIFI_INFO_SERVER_PATH));
    if (!listener || make_socket_non_blocking(listener.get()) < 0) {
        yredis_close_conn();
        close_log();
        return 1;
    }
    // Each worker has a Redis pool of its own; the service keeps its own for the address scans.
    auto worker_redis = [o] {
        yredis_close_conn();
        if (yredis_init_conn(o.host.c_str(), o.port, o.pool) == 0)
            return true;
        LOG_E("A worker cannot reach Redis at %s:%u\n", o.host.c_str(), static_cast<unsigned>(o.port));
        return false;
    };
    info_workers workers(o.workers, ctx, worker_redis, unit_handling{});
    workers.keep_from_workers(listener.get());
    int pid = 0;
    pid_file_op(PID_PATH, &pid, PID_WRITE);
    int status = 1;
    if (workers.start()) {
        LOG_I("Serving reports on %s in mode %u\n", HIVO_WIFI_INFO_SERVER_PATH, ctx.dest);
        status = serve(listener.get(), workers);
    }
    workers.stop();

    listener.reset();
    unlink(node_path(std::string_view(HIVO_WIFI_INFO_SERVER_PATH)).c_str());
    pid_file_op(PID_PATH, &pid, PID_REMOVE);
    yredis_close_conn();
    LOG_I("Stopped\n");
    close_log();
    return status;
}
