#include "bound_socket.h"
#include "testsupport.h"
#include "unix_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace {

// A datagram socket bound at `path` (whatever was there removed first), owned.
bound_socket bind_at(const std::string &path)
{
    bound_socket out;
    sockaddr_un addr;
    if (!unix_address(path, addr))
        return out;
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unlink(path.c_str());
    if (fd && bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        out.adopt(std::move(fd), path);
    return out;
}

}  // namespace

TEST(BoundSocket, RemovesOnlyItsOwnFile)
{
    ts::temp_folder dir("sock");
    std::string path = dir.path + "/sock";
    {
        bound_socket s = bind_at(path);
        ASSERT_TRUE(s);
        EXPECT_EQ(s.path(), path);
        EXPECT_TRUE(fs::is_socket(path));
    }
    EXPECT_FALSE(fs::exists(path)) << "its own file goes with it";

    // A newer process binds the same path again: the older owner leaves the newer file alone.
    bound_socket older = bind_at(path);
    ASSERT_TRUE(older);
    bound_socket newer = bind_at(path);
    ASSERT_TRUE(newer);
    older.reset();
    EXPECT_FALSE(older);
    EXPECT_TRUE(fs::is_socket(path));
    newer.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(BoundSocket, MovedForgottenAndHandedOn)
{
    ts::temp_folder dir("sock");
    std::string temporary = dir.path + "/sock.new", path = dir.path + "/sock";
    bound_socket s = bind_at(temporary);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s.rename_to(path));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_socket(path));

    bound_socket moved = std::move(s);
    s.reset();  // the moved-from owner holds nothing
    EXPECT_TRUE(fs::is_socket(path));

    moved.forget();  // a forked child: descriptor closed, the parent's file stays
    EXPECT_FALSE(moved);
    EXPECT_TRUE(fs::is_socket(path));

    bound_socket gone;
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(gone.adopt(std::move(fd), dir.path + "/never-bound"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(gone);
}
