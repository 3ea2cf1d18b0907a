// A node root as meshsim lays it out, read back through the node's own tools: uci, boardinfo,
// rowctl, imgtool and the node network tools; and what the commands and the soak change in it
// later (the reported clients, the store's host names, the air's loss).
#include "commands.h"
#include "files.h"
#include "layout.h"
#include "node_env.h"
#include "soak_work.h"
#include "store_view.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A three-node mesh in a fresh temporary folder: node 0 is the central node, 1 and 2 are the
// satellites sat1 and sat2. Each test builds its own, so rows, files and host names changed by one
// test never reach another. The folder goes with the object.
class laid_out_mesh {
public:
    explicit laid_out_mesh(const mesh_settings &settings)
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/hivo-test-layout-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        mesh.dir = tmpl;
        // The folders of the tools and the preload library come from where the build put meshsim
        // and libnodelog.so, so nothing needs to be installed.
        mesh.bin = fs::path(ts::bin("meshsim")).parent_path().string();
        mesh.lib = fs::path(ts::lib("libnodelog.so")).parent_path().string();
        fs::create_directories(mesh.air());
        // Position in the list equals the plan's index; run() and shell() rely on that when they
        // take a node number.
        for (int i = 0; i <= 2; ++i)
            mesh.nodes.push_back({plan_node(i), mesh.dir + "/" + node_name(i)});
        // Set before the lay-out below, so that the central node's files carry this name. The plan
        // keeps it too, and RenameInStore compares the store with it.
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
        // The error_code form does not throw on a failed removal; an exception leaving a
        // destructor would end the whole test program.
        fs::remove_all(mesh.dir, ec);
    }

    run_result run(int node, const std::vector<std::string> &argv) const
    {
        // Status and output come back unchecked, for calls that are meant to fail.
        return run_on_node(mesh, mesh.nodes[static_cast<size_t>(node)], argv);
    }
    run_result shell(int node, const std::string &line) const
    {
        // The shell gets the node's environment, so pipes and $NODE_ROOT work in the line. Unlike
        // out(), the output keeps its last newline, which is why the expected texts of shell() end
        // in "\n".
        return run_program({"/bin/sh", "-c", line}, node_environment(mesh, mesh.nodes[static_cast<size_t>(node)]), 10000);
    }
    // For commands that must succeed. A status other than 0 is recorded as a failure, but the text
    // is still returned, so the caller's comparison also shows what was printed.
    std::string out(int node, const std::vector<std::string> &argv) const
    {
        run_result r = run(node, argv);
        EXPECT_EQ(r.status, 0) << argv[0];
        // Takes off one newline at most, so further blank lines at the end would still show. The
        // empty check comes first because back() on an empty string is undefined.
        if (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }

    mesh_state mesh;
};

Json::Value parsed(const std::string &text)
{
    // A parse failure is recorded together with the text, and the test goes on with whatever value
    // the parser left.
    Json::Value v;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << text;
    return v;
}

// Order counts: the same clients in another order are not equal. The size check comes first and
// keeps b[i] in range.
bool same_clients(const std::vector<reported_client> &a, const std::vector<reported_client> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].mac != b[i].mac || a[i].band != b[i].band || a[i].vap != b[i].vap ||
            a[i].upload != b[i].upload || a[i].download != b[i].download)
            return false;
    return true;
}

