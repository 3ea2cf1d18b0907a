/*
 * Runs the connection pool against live Redis servers started per test and checks what callers can
 * observe: replies, blocking, log lines and the data left in the databases. The pool is one object
 * for the whole process, so the fixture closes it after each test, and the next test can open its
 * own. Tests that prove blocking take every slot first, start one more caller on another thread
 * and watch that thread fall asleep before giving a slot back. A second client, separate from the
 * pool, confirms what reached the server.
 */
#include "command.h"
#include "proc_table.h"
#include "report_support.h"
#include "yredis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Whether the thread `tid` (once it has told it) comes to sleep: a caller blocked in the pool's
// wait for a free connection.
bool waits_blocked(const std::atomic<pid_t> &tid)
{
    // The id stays 0 until the thread has stored it, so the poll goes on until then. State S is
    // interruptible sleep, which a thread blocked in sem_wait shows.
    return ts::wait_until([&] {
        proc_stat st;
        return tid != 0 && read_proc_stat(tid, st) && st.state == 'S';
    });
}

class YredisTest : public ::testing::Test {
protected:
    void SetUp() override { rs::enter_node(node); }
    // Closing does nothing when no pool is open, so this also suits a test whose pool failed to
    // open or was closed in its body.
    void TearDown() override { yredis_close_conn(); }

    ts::Node node{"yredis"};
};

TEST_F(YredisTest, PoolOfOneBlocksSecondCallerUntilReplyFreed)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 1), 0);

    // The raw record is kept on purpose: the semaphore goes from 1 to 0 here and stays there until
    // the record is freed.
    y_reply *first = yredis_command(0, {"PING"});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(yredis_text(first), "PONG");

    std::atomic<bool> done{false};
    std::atomic<pid_t> caller{0};
    auto second = std::async(std::launch::async, [&] {
        caller = static_cast<pid_t>(syscall(SYS_gettid));
        yredis_reply_ptr r = yredis_run(0, {"PING"});
        done = true;
        return yredis_text(r.get());
    });
    // Without this wait, done could be false merely because the thread had not started yet, and
    // the check below would prove nothing.
    ASSERT_TRUE(waits_blocked(caller));
    EXPECT_FALSE(done) << "the second caller ran while the only connection was taken";

    yredis_free_reply(first);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), "PONG");
}

TEST_F(YredisTest, EveryCommandSelectsItsDatabase)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 1), 0);

    // MONITOR has to be accepted before the first pool command, or the server would not report
    // that command to this client.
    rs::redis_probe monitor(server.port());
    ASSERT_TRUE(monitor.ok());
    redisReply *ok = static_cast<redisReply *>(redisCommand(monitor.context(), "MONITOR"));
    ASSERT_NE(ok, nullptr);
    freeReplyObject(ok);

    // The returned pointer is a temporary, freed at the end of the statement. With a pool of one,
    // holding it would block the next command forever.
    yredis_run(2, {"HSET", "k2", "f", "v"});
    yredis_run(3, {"ZADD", "k3", "0", "m"});
    yredis_run(3, {"PING"});

    // Each line of MONITOR names the database and the command with its quoted arguments.
    std::vector<std::string> seen;
    // Three commands, each preceded by its SELECT, make six lines.
    while (seen.size() < 6) {
        void *r = nullptr;
        if (redisGetReply(monitor.context(), &r) != REDIS_OK || r == nullptr)
            break;
        std::string line = rs::redis_probe::to_text(static_cast<redisReply *>(r));
        freeReplyObject(r);
        // A line starts with the time and the client in brackets, which vary from run to run.
        // Cutting at the first quote leaves text such as "SELECT" "2".
        seen.push_back(line.substr(line.find('"')));
    }
    // The second SELECT of 3 is expected although the connection is already on that database: the
    // pool does not remember the last selection.
    std::vector<std::string> expected = {
        "\"SELECT\" \"2\"", "\"HSET\" \"k2\" \"f\" \"v\"", "\"SELECT\" \"3\"",
        "\"ZADD\" \"k3\" \"0\" \"m\"", "\"SELECT\" \"3\"", "\"PING\""};
    EXPECT_EQ(seen, expected);

    rs::redis_probe probe(server.port());
    EXPECT_EQ(probe.hget(2, "k2", "f"), "v");
    EXPECT_EQ(probe.run(3, {"ZSCORE", "k3", "m"}), "0");
    // Database 0 is where a new connection starts, so a key here would mean a command had run
    // without its SELECT.
    EXPECT_EQ(probe.keys(0), "");
}

