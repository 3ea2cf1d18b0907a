// The framework in one process: a service served by a thread, called through yservice_call
// and through raw sockets that speak the wire format (or do not).
#include "yservice.h"
#include "ys_wire.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using handler_fn = std::function<void(const std::string &method, ys_io *io, int fd)>;
// ys_create takes a plain function, which cannot carry a lambda's captures, so the handler is kept
// here and reached through trampoline. There is one for the process: a test can serve one service
// at a time.
handler_fn current_handler;

void trampoline(const char *method, ys_io *io, int fd) { current_handler(method, io, fd); }

// Replaces the buffer's content with `text` and sends it. The buffer still holds the request body
// and writes append, so without the cut to 0 the reply would start with that body.
void reply_text(ys_io *io, const std::string &text)
{
    ys_io_realloc(io, 0);
    ys_io_write(io, text.data(), text.size());
    ys_reply(io);
}

// Echoes the body, prefixed with the method name.
void echo(const std::string &method, ys_io *io, int fd)
{
    // Copied, because reply_text empties the buffer that ys_io_read points into.
    std::string body(ys_io_read(io, 0));
    reply_text(io, method + ":" + body);
    ys_io_free(io);
    close(fd);
}

// A node root for this process and one service served by a thread.
class Service : public ::testing::Test {
protected:
    void SetUp() override { setenv("NODE_ROOT", node.root().c_str(), 1); }
    void TearDown() override
    {
        // The service ends while the root it was created under is still set.
        stop();
        unsetenv("NODE_ROOT");
    }

    // Creates the service on the test's thread, so a failure shows before a server thread exists;
    // `service` is then null and stop() has nothing to do.
    void serve(const std::string &name, handler_fn h, int max_pending = 4)
    {
        current_handler = std::move(h);
        service = ys_create(name.c_str(), max_pending, YS_PROTOCOL_VERSION, trampoline);
        ASSERT_NE(service, nullptr);
        // ys_start blocks until ys_stop, hence the thread. start_result may be read only after the
        // join.
        server = std::thread([this] { start_result = ys_start(service); });
    }

    // Stops, joins, then frees: ys_start must have returned before its service goes away. Clearing
    // the pointer lets a test call this itself and TearDown call it again.
    void stop()
    {
        if (service == nullptr)
            return;
        ys_stop(service);
        server.join();
        ys_free(service);
        service = nullptr;
    }

    // A raw connection to service `name`.
    int connect_raw(const std::string &name)
    {
        // The caller owns the returned descriptor and closes it.
        sockaddr_un addr;
        EXPECT_TRUE(ys::service_address(name, addr));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }

    std::string call(const std::string &name, const std::string &method, std::string body,
                     int *rc = nullptr)
    {
        // A marker that tells a reply never written from an empty one.
        std::string reply = "untouched";
        int r = yservice_call(name, method, body, reply, false, 10000);
        if (rc != nullptr)
            *rc = r;
        return reply;
    }

    ts::Node node{"yservice"};
    ys_service *service = nullptr;
    std::thread server;
    // Differs from the 0 that a clean end gives, so a missing result cannot pass for success.
    int start_result = -99;
};

// Reads until the peer closes; what came.
std::string read_to_end(int fd)
{
    // A read error ends the loop like a close does, so callers see just the bytes that came before
    // it.
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

}  // namespace

