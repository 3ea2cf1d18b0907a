/*
 * Checks how node_path puts NODE_ROOT in front of a path, both in the form that returns a string
 * and in the one that writes into a caller's buffer. The tests change the variable in their own
 * process and unset it at the end, so that no root is left behind for whatever runs next.
 */
#include "noderoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Case {
    const char *root;  // nullptr: unset
    const char *path;
    const char *want;
};

}  // namespace

TEST(NodePath, PrefixesAbsolutePathsOnly)
{
    // An empty root counts as none, and a root's trailing slash is not doubled: "/tmp/n1/" with
    // "/etc/config" gives "/tmp/n1/etc/config".
    const Case cases[] = {
        {nullptr, "/var/run/x", "/var/run/x"},
        {"", "/var/run/x", "/var/run/x"},
        {"/tmp/n1", "/var/run/x", "/tmp/n1/var/run/x"},
        {"/tmp/n1/", "/etc/config", "/tmp/n1/etc/config"},
        {"/tmp/n1", "relative/file", "relative/file"},
        {"/tmp/n1", "", ""},
    };
    for (const auto &c : cases) {
        if (c.root)
            setenv("NODE_ROOT", c.root, 1);
        else
            unsetenv("NODE_ROOT");
        EXPECT_EQ(node_path(std::string_view(c.path)), c.want) << c.root << " " << c.path;
        char buf[64];
        EXPECT_STREQ(node_path(c.path, buf, sizeof buf), c.want);
    }
    unsetenv("NODE_ROOT");
}

TEST(NodePath, BufferFormRefusesWhatDoesNotFit)
{
    setenv("NODE_ROOT", "/tmp/node", 1);
    char buf[16];
    EXPECT_EQ(node_path("/var/run/a", buf, sizeof buf), nullptr);  // 19 characters
    EXPECT_STREQ(node_path("/a", buf, sizeof buf), "/tmp/node/a");
    EXPECT_EQ(node_path("/abcde", buf, 15), nullptr);               // exactly 15 + terminator
    EXPECT_STREQ(node_path("/abcde", buf, 16), "/tmp/node/abcde");
    EXPECT_EQ(node_path(nullptr, buf, sizeof buf), nullptr);
    unsetenv("NODE_ROOT");
}
