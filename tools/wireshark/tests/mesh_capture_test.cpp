// The air of a real simulated mesh as a capture: `meshsim trace --pcap` after a join, a remote
// command, a settings push and a lost frame, and `meshsim trace --follow --pcap -` streaming
// the same frames, decoded by tshark with the mesh dissector into what was sent.
#include "child_process.h"
#include "mesh_fixture.h"
#include "node_env.h"
#include "testsupport.h"
#include "tshark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string lower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A child of the test, ended and reaped on every way out of it.
struct child {
    child_process proc;
    ~child()
    {
        if (proc && ts::signal_process(proc.pid(), SIGTERM))
            proc.wait();
    }
    // Ends it with SIGTERM; its exit status, -1 when it did not exit.
    int stop()
    {
        if (!proc || !ts::signal_process(proc.pid(), SIGTERM))
            return -1;
        int status = proc.wait();
        proc = child_process();
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// `meshsim trace --follow --pcap - --dir DIR` with its standard output in `out` (a new file),
// without the test's preloaded libraries.
child_process start_follower(const test_mesh &m, const std::string &out)
{
    spawn_options o;
    o.program = ts::bin("meshsim");
    o.argv = {o.program, "trace", "--follow", "--pcap", "-", "--dir", m.dir()};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0)
            o.env.push_back(*e);
    o.own_env = true;
    o.out = child_stream::file(out);
    return spawn(o);
}

// hivo_capture on a node of the mesh, in the node's own environment, writing to `out`.
child_process start_node_capture(const test_mesh &m, const mesh_node &node, const std::string &out)
{
    spawn_options o;
    o.program = node.root + "/bin/hivo_capture";
    o.argv = {"hivo_capture", "-w", out, "-i", "cap-relay"};
    o.env = node_environment(m.mesh(), node);
    o.own_env = true;
    return spawn(o);
}

ino_t inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The rows whose first column (hivo.type) is `type`.
std::vector<std::vector<std::string>> of_type(const std::vector<std::vector<std::string>> &rows,
                                              const std::string &type)
{
    std::vector<std::vector<std::string>> out;
    for (const auto &r : rows)
        if (!r.empty() && r[0] == type)
            out.push_back(r);
    return out;
}

}  // namespace

