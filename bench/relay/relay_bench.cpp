// relay_bench: frames per second through hivo_relay to the SON layer, from concurrent senders,
// against a bare server on the same kind of socket, in the same run; what each party spends a
// frame; and the relay's peak resident memory while it serves.
//
//   relay_bench [--senders N[,N...]] [--frames N | --total N] [--rounds N] [--son-cores LIST] [--json]
//
// Each round runs every sender count through the relay and through the bare server, the order
// swapped from round to round, after one unmeasured warm-up round. With --json the rounds are
// printed as one JSON object (for scripts/bench) instead of the text.
//
// Each sender connects, sends one 1496-byte frame and closes, as hivo_sendto does. Through the
// relay a frame counts when it arrives at the air socket of the node it names (relay -> SON
// library -> hyd -> air), so the figure covers the whole hand-over to the SON layer.
//
// Each bare server runs in a child process of its own, as the relay runs beside its senders.
//
// A third server, the bare server with the hand-over, does the bare server's work and hands
// each frame to the SON layer as the relay does (one wifison_data_send to the same hyd),
// counted at the air like the relay's: the relay against it is what the relay's own code
// costs beyond that work; it against the bare server is what the hand-over itself costs.
//
// --son-cores LIST (as taskset takes it, "11" or "10-11") pins hyd and the air's receiver, the
// node the frames go to, to those cores: then the senders and the server under test meet the
// same cores in every run, and the relay pays its own hand-over to hyd but not the work of hyd
// and of the other node, which the bare server has no counterpart of.
#include "command_args.h"
#include "files.h"
#include "frame.h"
#include "son_testnode.h"
#include "wifison.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <map>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const std::string node_mac = "02:00:00:00:02:01";
const uint8_t dest_mac[6] = {2, 0, 0, 0, 2, 0x02};
const std::string dest_text = "02:00:00:00:02:02";

// The relay's listener backlog; the bare server listens with the same.
constexpr int listen_backlog = 10;

struct options {
    std::vector<int> senders = {8};
    long frames = 5000;  // per sender
    long total = 0;      // when set: the frames of one round, shared among the senders
    int rounds = 5;
    bool json = false;
    cpu_set_t son_cores;  // empty: hyd and the air's receiver run where the rest does
};

// What one thread or process spent: CPU seconds and context switches.
struct usage {
    double cpu = 0;
    long waits = 0;    // voluntary switches: it slept (a wait, a full socket)
    long preempt = 0;  // involuntary switches: it was put off the CPU while it could run

    usage operator-(const usage &o) const { return {cpu - o.cpu, waits - o.waits, preempt - o.preempt}; }
    usage &operator+=(const usage &o)
    {
        cpu += o.cpu;
        waits += o.waits;
        preempt += o.preempt;
        return *this;
    }
};

// The calling thread's usage so far.
usage this_thread_usage()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {cpu, ru.ru_nvcsw, ru.ru_nivcsw};
}

// The usage so far of thread `tid` of process `pid` (the main thread when tid == pid); zero
// when the process is gone. CPU time in clock ticks (10 ms), enough over a round of a second.
usage task_usage(pid_t pid, pid_t tid)
{
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    usage u;
    // The common reader, which never throws: the process may end meanwhile.
    std::string stat = read_file(task + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren != std::string::npos) {
        std::vector<std::string> fields;
        for (size_t at = close_paren + 2; at < stat.size() && fields.size() < 13;) {
            size_t space = stat.find(' ', at);
            fields.push_back(stat.substr(at, space - at));
            at = space == std::string::npos ? stat.size() : space + 1;
        }
        if (fields.size() == 13)
            u.cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
    }
    for (const auto &line : split_lines(read_file(task + "/status"))) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            u.waits = std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            u.preempt = std::atol(line.c_str() + std::strlen("nonvoluntary_ctxt_switches:"));
    }
    return u;
}

// Microseconds of CPU and switches a frame.
struct per_frame {
    double cpu_us = 0, waits = 0, preempt = 0;
};

per_frame per(const usage &u, long frames)
{
    if (frames <= 0)
        return {};
    double n = static_cast<double>(frames);
    return {u.cpu * 1e6 / n, static_cast<double>(u.waits) / n, static_cast<double>(u.preempt) / n};
}

