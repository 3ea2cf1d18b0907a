// The tests run with the capture preloaded (see hivo_add_gtest), so syslog(3) here writes to
// the node log of whatever NODE_ROOT is set.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

TEST(NodeLog, OneLinePerRecordWithPriorityIdentityAndPid)
{
    ts::Node node("nodelog");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    openlog("probe", LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_LOCAL0);
    syslog(11, "[%s] [E] %s:%d Bad value\n", "hivo_message", "transform_mac", 42);
    syslog(14, "carriage return\r\n");
    syslog(13, "no line end");
    syslog(13, "two\nlines\n");
    syslog(13, "back\\slash\ttab\n");
    closelog();
    unsetenv("NODE_ROOT");

    std::string pid = std::to_string(getpid());
    std::vector<std::string> want = {
        "<11> probe[" + pid + "]: [hivo_message] [E] transform_mac:42 Bad value",
        "<14> probe[" + pid + "]: carriage return\\r",
        "<13> probe[" + pid + "]: no line end\\c",
        "<13> probe[" + pid + "]: two\\nlines",
        "<13> probe[" + pid + "]: back\\\\slash\\ttab",
    };
    EXPECT_EQ(node.log(), want);
}

// Each record starts with the syslog time stamp of its moment, to the millisecond.
TEST(NodeLog, RecordsCarryTheirTime)
{
    ts::Node node("nodelog-time");
    setenv("NODE_ROOT", node.root().c_str(), 1);
    time_t before = time(nullptr);
    syslog(13, "stamped\n");
    time_t after = time(nullptr);
    unsetenv("NODE_ROOT");

    auto lines = node.log_stamped();
    ASSERT_EQ(lines.size(), 1u);
    const std::string &line = lines[0];
    ASSERT_GT(line.size(), 20u);
    std::regex stamp("^[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} <13> ");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    bool matches_a_second = false;
    for (time_t t = before; t <= after; ++t) {
        char want[32];
        struct tm local;
        localtime_r(&t, &local);
        strftime(want, sizeof want, "%b %e %H:%M:%S.", &local);
        matches_a_second = matches_a_second || line.compare(0, strlen(want), want) == 0;
    }
    EXPECT_TRUE(matches_a_second) << line;
}

// A process without NODE_ROOT is no node's: its records go nowhere, least of all into the host's
// /var/log. Checked in a mount namespace of its own, with a fresh /var/log, so the host's is
// never touched even when the capture is wrong.
TEST(NodeLog, WithoutNodeRootNothingReachesTheHostsLog)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/var/log", "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        unsetenv("NODE_ROOT");
        openlog("probe", LOG_PID, LOG_USER);
        syslog(LOG_ERR, "must not reach the host's log\n");
        closelog();
        setenv("NODE_ROOT", "", 1);
        syslog(LOG_ERR, "nor with an empty NODE_ROOT\n");
        _exit(access("/var/log/messages", F_OK) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace of our own here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a record reached /var/log/messages";
}
