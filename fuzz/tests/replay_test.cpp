// The replay programs as a run sees them: what they leave behind when a replay is cut short.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The node roots that reactor_dispatch made under `dir`.
std::vector<std::string> reactor_roots(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind("hivo-fuzz-reactor-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

}  // namespace

// A replay that aborts (a failed check, a crash, a signal) runs no exit handler; its node root
// under $TMPDIR goes all the same, and so does the process that removes it.
TEST(FuzzReplay, ReactorDispatchLeavesNoNodeRootWhenItAborts)
{
    ts::Node node("fz");  // short: the node root's socket path must fit under it
    std::string tmp = node.path("/tmp");
    node.set_env("TMPDIR", tmp);
    // The replay blocks opening a FIFO without a writer: set up, between two inputs.
    std::string fifo = node.path("/tmp/input");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = node.start({REACTOR_DISPATCH_REPLAY, fifo});
    ASSERT_TRUE(ts::wait_until([&] { return reactor_roots(tmp).size() == 1; }));
    std::vector<std::string> roots = reactor_roots(tmp);
    ASSERT_TRUE(ts::wait_until([&] { return fs::exists(roots[0] + "/var/run/yorvex_wifi_info_server"); }));

    ASSERT_TRUE(ts::signal_process(pid, SIGABRT));
    EXPECT_EQ(node.wait(pid), 128 + SIGABRT);
    EXPECT_TRUE(ts::wait_until([&] { return reactor_roots(tmp).empty(); })) << roots[0];
    EXPECT_TRUE(ts::wait_until([&] { return node.processes().empty(); }));
}
