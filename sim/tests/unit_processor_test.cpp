// The processors of a mesh's nodes: the --arch value, the ELF header check, the checks of a
// cross build tree and its emulator, the mesh file, the node environment, the scenario mesh
// setting, and meshsim up refusing a node whose build tree is missing or wrong.
#include "build_tree.h"
#include "emulation.h"
#include "mesh_state.h"
#include "node_env.h"
#include "node_plan.h"
#include "process.h"
#include "scenario_file.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The first 20 bytes of an ELF program: class (1: 32-bit, 2: 64-bit), byte order (1: little,
// 2: big endian) and e_machine in that order.
std::string elf_head(unsigned char cls, unsigned char data, uint16_t machine)
{
    std::string h(20, '\0');
    h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = static_cast<char>(cls), h[5] = static_cast<char>(data);
    h[6] = 1;
    h[16] = 2;  // ET_EXEC, as far as the check cares
    unsigned char lo = machine & 0xff, hi = machine >> 8;
    h[18] = static_cast<char>(data == 2 ? hi : lo);
    h[19] = static_cast<char>(data == 2 ? lo : hi);
    return h;
}

const processor_kind *of_head(const std::string &h)
{
    return elf_processor(reinterpret_cast<const unsigned char *>(h.data()), h.size());
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0755)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

const char *const tree_programs[] = {
    "hyd", "hyd.init", "ps", "killall", "journal_call", "hivo_relay", "hivo_reactor",
    "hivo_send", "uci", "boardinfo", "rowctl", "sysdb_init", "radio_apply", "role_switch",
    "image_fetch", "node_flash", "factory_wipe", "init_system", "imgtool", "wifi_infod",
    "node_reporter", "svcinvoke", "nodenet", "hivo_capture"};

// A build tree under `top` whose every node program starts with `head`.
build_tree fake_tree(const std::string &top, const std::string &head)
{
    for (const char *name : tree_programs)
        write_file(top + "/bin/" + name, head);
    write_file(top + "/lib/libnodelog.so", head, 0644);
    return {top + "/bin", top + "/lib"};
}

std::string own_bin() { return fs::canonical(ts::bin("meshsim")).parent_path().string(); }

// A processor other than this build's, its emulator and the head of its programs.
struct foreign_processor {
    std::string name, emulator, head;
};
foreign_processor other_processor()
{
    if (std::string(host_processor()) == "armhf")
        return {"aarch64", "qemu-aarch64", elf_head(2, 1, 183)};
    return {"armhf", "qemu-arm", elf_head(1, 1, 40)};
}

}  // namespace

TEST(MeshsimProcessor, ElfHeadersNameTheirProcessor)
{
    struct {
        std::string head;
        const char *processor;  // nullptr: none
    } cases[] = {
        {elf_head(2, 1, 62), "x86-64"},
        {elf_head(2, 1, 183), "aarch64"},
        {elf_head(1, 1, 40), "armhf"},
        {elf_head(1, 1, 8), "mipsel"},
        {elf_head(2, 2, 22), "s390x"},
        {elf_head(1, 2, 8), nullptr},    // big-endian MIPS: no build of it here
        {elf_head(1, 1, 183), nullptr},  // an AArch64 machine in a 32-bit file
        {elf_head(2, 1, 22), nullptr},   // s390x numbers in little-endian order
        {elf_head(3, 1, 62), nullptr},   // no such class
        {elf_head(2, 3, 62), nullptr},   // no such byte order
        {elf_head(2, 1, 62).substr(0, 19), nullptr},
        {"#!/bin/sh\nexec true\n#####", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const processor_kind *p = of_head(c.head);
        if (c.processor == nullptr)
            EXPECT_EQ(p, nullptr) << p->name;
        else
            EXPECT_TRUE(p != nullptr && std::string(p->name) == c.processor) << c.processor;
    }
    // The programs of this build are the host's.
    std::ifstream in(ts::bin("hivo_relay"), std::ios::binary);
    std::string head(20, '\0');
    in.read(&head[0], 20);
    const processor_kind *own = of_head(head);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->name, host_processor());
    EXPECT_EQ(find_processor(host_processor()), own);
    EXPECT_EQ(find_processor("arm"), nullptr);
    EXPECT_EQ(processor_names(), "x86-64, aarch64, armhf, mipsel, s390x");
}

