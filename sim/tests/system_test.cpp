// meshsim driving whole meshes: every node a real node root running the real firmware programs
// and platform substitutes, a real Redis server and SQLite store on the central node.
#include "lifecycle.h"
#include "files.h"
#include "mesh_fixture.h"
#include "node_env.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace {

// Texts that a shell, a uci file or SQL would read differently if they were ever not passed
// as they are.
const std::string hostile_ssid = "It's \"ours\"; $(id) `x`";
const std::string hostile_key = "k'ey; $(reboot) & \"x\" \\ y";
const std::string hostile_cap_name = "Anna's \"CAP\"; $(x)";
const std::string hostile_rename = "Kid's room; $(rm -rf /) \"x\"";

// Whether `argv` holds `option` followed by exactly `value`.
bool has_pair(const std::vector<std::string> &argv, const std::string &option, const std::string &value)
{
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == option && argv[i + 1] == value)
            return true;
    return false;
}

bool any_call_with(const std::vector<std::vector<std::string>> &calls,
                   const std::vector<std::pair<std::string, std::string>> &pairs)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::vector<std::string> &c) {
        return std::all_of(pairs.begin(), pairs.end(),
                           [&](const auto &p) { return has_pair(c, p.first, p.second); });
    });
}

const satellite_row *row_by_mac(const std::vector<satellite_row> &rows, const std::string &mac)
{
    for (const auto &r : rows)
        if (r.mac_bh == mac)
            return &r;
    return nullptr;
}

// What the sanitizers of a sanitizer build reported from any program of the mesh.
std::string sanitizer_reports(const test_mesh &m)
{
    std::string found;
    std::vector<std::string> files = {m.dir() + "/keeper.log"};
    for (const auto &n : m.mesh().nodes)
        for (const auto &entry : std::filesystem::directory_iterator(n.root + "/var/log"))
            if (entry.path().extension() == ".out" || entry.path().extension() == ".log")
                files.push_back(entry.path().string());
    for (const auto &file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
                line.find("ERROR: LeakSanitizer") != std::string::npos ||
                line.find("runtime error:") != std::string::npos)
                found += file + ": " + line + "\n";
    }
    return found;
}

void expect_nothing_left(const test_mesh &m)
{
    run_result down = m.meshsim({"down"});
    EXPECT_EQ(down.status, 0) << down.out;
    auto left = m.running();
    std::string names;
    for (const auto &p : left)
        names += " " + p.comm + "(" + std::to_string(p.pid) + ")";
    EXPECT_TRUE(left.empty()) << "still running:" << names;
    EXPECT_EQ(sanitizer_reports(m), "");
}

}  // namespace

