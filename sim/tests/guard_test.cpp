// A user's own mesh is never touched by a command that refuses its folder, and interrupted
// commands say truthfully what they did: real meshes, real signals to children of the test.
#include "folder_lock.h"
#include "lifecycle.h"
#include "mesh_fixture.h"
#include "testsupport.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// meshsim's environment for a child of the test: the test's own without the preload and the
// mesh folder, with `more` added.
std::vector<std::string> meshsim_env(const std::vector<std::string> &more = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string var = *e;
        if (var.rfind("LD_PRELOAD=", 0) != 0 && var.rfind("QEMU_SET_ENV=", 0) != 0 && var.rfind("MESHSIM_", 0) != 0)
            env.push_back(var);
    }
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// meshsim WORDS as a child of the test, both streams into `output`.
child_process start_meshsim(std::vector<std::string> words, const std::string &output,
                            const std::vector<std::string> &env_more = {})
{
    words.insert(words.begin(), ts::bin("meshsim"));
    spawn_options o;
    o.program = words[0];
    o.argv = words;
    o.env = meshsim_env(env_more);
    o.own_env = true;
    std::ofstream(output, std::ios::trunc);
    o.out = child_stream::file(output);
    o.err = child_stream::same_as_output();
    return spawn(o);
}

// meshsim WORDS to its end: its exit code and both streams (kept in `output`).
run_result meshsim_line(const std::vector<std::string> &words, const std::string &output)
{
    run_result r;
    child_process child = start_meshsim(words, output);
    if (child.pid() <= 0)
        return r;
    int status = child.wait();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(output);
    return r;
}

// The pids of the mesh's daemons now: the keeper, Redis and each node's long-lived programs.
// Short-lived children of a node (a report run, a command of the reactor) come and go by
// themselves, slowly under an emulator, so they are left out.
std::set<pid_t> pids_of(const test_mesh &m)
{
    static const std::set<std::string> daemons = {"meshsim", "redis-server", "hyd", "hivo_relay",
                                                  "hivo_reactor", "wifi_infod"};
    std::set<pid_t> pids;
    for (const auto &p : m.running())
        if (daemons.count(p.comm))
            pids.insert(p.pid);
    return pids;
}

// Interrupts a child that the test started and checked, and waits for its end: its exit code.
int interrupt(child_process &child)
{
    EXPECT_GT(child.pid(), 0);
    if (child.pid() <= 0 || !ts::signal_process(child.pid(), SIGINT))
        return -1;
    int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void expect_nothing_left(const test_mesh &m)
{
    run_result down = m.meshsim({"down"});
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_TRUE(m.running().empty());
}

std::string scenario_file(const std::string &dir, const std::string &name, const std::string &text)
{
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

}  // namespace

// demo, soak and run refuse the folder of a running mesh and leave it as it was: the same
// processes run, the mesh file is the same; and so for a folder that another up lays out.
TEST(MeshsimGuard, CommandsThatRefuseAFolderChangeNothingInIt)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    std::set<pid_t> before = pids_of(m);
    ASSERT_EQ(before.size(), 9u);  // the keeper, Redis, four programs of cap, three of sat1
    std::string layout = read_text(m.dir() + "/mesh.json");
    std::string scenario = scenario_file(m.dir(), "one.json",
                                         R"({"name": "one", "mesh": {"satellites": 0}, "steps": [)"
                                         R"({"expect": "uci", "node": "cap", "key": "system.@system[0].hostname", "is": "Hivo-CAP"}]})");
    struct refused_case {
        std::vector<std::string> words;
    };
    const std::vector<refused_case> cases = {
        {{"demo", "--dir", m.dir()}},
        {{"soak", "--minutes", "0.5", "--dir", m.dir()}},
        {{"run", scenario, "--dir", m.dir()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        run_result r = meshsim_line(c.words, m.dir() + "-refused.out");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("a mesh runs in " + m.dir() + " already"), std::string::npos) << r.out;
        EXPECT_EQ(pids_of(m), before);
        EXPECT_EQ(read_text(m.dir() + "/mesh.json"), layout);
    }
    fs::remove(m.dir() + "-refused.out");
    expect_nothing_left(m);

    // The folder of an up that is laying it out (its lock held here) is refused as well.
    folder_lock held(m.dir());
    ASSERT_TRUE(held.held()) << held.error();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        run_result r = meshsim_line(c.words, m.dir() + "-refused.out");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("another meshsim up is laying out " + m.dir()), std::string::npos) << r.out;
    }
    fs::remove(m.dir() + "-refused.out");
    EXPECT_TRUE(m.running().empty());
}