TEST(Wire, RequestParserCases)
{
    std::string good = ys::encode_request("exec", "{\"flag\":\"12\"}");
    // A header is 12 bytes: the magic, the method's length and the body's length, four bytes each.
    // The explicit sizes keep the zero bytes, at which a plain literal would end. No payload
    // follows, so the parser must refuse on the lengths alone.
    std::string huge_method = "YSRQ" + std::string("\x00\x01\x00\x00", 4) + std::string(4, '\0');
    std::string huge_body = "YSRQ" + std::string(4, '\0') + std::string("\x01\x00\x10\x00", 4);
    // The size 4 keeps the NUL inside the name; without it the method would be "ex".
    std::string nul_method = ys::encode_request(std::string("ex\0c", 4), "");
    using st = ys::request_parser::state;
    struct Case {
        const char *what;
        std::vector<std::string> chunks;
        st want;
        std::string method, body;
    } cases[] = {
        {"whole request", {good}, st::complete, "exec", "{\"flag\":\"12\"}"},
        {"byte by byte", {}, st::complete, "exec", "{\"flag\":\"12\"}"},
        {"empty method and body", {ys::encode_request("", "")}, st::complete, "", ""},
        {"trailing bytes ignored", {good + "junk"}, st::complete, "exec", "{\"flag\":\"12\"}"},
        {"header only", {good.substr(0, 12)}, st::incomplete, "", ""},
        {"wrong magic", {"GET / HTTP/1.0\r\n\r\n"}, st::malformed, "", ""},
        {"wrong magic early", {"YX"}, st::malformed, "", ""},
        {"method too long", {huge_method}, st::malformed, "", ""},
        {"body too long", {huge_body}, st::malformed, "", ""},
        {"NUL in the method", {nul_method}, st::malformed, "", ""},
    };
    for (auto &c : cases) {
        // An empty chunk list stands for the good request cut into single bytes, which makes the
        // parser keep its state across feeds, even within the magic and the lengths.
        if (c.chunks.empty())
            for (char ch : good)
                c.chunks.emplace_back(1, ch);
        ys::request_parser p;
        for (const auto &chunk : c.chunks)
            p.feed(chunk.data(), chunk.size());
        EXPECT_EQ(p.current(), c.want) << c.what;
        // Method and body have a meaning only once the request is complete.
        if (c.want == st::complete) {
            EXPECT_EQ(p.method(), c.method) << c.what;
            EXPECT_EQ(p.body(), c.body) << c.what;
        }
    }
}

TEST(Wire, ServiceNames)
{
    for (const char *ok : {"kickd", "NetworkService", "a-b_c", "x"})
        EXPECT_TRUE(ys::valid_service_name(ok)) << ok;
    // The limit is 64 characters: 65 are refused here and 64 accepted below. A name becomes a file
    // name in the socket directory, so '/' and ".." must not pass, and a '.' would clash with the
    // SERVICE.METHOD form.
    const std::string long_name(65, 'a');
    for (const std::string &bad : {std::string(), std::string("a/b"), std::string("a.b"), std::string(".."),
                                   std::string("a b"), std::string("tab\t"), long_name})
        EXPECT_FALSE(ys::valid_service_name(bad)) << bad;
    EXPECT_TRUE(ys::valid_service_name(std::string(64, 'a')));
}

TEST_F(Service, SynchronousCallGetsTheReply)
{
    serve("echo", echo);
    int rc = 0;
    EXPECT_EQ(call("echo", "exec", "{\"flag\":\"12\"}", &rc), "exec:{\"flag\":\"12\"}");
    EXPECT_EQ(rc, YS_OK);
    // Empty method and body are a valid request; the echo's ":" shows that both arrived empty.
    EXPECT_EQ(call("echo", "", "", &rc), ":");
    EXPECT_EQ(rc, YS_OK);
    // Big enough that neither side may count on moving a message with a single read or write.
    std::string big(200000, 'b');
    EXPECT_EQ(call("echo", "m", big, &rc), "m:" + big);
    EXPECT_TRUE(node.exists("/var/run/yservice/echo"));
}