TEST(MeshsimProcessor, ArchOptionNamesNodesAndProcessors)
{
    struct {
        const char *text;
        long satellites;
        const char *parsed;  // node_processors_text of the result, nullptr when refused
        const char *error;   // a part of the error
    } cases[] = {
        {"sat1=armhf,sat2=aarch64", 2, "sat1=armhf,sat2=aarch64", ""},
        {"sat2=aarch64,cap=armhf", 2, "cap=armhf,sat2=aarch64", ""},
        {"cap=x86-64", 0, "cap=x86-64", ""},
        {"sat64=s390x", 64, "sat64=s390x", ""},
        {"sat3=armhf", 2, nullptr, "no node sat3 in this mesh"},
        {"sat0=armhf", 2, nullptr, "no node sat0 in this mesh"},
        {"Sat1=armhf", 2, nullptr, "no node Sat1 in this mesh"},
        {"sat1=arm", 2, nullptr, "no processor \"arm\" for sat1"},
        {"sat1=ARMHF", 2, nullptr, "no processor \"ARMHF\""},
        {"sat1=armhf,sat1=aarch64", 2, nullptr, "sat1 is named twice"},
        {"sat1", 2, nullptr, "\"sat1\" is not NODE=PROCESSOR"},
        {"=armhf", 2, nullptr, "is not NODE=PROCESSOR"},
        {"sat1=", 2, nullptr, "is not NODE=PROCESSOR"},
        {"sat1=armhf,", 2, nullptr, "ends with an empty entry"},
        {"sat1=armhf,,sat2=armhf", 2, nullptr, "\"\" is not NODE=PROCESSOR"},
        {",", 2, nullptr, "is not NODE=PROCESSOR"},
        {"", 2, nullptr, "--arch needs at least one NODE=PROCESSOR"},
        {"sat1=armhf=x", 2, nullptr, "no processor \"armhf=x\""},
    };
    for (const auto &c : cases) {
        std::map<int, std::string> out = {{9, "left from before"}};
        std::string error;
        bool ok = parse_node_processors(c.text, c.satellites, out, error);
        if (c.parsed) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(node_processors_text(out), c.parsed) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_TRUE(has(error, c.error)) << c.text << ": " << error;
            EXPECT_TRUE(has(error, "processors x86-64, aarch64, armhf") || has(error, "named twice")) << error;
            EXPECT_EQ(out.size(), 1u) << "a refused value leaves the result as it was: " << c.text;
        }
    }
}

TEST(MeshsimProcessor, CrossTreeProblemsAreNamed)
{
    ts::temp_folder s("arch");
    foreign_processor o = other_processor();
    std::string binfmt = s.path + "/binfmt", top = s.path + "/build-" + o.name;
    std::string build = "(scripts/cross " + o.name + " --build-only builds it)";
    fs::create_directories(binfmt);
    build_tree own{s.path + "/build/bin", s.path + "/build/lib"};
    build_tree tree = cross_build_tree(own, o.name);
    EXPECT_EQ(tree.bin, top + "/bin");
    EXPECT_EQ(tree.lib, top + "/lib");

    EXPECT_EQ(cross_tree_problem(tree, "sparc", binfmt), "no processor \"sparc\" (x86-64, aarch64, armhf, mipsel, s390x)");
    EXPECT_EQ(cross_tree_problem(tree, o.name, binfmt), "no " + o.name + " build in " + top + " " + build);

    fake_tree(top, o.head);
    fs::remove(tree.program("hivo_reactor"));
    fs::remove(tree.lib + "/libnodelog.so");
    EXPECT_EQ(cross_tree_problem(tree, o.name, binfmt),
              "the " + o.name + " build in " + top + " lacks hivo_reactor libnodelog.so " + build);

    // The tree of another processor under this one's name.
    fake_tree(top, elf_head(2, 2, 22));
    std::string p = cross_tree_problem(tree, o.name, binfmt);
    EXPECT_TRUE(has(p, "/build-" + o.name + "/bin/hivo_relay is a program of s390x, not of " + o.name)) << p;
    fake_tree(top, "#!/bin/sh\n");
    p = cross_tree_problem(tree, o.name, binfmt);
    EXPECT_TRUE(has(p, "hivo_relay is no program of a known processor, not of " + o.name)) << p;

    // The emulator's registration.
    fake_tree(top, o.head);
    std::string entry = binfmt + "/" + o.emulator;
    EXPECT_EQ(cross_tree_problem(tree, o.name, binfmt),
              o.emulator + " is not registered with binfmt_misc (no " + entry + "; scripts/cross " + o.name +
                  " registers it)");
    write_file(entry, "disabled\ninterpreter /bin/sh\nflags: PF\n", 0644);
    p = cross_tree_problem(tree, o.name, binfmt);
    EXPECT_TRUE(has(p, o.emulator + " is registered with binfmt_misc but not enabled")) << p;
    EXPECT_TRUE(has(p, "says \"disabled\"")) << p;
    write_file(entry, "enabled\ninterpreter " + s.path + "/gone/qemu-binfmt-P\nflags: PF\n", 0644);
    p = cross_tree_problem(tree, o.name, binfmt);
    EXPECT_TRUE(has(p, "names the emulator \"" + s.path + "/gone/qemu-binfmt-P\", which is not there")) << p;

    // The host's own processor needs no emulator: this build's tree passes as it is.
    build_tree native{own_bin(), fs::path(own_bin()).parent_path().string() + "/lib"};
    EXPECT_EQ(cross_tree_problem(native, host_processor(), binfmt), "");
}

