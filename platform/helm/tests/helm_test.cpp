#include "helm.h"
#include "log_config.h"
#include "log_sample.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A node root for this process: INITIALIZE_LOG and its loggers see it through NODE_ROOT.
class HelmLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("NODE_ROOT", node_.root().c_str(), 1);
        unsetenv("NALOG");
    }
    void TearDown() override
    {
        unsetenv("NODE_ROOT");
        unsetenv("NALOG");
    }
    std::vector<std::string> default_log(const std::string &id) const
    {
        return ts::read_lines(node_.path("/var/log/" + id + ".log"));
    }
    std::vector<std::string> other_log(const std::string &id) const
    {
        return ts::read_lines(node_.path("/var/log/" + id + ".other.log"));
    }

    ts::Node node_{"helm"};
};

// INITIALIZE_LOG sets up both loggers, each with a file of its own; which one a record goes
// to is the caller's choice.
TEST_F(HelmLog, InitializeSetsUpDefaultAndOther)
{
    INITIALIZE_LOG("TEST");
    CLOG(DEBUG, "default") << "first to default";
    CLOG(DEBUG, "other") << "first to other";
    CLOG(ERROR, "other") << "second to other";
    CLOG(ERROR, "default") << "second to default";

    auto def = default_log("TEST");
    auto other = other_log("TEST");
    ASSERT_EQ(def.size(), 2u);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_NE(def[0].find(": first to default"), std::string::npos) << def[0];
    EXPECT_NE(def[1].find(": second to default"), std::string::npos) << def[1];
    EXPECT_NE(other[0].find(": first to other"), std::string::npos) << other[0];
    EXPECT_NE(other[1].find(": second to other"), std::string::npos) << other[1];
}

TEST_F(HelmLog, RecordCarriesLevelFileLineSignatureAndMessage)
{
    INITIALIZE_LOG("FORMAT");
    // The return value is the line of the DEBUG record, and the other levels follow on consecutive
    // lines, so record i is expected at line + i.
    int line = log_sample::write_records(7);

    auto lines = default_log("FORMAT");
    ASSERT_EQ(lines.size(), 4u);
    const std::string pid = std::to_string(getpid());
    const char *levels[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    const char *words[] = {"debug", "info", "warning", "error"};
    for (int i = 0; i < 4; ++i) {
        // regex_match must cover the entire line, so extra text before the date or after the
        // message fails too.
        std::regex record("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} " + std::string(levels[i]) +
                          " \\[" + pid + "\\] log_sample\\.cpp:" + std::to_string(line + i) +
                          " static int log_sample::write_records\\(int\\): " + words[i] +
                          " record 7");
        EXPECT_TRUE(std::regex_match(lines[i], record)) << lines[i];
    }
}

TEST_F(HelmLog, InitializeWritesOnlyUnderTheNodeRoot)
{
    fs::remove_all(node_.path("/var/log"));
    const std::string id = "under-root-" + std::to_string(getpid());
    INITIALIZE_LOG(id);
    CLOG(DEBUG, "default") << "to default";
    CLOG(DEBUG, "other") << "to other";

    EXPECT_EQ(default_log(id).size(), 1u);
    EXPECT_EQ(other_log(id).size(), 1u);
    EXPECT_FALSE(fs::exists("/var/log/" + id + ".log"));
    EXPECT_FALSE(fs::exists("/var/log/" + id + ".other.log"));
    EXPECT_FALSE(fs::exists("logs/myeasylog.log"));
}

TEST_F(HelmLog, InitializeAgainMovesBothLoggers)
{
    INITIALIZE_LOG("FIRST");
    CLOG(INFO, "default") << SEPARATE_LINE;
    INITIALIZE_LOG("SECOND");
    CLOG(INFO, "default") << "after";

    auto first = default_log("FIRST");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find(std::string(": ") + SEPARATE_LINE), std::string::npos) << first[0];
    auto second = default_log("SECOND");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find(": after"), std::string::npos);
}

// A record written just before fork() must not appear a second time when the child logs.
TEST_F(HelmLog, ChildAfterForkWritesItsOwnRecordsOnce)
{
    INITIALIZE_LOG("FORK");
    CLOG(DEBUG, "default") << "before fork";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CLOG(DEBUG, "default") << "in child";
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    CLOG(DEBUG, "default") << "after child";

    auto lines = default_log("FORK");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(": before fork"), std::string::npos);
    EXPECT_NE(lines[1].find("[" + std::to_string(pid) + "]"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(": in child"), std::string::npos);
    EXPECT_NE(lines[2].find(": after child"), std::string::npos);
}

