// reactor_bench: messages per second that hivo_reactor handles, against the relay's stand-in
// reactor (which only reads each record and appends it to a file), in the same run.
//
//   reactor_bench [--messages N] [--rounds N] [--json]
//
// When strace is installed, the system calls per message of each program as well: each runs
// under strace -f -c once with 1000 and once with 3000 messages, and the difference of the
// counts over the 2000 messages between leaves start-up and exit out.
//
// Each round starts the program on a test node, takes its connection on the relay's event
// socket, writes N text messages (info_text, which the reactor logs in two records) and closes
// the connection; the time runs from the first record to the program's exit, which comes once
// it has handled every record before the close (the stand-in is told to end after the last).
#include "command_args.h"
#include "frame.h"
#include "payloads.h"
#include "testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
    long messages = 20000;
    int rounds = 5;
    bool json = false;
};

const char usage_text[] = "usage: reactor_bench [--messages N] [--rounds N] [--json]\n";

[[noreturn]] void usage_error(const std::string &why)
{
    std::fprintf(stderr, "reactor_bench: %s\n%s", why.c_str(), usage_text);
    std::exit(2);
}

options parse(int argc, char *argv[])
{
    command_args a(std::vector<std::string>(argv + 1, argv + argc), {"--messages", "--rounds"},
                   {"-h", "--help", "--json"});
    if (a.ok() && (a.flag("-h") || a.flag("--help"))) {
        std::fputs(usage_text, stdout);
        std::exit(0);
    }
    options o;
    long rounds = o.rounds;
    if (!a.ok() || !a.number("--messages", 1, 100000000, o.messages) || !a.number("--rounds", 1, 100, rounds))
        usage_error(a.error());
    if (!a.positional().empty() || a.has_rest())
        usage_error("no arguments besides the options");
    o.rounds = static_cast<int>(rounds);
    o.json = a.flag("--json");
    return o;
}

// The relay's event socket on the node: one listener, one connection at a time.
class event_socket {
public:
    explicit event_socket(const std::string &path) : path_(path)
    {
        unlink(path.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener_, 1) != 0) {
            std::perror("reactor_bench: event socket");
            std::exit(1);
        }
    }
    ~event_socket()
    {
        close(listener_);
        unlink(path_.c_str());
    }
    event_socket(const event_socket &) = delete;
    event_socket &operator=(const event_socket &) = delete;

    // The program's connection, -1 when none came within `timeout_ms`.
    int accept_one(int timeout_ms)
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return -1;
        return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    std::string path_;
    int listener_ = -1;
};

