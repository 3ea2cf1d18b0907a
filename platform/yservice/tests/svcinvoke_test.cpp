// svcinvoke against the test service ys_probe, both real programs on a temporary node.
#include "testsupport.h"
#include "unique_fd.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Gives each test its own node with svcinvoke installed and a ys_probe serving "probe". Tests call
// the tool, then read back from the probe's record file what reached the service.
class Svcinvoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        node.install_tool("svcinvoke");
        probe = start_probe("probe");
    }

    pid_t start_probe(const std::string &name)
    {
        pid_t pid = node.start({YS_PROBE, name, node.path("/tmp/" + name + ".jsonl")});
        // The socket's name appears only once the service listens, so calls made after this wait
        // are not refused.
        EXPECT_TRUE(node.wait_for_path("/var/run/yservice/" + name));
        return pid;
    }

    // The requests the probe `name` received, in order.
    std::vector<Json::Value> received(const std::string &name = "probe")
    {
        // The whole file is parsed anew on each call, so back() of the result is the latest
        // request and size() the total since the probe started.
        std::vector<Json::Value> out;
        std::istringstream lines(node.read_file("/tmp/" + name + ".jsonl"));
        Json::CharReaderBuilder b;
        for (std::string line; std::getline(lines, line);) {
            Json::Value v;
            std::string errs;
            std::istringstream in(line);
            EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << line;
            out.push_back(v);
        }
        return out;
    }

    ts::Result svcinvoke(std::vector<std::string> args)
    {
        // The bare name is the one SetUp installed, and it is also the first word of the journal
        // entry.
        args.insert(args.begin(), "svcinvoke");
        return node.run(args);
    }

    ts::Node node{"svcinvoke"};
    pid_t probe = -1;
};

// Parses a body so that it can be compared by value, whatever the order or spacing of its members.
Json::Value parse(const std::string &text)
{
    Json::Value v;
    std::string errs;
    std::istringstream in(text);
    Json::CharReaderBuilder b;
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << text;
    return v;
}

}  // namespace

TEST_F(Svcinvoke, BodyOfStringMembersFromAssignments)
{
    struct Case {
        std::vector<std::string> args;
        std::string method;
        Json::Value want;
    };
    // `empty` needs the explicit object type, since a default Json::Value is null and differs from
    // {}. The others become objects with their first member.
    Json::Value empty(Json::objectValue), one, many, odd;
    one["ifname"] = "br_v0";
    many["a"] = "b=c";
    many["empty"] = "";
    many["z"] = "2";
    // Quotes, a backslash and shell characters must pass through JSON escaping unchanged.
    odd["q"] = "say \"hi\"; $(x)\\";
    const Case cases[] = {
        {{"probe.exec"}, "exec", empty},
        {{"probe.RenewDHCPClientIP", "ifname=br_v0"}, "RenewDHCPClientIP", one},
        {{"probe.m", "z=1", "a=b=c", "empty=", "z=2"}, "m", many},
        {{"probe.dotted.name", "q=say \"hi\"; $(x)\\"}, "dotted.name", odd},
    };
    for (const auto &c : cases) {
        auto r = svcinvoke(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        // The probe records a request before it replies, so the line is in the file by the time
        // svcinvoke has exited.
        auto got = received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back()["method"].asString(), c.method);
        EXPECT_EQ(parse(got.back()["body"].asString()), c.want) << got.back()["body"].asString();
        EXPECT_EQ(r.out, got.back()["body"].asString());  // the echoed reply, as it came
    }
    // Compares the text itself: a call without assignments sends exactly "{}", not an empty body.
    EXPECT_EQ(received()[0]["body"].asString(), "{}");
}

