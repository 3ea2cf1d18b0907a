#include "helm.h"
#include "log_sample.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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
        return read_lines(node_.path("/var/log/" + id + ".log"));
    }
    std::vector<std::string> other_log(const std::string &id) const
    {
        return read_lines(node_.path("/var/log/" + id + ".other.log"));
    }

    ts::Node node_{"helm"};
};

TEST_F(HelmLog, NalogChoosesTheLoggerForEveryRecord)
{
    INITIALIZE_LOG("TEST");
    HELM_LOG(DEBUG) << "first to default";
    setenv("NALOG", "1", 1);
    HELM_LOG(DEBUG) << "first to other";
    setenv("NALOG", "", 1);  // set, though empty
    HELM_LOG(ERROR) << "second to other";
    unsetenv("NALOG");
    HELM_LOG(ERROR) << "second to default";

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
    int line = log_sample::write_records(7);

    auto lines = default_log("FORMAT");
    ASSERT_EQ(lines.size(), 4u);
    const std::string pid = std::to_string(getpid());
    const char *levels[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    const char *words[] = {"debug", "info", "warning", "error"};
    for (int i = 0; i < 4; ++i) {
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
    HELM_LOG(DEBUG) << "to default";
    setenv("NALOG", "yes", 1);
    HELM_LOG(DEBUG) << "to other";

    EXPECT_EQ(default_log(id).size(), 1u);
    EXPECT_EQ(other_log(id).size(), 1u);
    EXPECT_FALSE(fs::exists("/var/log/" + id + ".log"));
    EXPECT_FALSE(fs::exists("/var/log/" + id + ".other.log"));
    EXPECT_FALSE(fs::exists("logs/myeasylog.log"));
}

TEST_F(HelmLog, InitializeAgainMovesBothLoggers)
{
    INITIALIZE_LOG("FIRST");
    HELM_LOG(INFO) << SEPARATE_LINE;
    INITIALIZE_LOG("SECOND");
    HELM_LOG(INFO) << "after";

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
    HELM_LOG(DEBUG) << "before fork";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HELM_LOG(DEBUG) << "in child";
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    HELM_LOG(DEBUG) << "after child";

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
                HELM_LOG(DEBUG) << "thread " << t << " record " << i << " end";
        });
    for (auto &th : pool)
        th.join();

    auto lines = default_log("THREADS");
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * each));
    std::regex whole(".* DEBUG \\[\\d+\\] helm_test\\.cpp:\\d+ .*: thread \\d record \\d+ end");
    for (const auto &line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

struct SplitCase {
    std::string text;
    char separator;
    std::vector<std::string> parts;
};

TEST(Split, KeepsEveryFieldAndReplacesTheList)
{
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
