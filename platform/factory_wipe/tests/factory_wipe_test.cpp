// factory_wipe journals every call; it takes no arguments.
#include "testsupport.h"

#include <gtest/gtest.h>

TEST(FactoryWipe, JournalsItsCalls)
{
    ts::Node node("factory_wipe");
    node.install("/sbin/factory_wipe", ts::bin("factory_wipe"));
    // Run by its full path, so the journal's first word is that path, not the bare name.
    std::string tool = node.path("/sbin/factory_wipe");
    EXPECT_EQ(node.run({tool}).status, 0);
    EXPECT_EQ(node.run({tool, "now"}).status, 2);
    // The refused call is listed too, because the tool journals before it checks its arguments.
    EXPECT_EQ(node.calls("factory_wipe"),
              std::vector<std::vector<std::string>>({{tool}, {tool, "now"}}));
}