TEST_F(Service, AsynchronousCallReturnsOnceDelivered)
{
    // The handler runs on the server's thread, so `seen` is shared and needs the lock.
    std::mutex m;
    std::vector<std::string> seen;
    serve("sink", [&](const std::string &method, ys_io *io, int fd) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(method + " " + ys_io_read(io, 0));
        reply_text(io, "ignored");
        ys_io_free(io);
        close(fd);
    });
    std::string args = "null\n", reply;
    EXPECT_EQ(yservice_call("sink", "restart", args, reply, true), YS_OK);
    // An asynchronous caller does not collect the reply, although the handler sends one.
    EXPECT_EQ(reply, "");
    // The call returns on delivery, possibly before the handler has run, so the record has to be
    // waited for.
    ASSERT_TRUE(ts::wait_until([&] {
        std::lock_guard<std::mutex> lock(m);
        return !seen.empty();
    }));
    EXPECT_EQ(seen[0], "restart null\n");
}

TEST_F(Service, CallResults)
{
    serve("quiet", [](const std::string &, ys_io *io, int fd) {
        ys_io_free(io);
        close(fd);
    });
    int rc = 0;
    // Without a reply the caller's string keeps its old content.
    EXPECT_EQ(call("quiet", "x", "{}", &rc), "untouched");
    EXPECT_EQ(rc, YS_ERR_NOREPLY);
    call("nobody", "x", "{}", &rc);
    EXPECT_EQ(rc, YS_ERR_UNREACHABLE);
    // These names are refused as arguments, apart from the well-formed name that nobody serves.
    for (const char *bad : {"", "../quiet", "a.b"}) {
        call(bad, "x", "{}", &rc);
        EXPECT_EQ(rc, YS_ERR_ARGS) << bad;
    }
    std::string no_reply;
    std::string args = "{}";
    // Asynchronous calls still report a service that cannot be reached; only the reply is given
    // up.
    EXPECT_EQ(yservice_call("nobody", "x", args, no_reply, true), YS_ERR_UNREACHABLE);
}

TEST_F(Service, HandlerTimeOutLeavesTheCallerWithoutReply)
{
    serve("stuck", [](const std::string &, ys_io *io, int fd) {
        usleep(600 * 1000);
        reply_text(io, "late");
        ys_io_free(io);
        close(fd);
    });
    std::string args = "{}", reply;
    // The caller gives up after 100 ms while the handler sleeps for 600 ms. Its late reply then
    // finds no reader, and the service must survive that to answer the next call.
    EXPECT_EQ(yservice_call("stuck", "x", args, reply, false, 100), YS_ERR_NOREPLY);
    // Even if this call first waits out the earlier handler, some 500 ms more and its own 600 ms
    // stay well within 5000.
    EXPECT_EQ(yservice_call("stuck", "x", args, reply, false, 5000), YS_OK);
    EXPECT_EQ(reply, "late");
}

TEST_F(Service, BufferOperations)
{
    // Collects what each buffer call shows and sends the notes as the reply.
    serve("buf", [](const std::string &, ys_io *io, int fd) {
        std::string notes;
        // An offset equal to the length reads as empty text and one beyond it as null: 3 is the
        // end of "abc" but past the end of "ab".
        notes += ys_io_read(io, 3) == nullptr ? "past-end:null " : "past-end:text ";
        notes += std::string("at2:") + ys_io_read(io, 2) + " ";
        ys_io_realloc(io, 4);  // grows, zero-filled
        // strlen stops at the first filled zero, so "abc" grown to 4 bytes still counts 3, and
        // "ab" counts 2.
        notes += "grown:" + std::to_string(std::strlen(ys_io_read(io, 0))) + " ";
        ys_io_realloc(io, 1);
        notes += std::string("cut:") + ys_io_read(io, 0) + " ";
        ys_io_realloc(io, 0);
        ys_io_write(io, notes.data(), notes.size());
        ys_io_write(io, "end", 3);
        int first = ys_reply(io);
        // A request can be answered once; the second reply must fail and add nothing to the first.
        int second = ys_reply(io);
        ys_io_free(io);
        close(fd);
        // These run on the server's thread, perhaps after the caller has its reply; the join in
        // TearDown makes sure they finish within the test.
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, -1);
    });
    EXPECT_EQ(call("buf", "m", "abc"), "past-end:text at2:c grown:3 cut:a end");
    EXPECT_EQ(call("buf", "m", "ab"), "past-end:null at2: grown:2 cut:a end");
}