// One sender count of one round: the rates through the relay, the bare server and the bare
// server with the hand-over, and what each party spent a frame.
struct round_figures {
    double relay = 0, bare = 0, handover = 0;
    per_frame relay_main, hyd, air_counter, relay_senders, bare_server, bare_senders, handover_server;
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

// Senders: each posts `frames` frames, one connection each. What they spent, all together.
usage send_all(const std::string &path, int senders, long frames)
{
    std::mutex mutex;
    usage spent;
    std::vector<std::thread> threads;
    sockaddr_un addr = address(path);
    hivo_frame frame = make_frame();
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&] {
            usage start = this_thread_usage();
            for (long i = 0; i < frames; ++i) {
                int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                    send(fd, &frame, sizeof frame, MSG_NOSIGNAL);
                close(fd);
            }
            usage mine = this_thread_usage() - start;
            std::lock_guard<std::mutex> lock(mutex);
            spent += mine;
        });
    for (auto &t : threads)
        t.join();
    return spent;
}

struct result {
    long frames = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? frames / seconds : 0; }
};

// The bare server: what the relay's frame server must do for a frame, minus the hand-over to
// the SON layer. A non-blocking listener (the same backlog) in an epoll set, level-triggered;
// a wake-up accepts every connection waiting; a connection is read with one recvmmsg of two
// reads (what is there, then the end of the stream or nothing more), each whole frame checked,
// copied into a cleared send copy and counted, a piece of one kept for the next read; the
// connection is closed at the end of its stream. A connection still open after its first read
// waits in the set, level-triggered, as the relay keeps it.
// With `hand_over` each frame is also handed to the SON layer from the send copy, as the relay
// does (the process is connected to hyd by then).
class bare_server {
public:
    bare_server(const std::string &path, bool hand_over) : path_(path), hand_over_(hand_over)
    {
        unlink(path.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        sockaddr_un addr = address(path);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener_;
        if (listener_ < 0 || epoll_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener_, listen_backlog) != 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) != 0) {
            std::perror("relay_bench: bare server");
            std::exit(1);
        }
    }
    ~bare_server()
    {
        for (const auto &kept : waiting_)
            close(kept.first);
        close(epoll_);
        close(listener_);
        unlink(path_.c_str());
    }
    bare_server(const bare_server &) = delete;
    bare_server &operator=(const bare_server &) = delete;

    // Serves until `total` frames came or nothing came for 3 s; the frames and the time from
    // `start` to the last one.
    result serve(long total, clock_type::time_point start)
    {
        clock_type::time_point last = start;
        epoll_event events[64];
        while (got_ < total) {
            int ready = epoll_wait(epoll_, events, 64, 3000);
            if (ready <= 0)
                break;
            long before = got_;
            for (int i = 0; i < ready; ++i) {
                int fd = events[i].data.fd;
                if (fd == listener_) {
                    accept_all();
                    continue;
                }
                auto kept = waiting_.find(fd);
                if (kept != waiting_.end() && !receive(fd, kept->second)) {
                    waiting_.erase(kept);
                    close(fd);
                }
            }
            if (got_ != before)
                last = clock_type::now();
        }
        return {got_, std::chrono::duration<double>(last - start).count()};
    }

