// The node root as a node's own build compiles it (HIVO_NO_NODE_ROOT): NODE_ROOT in the
// environment changes no path.
#include "noderoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(NodePathFixed, IgnoresNodeRoot)
{
    // A null entry stands for an unset variable, which is a different case from an empty one.
    const char *roots[] = {nullptr, "", "/tmp/n1", "/tmp/n1/"};
    for (const char *root : roots) {
        if (root)
            setenv("NODE_ROOT", root, 1);
        else
            unsetenv("NODE_ROOT");
        EXPECT_EQ(node_root(), "") << (root ? root : "(unset)");
        EXPECT_EQ(node_path(std::string_view("/var/run/yorvex_hivo_msg_server")),
                  "/var/run/yorvex_hivo_msg_server");
        EXPECT_EQ(node_path(std::string_view("relative/file")), "relative/file");
        char buf[64];
        EXPECT_STREQ(node_path("/etc/networkmanagement/kickd.json", buf, sizeof buf),
                     "/etc/networkmanagement/kickd.json");
        // Starts as null so that the check below proves the call stored a pointer, even for a
        // prefix of length 0.
        const char *r = nullptr;
        EXPECT_EQ(node_root_prefix(&r), 0u);
        ASSERT_NE(r, nullptr);
    }
    // The environment belongs to the whole process, so the last root must not carry over into
    // later tests.
    unsetenv("NODE_ROOT");
}

TEST(NodePathFixed, BufferFormStillRefusesWhatDoesNotFit)
{
    setenv("NODE_ROOT", "/tmp/n1", 1);
    // Seven characters and the terminator fill the eight bytes; "/var/run" would need nine.
    char buf[8];
    EXPECT_STREQ(node_path("/var/ru", buf, sizeof buf), "/var/ru");
    EXPECT_EQ(node_path("/var/run", buf, sizeof buf), nullptr);
    unsetenv("NODE_ROOT");
}