TEST_F(Service, OneNameOneService)
{
    serve("solo", echo);
    // The name is in use. The next four fail on a single argument each: the version, the pending
    // count, the handler and the name.
    EXPECT_EQ(ys_create("solo", 4, YS_PROTOCOL_VERSION, trampoline), nullptr);
    EXPECT_EQ(ys_create("other", 4, 2, trampoline), nullptr);
    EXPECT_EQ(ys_create("other", 0, YS_PROTOCOL_VERSION, trampoline), nullptr);
    EXPECT_EQ(ys_create("other", 4, YS_PROTOCOL_VERSION, nullptr), nullptr);
    EXPECT_EQ(ys_create("a/b", 4, YS_PROTOCOL_VERSION, trampoline), nullptr);
    // The refused attempts must not have disturbed the socket of the service that runs.
    EXPECT_EQ(call("solo", "m", "x"), "m:x");
    stop();
    EXPECT_FALSE(node.exists("/var/run/yservice/solo"));
    // Safe to read now, since stop() has joined the thread that writes it.
    EXPECT_EQ(start_result, 0);
}

TEST_F(Service, StaleSocketFileIsReplaced)
{
    // A service that ended without ys_free leaves a socket file that nobody listens on.
    mkdir(node.path("/var/run/yservice").c_str(), 0755);
    {
        sockaddr_un addr;
        ASSERT_TRUE(ys::service_address("stale", addr));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Closing a bound socket does not remove its file, which is the leftover wanted here.
        close(fd);
    }
    serve("stale", echo);
    EXPECT_EQ(call("stale", "m", "y"), "m:y");

    // Freeing a forked copy of the service leaves the serving process's socket in place.
    pid_t child = fork();
    // The child has a copy of `service` but not the server thread. _exit keeps it from running the
    // test program's own exit work.
    if (child == 0) {
        ys_free(service);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(node.exists("/var/run/yservice/stale"));
    EXPECT_EQ(call("stale", "m", "z"), "m:z");
}

TEST_F(Service, MalformedRequestsDoNotStopTheService)
{
    serve("tough", echo);
    // A body length with all bits set must be refused from the header, not waited for or
    // allocated.
    std::string huge = "YSRQ" + std::string(4, '\0') + std::string("\xff\xff\xff\xff", 4);
    // The cut request needs 12 header bytes, 1 for the method and 4 for the body, 17 in all, and
    // gets 15.
    for (const std::string &junk :
         {std::string("GET / HTTP/1.0\r\n\r\n"), huge, ys::encode_request("m", "body").substr(0, 15),
          std::string()}) {
        int fd = connect_raw("tough");
        ASSERT_TRUE(ys::send_all(fd, junk));
        // Ends our sending side so that the service sees at once that no more will come, while the
        // reading side stays open to show that it closes without a reply.
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_to_end(fd), "");  // closed without a reply
        close(fd);
    }
    EXPECT_EQ(call("tough", "m", "still"), "m:still");
    auto warnings = node.log_matching("yservice: tough: request dropped:");
    EXPECT_EQ(warnings.size(), 3u);  // an empty connection is not worth a record
}

TEST_F(Service, StalledCallerDoesNotHoldUpOthers)
{
    // Room for two pending callers: the stalled one, 3 bytes short of its 17, keeps one place and
    // the five calls pass through the other.
    serve("busy", echo, 2);
    int stalled = connect_raw("busy");
    ASSERT_TRUE(ys::send_all(stalled, ys::encode_request("m", "body").substr(0, 14)));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("busy", "m", std::to_string(i)), "m:" + std::to_string(i));
    close(stalled);
}

namespace {
// Counts this process's descriptors. The directory being read adds its own entries each time, so
// the figures serve for comparison, not as exact totals.
size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
}  // namespace

