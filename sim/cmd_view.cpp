// meshsim status and trace: what the mesh looks like, and what crossed its air.
#include "commands.h"

#include "board_facts.h"
#include "escape.h"
#include "lifecycle.h"
#include "node_env.h"
#include "redis_view.h"
#include "store_view.h"
#include "table.h"
#include "trace.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Shows a mesh to the user: its nodes, clients and report cache as tables, the frames of its air
// as a list or an SVG diagram, and the environment of one node as shell export lines. Each command
// goes through the same steps: parse the words, answer a help request, check the arguments, load
// the mesh, then gather and print. Help comes before the loading, so it works when no mesh is
// there. A bad command line ends with 2, and a mesh, node or output file that cannot be used with
// 1. The small functions at the top turn stored codes and raw values into the words of the status
// tables.
bool wants_help(const command_args &a, const std::string &name)
{
    if (a.flag("--help") || a.flag("-h")) {
        // Written with fputs because help texts can contain percent signs, which printf would take
        // for conversions.
        std::fputs(help_text(name).c_str(), stdout);
        return true;
    }
    return false;
}

// Keeps the number in front of the word, so the column can be compared with the store; a value
// without a word here, such as 2, is shown as the bare number.
std::string status_word(long status)
{
    switch (status) {
    case 0: return "0 set up";
    case 1: return "1 joined";
    case 3: return "3 reporting";
    default: return std::to_string(status);
    }
}

// Reads the node's facts file again on each call; a key that is not in it gives an empty cell.
std::string board_fact(const mesh_node &node, const std::string &key)
{
    std::string facts;
    read_node_file(node, board_facts_path, facts);
    // The leading :: is needed: inside this function the plain name means the function itself,
    // which takes a node, and not the one that searches a text.
    return ::board_fact(facts, key).value_or("");
}

// Each daemon has a fixed place, and one that is not running leaves a "-" there. A central node
// without its reactor thus reads "hyd relay - wifi_infod redis".
std::string daemons_of(const node_processes &procs, bool central)
{
    // The first of each pair is the process name to look for, the second the word to show.
    std::vector<std::pair<const char *, const char *>> wanted = {
        {"hyd", "hyd"}, {"hivo_relay", "relay"}, {"hivo_reactor", "reactor"}};
    if (central) {
        wanted.push_back({"wifi_infod", "wifi_infod"});
        wanted.push_back({"redis-server", "redis"});
    } else {
        wanted.push_back({"node_reporter", "reporter"});
    }
    std::string out;
    for (const auto &[comm, word] : wanted)
        out += (out.empty() ? "" : " ") + std::string(procs.has(comm) ? word : "-");
    return out;
}

// "upload/download" of a meta_data object {"upload":"10","download":"20"}.
std::string traffic(const std::string &meta)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errs;
    std::istringstream in(meta);
    // Text that is empty, broken or not an object is shown as it came. The object test has to
    // precede isMember, which does not accept other kinds of value.
    if (meta.empty() || !Json::parseFromStream(builder, in, &v, &errs) || !v.isObject())
        return meta;
    // One of the two is enough: a missing member reads as null and then as an empty string, so
    // {"upload":"10"} gives "10/".
    if (v.isMember("upload") || v.isMember("download"))
        return v["upload"].asString() + "/" + v["download"].asString();
    return meta;
}

std::string connection_word(const std::string &type)
{
    if (type == "1")
        return "wired";
    if (type == "2")
        return "wireless";
    if (type == "3")
        return "backhaul";
    return type;
}

}  // namespace

