// hyd: the node's SON daemon on a simulated air. It carries the messages that the node's
// programs hand to the SON library to the hyd of the node they name, and raises what arrives
// as events. Settings from the environment: SON_MAC (this node's MAC), SON_AIR (the folder of
// the shared air), SON_TRACE=1 (start the air trace), SON_TRACE_LIMIT (the size of one trace
// file in bytes, 32 MiB when unset: the trace keeps a window of the newest frames).
#include "air.h"
#include "clients.h"
#include "noderoot.h"
#include "son_wire.h"
#include "unix_address.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto peer_memory = std::chrono::seconds(30);  // a peer silent this long is new again

struct settings {
    uint8_t mac[son::MAC_LEN];
    std::string air_folder;
    bool trace = false;
    off_t trace_limit = hyd::default_trace_limit;
};

bool read_settings(settings &s)
{
    const char *mac = std::getenv("SON_MAC");
    const char *air = std::getenv("SON_AIR");
    if (mac == nullptr || !son::parse_mac(mac, s.mac)) {
        std::fprintf(stderr, "hyd: SON_MAC must hold this node's MAC address (aa:bb:cc:dd:ee:ff)\n");
        return false;
    }
    struct stat st;
    if (air == nullptr || *air == '\0' || stat(air, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "hyd: SON_AIR must name the folder of the simulated air\n");
        return false;
    }
    s.air_folder = air;
    const char *trace = std::getenv("SON_TRACE");
    s.trace = trace != nullptr && std::strcmp(trace, "1") == 0;
    if (const char *limit = std::getenv("SON_TRACE_LIMIT"); limit != nullptr && *limit != '\0') {
        char *end = nullptr;
        errno = 0;
        long long bytes = std::strtoll(limit, &end, 10);
        if (errno != 0 || *end != '\0' || bytes <= 0) {
            std::fprintf(stderr, "hyd: SON_TRACE_LIMIT must hold a number of bytes above 0: %s\n", limit);
            return false;
        }
        s.trace_limit = static_cast<off_t>(bytes);
    }
    return true;
}

