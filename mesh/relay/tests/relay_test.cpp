// hivo_relay with real processes: hyd and the relay on test nodes of one simulated air, a
// stand-in reactor that records what reaches it, and programs that post frames.
#include "emulation.h"
#include "frame.h"
#include "log_lines.h"
#include "proc_table.h"
#include "son_testnode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string mac_a = "02:00:00:00:01:0A", mac_b = "02:00:00:00:01:0B";
const uint8_t raw_a[6] = {2, 0, 0, 0, 1, 0x0a};
constexpr int serving_timeout_ms = 40000;  // the wait for hyd and the 10-second settle

struct relay_node {
    ts::Node node;
    std::string mac;

    relay_node(const son_test::air_folder &air, const std::string &name, const std::string &m)
        : node(name), mac(m)
    {
        son_test::lay_out(node, air, mac);
        node.install_tool("hivo_relay");
        node.install_tool("hivo_reactor", RELAY_TEST_REACTOR);
    }

    pid_t start_relay() { return node.start({"hivo_relay"}); }

    // The relay serves and its reactor is connected.
    bool wait_serving(int timeout_ms = serving_timeout_ms)
    {
        return node.wait_for_path("/tmp/reactor.connected", timeout_ms) &&
               node.wait_for_path(HIVO_RELAY_PID_PATH, 5000);
    }

    std::vector<event_record> records() const
    {
        // The stand-in may be appending a record just then: read again until it has.
        std::string bytes;
        ts::wait_until([&] {
            bytes = node.read_file("/tmp/reactor.records");
            return bytes.size() % sizeof(event_record) == 0;
        }, 1000);
        EXPECT_EQ(bytes.size() % sizeof(event_record), 0u) << "records are 1500 bytes each";
        std::vector<event_record> out(bytes.size() / sizeof(event_record));
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(event_record));
        return out;
    }
    std::vector<event_record> messages() const
    {
        std::vector<event_record> m;
        for (const auto &r : records())
            if (r.type == HIVO_EVENT_MESSAGE)
                m.push_back(r);
        return m;
    }

    ts::Result post(const std::string &to, uint32_t ftype, uint32_t atype, const std::string &text,
                    long count = 1)
    {
        return node.run({RELAY_TEST_POST, to, std::to_string(ftype), std::to_string(atype), text,
                         std::to_string(count)},
                        "", 120000);
    }

    pid_t reactor_pid() const
    {
        return node.pid_file(HIVO_REACTOR_PID_PATH);
    }
};

std::string payload_text(const event_record &r)
{
    return std::string(reinterpret_cast<const char *>(r.data + sizeof(hivo_header)));
}

hivo_header header_of(const event_record &r)
{
    hivo_header h;
    std::memcpy(&h, r.data, sizeof h);
    return h;
}

int connect_to(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A frame as hivo_sendto builds it: to `mac`, type (0, 0), TEXT as the payload.
hivo_frame text_frame(const uint8_t mac[6], const std::string &text)
{
    hivo_frame f;
    std::memset(&f, 0, sizeof f);
    f.kind = HIVO_FRAME_KIND;
    f.len = static_cast<uint32_t>(sizeof(hivo_header) + 512);
    std::memcpy(f.data, mac, 6);
    std::memcpy(f.data + sizeof(hivo_header), text.data(), text.size());
    return f;
}

size_t open_descriptors(pid_t pid)
{
    int n = descriptor_count(pid);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// The sockets among them: what connections hold, without the pipe of a watchdog command that
// the relay holds for a moment now and then (much longer under load or an emulator).
size_t open_sockets(pid_t pid)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(e.path(), link_ec).string().rfind("socket:", 0) == 0)
            ++n;
    }
    return n;
}

// ---

TEST(relay_mesh, AFramePostedOnOneNodeReachesTheReactorOfTheNodeItNames)
{
    son_test::air_folder air;
    relay_node a(air, "relay-a", mac_a), b(air, "relay-b", mac_b);
    ASSERT_GT(son_test::start_hyd(b.node), 0);  // b's hyd runs already; a's relay starts its own
    pid_t relay_a = a.start_relay();
    pid_t relay_b = b.start_relay();
    ASSERT_TRUE(a.wait_serving());
    ASSERT_TRUE(b.wait_serving());
    EXPECT_EQ(a.node.read_file(HIVO_RELAY_PID_PATH), std::to_string(relay_a));
    EXPECT_EQ(a.node.calls("hyd"), (std::vector<std::vector<std::string>>{{a.node.path("/etc/init.d/hyd"), "restart"}}));
    EXPECT_TRUE(b.node.calls("hyd").size() == 1);  // only the test's own start

    auto r = a.post(mac_b, HIVO_INFO, INFO_TEXT, "hello from a");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ts::wait_until([&] { return b.messages().size() == 1; }));
    auto records = b.records();
    // A record of another registered type arrives too: the peer seen before its message.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].type, 1u);
    EXPECT_EQ(records[0].len, 6u);
    EXPECT_EQ(std::memcmp(records[0].data, raw_a, 6), 0);
    const event_record m = b.messages()[0];
    EXPECT_EQ(m.len, sizeof(hivo_header) + 512);
    hivo_header h = header_of(m);
    EXPECT_EQ(std::memcmp(h.mac, raw_a, 6), 0);  // the sender's MAC
    EXPECT_EQ(h.ftype, HIVO_INFO);
    EXPECT_EQ(h.atype, INFO_TEXT);
    EXPECT_EQ(payload_text(m), "hello from a");

    // Two clients connected at once: each frame is forwarded from its own connection.
    uint8_t raw_b[6] = {2, 0, 0, 0, 1, 0x0b};
    int first = connect_to(a.node.path(HIVO_MSG_SERVER_PATH));
    int second = connect_to(a.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    hivo_frame f2 = text_frame(raw_b, "second"), f1 = text_frame(raw_b, "first");
    ASSERT_EQ(send(second, &f2, sizeof f2, 0), static_cast<ssize_t>(sizeof f2));
    ASSERT_EQ(send(first, &f1, sizeof f1, 0), static_cast<ssize_t>(sizeof f1));
    close(first);
    close(second);
    ASSERT_TRUE(ts::wait_until([&] { return b.messages().size() == 3; }));
    std::vector<std::string> texts;
    for (const auto &rec : b.messages())
        texts.push_back(payload_text(rec));
    std::sort(texts.begin() + 1, texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"hello from a", "first", "second"}));
    EXPECT_TRUE(ts::Node::alive(relay_a));
    EXPECT_TRUE(ts::Node::alive(relay_b));
}

