// wifi_infod: the Wi-Fi information service of a simulated central node. It receives the node
// reports that the reactor forwards on "/var/run/yorvex_wifi_info_server", one 1488-byte unit
// per connection, hands each to the library's report handler (`handle_info_msg` of info_msg.h,
// with its settings in the library's globals), and keeps the client address
// cache filled by scanning the DHCP files and the neighbour table every 10 seconds.
//
//   wifi_infod [-d MODE] [-a REDIS_HOST] [-p REDIS_PORT] [-n POOL_SIZE]
//
// MODE is the report handler's mode (`dest`): 0 store only, 1 store and report cache
// (default). Redis defaults to 127.0.0.1:6379 with a pool of 2 connections. SIGTERM or SIGINT
// ends it; it removes its socket and pid file then.
#include "addr_cache.h"
#include "command.h"
#include "frame.h"
#include "hivo_log.h"
#include "info_server.h"
#include "info_msg.h"
#include "report_services.h"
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
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr const char log_module[] = "wifi_infod";

namespace {

constexpr const char PID_PATH[] = "/var/run/wifi_infod.pid";
constexpr int SCAN_SECONDS = 10;
constexpr int UNIT_TIMEOUT_MS = 2000;
// Reports handled before the push that they ask for is made, also while more keep coming.
constexpr int MAX_BATCH = 256;

volatile sig_atomic_t keep_running = 1;

void on_stop(int) { keep_running = 0; }

struct options {
    uint32_t mode = 1;
    std::string host = "127.0.0.1";
    uint16_t port = 6379;
    int pool = 2;
};

int usage(const char *self)
{
    std::fprintf(stderr, "usage: %s [-d MODE] [-a REDIS_HOST] [-p REDIS_PORT] [-n POOL_SIZE]\n",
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
    while ((opt = getopt(argc, argv, "d:a:p:n:")) != -1) {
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
        default: return false;
        }
    }
    return optind == argc;
}

// The central node's firmware version, as the reactor reads it, into the handler's `fw_ver`.
void read_firmware_version()
{
    char text[20];
    run_command({"boardinfo", "VERSION"}, text, sizeof text);
    std::sscanf(text, "%hu.%hu.%hu.%03hu", &fw_ver[0], &fw_ver[1], &fw_ver[2], &fw_ver[3]);
}

// The version of the central node's Wi-Fi settings, into the handler's `wifi_conf_ver`; it
// changes when the settings do.
void read_settings_version()
{
    char text[16];
    run_command({"uci", "get", "wifi-system.@wifi-system[0].wifi_conf_ver"}, text, sizeof text);
    wifi_conf_ver = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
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

void refresh()
{
    read_settings_version();
    scan_dhcp_all(system_report_services());
    scan_neighbours(system_report_services());
}

// Handles one waiting connection; false when none was waiting.
bool serve_one(int listener)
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
    hivo_msg_type type = unit.type();
    handle_info_msg(&type, unit.payload(), unit.mac());
    return true;
}

// Every report waiting, also those that arrive meanwhile, then the settings push once if one
// of them asked for it: satellites that report together (a mesh that starts at once) get one
// push between them, not one each, of which all but the last reach only part of them.
void serve_waiting(int listener)
{
    for (int n = 0; n < MAX_BATCH && serve_one(listener); ++n) {
    }
    handle_info_push_held();
}

void install_signals(sigset_t &during_wait)
{
    install_stop_handler(on_stop, stop_wait::interrupted, broken_pipe::fails_write);
    // Stop signals are taken only while waiting, so none is missed between checks.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &during_wait);
    sigdelset(&during_wait, SIGTERM);
    sigdelset(&during_wait, SIGINT);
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

int serve(int listener)
{
    sigset_t during_wait;
    install_signals(during_wait);
    // The scan period runs on the monotonic clock: a step of the wall clock (NTP at boot on a
    // node without a real-time clock) neither stops nor hurries the scans.
    auto next_scan = scan_clock::now();
    settings_files settings;
    while (keep_running) {
        auto now = scan_clock::now();
        if (now >= next_scan) {
            refresh();
            next_scan = scan_clock::now() + std::chrono::seconds(SCAN_SECONDS);
        }
        timespec wait = wait_until(next_scan, now);
        pollfd p{listener, POLLIN, 0};
        int ready = ppoll(&p, 1, &wait, &during_wait);
        if (ready < 0 && errno != EINTR) {
            LOG_E("Poll failed: %s\n", strerror(errno));
            return 1;
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            if (settings.changed())
                read_settings_version();
            serve_waiting(listener);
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
    dest = o.mode;
    read_firmware_version();

    if (yredis_init_conn(o.host.c_str(), o.port, o.pool) != 0) {
        std::fprintf(stderr, "%s: cannot reach Redis at %s:%u\n", argv[0], o.host.c_str(),
                     static_cast<unsigned>(o.port));
        close_log();
        return 1;
    }
    handle_info_hold_push(1);
    unique_fd listener(open_info_server(HIVO_WIFI_INFO_SERVER_PATH));
    if (!listener || make_socket_non_blocking(listener.get()) < 0) {
        yredis_close_conn();
        close_log();
        return 1;
    }
    int pid = 0;
    pid_file_op(PID_PATH, &pid, PID_WRITE);
    LOG_I("Serving reports on %s in mode %u\n", HIVO_WIFI_INFO_SERVER_PATH, dest);

    int status = serve(listener.get());

    listener.reset();
    unlink(node_path(std::string_view(HIVO_WIFI_INFO_SERVER_PATH)).c_str());
    pid_file_op(PID_PATH, &pid, PID_REMOVE);
    yredis_close_conn();
    LOG_I("Stopped\n");
    close_log();
    return status;
}