// The pid file of this hyd; removed at exit only while it still names this process.
class pid_file {
public:
    pid_file() : path_(node_path(std::string_view(son::PID_FILE))) {}
    // Reading the pid back matters when run() gives up because another hyd serves: the file then
    // names that process and stays.
    ~pid_file()
    {
        FILE *f = std::fopen(path_.c_str(), "r");
        if (f == nullptr)
            return;
        int pid = 0;
        bool ours = std::fscanf(f, "%d", &pid) == 1 && pid == getpid();
        std::fclose(f);
        if (ours)
            unlink(path_.c_str());
    }
    pid_file(const pid_file &) = delete;
    pid_file &operator=(const pid_file &) = delete;
    void write() const
    {
        if (FILE *f = std::fopen(path_.c_str(), "w")) {
            std::fprintf(f, "%d", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }

private:
    std::string path_;
};

// Tests by connecting rather than by looking for the file, since a socket file left by a dead
// process refuses connections.
bool another_hyd_serves(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool serves = connect_unix(fd, path) == 0;
    close(fd);
    return serves;
}

// The signals must be blocked, or their default action would end the process instead of reaching
// the signalfd. The caller closes the returned descriptor.
int open_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

// Packs the six bytes, first byte highest, into the low 48 bits, so distinct MACs get distinct
// keys: 00:00:00:00:01:02 becomes 258.
uint64_t mac_key(const uint8_t mac[son::MAC_LEN])
{
    uint64_t key = 0;
    for (size_t i = 0; i < son::MAC_LEN; ++i)
        key = key << 8 | mac[i];
    return key;
}

class son_daemon {
public:
    explicit son_daemon(const settings &s) : settings_(s), air_(s.air_folder, s.mac, s.trace_limit) {}

    int run()
    {
        std::string socket_path = node_path(std::string_view(son::CLIENT_SOCKET));
        // Comes before the pid file and the air socket are touched, since writing and binding
        // could replace those of the running hyd.
        if (another_hyd_serves(socket_path)) {
            std::fprintf(stderr, "hyd: another hyd serves %s\n", socket_path.c_str());
            return 1;
        }
        int signals = open_signals();
        if (signals < 0) {
            std::fprintf(stderr, "hyd: signalfd: %s\n", std::strerror(errno));
            return 1;
        }
        pid_.write();
        // Creating the file is what starts the trace; without O_TRUNC, earlier lines stay.
        if (settings_.trace) {
            int fd = open((settings_.air_folder + "/trace.jsonl").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
        if (!air_.open()) {
            std::fprintf(stderr, "hyd: air socket %s: %s\n", air_.socket_path().c_str(), std::strerror(errno));
            close(signals);
            return 1;
        }
        // Opened after the air, so a program that can connect finds the air socket already bound.
        if (!listener_.open(socket_path)) {
            std::fprintf(stderr, "hyd: %s: %s\n", socket_path.c_str(), std::strerror(errno));
            close(signals);
            return 1;
        }
        std::fprintf(stderr, "hyd: %s ready on %s\n", son::format_mac(settings_.mac).c_str(),
                     air_.socket_path().c_str());
        serve(signals);
        clients_.say_stopping();
        close(signals);
        std::fprintf(stderr, "hyd: stopped\n");
        return 0;
    }

private:
    // Rebuilds the list each turn because clients come and go: slots 0 to 2 are fixed, clients
    // start at 3. A client accepted in this turn is polled from the next one.
    void serve(int signals)
    {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({signals, POLLIN, 0});
            fds.push_back({listener_.fd(), POLLIN, 0});
            fds.push_back({air_.fd(), POLLIN, 0});
            for (const auto &c : clients_.all())
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "hyd: poll: %s\n", std::strerror(errno));
                return;
            }
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
                clients_.accept_from(listener_.fd());
            if (fds[2].revents & POLLIN)
                take_from_air();
            // Any revents counts, so a hang-up also reaches serve_client(), where recv() finds it
            // and the client is removed; fds is a copy and is not disturbed by that.
            for (size_t i = 3; i < fds.size(); ++i)
                if (fds[i].revents)
                    serve_client(fds[i].fd);
        }
    }

    // Takes one request per call; poll() reports the socket again while more wait. A malformed
    // request is dropped but the client stays.
    void serve_client(int fd)
    {
        hyd::client *c = clients_.find(fd);
        if (c == nullptr)
            return;
        ssize_t n = recv(fd, &request_, sizeof request_, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            clients_.remove(fd);
            return;
        }
        if (!son::request_valid(request_, static_cast<size_t>(n)))
            return;
        switch (request_.op) {
        case son::OP_REGISTER:
            // request_valid() does not look at the type, so it is bounded here before the shift.
            // Registering type 2 on mask 2 gives 6.
            if (request_.type <= son::MAX_EVENT_TYPE)
                c->registered |= 1u << request_.type;
            break;
        case son::OP_DEREGISTER:
            if (request_.type <= son::MAX_EVENT_TYPE)
                c->registered &= ~(1u << request_.type);
            break;
        case son::OP_SEND:
            send_to_air();
            break;
        default:
            break;
        }
    }

    // request_valid() has ensured at least six data bytes, so the destination can be read. A
    // message to this node skips the loss rate, and the client is not told the fate of a frame.
    void send_to_air()
    {
        const uint8_t *to = request_.data;
        if (std::memcmp(to, settings_.mac, son::MAC_LEN) == 0) {
            // To this node itself: straight back to its own programs.
            air_.trace(to, request_.msg_type, request_.data, request_.len, hyd::fate::delivered);
            arrived(settings_.mac, request_.data, request_.len);
            return;
        }
        air_.send(to, request_.msg_type, request_.data, request_.len);
    }

    void take_from_air()
    {
        if (air_.receive(frame_))
            arrived(frame_.from, frame_.data, frame_.len);
    }

    // A message from node `from`: a peer-seen event when that node is new (or was silent
    // for a while), then the message with the sender's MAC in front.
    void arrived(const uint8_t from[son::MAC_LEN], uint8_t *data, uint32_t len)
    {
        auto now = std::chrono::steady_clock::now();
        // try_emplace leaves a known peer's old time in place for the comparison. Heard at 0, 20
        // and 55 seconds, a peer raises the event at 0 and 55, the last gap being 35.
        auto [it, fresh] = peers_.try_emplace(mac_key(from), now);
        if (fresh || now - it->second >= peer_memory)
            clients_.raise(son::EVENT_PEER_SEEN, from, son::MAC_LEN);
        it->second = now;
        // Overwrites the destination MAC that the sending program put there, so the length stays
        // the same; the checks on receipt ensure len is at least 6.
        std::memcpy(data, from, son::MAC_LEN);
        clients_.raise(son::EVENT_MESSAGE, data, len);
    }

    settings settings_;
    pid_file pid_;
    hyd::air air_;
    hyd::client_listener listener_;
    hyd::client_set clients_;
    std::map<uint64_t, std::chrono::steady_clock::time_point> peers_;
    // Both buffers are reused: recv() leaves older bytes beyond what arrived, so only the checked
    // length may be read.
    son::son_request request_{};
    son::air_frame frame_{};
};

}  // namespace

int main()
{
    settings s;
    if (!read_settings(s))
        return 1;
    return son_daemon(s).run();
}
