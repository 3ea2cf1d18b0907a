// meshsim status and trace: what the mesh looks like, and what crossed its air.
#include "commands.h"

#include "escape.h"
#include "lifecycle.h"
#include "node_env.h"
#include "redis_view.h"
#include "store_view.h"
#include "table.h"
#include "trace.h"
#include "trace_pcap.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

std::string status_word(long status)
{
    switch (status) {
    case 0: return "0 set up";
    case 1: return "1 joined";
    case 3: return "3 reporting";
    default: return std::to_string(status);
    }
}

std::string daemons_of(const node_processes &procs, bool central)
{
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
    if (meta.empty() || !Json::parseFromStream(builder, in, &v, &errs) || !v.isObject())
        return meta;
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

// The frames as a pcapng capture in `file` ("-": standard output); with `follow` (the trace
// offset after `frames`) the frames that cross the air from then on too.
int trace_pcap(const mesh_state &mesh, const std::string &file, const std::vector<trace_frame> &frames,
               size_t *follow, const std::function<bool(const trace_frame &)> &wanted)
{
    bool to_stdout = file == "-";
    std::FILE *out = to_stdout ? stdout : std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return fail("cannot write " + file);
    auto namer = [&](const std::string &mac) { return mesh.name_of_mac(mac); };
    pcapng_writer pcap(out);
    for (const auto &n : mesh.nodes)  // every node's interface, in the mesh's order
        pcap.interface(n.plan.name);
    for (const auto &f : frames)
        write_pcap_frame(pcap, f, namer);
    size_t count = frames.size();
    if (follow && pcap.ok())
        follow_trace(mesh.trace_file(), *follow, [&](const trace_frame &f) {
            if (wanted(f))
                count += write_pcap_frame(pcap, f, namer);
            return pcap.ok();
        });
    bool written = pcap.ok();
    if (!to_stdout)
        written = std::fclose(out) == 0 && written;
    if (!written && !(follow && to_stdout))  // a live reader that goes away ends the stream
        return fail("cannot write " + file);
    if (!to_stdout)
        std::printf("%s: pcapng capture of %zu frames\n", file.c_str(), count);
    return 0;
}

}  // namespace

