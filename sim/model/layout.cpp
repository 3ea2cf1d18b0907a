#include "layout.h"

#include "node_layout.h"

#include "node_env.h"
#include "store_view.h"
#include "uci_text.h"

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

const node_link node_links[] = {
    {"/bin/hivo_relay", "hivo_relay"},      {"/bin/hivo_reactor", "hivo_reactor"},
    {"/bin/hivo_send", "hivo_send"},        {"/bin/uci", "uci"},
    {"/bin/boardinfo", "boardinfo"},        {"/bin/rowctl", "rowctl"},
    {"/bin/sysdb_init", "sysdb_init"},      {"/bin/ps", "ps"},
    {"/bin/killall", "killall"},            {"/bin/journal_call", "journal_call"},
    {"/bin/radio_apply", "radio_apply"},    {"/bin/role_switch", "role_switch"},
    {"/bin/svcinvoke", "svcinvoke"},        {"/bin/node_reporter", "node_reporter"},
    {"/bin/wifi_infod", "wifi_infod"},      {"/bin/imgtool", "imgtool"},
    {"/bin/ifconfig", "nodenet"},           {"/bin/ip", "nodenet"},
    {"/bin/brctl", "nodenet"},              {"/bin/curl", "nodenet"},
    {"/usr/sbin/hyd", "hyd"},               {"/etc/init.d/hyd", "hyd.init"},
    {"/usr/sbin/image_fetch", "image_fetch"}, {"/usr/sbin/node_flash", "node_flash"},
    {"/sbin/factory_wipe", "factory_wipe"}, {"/etc/init.d/system", "init_system"},
    {"/bin/hivo_capture", "hivo_capture"},
};
const size_t node_link_count = sizeof node_links / sizeof node_links[0];

