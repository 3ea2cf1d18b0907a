// meshsim's command line: help, bad input, and commands without a mesh.
#include "mesh_state.h"
#include "process.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The default folder of these runs: one that holds no mesh, of this test process alone.
std::string no_mesh_dir()
{
    // An unset TMPDIR and an empty one both fall back to /tmp; the null test must come first,
    // since `*tmp` reads through the pointer. The process id keeps two test runs at the same time
    // apart. Nothing here creates the folder.
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-test-cli-none-" + std::to_string(getpid());
}

// Built once before main runs. The process id does not change afterwards, so a later call of
// no_mesh_dir() gives the same path, and tests can look for it in messages. A run without --dir
// ends up at this folder through MESHSIM_DIR.
const std::vector<std::string> cli_env = {"PATH=/usr/bin:/bin", "LANG=C", "MESHSIM_DIR=" + no_mesh_dir()};

run_result meshsim(std::vector<std::string> words)
{
    // The words are taken by value so that the program's path can be put in front without touching
    // the caller's list, which the case loops still read to describe a failure.
    words.insert(words.begin(), ts::bin("meshsim"));
    return run_program(words, cli_env, 30000);
}

// meshsim with its standard error in the output.
run_result meshsim_all(std::vector<std::string> words)
{
    // The word after the script becomes `$0` and the rest `"$@"`, so meshsim gets each word
    // unchanged, even an empty one or one with a line break. `exec` replaces the shell, so the
    // exit status is meshsim's own.
    words.insert(words.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ts::bin("meshsim")});
    return run_program(words, cli_env, 30000);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A folder of its own under the suite's TMPDIR, removed at the end.
class scratch {
public:
    scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-cli-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer that
        // ends in a null byte; a std::string's characters are copied into one for that.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // A throw here leaves no finished object, so the destructor does not run and there is no
        // folder to remove.
        if (mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = buf.data();
    }
    ~scratch()
    {
        // The overload with an error code reports a failed removal in `ec` instead of throwing,
        // which a destructor must not do: it would end the whole test process.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }

private:
    // Set once mkdtemp has succeeded, so a finished object always holds the path of a folder it
    // made.
    std::string dir_;
};

// The bin folder of the meshsim under test, as meshsim itself sees it.
std::string own_bin() { return fs::canonical(ts::bin("meshsim")).parent_path().string(); }

// A mesh file for `dir`: cap (laid out by meshsim node when `lay_out`) and sat1, nothing running.
void write_stopped_mesh(const std::string &dir, const std::string &bin, bool lay_out)
{
    // The state is only saved, no process is started. The ASSERTs here leave this helper alone:
    // after a failure the calling test still goes on.
    mesh_state m;
    m.dir = dir;
    m.bin = bin;
    // The lib folder is the sibling of bin: /elsewhere/build/bin gives /elsewhere/build/lib.
    // Neither path has to exist for the file to be written.
    m.lib = fs::path(bin).parent_path().string() + "/lib";
    m.redis_port = 1;
    // The order matters: callers take nodes[0] as cap and nodes[1] as sat1. The root of sat1 is
    // named here but never laid out.
    m.nodes = {mesh_node{plan_node(0), dir + "/cap"}, mesh_node{plan_node(1), dir + "/sat1"}};
    std::string error;
    ASSERT_TRUE(m.save(error)) << error;
    if (lay_out) {
        // The node command refuses a folder that already holds something, so `dir`/cap must not
        // have been filled before this call.
        ASSERT_EQ(meshsim({"node", "-q", dir + "/cap"}).status, 0);
    }
}

}  // namespace

