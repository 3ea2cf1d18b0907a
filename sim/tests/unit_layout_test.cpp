// A node root as meshsim lays it out, read back through the node's own tools: uci, boardinfo,
// rowctl, imgtool and the node network tools.
#include "layout.h"
#include "node_env.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class laid_out_mesh {
public:
    explicit laid_out_mesh(const mesh_settings &settings)
    {
        char tmpl[] = "/tmp/hivo-test-layout-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        mesh.dir = tmpl;
        mesh.bin = fs::path(ts::bin("meshsim")).parent_path().string();
        mesh.lib = fs::path(ts::lib("libnodelog.so")).parent_path().string();
        fs::create_directories(mesh.air());
        for (int i = 0; i <= 2; ++i)
            mesh.nodes.push_back({plan_node(i), mesh.dir + "/" + node_name(i)});
        mesh.nodes[0].plan.hostname = settings.cap_hostname;
        for (const auto &n : mesh.nodes) {
            std::string error;
            if (!lay_out_node(mesh, n, settings, error))
                throw std::runtime_error(error);
        }
    }
    ~laid_out_mesh()
    {
        std::error_code ec;
        fs::remove_all(mesh.dir, ec);
    }

    run_result run(int node, const std::vector<std::string> &argv) const
    {
        return run_on_node(mesh, mesh.nodes[static_cast<size_t>(node)], argv);
    }
    run_result shell(int node, const std::string &line) const
    {
        return run_program({"/bin/sh", "-c", line}, node_environment(mesh, mesh.nodes[static_cast<size_t>(node)]), 10000);
    }
    std::string out(int node, const std::vector<std::string> &argv) const
    {
        run_result r = run(node, argv);
        EXPECT_EQ(r.status, 0) << argv[0];
        if (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }

    mesh_state mesh;
};

const mesh_settings hostile = [] {
    mesh_settings s;
    s.ssid = "It's \"ours\"; $(id)";
    s.key = "k'ey \\ $(x) `y`";
    s.cap_hostname = "Anna's \"CAP\"";
    return s;
}();

}  // namespace

TEST(MeshsimLayout, SettingsAndFactsReadBack)
{
    laid_out_mesh m(hostile);
    // What a join offer and a settings push read on the central node.
    EXPECT_EQ(m.out(0, {"uci", "get", "wireless.@wifi-iface[0].ssid"}), hostile.ssid);
    EXPECT_EQ(m.out(0, {"uci", "get", "wireless.@wifi-iface[1].key"}), hostile.key);
    EXPECT_EQ(m.out(0, {"uci", "get", "wireless.vap1.ssid"}), hostile.ssid);
    EXPECT_EQ(m.out(0, {"uci", "get", "wireless.vap7.ssid"}), hostile.ssid + " Guest");
    EXPECT_EQ(m.out(0, {"uci", "get", "system.@system[0].hostname"}), hostile.cap_hostname);
    EXPECT_EQ(m.out(0, {"uci", "get", "wifi-system.@wifi-system[0].role"}), "cap");
    EXPECT_EQ(m.out(0, {"uci", "get", "wifi-system.@wifi-system[0].country"}), "US");
    EXPECT_EQ(m.out(0, {"uci", "get", "wifi-system.wifi0.htmode"}), "11ACVHT80");
    EXPECT_EQ(m.out(0, {"uci", "get", "wifi-system.vap2.vap_disabled"}), "0");
    EXPECT_EQ(m.out(0, {"uci", "get", "repacd.repacd.ManagedNetwork"}), "v0");
    EXPECT_EQ(m.out(1, {"uci", "get", "wifi-system.@wifi-system[0].role"}), "init");
    EXPECT_EQ(m.out(1, {"uci", "get", "wifi-system.@wifi-system[0].wifi_conf_ver"}), "0");
    EXPECT_EQ(m.run(1, {"uci", "get", "wifi-system.@wifi-system[0].cap_bh_mac"}).status, 1);
    const node_plan &sat1 = m.mesh.nodes[1].plan;
    EXPECT_EQ(m.out(1, {"boardinfo", "BMAC"}), sat1.base_mac);
    EXPECT_EQ(m.out(1, {"boardinfo", "SERNO"}), sat1.serial);
    EXPECT_EQ(m.out(1, {"boardinfo", "VERSION"}), "1.2.0.010");
    EXPECT_EQ(m.out(0, {"boardinfo", "MN"}), "M7X");

    // The store rows of the node set-up: the central node, and one row per new node that
    // holds its base MAC's search text and no serial yet.
    std::string rows = m.out(0, {"rowctl", "select", "satellites", "-c", "id,serial_no,mac_addrs,status"});
    EXPECT_EQ(rows, "id = 1\nserial_no = HV202500000\nmac_addrs = {\"wifi0\":\"02:5E:00:10:00:01\",\"wifi1\":\"02:5E:00:10:00:02\"}\nstatus = 1\n"
                    "id = 2\nserial_no = \nmac_addrs = {\"bmac\":\"02:5E:00:11:00:00\"}\nstatus = 0\n"
                    "id = 3\nserial_no = \nmac_addrs = {\"bmac\":\"02:5E:00:12:00:00\"}\nstatus = 0");
    EXPECT_EQ(m.shell(0, "sqlite3 \"$NODE_ROOT/etc/system/database/system.db\" 'PRAGMA journal_mode'").out, "wal\n");

    // The central node's current image, with its version and MD5 file.
    std::string decoded = m.out(0, {"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img", "-o", "/dev/null"});
    EXPECT_NE(decoded.find("version = 1.2.0.010"), std::string::npos) << decoded;
    std::string md5 = m.shell(0, "cat \"$NODE_ROOT/var/www/firmware/current_fw.img.md5\" | cut -c1-32").out;
    std::string real = m.shell(0, "md5sum \"$NODE_ROOT/var/www/firmware/current_fw.img\" | cut -c1-32").out;
    EXPECT_EQ(md5, real);
    EXPECT_EQ(md5.size(), 33u);

    // The reporting state of a satellite.
    std::ifstream in(m.mesh.nodes[1].root + "/etc/node_reporter.json");
    Json::Value state;
    Json::CharReaderBuilder builder;
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &state, &errs)) << errs;
    EXPECT_EQ(state["status"]["ip"].asString(), sat1.ip);
    EXPECT_EQ(state["uplink"]["mac"].asString(), m.mesh.nodes[0].plan.mac_5g);
    EXPECT_EQ(state["clients"].size(), sat1.clients.size());
}