namespace {

// Beyond the folders of every node root.
const std::vector<std::string> sim_node_folders = {"etc/sim", "etc/networkmanagement/dhcp", "var/lib/dhcpd",
                                                   "var/www/firmware", "var/lib/redis"};

std::string json_text(const Json::Value &v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

const char reporter_state_path[] = "/etc/node_reporter.json";

// The reporting state's text: indented, as a person would write the file.
std::string state_text(const Json::Value &state)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    return Json::writeString(w, state) + "\n";
}

bool parse_state(const std::string &text, Json::Value &state)
{
    std::istringstream in(text);
    return Json::parseFromStream(Json::CharReaderBuilder(), in, &state, nullptr) && state.isObject();
}

// The "clients" list of the reporting state: what the reporting service sends of each client.
Json::Value clients_json(const std::vector<reported_client> &clients)
{
    Json::Value list(Json::arrayValue);
    for (const auto &c : clients) {
        Json::Value e(Json::objectValue);
        e["mac"] = c.mac;
        e["band"] = c.band;
        e["vap"] = c.vap;
        e["vlan"] = 0;
        e["upload"] = c.upload;
        e["download"] = c.download;
        list.append(e);
    }
    return list;
}

// One satellites row of the node set-up, every value bound (never written into the SQL).
bool insert_row(sqlite3 *db, const std::vector<std::pair<const char *, std::string>> &text,
                long status, std::string &error)
{
    std::string columns, marks;
    for (const auto &c : text) {
        columns += std::string(c.first) + ",";
        marks += "?,";
    }
    std::string sql = "INSERT INTO satellites (" + columns + "status) VALUES (" + marks + "?)";
    store_statement stmt = prepare_statement(db, sql, error);
    if (!stmt)
        return false;
    sqlite3_stmt *raw = stmt.get();
    int i = 1;
    for (const auto &c : text)
        sqlite3_bind_text(raw, i++, c.second.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, i, status);
    if (sqlite3_step(raw) != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// The rows of the central node's store that the node set-up creates: the central node itself,
// and one row per new node found during onboarding (known by its base MAC and the name the
// user gave it; the joining exchange fills in the rest).
bool write_setup_rows(const mesh_state &mesh, std::string &error)
{
    store_db db = open_store(store_file(mesh), true, 5000, error);
    if (!db)
        return false;
    sqlite3 *raw = db.get();
    // The rollback journal, as on the node: a reader needs no space on the node's flash, so the
    // store is read on a full disk, where a WAL store fails every read ("disk I/O error": the
    // first reader must make and fill the -shm index). A write on a full disk fails ("database
    // or disk is full") and succeeds again when space returns. Readers hold their lock for a
    // moment and every writer waits for locks (rowctl, sqlite3 -cmd ".timeout 5000").
    if (sqlite3_exec(raw, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(raw);
        return false;
    }
    for (const auto &n : mesh.nodes) {
        const node_plan &p = n.plan;
        Json::Value macs(Json::objectValue);
        if (p.central) {
            macs["wifi0"] = p.mac_5g;
            macs["wifi1"] = p.mac_24g;
            if (!insert_row(raw,
                            {{"serial_no", p.serial},
                             {"model", "HivoPlus-300A"},
                             {"mac_bh", p.mesh_mac},
                             {"fw_ver", p.version},
                             {"mac_addrs", json_text(macs)},
                             {"hostname", p.hostname},
                             {"ip", p.ip}},
                            1, error))
                return false;
            continue;
        }
        macs["bmac"] = p.base_mac;
        if (!insert_row(raw, {{"mac_addrs", json_text(macs)}, {"hostname", p.hostname}}, 0, error))
            return false;
    }
    return true;
}

bool make_folders(const mesh_node &node, std::string &error)
{
    return make_node_folders(node.root, sim_node_folders, error);
}

std::string node_program(const mesh_state &mesh, const mesh_node &node, const std::string &program)
{
    if (mesh.emulated(node))
        return mesh.tree_of(node).program(program);
    if (!mesh.image.empty())
        for (const char *dir : {"/usr/sbin/", "/usr/bin/"})
            if (access((mesh.image + dir + program).c_str(), X_OK) == 0)
                return mesh.image + dir + program;
    return mesh.bin + "/" + program;
}

bool make_links(const mesh_state &mesh, const mesh_node &node, std::string &error)
{
    for (size_t i = 0; i < node_link_count; ++i) {
        std::string link = node.root + node_links[i].node_path;
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(node_program(mesh, node, node_links[i].program), link, ec);
        if (ec) {
            error = "cannot link " + link + ": " + ec.message();
            return false;
        }
    }
    return true;
}

bool write_files(const mesh_state &mesh, const mesh_node &node, const mesh_settings &settings,
                 std::string &error)
{
    const node_plan &p = node.plan;
    std::vector<std::pair<std::string, std::string>> files = {
        {"/etc/config/wireless", wireless_config(p, settings)},
        {"/etc/config/wifi-system", wifi_system_config(p, settings)},
        {"/etc/config/system", system_config(p, settings)},
        {"/etc/config/repacd", uci_text().section("repacd", "repacd").option("ManagedNetwork", "v0").text()},
        {"/etc/boardinfo", board_facts(p)},
        {"/etc/sim/net", network_facts(mesh, p)},
    };
    if (p.central) {
        files.push_back({"/var/lib/dhcpd/dhcpd_br_v0.leases", dhcp_leases(mesh)});
        files.push_back({"/etc/networkmanagement/dhcp/dhcpd_br_v0.conf", dhcp_reservations(mesh)});
    } else {
        files.push_back({reporter_state_path, reporter_state(mesh, p)});
    }
    for (const auto &[path, text] : files) {
        if (!write_node_file(node, path, text)) {
            error = "cannot write " + node.root + path;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string wireless_config(const node_plan &node, const mesh_settings &settings)
{
    // A new node starts with its own set-up network; joining gives it the mesh's.
    std::string ssid = node.central ? settings.ssid : "Hivo-Setup-" + node.serial.substr(7);
    std::string key = node.central ? settings.key : "setup-" + node.serial;
    uci_text t;
    t.section("wifi-device", "wifi0").option("type", "sim").option("band", "5g").option("channel", "36");
    t.section("wifi-device", "wifi1").option("type", "sim").option("band", "2g").option("channel", "6");
    auto iface = [&](const char *name, const char *device, const std::string &net_ssid) {
        t.section("wifi-iface", name)
            .option("device", device)
            .option("network", "lan")
            .option("mode", "ap")
            .option("ssid", net_ssid)
            .option("encryption", "psk2+ccmp")
            .option("key", key)
            .option("port", "1812")
            .option("ieee80211r", "1")
            .option("hidden", "0");
    };
    iface("vap1", "wifi0", ssid);
    iface("vap2", "wifi1", ssid);
    iface("vap7", "wifi1", ssid + " Guest");
    return t.text();
}

std::string wifi_system_config(const node_plan &node, const mesh_settings &settings)
{
    uci_text t;
    t.section("wifi-system")
        .option("role", node.central ? "cap" : "init")
        .option("country", settings.country)
        .option("mode", node.central ? settings.mode : "init")
        .option("wifi_conf_ver", node.central ? "1" : "0")
        .option("smart", "1")
        .option("bandsteering", "1");
    t.section("radio", "wifi0")
        .option("txpower", "high")
        .option("mumimo", "1")
        .option("cts_rts", "2347")
        .option("htmode", "11ACVHT80")
        .option("dfs", "1");
    t.section("radio", "wifi1")
        .option("txpower", "medium")
        .option("mumimo", "0")
        .option("cts_rts", "2347")
        .option("htmode", "11NGHT40")
        .option("short_preamble", "1");
    t.section("vap", "vap1").option("vap_disabled", "0");
    t.section("vap", "vap2").option("vap_disabled", "0");
    return t.text();
}

std::string system_config(const node_plan &node, const mesh_settings &settings)
{
    return uci_text()
        .section("system")
        .option("hostname", node.central ? settings.cap_hostname : node.hostname)
        .option("timezone", "UTC")
        .text();
}

std::string board_facts(const node_plan &node)
{
    return "SERNO=" + node.serial + "\nMN=" + node.board_model + "\nVERSION=" + node.version +
           "\nBMAC=" + node.base_mac + "\n";
}

std::string network_facts(const mesh_state &mesh, const node_plan &node)
{
    std::ostringstream out;
    out << "# The network of simulated node " << node.name << ": interfaces (name address netmask MAC),\n"
        << "# bridges and reachable neighbours (address interface MAC).\n";
    int highest = node.index;
    for (const auto &n : mesh.nodes)
        highest = std::max(highest, n.plan.index);
    out << "iface " << lan_bridge << " " << node.ip << " " << lan_netmask_for(highest) << " " << node.base_mac << "\n";
    out << "bridge " << lan_bridge << "\n";
    for (const auto &n : mesh.nodes) {
        if (n.plan.index == node.index)
            continue;
        if (node.central || n.plan.central)
            out << "neigh " << n.plan.ip << " " << lan_bridge << " " << n.plan.mesh_mac << "\n";
        if (node.central)
            for (const auto &c : n.plan.clients)
                out << "neigh " << c.ip << " " << lan_bridge << " " << c.mac << "\n";
    }
    return out.str();
}

std::string reporter_state(const mesh_state &mesh, const node_plan &node)
{
    Json::Value state(Json::objectValue);
    Json::Value status(Json::objectValue);
    status["age"] = 0;
    status["ip"] = node.ip;
    // A signal from -40 to -85 dBm, as a router sees its mesh links; it repeats past 15 nodes.
    status["rssi"] = -40 - 3 * (node.index % 16);
    status["fw_upgrade_status"] = 0;
    status["fw_error_code"] = 0;
    state["status"] = status;
    Json::Value uplink(Json::objectValue);
    uplink["mac"] = mesh.central().plan.mac_5g;
    uplink["band"] = 2;
    state["uplink"] = uplink;
    Json::Value radios(Json::arrayValue);
    unsigned base = 1000u * static_cast<unsigned>(node.index);
    for (auto [band, mac] : {std::pair<unsigned, std::string>{2, node.mac_5g}, {1, node.mac_24g}}) {
        Json::Value r(Json::objectValue);
        r["band"] = band;
        r["mac"] = mac;
        r["upload"] = base + 10 * band;
        r["download"] = base + 70 * band;
        radios.append(r);
    }
    state["radios"] = radios;
    state["clients"] = clients_json(reported_clients(node));
    return state_text(state);
}

std::vector<reported_client> reported_clients(const node_plan &node)
{
    std::vector<reported_client> out;
    for (const auto &c : node.clients)
        out.push_back({c.mac, c.band, c.vap, c.upload, c.download});
    return out;
}

bool read_reported_clients(const std::string &state, std::vector<reported_client> &clients)
{
    clients.clear();
    Json::Value v;
    if (!parse_state(state, v))
        return false;
    for (const auto &c : v["clients"]) {
        if (!c.isObject())
            continue;
        auto number = [&](const char *key) { return c[key].isUInt() ? c[key].asUInt() : 0u; };
        clients.push_back({c["mac"].isString() ? c["mac"].asString() : "", number("band"), number("vap"),
                           number("upload"), number("download")});
    }
    return true;
}

std::string with_reported_clients(const std::string &state, const std::vector<reported_client> &clients)
{
    Json::Value v;
    if (!parse_state(state, v))
        return {};
    v["clients"] = clients_json(clients);
    return state_text(v);
}

std::vector<reported_client> node_reported_clients(const mesh_node &node)
{
    std::string text;
    std::vector<reported_client> out;
    if (read_node_file(node, reporter_state_path, text))
        read_reported_clients(text, out);
    return out;
}

bool write_reported_clients(const mesh_node &node, const std::vector<reported_client> &clients)
{
    std::string text;
    if (!read_node_file(node, reporter_state_path, text))
        return false;
    std::string updated = with_reported_clients(text, clients);
    return !updated.empty() && write_node_file(node, reporter_state_path, updated);
}

// The central node's DHCP leases: the satellites and the wireless phones. Laptops have a
// reservation instead; the printer has a static address, known only from the neighbour table.
std::string dhcp_leases(const mesh_state &mesh)
{
    std::ostringstream out;
    auto lease = [&](const std::string &ip, const std::string &mac, const std::string &host) {
        out << "lease " << ip << " {\n  starts 4 2025/01/02 10:00:00;\n  binding state active;\n"
            << "  hardware ethernet " << mac << ";\n  client-hostname \"" << host << "\";\n}\n";
    };
    for (const auto &n : mesh.nodes) {
        if (n.plan.central)
            continue;
        lease(n.plan.ip, n.plan.mesh_mac, n.plan.hostname);
        for (const auto &c : n.plan.clients)
            if (c.band == 2)
                lease(c.ip, c.mac, c.hostname);
    }
    return out.str();
}

std::string dhcp_reservations(const mesh_state &mesh)
{
    std::ostringstream out;
    for (const auto &n : mesh.nodes)
        for (const auto &c : n.plan.clients)
            if (c.band == 1)
                out << "host " << c.ip << " {\nhardware ethernet " << c.mac << ";\n#dev_name \""
                    << c.hostname << "\"\n}\n";
    return out.str();
}

bool build_firmware_image(const mesh_state &mesh, const std::string &version, std::string &error)
{
    const mesh_node &cap = mesh.central();
    if (!write_node_file(cap, "/var/www/firmware/payload.bin",
                         "simulated firmware " + version + "\n")) {
        error = "cannot write the firmware payload";
        return false;
    }
    run_result built = run_on_node(mesh, cap,
                                   {"imgtool", "-e", "-v", version, "-m", cap.plan.board_model, "-i",
                                    "/var/www/firmware/payload.bin", "-o",
                                    "/var/www/firmware/current_fw.img"});
    if (built.status != 0) {
        error = "imgtool could not build the firmware image";
        return false;
    }
    run_result md5 = run_program({"/usr/bin/md5sum", cap.root + "/var/www/firmware/current_fw.img"},
                                 {"PATH=/usr/bin:/bin", "LANG=C"}, 10000);
    if (md5.status != 0 || md5.out.size() < 32) {
        error = "md5sum failed on the firmware image";
        return false;
    }
    if (!write_node_file(cap, "/var/www/firmware/current_fw.img.md5",
                         md5.out.substr(0, 32) + "  current_fw.img\n")) {
        error = "cannot write the image's MD5 file";
        return false;
    }
    return true;
}

bool lay_out_node(const mesh_state &mesh, const mesh_node &node, const mesh_settings &settings,
                  std::string &error)
{
    if (!make_folders(node, error) || !make_links(mesh, node, error) ||
        !write_files(mesh, node, settings, error))
        return false;
    run_result init = run_on_node(mesh, node, {"sysdb_init"});
    if (init.status != 0) {
        error = node.plan.name + ": sysdb_init failed";
        return false;
    }
    if (!node.plan.central)
        return true;
    return write_setup_rows(mesh, error) && build_firmware_image(mesh, node.plan.version, error);
}