struct relay_single : ::testing::Test {
    son_test::air_folder air;
    relay_node n{air, "relay", mac_a};
    pid_t relay = -1;

    void serve()
    {
        relay = n.start_relay();
        ASSERT_TRUE(n.wait_serving());
    }
    // Runs the stand-in send tool that waits for a reply, as a waiting hivo_send does.
    pid_t start_waiting_send_tool()
    {
        n.node.write_file("/bin/hivo_send", "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
        return n.node.start({"hivo_send"});
    }
    // The relay ended with `code` after the whole shutdown sequence.
    void expect_shut_down(int code, pid_t send_tool, int timeout_ms = 20000)
    {
        EXPECT_EQ(n.node.wait(relay, timeout_ms), code);
        EXPECT_FALSE(n.node.exists(HIVO_RELAY_PID_PATH));
        EXPECT_EQ(n.node.log_matching("[hivo_relay] [I] serve_relay:").size(), 1u);
        EXPECT_EQ(n.node.log_matching("Exiting...").size(), 1u);
        EXPECT_EQ(n.node.log_matching("[hivo_relay] [I] shut_down:").size(), 1u);
        auto log = n.node.log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("[hivo_relay] [I] shut_down:"), std::string::npos) << log.back();
        EXPECT_EQ(log.back().substr(log.back().size() - 5), " Exit") << log.back();
        EXPECT_EQ(n.node.calls("killall"), (std::vector<std::vector<std::string>>{{"killall", "hivo_send"}}));
        if (send_tool > 0) {
            EXPECT_EQ(n.node.wait(send_tool, 5000), 128 + SIGTERM);
        }
    }
};

TEST_F(relay_single, WithoutHydItRestartsItOnceChecksElevenTimesAndExitsCleanly)
{
    n.node.remove("/usr/sbin/hyd");  // the init script finds no daemon to start
    pid_t reactor = n.node.start({"hivo_reactor"});  // a reactor left running, with its pid file
    ASSERT_TRUE(ts::wait_until([&] { return n.reactor_pid() == reactor; }));
    pid_t send_tool = start_waiting_send_tool();
    auto started = std::chrono::steady_clock::now();
    relay = n.start_relay();
    expect_shut_down(0, send_tool, 30000);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(10));  // ten one-second pauses
    // And no settle: natively the eleven checks cost far less than its ten seconds; under an
    // emulator each check's shell pipeline may cost a second or more, so only the log tells.
    if (!under_emulator()) {
        EXPECT_LT(took, std::chrono::seconds(20));
    }

    auto init_calls = n.node.calls("hyd");
    ASSERT_EQ(init_calls.size(), 1u);
    EXPECT_EQ(init_calls[0][1], "restart");
    EXPECT_EQ(n.node.calls("ps").size(), 12u);  // the first look, then 11 checks
    EXPECT_TRUE(n.node.log_matching("qca_socket").empty());
    EXPECT_EQ(n.node.wait(reactor, 5000), 0);
    EXPECT_EQ(n.node.read_file("/tmp/reactor.sigterm"), "TERM");
}

TEST_F(relay_single, SigtermStopsTheReactorTheWaitingSendToolsAndRemovesThePidFile)
{
    serve();
    pid_t reactor = n.reactor_pid();
    ASSERT_GT(reactor, 0);
    pid_t send_tool = start_waiting_send_tool();
    ASSERT_TRUE(ts::wait_until([&] { return ts::Node::alive(send_tool); }));
    // Stopped and continued (job control, a debugger): an interrupted wait, but no stop.
    ts::signal_process(relay, SIGSTOP);
    proc_stat st;
    ASSERT_TRUE(ts::wait_until([&] { return read_proc_stat(relay, st) && st.state == 'T'; }));
    ts::signal_process(relay, SIGCONT);
    // The relay serves on: a frame posted now goes through.
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "after the stop").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return !n.messages().empty(); }));
    EXPECT_EQ(payload_text(n.messages()[0]), "after the stop");
    ASSERT_TRUE(ts::Node::alive(relay));
    EXPECT_TRUE(n.node.log_matching("epoll_wait()").empty());
    ts::signal_process(relay, SIGTERM);
    expect_shut_down(0, send_tool, 5000);
    // The stop signal interrupts the wait: an orderly stop logs no error line.
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_relay", 'E', "serve", "epoll_wait()"), 0u);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 0u);
    EXPECT_TRUE(ts::wait_until([&] { return n.node.read_file("/tmp/reactor.sigterm") == "TERM"; }, 5000));
    EXPECT_TRUE(ts::wait_until([&] { return !ts::Node::alive(reactor); }, 5000));
    EXPECT_FALSE(n.node.exists(HIVO_EVENT_SERVER_PATH) && connect_to(n.node.path(HIVO_EVENT_SERVER_PATH)) >= 0);
}

// A pid file left without the relay's pid (its write failed on a full flash, or it was
// overwritten) holds the relay's pid again by the watchdog's next look.
TEST_F(relay_single, ThePidFileIsWrittenAgainWhenItLostTheRelaysPid)
{
    relay = n.start_relay();
    ASSERT_TRUE(n.wait_serving());
    ASSERT_TRUE(ts::wait_until([&] { return n.node.pid_file(HIVO_RELAY_PID_PATH) == relay; }));
    for (const char *left : {"", "1234567\n"}) {
        n.node.write_file(HIVO_RELAY_PID_PATH, left);
        EXPECT_TRUE(ts::wait_until([&] { return n.node.pid_file(HIVO_RELAY_PID_PATH) == relay; }, 25000))
            << "the pid file holds \"" << n.node.read_file(HIVO_RELAY_PID_PATH) << "\"";
    }
    EXPECT_TRUE(ts::Node::alive(relay));
}