TEST(MeshsimLayout, NodeNetworkTools)
{
    laid_out_mesh m(mesh_settings{});
    EXPECT_EQ(m.out(0, {"ifconfig", "br_v0"}),
              "br_v0     Link encap:Ethernet  HWaddr 02:5E:00:10:00:00\n"
              "          inet addr:192.168.1.1  Bcast:192.168.1.255  Mask:255.255.255.0\n"
              "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
    EXPECT_EQ(m.run(0, {"ifconfig", "br_lan"}).status, 1);

    struct {
        const char *address;
        int status;
        const char *dev;
    } routes[] = {{"192.168.1.3", 0, "dev br_v0"}, {"192.168.1.254", 0, "dev br_v0"},
                  {"10.1.2.3", 2, ""}, {"", 1, ""}, {"1.2.3", 1, ""}};
    for (const auto &r : routes) {
        run_result got = m.run(1, {"ip", "route", "get", r.address});
        EXPECT_EQ(got.status, r.status) << r.address;
        EXPECT_NE(got.out.find(r.dev), std::string::npos) << r.address << ": " << got.out;
    }
    std::string neighbours = m.out(0, {"ip", "neigh"});
    EXPECT_NE(neighbours.find("192.168.1.100 dev br_v0 lladdr 5e:c1:00:11:00:01 REACHABLE\n"), std::string::npos)
        << neighbours;
    EXPECT_NE(neighbours.find("192.168.1.2 dev br_v0 lladdr 02:5E:00:11:00:03 REACHABLE\n"), std::string::npos);

    // The commands of the address cache read the bridges and neighbours as on a node.
    EXPECT_EQ(m.shell(0, "brctl show | sed -n \"s/^br_v\\([0-9]\\+\\)[ \\t]\\+.*/\\1/p\"").out, "0\n");
    EXPECT_EQ(m.shell(0, "ip neigh | sed -n \"s/\\([0-9]*.[0-9]*.[0-9]*.[0-9]*\\) dev br_v\\([0-9]*\\) "
                         "lladdr \\([0-9a-f:]*\\) REACHABLE/\\3;\\2;\\1/p;\" | head -n 1").out,
              "5e:c1:00:11:00:01;0;192.168.1.100\n");

    // The web API's image download builds the node's current image again.
    const mesh_node &cap = m.mesh.nodes[0];
    fs::remove(cap.root + "/var/www/firmware/current_fw.img");
    fs::remove(cap.root + "/var/www/firmware/current_fw.img.md5");
    EXPECT_EQ(m.run(0, {"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-X", "PUT",
                        "http://127.0.0.1:58080/hivo/api/v1/cap_fw"}).status, 0);
    EXPECT_TRUE(fs::exists(cap.root + "/var/www/firmware/current_fw.img.md5"));
    EXPECT_NE(m.out(0, {"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img", "-o", "/dev/null"})
                  .find("version = 1.2.0.010"), std::string::npos);
    EXPECT_EQ(m.run(0, {"curl", "http://example.com/"}).status, 7);
    EXPECT_EQ(m.run(0, {"curl", "http://127.0.0.1:58080/hivo/api/v1/cap_fw"}).status, 7);  // GET

    // Every call is journaled.
    std::ifstream journal(cap.root + "/var/log/calls.jsonl");
    std::string all((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("/bin/ifconfig\",\"br_v0\""), std::string::npos) << all;
    EXPECT_NE(all.find("/bin/ip\",\"neigh\""), std::string::npos);
}