TEST_F(YredisTest, WordsArriveAsOneArgumentUnchanged)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);

    // The percent signs would be altered if a word were used as a hiredis format. The length 8
    // counts 3 letters, the zero byte and 4 letters; without it the string would end after 3.
    const std::vector<std::string> values = {
        "two words", "100% %s %d %b %%", "quote ' and \" and ;", std::string("nul\0byte", 8),
        "", "line\nfeed"};
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "key with blank %s " + std::to_string(i);
        yredis_reply_ptr set = yredis_run(2, {"HSET", key, "field %d", values[i]});
        ASSERT_TRUE(set);
        ASSERT_EQ(set->reply->type, REDIS_REPLY_INTEGER);
        yredis_reply_ptr get = yredis_run(2, {"HGET", key, "field %d"});
        EXPECT_EQ(yredis_text(get.get()), values[i]);
    }
    rs::redis_probe probe(server.port());
    EXPECT_EQ(probe.hget(2, "key with blank %s 1", "field %d"), values[1]);
}

TEST_F(YredisTest, ErrorReplyIsReturnedLikeAnyOther)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 1), 0);
    yredis_run(0, {"SET", "plain", "x"});
    // HGET on a key holding a plain string is refused by Redis. That is still a reply, so a record
    // comes back, and its text is empty because only string and status replies have one.
    yredis_reply_ptr r = yredis_run(0, {"HGET", "plain", "f"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reply->type, REDIS_REPLY_ERROR);
    EXPECT_EQ(yredis_text(r.get()), "");
}

TEST_F(YredisTest, StoppedServerMakesEveryCommandFailWithTheErrorLine)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    ASSERT_TRUE(yredis_run(0, {"PING"}));
    server.stop();

    // A free slot is searched from index 0, so all four calls use slot 0. The first finds its
    // connection broken at SELECT and fails to reopen it; the later ones see the stored error and
    // fail at the reconnect.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(yredis_command(0, {"PING"}), nullptr);
    auto lines = node.log_matching("[yredis] [E] yredis_command:");
    ASSERT_EQ(lines.size(), 4u);
    for (const auto &l : lines) {
        EXPECT_EQ(l.rfind("<11> ", 0), 0u) << l;
        EXPECT_NE(l.find(" redisCommand fail. ("), std::string::npos) << l;
        // The connection's own error text is in the parentheses, and the line ends there.
        EXPECT_EQ(l.find(" redisCommand fail. ()"), std::string::npos) << l;
        EXPECT_EQ(l.substr(l.size() - 1), ")") << l;
    }
}

TEST_F(YredisTest, RestartedServerIsReachedAgainOnEverySlot)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    // Both slots have a connection to the first server.
    {
        auto a = yredis_run(0, {"SET", "k", "1"});
        auto b = yredis_run(0, {"PING"});
        // Both records are held at once, which forces the second command onto the other slot.
        // Freed one by one, both commands would have used slot 0.
        ASSERT_TRUE(a && b);
        ASSERT_NE(a->slot, b->slot);
    }
    // The pool reconnects to the host and port it stored when opened, so the server has to come
    // back on the same port.
    server.restart();
    // Every slot opens its connection again and the commands reach the new server.
    for (int i = 0; i < 4; ++i) {
        auto a = yredis_run(2, {"HSET", "h", "f" + std::to_string(i), "v"});
        // The first record is still held here, so each round exercises both slots.
        auto b = yredis_run(2, {"HGET", "h", "f" + std::to_string(i)});
        ASSERT_TRUE(a && b) << i;
        EXPECT_EQ(yredis_text(b.get()), "v");
    }
    // A connection found broken at SELECT is reopened within the same call, and nothing is logged
    // when that succeeds.
    EXPECT_TRUE(node.log_matching("[yredis] [E]").empty());
    // While the server is away each command fails with one line; back, they work again.
    server.stop();
    EXPECT_EQ(yredis_command(0, {"PING"}), nullptr);
    EXPECT_EQ(node.log_matching("[yredis] [E] yredis_command:").size(), 1u);
}

TEST_F(YredisTest, UnreachableServerFailsAfterFirstSlot)
{
    uint16_t port = rs::free_port();  // nobody listens there
    // Opening stops at the first slot that fails, so a size of 3 still gives one log line.
    EXPECT_EQ(yredis_init_conn("127.0.0.1", port, 3), -1);
    auto lines = node.log_matching("Create redis connection fail.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[yredis] [E] yredis_init_conn:"), std::string::npos) << lines[0];
    std::string refused = rs::refused_connection_reason();
    if (!under_emulator()) {
        EXPECT_EQ(refused, "Connection refused");
    }
    EXPECT_NE(lines[0].find("Create redis connection fail. (" + refused + ")"), std::string::npos)
        << lines[0];
    EXPECT_EQ(yredis_command(0, {"PING"}), nullptr);

    // The failed start left nothing behind: a pool can be opened afterwards.
    rs::redis_server server(node);
    EXPECT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    EXPECT_EQ(yredis_text(yredis_run(0, {"PING"}).get()), "PONG");
}