TEST_F(relay_single, TheRelayStopsWhenItsReactorIsGone)
{
    struct {
        const char *how;
        const char *log_line;
    } cases[] = {
        {"killed", "[hivo_relay] [E] daemon_monitor:"},                       // the watchdog sees it
        {"exits after one record", "[hivo_relay] [E] hyd_event_receiver:"},          // the next send fails
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        relay_node fresh(air, "relay-gone", mac_b);
        bool kill_it = std::string(c.how) == "killed";
        if (!kill_it)
            fresh.node.set_env("STANDIN_EXIT_AFTER", "1");
        pid_t r = fresh.start_relay();
        ASSERT_TRUE(fresh.wait_serving());
        pid_t reactor = fresh.reactor_pid();
        auto gone_at = std::chrono::steady_clock::now();
        if (kill_it) {
            ts::signal_process(reactor, SIGKILL);
        } else {
            ASSERT_EQ(fresh.post(mac_b, HIVO_INFO, INFO_ACK, "").status, 0);  // record one
            ASSERT_TRUE(ts::wait_until([&] { return !ts::Node::alive(reactor); }));
            gone_at = std::chrono::steady_clock::now();
            ts::wait_until([&] {
                fresh.post(mac_b, HIVO_INFO, INFO_ACK, "");
                return !fresh.node.log_matching("[hivo_relay] [E] hyd_event_receiver:").empty();
            }, 5000);
        }
        // The watchdog looks every 10 s, and its look (a shell pipeline) takes seconds more on a
        // loaded machine and more under an emulator: within two periods, not at some later
        // look. The event thread sees it at the next send. Then the loop ends within its second
        // and the shutdown runs its commands.
        const auto line_within = std::chrono::seconds(under_emulator() ? 40 : 20);
        ASSERT_TRUE(ts::wait_until([&] { return !fresh.node.log_matching(c.log_line).empty(); }, 30000));
        EXPECT_LT(std::chrono::steady_clock::now() - gone_at, line_within);
        EXPECT_EQ(fresh.node.wait(r, 6000), 0);
        if (kill_it) {
            EXPECT_EQ(fresh.node.log_matching("hivo_reactor not found, stop.").size(), 1u);
        } else {
            auto lines = fresh.node.log_matching("[hivo_relay] [E] hyd_event_receiver:");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(" Device state response to ERROR: "), std::string::npos) << lines[0];
        }
        EXPECT_FALSE(fresh.node.exists(HIVO_RELAY_PID_PATH));
        EXPECT_EQ(fresh.node.log_matching("[hivo_relay] [I] shut_down:").size(), 1u);
    }
}

TEST_F(relay_single, AKilledHydIsStartedAgainAndTheRelayGoesOn)
{
    serve();
    pid_t first = son_test::hyd_pid(n.node);
    ASSERT_GT(first, 0);
    ts::signal_process(first, SIGKILL);
    ASSERT_TRUE(n.node.wait_for_log("[hivo_relay] [E] daemon_monitor:", 15000));
    EXPECT_EQ(n.node.log_matching("hyd not found, start it.").size(), 1u);
    ASSERT_TRUE(ts::wait_until([&] { pid_t p = son_test::hyd_pid(n.node); return p > 0 && p != first && son_test::hyd_ready(n.node); }));
    auto starts = n.node.calls("hyd");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back()[1], "start");
    // The relay's SON connection goes on with the new hyd: a frame to itself arrives.
    ASSERT_TRUE(ts::wait_until([&] {
        n.post(mac_a, HIVO_INFO, INFO_TEXT, "after the crash");
        return !n.messages().empty();
    }, 10000));
    EXPECT_EQ(payload_text(n.messages()[0]), "after the crash");
    EXPECT_TRUE(ts::Node::alive(relay));
    EXPECT_TRUE(n.node.log_matching("EVENT_SOCKET_ERROR").empty());
}

TEST_F(relay_single, ASigtermWhileTheLibraryWaitsForANewHydStillShutsDownCleanly)
{
    serve();
    ts::signal_process(son_test::hyd_pid(n.node), SIGKILL);
    usleep(500 * 1000);  // the event thread now waits for the next hyd
    ts::signal_process(relay, SIGTERM);
    expect_shut_down(0, -1, 5000);
    // The reactor notes the signal on its own time, after the relay may have ended.
    EXPECT_TRUE(ts::wait_until([&] { return n.node.read_file("/tmp/reactor.sigterm") == "TERM"; }, 5000));
}

TEST_F(relay_single, AnOrderlyHydStopEndsTheRelay)
{
    serve();
    pid_t send_tool = start_waiting_send_tool();
    ASSERT_EQ(n.node.run({n.node.path("/etc/init.d/hyd"), "stop"}).status, 0);
    ASSERT_TRUE(n.node.wait_for_log("[hivo_relay] [E] hyd_event_receiver:", 5000));
    EXPECT_EQ(n.node.log_matching("EVENT_SOCKET_ERROR").size(), 1u);
    expect_shut_down(0, send_tool, 5000);
    EXPECT_TRUE(ts::wait_until([&] { return n.node.read_file("/tmp/reactor.sigterm") == "TERM"; }, 5000));
}