// A 1500-byte record of a text message from `sender`.
event_record text_record(const uint8_t sender[6], long n)
{
    event_record r;
    std::memset(&r, 0, sizeof r);
    r.type = HIVO_EVENT_MESSAGE;
    r.len = static_cast<uint32_t>(sizeof(hivo_header) + sizeof(info_text));
    hivo_header h{};
    std::memcpy(h.mac, sender, 6);
    h.ftype = HIVO_INFO;
    h.atype = INFO_TEXT;
    std::memcpy(r.data, &h, sizeof h);
    std::snprintf(reinterpret_cast<char *>(r.data + sizeof h), sizeof(info_text), "bench message %ld", n);
    return r;
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One round of the program installed as hivo_reactor on `node` with `messages` messages:
// messages per second, 0 when it failed.
double round_of(ts::Node &node, long messages)
{
    event_socket events(node.path(HIVO_EVENT_SERVER_PATH));
    pid_t pid = node.start({"hivo_reactor"});
    int fd = events.accept_one(20000);
    if (fd < 0) {
        std::fprintf(stderr, "reactor_bench: the program did not connect\n");
        return 0;
    }
    const uint8_t sender[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::vector<event_record> records;
    records.reserve(static_cast<size_t>(messages));
    for (long i = 0; i < messages; ++i)
        records.push_back(text_record(sender, i));
    auto start = clock_type::now();
    bool sent = write_all(fd, records.data(), records.size() * sizeof(event_record));
    close(fd);
    int status = node.wait(pid, 120000);
    double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (!sent || status == -1) {
        std::fprintf(stderr, "reactor_bench: the round did not end (status %d)\n", status);
        return 0;
    }
    node.remove("/var/log/messages");
    node.remove("/tmp/reactor.records");
    return seconds > 0 ? messages / seconds : 0;
}

std::string strace_program()
{
    for (const char *path : {"/usr/bin/strace", "/bin/strace"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

// The number of system calls in the "total" line of an strace -c summary; -1 without one.
long total_calls(const std::string &summary)
{
    size_t at = summary.rfind(" total");
    if (at == std::string::npos)
        return -1;
    size_t start = summary.rfind('\n', at);
    std::string line = summary.substr(start == std::string::npos ? 0 : start + 1, at - start);
    double percent = 0, seconds = 0;
    long usecs = 0, calls = -1;
    return std::sscanf(line.c_str(), "%lf %lf %ld %ld", &percent, &seconds, &usecs, &calls) == 4 ? calls : -1;
}

// System calls per message of `program` (a host path), run as hivo_reactor on `node` under
// strace; -1 when it could not be counted. The stand-in is told when to end (`tell_count`).
double calls_per_message(ts::Node &node, const std::string &strace, const std::string &program, bool tell_count)
{
    const long few = 1000, many = 3000;
    long counts[2] = {-1, -1};
    const long sizes[2] = {few, many};
    for (int i = 0; i < 2; ++i) {
        std::string summary = node.path("/tmp/strace.summary");
        node.remove("/bin/hivo_reactor");
        node.write_file("/bin/hivo_reactor",
                        "#!/bin/sh\nexec " + strace + " -f -c -o " + summary + " " + program + "\n", 0755);
        if (tell_count)
            node.set_env("STANDIN_EXIT_AFTER", std::to_string(sizes[i]));
        if (round_of(node, sizes[i]) <= 0)
            return -1;
        counts[i] = total_calls(node.read_file("/tmp/strace.summary"));
    }
    node.remove("/bin/hivo_reactor");
    node.install_tool("hivo_reactor", program);
    if (counts[0] < 0 || counts[1] < 0)
        return -1;
    return static_cast<double>(counts[1] - counts[0]) / static_cast<double>(many - few);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    options o = parse(argc, argv);
    ts::Node reactor("rbench"), standin("rbench-s");  // short: the socket paths must fit
    reactor.install_tool("hivo_reactor");
    for (const char *tool : {"uci", "boardinfo", "journal_call"})
        reactor.install_tool(tool);
    reactor.write_file("/etc/config/wifi-system", "config wifi-system\n\toption role 'cap'\n\toption wifi_conf_ver '7'\n");
    reactor.write_file("/etc/boardinfo", "SERNO=SN0001\nMN=M7X\nVERSION=1.2.3.045\nBMAC=00:11:22:33:44:55\n");
    standin.install_tool("hivo_reactor", RELAY_TEST_REACTOR);
    standin.set_env("STANDIN_EXIT_AFTER", std::to_string(o.messages));  // it waits for SIGTERM otherwise

    std::vector<double> reactor_rates, standin_rates, ratios;
    for (int r = 1; r <= o.rounds; ++r) {
        double through = round_of(reactor, o.messages);
        double bare = round_of(standin, o.messages);
        if (through <= 0 || bare <= 0)
            return 1;
        reactor_rates.push_back(through);
        standin_rates.push_back(bare);
        ratios.push_back(through / bare);
        if (!o.json)
            std::printf("round %d: reactor %.0f messages/s, stand-in %.0f messages/s, ratio %.2f\n", r, through, bare,
                        through / bare);
    }
    double reactor_calls = -1, standin_calls = -1;
    std::string strace = strace_program();
    if (!strace.empty()) {
        reactor_calls = calls_per_message(reactor, strace, ts::bin("hivo_reactor"), false);
        standin_calls = calls_per_message(standin, strace, RELAY_TEST_REACTOR, true);
    }
    if (o.json) {
        std::printf("{\"messages\":%ld,\"calls_per_message\":{\"reactor\":%.3f,\"standin\":%.3f},\"rounds\":[",
                    o.messages, reactor_calls, standin_calls);
        for (size_t i = 0; i < ratios.size(); ++i)
            std::printf("%s{\"reactor\":%.1f,\"standin\":%.1f,\"ratio\":%.4f}", i ? "," : "", reactor_rates[i],
                        standin_rates[i], ratios[i]);
        std::printf("]}\n");
        return 0;
    }
    if (reactor_calls >= 0)
        std::printf("system calls per message: reactor %.2f, stand-in %.2f\n", reactor_calls, standin_calls);
    std::printf("median: reactor %.0f messages/s, stand-in %.0f messages/s, ratio of the rounds %.2f\n",
                median(reactor_rates), median(standin_rates), median(ratios));
    return 0;
}
