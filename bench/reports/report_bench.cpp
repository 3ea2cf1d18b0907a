// report_bench: how fast wifi_infod handles node reports, and what the handler itself adds to
// the child processes that each report starts.
//
//   build/bin/report_bench [-n REPORTS] [-c CLIENT_REPORTS]
//
// On a temporary central node (real redis-server, real store, the platform substitutes) it
// 1. counts the child processes of one report of each kind, with every program on the node's
//    PATH journaling its call (status in agreement, radios with an uplink, clients: 10 wireless
//    clients, half of them known to the address cache);
// 2. sends REPORTS status and radio reports and CLIENT_REPORTS client reports to a running
//    wifi_infod, one connection each as the reactor sends them, and measures the wall time and
//    the CPU time of wifi_infod and its children;
// 3. runs the same child processes bare, one after another, as often, from a program that
//    starts them with the same command runner and does nothing else, and measures its CPU
//    time; the ratio shows what the handler adds.
#include "files.h"
#include "payloads.h"
#include "report_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using strings = std::vector<std::string>;
using clock_type = std::chrono::steady_clock;

const uint8_t SENDER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x5a};
constexpr int SATELLITES = 32;

double ticks_to_s(long ticks) { return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK); }

// CPU seconds of a process and of its reaped children, from /proc; `self` gets the process's
// own part.
double process_cpu(pid_t pid, double *self = nullptr)
{
    // read() of a process that ended meanwhile fails; a stream would throw then.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0, cutime = 0, cstime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
        if (i == 16) cutime = std::stol(f);
        if (i == 17) { cstime = std::stol(f); break; }
    }
    if (self)
        *self = ticks_to_s(utime + stime);
    return ticks_to_s(utime + stime + cutime + cstime);
}