int status_command(command_call &c)
{
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    bool have_store = read_store(store_file(mesh), rows,
                                 clients, error);
    std::map<long, std::string> name_of_row;
    for (const auto &r : rows)
        name_of_row[r.id] = mesh.find_by_mac(r.mac_bh) ? mesh.name_of_mac(r.mac_bh) : "row " + std::to_string(r.id);

    auto scan = scan_processes();
    if (pid_t redis = redis_pid(mesh.dir))
        scan.push_back(process_info{redis, "redis-server", mesh.central().root, "", 0, 0});
    text_table nodes({"NODE", "ROLE", "PROCESSOR", "MESH MAC", "SERIAL", "FIRMWARE", "STORE", "IP", "UPSTREAM", "DAEMONS"});
    for (const auto &n : mesh.nodes) {
        const satellite_row *r = row_of(rows, n.plan.mesh_mac, n.plan.serial);
        std::string upstream = "-";
        if (r && r->upnode_id != 0)
            upstream = (name_of_row.count(r->upnode_id) ? name_of_row[r->upnode_id] : "row " + std::to_string(r->upnode_id)) +
                       (r->upnode_conn_intf.empty() ? "" : " via " + r->upnode_conn_intf);
        nodes.add({n.plan.name, node_uci_get(mesh, n, "wifi-system.@wifi-system[0].role"), n.plan.processor, n.plan.mesh_mac,
                   n.plan.serial, node_board_fact(n, "VERSION"), r ? status_word(r->status) : "-",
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
    if (read_redis_hash(mesh.redis_port, 0, "hivos", hivos, redis_error) &&
        read_redis_hash(mesh.redis_port, 0, "clients", cached, redis_error)) {
        std::printf("\nReport cache (Redis 127.0.0.1:%d, database 0): %zu node%s in \"hivos\", %zu client%s in \"clients\"\n",
                    mesh.redis_port, hivos.size(), hivos.size() == 1 ? "" : "s", cached.size(),
                    cached.size() == 1 ? "" : "s");
        for (const auto &[serial, value] : hivos) {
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

namespace {

// "12.5" to 12.5 when the whole text is a number of seconds from 0 on.
bool parse_seconds(const std::string &text, double &out)
{
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= 0) || v > 1e9)
        return false;
    out = v;
    return true;
}

// The file of page `k` of `pages`: FILE itself for a single page, else FILE-k.svg.
std::string page_file(const std::string &file, size_t k, size_t pages)
{
    if (pages == 1)
        return file;
    std::string stem = file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0 ? file.substr(0, file.size() - 4) : file;
    return stem + "-" + std::to_string(k + 1) + ".svg";
}

// The diagram of `frames` and `events` in pages of at most `per_page` frames: FILE, or FILE-1.svg,
// FILE-2.svg ... Result: the exit status.
int write_svg_pages(const mesh_state &mesh, const std::vector<trace_frame> &frames,
                    const std::vector<trace_event> &events, const std::string &file, size_t per_page,
                    size_t reports_left_out)
{
    std::vector<std::string> lanes;
    for (const auto &n : mesh.nodes)
        lanes.push_back(n.plan.name);
    auto namer = [&](const std::string &mac) { return mesh.name_of_mac(mac); };
    auto pages = page_trace(frames, events, per_page);
    for (size_t k = 0; k < pages.size(); ++k) {
        const auto &p = pages[k];
        std::string title = "meshsim: " + std::to_string(p.frames.size()) + " frames in the air of " + mesh.dir;
        if (!p.frames.empty()) {
            char span[64];
            std::snprintf(span, sizeof span, ", %.1f s to %.1f s", p.frames.front().time - mesh.started,
                          p.frames.back().time - mesh.started);
            title += span;
        }
        if (pages.size() > 1)
            title += " (page " + std::to_string(k + 1) + " of " + std::to_string(pages.size()) + ")";
        if (reports_left_out)
            title += "; " + std::to_string(reports_left_out) + " node reports left out";
        std::string name = page_file(file, k, pages.size());
        std::ofstream out(name, std::ios::trunc);
        out << render_trace_svg(p.frames, namer, mesh.started, lanes, title, p.events);
        if (!out.flush())
            return fail("cannot write " + name);
        std::printf("%s: sequence diagram of %zu frames\n", name.c_str(), p.frames.size());
    }
    return 0;
}

}  // namespace

int trace_command(command_call &c)
{
    long last = c.number("--last", 0), per_page = c.number("--per-page", 200);
    double from = 0, to = 1e9;
    auto bad = [&](const std::string &why) { return c.usage(why); };
    if (c.args.has("--svg") && (c.args.has("--pcap") || c.args.flag("--follow")))
        return bad("--svg goes with neither --pcap nor --follow");
    if ((c.args.has("--from") && !parse_seconds(c.args.value("--from"), from)) ||
        (c.args.has("--to") && !parse_seconds(c.args.value("--to"), to)) || from > to)
        return bad("--from and --to take seconds since up (12.5), --from not after --to");
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    auto wanted = [&](const trace_frame &f) { return !c.args.flag("--no-reports") || !is_report(f); };
    size_t offset = 0;
    std::vector<trace_frame> frames;
    size_t reports_left_out = 0;
    for (const auto &f : read_trace_window(mesh.trace_file(), offset)) {
        double t = f.time - mesh.started;
        if (t < from || t > to)
            continue;
        if (wanted(f))
            frames.push_back(f);
        else
            ++reports_left_out;
    }
    if (last > 0 && frames.size() > static_cast<size_t>(last))
        frames.erase(frames.begin(), frames.end() - last);
    auto namer = [&](const std::string &mac) { return mesh.name_of_mac(mac); };
    if (c.args.has("--pcap"))
        return trace_pcap(mesh, c.args.value("--pcap"), frames, c.args.flag("--follow") ? &offset : nullptr, wanted);
    if (!c.args.has("--svg")) {
        std::fputs(render_trace_text(frames, namer, mesh.started).c_str(), stdout);
        std::fflush(stdout);
        if (c.args.flag("--follow"))
            follow_trace(mesh.trace_file(), offset, [&](const trace_frame &f) {
                if (wanted(f))
                    std::printf("%s\n", render_trace_line(f, namer, mesh.started).c_str());
                return std::fflush(stdout) == 0 && !std::ferror(stdout);
            });
        return 0;
    }
    std::vector<trace_event> events;
    // The events of the same stretch of time (with --last, from its first frame on).
    double first = mesh.started + from, end = mesh.started + to;
    if (last > 0 && !frames.empty())
        first = std::max(first, frames.front().time);
    for (const auto &e : read_events(mesh.events_file()))
        if (e.time >= first && e.time <= end)
            events.push_back(e);
    return write_svg_pages(mesh, frames, events, c.args.value("--svg"), static_cast<size_t>(per_page),
                           reports_left_out);
}

int env_command(command_call &c)
{
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node *node = c.node;
    std::fputs(export_lines(node_environment(mesh, *node)).c_str(), stdout);
    return 0;
}

std::string export_lines(const std::vector<std::string> &env)
{
    std::string out;
    for (const auto &var : env) {
        size_t eq = var.find('=');
        std::string name = var.substr(0, eq), value = var.substr(eq + 1);
        // The shell keeps the rest of its own PATH after the node's folders.
        std::string keep;
        if (name == "PATH") {
            value = value.substr(0, value.find(':'));
            keep = ":\"$PATH\"";
        }
        out += "export " + name + "=" + shell_quoted(value) + keep + "\n";
    }
    return out;
}