// Without --dir the demo works in a folder of its own, apart from the one up uses: a demo
// interrupted while it brings its mesh up stops its own mesh and leaves the user's running.
TEST(MeshsimGuard, DemoHasAFolderOfItsOwn)
{
    test_mesh m;
    ASSERT_TRUE(m.up(0));
    std::set<pid_t> before = pids_of(m);
    ASSERT_EQ(before.size(), 6u);  // the keeper, Redis and the four programs of cap
    std::string own = m.dir() + "-demo", output = m.dir() + "/demo.out";
    if (own.size() > MAX_MESH_DIR)
        GTEST_SKIP() << own << " is too long for a mesh folder; TMPDIR is too long";
    struct remove_own {
        std::string dir;
        ~remove_own()
        {
            stop_mesh(dir, 1000);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{own};
    // MESHSIM_DIR is the folder a plain command (and so up) uses.
    child_process demo = start_meshsim({"demo"}, output, {"MESHSIM_DIR=" + m.dir()});
    ASSERT_GT(demo.pid(), 0);
    ASSERT_TRUE(eventually([&] { return mesh_running(own); }, 60)) << read_text(output);
    EXPECT_EQ(interrupt(demo), 128 + SIGINT) << read_text(output);
    std::string text = read_text(output);
    EXPECT_NE(text.find("each a folder under " + own), std::string::npos) << text;
    EXPECT_NE(text.find("--dir " + own), std::string::npos) << text;
    EXPECT_FALSE(mesh_running(own)) << text;
    EXPECT_EQ(pids_of(m), before) << text;
    expect_nothing_left(m);
}

// An up interrupted while its nodes settle stops all it started and says so, with the folder.
TEST(MeshsimGuard, InterruptedUpStopsWhatItStarted)
{
    test_mesh m;
    std::string output = m.dir() + "-up.out";
    child_process up = start_meshsim({"up", "--satellites", "2", "--dir", m.dir()}, output);
    ASSERT_GT(up.pid(), 0);
    // Interrupted once the keeper, Redis and a relay run.
    auto started = [&] {
        bool keeper = false, relay = false;
        for (const auto &p : m.running()) {
            keeper = keeper || p.comm == "meshsim";
            relay = relay || p.comm == "hivo_relay";
        }
        return keeper && relay && redis_pid(m.dir()) != 0;
    };
    ASSERT_TRUE(eventually(started, 60)) << read_text(output);
    EXPECT_EQ(interrupt(up), 128 + SIGINT);
    std::string text = read_text(output);
    fs::remove(output);
    EXPECT_TRUE(m.running().empty()) << text;
    EXPECT_NE(text.find("meshsim up: interrupted after "), std::string::npos) << text;
    EXPECT_NE(text.find("stopped the "), std::string::npos) << text;
    EXPECT_NE(text.find("it had started in " + m.dir()), std::string::npos) << text;
    EXPECT_EQ(text.find("DIR/"), std::string::npos) << text;
    EXPECT_EQ(text.find("not settled"), std::string::npos) << text;
}

// A join interrupted says after how long, and what goes on without it.
TEST(MeshsimGuard, InterruptedJoinSaysWhatHappened)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    // The central node is not a satellite, and a join would not make it one.
    run_result cap = m.meshsim_all({"upgrade", "cap"});
    EXPECT_EQ(cap.status, 1);
    EXPECT_NE(cap.out.find("cap is the central node, not a satellite"), std::string::npos) << cap.out;
    EXPECT_EQ(cap.out.find("join"), std::string::npos) << cap.out;
    // A bare number above 1 is a percentage. No offer crosses: the join waits until it is
    // interrupted.
    run_result loss = m.meshsim({"loss", "30"});
    EXPECT_EQ(loss.status, 0);
    EXPECT_EQ(loss.out, "frames lost in the air: 30%\n");
    ASSERT_EQ(m.meshsim({"loss", "100"}).status, 0);
    std::string output = m.dir() + "/join.out";
    child_process join = start_meshsim({"join", "--dir", m.dir()}, output);
    ASSERT_GT(join.pid(), 0);
    ASSERT_TRUE(eventually([&] { return read_text(output).find("offers its network") != std::string::npos; }, 30));
    EXPECT_EQ(interrupt(join), 128 + SIGINT);
    std::string text = read_text(output);
    EXPECT_NE(text.find("join interrupted after "), std::string::npos) << text;
    EXPECT_NE(text.find("not yet joined: sat1"), std::string::npos) << text;
    EXPECT_NE(text.find("finishes the join by itself"), std::string::npos) << text;
    EXPECT_EQ(text.find("not joined within"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(m.dir() + "/hold.sat1"));
    expect_nothing_left(m);
}

// The loser of two ups on one folder says that the other lays it out, and changes nothing.
TEST(MeshsimGuard, SecondUpOnAFolderSaysAnotherLaysItOut)
{
    test_mesh m;
    folder_lock held(m.dir());
    ASSERT_TRUE(held.held()) << held.error();
    std::ofstream(m.dir() + "/mesh.json") << "{}";
    run_result r = m.meshsim_all({"up", "--satellites", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("another meshsim up is laying out " + m.dir()), std::string::npos) << r.out;
    EXPECT_EQ(read_text(m.dir() + "/mesh.json"), "{}");
    EXPECT_TRUE(m.running().empty());
}

// A run folder under $TMPDIR (swept by the suite) short enough for the meshes laid out in it,
// whatever folder the suite runs in; removed at the end.
struct short_run_folder {
    short_run_folder()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/r-XXXXXX";
        if (mkdtemp(&tmpl[0]) != nullptr)
            dir = tmpl;
    }
    ~short_run_folder()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
    std::string dir;
};

// A failed action of a scenario quotes the failed command's own messages; the node log shown
// puts the lines that matter before the reporting service's routine sends.
TEST(MeshsimGuard, FailedActionQuotesTheCommand)
{
    test_mesh m;
    std::string not_joined = scenario_file(m.dir(), "not_joined.json",
                                           R"({"name": "upgrade before join", "mesh": {"satellites": 1},)"
                                           R"( "steps": [{"do": "upgrade", "node": "sat1"}]})");
    short_run_folder folder;
    ASSERT_FALSE(folder.dir.empty()) << strerror(errno);
    std::string run_dir = folder.dir + "/r";
    run_result r = meshsim_line({"run", not_joined, "--dir", run_dir}, m.dir() + "/run.out");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("seen:     it failed with exit status 1: meshsim: sat1 is not a satellite"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("step log above"), std::string::npos) << r.out;
    size_t log = r.out.find("sat1's log (");
    ASSERT_NE(log, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hivo_reactor[", log), std::string::npos) << r.out;
    EXPECT_FALSE(mesh_running(run_dir));
}
