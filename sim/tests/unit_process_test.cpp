// Reading the host's process table while its processes come and go.
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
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
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    ASSERT_TRUE(stat.is_open());
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::string text = "unchanged";
    EXPECT_NO_THROW(text = read_stream(stat));
    EXPECT_EQ(text, "");
    EXPECT_EQ(read_whole_file("/proc/" + std::to_string(child) + "/stat"), "");
    // A live one reads whole.
    std::string own = read_whole_file("/proc/self/stat");
    EXPECT_NE(own.find(')'), std::string::npos);
}