TEST_F(relay_single, BadFramesAndEmptyConnectionsForwardNothingAndTheRelayGoesOn)
{
    serve();
    uint8_t own[6] = {2, 0, 0, 0, 1, 0x0a};
    struct {
        const char *what;
        int32_t len;
        size_t bytes;
    } cases[] = {
        {"negative len", -1, sizeof(hivo_frame)},
        {"len above 1488", 1489, sizeof(hivo_frame)},
        {"len beyond the bytes sent", 200, 8 + 100},
        {"no whole head", 0, 5},
        {"no message header", 13, sizeof(hivo_frame)},
        {"empty message", 0, sizeof(hivo_frame)},
    };
    for (const auto &c : cases) {
        hivo_frame f = text_frame(own, c.what);
        std::memcpy(&f.len, &c.len, sizeof c.len);
        int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, &f, c.bytes, 0), static_cast<ssize_t>(c.bytes));
        close(fd);
    }
    int empty = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(empty, 0);
    close(empty);
    ASSERT_TRUE(ts::wait_until([&] { return n.node.log_matching("Bad frame").size() == 6; }, 5000));
    for (const char *line : {"Bad frame (len -1, 1496 bytes received), not forwarded",
                             "Bad frame (len 1489, 1496 bytes received), not forwarded",
                             "Bad frame (len 200, 108 bytes received), not forwarded",
                             "Bad frame (len -1, 5 bytes received), not forwarded",
                             "Bad frame (len 13, 1496 bytes received), not forwarded",
                             "Bad frame (len 0, 1496 bytes received), not forwarded"})
        EXPECT_EQ(n.node.log_matching(line).size(), 1u) << line;

    // A good frame after them is the only message that arrives; it fills exactly its len.
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_ACK, "").status, 0);
    // A marker sent after it comes next: nothing of the bad frames follows.
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "marker").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() >= 2; }));
    auto messages = n.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].len, sizeof(hivo_header));
    hivo_header h = header_of(messages[0]);
    EXPECT_EQ(h.atype, INFO_ACK);
    EXPECT_EQ(payload_text(messages[1]), "marker");

    EXPECT_TRUE(ts::Node::alive(relay));
}

TEST_F(relay_single, ASecondClientOfTheEventSocketIsNeverAccepted)
{
    serve();
    int intruder = connect_to(n.node.path(HIVO_EVENT_SERVER_PATH));
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "for the reactor").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    if (intruder >= 0) {
        timeval t{1, 0};
        setsockopt(intruder, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        char buf[1500];
        EXPECT_EQ(recv(intruder, buf, sizeof buf, 0), -1);  // connected at most in the backlog
        close(intruder);
    }
    EXPECT_EQ(payload_text(n.messages()[0]), "for the reactor");
}

TEST_F(relay_single, TenThousandFramesLeaveTheDescriptorsAsTheyWere)
{
    air.trace_on();
    serve();
    // The baseline once a first frame has gone all the way to the reactor: by then the relay
    // has accepted the reactor's connection and closed the first sender's.
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "first").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    size_t before = open_descriptors(relay);
    ASSERT_GT(before, 0u);
    auto r = n.post("02:00:00:00:01:99", HIVO_INFO, INFO_NODE_LEAVE, "x", 10000);
    ASSERT_EQ(r.status, 0) << r.err;
    // Every frame reached the SON layer (the air trace), and every connection was closed.
    EXPECT_TRUE(ts::wait_until([&] { return air.trace().size() == 10001; }, 30000)) << air.trace().size();
    EXPECT_TRUE(ts::wait_until([&] { return open_descriptors(relay) == before; }, 5000))
        << open_descriptors(relay) << " descriptors, " << before << " before";
    EXPECT_TRUE(ts::Node::alive(relay));
}


// What the relay's kill() calls were: "TARGET SIGNAL" lines, journaled by the preloaded faults.
std::vector<std::string> kills(const relay_node &r)
{
    std::vector<std::string> out;
    std::string text = r.node.read_file("/tmp/kill.log");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

void preload_faults(relay_node &r)
{
    r.node.preload(RELAY_FAULTS);
    r.node.set_env("RELAY_TEST_KILL_LOG", r.node.path("/tmp/kill.log"));
}

TEST(relay_stop, APidFileThatNamesNoReactorIsNeverSignalled)
{
    // The pid file is overwritten while the relay serves: with 0 or the negative number of the
    // relay's own process group (which would signal the whole group, its reactor included), or
    // with the pid of a live process that is no reactor.
    son_test::air_folder air;
    struct stop_case {
        const char *what = "";
        std::unique_ptr<relay_node> r;
        pid_t relay = -1, stranger = -1;
        std::string pid_text;
    } cases[4];
    const char *whats[] = {"zero", "own process group", "another program", "the reactor"};
    const std::string macs[] = {"02:00:00:00:02:01", "02:00:00:00:02:02", "02:00:00:00:02:03",
                                "02:00:00:00:02:04"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].what = whats[i];
        cases[i].r = std::make_unique<relay_node>(air, "relay-stop", macs[i]);
        preload_faults(*cases[i].r);
        cases[i].relay = cases[i].r->start_relay();
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        relay_node &r = *c.r;
        ASSERT_TRUE(r.wait_serving());
        pid_t reactor = r.reactor_pid();
        ASSERT_GT(reactor, 0);
        std::string what = c.what;
        if (what == "zero") {
            c.pid_text = "0";
        } else if (what == "own process group") {
            ASSERT_EQ(getpgid(c.relay), c.relay);  // the test node made the relay a group leader
            ASSERT_EQ(getpgid(reactor), c.relay);  // and its reactor belongs to that group
            c.pid_text = "-" + std::to_string(c.relay);
        } else if (what == "another program") {
            c.stranger = r.node.start({"sleep", "600"});
            ASSERT_TRUE(ts::wait_until([&] {
                std::ifstream comm("/proc/" + std::to_string(c.stranger) + "/comm");
                std::string name;
                std::getline(comm, name);
                return name == "sleep";
            }));
            c.pid_text = std::to_string(c.stranger);
        } else {
            c.pid_text = std::to_string(reactor);
        }
        r.node.write_file(HIVO_REACTOR_PID_PATH, c.pid_text);
        ts::signal_process(c.relay, SIGTERM);
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        relay_node &r = *c.r;
        EXPECT_EQ(r.node.wait(c.relay, 15000), 0);
        EXPECT_FALSE(r.node.exists(HIVO_RELAY_PID_PATH));
        if (std::string(c.what) == "the reactor") {
            EXPECT_EQ(kills(r), std::vector<std::string>{c.pid_text + " 15"});
            EXPECT_TRUE(ts::wait_until([&] { return r.node.read_file("/tmp/reactor.sigterm") == "TERM"; }, 5000));
            continue;
        }
        EXPECT_TRUE(kills(r).empty()) << kills(r).front();
        EXPECT_EQ(ts::count_log_lines(r.node, "hivo_relay", 'E', "stop_reactor",
                                      "/var/run/yorvex_hivo_msg_event_handler_pid names no running "
                                      "hivo_reactor (pid " + c.pid_text + "), nothing stopped"),
                  1u);
        EXPECT_FALSE(r.node.exists("/tmp/reactor.sigterm"));
        if (c.stranger > 0) {
            EXPECT_TRUE(ts::Node::alive(c.stranger));
        }
    }
}

