// meshsim_bench's command line, and a benchmark stopped by a signal: it stops all it started.
#include "lifecycle.h"
#include "process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

std::vector<std::string> bench_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0 && std::string(*e).rfind("MESHSIM_", 0) != 0)
            env.push_back(*e);
    return env;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MeshsimBench, OptionsAreParsedBeforeAnythingStarts)
{
    struct {
        std::vector<std::string> words;
        int status;
        const char *says;
    } cases[] = {
        {{"--help"}, 0, "usage: meshsim_bench"},
        {{"-h"}, 0, "usage: meshsim_bench"},
        {{"abc"}, 2, "abc is no number of satellites"},
        {{"2", "x8"}, 2, "x8 is no number of satellites"},
        {{"251"}, 2, "from 0 to 250"},
        {{"-1"}, 2, "unknown option -1"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--periods", "21", "2"}, 2, "--periods"},
        {{"--periods", "x", "2"}, 2, "--periods"},
        {{"--json", "251"}, 2, "from 0 to 250"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ts::bin("meshsim_bench")};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        run_result r = run_program(argv, bench_environment(), 5000);
        EXPECT_EQ(r.status, c.status) << c.words[0] << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(" nodes in "), std::string::npos) << "a benchmark started: " << r.out;
    }
}

// SIGTERM or SIGINT in the middle of a run: the benchmark stops meshsim and every process of its
// mesh (Redis, wifi_infod, the keeper included) and removes its folder.
TEST(MeshsimBench, ASignalStopsAllItStarted)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const char *tmp = std::getenv("TMPDIR");
        std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-" + std::to_string(getpid()) + ".out";
        std::string bench = ts::bin("meshsim_bench");
        std::vector<std::string> env = bench_environment();
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execle(bench.c_str(), "meshsim_bench", "1", static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        // The folder it names, once Redis and the nodes run there.
        std::string dir;
        bool running = ts::wait_until([&] {
            std::string text = read_all(out);
            size_t at = text.find(" nodes in ");
            if (at != std::string::npos && dir.empty())
                dir = text.substr(at + 10, text.find(" ...", at) - at - 10);
            return !dir.empty() && redis_pid(dir) != 0 && mesh_running(dir);
        }, 60000);
        if (!running) {
            ts::signal_process(child, SIGKILL);  // our own child, not yet reaped
            waitpid(child, nullptr, 0);
            if (!dir.empty())
                stop_mesh(dir, 1000);
            FAIL() << "no mesh of the benchmark came up: " << read_all(out);
        }
        ASSERT_TRUE(ts::signal_process(child, sig));  // our own child, not yet reaped
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status << read_all(out);
        EXPECT_FALSE(mesh_running(dir)) << dir;
        EXPECT_EQ(redis_pid(dir), 0);
        EXPECT_FALSE(fs::exists(dir));
        stop_mesh(dir, 1000);  // whatever a failure left
        fs::remove(out);
    }
}

// A whole run of the smallest mesh ends by itself with its figures and leaves no folder behind.
TEST(MeshsimBench, AWholeRunEndsWithItsFigures)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string own = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-run-XXXXXX";
    ASSERT_NE(mkdtemp(own.data()), nullptr);
    std::vector<std::string> env = bench_environment();
    env.erase(std::remove_if(env.begin(), env.end(), [](const std::string &e) { return e.rfind("TMPDIR=", 0) == 0; }),
              env.end());
    env.push_back("TMPDIR=" + own);
    // up and join (two settles of 10 s), 12 s of reports, one period of 10 s, down.
    run_result r = run_program({ts::bin("meshsim_bench"), "--periods", "1", "--json", "1"}, env,
                               ts::scaled_ms(180000));
    EXPECT_FALSE(r.timed_out) << "the benchmark did not end: " << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    static const std::regex figures(R"(\{"satellites":1,"ok":true,.*"cpu_ms_per_satellite":\[[0-9.]+\]\})");
    EXPECT_TRUE(std::regex_search(r.out, figures)) << r.out;
    EXPECT_TRUE(fs::is_empty(own)) << "left behind in " << own;
    for (const auto &left : fs::directory_iterator(own))
        stop_mesh(left.path().string(), 1000);  // what a killed benchmark left running
    fs::remove_all(own);
}