int cmd_status(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("status", w, {}, {}, a))
        return 2;
    if (wants_help(a, "status"))
        return 0;
    if (!a.positional().empty()) {
        std::fprintf(stderr, "meshsim status: unexpected argument\n%s", help_text("status").c_str());
        return 2;
    }
    mesh_state mesh;
    if (!load_mesh(a, mesh))
        return 1;
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    // A failed read does not end the command: the nodes and their daemons are still listed, and
    // the reason follows below the table.
    bool have_store = read_store(node_file(mesh.central(), "/etc/system/database/system.db"), rows,
                                 clients, error);
    // Rows refer to their upstream node, and clients to their satellite, by row id. A row whose
    // MAC belongs to no node of the mesh gets a name such as "row 7".
    std::map<long, std::string> name_of_row;
    for (const auto &r : rows)
        name_of_row[r.id] = mesh.find_by_mac(r.mac_bh) ? mesh.name_of_mac(r.mac_bh) : "row " + std::to_string(r.id);

    auto scan = scan_processes();
    // Redis is added under the name daemons_of looks for and with the central node's root, so that
    // it counts as one of that node's processes. A pid of 0 adds nothing.
    if (pid_t redis = redis_pid(mesh.dir))
        scan.push_back(process_info{redis, "redis-server", mesh.central().root, "", 0, 0});
    text_table nodes({"NODE", "ROLE", "MESH MAC", "SERIAL", "FIRMWARE", "STORE", "IP", "UPSTREAM", "DAEMONS"});
    for (const auto &n : mesh.nodes) {
        // Without a row for the node, r is null and the store, IP and upstream columns show "-".
        const satellite_row *r = row_of(rows, n.plan.mesh_mac, n.plan.serial);
        std::string upstream = "-";
        if (r && r->upnode_id != 0)
            upstream = (name_of_row.count(r->upnode_id) ? name_of_row[r->upnode_id] : "row " + std::to_string(r->upnode_id)) +
                       (r->upnode_conn_intf.empty() ? "" : " via " + r->upnode_conn_intf);
        nodes.add({n.plan.name, node_uci_get(mesh, n, "wifi-system.@wifi-system[0].role"), n.plan.mesh_mac,
                   n.plan.serial, board_fact(n, "VERSION"), r ? status_word(r->status) : "-",
                   r && !r->ip.empty() ? r->ip : "-", upstream, daemons_of(processes_of(scan, n), n.plan.central)});
    }
    std::printf("Nodes (the store is the central node's satellites table)\n%s", nodes.render("  ").c_str());
    if (!have_store)
        std::printf("  (the central node's store cannot be read: %s)\n", error.c_str());

    text_table ct({"CLIENT", "HOST NAME", "IP", "INTERFACE", "NODE", "TYPE", "STATUS", "UP/DOWN"});
    for (const auto &c : clients)
        ct.add({c.mac_addr, c.hostname, c.ip, c.connect_iface,
                c.satellite_id && name_of_row.count(c.satellite_id) ? name_of_row[c.satellite_id] : std::to_string(c.satellite_id),
                connection_word(c.connection_type), std::to_string(c.status), traffic(c.meta_data)});
    std::printf("\nClients (the central node's clients table)\n");
    if (ct.size())
        std::printf("%s", ct.render("  ").c_str());
    else
        std::printf("  none yet: satellites report their clients every 10 s once they have joined\n");

    std::map<std::string, std::string> hivos, cached;
    std::string redis_error;
    // The second hash is read just when the first succeeded, so redis_error still tells of the
    // read that failed.
    if (read_redis_hash(mesh.redis_port, 0, "hivos", hivos, redis_error) &&
        read_redis_hash(mesh.redis_port, 0, "clients", cached, redis_error)) {
        std::printf("\nReport cache (Redis 127.0.0.1:%d, database 0): %zu node%s in \"hivos\", %zu client%s in \"clients\"\n",
                    mesh.redis_port, hivos.size(), hivos.size() == 1 ? "" : "s", cached.size(),
                    cached.size() == 1 ? "" : "s");
        for (const auto &[serial, value] : hivos) {
            // The cache is keyed by serial; one that no node of the mesh has is shown itself.
            std::string who = serial;
            for (const auto &n : mesh.nodes)
                if (n.plan.serial == serial)
                    who = n.plan.name;
            std::printf("  %-6s %s\n", who.c_str(), value.c_str());
        }
    } else {
        std::printf("\nReport cache: the central node's Redis cannot be read (%s)\n", redis_error.c_str());
    }
    return 0;
}

int cmd_trace(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("trace", w, {"--svg", "--last"}, {"--no-reports"}, a))
        return 2;
    if (wants_help(a, "trace"))
        return 0;
    // 0 stands for no limit; it cannot be typed, as the option accepts 1 to 1000000.
    long last = 0;
    if (!a.number("--last", 1, 1000000, last) || !a.positional().empty()) {
        std::fprintf(stderr, "meshsim trace: %s\n%s", a.ok() ? "unexpected argument" : a.error().c_str(),
                     help_text("trace").c_str());
        return 2;
    }
    mesh_state mesh;
    if (!load_mesh(a, mesh))
        return 1;
    std::vector<trace_frame> frames;
    // Reports are dropped before --last is applied, so --last 10 --no-reports gives ten other
    // frames, if there are that many.
    for (const auto &f : read_trace(mesh.trace_file()))
        if (!a.flag("--no-reports") || !is_report(f))
            frames.push_back(f);
    // Keeps the newest frames: of 250 with --last 100, the first 150 go. The size test also keeps
    // end() - last from pointing before the first frame.
    if (last > 0 && frames.size() > static_cast<size_t>(last))
        frames.erase(frames.begin(), frames.end() - last);
    auto namer = [&](const std::string &mac) { return mesh.name_of_mac(mac); };
    if (!a.has("--svg")) {
        std::fputs(render_trace_text(frames, namer, mesh.started).c_str(), stdout);
        return 0;
    }
    std::vector<std::string> lanes;
    // Every node gets a lane, in mesh order, even if it sent nothing.
    for (const auto &n : mesh.nodes)
        lanes.push_back(n.plan.name);
    std::string title = "meshsim: " + std::to_string(frames.size()) + " frames in the air of " + mesh.dir;
    std::string file = a.value("--svg");
    std::ofstream out(file, std::ios::trunc);
    out << render_trace_svg(frames, namer, mesh.started, lanes, title);
    // The flush pushes buffered bytes out before success is reported, so a full disk is noticed
    // here; a file that could not be opened fails the same test.
    if (!out.flush())
        return fail("cannot write " + file);
    std::printf("%s: sequence diagram of %zu frames\n", file.c_str(), frames.size());
    return 0;
}

int cmd_env(const words &w)
{
    command_args a({}, {}, {});
    if (!parse_command("env", w, {}, {}, a))
        return 2;
    if (wants_help(a, "env"))
        return 0;
    if (a.positional().size() != 1) {
        std::fprintf(stderr, "meshsim env: env takes one node\n%s", help_text("env").c_str());
        return 2;
    }
    mesh_state mesh;
    if (!load_mesh(a, mesh))
        return 1;
    const mesh_node *node = node_arg(mesh, a.positional()[0]);
    if (node == nullptr)
        return 1;
    for (const auto &var : node_environment(mesh, *node)) {
        // Splits at the first "=", so a value may hold more of them: A=b=c exports b=c as A.
        // Quoting keeps the value one word when a shell evaluates the line.
        size_t eq = var.find('=');
        std::printf("export %s=%s\n", var.substr(0, eq).c_str(), shell_quoted(var.substr(eq + 1)).c_str());
    }
    return 0;
}
