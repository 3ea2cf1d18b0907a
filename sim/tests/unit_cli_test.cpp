// meshsim's command line: help, bad input, and commands without a mesh.
#include "process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder of this test process that holds no mesh; other runs on the machine use their own.
std::string empty_mesh_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-test-cli-none-" + std::to_string(getpid());
}

run_result meshsim(std::vector<std::string> words)
{
    words.insert(words.begin(), ts::bin("meshsim"));
    return run_program(words, {"PATH=/usr/bin:/bin", "LANG=C", "MESHSIM_DIR=" + empty_mesh_dir()}, 30000);
}

}  // namespace

TEST(MeshsimCli, HelpAndUsage)
{
    run_result r = meshsim({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: meshsim COMMAND"), std::string::npos);
    for (const char *command : {"up", "join", "exec", "push-settings", "upgrade", "rename", "kill",
                                "loss", "status", "trace", "env", "down", "demo"}) {
        r = meshsim({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: meshsim ") + command, 0), 0u) << r.out;
        EXPECT_EQ(meshsim({"help", command}).out, r.out);
    }
    EXPECT_EQ(meshsim({}).status, 2);
    EXPECT_EQ(meshsim({"bogus"}).status, 2);
    EXPECT_EQ(meshsim({"help", "bogus"}).status, 2);
}

TEST(MeshsimCli, BadInputIsRefused)
{
    struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"up", "--satellites", "65"}, 2},
        {{"up", "--satellites", "-1"}, 2},
        {{"up", "--satellites", "two"}, 2},
        {{"up", "--ssid", "123456789012345678901234567890123"}, 2},
        {{"up", "--ssid", ""}, 2},
        {{"up", "--ssid", "line\nbreak"}, 2},
        {{"up", "extra"}, 2},
        {{"up", "--dir", "/tmp/hivo-test-cli-a-folder-name-much-too-long-for-the-socket-paths"}, 1},
        {{"exec", "sat1"}, 2},
        {{"exec", "sat1", "--"}, 2},
        {{"exec", "--", "true"}, 2},
        {{"exec", "sat1", "--", std::string(512, 'x')}, 2},
        {{"kill", "sat1", "dhcpd"}, 2},
        {{"kill", "sat1", "hyd", "--signal", "USR9"}, 2},
        {{"loss", "1.5"}, 2},
        {{"loss", "101%"}, 2},
        {{"loss", "-0.1"}, 2},
        {{"loss", "x"}, 2},
        {{"join", "--timeout", "0"}, 2},
        {{"trace", "--last", "0"}, 2},
        {{"trace", "--svg", "a.svg", "--pcap", "a.pcapng"}, 2},
        {{"trace", "--svg", "a.svg", "--follow"}, 2},
        {{"rename", "sat1", ""}, 2},
        {{"push-settings", "--channel-5g", "3"}, 2},
        // No mesh in the folder.
        {{"join"}, 1},
        {{"status"}, 1},
        {{"exec", "sat1", "--", "true"}, 1},
        {{"loss", "0.5"}, 1},
        {{"trace"}, 1},
        {{"env", "sat1"}, 1},
        {{"env"}, 2},
    };
    for (const auto &c : cases) {
        run_result r = meshsim(c.words);
        std::string shown;
        for (const auto &w : c.words)
            shown += " " + w.substr(0, 40);
        EXPECT_EQ(r.status, c.status) << shown;
    }
    // Nothing running: down succeeds and says so.
    run_result down = meshsim({"down"});
    EXPECT_EQ(down.status, 0);
    EXPECT_NE(down.out.find("Stopped 0 processes"), std::string::npos) << down.out;
}

TEST(MeshsimCli, ForeignFolderIsLeftAlone)
{
    char tmpl[] = "/tmp/hivo-test-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/precious.txt") << "keep me\n";
    run_result r = meshsim({"up", "--dir", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(dir + "/precious.txt"));
    r = meshsim({"down", "--clean", "--dir", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(dir + "/precious.txt")) << "down --clean removes only a mesh folder";
    fs::remove_all(dir);
}
