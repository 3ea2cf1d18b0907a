// The tests run with the capture preloaded (see hivo_add_gtest), so syslog(3) here writes to
// the node log of whatever NODE_ROOT is set.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
