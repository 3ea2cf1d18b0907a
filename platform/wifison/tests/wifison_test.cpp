// The SON substitute with real hyd processes on a shared air: the library as the firmware
// uses it (through wifison_probe), the init script, the trace and the loss rate.
#include "files.h"
#include "son_testnode.h"
#include "son_wire.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace {

// Runs real hyd daemons on up to two nodes that share one air folder and checks what reaches the
// programs on them. Each wifison_air test gets a fresh air and two nodes laid out with mac_a and
// mac_b, and starts hyd itself at the point it needs one. Messages go out through the probe's send
// command, and a listener started beforehand writes the events it gets to a file that the test
// polls. The trace of the air is the second witness, compared with those events. The SonWire test
// needs no process and checks the length rule alone.
const std::string mac_a = "02:00:00:00:00:0A", mac_b = "02:00:00:00:00:0B";
// The same addresses as the probe and the trace data print them: lowercase and without colons.
const std::string hex_a = "02000000000a", hex_b = "02000000000b";

std::string hex(const std::string &text)
{
    std::string out;
    char b[3];
    // Unsigned, because a negative char would be widened and print as ffffffxx instead of two
    // digits.
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The data of a message as hyd raises it: the MAC, ftype, atype (little-endian) and TEXT.
std::string message_hex(const std::string &mac_hex, uint32_t ftype, uint32_t atype, const std::string &text)
{
    // Two 4-byte numbers make 16 hex digits plus the terminating NUL. With ftype 1 and atype 3 the
    // text is 0100000003000000.
    char types[17];
    std::snprintf(types, sizeof types, "%02x%02x%02x%02x%02x%02x%02x%02x", ftype & 0xff, (ftype >> 8) & 0xff,
                  (ftype >> 16) & 0xff, ftype >> 24, atype & 0xff, (atype >> 8) & 0xff, (atype >> 16) & 0xff,
                  atype >> 24);
    return mac_hex + types + hex(text);
}

// A listening probe with its own output file on the node.
struct listener {
    // Held by reference, so the node must outlive the listener; in these tests it belongs to the
    // fixture and the listener is a local.
    ts::Node &node;
    std::string out;
    // The pid of the probe itself, not of a shell, because the command line starts with exec.
    // Signals and exit statuses therefore concern the probe.
    pid_t pid;

    listener(ts::Node &n, const std::string &name, const std::string &types, int seconds, int count = 0)
        : node(n), out("/tmp/" + name + ".out")
    {
        std::string cmd = "exec " + std::string(WIFISON_PROBE) + " listen " + types + " " +
                          std::to_string(seconds) + (count ? " " + std::to_string(count) : "") + " >" +
                          node.path(out);
        pid = node.start({"sh", "-c", cmd});
        EXPECT_TRUE(ts::wait_until([&] { return !lines().empty(); }, 10000)) << "listener did not start";
    }
    std::vector<std::string> lines() const { return split_lines(node.read_file(out)); }
    std::vector<std::string> events() const
    {
        std::vector<std::string> e;
        for (auto &l : lines())
            if (l.rfind("event ", 0) == 0)
                e.push_back(l);
        return e;
    }
    bool wait_events(size_t n, int timeout_ms = 10000) const
    {
        return ts::wait_until([&] { return events().size() >= n; }, timeout_ms);
    }
};

struct wifison_air : ::testing::Test {
    // Declared before the nodes, so it is destroyed after them.
    son_test::air_folder air;
    ts::Node a{"son-a"}, b{"son-b"};

    void SetUp() override
    {
        son_test::lay_out(a, air, mac_a);
        son_test::lay_out(b, air, mac_b);
    }

    // Waits for the probe to finish. Status 0 tells that the message was handed over, not that it
    // arrived: a send to a MAC nobody holds also gives 0.
    ts::Result send(ts::Node &from, const std::string &to, uint32_t ftype, uint32_t atype,
                    const std::string &text, int times = 1)
    {
        return from.run({WIFISON_PROBE, "send", to, std::to_string(ftype), std::to_string(atype), text,
                         std::to_string(times)});
    }
};

TEST_F(wifison_air, AMessageReachesTheNamedNodeAsAnEventWithTheSendersMac)
{
    ASSERT_GT(son_test::start_hyd(a), 0);
    ASSERT_GT(son_test::start_hyd(b), 0);
    air.trace_on();
    listener both(b, "both", "1,2", 20, 2);
    listener messages_only(b, "messages", "2", 20, 1);
    listener on_a(a, "on-a", "2", 20, 1);

    auto r = send(a, mac_b, 1, 3, "hello");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(both.wait_events(2));
    // An event line holds the type, the number of data bytes and the data in hex. Type 1 carries
    // just the 6 bytes of the peer's MAC.
    EXPECT_EQ(both.events()[0], "event 1 6 " + hex_a);  // peer seen, then the message
    // 19 bytes are 6 of MAC, 4 of ftype, 4 of atype and 5 of text. The message was sent with b's
    // MAC in front, but the receiver sees the sender's there.
    std::string message = "event 2 19 " + message_hex(hex_a, 1, 3, "hello");
    EXPECT_EQ(both.events()[1], message);
    ASSERT_TRUE(messages_only.wait_events(1));
    // Comparing the whole list also shows that the type 1 event did not reach a listener
    // registered for type 2 only.
    EXPECT_EQ(messages_only.events(), std::vector<std::string>{message});

    // To a MAC nobody holds: lost; to the node itself: back to its own programs.
    EXPECT_EQ(send(a, "02:00:00:00:00:99", 0, 0, "nobody").status, 0);
    // Without text just the 14 bytes of MAC, ftype and atype remain.
    EXPECT_EQ(send(a, mac_a, 0, 7, "").status, 0);
    ASSERT_TRUE(on_a.wait_events(1));
    EXPECT_EQ(on_a.events()[0], "event 2 14 " + message_hex(hex_a, 0, 7, ""));

    // One trace line per send, in the order of the sends, so the indexes below follow the three
    // calls above.
    ASSERT_TRUE(ts::wait_until([&] { return air.trace().size() == 3; }, 5000));
    auto trace = air.trace();
    EXPECT_EQ(trace[0]["from"].asString(), mac_a);
    EXPECT_EQ(trace[0]["to"].asString(), mac_b);
    EXPECT_EQ(trace[0]["ftype"].asUInt(), 1u);
    EXPECT_EQ(trace[0]["atype"].asUInt(), 3u);
    EXPECT_EQ(trace[0]["len"].asUInt(), 19u);
    EXPECT_EQ(trace[0]["fate"].asString(), "delivered");
    // Seconds since the epoch; a time counted from boot would be far smaller.
    EXPECT_GT(trace[0]["time"].asDouble(), 1.6e9);
    // The bytes as they crossed: the header still names the receiver.
    EXPECT_EQ(trace[0]["data"].asString(), message_hex(hex_b, 1, 3, "hello"));
    EXPECT_EQ(trace[1]["data"].asString(), message_hex("020000000099", 0, 0, "nobody"));
    EXPECT_EQ(trace[2]["data"].asString(), message_hex(hex_a, 0, 7, ""));
    EXPECT_EQ(trace[1]["fate"].asString(), "unreachable");
    EXPECT_EQ(trace[2]["to"].asString(), mac_a);
    EXPECT_EQ(trace[2]["fate"].asString(), "delivered");
}

// What hyd puts on the air, against golden bytes: the same from a node of any byte order.
TEST_F(wifison_air, AnAirFrameIsLittleEndianOnEveryNode)
{
    // A node of the air that is only a socket: it receives what hyd sends it, byte for byte.
    const std::string mac_c = "02:00:00:00:00:0C";
    unique_fd peer(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    ASSERT_TRUE(peer && unix_address(air.path() + "/" + mac_c, addr));
    ASSERT_EQ(bind(peer.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    ASSERT_GT(son_test::start_hyd(a), 0);

    // (ftype, atype) = (0x01020304, 0x0a0b0c0d): the type word is ftype | atype << 32.
    auto r = send(a, mac_c, 0x01020304, 0x0a0b0c0d, "hi");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    pollfd p{peer.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t frame[sizeof(son::air_frame)];
    ssize_t n = recv(peer.get(), frame, sizeof frame, 0);
    ASSERT_EQ(n, 28 + 16);
    std::string got;
    char b[3];
    for (ssize_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", frame[i]);
        got += b;
    }
    EXPECT_EQ(got, std::string("41495231") + hex_a + "02000000000c" + "040302010d0c0b0a" + "10000000" +
                       "02000000000c" + "04030201" + "0d0c0b0a" + hex("hi"));
    unlink(addr.sun_path);
}

TEST_F(wifison_air, TheLossRateOfTheAirDropsItsShareOfFrames)
{
    ASSERT_GT(son_test::start_hyd(a), 0);
    ASSERT_GT(son_test::start_hyd(b), 0);
    air.trace_on();
    listener l(b, "loss", "2", 30);

    // The rows run in this order on the same two daemons, and the bad rate relies on the 0% before
    // it. "1" is a fraction and loses everything. At 50% of 200 frames about 100 arrive with a
    // standard deviation near 7, so limits of 40 and 160 leave chance practically no room to fail
    // the test.
    struct {
        std::string rate;
        int frames;
        int min_delivered, max_delivered;
    } cases[] = {
        {"1", 20, 0, 0},
        {"0%", 20, 20, 20},
        {"not a rate", 20, 20, 20},  // a bad file keeps the rate in force
        {"50%", 200, 40, 160},
    };
    // Trace lines that belong to earlier rows; it is 0, 20, 40 and 60 when the four rows start.
    size_t before = 0;
    for (const auto &c : cases) {
        air.set_loss(c.rate);
        usleep(600 * 1000);  // hyd reads the file again within a quarter of a second
        ASSERT_EQ(send(a, mac_b, 0, 0, "x", c.frames).status, 0);
        // Dropped frames are traced as well, so the trace grows by the full number sent whatever
        // the rate.
        ASSERT_TRUE(ts::wait_until([&] { return air.trace().size() == before + c.frames; }, 10000)) << c.rate;
        auto trace = air.trace();
        int delivered = 0;
        for (size_t i = before; i < trace.size(); ++i)
            delivered += trace[i]["fate"].asString() == "delivered";
        EXPECT_GE(delivered, c.min_delivered) << c.rate;
        EXPECT_LE(delivered, c.max_delivered) << c.rate;
        before = trace.size();
    }
    // What the trace calls delivered is what the receiver raised.
    int delivered = 0;
    for (const auto &f : air.trace())
        delivered += f["fate"].asString() == "delivered";
    EXPECT_TRUE(l.wait_events(static_cast<size_t>(delivered)));
    // The wait above ends as soon as enough events are there; this pause gives surplus ones time
    // to show before the exact comparison.
    usleep(200 * 1000);
    EXPECT_EQ(l.events().size(), static_cast<size_t>(delivered));
}

// The trace file only switches the trace on: however long it grows, hyd does not read it.
TEST_F(wifison_air, ALongTraceIsNotHeldInHydsMemory)
{
    air.trace_on();
    // Files of the trace are allowed to grow past the 96 MiB, so that it is not moved aside.
    for (ts::Node *n : {&a, &b})
        n->set_env("SON_TRACE_LIMIT", std::to_string(1L << 30));
    {
        // 96 MiB of earlier frames.
        std::ofstream out(air.path() + "/trace.jsonl", std::ios::app);
        std::string line(1023, 'x');
        line += '\n';
        for (int i = 0; i < 96 * 1024; ++i)
            out << line;
    }
    pid_t hyd = son_test::start_hyd(a);
    ASSERT_GT(hyd, 0);
    ASSERT_GT(son_test::start_hyd(b), 0);
    // Frames a quarter of a second apart: each finds a trace that changed since the last.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(send(a, mac_b, 0, 0, "x").status, 0);
        usleep(300 * 1000);
    }
    const std::streamoff filler = 96L * 1024 * 1024;
    auto traced = [&] {
        std::ifstream in(air.path() + "/trace.jsonl");
        in.seekg(filler);
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::count(rest.begin(), rest.end(), '\n');
    };
    ASSERT_TRUE(ts::wait_until([&] { return traced() == 6; }, 10000));
    long rss_kb = 0;
    std::ifstream status("/proc/" + std::to_string(hyd) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
    EXPECT_GT(rss_kb, 0);
    EXPECT_LT(rss_kb, 64 * 1024) << "hyd holds " << rss_kb << " kB";
}

// Past its limit a trace file becomes trace.jsonl.0 and a new one starts, whichever hyd writes:
// the trace keeps a window of the newest frames, no file holds much more than the limit, every
// line stays one whole frame, and the trace file (the switch) is there throughout.
TEST_F(wifison_air, TheTraceKeepsAWindowOfTheNewestFrames)
{
    const long limit = 16384;
    for (ts::Node *n : {&a, &b})
        n->set_env("SON_TRACE_LIMIT", std::to_string(limit));
    ASSERT_GT(son_test::start_hyd(a), 0);
    ASSERT_GT(son_test::start_hyd(b), 0);
    air.trace_on();
    const std::string text(200, 't');  // about 600 bytes a line
    const int rounds = 4, each = 50;
    for (int r = 0; r < rounds; ++r) {
        ts::Node &from = r % 2 == 0 ? a : b;
        ASSERT_EQ(send(from, r % 2 == 0 ? mac_b : mac_a, 0, static_cast<uint32_t>(r), text, each).status, 0);
        ASSERT_TRUE(ts::wait_until([&] {
            auto t = air.trace();
            return !t.empty() && t.back()["atype"].asInt() == r;
        }, 10000)) << "round " << r;
        EXPECT_EQ(access((air.path() + "/trace.jsonl").c_str(), F_OK), 0);
    }
    // The newest frame is the last line, written whole; 120 KB were traced, the window holds at
    // least a file.
    ASSERT_TRUE(ts::wait_until([&] {
        std::string text = read_file(air.path() + "/trace.jsonl");
        if (text.empty() || text.back() != '\n')
            return false;
        size_t start = text.rfind('\n', text.size() - 2);
        std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
        return last.find("\"atype\":" + std::to_string(rounds - 1)) != std::string::npos;
    }, 10000));
    size_t lines = 0;
    for (const std::string name : {"trace.jsonl.0", "trace.jsonl"}) {
        SCOPED_TRACE(name);
        const std::string file = air.path() + "/" + name;
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 2 * (limit + 1000)) << "a file far past the limit";
        std::ifstream in(file);
        for (std::string line; std::getline(in, line); ++lines) {
            Json::Value frame;
            Json::Reader reader;
            ASSERT_TRUE(reader.parse(line, frame) && frame.isObject() && frame.isMember("data")) << line;
            EXPECT_EQ(frame["len"].asUInt(), 14u + text.size());
        }
    }
    EXPECT_GT(lines, static_cast<size_t>(limit / 700));
    EXPECT_LT(lines, static_cast<size_t>(rounds * each)) << "nothing was moved out of the window";
    for (const std::string name : {"trace.jsonl.1", "trace.jsonl.0.0"})
        EXPECT_NE(access((air.path() + "/" + name).c_str(), F_OK), 0) << name;
}

// A trace limit that is not a number of bytes above 0 is refused at start, with the reason.
TEST_F(wifison_air, HydRefusesABadTraceLimit)
{
    for (const std::string bad : {"abc", "0", "-5", "12kB", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        a.set_env("SON_TRACE_LIMIT", bad);
        auto r = a.run({a.path("/usr/sbin/hyd")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("hyd: SON_TRACE_LIMIT must hold a number of bytes above 0: " + bad), std::string::npos) << r.err;
        EXPECT_FALSE(son_test::hyd_ready(a));
    }
}

TEST_F(wifison_air, AnOrderlyStopOfHydIsASocketErrorForTheLibrary)
{
    pid_t hyd = son_test::start_hyd(b);
    ASSERT_GT(hyd, 0);
    listener l(b, "stop", "2", 30);
    auto r = b.run({b.path("/etc/init.d/hyd"), "stop"});
    EXPECT_EQ(r.status, 0);
    // The probe must end within 5 seconds, well inside the library's 30 seconds of grace for
    // reconnecting, so the error comes from hyd's stop notice and not from the grace running out.
    EXPECT_EQ(b.wait(l.pid, 5000), 3);
    EXPECT_EQ(l.lines().back(), "socket-error");
    EXPECT_FALSE(ts::Node::alive(hyd));
    EXPECT_FALSE(b.exists("/var/run/sonevent_socket_client_hyd"));
    EXPECT_FALSE(b.exists("/var/run/hyd.pid"));
    EXPECT_NE(access((air.path() + "/" + mac_b).c_str(), F_OK), 0);  // its air socket went too
}

TEST_F(wifison_air, AfterAHydCrashTheLibraryGoesOnWithTheNextHyd)
{
    ASSERT_GT(son_test::start_hyd(a), 0);
    pid_t first = son_test::start_hyd(b);
    ASSERT_GT(first, 0);
    listener l(b, "crash", "2", 40);
    // SIGKILL leaves hyd no chance to announce its stop, so the library sees a lost connection and
    // starts looking for a new one.
    ts::signal_process(first, SIGKILL);
    ASSERT_TRUE(ts::wait_until([&] { return !ts::Node::alive(first); }, 5000));
    // While no hyd runs the library waits; the next hyd gets the same registrations.
    usleep(500 * 1000);
    pid_t second = son_test::start_hyd(b);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    // Sends again on every poll, because a message that arrives before the library has reconnected
    // is lost. Several may get through, so only the first event is compared.
    ASSERT_TRUE(ts::wait_until(
        [&] {
            send(a, mac_b, 0, 0, "again");
            return !l.events().empty();
        },
        10000));
    EXPECT_EQ(l.events()[0], "event 2 19 " + message_hex(hex_a, 0, 0, "again"));
    EXPECT_TRUE(ts::Node::alive(l.pid));
    for (const auto &line : l.lines())
        EXPECT_NE(line, "socket-error");
}

TEST_F(wifison_air, TheInitScriptStartsStopsAndRestartsOneHyd)
{
    std::string daemon = a.path("/usr/sbin/hyd");
    auto hyd_lines = [&] {
        std::vector<std::string> found;
        for (auto &l : split_lines(a.run({"ps"}).out))
            if (l.size() >= daemon.size() && l.compare(l.size() - daemon.size(), daemon.size(), daemon) == 0)
                found.push_back(l);
        return found;
    };
    pid_t first = son_test::start_hyd(a);
    ASSERT_GT(first, 0);
    EXPECT_EQ(hyd_lines().size(), 1u);  // ps shows ROOT/usr/sbin/hyd

    auto again = a.run({a.path("/etc/init.d/hyd"), "start"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(son_test::hyd_pid(a), first);
    EXPECT_EQ(hyd_lines().size(), 1u);

    EXPECT_EQ(a.run({a.path("/etc/init.d/hyd"), "restart"}).status, 0);
    ASSERT_TRUE(ts::wait_until([&] { pid_t p = son_test::hyd_pid(a); return p > 0 && p != first; }));
    EXPECT_FALSE(ts::Node::alive(first));
    ASSERT_TRUE(a.wait_for_path("/var/run/sonevent_socket_client_hyd"));
    EXPECT_EQ(hyd_lines().size(), 1u);

    EXPECT_EQ(a.run({a.path("/etc/init.d/hyd"), "stop"}).status, 0);
    EXPECT_TRUE(hyd_lines().empty());
    EXPECT_EQ(a.run({a.path("/etc/init.d/hyd"), "stop"}).status, 0);  // stopping a stopped hyd
    EXPECT_EQ(a.run({a.path("/etc/init.d/hyd"), "reload"}).status, 2);

    auto calls = a.calls("hyd");
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{a.path("/etc/init.d/hyd"), "start"}));
    EXPECT_EQ(calls[2][1], "restart");

    a.remove("/usr/sbin/hyd");
    auto missing = a.run({a.path("/etc/init.d/hyd"), "start"});
    EXPECT_EQ(missing.status, 1);
}

TEST_F(wifison_air, LibraryCallsWithoutHydAndWithBadArguments)
{
    // Without hyd the init fails, so deinit has no connection to close and returns -1 as well.
    auto without = a.run({WIFISON_PROBE, "checks"});
    EXPECT_EQ(without.out,
              "get-before-init=2\nsend-before-init=-1\nregister-before-init=-1\ninit=-1\ndeinit=-1\n");
    ASSERT_GT(son_test::start_hyd(a), 0);
    auto with = a.run({WIFISON_PROBE, "checks"});
    EXPECT_EQ(with.out,
              "get-before-init=2\nsend-before-init=-1\nregister-before-init=-1\ninit=0\n"
              "send-short=-1\nsend-long=-1\nsend-negative=-1\nsend-null=-1\nregister-bad-type=-1\n"
              "get-null=2\ndeinit=0\n");
}

TEST_F(wifison_air, HydRefusesToRunWithoutItsSettingsOrTwice)
{
    b.unset_env("SON_MAC");
    auto r = b.run({b.path("/usr/sbin/hyd")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SON_MAC"), std::string::npos);
    // Only five bytes, so it is set but malformed.
    b.set_env("SON_MAC", "02:00:00:00:0B");
    EXPECT_EQ(b.run({b.path("/usr/sbin/hyd")}).status, 1);
    b.set_env("SON_MAC", mac_b);
    b.set_env("SON_AIR", air.path() + "/missing");
    EXPECT_NE(b.run({b.path("/usr/sbin/hyd")}).err.find("SON_AIR"), std::string::npos);
    b.set_env("SON_AIR", air.path());

    ASSERT_GT(son_test::start_hyd(b), 0);
    // Runs the daemon directly, since the init script's start leaves a running hyd alone and
    // returns 0.
    auto second = b.run({b.path("/usr/sbin/hyd")}, "", 5000);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another hyd"), std::string::npos);
}

}  // namespace

// The one length rule of the library <-> hyd connection and of the air.
TEST(SonWire, DataFitsTable)
{
    // Data fits when received equals head plus len, and len lies between min_len and 1488. In the
    // last row 20 + 0xffffffff would come to 19 in 32 bits, so the sum must not be trusted at that
    // width.
    struct {
        size_t received, head;
        uint32_t len;
        size_t min_len;
        bool fits;
    } cases[] = {
        {8, 8, 0, 0, true},                       // an event without data
        {8 + 1488, 8, 1488, 0, true},             // the whole data area
        {8 + 1489, 8, 1489, 0, false},            // beyond the data area
        {8 + 10, 8, 9, 0, false},                 // more bytes than len names
        {8 + 10, 8, 11, 0, false},                // fewer bytes than len names
        {7, 8, 0, 0, false},                      // no whole head
        {0, 8, 0, 0, false},                      // nothing
        {20 + 6, 20, 6, son::MAC_LEN, true},      // a request with the destination only
        {20 + 5, 20, 5, son::MAC_LEN, false},     // shorter than a MAC
        {20, 20, 0xffffffffu, son::MAC_LEN, false},  // a len that wraps around
    };
    for (const auto &c : cases)
        EXPECT_EQ(son::data_fits(c.received, c.head, c.len, c.min_len), c.fits)
            << c.received << " " << c.head << " " << c.len;
}