TEST_F(Service, StalledCallerIsDroppedAfterItsTime)
{
    serve("slot", echo, 1);
    // Taken before connecting, so that both ends of the stalled connection show up in the
    // difference.
    size_t before = open_descriptors();
    int stalled = connect_raw("slot");
    ASSERT_TRUE(ys::send_all(stalled, "YSRQ"));
    // The service (a thread of this process) has taken it into its only slot once it holds the
    // accepted end: our end and its end, two descriptors more.
    ASSERT_TRUE(ts::wait_until([&] { return open_descriptors() == before + 2; })) << open_descriptors();
    auto begin = std::chrono::steady_clock::now();
    int rc = 0;
    // With the only slot taken, this call is served when the service gives up on the stalled one,
    // so it lasts at least 4 seconds and must fit in the 10 that call() allows.
    EXPECT_EQ(call("slot", "m", "waited", &rc), "m:waited");
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_EQ(read_to_end(stalled), "");
    close(stalled);
    EXPECT_EQ(node.log_matching("request not complete in time").size(), 1u);
}

namespace {
// A signal handler receives nothing but the signal's number, so it finds the service through this
// global.
ys_service *signalled_service;
void stop_on_signal(int) { ys_stop(signalled_service); }
}  // namespace

TEST_F(Service, StopFromASignalHandler)
{
    serve("sig", echo);
    // Set before the handler is installed, which would otherwise hand ys_stop a null or old
    // pointer.
    signalled_service = service;
    ASSERT_EQ(ys_signal(SIGUSR1, stop_on_signal), 0);
    EXPECT_EQ(call("sig", "m", "1"), "m:1");
    // Sent to the whole process, so the handler may run on the test's thread or on the server's;
    // ys_stop has to work from either.
    ts::signal_process(getpid(), SIGUSR1);
    // Joins without calling ys_stop, so nothing but the signal can have ended ys_start.
    server.join();
    EXPECT_EQ(start_result, 0);
    ys_free(service);
    // Keeps TearDown from stopping a freed service and joining the thread twice.
    service = nullptr;
    // The handler must not outlive the service it points to.
    signal(SIGUSR1, SIG_DFL);
    EXPECT_FALSE(node.exists("/var/run/yservice/sig"));
}


TEST_F(Service, OutOfDescriptorsPausesAcceptingInsteadOfSpinning)
{
    serve("full", echo);
    // The caller's thread exists before the descriptors run out; it calls once told to.
    std::atomic<bool> go{false};
    int rc = -99;
    std::string reply;
    std::thread caller([&] {
        while (!go.load())
            usleep(1000);
        std::string args = "x";
        rc = yservice_call("full", "m", args, reply, false, 10000);
    });
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Lowers the soft limit alone: there is less to fill, and the old value can be set again
    // because the hard limit stays.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // dup takes the lowest free number, so this fills every gap and ends with an error at the
    // limit.
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());  // one left for the caller's socket; none for the service
    fillers.pop_back();
    go = true;

    // Lets the caller connect and the service run into the failing accept before the measurement
    // begins.
    usleep(50 * 1000);
    // User and system time of the whole process in milliseconds, which includes the server's
    // thread.
    auto cpu = [] {
        rusage u;
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    };
    double before = cpu();
    // This thread sleeps and the caller waits for its reply, so a service retrying accept without
    // a pause would burn close to 400 ms here; the bound of 200 tells the two apart.
    usleep(400 * 1000);
    double used = cpu() - before;
    // Frees descriptors so that the service can accept the waiting caller, whose 10 seconds are
    // still running.
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    // rc and reply are written by the caller's thread and may be read only after this.
    caller.join();
    EXPECT_LT(used, 200.0) << "ms of CPU while no descriptor was left";
    EXPECT_EQ(rc, YS_OK);
    EXPECT_EQ(reply, "m:x");
}
