// Reading the host's process table while its processes come and go.
#include "files.h"
#include "process.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A /proc file opened while its process ran and read after it ended fails with ESRCH: the
// reader gives what it could read, and no exception ends the sampling thread that asked.
TEST(ProcessTable, AProcessThatEndsWhileItsFileIsReadGivesNoException)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string path = "/proc/" + std::to_string(child) + "/stat";
    unique_fd open_before(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(open_before);
    ASSERT_EQ(kill(child, SIGKILL), 0);  // our own child, checked above
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    char buf[64];
    EXPECT_LT(read(open_before.get(), buf, sizeof buf), 0) << "the kernel no longer fails such a read";
    std::string text = "unchanged";
    EXPECT_NO_THROW(text = read_file(path));
    EXPECT_EQ(text, "");
    EXPECT_NO_THROW(scan_processes());
    // A live one reads whole.
    std::string own = read_file("/proc/self/stat");
    EXPECT_NE(own.find(')'), std::string::npos);
}