TEST(MeshCapture, TheAirOfAMeshDecodesIntoWhatWasSent)
{
    ASSERT_TRUE(have_tshark()) << "tshark is not installed (scripts/bootstrap installs it)";
    test_mesh m;
    ASSERT_TRUE(m.up(1, {"--ssid", "Capture 'Home'"}));
    ASSERT_TRUE(m.join());

    std::string live = m.dir() + "/live.pcapng";
    child follower{start_follower(m, live)};
    ASSERT_GT(follower.proc.pid(), 0);

    // The central node's relay socket tapped by hivo_capture while the command goes out.
    const mesh_node &cap_node = m.node("cap");
    std::string relay_socket = cap_node.root + "/var/run/yorvex_hivo_msg_server";
    ino_t relay_ino = inode(relay_socket);
    std::string relay_capture = m.dir() + "/cap-relay.pcapng";
    child tap{start_node_capture(m, cap_node, relay_capture)};
    ASSERT_GT(tap.proc.pid(), 0);
    EXPECT_TRUE(eventually([&] { return inode(relay_socket) != relay_ino && inode(relay_socket) != 0; }, 10));

    const std::string command = "echo captured; exit 3";
    run_result r = m.meshsim({"exec", "sat1", "--", command});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out, "captured\n");

    EXPECT_EQ(tap.stop(), 0);
    EXPECT_EQ(inode(relay_socket), relay_ino);
    {
        std::string e;
        auto tapped = of_type(tshark_fields(relay_capture, {"hivo.type", "hivo.local", "hivo.receiver",
                                                            "hivo.run_command.command", "frame.interface_name"},
                                            e),
                              "action_run_command");
        ASSERT_EQ(tapped.size(), 1u) << e;
        EXPECT_EQ(tapped[0], (std::vector<std::string>{"action_run_command", "1", lower(m.node("sat1").plan.mesh_mac),
                                                       command, "cap-relay"}));
    }
    r = m.meshsim({"push-settings", "--ssid", "Pushed", "--channel-5g", "44"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(m.meshsim({"loss", "100%"}).status, 0);
    EXPECT_EQ(m.meshsim({"exec", "sat1", "--timeout", "1", "--", "echo", "never"}).status, 255);
    EXPECT_EQ(m.meshsim({"loss", "0"}).status, 0);

    std::string full = m.dir() + "/trace.pcapng";
    r = m.meshsim({"trace", "--pcap", full});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(full + ": pcapng capture of "), std::string::npos) << r.out;

    const std::vector<std::string> fields = {
        "hivo.type", "frame.interface_name", "hivo.sender", "hivo.receiver", "hivo.fate", "frame.comment",
        "hivo.join_offer.ssid", "hivo.join_offer.hostname", "hivo.join_offer.country", "hivo.join_offer.mode",
        "hivo.identity.serial", "hivo.identity.base_mac", "hivo.run_command.command", "hivo.command_result.status",
        "hivo.command_result.output", "hivo.wifi.version", "hivo.wifi_radio.ssid", "hivo.wifi_radio.channel",
        "frame.time_epoch"};
    std::string err;
    auto rows = tshark_fields(full, fields, err);
    ASSERT_FALSE(rows.empty()) << err;

    const mesh_node &cap = m.node("cap"), &sat = m.node("sat1");
    std::set<std::string> interfaces;
    for (const auto &row : rows)
        interfaces.insert(row[1]);
    EXPECT_EQ(interfaces, (std::set<std::string>{"cap", "sat1"}));

    auto offers = of_type(rows, "info_join_offer");
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers[0][1], "cap");
    EXPECT_EQ(offers[0][2], lower(cap.plan.mesh_mac));
    EXPECT_EQ(offers[0][3], lower(sat.plan.mesh_mac));
    EXPECT_EQ(offers[0][6], "Capture 'Home'");
    EXPECT_EQ(offers[0][7], "Hivo-CAP");
    EXPECT_EQ(offers[0][8], "US");
    EXPECT_EQ(offers[0][9], "mesh");

    auto identities = of_type(rows, "info_node_identity");
    ASSERT_FALSE(identities.empty());
    EXPECT_EQ(identities[0][1], "sat1");
    EXPECT_EQ(identities[0][10], sat.plan.serial);
    EXPECT_EQ(identities[0][11], sat.plan.base_mac);

    auto commands = of_type(rows, "action_run_command");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0][12], command);
    EXPECT_EQ(commands[0][4], "0");
    EXPECT_EQ(commands[1][12], "echo never");
    EXPECT_EQ(commands[1][4], "1");  // lost to the air's loss rate, and said so
    EXPECT_EQ(commands[1][5], "lost");

    auto results = of_type(rows, "action_command_result");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0][1], "sat1");
    EXPECT_EQ(results[0][13], "3");
    EXPECT_EQ(results[0][14], "captured");

    auto pushes = of_type(rows, "wifi_settings");
    ASSERT_FALSE(pushes.empty());
    const auto &push = pushes.back();  // the one of push-settings, after any of the join
    EXPECT_EQ(push[1], "cap");
    EXPECT_EQ(push[15], m.uci("cap", "wifi-system.@wifi-system[0].wifi_conf_ver"));
    EXPECT_NE(push[16].find("Pushed"), std::string::npos) << push[16];
    EXPECT_NE(push[17].find("44"), std::string::npos) << push[17];

    // The summary lines speak in node names.
    auto ends = of_type(tshark_fields(full, {"hivo.type", "_ws.col.Source", "_ws.col.Destination"}, err,
                                      {"-2", "-R", "hivo"}),
                        "info_join_offer");
    ASSERT_FALSE(ends.empty()) << err;
    EXPECT_EQ(ends[0], (std::vector<std::string>{"info_join_offer", "cap", "sat1"}));

    std::string tree = tshark_tree(full, err);
    EXPECT_EQ(tree.find("Lua Error"), std::string::npos);
    EXPECT_EQ(tree.find("Expert Info (Warning/Malformed)"), std::string::npos)
        << "the firmware's own frames fail a check of the dissector";

    // The live stream carried the same frames, in the same order, as they crossed.
    auto live_has_lost_command = [&] {
        std::string e;
        auto lr = tshark_fields(live, {"hivo.type", "hivo.fate"}, e);
        return std::any_of(lr.begin(), lr.end(), [](const std::vector<std::string> &x) {
            return x.size() == 2 && x[0] == "action_run_command" && x[1] == "1";
        });
    };
    EXPECT_TRUE(eventually(live_has_lost_command, 20));
    EXPECT_EQ(follower.stop(), 0);
    auto live_rows = tshark_fields(live, fields, err);
    ASSERT_FALSE(live_rows.empty()) << err;
    // Reports go on crossing while the stream runs: compare it with a capture taken after it.
    std::string after = m.dir() + "/after.pcapng";
    ASSERT_EQ(m.meshsim({"trace", "--pcap", after}).status, 0);
    auto after_rows = tshark_fields(after, fields, err);
    ASSERT_LE(rows.size(), live_rows.size());
    ASSERT_LE(live_rows.size(), after_rows.size());
    for (size_t i = 0; i < live_rows.size(); ++i)
        EXPECT_EQ(live_rows[i], after_rows[i]) << "frame " << i + 1;
}