TEST_F(HelmLog, RecordsFromSeveralThreadsStayWhole)
{
    INITIALIZE_LOG("THREADS");
    const int threads = 4, each = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                CLOG(DEBUG, "default") << "thread " << t << " record " << i << " end";
        });
    for (auto &th : pool)
        th.join();

    auto lines = default_log("THREADS");
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * each));
    std::regex whole(".* DEBUG \\[\\d+\\] helm_test\\.cpp:\\d+ .*: thread \\d record \\d+ end");
    for (const auto &line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// Records numbered 0.. in the given lines, in order; -1 for a line that is not a whole record.
std::vector<long> record_numbers(const std::vector<std::string> &lines)
{
    // The x+ stands for the padding; a record cut inside it or joined to another does not match.
    static const std::regex whole(".* DEBUG \\[\\d+\\] helm_test\\.cpp:\\d+ .*: record (\\d+) x+ end");
    std::vector<long> out;
    for (const auto &line : lines) {
        std::smatch m;
        out.push_back(std::regex_match(line, m, whole) ? std::stol(m[1]) : -1);
    }
    return out;
}

// Past the limit the file moves to ".1" and a new one starts: both stay under the limit, no
// third file appears, and the newest records are all there, whole and in order.
TEST_F(HelmLog, FileIsKeptUnderItsLimitWithOneOlderCopy)
{
    INITIALIZE_LOG("ROTATE");
    const std::string padding(200, 'x');
    const long records = 3 * static_cast<long>(helm::max_log_file_size) / 200;
    for (long i = 0; i < records; ++i)
        CLOG(DEBUG, "default") << "record " << i << " " << padding << " end";

    const std::string file = node_.path("/var/log/ROTATE.log");
    ASSERT_TRUE(fs::exists(file + ".1"));
    EXPECT_LE(fs::file_size(file), helm::max_log_file_size);
    EXPECT_LE(fs::file_size(file + ".1"), helm::max_log_file_size);
    EXPECT_GT(fs::file_size(file + ".1"), helm::max_log_file_size - 400) << "rotated long before the limit";
    EXPECT_FALSE(fs::exists(file + ".2"));
    EXPECT_FALSE(fs::exists(file + ".1.1"));

    std::vector<long> numbers = record_numbers(ts::read_lines(file + ".1"));
    for (long n : record_numbers(ts::read_lines(file)))
        numbers.push_back(n);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), records - 1);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "record " << i << " lost or cut";
    // The other logger has a file and a limit of its own.
    EXPECT_EQ(fs::file_size(node_.path("/var/log/ROTATE.other.log")), 0u);
}

// Two processes writing one file past its limit: each record stays whole, and the two files
// stay within the limit (give or take the record a process had in hand).
TEST_F(HelmLog, ProcessesSharingAFileRotateItOnce)
{
    INITIALIZE_LOG("SHARED");
    const std::string padding(200, 'x');
    const long each = 2 * static_cast<long>(helm::max_log_file_size) / 200;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    for (long i = 0; i < each; ++i)
        CLOG(DEBUG, "default") << "record " << i << " " << padding << " end";
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const std::string file = node_.path("/var/log/SHARED.log");
    for (const std::string &f : {file, file + ".1"}) {
        ASSERT_TRUE(fs::exists(f)) << f;
        EXPECT_LE(fs::file_size(f), helm::max_log_file_size + 300) << f;
        for (long n : record_numbers(ts::read_lines(f)))
            ASSERT_GE(n, 0) << "a record of " << f << " is not whole";
    }
    EXPECT_FALSE(fs::exists(file + ".2"));
}

// Nothing libhelm opens, easylogging++'s own /dev/null included, reaches a program that a
// user of libhelm starts.
TEST_F(HelmLog, DescriptorsAreCloseOnExec)
{
    INITIALIZE_LOG("CLOEXEC");
    const std::string padding(300, 'x');
    for (size_t written = 0; written < 2 * helm::max_log_file_size; written += 300)
        CLOG(DEBUG, "default") << padding;  // rotated, so the file was opened again
    ASSERT_TRUE(fs::exists(node_.path("/var/log/CLOEXEC.log.1")));

    int checked = 0;
    DIR *dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir))
            continue;
        std::error_code ec;
        const std::string target = fs::read_symlink(std::string("/proc/self/fd/") + e->d_name, ec).string();
        // easylogging++ appends to its /dev/null; one the test was given is left out.
        const bool elpp_null = target == "/dev/null" && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
        if (!elpp_null && target.find("/var/log/") == std::string::npos)
            continue;
        ++checked;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd << " -> " << target;
    }
    closedir(dir);
    EXPECT_GE(checked, 3);  // /dev/null and the two files
}

struct SplitCase {
    std::string text;
    char separator;
    std::vector<std::string> parts;
};

TEST(Split, KeepsEveryFieldAndReplacesTheList)
{
    // Text with n separators gives n + 1 parts, empty ones included: "//" gives three and
    // "a,b,,c," gives five. Empty text is the exception and gives none.
    const SplitCase cases[] = {
        {"", '/', {}},
        {"foo", '/', {"foo"}},
        {"/usr/sbin/foo", '/', {"", "usr", "sbin", "foo"}},
        {"usr/sbin/", '/', {"usr", "sbin", ""}},
        {"a//b", '/', {"a", "", "b"}},
        {"/", '/', {"", ""}},
        {"//", '/', {"", "", ""}},
        {"a,b,,c,", ',', {"a", "b", "", "c", ""}},
        {"no separator here", ',', {"no separator here"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> parts{"left", "over"};  // replaced, not appended to
        split_into_vector(c.text, c.separator, parts);
        EXPECT_EQ(parts, c.parts) << "text \"" << c.text << "\"";
    }
}

}  // namespace