TEST_F(relay_single, AReceiveErrorClosesOnlyThatConnection)
{
    preload_faults(n);
    n.node.set_env("RELAY_TEST_RECV_FAULT", "1");
    serve();
    int broken = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    int other = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(broken, 0);
    ASSERT_GE(other, 0);
    // The relay's receive on the first connection fails (the faults make it ECONNRESET).
    ASSERT_EQ(send(broken, "RECVFAIL", 8, MSG_NOSIGNAL), 8);
    ASSERT_TRUE(ts::wait_until([&] {
        return ts::count_log_lines(n.node, "hivo_relay", 'E', "receive", "Read failed") == 1;
    }, 5000));
    pollfd p{broken, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // the relay closed it
    char byte;
    EXPECT_LE(recv(broken, &byte, 1, MSG_DONTWAIT), 0);
    close(broken);

    // The other connection, open all the while, is still served, and so are new ones.
    uint8_t own[6] = {2, 0, 0, 0, 1, 0x0a};
    hivo_frame f = text_frame(own, "still served");
    ASSERT_EQ(send(other, &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
    close(other);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    EXPECT_EQ(payload_text(n.messages()[0]), "still served");
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "and after it").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 2; }));
    EXPECT_EQ(payload_text(n.messages()[1]), "and after it");
    EXPECT_TRUE(ts::Node::alive(relay));
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 1u);
}

}  // namespace

namespace {

std::string strace_program()
{
    for (const char *path : {"/usr/bin/strace", "/bin/strace"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

// strace on the relay's main thread alone (its thread id is the pid: the frame server), its
// log in the node's /tmp. Stopped at the latest when this goes away.
class main_thread_trace {
public:
    main_thread_trace(ts::Node &node, pid_t relay) : node_(node)
    {
        std::string strace = strace_program();
        if (strace.empty()) {
            why_not_ = "strace is not installed (scripts/bootstrap installs it)";
            return;
        }
        if (under_emulator()) {
            // strace sees the emulator's system calls: qemu-user carries one recvmmsg out as
            // recvmsg calls of its own.
            why_not_ = "under an emulator the trace shows the emulator's system calls, not the relay's";
            return;
        }
        tracer_ = node.start({strace, "-qq", "-o", node.path(log), "-p", std::to_string(relay)});
        if (tracer_ <= 0 || !ts::wait_until([&] { return !node.read_file(log).empty(); }, 5000))
            why_not_ = "strace cannot attach to the relay here";
    }
    ~main_thread_trace() { stop(); }
    main_thread_trace(const main_thread_trace &) = delete;
    main_thread_trace &operator=(const main_thread_trace &) = delete;

    // Empty when the trace runs, else why not.
    const std::string &why_not() const { return why_not_; }

    // Ends the trace: the lines it wrote.
    std::vector<std::string> stop()
    {
        if (tracer_ > 0) {
            ts::signal_process(tracer_, SIGINT);  // the node's own child, started above
            node_.wait(tracer_, 5000);
            tracer_ = -1;
        }
        std::vector<std::string> lines;
        std::istringstream in(node_.read_file(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    static constexpr const char *log = "/tmp/relay.strace";
    ts::Node &node_;
    pid_t tracer_ = -1;
    std::string why_not_;
};

// The calls of an strace log whose line holds `name(` and does not fail with `error`.
size_t count_calls(const std::vector<std::string> &lines, const std::string &name, const std::string &error = "")
{
    size_t n = 0;
    for (const auto &line : lines)
        if (line.rfind(name + "(", 0) == 0 && (error.empty() || line.find(error) == std::string::npos))
            ++n;
    return n;
}

}  // namespace

// A frame that is there when its connection is accepted is read at once, with the end of the
// stream behind it, and the connection closed: accept, one receive call (two reads), the
// hand-over to the SON layer, close, and no epoll registration.
TEST_F(relay_single, AFrameThereAtAcceptIsReadAtOnce)
{
    if (strace_program().empty())
        GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
    serve();
    main_thread_trace trace(n.node, relay);
    if (!trace.why_not().empty())
        GTEST_SKIP() << trace.why_not();
    // The frames are sent while the relay is stopped, a few at a time (within the listener's
    // backlog): each is there when its connection is accepted, on a machine of any speed.
    constexpr int frames = 20, batch = 5;
    uint8_t own[6] = {2, 0, 0, 0, 1, 0x0a};
    for (int i = 0; i < frames; ++i) {
        if (i % batch == 0) {
            ASSERT_TRUE(ts::signal_process(relay, SIGSTOP));
        }
        int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
        ASSERT_GE(fd, 0);
        hivo_frame f = text_frame(own, "at once " + std::to_string(i));
        ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
        close(fd);
        if (i % batch == batch - 1) {
            ASSERT_TRUE(ts::signal_process(relay, SIGCONT));
            ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == static_cast<size_t>(i + 1); }));
        }
    }
    std::vector<std::string> lines = trace.stop();
    EXPECT_EQ(count_calls(lines, "accept4", "EAGAIN"), size_t(frames));
    EXPECT_EQ(count_calls(lines, "recvmmsg"), size_t(frames));
    EXPECT_EQ(count_calls(lines, "recvfrom"), 0u);
    EXPECT_EQ(count_calls(lines, "sendto"), size_t(frames));
    EXPECT_EQ(count_calls(lines, "close"), size_t(frames));
    EXPECT_EQ(count_calls(lines, "epoll_ctl"), 0u);
    auto texts = n.messages();
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(payload_text(texts[static_cast<size_t>(i)]), "at once " + std::to_string(i));
}

namespace {

// Connects without waiting: a full accept queue fails the connect instead of blocking the test.
int connect_now(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A frame whose every data byte up to its len is set: header to `mac`, type (n, n + 1), a
// payload that differs from frame to frame.
hivo_frame numbered_frame(const uint8_t mac[6], int n)
{
    hivo_frame f;
    std::memset(&f, 0, sizeof f);
    f.kind = HIVO_FRAME_KIND;
    f.len = static_cast<uint32_t>(sizeof(hivo_header) + 300 + n);
    hivo_header h{};
    std::memcpy(h.mac, mac, 6);
    h.ftype = static_cast<uint32_t>(n);
    h.atype = static_cast<uint32_t>(n + 1);
    std::memcpy(f.data, &h, sizeof h);
    for (uint32_t i = sizeof h; i < f.len; ++i)
        f.data[i] = static_cast<uint8_t>(n * 31 + i);
    return f;
}

}  // namespace

// A full accept queue is drained on one readiness of the listener, until accept finds nothing:
// every frame reaches the reactor byte for byte and in the order sent, every connection is
// closed, and still four system calls a frame with no epoll registration.
TEST_F(relay_single, OneWakeUpDrainsTheAcceptQueueAndForwardsEachFrameAsSent)
{
    if (strace_program().empty())
        GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
    serve();
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_ACK, "").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    size_t descriptors = open_descriptors(relay);
    main_thread_trace trace(n.node, relay);
    if (!trace.why_not().empty())
        GTEST_SKIP() << trace.why_not();
    // The listener's backlog of 10 holds 11 connections: more than one pass of a loop that
    // stops at the backlog takes.
    constexpr int batches = 2, batch = 11;
    std::vector<hivo_frame> sent;
    for (int b = 0; b < batches; ++b) {
        ASSERT_TRUE(ts::signal_process(relay, SIGSTOP));
        for (int i = 0; i < batch; ++i) {
            int fd = connect_now(n.node.path(HIVO_MSG_SERVER_PATH));
            ASSERT_GE(fd, 0) << "connection " << i << " did not fit the accept queue";
            sent.push_back(numbered_frame(raw_a, static_cast<int>(sent.size())));
            ASSERT_EQ(send(fd, &sent.back(), sizeof(hivo_frame), MSG_NOSIGNAL),
                      static_cast<ssize_t>(sizeof(hivo_frame)));
            close(fd);
        }
        ASSERT_TRUE(ts::signal_process(relay, SIGCONT));
        ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == sent.size() + 1; }));
    }
    EXPECT_TRUE(ts::wait_until([&] { return open_descriptors(relay) == descriptors; }, 5000))
        << open_descriptors(relay) << " descriptors, " << descriptors << " before";
    std::vector<std::string> lines = trace.stop();