// Runs one statement with bound texts on the central node's store.
void store_exec(const mesh_state &mesh, const std::string &sql, const std::vector<std::string> &values)
{
    // The ASSERT macros return from this helper only, so a caller goes on after a failure here.
    // The statement is declared after the connection and is therefore destroyed before it, as
    // SQLite needs for a clean close.
    std::string error;
    store_db db = open_store(store_file(mesh), true, 5000, error);
    ASSERT_TRUE(db) << error;
    store_statement s = prepare_statement(db.get(), sql, error);
    ASSERT_TRUE(s) << error;
    // SQLite numbers parameters from 1, hence i + 1. The length -1 means up to the terminating
    // zero, and SQLITE_TRANSIENT makes SQLite take its own copy.
    for (size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(s.get(), static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_DONE fits statements that return no rows; a SELECT that finds a row would step to
    // SQLITE_ROW and fail here.
    EXPECT_EQ(sqlite3_step(s.get()), SQLITE_DONE) << sqlite3_errmsg(db.get());
}

// The files in a folder whose names end in the whole-file writer's temporary ending.
std::vector<std::string> temporaries(const std::string &folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path().string());
    return out;
}

// Quotes of both kinds, a semicolon, a backslash, $(...) and backticks: a lay-out step that put
// these into a shell line or a config file unquoted would change them or run them. Reading them
// back unchanged shows that each step quotes its values.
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
    EXPECT_EQ(m.shell(0, "sqlite3 \"$NODE_ROOT/etc/system/database/system.db\" 'PRAGMA journal_mode'").out, "delete\n");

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
        // For the failing rows dev is empty, and an empty text is found in any output, so there
        // only the status counts.
        EXPECT_NE(got.out.find(r.dev), std::string::npos) << r.address << ": " << got.out;
    }
    std::string neighbours = m.out(0, {"ip", "neigh"});
    // Clients are listed with lower-case MACs and nodes with upper-case ones; the sed line further
    // down depends on that difference.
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
    // Both files go first, so that finding them afterwards proves that the request built them.
    fs::remove(cap.root + "/var/www/firmware/current_fw.img");
    fs::remove(cap.root + "/var/www/firmware/current_fw.img.md5");
    EXPECT_EQ(m.run(0, {"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-X", "PUT",
                        "http://127.0.0.1:58080/hivo/api/v1/cap_fw"}).status, 0);
    EXPECT_TRUE(fs::exists(cap.root + "/var/www/firmware/current_fw.img.md5"));
    EXPECT_NE(m.out(0, {"imgtool", "-d", "-i", "/var/www/firmware/current_fw.img", "-o", "/dev/null"})
                  .find("version = 1.2.0.010"), std::string::npos);
    // 7 is curl's status for a failed connection. Another host gets it, and so does the right
    // address without PUT.
    EXPECT_EQ(m.run(0, {"curl", "http://example.com/"}).status, 7);
    EXPECT_EQ(m.run(0, {"curl", "http://127.0.0.1:58080/hivo/api/v1/cap_fw"}).status, 7);  // GET

    // Every call is journaled.
    std::ifstream journal(cap.root + "/var/log/calls.jsonl");
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    std::string all((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("/bin/ifconfig\",\"br_v0\""), std::string::npos) << all;
    EXPECT_NE(all.find("/bin/ip\",\"neigh\""), std::string::npos);
}

TEST(MeshsimLayout, ReportedClientsReplaceOnlyTheClients)
{
    laid_out_mesh m(mesh_settings{});
    const mesh_node &sat1 = m.mesh.nodes[1];
    // What the lay-out wrote reads back as the plan's clients.
    auto planned = reported_clients(sat1.plan);
    // Two empty lists would compare equal and prove nothing, so the plan must have clients.
    ASSERT_FALSE(planned.empty());
    EXPECT_TRUE(same_clients(node_reported_clients(sat1), planned));

    std::string before;
    ASSERT_TRUE(read_node_file(sat1, "/etc/node_reporter.json", before));
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a counter squeezed
    // through an int would come back wrong. The second client checks that zeros survive as well.
    std::vector<reported_client> changed = {{"0a:5e:00:01:00:01", 2, 1, 4000000000u, 7},
                                            {"0a:5e:00:01:00:02", 0, 0, 0, 0}};
    ASSERT_TRUE(write_reported_clients(sat1, changed));
    EXPECT_TRUE(same_clients(node_reported_clients(sat1), changed));
    std::string after;
    ASSERT_TRUE(read_node_file(sat1, "/etc/node_reporter.json", after));
    Json::Value old_state = parsed(before), state = parsed(after);
    for (const char *kept : {"status", "uplink", "radios"})
        EXPECT_EQ(state[kept], old_state[kept]) << kept;
    ASSERT_EQ(state["clients"].size(), 2u);
    // The lists passed in give no vlan; the writer adds it to every entry as 0.
    for (const auto &c : state["clients"])
        EXPECT_EQ(c["vlan"], 0);
    EXPECT_TRUE(temporaries(sat1.root + "/etc").empty());

    // A node without a reporting state (the central node) gets none.
    EXPECT_FALSE(write_reported_clients(m.mesh.nodes[0], changed));
    EXPECT_FALSE(fs::exists(m.mesh.nodes[0].root + "/etc/node_reporter.json"));
    EXPECT_TRUE(node_reported_clients(m.mesh.nodes[0]).empty());
}