TEST_F(Svcinvoke, RawBodyIsSentAsItStands)
{
    // The empty string is a valid raw body: the parser asks whether -b was given, not whether its
    // value has content.
    for (const std::string body : {"{\"flag\":\"12\"}", "not json at all", ""}) {
        auto r = svcinvoke({"-b", body, "probe.exec"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, body);
        EXPECT_EQ(received().back()["body"].asString(), body);
    }
}

TEST_F(Svcinvoke, ExitStatusTellsWhatHappened)
{
    // Status 1 needs a service that hangs up, 2 covers both an absent service and a name that
    // cannot be one, and 64 is decided before any connection is made.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"probe.echo"}, 0},
        {{"probe.noreply"}, 1},
        {{"nobody.exec"}, 2},
        {{"bad/name.exec"}, 2},
        {{}, 64},
        {{"probe"}, 64},
        {{".exec"}, 64},
        {{"probe.m", "novalue"}, 64},
        {{"probe.m", "=x"}, 64},
        {{"-b", "{}", "probe.m", "extra"}, 64},
        {{"-x", "probe.m"}, 64},
    };
    for (const auto &c : cases) {
        auto r = svcinvoke(c.args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
        if (c.status != 0) {
            // Standard output carries replies alone, so a failed call leaves it empty and explains
            // itself on standard error.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
        }
    }
    // Only the well-formed calls reached the service.
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(Svcinvoke, JournalsEveryCall)
{
    // The second call finds no service and still counts, because main journals before it parses or
    // connects. Words with spaces stay single words.
    svcinvoke({"probe.m", "a=b c"});
    svcinvoke({"-b", "x y", "nobody.m"});
    auto calls = node.calls("svcinvoke");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"svcinvoke", "probe.m", "a=b c"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"svcinvoke", "-b", "x y", "nobody.m"}));
}

TEST_F(Svcinvoke, ForkedWorkerHoldsOnlyItsConnection)
{
    // Another caller in the middle of its request while the worker is forked.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = node.path("/var/run/yservice/probe");
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int partial = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(partial, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(partial, "YSRQ", 4), 4);
    // The service has taken the connection and read the start of the request.
    ASSERT_TRUE(ts::wait_until([&] {
        int unread = -1;
        return ioctl(partial, SIOCOUTQ, &unread) == 0 && unread == 0;
    }));

    auto r = svcinvoke({"probe.fork"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "forked sockets:1");
    // The worker's stop reached only its own copy: the service still serves.
    r = svcinvoke({"probe.echo", "k=v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"k\":\"v\"}");
    close(partial);
}

// The service's name appears only once its socket listens: a caller that finds the name is
// never refused, however long the service takes between bind and listen.
TEST_F(Svcinvoke, TheNameAppearsOnlyOnceTheServiceListens)
{
    // The preload and the delay go on a node of their own, so the fixture's probe starts without
    // them.
    ts::Node slow("svcinvoke-slow");
    slow.preload(YS_FAULTS);
    slow.set_env("YS_TEST_LISTEN_DELAY_MS", "500");
    pid_t late = slow.start({YS_PROBE, "late", slow.path("/tmp/late.jsonl")});
    // If the name came with bind, this wait could end inside the 500 ms before listen, and the
    // connect below would be refused.
    ASSERT_TRUE(slow.wait_for_path("/var/run/yservice/late"));
    unique_fd caller(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(caller);
    EXPECT_EQ(connect_unix(caller.get(), slow.path("/var/run/yservice/late")), 0) << strerror(errno);
    caller.reset();
    ts::signal_process(late, SIGTERM);
    EXPECT_EQ(slow.wait(late), 0);
    EXPECT_FALSE(slow.exists("/var/run/yservice/late"));
}

TEST_F(Svcinvoke, ServiceStopsOnSigterm)
{
    EXPECT_EQ(svcinvoke({"probe.echo"}).status, 0);
    ts::signal_process(probe, SIGTERM);
    // Status 0 means that ys_start returned 0 after the signal and the probe went on through
    // ys_free, which takes the name away.
    EXPECT_EQ(node.wait(probe), 0);
    EXPECT_FALSE(node.exists("/var/run/yservice/probe"));
    EXPECT_EQ(svcinvoke({"probe.echo"}).status, 2);
    // A second service of the same name cannot start beside a live one.
    pid_t first = start_probe("twin");
    pid_t second = node.start({YS_PROBE, "twin", node.path("/tmp/twin2.jsonl")});
    // The probe exits with 1 when ys_create gives it no service, which is what the name held by
    // `first` must cause.
    EXPECT_EQ(node.wait(second), 1);
    EXPECT_FALSE(node.log_matching("yservice: twin: already served by another process").empty());
    EXPECT_TRUE(ts::Node::alive(first));
}