    auto messages = n.messages();
    ASSERT_EQ(messages.size(), sent.size() + 1);
    for (size_t i = 0; i < sent.size(); ++i) {
        const event_record &got = messages[i + 1];
        ASSERT_EQ(got.len, sent[i].len) << "frame " << i;
        EXPECT_EQ(std::memcmp(got.data, sent[i].data, got.len), 0) << "frame " << i << " changed on the way";
    }

    size_t frames = sent.size();
    EXPECT_EQ(count_calls(lines, "accept4", "EAGAIN"), frames);
    EXPECT_EQ(count_calls(lines, "recvmmsg"), frames);
    EXPECT_EQ(count_calls(lines, "recvfrom"), 0u);
    EXPECT_EQ(count_calls(lines, "sendto"), frames);
    EXPECT_EQ(count_calls(lines, "close"), frames);
    EXPECT_EQ(count_calls(lines, "epoll_ctl"), 0u);
    // One readiness of the listener a batch, each ending with the accept that found none.
    // (AArch64 has no epoll_wait: the C library waits with epoll_pwait.)
    const std::string one_ready = ") = 1";
    size_t woken = 0;
    for (const auto &line : lines)
        woken += (line.rfind("epoll_wait(", 0) == 0 || line.rfind("epoll_pwait(", 0) == 0) &&
                 line.size() > one_ready.size() &&
                 line.compare(line.size() - one_ready.size(), one_ready.size(), one_ready) == 0;
    EXPECT_EQ(woken, size_t(batches));
    EXPECT_EQ(count_calls(lines, "accept4") - frames, size_t(batches));
}

// --- Kept connections, the idle time, the cap, a flood ---

namespace {

constexpr int idle_s = 5;  // the relay's idle time of a connection

// Waits until the relay has closed its end of `fd`: the end of the stream arrives (the relay
// never writes to a client). False when it stays open `timeout_ms` (scaled).
bool closed_by_relay(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ts::scaled_ms(timeout_ms)) != 1)
        return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// True when the relay has read everything sent on `fd` so far.
bool read_by_relay(int fd)
{
    int unread = -1;
    return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

// A send on a connection the relay closed fails with EPIPE.
bool send_fails_with_epipe(int fd, const hivo_frame &f)
{
    return send(fd, &f, sizeof f, MSG_NOSIGNAL) == -1 && errno == EPIPE;
}

bool same_message(const event_record &got, const hivo_frame &sent)
{
    return got.len == sent.len && std::memcmp(got.data, sent.data, sent.len) == 0;
}

bool limit_descriptors(pid_t pid, rlim_t n)
{
    rlimit limit{n, n};
    return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// Opens a connection without waiting, again until the accept queue has room.
int connect_when_room(const std::string &path)
{
    int fd = -1;
    ts::wait_until([&] { return (fd = connect_now(path)) >= 0; }, 10000);
    return fd;
}

}  // namespace

TEST_F(relay_single, TwoFramesSentApartOnOneKeptConnectionAreBothForwarded)
{
    serve();
    int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(fd, 0);
    hivo_frame first = numbered_frame(raw_a, 1), second = numbered_frame(raw_a, 2);
    ASSERT_EQ(send(fd, &first, sizeof first, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof first));
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    // The first frame went all the way; the connection is still the client's to use.
    ASSERT_EQ(send(fd, &second, sizeof second, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof second))
        << strerror(errno);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 2; }));
    close(fd);
    auto messages = n.messages();
    EXPECT_TRUE(same_message(messages[0], first));
    EXPECT_TRUE(same_message(messages[1], second));
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 0u);
}