// CPU seconds of this process and of its reaped children.
double own_cpu()
{
    rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto s = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

struct unit_bytes {
    uint32_t atype;
    std::string payload;
};

unit_bytes status_unit(int sat)
{
    hivo_payload p;
    set_text(p.status.serial, "SN" + std::to_string(sat));
    set_text(p.status.ip, "192.168.1." + std::to_string(100 + sat));
    set_text(p.status.hostname, "sat-" + std::to_string(sat));
    p.status.fw_major = 1, p.status.fw_minor = 2, p.status.fw_patch = 3, p.status.fw_build = 4;
    p.status.wifi_conf_ver = 7;
    p.status.status_age = 60;
    return {INFO_NODE_STATUS, std::string(reinterpret_cast<char *>(p.bytes), sizeof(info_node_status))};
}

// A counted list as one unit of the information service.
template <typename Head, typename Entry>
unit_bytes list_unit(uint32_t atype, const counted_list<Head, Entry> &list)
{
    hivo_payload p;
    size_t len = write_counted_list(list, p.bytes, sizeof p.bytes);
    return {atype, std::string(reinterpret_cast<char *>(p.bytes), len)};
}

unit_bytes radio_unit(const std::string &serial)
{
    radio_list_message r;
    set_text(r.head.serial, serial);
    set_text(r.head.uplink_mac, "06:AA:BB:CC:00:01");
    r.head.uplink_band = 2;
    for (int i = 0; i < 2; ++i) {
        radio_entry e{};
        e.band = static_cast<uint32_t>(i + 1);
        set_text(e.mac, "02:11:22:33:44:0" + std::to_string(i));
        e.upload = 1000u * static_cast<uint32_t>(i + 1);
        e.download = 2000;
        r.entries.push_back(e);
    }
    return list_unit(INFO_NODE_RADIOS, r);
}

// Ten wireless clients; `mark` goes into the last client's upload counter.
unit_bytes clients_unit(int sat, uint32_t mark)
{
    client_list_message list;
    set_text(list.head.serial, "SN" + std::to_string(sat));
    list.head.band = 1;
    list.head.vlan = 1;
    for (int i = 0; i < 10; ++i) {
        client_entry c{};
        char mac[18];
        std::snprintf(mac, sizeof mac, "aa:bb:cc:00:%02x:%02x", sat, i);
        set_text(c.mac, mac);
        c.upload = i == 9 ? mark : 100;
        c.download = 200;
        list.entries.push_back(c);
    }
    return list_unit(INFO_NODE_CLIENTS, list);
}

class bench {
public:
    bench()
    {
        for (const char *tool : {"wifi_infod", "boardinfo", "journal_call"})
            r.node.install_tool(tool);
        r.node.write_file("/etc/boardinfo", "SERNO=CAP0001\nVERSION=1.2.3.004\n");
        r.node.write_file("/etc/config/wifi-system",
                          "config wifi-system\n\toption role 'c'\n\toption wifi_conf_ver '7'\n");
        r.node.write_file("/etc/config/wireless", "config wifi-iface 'vap1'\n\toption ssid 'Home'\n");
        std::string rows;
        for (int i = 1; i <= SATELLITES; ++i)
            rows += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + ", 'SN" +
                    std::to_string(i) + "', 3, '{\"wifi0\":\"02:aa:bb:cc:00:0" +
                    std::to_string(i % 10) + "\"}', '02:11:22:33:44:5A')";
        // Every row is the sender's, so that its reports are acted on.
        r.sql("INSERT INTO satellites (id, serial_no, status, mac_addrs, mac_bh) VALUES " + rows + ";");
        // Half of every node's clients are known to the DHCP server.
        rs::redis_probe probe(r.redis.port());
        for (int sat = 1; sat <= SATELLITES; ++sat)
            for (int i = 0; i < 10; i += 2) {
                char mac[18];
                std::snprintf(mac, sizeof mac, "aa:bb:cc:00:%02x:%02x", sat, i);
                probe.run(2, {"HSET", std::string(mac) + "_1_dhcp", "hostname", "host-" + std::to_string(i),
                              "ip", "192.168.1." + std::to_string(i + 10)});
                probe.run(2, {"PERSIST", std::string(mac) + "_1_dhcp"});
            }
    }

    void start_service(bool journaled)
    {
        stop_service();
        if (journaled) {
            r.node.set_env("PATH", r.node.path("/bin"));
        } else {
            // Bare tools: no journaling stand-ins on the way.
            for (const char *tool : {"sqlite3", "cat", "md5sum", "hivo_send"})
                r.node.remove(std::string("/bin/") + tool);
            r.node.set_env("PATH", r.node.path("/bin") + ":/usr/bin:/bin");
        }
        pid_ = r.node.start({"wifi_infod", "-p", std::to_string(r.redis.port())});
        if (!r.node.wait_for_path("/var/run/yorvex_wifi_info_server"))
            throw std::runtime_error("wifi_infod did not start");
        // Let the first scan pass.
        ts::wait_until([&] { return r.node.log_matching("Serving reports").size() > 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void stop_service()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            r.node.wait(pid_, 10000);
            pid_ = -1;
        }
    }

    void send(const unit_bytes &u)
    {
        uint8_t unit[HIVO_DATA_SIZE] = {};
        hivo_header h;
        std::memcpy(h.mac, SENDER, 6);
        h.ftype = HIVO_INFO;
        h.atype = u.atype;
        std::memcpy(unit, &h, sizeof h);
        std::memcpy(unit + sizeof h, u.payload.data(), u.payload.size());
        unique_fd s(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = r.node.path("/var/run/yorvex_wifi_info_server");
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::send(s.get(), unit, sizeof unit, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof unit))
            throw std::runtime_error("cannot send a unit");
    }

    // Waits until the service has handled everything sent before: a radio report of a serial
    // of its own reaches the report cache last.
    void drain(const std::string &serial)
    {
        send(radio_unit(serial));
        rs::redis_probe probe(r.redis.port());
        if (!ts::wait_until([&] { return probe.hget(0, "hivos", serial) != "(nil)"; }, 600000))
            throw std::runtime_error("the service did not finish");
    }

    void wait_clients_mark(int sat, uint32_t mark)
    {
        char mac[18];
        std::snprintf(mac, sizeof mac, "aa:bb:cc:00:%02x:%02x", sat, 9);
        std::string want = "{\"upload\":\"" + std::to_string(mark) + "\",\"download\":\"200\"}";
        rs::redis_probe probe(r.redis.port());
        if (!ts::wait_until([&] { return probe.hget(0, "clients", mac) == want; }, 600000))
            throw std::runtime_error("the service did not finish the client reports");
    }

    // The calls one report starts, from the journal (the scanners' periodic calls left out).
    std::vector<strings> calls_of(const unit_bytes &u)
    {
        r.clear_journal();
        send(u);
        drain("CAL" + std::to_string(++drains_));
        std::vector<strings> calls;
        for (auto &argv : r.calls()) {
            if (argv.size() == 3 && argv[2] == "wifi-system.@wifi-system[0].wifi_conf_ver")
                continue;
            calls.push_back(argv);
        }
        // The drain's own radio report comes last.
        size_t drain_calls = calls_per_radio_;
        if (drain_calls > calls.size())
            drain_calls = calls.size();
        calls.resize(calls.size() - drain_calls);
        return calls;
    }

    struct measure {
        int reports;
        double wall_s, cpu_s, self_s;
    };

    template <typename F>
    measure run_batch(int n, F unit_of, const std::function<void()> &finish)
    {
        double self0 = 0, self1 = 0;
        double cpu0 = process_cpu(pid_, &self0);
        auto t0 = clock_type::now();
        for (int i = 0; i < n; ++i)
            send(unit_of(i));
        finish();
        auto t1 = clock_type::now();
        double cpu1 = process_cpu(pid_, &self1);
        return {n, std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0, self1 - self0};
    }

    // Runs the argument vectors of `calls` `times` over with report_replay, a program of the
    // handler's size that starts them with the same command runner and does nothing else; the
    // CPU seconds of it and its children.
    double run_bare(const std::vector<strings> &calls, int times)
    {
        std::string list;
        for (const auto &argv : calls) {
            for (size_t i = 0; i < argv.size(); ++i)
                list += (i ? "\x1f" : "") + argv[i];
            list += "\n";
        }
        r.node.write_file("/tmp/calls.list", list);
        double cpu0 = own_cpu();
        auto res = r.node.run({ts::bin("report_replay"), r.node.path("/tmp/calls.list"),
                               std::to_string(times)},
                              "", 600000);
        if (res.status != 0)
            throw std::runtime_error("report_replay: " + res.err);
        return own_cpu() - cpu0;
    }

    rs::report_node r;
    pid_t pid_ = -1;
    int drains_ = 0;
    size_t calls_per_radio_ = 0;
};

// The rounds of one kind: per report, CPU of the service, of its own part, of the bare runs.
struct result {
    std::vector<double> cpu, self, bare, ratio;
    double reports = 0, wall = 0;

    void add(const bench::measure &m, double bare_cpu)
    {
        cpu.push_back(m.cpu_s / m.reports);
        self.push_back(m.self_s / m.reports);
        bare.push_back(bare_cpu / m.reports);
        ratio.push_back(cpu.back() / bare.back());
        reports += m.reports;
        wall += m.wall_s;
    }
    static double least(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double least_cpu() const { return least(cpu); }
};

void print_row(const char *kind, size_t children, const result &r)
{
    std::printf("%-36s %5zu %9.1f %11.2f %10.2f %11.2f %6.2f %6.2f\n", kind, children,
                r.reports / r.wall, result::least(r.cpu) * 1000, result::least(r.self) * 1000,
                result::least(r.bare) * 1000, result::least(r.cpu) / result::least(r.bare),
                result::median(r.ratio));
}

}  // namespace

int main(int argc, char *argv[])
{
    int reports = 1000, client_reports = 100;
    int opt;
    while ((opt = getopt(argc, argv, "n:c:")) != -1) {
        if (opt == 'n')
            reports = std::atoi(optarg);
        else if (opt == 'c')
            client_reports = std::atoi(optarg);
        else {
            std::fprintf(stderr, "usage: %s [-n REPORTS] [-c CLIENT_REPORTS]\n", argv[0]);
            return 2;
        }
    }
    if (reports < 1 || client_reports < 1)
        return 2;

    bench b;
    rs::report_node &r = b.r;

    // 1. Children per report, every program journaled.
    b.start_service(true);
    b.calls_per_radio_ = 0;
    auto radio_calls = b.calls_of(radio_unit("SN1"));
    b.calls_per_radio_ = radio_calls.size() / 2;  // the drain is a radio report too
    radio_calls.resize(b.calls_per_radio_);
    auto status_calls = b.calls_of(status_unit(1));
    auto client_calls = b.calls_of(clients_unit(1, 100));
    b.stop_service();

    // 2. The service with bare tools, in the steady state of a mesh whose nodes and clients
    // have reported before (the bare runs find the same rows). Service batches and bare runs
    // take turns, so that the load of the host weighs on both alike; the least CPU of the
    // rounds counts.
    b.start_service(false);
    for (int sat = 1; sat <= SATELLITES; ++sat) {
        b.send(status_unit(sat));
        b.send(radio_unit("SN" + std::to_string(sat)));
        b.send(clients_unit(sat, 100));
    }
    b.drain("WARM");

    constexpr int ROUNDS = 5;
    int per_round = std::max(1, reports / ROUNDS), clients_per_round = std::max(1, client_reports / ROUNDS);
    result radios, status, clients;
    // Odd rounds run the bare children first, so that the order weighs on neither side.
    for (int round = 0; round < ROUNDS; ++round) {
        std::string tag = std::to_string(round);
        bool bare_first = round % 2 == 1;
        double bare = 0;

        if (bare_first)
            bare = b.run_bare(radio_calls, per_round + 1);
        auto m = b.run_batch(per_round, [](int i) { return radio_unit("SN" + std::to_string(1 + i % SATELLITES)); },
                             [&] { b.drain("END-R" + tag); });
        m.reports += 1;  // the drain
        if (!bare_first)
            bare = b.run_bare(radio_calls, m.reports);
        radios.add(m, bare);
        double radio_per = m.cpu_s / m.reports;

        if (bare_first)
            bare = b.run_bare(status_calls, per_round);
        m = b.run_batch(per_round, [](int i) { return status_unit(1 + i % SATELLITES); },
                        [&] { b.drain("END-S" + tag); });
        m.cpu_s -= radio_per;  // the drain
        if (!bare_first)
            bare = b.run_bare(status_calls, m.reports);
        status.add(m, bare);

        uint32_t mark = 777000u + static_cast<uint32_t>(round);
        if (bare_first)
            bare = b.run_bare(client_calls, clients_per_round);
        m = b.run_batch(clients_per_round,
                        [&](int i) { return clients_unit(1 + i % SATELLITES, i == clients_per_round - 1 ? mark : 100u); },
                        [&] { b.wait_clients_mark(1 + (clients_per_round - 1) % SATELLITES, mark); });
        if (!bare_first)
            bare = b.run_bare(client_calls, m.reports);
        clients.add(m, bare);
    }
    b.stop_service();

    std::printf("%-36s %5s %9s %11s %10s %11s %6s %6s\n", "report (least of 5 rounds)", "procs",
                "reports/s", "cpu ms/rep", "of it self", "bare ms/rep", "ratio", "median");
    print_row("info_node_status (in agreement)", status_calls.size(), status);
    print_row("info_node_radios (2 radios, uplink)", radio_calls.size(), radios);
    print_row("info_node_clients (10 wireless)", client_calls.size(), clients);

    double per_10s = SATELLITES * (status.least_cpu() + radios.least_cpu() + clients.least_cpu());
    std::printf("\n%d satellites, 3 reports each every 10 s: %.1f%% of one core\n", SATELLITES,
                per_10s / 10.0 * 100.0);
    std::printf("children per report:\n");
    for (auto *calls : {&status_calls, &radio_calls, &client_calls}) {
        std::map<std::string, int> count;
        for (const auto &c : *calls)
            ++count[c[0]];
        std::string line;
        for (const auto &[name, n] : count)
            line += " " + name + "=" + std::to_string(n);
        std::printf(" %s\n", line.c_str());
    }
    (void)r;
    return 0;
}