TEST(MeshsimCli, HelpAndUsage)
{
    run_result r = meshsim({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: meshsim COMMAND"), std::string::npos);
    for (const char *command : {"up", "join", "exec", "push-settings", "upgrade", "rename", "kill",
                                "loss", "status", "trace", "env", "node", "down", "demo", "soak"}) {
        // The help of a command must begin with its own usage line: rfind with position 0 can
        // match only at the very start. `help COMMAND` has to print the same text, byte for byte.
        r = meshsim({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: meshsim ") + command, 0), 0u) << r.out;
        EXPECT_EQ(meshsim({"help", command}).out, r.out);
    }
    // Status 2 stands for a command line that is wrong in itself; the tests below expect 1 where
    // the line is fine but the folder or the mesh is not.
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
        {{"up", "--satellites", "251"}, 2},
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
        {{"loss", "101"}, 2},
        {{"loss", "101%"}, 2},
        {{"loss", "-0.1"}, 2},
        {{"loss", "x"}, 2},
        {{"join", "--timeout", "0"}, 2},
        {{"trace", "--last", "0"}, 2},
        {{"trace", "--svg", "a.svg", "--pcap", "a.pcapng"}, 2},
        {{"trace", "--svg", "a.svg", "--follow"}, 2},
        {{"rename", "sat1", ""}, 2},
        {{"push-settings", "--channel-5g", "3"}, 2},
        {{"soak", "--satellites", "0"}, 2},
        {{"soak", "--satellites", "251"}, 2},
        {{"soak", "--minutes", "0.1"}, 2},
        {{"soak", "--minutes", "2x"}, 2},
        {{"soak", "--seed", "-1"}, 2},
        {{"soak", "--faults", "crash"}, 2},
        {{"soak", "--faults", ""}, 2},
        {{"soak", "extra"}, 2},
        // Values a node would refuse.
        {{"up", "--key", "abc"}, 2},
        {{"up", "--key", "1234567"}, 2},
        {{"up", "--key", std::string(64, 'g')}, 2},
        {{"up", "--key", std::string(65, 'a')}, 2},
        {{"up", "--country", "XYZ"}, 2},
        {{"up", "--country", "1"}, 2},
        {{"up", "--country", "U1"}, 2},
        {{"up", "--country", ""}, 2},
        {{"push-settings", "--key", "short"}, 2},
        {{"push-settings", "--key", ""}, 2},
        {{"exec", "sat1", "--timeout", "0", "--", "true"}, 2},
        {{"exec", "sat1", "-t", "0", "--", "true"}, 2},
        // No mesh in the folder.
        {{"join"}, 1},
        {{"status"}, 1},
        {{"exec", "sat1", "--", "true"}, 1},
        {{"loss", "0.5"}, 1},
        {{"loss", "30"}, 1},
        {{"loss", "1.5"}, 1},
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

// A line with two faults is told its first, in the order each command has always checked
// them: the options' values, then the count of words, then the words (run: the count first).
TEST(MeshsimCli, TheFirstFaultOfALineIsTheOneTold)
{
    struct {
        std::vector<std::string> words;
        std::string told;
    } cases[] = {
        {{"kill", "sat1", "--signal", "USR9"}, "meshsim kill: unknown signal USR9 (TERM, KILL, INT, HUP)"},
        {{"kill", "sat1", "dhcpd", "--timeout", "0"}, "meshsim kill: option --timeout needs a whole number from 1 to 3600"},
        {{"kill", "sat1", "dhcpd"}, "meshsim kill: no daemon dhcpd (hyd, reactor, relay)"},
        {{"exec", "--timeout", "0"}, "meshsim exec: option --timeout needs a whole number from 1 to 3600"},
        {{"up", "--satellites", "251", "extra"}, "meshsim up: option --satellites needs a whole number from 0 to 250"},
        {{"push-settings", "--key", "short", "extra"}, "meshsim push-settings: unexpected argument extra"},
        {{"rename", "sat1", ""}, "meshsim rename: a host name holds 1 to 63 bytes"},
        {{"loss", "0.5", "-0.1"}, "meshsim loss: loss is a share from 0 to 100% (0.3, 30 or 30%)"},
        {{"loss", "0.5", "0.6"}, "meshsim loss: loss takes one share"},
        {{"run", "--jobs", "0"}, "meshsim run: run takes one or more scenario files"},
        {{"run", "--jobs", "0", "a.json"}, "meshsim run: option --jobs needs a whole number from 1 to 64"},
        {{"node", ""}, "meshsim node: node takes one folder"},
        {{"status", "--bogus", "extra"}, "meshsim status: unknown option --bogus"},
        // A seed of the soak's range passes on a 32-bit node too; then the minutes are told.
        {{"soak", "--seed", "20261284", "--minutes", "0.1"},
         "meshsim soak: --minutes takes a number of minutes from 0.5 to 1440"},
        {{"soak", "--plant", "fd-leak"},
         "meshsim soak: no planted fault fd-leak (reactor-fd-leak, lost-result, blind-watchdog)"},
        // What every node's programs are given must be a library, and no variable of meshsim's own.
        {{"up", "--preload", "libfaults.so"},
         "meshsim up: --preload takes absolute paths of libraries, colon-separated: no library libfaults.so"},
        {{"up", "--preload", "/bin/sh:"},
         "meshsim up: --preload takes absolute paths of libraries, colon-separated: no library \"\""},
        {{"up", "--node-env", "NODE_ROOT=/"},
         "meshsim up: --node-env takes NAME=VALUE, an upper-case NAME that meshsim does not set itself: NODE_ROOT=/"},
        {{"up", "--node-env", "PLANTED_FAULT"},
         "meshsim up: --node-env takes NAME=VALUE, an upper-case NAME that meshsim does not set itself: PLANTED_FAULT"},
    };
    for (const auto &c : cases) {
        run_result r = meshsim_all(c.words);
        EXPECT_EQ(r.status, 2) << c.told;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.told) << r.out;
        // Then the command's usage line (and the lines continuing it) and where its help is.
        std::string hint = "(meshsim help " + c.words[0] + " tells more)\n";
        EXPECT_TRUE(r.out.size() > hint.size() && r.out.compare(r.out.size() - hint.size(), hint.size(), hint) == 0)
            << r.out;
        EXPECT_NE(r.out.find("\nusage: meshsim " + c.words[0]), std::string::npos) << r.out;
        // One usage line, continued on at most three lines (up's options take three).
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
    }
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
    EXPECT_TRUE(has(r.out, "Kept " + dir + ": it holds no mesh.json")) << r.out;
    EXPECT_TRUE(fs::exists(dir + "/precious.txt")) << "down --clean removes only a mesh folder";
    fs::remove_all(dir);
}

// What a node takes passes the checks (the command then fails only for want of a mesh).
TEST(MeshsimCli, ValuesANodeTakes)
{
    // The edges of what is accepted: 8 and 63 characters of text, and 64 hex digits, once in one
    // case and once with upper and lower case mixed. Status 1 instead of 2 shows that the key
    // passed and the search for a mesh was reached.
    for (const auto &key : {std::string("12345678"), std::string(63, '~'), std::string(64, 'a'),
                            std::string("0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789")}) {
        run_result r = meshsim_all({"push-settings", "--key", key});
        EXPECT_EQ(r.status, 1) << key << ": " << r.out;
        EXPECT_TRUE(has(r.out, "no mesh in " + no_mesh_dir())) << r.out;
    }
    run_result r = meshsim_all({"loss", "-0.1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "loss is a share from 0 to 100%")) << r.out;
    r = meshsim_all({"up", "--key", "abc"});
    EXPECT_TRUE(has(r.out, "8 to 63 characters, or 64 hex digits")) << r.out;
    r = meshsim_all({"up", "--country", "XYZ"});
    EXPECT_TRUE(has(r.out, "two letters")) << r.out;
}

// A bad folder is an error of its own (status 1), never an uncaught exception.
TEST(MeshsimCli, BadFoldersFailCleanly)
{
    scratch s;
    std::string file = s.dir() + "/a-file";
    std::ofstream(file) << "x\n";
    // Four ways to be unusable: no name at all, a plain file, a path below a plain file, and a
    // path under /proc where no folder can be made, which matters for `up` and `demo`.
    for (const std::string &dir : {std::string(""), file, file + "/below", std::string("/proc/1/no/such")}) {
        for (const char *command : {"status", "trace", "join", "exec", "down", "up", "demo", "env", "loss"}) {
            // Stopping what runs in a folder that holds no mesh stops nothing, and says so.
            if (std::string(command) == "down" && !dir.empty())
                continue;
            std::vector<std::string> words = {command, "--dir", dir};
            // exec and env get the words they require; without them they would end with 2 for
            // their usage, and the folder would not be what is tested.
            if (std::string(command) == "exec")
                words.insert(words.end(), {"sat1", "--", "true"});
            if (std::string(command) == "env")
                words.push_back("sat1");
            run_result r = meshsim_all(words);
            EXPECT_EQ(r.status, 1) << command << " --dir '" << dir << "': " << r.out;
            // The C++ runtime prints this text when an exception leaves main uncaught.
            EXPECT_FALSE(has(r.out, "terminate called")) << r.out;
            if (dir.empty()) {
                EXPECT_TRUE(has(r.out, "the mesh folder is empty")) << r.out;
            }
        }
    }
    // The plain file was offered as a mesh folder to `up` and `demo` as well, and must have been
    // neither replaced nor removed.
    EXPECT_TRUE(fs::exists(file));
}

// Every command that needs a running mesh says so at once, before it changes anything.
TEST(MeshsimCli, StoppedMeshIsRefusedAtOnce)
{
    scratch s;
    write_stopped_mesh(s.dir(), own_bin(), true);
    std::string version_file = s.dir() + "/cap/etc/config/wifi-system";
    std::ifstream in(version_file);
    std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each with a time-out of a minute: a refusal "at once" comes long before it, even on a
    // loaded machine or a sanitizer build.
    std::vector<std::vector<std::string>> cases = {
        {"exec", "sat1", "--timeout", "60", "--", "true"},
        {"push-settings", "--ssid", "changed", "--timeout", "60"},
        {"rename", "sat1", "other", "--timeout", "60"},
        {"upgrade", "sat1", "--timeout", "60"},
        {"kill", "sat1", "hyd", "--timeout", "60"},
        {"join", "--timeout", "60"},
    };
    for (auto words : cases) {
        words.insert(words.begin() + 1, {"--dir", s.dir()});
        auto begin = std::chrono::steady_clock::now();
        run_result r = meshsim_all(words);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(r.status, 1) << words[0] << ": " << r.out;
        EXPECT_TRUE(has(r.out, "no mesh runs in " + s.dir())) << words[0] << ": " << r.out;
        EXPECT_LT(took, 20.0) << words[0];
    }
    std::ifstream again(version_file);
    std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before) << "push-settings changed the central node's settings";
    // Reading the mesh needs no running processes.
    EXPECT_EQ(meshsim({"trace", "--dir", s.dir()}).status, 0);
}

// A mesh folder laid out by another build tree is not this meshsim's: it neither uses it nor
// replaces or removes it.
TEST(MeshsimCli, AnotherBuildTreesMeshIsLeftAlone)
{
    scratch s;
    write_stopped_mesh(s.dir(), "/elsewhere/build/bin", false);
    std::ofstream(s.dir() + "/keeper.log") << "the other checkout's\n";
    // The first element spells out its type because a bare brace list has none from which the loop
    // could deduce its own. `down` appears here with --clean, which would remove files; plain
    // `down` is expected to succeed below.
    for (std::vector<std::string> words : {std::vector<std::string>{"status"}, {"trace"}, {"env", "cap"},
                                           {"up", "-q"}, {"down", "--clean"}, {"exec", "sat1", "--", "true"}}) {
        words.insert(words.begin() + 1, {"--dir", s.dir()});
        run_result r = meshsim_all(words);
        EXPECT_EQ(r.status, 1) << words[0] << ": " << r.out;
        EXPECT_TRUE(has(r.out, "laid out by the build in /elsewhere/build/bin")) << words[0] << ": " << r.out;
    }
    EXPECT_TRUE(fs::exists(s.dir() + "/keeper.log"));
    EXPECT_TRUE(fs::exists(s.dir() + "/mesh.json"));
    // Stopping is harmless: nothing of it runs here.
    EXPECT_EQ(meshsim({"down", "--dir", s.dir()}).status, 0);
}

// The default folder is one per build tree.
TEST(MeshsimCli, DefaultFolderIsOnePerBuildTree)
{
    EXPECT_NE(default_mesh_dir_of("/a/build/bin"), default_mesh_dir_of("/b/build/bin"));
    EXPECT_EQ(default_mesh_dir_of("/a/build/bin"), default_mesh_dir_of("/a/build/bin"));
    // A default folder must itself pass the length limit that `up` applies to a folder given by
    // --dir.
    EXPECT_LE(default_mesh_dir_of("/a/build/bin").size(), MAX_MESH_DIR);
    // The user's id comes before the part that depends on the build, so two users of one build
    // tree get different folders.
    EXPECT_EQ(default_mesh_dir_of("/a/build/bin").rfind("/tmp/meshsim-" + std::to_string(getuid()) + "-", 0), 0u);
}

// meshsim node lays out one node root that works on its own; its environment keeps the rest of
// the shell's PATH, as meshsim env's does.
TEST(MeshsimCli, OneNodeByItself)
{
    scratch s;
    std::string root = s.dir() + "/node1";
    // The shell gets meshsim as `$0` and the new root as `$1`. `meshsim node` prints shell text,
    // and eval takes it into this shell, so the commands after it run in the node's environment.
    std::string script = "eval \"$(\"$0\" node \"$1\")\" || exit 9; command -v uci; command -v sed; "
                         "uci get wifi-system.@wifi-system[0].role; boardinfo SERNO; "
                         "hivo_send -f 0 -a 0 -m 02:5E:00:11:00:03 -c 'hello'; echo \"sent $?\"";
    run_result r = run_program({"/bin/sh", "-c", script, ts::bin("meshsim"), root},
                               {"PATH=/usr/bin:/bin", "LANG=C"}, 30000);
    EXPECT_EQ(r.status, 0) << r.out;
    // The first three lines come from the script's first three commands in order, so the reading
    // below depends on the eval printing nothing itself.
    std::istringstream lines(r.out);
    std::string uci, sed, role;
    std::getline(lines, uci);
    std::getline(lines, sed);
    std::getline(lines, role);
    // uci must come from the node root, which shows that its bin folder stands ahead in PATH,
    // while sed is still found in the folders the shell had before.
    EXPECT_EQ(uci, root + "/bin/uci");
    EXPECT_EQ(sed.rfind("/usr/bin/", 0) == 0 || sed.rfind("/bin/", 0) == 0, true) << sed;
    EXPECT_EQ(role, "cap");
    EXPECT_TRUE(has(r.out, "HV2025")) << r.out;
    EXPECT_TRUE(fs::exists(root + "/etc/system/database/system.db"));
    EXPECT_TRUE(fs::exists(root + "/var/www/firmware/current_fw.img"));
    // A folder that holds something is refused.
    EXPECT_EQ(meshsim({"node", root}).status, 1);
}

// trace keeps a stretch of time (--from, --to) and pages a long diagram (--per-page).
TEST(MeshsimCli, TraceTimesAndPages)
{
    scratch s;
    write_stopped_mesh(s.dir(), own_bin(), false);
    // The saved file is read back so that the trace written below uses the same start time, paths
    // and mesh addresses that meshsim will load.
    mesh_state m;
    std::string error;
    ASSERT_TRUE(m.load(s.dir(), error)) << error;
    fs::create_directories(m.air());
    {
        std::ofstream trace(m.trace_file());
        // One JSON object a line, 450 frames 0.1 s apart: frame i lies at 0.1 * i seconds after
        // the start, the last at 44.9. The enclosing block closes the stream, so the whole file is
        // on disk before meshsim reads it.
        for (int i = 0; i < 450; ++i) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "{\"time\":%.3f,\"from\":\"%s\",\"to\":\"%s\",\"ftype\":1,\"atype\":0,\"len\":534}\n",
                          m.started + 0.1 * i, m.nodes[0].plan.mesh_mac.c_str(), m.nodes[1].plan.mesh_mac.c_str());
            trace << line;
        }
        std::ofstream(m.events_file()) << "{\"time\":" << m.started + 30 << ",\"event\":\"loss 0.4 (40%)\"}\n";
    }
    // Times count from the mesh's start and both ends belong to the stretch: frame 100 at 10.000
    // and frame 120 at 12.000 are shown, their neighbours at 9.900 and 12.100 are not.
    run_result r = meshsim({"trace", "--dir", s.dir(), "--from", "10", "--to", "12"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("   10.000  cap"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   12.000  cap"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("   12.100"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("    9.900"), std::string::npos) << r.out;

    std::string svg = s.dir() + "/t.svg";
    // 450 frames at 200 a page make pages of 200, 200 and 50, with the page number put before the
    // extension. Page 2 holds frames 200 to 399, that is 20.0 to 39.9 s, so the loss event at 30 s
    // falls on it.
    r = meshsim({"trace", "--dir", s.dir(), "--svg", svg, "--per-page", "200"});
    EXPECT_EQ(r.status, 0);
    for (const char *page : {"/t-1.svg", "/t-2.svg", "/t-3.svg"})
        EXPECT_TRUE(fs::exists(s.dir() + page)) << page << "\n" << r.out;
    EXPECT_FALSE(fs::exists(s.dir() + "/t-4.svg"));
    std::ifstream second(s.dir() + "/t-2.svg");
    std::string text((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("(page 2 of 3)"), std::string::npos);
    EXPECT_NE(text.find("meshsim loss 0.4 (40%)"), std::string::npos) << "the event at 30 s is on page 2";

    // One page is the file itself.
    r = meshsim({"trace", "--dir", s.dir(), "--svg", svg, "--last", "150"});
    EXPECT_TRUE(fs::exists(svg)) << r.out;
    EXPECT_EQ(r.out, svg + ": sequence diagram of 150 frames\n");
    // The folder holds a readable trace, so status 2 can come only from the values: a stretch that
    // ends before it begins, a negative time, and a page of no frames.
    EXPECT_EQ(meshsim({"trace", "--dir", s.dir(), "--from", "5", "--to", "1"}).status, 2);
    EXPECT_EQ(meshsim({"trace", "--dir", s.dir(), "--from", "-1"}).status, 2);
    EXPECT_EQ(meshsim({"trace", "--dir", s.dir(), "--per-page", "0"}).status, 2);
}