TEST_F(relay_single, BackToBackFramesInOneWriteAreAllForwardedInOrder)
{
    serve();
    // Three frames, then twenty: more than one receive call takes.
    for (int count : {3, 20}) {
        SCOPED_TRACE(count);
        size_t before = n.messages().size();
        std::vector<hivo_frame> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back(numbered_frame(raw_a, static_cast<int>(before) + i));
        int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
        ASSERT_GE(fd, 0);
        size_t bytes = frames.size() * sizeof(hivo_frame);
        ASSERT_EQ(send(fd, frames.data(), bytes, MSG_NOSIGNAL), static_cast<ssize_t>(bytes));
        close(fd);
        ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == before + frames.size(); }));
        auto messages = n.messages();
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(same_message(messages[before + i], frames[i])) << "frame " << i;
    }
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 0u);
}

TEST_F(relay_single, AFrameInPiecesIsForwardedOnceWhole)
{
    serve();
    hivo_frame frames[3] = {numbered_frame(raw_a, 1), numbered_frame(raw_a, 2), numbered_frame(raw_a, 3)};
    frames[0].len = HIVO_DATA_SIZE;  // every data byte counts: a frame cut short would show
    for (uint32_t i = sizeof(hivo_header); i < frames[0].len; ++i)
        frames[0].data[i] = static_cast<uint8_t>(i * 7);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(frames);
    // Less than a frame's head; up to the middle of the first frame; its rest, the whole second
    // frame and the head of the third together; the rest of the third. Each piece is read by
    // the relay before the next is sent.
    const size_t cuts[] = {0, 5, 700, 2 * sizeof(hivo_frame) + 100, 3 * sizeof(hivo_frame)};
    int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(fd, 0);
    for (size_t piece = 0; piece + 1 < std::size(cuts); ++piece) {
        size_t size = cuts[piece + 1] - cuts[piece];
        ASSERT_EQ(send(fd, bytes + cuts[piece], size, MSG_NOSIGNAL), static_cast<ssize_t>(size)) << "piece " << piece;
        ASSERT_TRUE(ts::wait_until([&] { return read_by_relay(fd); })) << "piece " << piece;
        // Only whole frames are forwarded: after the pieces of the first, nothing yet.
        if (piece < 2) {
            EXPECT_TRUE(n.messages().empty()) << "piece " << piece;
        }
    }
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 3; }));
    close(fd);
    auto messages = n.messages();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(same_message(messages[i], frames[i])) << "frame " << i;
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 0u);
}

TEST_F(relay_single, AConnectionIdleForItsTimeIsClosedAndASendOnItFails)
{
    serve();
    const std::string path = n.node.path(HIVO_MSG_SERVER_PATH);
    int silent = connect_to(path);  // never sends a byte
    int kept = connect_to(path);
    ASSERT_GE(silent, 0);
    ASSERT_GE(kept, 0);
    hivo_frame f = numbered_frame(raw_a, 1);
    ASSERT_EQ(send(kept, &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    // Half the idle time later the kept connection is still open: a frame on it renews it.
    pollfd p{kept, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, idle_s * 1000 / 2), 0);
    auto sent_at = std::chrono::steady_clock::now();
    f = numbered_frame(raw_a, 2);
    ASSERT_EQ(send(kept, &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f)) << strerror(errno);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 2; }));
    // The silent one goes first, idle since its accept.
    EXPECT_TRUE(closed_by_relay(silent, idle_s * 1000 + 5000));
    EXPECT_TRUE(ts::Node::alive(relay));
    ASSERT_TRUE(closed_by_relay(kept, idle_s * 1000 + 5000));
    auto took = std::chrono::steady_clock::now() - sent_at;
    EXPECT_GE(took, std::chrono::milliseconds(idle_s * 1000 - 50));
    if (!under_emulator()) {
        EXPECT_LT(took, std::chrono::seconds(idle_s + 3));
    }
    // A frame on a connection the relay closed fails at its sender, and nothing arrives.
    EXPECT_TRUE(send_fails_with_epipe(kept, numbered_frame(raw_a, 3)));
    EXPECT_TRUE(send_fails_with_epipe(silent, numbered_frame(raw_a, 4)));
    close(kept);
    close(silent);
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_ACK, "").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 3; }));
    EXPECT_EQ(header_of(n.messages()[2]).atype, INFO_ACK);
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 0u);
}

