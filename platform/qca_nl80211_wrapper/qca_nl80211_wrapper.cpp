// The nl80211 wrapper over a simulated driver. The command and event sockets are Unix
// sequenced-packet socket pairs carrying real nl80211 netlink messages: the wrapper's ends are
// used by the four calls and the event thread, the driver's ends by the driver thread, which
// stands in for the kernel and the radio firmware.
#include "qca_nl80211_wrapper.h"

#include "journal.h"
#include "nl_messages.h"
#include "noderoot.h"
#include "sim_config.h"
#include "sim_firmware.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace nl80211_sim;

// How long a command waits for the driver to take it.
constexpr int ack_timeout_ms = 2000;
constexpr std::size_t max_message = 65536;
constexpr std::size_t max_request = 60000;
constexpr std::size_t max_ifname = 15;

enum class wake { ready, stopped, timed_out, failed };

// Waits until `fd` is readable, the stop descriptor is, or `timeout_ms` passed (-1: no limit).
// A negative `fd` waits for the stop descriptor or the time-out only.
wake wait_readable(int fd, int stop, int timeout_ms)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return wake::failed;
        if (n == 0)
            return wake::timed_out;
        if (p[1].revents != 0)
            return wake::stopped;
        return wake::ready;
    }
}

bool receive(int fd, std::vector<uint8_t> &msg)
{
    msg.resize(max_message);
    ssize_t n;
    do
        n = recv(fd, msg.data(), msg.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    msg.resize(static_cast<std::size_t>(n));
    return true;
}

bool send_message(int fd, const std::vector<uint8_t> &msg, int flags)
{
    if (msg.empty())
        return false;
    ssize_t n;
    do
        n = send(fd, msg.data(), msg.size(), flags | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(msg.size());
}

std::string hex(const uint8_t *data, std::size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

struct wifi_nl80211_state {
    config setup;
    wifi_nl80211_event_handler callback = nullptr;
    unique_fd command, driver_command;  // command socket: the wrapper's end, the driver's end
    unique_fd events, driver_events;    // event socket: the wrapper's end, the driver's end
    unique_fd stop;                     // readable once the connection is being torn down
    std::thread driver;
    std::thread event_thread;
    uint32_t seq = 0;

    wifi_nl80211_state() = default;
    wifi_nl80211_state(const wifi_nl80211_state &) = delete;
    wifi_nl80211_state &operator=(const wifi_nl80211_state &) = delete;
    ~wifi_nl80211_state()
    {
        uint64_t one = 1;
        if (stop.get() >= 0 && write(stop.get(), &one, sizeof one) != sizeof one)
            std::perror("nl80211: stop");
        if (event_thread.joinable())
            event_thread.join();
        if (driver.joinable())
            driver.join();
    }
};

namespace {

// What the driver makes of one command: 0 and the events to raise, or a negative errno value.
int take_command(const config &setup, const command &c, std::vector<raised_event> &events)
{
    const radio *r = setup.find(c.ifname);
    if (r == nullptr)
        return -ENODEV;
    if (c.vendor_cmd != generic_vendor_cmd || c.generic_cmd != stats_generic_cmd)
        return -EOPNOTSUPP;
    if (!answer(*r, c.data.data(), c.data.size(), events))
        return -EINVAL;
    return 0;
}

// The driver thread: takes commands, acknowledges each, raises the firmware's events.
void serve_driver(wifi_nl80211_state *s)
{
    std::vector<uint8_t> msg;
    for (;;) {
        if (wait_readable(s->driver_command.get(), s->stop.get(), -1) != wake::ready ||
            !receive(s->driver_command.get(), msg))
            return;
        command c;
        uint32_t seq = 0;
        std::vector<raised_event> events;
        int error = decode_command(msg, c, seq) ? take_command(s->setup, c, events) : -EINVAL;
        send_message(s->driver_command.get(), encode_ack(seq, error), 0);
        for (const auto &e : events) {
            if (e.delay_ms > 0 && wait_readable(-1, s->stop.get(), e.delay_ms) == wake::stopped)
                return;
            // Like a netlink socket, a full event queue loses the event.
            send_message(s->driver_events.get(),
                         encode_event({e.ifname, uint32_t(e.subcmd), e.data}), MSG_DONTWAIT);
        }
    }
}

// The event thread: hands every vendor event to the caller's handler.
void serve_events(wifi_nl80211_state *s)
{
    std::vector<uint8_t> msg;
    for (;;) {
        if (wait_readable(s->events.get(), s->stop.get(), -1) != wake::ready ||
            !receive(s->events.get(), msg))
            return;
        vendor_event e;
        if (!decode_event(msg, e)) {
            std::fputs("nl80211: dropped a malformed event message\n", stderr);
            continue;
        }
        // e.data holds exactly the event's attribute data.
        s->callback(e.ifname.data(), static_cast<int>(e.subcmd), e.data.data(), e.data.size());
    }
}

// Sends one command and waits for its acknowledgement: the driver's result.
int exchange(wifi_nl80211_state *s, const command &c)
{
    uint32_t seq = ++s->seq;
    std::vector<uint8_t> msg = encode_command(c, seq);
    if (msg.empty())
        return -ENOMEM;
    if (!send_message(s->command.get(), msg, 0))
        return -errno;
    for (;;) {
        wake w = wait_readable(s->command.get(), -1, ack_timeout_ms);
        if (w == wake::timed_out)
            return -ETIMEDOUT;
        if (w != wake::ready || !receive(s->command.get(), msg))
            return -EIO;
        uint32_t ack_seq = 0;
        int error = 0;
        if (decode_ack(msg, ack_seq, error) && ack_seq == seq)
            return error;
    }
}

bool socket_pair(unique_fd &a, unique_fd &b)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    a.reset(fds[0]);
    b.reset(fds[1]);
    return true;
}

}  // namespace

extern "C" int wifi_init_nl80211(wifi_nl80211_conn *conn)
{
    if (conn == nullptr || conn->state != nullptr)
        return -1;
    try {
        auto s = std::make_unique<wifi_nl80211_state>();
        std::string error;
        if (!load_config(node_path(config_path), s->setup, error)) {
            std::fprintf(stderr, "nl80211: %s\n", error.c_str());
            return -1;
        }
        if (s->setup.fail_init)
            return -1;
        if (!socket_pair(s->command, s->driver_command) ||
            !socket_pair(s->events, s->driver_events))
            return -1;
        s->stop.reset(eventfd(0, EFD_CLOEXEC));
        if (s->stop.get() < 0)
            return -1;
        s->callback = conn->event_callback;
        s->driver = std::thread(serve_driver, s.get());
        conn->state = s.release();
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

extern "C" int wifi_cfg80211_send_generic_command(wifi_nl80211_conn *conn, int vendor_cmd,
                                                  int generic_cmd, const char *ifname,
                                                  wifi_cfg80211_request *request, size_t len)
{
    if (conn == nullptr || conn->state == nullptr)
        return -ENOTCONN;
    if (ifname == nullptr || std::strlen(ifname) > max_ifname || request == nullptr ||
        vendor_cmd < 0 || generic_cmd < 0 || len > request->length || len > max_request ||
        (len > 0 && request->data == nullptr))
        return -EINVAL;
    try {
        const auto *data = static_cast<const uint8_t *>(request->data);
        command c{ifname, uint32_t(vendor_cmd), uint32_t(generic_cmd),
                  std::vector<uint8_t>(data, data + len)};
        int result = exchange(conn->state, c);
        journal_call(
            {"wifi_cfg80211_send_generic_command", ifname, std::to_string(vendor_cmd),
             std::to_string(generic_cmd), std::to_string(len)},
            {{"data", hex(c.data.data(), c.data.size())}, {"result", std::to_string(result)}});
        return result;
    } catch (const std::exception &) {
        return -ENOMEM;
    }
}

extern "C" int wifi_nl80211_start_event_thread(wifi_nl80211_conn *conn)
{
    if (conn == nullptr || conn->state == nullptr)
        return -1;
    wifi_nl80211_state *s = conn->state;
    if (s->callback == nullptr || s->event_thread.joinable() || s->setup.fail_event_thread)
        return -1;
    try {
        s->event_thread = std::thread(serve_events, s);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

extern "C" void wifi_destroy_nl80211(wifi_nl80211_conn *conn)
{
    if (conn == nullptr || conn->state == nullptr)
        return;
    // The event thread cannot wait for itself.
    if (conn->state->event_thread.get_id() == std::this_thread::get_id()) {
        std::fputs("nl80211: the connection cannot be torn down from its event handler\n", stderr);
        return;
    }
    delete conn->state;
    conn->state = nullptr;
}