private:
    struct part {
        uint16_t held = 0;
        uint8_t bytes[sizeof(hivo_frame)];
    };

    void accept_all()
    {
        for (;;) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            fresh_.held = 0;
            if (!receive(fd, fresh_)) {
                close(fd);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
            waiting_.emplace(fd, fresh_);
        }
    }

    // Reads what the connection has; false at the end of its stream (or an error).
    bool receive(int fd, part &p)
    {
        for (;;) {
            size_t have = p.held;
            std::memcpy(area_, p.bytes, have);
            iovec iov[2] = {{area_ + have, span}, {area_ + have + span, span}};
            mmsghdr msgs[2];
            std::memset(msgs, 0, sizeof msgs);
            for (int m = 0; m < 2; ++m) {
                msgs[m].msg_hdr.msg_iov = &iov[m];
                msgs[m].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(fd, msgs, 2, MSG_DONTWAIT, nullptr);
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            size_t first = msgs[0].msg_len, second = got > 1 ? msgs[1].msg_len : 0;
            bool ended = first == 0 || (got > 1 && second == 0);
            if (second > 0 && first < span)
                std::memmove(area_ + have + first, area_ + have + span, second);
            size_t total = have + first + second, whole = total - total % sizeof(hivo_frame);
            for (size_t at = 0; at < whole; at += sizeof(hivo_frame))
                take(area_ + at, sizeof(hivo_frame));
            p.held = static_cast<uint16_t>(total - whole);
            std::memcpy(p.bytes, area_ + whole, p.held);
            if (ended) {
                if (p.held > 0)
                    take(p.bytes, p.held);
                return false;
            }
            if (got < 2)
                return true;
        }
    }

    void take(const uint8_t *bytes, size_t size)
    {
        std::memset(&send_copy_, 0, sizeof send_copy_);
        wire_record f;
        if (!read_sender_frame(bytes, size, f))
            return;
        send_copy_.kind = f.word;
        send_copy_.len = static_cast<uint32_t>(f.len);
        std::memcpy(send_copy_.data, f.data, static_cast<size_t>(f.len));
        if (hand_over_) {
            uint64_t type = load_le<uint64_t>(send_copy_.data + offsetof(hivo_header, ftype));
            wifison_data_send(send_copy_.data, f.len, type);
        }
        ++got_;
    }

    static constexpr size_t span = 4 * sizeof(hivo_frame);  // as the relay reads
    std::string path_;
    bool hand_over_ = false;
    int listener_ = -1, epoll_ = -1;
    std::map<int, part> waiting_;  // connections kept in the epoll set, closed at the end if still open
    part fresh_;
    long got_ = 0;
    uint8_t area_[sizeof(hivo_frame) + 2 * span]{};
    hivo_frame send_copy_{};
};

// What a bare server did in its process: its frames and time, and its CPU.
struct served {
    result r;
    usage spent;
};