// Two new nodes join; their reports fill the store, the clients table and the Redis report
// cache; hostile SSID, key and host names survive the whole road.
TEST(MeshsimSystem, JoinReportsAndHostileNames)
{
    test_mesh m;
    ASSERT_TRUE(m.up(2, {"--ssid", hostile_ssid, "--key", hostile_key, "--hostname", hostile_cap_name}));
    EXPECT_EQ(m.uci("cap", "wireless.@wifi-iface[0].ssid"), hostile_ssid);
    EXPECT_EQ(m.uci("cap", "system.@system[0].hostname"), hostile_cap_name);
    ASSERT_TRUE(m.join());

    const std::string cap_mac = m.node("cap").plan.mesh_mac;
    for (const char *sat : {"sat1", "sat2"}) {
        SCOPED_TRACE(sat);
        const node_plan &p = m.node(sat).plan;
        // The new node answered the offer; the central node recorded it and set status 1.
        auto rows = m.satellites();
        const satellite_row *r = row_by_mac(rows, p.mesh_mac);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->status, 0);
        EXPECT_EQ(r->serial_no, p.serial);
        EXPECT_EQ(r->model, "Hivo-300A");
        EXPECT_EQ(r->fw_ver, p.version);
        // role_switch got the offered settings as single arguments, and did the switch.
        auto switches = m.calls(sat, "role_switch");
        ASSERT_EQ(switches.size(), 1u);
        EXPECT_EQ(std::vector<std::string>(switches[0].begin() + 1, switches[0].end()),
                  (std::vector<std::string>{"-a", "set_role", "-r", "re", "-s", hostile_ssid, "-k", hostile_key,
                                            "-m", cap_mac, "-M", "mesh"}));
        EXPECT_TRUE(any_call_with(m.calls(sat, "radio_apply"), {{"-o", "US"}}));
        EXPECT_EQ(m.uci(sat, "wifi-system.@wifi-system[0].role"), "re");
        EXPECT_EQ(m.uci(sat, "wifi-system.@wifi-system[0].cap_bh_mac"), cap_mac);
        EXPECT_EQ(m.uci(sat, "wireless.@wifi-iface[0].ssid"), hostile_ssid);
        EXPECT_EQ(m.uci(sat, "wireless.@wifi-iface[0].key"), hostile_key);
    }

    // Reports every 10 s: status 3, addresses, upstream node, clients, report cache; the first
    // status report's settings version makes the central node push its settings.
    ASSERT_TRUE(eventually(
        [&] {
            auto rows = m.satellites();
            for (const char *sat : {"sat1", "sat2"}) {
                const satellite_row *r = row_by_mac(rows, m.node(sat).plan.mesh_mac);
                if (r == nullptr || r->status != 3 || r->upnode_id == 0)
                    return false;
            }
            return m.clients().size() == 5 && m.redis_hash("hivos").size() == 2 &&
                   m.redis_hash("clients").size() == 4;
        },
        45))
        << m.meshsim({"status"}).out;
    auto rows = m.satellites();
    const satellite_row *cap_row = row_by_mac(rows, cap_mac);
    ASSERT_NE(cap_row, nullptr);
    for (const char *sat : {"sat1", "sat2"}) {
        SCOPED_TRACE(sat);
        const node_plan &p = m.node(sat).plan;
        const satellite_row *r = row_by_mac(rows, p.mesh_mac);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ip, p.ip);
        EXPECT_EQ(r->upnode_id, cap_row->id);
        EXPECT_EQ(r->upnode_conn_intf, "wifi0");
        EXPECT_NE(r->mac_addrs.find(p.mac_5g), std::string::npos) << r->mac_addrs;
        auto hivos = m.redis_hash("hivos");
        ASSERT_EQ(hivos.count(p.serial), 1u);
        EXPECT_NE(hivos[p.serial].find("\"status\":3"), std::string::npos) << hivos[p.serial];
        EXPECT_TRUE(eventually(
            [&] {
                return any_call_with(m.calls(sat, "radio_apply"),
                                     {{"-b", "5l"}, {"-I", hostile_ssid}, {"-p", hostile_key}});
            },
            30));
    }
    std::map<std::string, client_row> by_mac;
    for (const auto &c : m.clients())
        by_mac[c.mac_addr] = c;
    const node_plan &sat1 = m.node("sat1").plan;
    const client_row &phone = by_mac[sat1.clients[0].mac];
    EXPECT_EQ(phone.hostname, sat1.clients[0].hostname);  // from the DHCP lease, with its quote
    EXPECT_EQ(phone.ip, sat1.clients[0].ip);
    EXPECT_EQ(phone.connect_iface, "VAP1-" + hostile_ssid + "-5Ghz");
    EXPECT_EQ(phone.connection_type, "2");
    EXPECT_EQ(by_mac[sat1.clients[1].mac].hostname, sat1.clients[1].hostname);  // reservation
    EXPECT_EQ(by_mac[sat1.clients[1].mac].connect_iface, "VAP2-" + hostile_ssid + "-2.4Ghz");
    EXPECT_EQ(by_mac[sat1.clients[2].mac].hostname, "[Static IP]");
    EXPECT_EQ(by_mac[sat1.clients[2].mac].connect_iface, "Ethernet");
    EXPECT_EQ(by_mac[sat1.clients[2].mac].connection_type, "1");
    EXPECT_EQ(m.redis_hash("clients").count(sat1.clients[2].mac), 0u);  // wired: not cached

    run_result status = m.meshsim({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("3 reporting"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("cap via wifi0"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("Anna's phone 1"), std::string::npos) << status.out;

    // A host name given in the central node's store reaches the satellite's uci unchanged.
    run_result renamed = m.meshsim({"rename", "sat2", hostile_rename});
    EXPECT_EQ(renamed.status, 0) << renamed.out;
    EXPECT_EQ(m.uci("sat2", "system.@system[0].hostname"), hostile_rename);
    EXPECT_TRUE(any_call_with(m.calls("sat2", "uci"), {{"set", "system.@system[0].hostname=" + hostile_rename}}));

    // The air saw the joining exchange, and the picture of it is a document.
    run_result trace = m.meshsim({"trace", "--no-reports"});
    EXPECT_EQ(trace.status, 0);
    for (const char *kind : {"info_join_offer", "info_node_identity", "info_ack", "wifi_settings",
                             "action_set_hostname"})
        EXPECT_NE(trace.out.find(kind), std::string::npos) << kind << "\n" << trace.out;
    EXPECT_EQ(trace.out.find("info_node_status"), std::string::npos);
    std::string svg = m.dir() + "/trace.svg";
    EXPECT_EQ(m.meshsim({"trace", "--svg", svg}).status, 0);
    std::ifstream in(svg);
    std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
    EXPECT_NE(picture.find("info_join_offer (191)"), std::string::npos);
    EXPECT_NE(picture.find("</svg>"), std::string::npos);

    expect_nothing_left(m);
}

// A remote command comes back with its output and exit status; a lost air makes it time out;
// a settings push is applied on both satellites.
TEST(MeshsimSystem, RemoteCommandAndSettingsPush)
{
    test_mesh m;
    ASSERT_TRUE(m.up(2));
    ASSERT_TRUE(m.join());

    run_result r = m.meshsim({"exec", "sat1", "--", "printf '%s\\n' \"out put\"; uci get system.@system[0].hostname; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out put\nHivo-SAT1\n");
    r = m.meshsim({"exec", "sat2", "--", "true"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");

    EXPECT_EQ(m.meshsim({"loss", "100%"}).status, 0);
    r = m.meshsim({"exec", "sat2", "--timeout", "1", "--", "echo", "never"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Timeout\n");
    EXPECT_EQ(m.meshsim({"loss", "0"}).status, 0);
    EXPECT_NE(m.meshsim({"trace"}).out.find("action_run_command       534  lost"), std::string::npos);

    const std::string ssid = "Pushed 'SSID'; $(x)";
    r = m.meshsim({"push-settings", "--ssid", ssid, "--channel-5g", "44"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string version = m.uci("cap", "wifi-system.@wifi-system[0].wifi_conf_ver");
    for (const char *sat : {"sat1", "sat2"}) {
        SCOPED_TRACE(sat);
        EXPECT_EQ(m.uci(sat, "wifi-system.@wifi-system[0].wifi_conf_ver"), version);
        auto applied = m.calls(sat, "radio_apply");
        EXPECT_TRUE(any_call_with(applied, {{"-b", "5l"}, {"-I", ssid}, {"-C", "44"}}));
        EXPECT_TRUE(any_call_with(applied, {{"-b", "2.4"}, {"-I", ssid}, {"-C", "6"}}));
        ASSERT_FALSE(applied.empty());
        EXPECT_EQ(applied.back(), (std::vector<std::string>{applied.back()[0], "-e"}));
    }
    expect_nothing_left(m);
}

// A mesh that joins at once gets the central node's settings in one frame per satellite: the
// information service makes one push for the satellites that report together, and the reports
// they had sent before they applied it push nothing more.
TEST(MeshsimSystem, JoinGivesEachSatelliteOneSettingsFrame)
{
    constexpr int satellites = 8;
    test_mesh m;
    ASSERT_TRUE(m.up(satellites));
    ASSERT_TRUE(m.join());
    std::string version = m.uci("cap", "wifi-system.@wifi-system[0].wifi_conf_ver");
    // The frames to and the status reports from each satellite, in the order of the air.
    auto air = [&] {
        std::map<std::string, std::pair<int, int>> seen;  // satellite: settings frames, reports after the first
        std::istringstream lines(m.meshsim({"trace"}).out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string time, from, arrow, to, kind;
            if (!(words >> time >> from >> arrow >> to >> kind))
                continue;
            if (kind == "wifi_settings" && from == "cap")
                ++seen[to].first;
            else if (kind == "info_node_status" && seen[from].first > 0)
                ++seen[from].second;
        }
        return seen;
    };
    // Every satellite applied the settings and then reported twice: a report composed before it
    // applied them has been handled, and so has any push it could have asked for.
    EXPECT_TRUE(ts::wait_until(
        [&] {
            auto seen = air();
            for (int k = 1; k <= satellites; ++k) {
                std::string sat = "sat" + std::to_string(k);
                if (seen[sat].second < 2 || m.uci(sat, "wifi-system.@wifi-system[0].wifi_conf_ver") != version)
                    return false;
            }
            return true;
        },
        90000));
    auto seen = air();
    for (int k = 1; k <= satellites; ++k)
        EXPECT_EQ(seen["sat" + std::to_string(k)].first, 1) << "sat" << k;
    expect_nothing_left(m);
}

// The central node orders an outdated satellite to upgrade: image_fetch with the image's
// address, name and MD5, then node_flash; the satellite comes back with the new firmware.
TEST(MeshsimSystem, FirmwareUpgradeOrder)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    // A second mesh in the same folder is refused while this one runs.
    run_result again = m.meshsim({"up", "-q"});
    EXPECT_EQ(again.status, 1);
    ASSERT_TRUE(m.join());

    run_result r = m.meshsim({"upgrade", "sat1"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string md5;
    std::ifstream(m.node("cap").root + "/var/www/firmware/current_fw.img.md5") >> md5;
    ASSERT_EQ(md5.size(), 32u);
    auto fetches = m.calls("sat1", "image_fetch");
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(std::vector<std::string>(fetches.back().begin() + 1, fetches.back().end()),
              (std::vector<std::string>{"192.168.1.1", "0", "current_fw.img", md5}));
    auto flashes = m.calls("sat1", "node_flash");
    ASSERT_FALSE(flashes.empty());
    EXPECT_EQ(std::vector<std::string>(flashes.back().begin() + 1, flashes.back().end()),
              (std::vector<std::string>{"/var/current_fw.img"}));
    EXPECT_NE(m.log("cap").find("FW version is different: CAP: 1.2.0.010 RE: 1.2.0.009"), std::string::npos);
    // After the reboot the satellite reports the central node's firmware again.
    std::string cap_mac = m.node("sat1").plan.mesh_mac;
    EXPECT_TRUE(eventually(
        [&] {
            auto rows = m.satellites();
            const satellite_row *row = row_by_mac(rows, cap_mac);
            return row && row->fw_ver == "1.2.0.010" && row->status == 3;
        },
        30));
    expect_nothing_left(m);
}

// A reactor that stops ends its relay (the watchdog); the keeper brings the pair back. A
// satellite whose hyd is stopped or killed recovers and answers again.
TEST(MeshsimSystem, DaemonsReactAndRecover)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    ASSERT_TRUE(m.join());
    const mesh_node &sat = m.node("sat1");
    auto procs = processes_of(scan_processes(), sat);
    ASSERT_TRUE(procs.has("hivo_relay"));
    pid_t relay = procs.named("hivo_relay")->pid;
    pid_t reactor = reactor_pid(sat);

    run_result r = m.meshsim({"kill", "sat1", "reactor", "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(eventually([&] { return !process_alive(relay); }, 15)) << "the relay goes on without its reactor";
    // The watchdog finds the reactor gone, or the relay's next event finds its connection closed.
    std::string log = m.log("sat1");
    EXPECT_TRUE(log.find("hivo_reactor not found, stop.") != std::string::npos ||
                log.find("Device state response to ERROR") != std::string::npos)
        << log;
    EXPECT_TRUE(eventually([&] { pid_t now = reactor_pid(sat); return now != 0 && now != reactor; }, 40));
    EXPECT_NE(processes_of(scan_processes(), sat).named("hivo_relay"), nullptr);

    for (const char *sig : {"TERM", "KILL"}) {
        SCOPED_TRACE(sig);
        r = m.meshsim({"kill", "sat1", "hyd", "--signal", sig});
        EXPECT_EQ(r.status, 0) << r.out;
        r = m.meshsim({"exec", "sat1", "--", "echo", "back"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "back\n");
    }
    EXPECT_NE(m.log("sat1").find("EVENT_SOCKET_ERROR"), std::string::npos);
    EXPECT_NE(m.log("sat1").find("hyd not found, start it."), std::string::npos);
    // The picture of the air marks the remote commands and the probes after a kill too.
    std::string events = read_file(m.dir() + "/air/events.jsonl");
    EXPECT_NE(events.find("\"exec sat1 -- echo back\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"kill: probe sat1 with a remote command (true)\""), std::string::npos) << events;
    expect_nothing_left(m);
}

// An upgrade interrupted by SIGINT or SIGTERM lets go of its node: the hold is gone, the
// satellite runs its own firmware version again (so the central node orders nothing), and the
// keeper looks after the node again. A second join tells each satellite's whole role; a long
// remote output says that it was cut.
TEST(MeshsimSystem, InterruptedCommandsLetGo)
{
    test_mesh m;
    ASSERT_TRUE(m.up(1));
    ASSERT_TRUE(m.join());
    run_result again = m.meshsim_all({"join"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("sat1: role re, nothing to join"), std::string::npos) << again.out;

    run_result cut = m.meshsim_all({"exec", "sat1", "--", "head -c 600 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out, std::string(511, 'x') + "\n(output cut at 511 characters)\n");
    run_result whole = m.meshsim_all({"exec", "sat1", "--", "echo short"});
    EXPECT_EQ(whole.out, "short\n");

    const mesh_node &sat = m.node("sat1");
    std::string hold = m.dir() + "/hold.sat1";
    auto version = [&] {
        std::string facts;
        read_node_file(sat, "/etc/boardinfo", facts);
        size_t at = facts.find("VERSION=");
        return at == std::string::npos ? std::string() : facts.substr(at + 8, facts.find('\n', at) - at - 8);
    };
    std::string own = version();
    ASSERT_FALSE(own.empty());
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::string out = m.dir() + "/upgrade.out";
        pid_t upgrade = m.spawn({"upgrade", "sat1", "--timeout", "120"}, out);
        ASSERT_GT(upgrade, 0);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(hold) && version() != own; }, 20));
        ASSERT_TRUE(ts::signal_process(upgrade, sig));  // our own child
        int status = 0;
        ASSERT_EQ(waitpid(upgrade, &status, 0), upgrade);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("interrupted by SIG"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(hold));
        EXPECT_EQ(version(), own);
    }
    // The keeper keeps the node again: a relay that stops comes back. (The interrupted upgrade
    // restarted the node's programs; they may still be on their way up.)
    auto relay_of_sat = [&] {
        for (const auto &p : m.running())
            if (p.comm == "hivo_relay" && p.node_root == sat.root)
                return p.pid;
        return pid_t{0};
    };
    ASSERT_TRUE(eventually([&] { return relay_of_sat() != 0; }, 60));
    pid_t before = relay_of_sat();
    ASSERT_EQ(m.meshsim({"kill", "sat1", "relay"}).status, 0);
    EXPECT_TRUE(eventually([&] { return relay_of_sat() != 0 && relay_of_sat() != before; }, 60));

    // A hold whose command was killed outright is dropped by the keeper.
    std::ofstream(hold) << "999999999\n";
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(hold); }, 10));
    expect_nothing_left(m);
}
