// relay_bench: frames per second through hivo_relay to the SON layer, from concurrent senders,
// against a bare accept-and-read server on the same kind of socket, in the same run; and the
// relay's peak resident memory while it serves.
//
//   relay_bench [--senders N[,N...]] [--frames N | --total N] [--rounds N] [--json]
//
// Each round runs every sender count through the relay and then through the bare server. With
// --json the rounds are printed as one JSON object (for scripts/bench) instead of the text.
//
// Each sender connects, sends one 1496-byte frame and closes, as hivo_sendto does. Through the
// relay a frame counts when it arrives at the air socket of the node it names (relay -> SON
// library -> hyd -> air), so the figure covers the whole hand-over to the SON layer.
#include "files.h"
#include "frame.h"
#include "son_testnode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const std::string node_mac = "02:00:00:00:02:01";
const uint8_t dest_mac[6] = {2, 0, 0, 0, 2, 0x02};
const std::string dest_text = "02:00:00:00:02:02";

struct options {
    std::vector<int> senders = {8};
    long frames = 5000;  // per sender
    long total = 0;      // when set: the frames of one round, shared among the senders
    int rounds = 5;
    bool json = false;
};

// One sender count of one round: the rates through the relay and through the bare server.
struct round_figures {
    double relay = 0, bare = 0, relay_cpu = 0, hyd_cpu = 0;
    double ratio() const { return bare > 0 ? relay / bare : 0; }
};

sockaddr_un address(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

hivo_frame make_frame()
{
    hivo_frame f;
    std::memset(&f, 0, sizeof f);
    f.kind = HIVO_FRAME_KIND;
    f.len = static_cast<uint32_t>(sizeof(hivo_header) + 512);
    std::memcpy(f.data, dest_mac, 6);
    std::memcpy(f.data + sizeof(hivo_header), "bench", 5);
    return f;
}

long frames_per_sender(const options &o, int senders)
{
    return o.total > 0 ? std::max(1L, o.total / senders) : o.frames;
}

// Senders: each posts `frames` frames, one connection each. Returns the frames handed over.
long send_all(const std::string &path, int senders, const options &o)
{
    std::atomic<long> sent{0};
    std::vector<std::thread> threads;
    sockaddr_un addr = address(path);
    hivo_frame frame = make_frame();
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&] {
            for (long i = 0; i < frames_per_sender(o, senders); ++i) {
                int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                    send(fd, &frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame))
                    ++sent;
                close(fd);
            }
        });
    for (auto &t : threads)
        t.join();
    return sent;
}

struct result {
    long frames = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? frames / seconds : 0; }
};

// The bare server: accept, read one frame, close; counts whole frames.
result bare_round(const std::string &path, int senders, const options &o)
{
    unlink(path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address(path);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 10) != 0) {
        std::perror("bare server");
        std::exit(1);
    }
    long total = static_cast<long>(senders) * frames_per_sender(o, senders);
    std::atomic<long> got{0};
    clock_type::time_point last;
    std::thread server([&] {
        hivo_frame buf;
        while (got < total) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            if (recv(fd, &buf, sizeof buf, 0) == static_cast<ssize_t>(sizeof buf)) {
                ++got;
                last = clock_type::now();
            }
            close(fd);
        }
    });
    auto start = clock_type::now();
    send_all(path, senders, o);
    server.join();
    close(listener);
    unlink(path.c_str());
    return {got, std::chrono::duration<double>(last - start).count()};
}