// Runs `server` until `total` frames in a child process of its own, as the relay is a process
// of its own beside its senders (a switch between them changes the address space). The parent
// has no other thread but an air counter at the fork; the child uses only system calls and
// the memory it got, and reports through a pipe.
class serving_child {
public:
    serving_child(bare_server &server, long total, clock_type::time_point start)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            std::perror("relay_bench: pipe");
            std::exit(1);
        }
        pid_ = fork();
        if (pid_ < 0) {
            std::perror("relay_bench: fork");
            std::exit(1);
        }
        if (pid_ == 0) {
            close(fds[0]);
            usage before = this_thread_usage();
            served s;
            s.r = server.serve(total, start);
            s.spent = this_thread_usage() - before;
            ssize_t n = write(fds[1], &s, sizeof s);
            _exit(n == static_cast<ssize_t>(sizeof s) ? 0 : 1);
        }
        close(fds[1]);
        report_ = fds[0];
    }
    ~serving_child()
    {
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);  // our own child
        close(report_);
    }
    serving_child(const serving_child &) = delete;
    serving_child &operator=(const serving_child &) = delete;

    // Waits for the server's end: what it did (nothing when it failed).
    served finish()
    {
        served s;
        ssize_t n = read(report_, &s, sizeof s);
        int status = 0;
        pid_t r = waitpid(pid_, &status, 0);
        pid_ = -1;
        if (n != static_cast<ssize_t>(sizeof s) || r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {};
        return s;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

result bare_round(const std::string &path, int senders, long frames, round_figures &f)
{
    bare_server server(path, false);
    long total = static_cast<long>(senders) * frames;
    serving_child serving(server, total, clock_type::now());
    usage senders_spent = send_all(path, senders, frames);
    served s = serving.finish();
    f.bare_server = per(s.spent, s.r.frames);
    f.bare_senders = per(senders_spent, s.r.frames);
    return s.r;
}

// The node the frames go to: counts what arrives on its air socket, on `son_cores` unless that
// is empty, until `total` frames came or nothing came for 3 s (frames lost on the way).
class air_counter {
public:
    air_counter(const son_test::air_folder &air, const cpu_set_t &son_cores, long total)
        : path_(air.path() + "/" + dest_text)
    {
        unlink(path_.c_str());
        receiver_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address(path_);
        int size = 4 << 20;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (bind(receiver_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            std::perror("air receiver");
            std::exit(1);
        }
        timeval idle{3, 0};
        setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        start_ = last_ = clock_type::now();
        thread_ = std::thread([this, son_cores, total] {
            if (CPU_COUNT(&son_cores) > 0)
                sched_setaffinity(0, sizeof son_cores, &son_cores);
            usage before = this_thread_usage();
            char buf[2048];
            while (got_ < total && recv(receiver_, buf, sizeof buf, 0) > 0) {
                ++got_;
                last_ = clock_type::now();
            }
            spent_ = this_thread_usage() - before;
        });
    }
    ~air_counter()
    {
        if (thread_.joinable())
            thread_.join();
        close(receiver_);
        unlink(path_.c_str());
    }
    air_counter(const air_counter &) = delete;
    air_counter &operator=(const air_counter &) = delete;

    clock_type::time_point start() const { return start_; }

    // Waits for the count to end: the frames and the time from the start to the last one.
    result finish()
    {
        thread_.join();
        return {got_, std::chrono::duration<double>(last_ - start_).count()};
    }
    usage spent() const { return spent_; }

private:
    std::string path_;
    int receiver_ = -1;
    long got_ = 0;
    clock_type::time_point start_, last_;
    usage spent_;
    std::thread thread_;
};

// Through the relay: frames counted where the SON layer delivers them.
result relay_round(const ts::Node &node, const son_test::air_folder &air, pid_t relay, pid_t hyd,
                   const cpu_set_t &son_cores, int senders, long frames, round_figures &f)
{
    usage relay_before = task_usage(relay, relay), hyd_before = task_usage(hyd, hyd);
    air_counter counter(air, son_cores, static_cast<long>(senders) * frames);
    usage senders_spent = send_all(node.path(HIVO_MSG_SERVER_PATH), senders, frames);
    result r = counter.finish();
    f.relay_main = per(task_usage(relay, relay) - relay_before, r.frames);
    f.hyd = per(task_usage(hyd, hyd) - hyd_before, r.frames);
    f.air_counter = per(counter.spent(), r.frames);
    f.relay_senders = per(senders_spent, r.frames);
    return r;
}

// Through the bare server with the hand-over: frames counted at the air, as the relay's.
result handover_round(const std::string &path, const son_test::air_folder &air, const cpu_set_t &son_cores,
                      int senders, long frames, round_figures &f)
{
    bare_server server(path, true);
    long total = static_cast<long>(senders) * frames;
    air_counter counter(air, son_cores, total);
    serving_child serving(server, total, counter.start());
    send_all(path, senders, frames);
    served s = serving.finish();
    result r = counter.finish();
    f.handover_server = per(s.spent, r.frames);
    return r;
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
    for (const auto &line : split_lines(read_file("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

const char usage_text[] =
    "usage: relay_bench [--senders N[,N...]] [--frames N | --total N] [--rounds N] [--son-cores LIST] [--json]\n";

[[noreturn]] void usage_error(const std::string &why)
{
    std::fprintf(stderr, "relay_bench: %s\n%s", why.c_str(), usage_text);
    std::exit(2);
}

// "1,8,32": counts from 1 to 256.
bool sender_list(const std::string &text, std::vector<int> &out)
{
    out.clear();
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        long n = 0;
        if (!parse_whole_number(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 1,
                                256, n))
            return false;
        out.push_back(static_cast<int>(n));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return !out.empty();
}

// "11", "10-11", "3,5-6": cores this process may run on.
bool core_list(const std::string &text, cpu_set_t &out)
{
    CPU_ZERO(&out);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t dash = item.find('-');
        long low = 0, high = 0;
        if (!parse_whole_number(item.substr(0, dash), 0, CPU_SETSIZE - 1, low) ||
            !parse_whole_number(dash == std::string::npos ? item : item.substr(dash + 1), low, CPU_SETSIZE - 1, high))
            return false;
        for (long c = low; c <= high; ++c) {
            if (!CPU_ISSET(c, &allowed))
                return false;
            CPU_SET(c, &out);
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return CPU_COUNT(&out) > 0;
}

// Every thread of process `pid` on `cores`.
bool pin_process(pid_t pid, const cpu_set_t &cores)
{
    std::vector<pid_t> tasks;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                tasks.push_back(static_cast<pid_t>(std::atol(e->d_name)));
        closedir(d);
    }
    if (tasks.empty())
        tasks.push_back(pid);
    for (pid_t task : tasks)
        if (task > 0 && sched_setaffinity(task, sizeof cores, &cores) != 0)
            return false;
    return true;
}

// This process (its only thread so far) on the cores it may use but `cores`.
bool keep_off(const cpu_set_t &cores)
{
    cpu_set_t rest;
    if (sched_getaffinity(0, sizeof rest, &rest) != 0) {
        std::perror("relay_bench: sched_getaffinity");
        return false;
    }
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cores))
            CPU_CLR(c, &rest);
    if (CPU_COUNT(&rest) == 0) {
        std::fprintf(stderr, "relay_bench: --son-cores leaves no core for the senders and the servers\n");
        return false;
    }
    if (sched_setaffinity(0, sizeof rest, &rest) != 0) {
        std::perror("relay_bench: sched_setaffinity");
        return false;
    }
    return true;
}

options parse(int argc, char *argv[])
{
    command_args a(std::vector<std::string>(argv + 1, argv + argc), {"--senders", "--frames", "--total", "--rounds", "--son-cores"},
                   {"-h", "--help", "--json"});
    if (a.ok() && (a.flag("-h") || a.flag("--help"))) {
        std::fputs(usage_text, stdout);
        std::exit(0);
    }
    options o;
    CPU_ZERO(&o.son_cores);
    long rounds = o.rounds;
    if (!a.ok() || !a.number("--frames", 1, 100000000, o.frames) || !a.number("--total", 1, 100000000, o.total) ||
        !a.number("--rounds", 1, 100, rounds))
        usage_error(a.error());
    if (!a.positional().empty() || a.has_rest())
        usage_error("no arguments besides the options");
    if (a.has("--senders") && !sender_list(a.value("--senders"), o.senders))
        usage_error("--senders takes counts from 1 to 256, separated by commas");
    if (a.has("--son-cores") && !core_list(a.value("--son-cores"), o.son_cores))
        usage_error("--son-cores takes cores this process may run on (\"11\", \"10-11\")");
    o.rounds = static_cast<int>(rounds);
    o.json = a.flag("--json");
    return o;
}

void print_cost(const char *name, const per_frame &p, bool last)
{
    std::printf("\"%s\":{\"cpu_us\":%.2f,\"waits\":%.3f,\"preempted\":%.3f}%s", name, p.cpu_us, p.waits, p.preempt,
                last ? "" : ",");
}

void print_json(const options &o, const std::vector<std::vector<round_figures>> &rounds, long idle_kib, long peak_kib)
{
    std::printf("{\"relay_rss_kib\":{\"idle\":%ld,\"peak\":%ld},\"backlog\":%d,\"son_cores\":%d,\"cases\":[", idle_kib,
                peak_kib, listen_backlog, CPU_COUNT(&o.son_cores));
    for (size_t c = 0; c < o.senders.size(); ++c) {
        std::printf("%s{\"senders\":%d,\"frames_per_sender\":%ld,\"rounds\":[", c ? "," : "", o.senders[c],
                    frames_per_sender(o, o.senders[c]));
        for (size_t r = 0; r < rounds.size(); ++r) {
            const round_figures &f = rounds[r][c];
            std::printf("%s{\"relay\":%.1f,\"bare\":%.1f,\"handover\":%.1f,\"ratio\":%.4f,\"per_frame\":{",
                        r ? "," : "", f.relay, f.bare, f.handover, f.ratio());
            print_cost("relay", f.relay_main, false);
            print_cost("hyd", f.hyd, false);
            print_cost("air_counter", f.air_counter, false);
            print_cost("relay_senders", f.relay_senders, false);
            print_cost("bare", f.bare_server, false);
            print_cost("bare_senders", f.bare_senders, false);
            print_cost("handover", f.handover_server, true);
            std::printf("}}");
        }
        std::printf("]}");
    }
    std::printf("]}\n");
}

void print_round(int r, int senders, const round_figures &f)
{
    std::printf("round %d, %d senders: relay %.0f frames/s, bare server %.0f frames/s, ratio %.2f; "
                "bare server with the hand-over %.0f frames/s\n"
                "  CPU us a frame: relay %.1f, hyd %.1f, air counter %.1f, senders %.1f | bare server %.1f, "
                "senders %.1f | with the hand-over %.1f\n"
                "  relay sleeps %.2f, preempted %.2f a frame; bare server sleeps %.2f, preempted %.2f\n",
                r, senders, f.relay, f.bare, f.ratio(), f.handover, f.relay_main.cpu_us, f.hyd.cpu_us,
                f.air_counter.cpu_us, f.relay_senders.cpu_us, f.bare_server.cpu_us, f.bare_senders.cpu_us,
                f.handover_server.cpu_us, f.relay_main.waits, f.relay_main.preempt, f.bare_server.waits,
                f.bare_server.preempt);
}

}  // namespace

int main(int argc, char *argv[])
{
    const options o = parse(argc, argv);
    // The SON side has its cores to itself: this process, and so every sender thread, server,
    // relay and hyd it starts, runs on the others; hyd and the air's receiver move there.
    if (CPU_COUNT(&o.son_cores) > 0 && !keep_off(o.son_cores))
        return 1;
    son_test::air_folder air;
    ts::Node node("relay-bench");
    son_test::lay_out(node, air, node_mac);
    node.install_tool("hivo_relay");
    node.install_tool("hivo_reactor", RELAY_TEST_REACTOR);
    if (son_test::start_hyd(node) < 0) {
        std::fprintf(stderr, "relay_bench: hyd did not start; its log:\n%s", node.read_file("/var/log/hyd.log").c_str());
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
    pid_t hyd = son_test::hyd_pid(node);
    if (CPU_COUNT(&o.son_cores) > 0 && !pin_process(hyd, o.son_cores)) {
        std::perror("relay_bench: pinning hyd");
        return 1;
    }
    const std::string bare_path = node.path("/tmp/bare_server");
    // The bare server with the hand-over speaks to the node's hyd through the SON library, which
    // finds it under NODE_ROOT when it connects (once, here, before any thread starts).
    setenv("NODE_ROOT", node.root().c_str(), 1);
    int son = wifison_event_init();
    unsetenv("NODE_ROOT");
    if (son == -1) {
        std::fprintf(stderr, "relay_bench: the SON library did not connect to hyd\n");
        return 1;
    }

    // A warm-up of both, not counted: the first frames meet cold caches and a hyd that has not
    // seen the peer yet.
    {
        round_figures unused;
        relay_round(node, air, relay, hyd, o.son_cores, 8, 1000, unused);
        bare_round(bare_path, 8, 1000, unused);
        handover_round(bare_path, air, o.son_cores, 8, 1000, unused);
    }
    std::vector<std::vector<round_figures>> rounds;
    for (int r = 1; r <= o.rounds; ++r) {
        std::vector<round_figures> figures;
        for (int senders : o.senders) {
            round_figures f;
            long frames = frames_per_sender(o, senders);
            // The order turns from round to round, so a load that grows or fades over a round
            // falls on all three alike.
            for (int turn = 0; turn < 3; ++turn) {
                switch ((r + turn) % 3) {
                case 0:
                    f.relay = relay_round(node, air, relay, hyd, o.son_cores, senders, frames, f).rate();
                    break;
                case 1:
                    f.bare = bare_round(bare_path, senders, frames, f).rate();
                    break;
                default:
                    f.handover = handover_round(bare_path, air, o.son_cores, senders, frames, f).rate();
                }
            }
            if (!o.json)
                print_round(r, senders, f);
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
        std::vector<double> relay_rates, bare_rates, handover_rates, ratios, handover_ratios;
        for (const auto &figures : rounds) {
            const round_figures &f = figures[c];
            relay_rates.push_back(f.relay);
            bare_rates.push_back(f.bare);
            handover_rates.push_back(f.handover);
            ratios.push_back(f.ratio());
            handover_ratios.push_back(f.handover > 0 ? f.relay / f.handover : 0);
        }
        std::printf("%d senders, median: relay %.0f frames/s, bare server %.0f frames/s, ratio of the rounds %.2f; "
                    "with the hand-over %.0f frames/s, relay's ratio to it %.2f\n",
                    o.senders[c], median(relay_rates), median(bare_rates), median(ratios), median(handover_rates),
                    median(handover_ratios));
    }
    std::printf("relay resident memory: %.2f MiB idle, %.2f MiB peak while serving (target < 4 MiB: %s)\n",
                idle_rss / 1024.0, peak / 1024.0, peak >= 0 && peak < 4096 ? "met" : "missed");
    return 0;
}
