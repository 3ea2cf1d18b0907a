// /etc/init.d/system journals every call and knows the actions of an init script.
#include "testsupport.h"

#include <gtest/gtest.h>

// Runs the installed script once for each known action, then with no argument, an unknown one and
// a surplus one, checking exit statuses first and the journal last.
TEST(InitSystem, KnowsTheInitScriptActions)
{
    ts::Node node("init_system");
    node.install("/etc/init.d/system", ts::bin("init_system"));
    std::string script = node.path("/etc/init.d/system");
    for (const char *action :
         {"start", "stop", "restart", "reload", "boot", "enable", "disable", "enabled"})
        EXPECT_EQ(node.run({script, action}).status, 0) << action;
    EXPECT_EQ(node.run({script}).status, 1);
    EXPECT_EQ(node.run({script, "explode"}).status, 1);
    EXPECT_EQ(node.run({script, "reload", "now"}).status, 1);
    auto calls = node.calls("system");
    // Eight accepted actions plus three refused calls make 11, because the script journals before
    // it checks its arguments.
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[3], std::vector<std::string>({script, "reload"}));
}