TEST_F(relay_single, AtTheCapTheOldestIdleConnectionIsClosedFirst)
{
    // 64 descriptors: 32 for connections, 32 kept for the relay's own work.
    relay = n.start_relay();
    ASSERT_TRUE(limit_descriptors(relay, 64)) << strerror(errno);
    ASSERT_TRUE(n.wait_serving());
    constexpr size_t cap = 32;
    EXPECT_EQ(n.node.log_matching("Holding at most 32 connections, each until its client closes it or it is "
                                  "idle for 5 s").size(),
              1u);
    const std::string path = n.node.path(HIVO_MSG_SERVER_PATH);
    size_t base = open_sockets(relay);
    std::vector<int> conns;
    const auto opened = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cap; ++i) {
        conns.push_back(connect_to(path));
        ASSERT_GE(conns.back(), 0);
    }
    // Every connection held; past the relay's idle time (5 s) the first ones may be closed as
    // idle before the last are accepted, and the case says nothing more.
    const auto past_idle = [&] { return std::chrono::steady_clock::now() - opened >= std::chrono::seconds(5); };
    ASSERT_TRUE(ts::wait_until([&] { return open_sockets(relay) == base + cap || past_idle(); }, 10000));
    if (open_sockets(relay) != base + cap && past_idle())
        GTEST_SKIP() << open_sockets(relay) << " sockets (" << base << " before " << cap << " connections) 5 s after "
                     << "the first connection: a machine too loaded for this case";
    // The first connection becomes the most recently active; the next two are the oldest idle.
    hivo_frame f = numbered_frame(raw_a, 1);
    ASSERT_EQ(send(conns[0], &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    for (int more = 0; more < 2; ++more) {
        conns.push_back(connect_to(path));
        ASSERT_GE(conns.back(), 0);
    }
    EXPECT_TRUE(closed_by_relay(conns[1], 3000));
    EXPECT_TRUE(closed_by_relay(conns[2], 3000));
    // Past the relay's idle time every connection but the first may be closed as idle.
    if (past_idle())
        GTEST_SKIP() << "the connections took "
                     << std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count()
                     << " s to set up, past the relay's idle time: a machine too loaded for this case";
    for (size_t i = 0; i < conns.size(); ++i) {
        if (i == 1 || i == 2)
            continue;
        pollfd p{conns[i], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "connection " << i << " was closed";
    }
    EXPECT_TRUE(ts::wait_until([&] { return open_sockets(relay) == base + cap; }, 3000))
        << open_sockets(relay) << " sockets, " << base + cap << " expected";
    EXPECT_TRUE(send_fails_with_epipe(conns[1], numbered_frame(raw_a, 2)));
    // The connections kept are served, and so are new senders.
    f = numbered_frame(raw_a, 3);
    ASSERT_EQ(send(conns[0], &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f)) << strerror(errno);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 2; }));
    EXPECT_TRUE(same_message(n.messages()[1], f));
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_ACK, "").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 3; }));
    for (int fd : conns)
        close(fd);
    EXPECT_EQ(n.node.log_matching("32 connections open, the most held at once: the oldest idle ones are closed "
                                  "first").size(),
              1u);
    EXPECT_TRUE(ts::Node::alive(relay));
}

TEST_F(relay_single, AFloodOfIdleConnectionsBeyondTheDescriptorLimitLeavesFramesFlowing)
{
    serve();
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_ACK, "").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    // The limit comes down below the cap while the relay serves: 24 descriptors more at most.
    size_t base = open_descriptors(relay);
    ASSERT_TRUE(limit_descriptors(relay, base + 24)) << strerror(errno);
    const std::string path = n.node.path(HIVO_MSG_SERVER_PATH);
    std::vector<int> flood;
    size_t posted = 1;
    for (int i = 1; i <= 60; ++i) {
        flood.push_back(connect_when_room(path));
        ASSERT_GE(flood.back(), 0) << "flood connection " << i << " found no room";
        if (i % 10 == 0) {
            // A sender's frame gets through all the while.
            ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "during the flood " + std::to_string(i)).status, 0);
            ++posted;
            ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == posted; })) << "after " << i;
            EXPECT_EQ(payload_text(n.messages().back()), "during the flood " + std::to_string(i));
        }
    }
    EXPECT_TRUE(ts::Node::alive(relay));
    // Logged once; the cap came down to leave 16 descriptors free.
    auto lines = n.node.log_lines(".*\\[hivo_relay\\] \\[E\\] accept_not_now:[0-9]+ accept\\(\\) failed: Too many "
                                  "open files, not now: [0-9]+ idle connections closed, holding at most [0-9]+ from now on.*");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(n.node.log_matching("accept() failed").size(), 1u);
    // It came down below the 24 descriptors left (to leave 16 of them free), and the relay holds
    // no more flood connections than that.
    size_t at = lines[0].find("holding at most ") + std::strlen("holding at most ");
    size_t cap = std::stoul(lines[0].substr(at));
    EXPECT_LT(cap, 24u) << lines[0];
    size_t held = 0;
    for (int fd : flood) {
        pollfd p{fd, POLLIN, 0};
        held += poll(&p, 1, 0) == 0;
    }
    EXPECT_LE(held, cap);
    // The watchdog's commands still find descriptors: a whole round of its checks passes (the
    // next round begins) and the relay goes on.
    size_t mark = n.node.journal_mark();
    ASSERT_TRUE(n.node.wait_calls(mark, "ps", 3, 25000));
    EXPECT_TRUE(n.node.log_matching("not found").empty());
    EXPECT_TRUE(ts::Node::alive(relay));
    for (int fd : flood)
        close(fd);
    ASSERT_EQ(n.post(mac_a, HIVO_INFO, INFO_TEXT, "after the flood").status, 0);
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == posted + 1; }));
}

TEST_F(relay_single, AnAcceptWithoutMemoryRestsTheListenerAndTheFrameFollows)
{
    preload_faults(n);
    n.node.set_env("RELAY_TEST_ACCEPT_FAULT", n.node.path("/tmp/no_memory"));
    serve();
    n.node.write_file("/tmp/no_memory", "");
    int fd = connect_to(n.node.path(HIVO_MSG_SERVER_PATH));
    ASSERT_GE(fd, 0);
    hivo_frame f = numbered_frame(raw_a, 1);
    ASSERT_EQ(send(fd, &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
    close(fd);
    // Tried again and again, 100 ms apart: five tries take 400 ms, a loop that does not rest
    // would have made thousands by the time they are counted.
    ASSERT_TRUE(ts::wait_until([&] { return n.node.read_file("/tmp/no_memory.tries").size() >= 5; }, 10000));
    EXPECT_LT(n.node.read_file("/tmp/no_memory.tries").size(), 50u);
    EXPECT_TRUE(n.messages().empty());
    EXPECT_TRUE(ts::Node::alive(relay));
    EXPECT_EQ(ts::count_log_lines(n.node, "hivo_relay", 'E', "accept_not_now",
                                  "accept() failed: Cannot allocate memory, not now: accepting again in 100 ms"),
              1u);
    // Memory again: the frame that waited in the queue is forwarded.
    n.node.remove("/tmp/no_memory");
    ASSERT_TRUE(ts::wait_until([&] { return n.messages().size() == 1; }));
    EXPECT_TRUE(same_message(n.messages()[0], f));
    EXPECT_EQ(ts::count_log_level(n.node, "hivo_relay", 'E'), 1u);
    EXPECT_TRUE(ts::Node::alive(relay));
}