TEST_F(YredisTest, EmptyPoolAndEmptyCommandReturnNoneAtOnce)
{
    // With size 0 no connection is attempted, so the port does not matter, yet the pool counts as
    // open. It has to be closed below before another can be opened.
    ASSERT_EQ(yredis_init_conn("127.0.0.1", 1, 0), 0);
    auto r = std::async(std::launch::async, [] { return yredis_command(0, {"PING"}); });
    ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_EQ(node.log_matching("No redis connection in the pool.").size(), 1u);
    yredis_close_conn();

    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 1), 0);
    // An empty command is turned away before the semaphore is touched.
    EXPECT_EQ(yredis_command(0, {}), nullptr);
    EXPECT_TRUE(yredis_run(0, {"PING"})) << "the empty command kept the slot";
}

TEST_F(YredisTest, NoReplyLeaksItsSlot)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    yredis_run(0, {"SET", "plain", "x"});

    // Replies of every kind, freed through the record, each through the RAII form.
    for (int i = 0; i < 50; ++i) {
        // Each round takes a slot four times from a pool of two, so a single kind of reply that
        // kept its slot would soon leave this loop blocked.
        yredis_free_reply(yredis_command(0, {"GET", "plain"}));
        yredis_free_reply(yredis_command(0, {"GET", "missing"}));
        yredis_free_reply(yredis_command(0, {"HGET", "plain", "f"}));  // error reply
        yredis_run(1, {"KEYS", "*"});
    }
    yredis_free_reply(nullptr);
    // Slot 0 is already free, so the semaphore is not posted and its count stays 2. A count of 3
    // would let the third caller below through.
    yredis_release(0);  // a slot given back twice must not open a third way in
    yredis_release(7);  // out of range: ignored

    // Both connections are free again, and no more than both can be taken.
    y_reply *a = yredis_command(0, {"PING"});
    y_reply *b = yredis_command(0, {"PING"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->slot, b->slot);
    std::atomic<bool> third_done{false};
    std::atomic<pid_t> third_caller{0};
    auto third = std::async(std::launch::async, [&] {
        third_caller = static_cast<pid_t>(syscall(SYS_gettid));
        yredis_reply_ptr r = yredis_run(0, {"PING"});
        third_done = true;
        return bool(r);
    });
    ASSERT_TRUE(waits_blocked(third_caller));
    EXPECT_FALSE(third_done);
    yredis_free_reply(a);
    ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(third.get());
    yredis_free_reply(b);

    // Failed commands give their slot back too.
    server.stop();
    // Five failures exceed the two slots: if each kept its slot, the third call would block and
    // the wait would time out.
    for (int i = 0; i < 5; ++i) {
        auto f = std::async(std::launch::async, [] { return yredis_command(0, {"PING"}); });
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "a failed command kept its slot";
        EXPECT_EQ(f.get(), nullptr);
    }
}

TEST_F(YredisTest, ProgramsStartedLaterDoNotInheritTheConnections)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 3), 0);
    char out[4096];
    // The shell lists its own descriptors, where an inherited connection would show as a link to a
    // socket. Close-on-exec, set on each connection when it is made, shuts them as the shell
    // starts.
    ASSERT_EQ(run_command({"sh", "-c", "ls -l /proc/$$/fd"}, out, sizeof out), 0);
    EXPECT_EQ(std::string(out).find("socket:"), std::string::npos) << out;
}

TEST_F(YredisTest, ManyThreadsShareThePool)
{
    rs::redis_server server(node);
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 3), 0);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string key = "t" + std::to_string(t);
                // The reply has arrived before GET is sent, so the new count is visible even if
                // GET uses another connection. Since no other thread touches this key, round i
                // reads i + 1.
                yredis_run(2, {"INCR", key});
                yredis_reply_ptr r = yredis_run(2, {"GET", key});
                if (yredis_text(r.get()) == std::to_string(i + 1))
                    ++good;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // 8 threads of 50 rounds give 400 matches; a reply delivered to the wrong caller would lower
    // the count.
    EXPECT_EQ(good, 8 * 50);
}

}  // namespace