TEST(MeshsimLayout, ReportedClientsFromOddStates)
{
    // Not a JSON object: nothing read, nothing written, no exception.
    for (const char *bad : {"", "{ not json", "[1, 2]", "\"clients\"", "42"}) {
        // Starts filled, to show that a failed read empties the caller's list and does not leave
        // old clients in it.
        std::vector<reported_client> got = {{"x", 1, 0, 0, 0}};
        EXPECT_FALSE(read_reported_clients(bad, got)) << bad;
        EXPECT_TRUE(got.empty()) << bad;
        // The empty text is the refusal: there is no object to put the clients into.
        EXPECT_EQ(with_reported_clients(bad, {}), "") << bad;
    }
    // Entries that are no objects are passed over; values of the wrong kind count as 0.
    std::vector<reported_client> got;
    ASSERT_TRUE(read_reported_clients(R"({"clients": [5, "x", {"mac": "aa", "band": "two", "vap": -1,
                                        "upload": 12, "download": 1.5}, {"mac": 7, "band": 2}]})",
                                      got));
    ASSERT_EQ(got.size(), 2u);
    // In the first object "two", -1 and 1.5 each become 0 while 12 stays. In the second the number
    // 7 is no MAC and becomes an empty text, but the entry is kept with its band 2.
    EXPECT_TRUE(same_clients(got, {{"aa", 0, 0, 12, 0}, {"", 2, 0, 0, 0}}));
    // A clients member that is no list still counts as a readable state without clients, and the
    // two entries from the read before are cleared.
    ASSERT_TRUE(read_reported_clients(R"({"clients": "none"})", got));
    EXPECT_TRUE(got.empty());
    // An object without clients gets them; its other members stay.
    Json::Value v = parsed(with_reported_clients(R"({"status": {"age": 3}})", {{"bb", 1, 2, 3, 4}}));
    EXPECT_EQ(v["status"]["age"], 3);
    EXPECT_EQ(v["clients"][0]["mac"], "bb");
    EXPECT_EQ(v["clients"][0]["download"], 4);
}

TEST(MeshsimLayout, SoakStartsFromTheReportedClients)
{
    laid_out_mesh m(mesh_settings{});
    // sat2's state was changed by hand into one whose clients are no objects.
    ASSERT_TRUE(write_node_file(m.mesh.nodes[2], "/etc/node_reporter.json", R"({"clients": [5, "x"]})"));
    soak_work work(m.mesh, 1);
    auto clients = work.clients();
    // sat1 begins with the clients its lay-out reported. Both entries of sat2 are passed over, so
    // it begins with none and the soak can still be set up.
    EXPECT_TRUE(same_clients(clients["sat1"], reported_clients(m.mesh.nodes[1].plan)));
    EXPECT_TRUE(clients["sat2"].empty());
}