// Through the relay: frames counted where the SON layer delivers them.
result relay_round(const ts::Node &node, const son_test::air_folder &air, int senders, const options &o)
{
    std::string air_socket = air.path() + "/" + dest_text;
    unlink(air_socket.c_str());
    int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address(air_socket);
    int size = 4 << 20;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (bind(receiver, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("air receiver");
        std::exit(1);
    }
    timeval idle{3, 0};  // frames lost on the way end the round after this pause
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    long total = static_cast<long>(senders) * frames_per_sender(o, senders);
    long got = 0;
    clock_type::time_point last;
    std::thread counter([&] {
        char buf[2048];
        while (got < total && recv(receiver, buf, sizeof buf, 0) > 0) {
            ++got;
            last = clock_type::now();
        }
    });
    auto start = clock_type::now();
    send_all(node.path(HIVO_MSG_SERVER_PATH), senders, o);
    counter.join();
    close(receiver);
    unlink(air_socket.c_str());
    return {got, std::chrono::duration<double>(last - start).count()};
}

// CPU seconds (user and system) a process has used so far.
double cpu_seconds(pid_t pid)
{
    // read() of a process that ended meanwhile fails; a stream would throw then.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    size_t at = close_paren + 2;
    while (at < stat.size() && fields.size() < 15) {
        size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        at = space == std::string::npos ? stat.size() : space + 1;
    }
    if (fields.size() < 13)
        return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long status_kib(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

const char usage_text[] = "usage: relay_bench [--senders N[,N...]] [--frames N | --total N] [--rounds N] [--json]\n";

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(2);
}

// "1,8,32": positive counts of at most 256.
std::vector<int> sender_list(const std::string &text)
{
    std::vector<int> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char *end = nullptr;
        long n = std::strtol(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || n < 1 || n > 256)
            usage();
        out.push_back(static_cast<int>(n));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

options parse(int argc, char *argv[])
{
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--json") {
            o.json = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        std::string value = argv[++i];
        char *end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        bool number = !value.empty() && *end == '\0' && n > 0;
        if (name == "--senders")
            o.senders = sender_list(value);
        else if (name == "--frames" && number)
            o.frames = n;
        else if (name == "--total" && number)
            o.total = n;
        else if (name == "--rounds" && number && n <= 100)
            o.rounds = static_cast<int>(n);
        else
            usage();
    }
    return o;
}

void print_json(const options &o, const std::vector<std::vector<round_figures>> &rounds, long idle_kib, long peak_kib)
{
    std::printf("{\"relay_rss_kib\":{\"idle\":%ld,\"peak\":%ld},\"cases\":[", idle_kib, peak_kib);
    for (size_t c = 0; c < o.senders.size(); ++c) {
        std::printf("%s{\"senders\":%d,\"frames_per_sender\":%ld,\"rounds\":[", c ? "," : "", o.senders[c],
                    frames_per_sender(o, o.senders[c]));
        for (size_t r = 0; r < rounds.size(); ++r) {
            const round_figures &f = rounds[r][c];
            std::printf("%s{\"relay\":%.1f,\"bare\":%.1f,\"ratio\":%.4f,\"relay_cpu_s\":%.3f,\"hyd_cpu_s\":%.3f}",
                        r ? "," : "", f.relay, f.bare, f.ratio(), f.relay_cpu, f.hyd_cpu);
        }
        std::printf("]}");
    }
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char *argv[])
{
    options o = parse(argc, argv);
    son_test::air_folder air;
    ts::Node node("relay-bench");
    son_test::lay_out(node, air, node_mac);
    node.install_tool("hivo_relay");
    node.install_tool("hivo_reactor", RELAY_TEST_REACTOR);
    if (son_test::start_hyd(node) < 0) {
        std::fprintf(stderr, "relay_bench: hyd did not start\n");
        return 1;
    }
    pid_t relay = node.start({"hivo_relay"});
    if (!o.json) {
        std::printf("waiting for the relay to settle (about 10 s) ...\n");
        std::fflush(stdout);
    }
    if (!node.wait_for_path("/tmp/reactor.connected", 40000)) {
        std::fprintf(stderr, "relay_bench: the relay did not come up\n");
        return 1;
    }
    long idle_rss = status_kib(relay, "VmRSS:");

    std::vector<std::vector<round_figures>> rounds;
    pid_t hyd = son_test::hyd_pid(node);
    for (int r = 1; r <= o.rounds; ++r) {
        std::vector<round_figures> figures;
        for (int senders : o.senders) {
            round_figures f;
            double relay_cpu = cpu_seconds(relay), hyd_cpu = cpu_seconds(hyd);
            result through = relay_round(node, air, senders, o);
            f.relay_cpu = cpu_seconds(relay) - relay_cpu;
            f.hyd_cpu = cpu_seconds(hyd) - hyd_cpu;
            result bare = bare_round(node.path("/tmp/bare_server"), senders, o);
            f.relay = through.rate();
            f.bare = bare.rate();
            if (!o.json)
                std::printf("round %d, %d senders: relay %ld frames in %.3f s = %.0f frames/s (CPU: relay %.2f s, "
                            "hyd %.2f s); bare server %ld frames in %.3f s = %.0f frames/s; ratio %.2f\n",
                            r, senders, through.frames, through.seconds, f.relay, f.relay_cpu, f.hyd_cpu,
                            bare.frames, bare.seconds, f.bare, f.ratio());
            std::fflush(stdout);
            figures.push_back(f);
        }
        rounds.push_back(figures);
    }
    long peak = status_kib(relay, "VmHWM:");
    if (o.json) {
        print_json(o, rounds, idle_rss, peak);
        return 0;
    }
    for (size_t c = 0; c < o.senders.size(); ++c) {
        std::vector<double> relay_rates, bare_rates, ratios;
        for (const auto &figures : rounds) {
            relay_rates.push_back(figures[c].relay);
            bare_rates.push_back(figures[c].bare);
            ratios.push_back(figures[c].ratio());
        }
        std::printf("%d senders, median: relay %.0f frames/s, bare server %.0f frames/s, ratio of the rounds %.2f\n",
                    o.senders[c], median(relay_rates), median(bare_rates), median(ratios));
    }
    std::printf("relay resident memory: %.2f MiB idle, %.2f MiB peak while serving (target < 4 MiB: %s)\n",
                idle_rss / 1024.0, peak / 1024.0, peak >= 0 && peak < 4096 ? "met" : "missed");
    return 0;
}