TEST(MeshsimProcessor, MeshFileKeepsEachNodesProcessor)
{
    ts::temp_folder s("arch");
    mesh_state m;
    m.dir = s.path;
    m.bin = own_bin();
    m.lib = fs::path(own_bin()).parent_path().string() + "/lib";
    m.redis_port = 1;
    foreign_processor o = other_processor();
    std::string top = s.path + "/build-" + o.name;
    m.cross[o.name] = build_tree{top + "/bin", top + "/lib"};
    m.nodes = {mesh_node{plan_node(0), s.path + "/cap"}, mesh_node{plan_node(1), s.path + "/sat1"},
               mesh_node{plan_node(2), s.path + "/sat2"}};
    EXPECT_EQ(m.nodes[0].plan.processor, host_processor());
    m.nodes[1].plan.processor = o.name;
    std::string error;
    ASSERT_TRUE(m.save(error)) << error;

    mesh_state back;
    ASSERT_TRUE(back.load(s.path, error)) << error;
    ASSERT_EQ(back.nodes.size(), 3u);
    EXPECT_EQ(back.nodes[0].plan.processor, host_processor());
    EXPECT_EQ(back.nodes[1].plan.processor, o.name);
    EXPECT_FALSE(back.emulated(back.nodes[0]));
    EXPECT_TRUE(back.emulated(back.nodes[1]));
    EXPECT_EQ(back.tree_of(back.nodes[1]).bin, top + "/bin");
    EXPECT_EQ(back.tree_of(back.nodes[2]).bin, own_bin());

    // The emulated node's programs get the log capture of their own processor through the
    // emulator; the native nodes' through the loader.
    auto value_of = [](const std::vector<std::string> &env, const std::string &name) {
        for (const auto &kv : env)
            if (kv.rfind(name + "=", 0) == 0)
                return kv.substr(name.size() + 1);
        return std::string("(unset)");
    };
    std::vector<std::string> sat1 = node_environment(back, back.nodes[1]), sat2 = node_environment(back, back.nodes[2]);
    EXPECT_EQ(value_of(sat1, "QEMU_SET_ENV"), "LD_PRELOAD=" + top + "/lib/libnodelog.so");
    EXPECT_EQ(value_of(sat1, "LD_PRELOAD"), "(unset)");
    auto [variable, libraries] = preload_variable(back.lib + "/libnodelog.so");  // as any node of this build
    EXPECT_EQ(value_of(sat2, variable), libraries);
    EXPECT_EQ(value_of(sat2, variable == "LD_PRELOAD" ? "QEMU_SET_ENV" : "LD_PRELOAD"), "(unset)");

    // A mesh file of one processor (no "processor" fields) is the host's; a node of a processor
    // whose tree the file does not name is refused.
    std::string text;
    {
        std::ifstream in(m.file());
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string plain = text;
    for (size_t at; (at = plain.find("\"processor\"")) != std::string::npos;)
        plain.erase(at, plain.find('\n', at) - at);  // the field is never the last of its object
    write_file(m.file(), plain, 0644);
    ASSERT_TRUE(back.load(s.path, error)) << error << "\n" << plain;
    for (const auto &n : back.nodes)
        EXPECT_EQ(n.plan.processor, host_processor());
    std::string orphan = text;
    std::string quoted = "\"" + o.name + "\"";
    orphan.replace(orphan.find(quoted), quoted.size(), "\"s390x\"");  // the tree's name, the first of them
    write_file(m.file(), orphan, 0644);
    EXPECT_FALSE(back.load(s.path, error));
    EXPECT_TRUE(has(error, "sat1 runs " + o.name + " without its build tree")) << error;
}

TEST(MeshsimProcessor, ScenarioMeshNamesProcessors)
{
    scenario sc;
    std::string error;
    ASSERT_TRUE(parse_scenario("t.json",
                               R"({"name": "n", "mesh": {"arch": {"cap": "armhf", "sat2": "s390x"}, "satellites": 2}, "steps": [{"do": "join"}]})",
                               sc, error))
        << error;
    EXPECT_EQ(sc.mesh.arch, (std::map<std::string, std::string>{{"cap", "armhf"}, {"sat2", "s390x"}}));
    struct {
        const char *mesh, *error;
    } cases[] = {
        {R"({"arch": ["sat1", "armhf"]})", "t.json:1:32: \"arch\" maps nodes to processors: {\"sat1\": \"armhf\"}"},
        {R"({"arch": {"sat3": "armhf"}})", "t.json:1:41: no node sat3 in this mesh"},
        {R"({"arch": {"stranger": "armhf"}, "stranger": {}})", "t.json:1:45: no node stranger in this mesh"},
        {R"({"arch": {"sat1": "arm"}})", "t.json:1:41: a processor is one of x86-64, aarch64, armhf, mipsel, s390x"},
        {R"({"arch": {"sat1": 7}})", "t.json:1:41: a processor is one of x86-64, aarch64, armhf, mipsel, s390x"},
        {R"({"processors": {}})", "t.json:1:38: unknown mesh setting \"processors\" (satellites, ssid, key, country, "
                                  "hostname, firmware, stranger, arch)"},
    };
    for (const auto &c : cases) {
        scenario bad;
        EXPECT_FALSE(parse_scenario("t.json", std::string(R"({"name": "n", "mesh": )") + c.mesh + R"(, "steps": [{"do": "join"}]})",
                                    bad, error))
            << c.mesh;
        EXPECT_EQ(error, c.error) << c.mesh;
    }
}

// meshsim up with a node of a processor whose build is missing or wrong: refused before the
// mesh folder is touched. The meshsim under test runs from a copy in a build tree of its own,
// whose neighbour build-armhf the test makes as it likes.
TEST(MeshsimProcessor, UpRefusesAMissingOrWrongCrossBuild)
{
    ts::temp_folder s("arch");
    std::string bin = s.path + "/build/bin", lib = s.path + "/build/lib";
    fs::create_directories(bin);
    fs::create_directories(lib);
    fs::copy_file(ts::bin("meshsim"), bin + "/meshsim");
    for (const char *name : tree_programs)
        fs::create_symlink(ts::bin(name), bin + "/" + name);
    fs::create_symlink(ts::lib("libnodelog.so"), lib + "/libnodelog.so");
    std::string mesh = s.path + "/m";
    fs::create_directories(mesh);
    write_file(mesh + "/mine", "not a mesh's\n", 0644);

    // A processor other than this build's; under an emulator meshsim refuses every cross node.
    foreign_processor o = other_processor();
    const std::string &other = o.name;
    std::string tree = s.path + "/build-" + other;
    bool emulated = under_emulator();
    auto up = [&](const std::string &arch, const std::vector<std::string> &more) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", bin + "/meshsim", "up", "-q",
                                         "--dir", mesh, "--satellites", "1", "--arch", arch};
        argv.insert(argv.end(), more.begin(), more.end());
        return run_program(argv, {"PATH=/usr/bin:/bin", "LANG=C"}, 60000);
    };
    struct {
        std::function<void()> arrange;
        std::string arch;
        int status;
        std::string said;
        std::vector<std::string> more = {};
    } cases[] = {
        {[] {}, "sat2=" + other, 2, "meshsim up: no node sat2 in this mesh"},
        // Libraries of this build cannot be preloaded into another processor's programs.
        {[] {}, "sat1=" + other, 1, "meshsim: --preload gives every node libraries of this build; it does not go with --arch",
         {"--preload", ts::lib("libnodelog.so")}},
        {[] {}, "sat1=armv7", 2, "meshsim up: no processor \"armv7\" for sat1"},
        {[] {}, "sat1=" + other, 1, "sat1 cannot run " + other + ": no " + other + " build in " + tree},
        {[&] {
             fake_tree(tree, o.head);
             fs::remove(tree + "/bin/hyd");
         },
         "sat1=" + other, 1, "sat1 cannot run " + other + ": the " + other + " build in " + tree + " lacks hyd"},
        {[&] {
             for (const char *name : tree_programs) {
                 fs::remove(tree + "/bin/" + name);
                 fs::create_symlink(ts::bin(name), tree + "/bin/" + name);
             }
         },
         "cap=" + other, 1, "cap cannot run " + other + ": " + tree + "/bin/hivo_relay is a program of " +
                                std::string(host_processor()) + ", not of " + other},
    };
    for (const auto &c : cases) {
        c.arrange();
        run_result r = up(c.arch, c.more);
        EXPECT_EQ(r.status, c.status) << c.arch << ": " << r.out;
        if (emulated && c.status == 1)
            EXPECT_TRUE(has(r.out, "meshsim: --arch runs cross builds beside the build host's own meshsim; "
                                   "this one runs under an emulator")) << r.out;
        else
            EXPECT_TRUE(has(r.out, c.said)) << r.out;
        EXPECT_TRUE(fs::exists(mesh + "/mine")) << "the folder was touched: " << c.arch;
        EXPECT_FALSE(fs::exists(mesh + "/mesh.json")) << c.arch;
    }
}