TEST(MeshsimSteps, RenameInStore)
{
    laid_out_mesh m(mesh_settings{});
    const mesh_node &sat1 = m.mesh.nodes[1], &sat2 = m.mesh.nodes[2];
    std::string error;
    // Before its join a new node's row holds no mesh MAC: there is nothing to rename.
    EXPECT_FALSE(rename_in_store(m.mesh, sat1, "den", 1000, error));
    EXPECT_EQ(error, "sat1 has no row in the central node's store");

    // Stands in for the join: the rename finds a node's row by the mesh MAC in mac_bh, which is
    // still missing after the lay-out.
    store_exec(m.mesh, "UPDATE satellites SET mac_bh=? WHERE id=2", {sat1.plan.mesh_mac});
    store_exec(m.mesh, "UPDATE satellites SET mac_bh=? WHERE id=3", {sat2.plan.mesh_mac});
    // Put into SQL or a shell line as plain text, this name would end the string early and change
    // the statement. The read-back below shows it whole in row 2, with rows 1 and 3 untouched.
    const std::string name = "Kid's room; $(id) \"x\" WHERE 1=1 --";
    error.clear();
    ASSERT_TRUE(rename_in_store(m.mesh, sat1, name, 1000, error)) << error;
    EXPECT_EQ(m.out(0, {"rowctl", "select", "satellites", "-c", "id,hostname"}),
              "id = 1\nhostname = " + m.mesh.nodes[0].plan.hostname + "\nid = 2\nhostname = " + name +
                  "\nid = 3\nhostname = " + sat2.plan.hostname);

    // Another writer holds the store longer than the step waits: the store's own reason.
    {
        store_db other = open_store(store_file(m.mesh), true, 200, error);
        ASSERT_TRUE(other) << error;
        // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would wait for the
        // first write. Leaving the block closes this connection, which rolls the transaction back
        // and frees the lock, so the same rename succeeds right after it.
        ASSERT_EQ(sqlite3_exec(other.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(rename_in_store(m.mesh, sat2, "attic", 200, error));
        EXPECT_EQ(error, "database is locked");
    }
    EXPECT_TRUE(rename_in_store(m.mesh, sat2, "attic", 200, error)) << error;

    // A read-only connection cannot write; a statement that does not prepare says why.
    store_db reader = open_store(store_file(m.mesh), false, 200, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_NE(sqlite3_exec(reader.get(), "UPDATE satellites SET hostname='x'", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(prepare_statement(reader.get(), "SELECT name FROM nowhere", error));
    EXPECT_EQ(error, "no such table: nowhere");
    // Closed before the file is removed, so that no connection still holds the old store.
    reader.reset();

    // No store at all: none is made.
    fs::remove(store_file(m.mesh));
    EXPECT_FALSE(rename_in_store(m.mesh, sat2, "attic", 200, error));
    EXPECT_EQ(error, "cannot open " + store_file(m.mesh));
    // SQLite's plain open creates a missing file. An empty store made that way would hide the real
    // error, so the open has to fail and leave nothing.
    EXPECT_FALSE(fs::exists(store_file(m.mesh)));
    EXPECT_FALSE(open_store(store_file(m.mesh), false, 200, error));
}

TEST(MeshsimSteps, AirLossFileWrittenWhole)
{
    laid_out_mesh m(mesh_settings{});
    std::string error;
    // The share is written in its shortest form, so 1.0 becomes "1" and 0.125 keeps all its
    // digits. Only the first pair names its type; the others take theirs from it.
    for (auto [share, text] : {std::pair{0.3, "0.3\n"}, {1.0, "1\n"}, {0.0, "0\n"}, {0.125, "0.125\n"}}) {
        ASSERT_TRUE(set_air_loss(m.mesh, share, error)) << error;
        std::string got;
        ASSERT_TRUE(read_file(m.mesh.loss_file(), got));
        EXPECT_EQ(got, text);
    }
    EXPECT_TRUE(temporaries(m.mesh.air()).empty());
    // No air folder: an error that names the file, and nothing left behind.
    fs::remove_all(m.mesh.air());
    // The air folder is not made again by the write; it has to exist already, as the fixture's
    // constructor sees to.
    EXPECT_FALSE(set_air_loss(m.mesh, 0.5, error));
    EXPECT_EQ(error, "cannot write " + m.mesh.loss_file());
    EXPECT_FALSE(fs::exists(m.mesh.air()));
}

TEST(MeshsimFiles, WrittenWholeOrNotAtAll)
{
    char tmpl[] = "/tmp/hivo-test-whole-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, path = dir + "/state";
    ASSERT_TRUE(write_file_atomic(path, "first\n", 0644, file_mode::set));
    ASSERT_TRUE(write_file_atomic(path, "second", 0600, file_mode::set));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A folder in the way: the rename fails, the folder stays, the temporary goes.
    fs::create_directory(dir + "/folder");
    EXPECT_FALSE(write_file_atomic(dir + "/folder", "text", 0644, file_mode::set));
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_FALSE(write_file_atomic(dir + "/missing/file", "text", 0644, file_mode::set));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Every satellite of the largest mesh reports a signal a mesh link can have.
TEST(MeshsimLayout, ReportedSignalStaysInRange)
{
    mesh_state mesh;
    mesh.nodes.push_back({plan_node(0), "/nonexistent/cap"});
    for (int i = 1; i <= MAX_SATELLITES; ++i) {
        Json::Value state = parsed(reporter_state(mesh, plan_node(i)));
        int rssi = state["status"]["rssi"].asInt();
        EXPECT_LE(rssi, -40) << node_name(i);
        EXPECT_GE(rssi, -85) << node_name(i);
    }
    EXPECT_EQ(parsed(reporter_state(mesh, plan_node(1)))["status"]["rssi"].asInt(), -43);
}
