// The pool when hiredis gives no connection context at all: the client library is replaced, for
// this program only, by one whose redisConnect can be told to give none (as when it cannot
// allocate one) and otherwise connects as the real one does.
#include "report_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<int> contexts_left{-1};  // -1: every connect as the real library does

}  // namespace

extern "C" redisContext *redisConnect(const char *ip, int port)
{
    using connect_fn = redisContext *(*)(const char *, int);
    static connect_fn real = reinterpret_cast<connect_fn>(dlsym(RTLD_NEXT, "redisConnect"));
    int left = contexts_left.load();
    if (left == 0)
        return nullptr;
    if (left > 0)
        contexts_left = left - 1;
    return real(ip, port);
}

TEST(YredisNoContext, NoContextLogsTheLineWithoutAReason)
{
    ts::Node node("yredis_noctx");
    rs::enter_node(node);
    ts::redis_server server(node);
    // The second slot gets no context: the start fails after the first, and closes it.
    contexts_left = 1;
    EXPECT_EQ(yredis_init_conn("127.0.0.1", server.port(), 3), -1);
    auto lines = node.log_matching("Create redis connection fail.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[yredis] [E] yredis_init_conn:"), std::string::npos) << lines[0];
    // The line ends where the text ends: no reason in brackets after it.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::string("fail.").size()), "fail.") << lines[0];
    EXPECT_EQ(yredis_command(0, {"PING"}), nullptr);

    // With contexts again the pool opens.
    contexts_left = -1;
    ASSERT_EQ(yredis_init_conn("127.0.0.1", server.port(), 2), 0);
    EXPECT_EQ(yredis_text(yredis_run(0, {"PING"}).get()), "PONG");
    yredis_close_conn();
}
