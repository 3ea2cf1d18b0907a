// A mesh of several processors: nodes that run the programs of a cross build (beside this build
// tree, under the emulator binfmt_misc has registered for it) and nodes of this build, in one
// mesh. Skipped where no such build tree or emulator is at hand.
#include "build_tree.h"
#include "emulation.h"
#include "mesh_fixture.h"
#include "node_env.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Whether `argv` holds `option` followed by exactly `value`.
bool has_pair(const std::vector<std::string> &argv, const std::string &option, const std::string &value)
{
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == option && argv[i + 1] == value)
            return true;
    return false;
}

build_tree own_tree()
{
    std::string bin = fs::canonical(ts::bin("meshsim")).parent_path().string();
    return {bin, fs::path(bin).parent_path().string() + "/lib"};
}

// The program that really runs as `pid`: the emulator for a program of another processor.
std::string running_program(pid_t pid)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The pid of the node's relay, 0 when none runs.
pid_t relay_of(const mesh_node &n)
{
    node_processes procs = processes_of(scan_processes(), n);
    const process_info *p = procs.named("hivo_relay");
    return p ? p->pid : 0;
}

// The line of `node` in meshsim status's node table, split into its cells.
std::vector<std::string> status_cells(const std::string &status, const std::string &node)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> cells;
        for (std::string w; words >> w;)
            cells.push_back(w);
        if (!cells.empty() && cells[0] == node)
            return cells;
    }
    return {};
}

}  // namespace

// A little-endian 32-bit satellite (armhf) and a big-endian one (s390x) with a central node of
// this build, or whichever of the two is at hand: they join, report, run remote commands and
// take a settings push; status and the trace show them as any node.
TEST(MeshsimMixed, NodesOfOtherProcessorsJoinAndWork)
{
    if (under_emulator())
        GTEST_SKIP() << "a mixed mesh is run by the build host's own meshsim";
    std::vector<std::string> processors;
    std::string why_not;
    for (const char *p : {"armhf", "s390x"}) {
        std::string problem = cross_tree_problem(cross_build_tree(own_tree(), p), p);
        if (problem.empty())
            processors.push_back(p);
        else
            why_not += std::string(why_not.empty() ? "" : "; ") + problem;
    }
    if (processors.empty())
        GTEST_SKIP() << "no cross build to mix in: " << why_not;

    int satellites = static_cast<int>(processors.size()) + 1;  // the last one of this build
    std::string arch;
    for (size_t i = 0; i < processors.size(); ++i)
        arch += (i ? "," : "") + node_name(static_cast<int>(i) + 1) + "=" + processors[i];
    std::string native_sat = node_name(satellites);
    test_mesh m;
    ASSERT_TRUE(m.up(satellites, {"--arch", arch}));

    // The mesh file and status name each node's processor; the programs of a cross node are
    // run by its emulator, the others by the kernel itself.
    run_result status = m.meshsim({"status"});
    ASSERT_EQ(status.status, 0) << status.out;
    EXPECT_TRUE(has(status.out, "NODE  ROLE  PROCESSOR  MESH MAC")) << status.out;
    EXPECT_EQ(status_cells(status.out, "cap").at(2), host_processor()) << status.out;
    EXPECT_EQ(status_cells(status.out, native_sat).at(2), host_processor()) << status.out;
    for (size_t i = 0; i < processors.size(); ++i) {
        const mesh_node &n = m.node(node_name(static_cast<int>(i) + 1));
        SCOPED_TRACE(n.plan.name);
        EXPECT_EQ(n.plan.processor, processors[i]);
        EXPECT_EQ(status_cells(status.out, n.plan.name).at(2), processors[i]) << status.out;
        pid_t relay = relay_of(n);
        ASSERT_GT(relay, 0);
        std::string program = running_program(relay);
        EXPECT_TRUE(has(fs::path(program).filename().string(), "qemu-")) << program;
        EXPECT_EQ(fs::canonical(n.root + "/bin/hivo_relay").string(),
                  fs::canonical(cross_build_tree(own_tree(), processors[i]).program("hivo_relay")).string());
    }
    pid_t cap_relay = relay_of(m.node("cap"));
    ASSERT_GT(cap_relay, 0);
    EXPECT_EQ(running_program(cap_relay), own_tree().program("hivo_relay"));

    ASSERT_TRUE(m.join());
    ASSERT_TRUE(eventually(
        [&] {
            auto rows = m.satellites();
            size_t reporting = 0;
            for (const auto &r : rows)
                reporting += r.status == 3 && r.upnode_id != 0;
            // Two clients per satellite, and sat1's printer.
            return reporting == static_cast<size_t>(satellites) && m.redis_hash("hivos").size() == rows.size() - 1 &&
                   m.clients().size() == static_cast<size_t>(2 * satellites + 1);
        },
        60))
        << m.meshsim({"status"}).out;
    // Every satellite's clients, with the traffic it counted (1200 and 5400 times the node's
    // MAC byte for its phone): numbers crossed the air in the one byte order of the wire.
    auto clients = m.clients();
    for (int i = 1; i <= satellites; ++i) {
        const node_plan &p = m.node(node_name(i)).plan;
        bool found = false;
        for (const auto &c : clients)
            if (c.mac_addr == p.clients[0].mac) {
                found = true;
                unsigned b = 0x10u + static_cast<unsigned>(i);
                EXPECT_EQ(c.meta_data, "{\"upload\":\"" + std::to_string(1200 * b) + "\",\"download\":\"" +
                                           std::to_string(5400 * b) + "\"}")
                    << p.name;
            }
        EXPECT_TRUE(found) << p.name << "'s phone is not in the clients table";
    }

    for (int i = 1; i <= satellites; ++i) {
        std::string sat = node_name(i);
        run_result r = m.meshsim({"exec", sat, "--", "printf '%s\\n' \"$(uci get system.@system[0].hostname)\"; exit 5"});
        EXPECT_EQ(r.status, 5) << sat << ": " << r.out;
        EXPECT_EQ(r.out, "Hivo-SAT" + std::to_string(i) + "\n") << sat;
    }

    run_result push = m.meshsim({"push-settings", "--ssid", "Hivo Mixed", "--channel-5g", "44"});
    ASSERT_EQ(push.status, 0) << push.out;
    for (int i = 1; i <= satellites; ++i) {
        std::string sat = node_name(i);
        EXPECT_EQ(m.uci(sat, "wifi-system.@wifi-system[0].wifi_conf_ver"), "2") << sat;
        auto calls = m.calls(sat, "radio_apply");
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::vector<std::string> &c) {
            return has_pair(c, "-b", "5l") && has_pair(c, "-I", "Hivo Mixed") && has_pair(c, "-C", "44");
        })) << sat << " did not apply the new 5 GHz settings";
    }

    run_result trace = m.meshsim({"trace"});
    ASSERT_EQ(trace.status, 0);
    for (int i = 1; i <= satellites; ++i) {
        std::string sat = node_name(i);
        for (const char *kind : {"info_node_identity", "info_node_status", "action_command_result"})
            EXPECT_TRUE(has(trace.out, sat + std::string(6 - sat.size(), ' ') + " -> cap    " + kind))
                << sat << " " << kind << "\n" << trace.out;
        EXPECT_TRUE(has(trace.out, "cap    -> " + sat + std::string(6 - sat.size(), ' ') + " wifi_settings"))
            << sat << "\n" << trace.out;
    }

    run_result down = m.meshsim({"down"});
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_TRUE(m.running().empty());
}
