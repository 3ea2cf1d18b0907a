// meshsim demo: one narrated run of the whole road on a central node and two satellites.
#include "commands.h"
#include "lifecycle.h"
#include "node_env.h"
#include "redis_view.h"
#include "store_view.h"
#include "trace_pcap.h"
#include "watch.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

void heading(int step, const std::string &title, const std::string &what)
{
    // The flush below puts the heading on the screen before a step that may run for many seconds,
    // even when standard output is a pipe and therefore fully buffered.
    std::printf("\n== %d. %s\n%s\n", step, title.c_str(), what.c_str());
    std::fflush(stdout);
}

// A meshsim command line as it can be pasted into a shell in the current folder.
void shell_line(const std::string &line)
{
    // The line must begin with "meshsim": its first seven characters are cut off and the runnable
    // path takes their place, so "meshsim join" becomes that path followed by " join". A line
    // shorter than the word would make substr() throw.
    std::printf("$ %s%s\n", runnable_meshsim().c_str(), line.substr(std::string("meshsim").size()).c_str());
    std::fflush(stdout);
}

// Waits until every satellite is at status 3 in the central node's store, has its clients in
// the clients table and its entry in the Redis report cache.
bool reports_arrived(const mesh_state &mesh)
{
    // Any failure to read the store or the cache counts as "not yet": demo_command() polls this
    // through wait_for(), so the error text is dropped and the next poll tries again.
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(store_file(mesh), rows, clients, error))
        return false;
    std::map<std::string, std::string> hivos;
    if (!read_redis_hash(mesh.redis_port, 0, "hivos", hivos, error))
        return false;
    // The central node is skipped, as the checks below are about satellites. A single satellite
    // that is not ready ends the check at once with false.
    for (const auto &n : mesh.nodes) {
        if (n.plan.central)
            continue;
        const satellite_row *r = row_of(rows, n.plan.mesh_mac, "");
        // The report cache is keyed by serial number while the store row is found by mesh MAC, so
        // a satellite passes only when both places know it.
        if (r == nullptr || r->status != 3 || hivos.count(n.plan.serial) == 0)
            return false;
        for (const auto &c : n.plan.clients) {
            bool found = false;
            // A row in the clients table is not enough: updated_at must be filled too, or the
            // client does not count as reported.
            for (const auto &row : clients)
                found = found || (row.mac_addr == c.mac && !row.updated_at.empty());
            if (!found)
                return false;
        }
    }
    return true;
}

}  // namespace

// Steps 3 to 8 run only while ok is true, so the first failure skips the steps after it. Step 9
// and the shutdown still run, which shows the state the mesh was left in and stops its processes.
// Only a failed start or an unloadable mesh state returns early, after a quiet down. The return
// value is 0 only when no step and no shutdown failed.
int demo_command(command_call &c)
{
    std::string dir = mesh_dir_of(c.args);
    words d = {"--dir", dir};
    // The command's words with --dir added (before a "--", after which the words are a command).
    auto with = [&](words first) {
        // The options must not land behind "--", where they would become part of the remote
        // command: {"sat1", "--", cmd} turns into {"sat1", "--dir", dir, "--", cmd}. Without a
        // "--", find() gives the end and they are appended.
        auto dash = std::find(first.begin(), first.end(), "--");
        first.insert(dash, d.begin(), d.end());
        return first;
    };
    // The printed lines carry --dir only if the user gave it, while the calls themselves pass the
    // folder each time. The dummy first word "x" lets shown_command() write the folder as an
    // argument, and substr(2) takes "x " off again.
    std::string dir_opt = c.args.has("--dir") ? " --dir " + shown_command({"x", dir}).substr(2) : "";
    std::printf("meshsim demo: a central node and two satellites on this host, each a folder under %s\n"
                "running the real hyd substitute, hivo_relay, hivo_reactor, hivo_send and the node\n"
                "platform substitutes. Every step below is one meshsim command you can run by hand.\n",
                dir.c_str());

    bool ok = true;
    auto step_failed = [&](const std::string &what) {
        std::printf("\nThe demo stops here: %s\n", what.c_str());
        ok = false;
    };

    heading(1, "Bring the mesh up",
            "Each node gets its uci files, board facts, MACs and database; each starts hyd and\n"
            "hivo_relay, which waits for hyd, lets the SON layer settle for 10 s and starts its reactor.");
    shell_line("meshsim up --satellites 2" + dir_opt);
    // A start that fails half way can leave processes behind, hence the down before returning.
    if (cmd_up(with({"--satellites", "2"})) != 0) {
        step_failed("the mesh did not come up");
        cmd_down(with({"-q"}));
        return 1;
    }
    mesh_state mesh;
    std::string error;
    // The state can be loaded only now, after up has laid out the mesh; reports_arrived() and the
    // watch of step 3 work on it.
    if (!mesh.load(dir, error)) {
        step_failed(error);
        cmd_down(with({"-q"}));
        return 1;
    }

    heading(2, "Join the new nodes",
            "The central node sends info_join_offer with its SSID, key, country and mode; the new node\n"
            "answers info_node_identity, the central node records it (\"Add node\") and acks; the new\n"
            "node applies the country, starts role_switch and acks; the central node sets status 1.");
    shell_line("meshsim join" + dir_opt);
    if (ok && cmd_join(d) != 0)
        step_failed("the new nodes did not join");

    if (ok) {
        heading(3, "Reports",
                "Each satellite's reporting service sends info_node_status, info_node_radios and\n"
                "info_node_clients every 10 s; the central node's reactor forwards them to wifi_infod,\n"
                "whose report handler fills the store, the Redis report cache and the clients table.");
        air_watch watch(mesh, true, false);
        // wait_for() asks reports_arrived() again until it holds or the limit of 40 is reached.
        // The status tables are shown only on success.
        if (!wait_for([&] { return reports_arrived(mesh); }, 40, &watch))
            step_failed("the satellites' reports did not fill the store and the cache");
        else {
            shell_line("meshsim status" + dir_opt);
            cmd_status(d);
        }
    }

    if (ok) {
        heading(4, "A remote command",
                "hivo_send on the central node sends action_run_command; the satellite's reactor runs\n"
                "it through its own hivo_send, which sends action_command_result back into the FIFO\n"
                "of the waiting tool. Output and exit status come back.");
        // The text must hold no single quote, because the printed line wraps it in single quotes.
        // These keep the pasting shell from expanding $(uci ...), so that the names are looked up
        // on sat1.
        std::string cmd = "echo \"hello from $(uci get system.@system[0].hostname), role $(uci get wifi-system.@wifi-system[0].role)\"; exit 3";
        shell_line("meshsim exec sat1" + dir_opt + " -- '" + cmd + "'");
        int status = cmd_exec(with({"sat1", "--", cmd}));
        std::printf("(exit status %d)\n", status);
        // Status 3 can be told from a plain success (0) and from a time-out (255), so getting it
        // back shows that the remote command's own exit status made the trip.
        if (status != 3)
            step_failed("the remote command did not come back with its exit status");
    }

    if (ok) {
        heading(5, "Push Wi-Fi settings",
                "The central node's settings change (new SSID, version + 1); wifi_settings goes to every\n"
                "reporting satellite, whose reactor applies it radio by radio through radio_apply.");
        shell_line("meshsim push-settings --ssid 'Hivo Home 5G' --channel-5g 44" + dir_opt);
        // The SSID is one word here despite its spaces; only the printed line above needs quotes
        // around it.
        if (cmd_push_settings(with({"--ssid", "Hivo Home 5G", "--channel-5g", "44"})) != 0)
            step_failed("the settings were not applied on both satellites");
    }

    if (ok) {
        heading(6, "Firmware upgrade",
                "sat2 runs an older firmware than the central node's image. Its next status report makes\n"
                "the central node's report handler check the image and send action_fw_upgrade; sat2\n"
                "runs image_fetch, then node_flash, and comes back with the new firmware.");
        shell_line("meshsim upgrade sat2" + dir_opt);
        if (cmd_upgrade(with({"sat2"})) != 0)
            step_failed("the upgrade did not go through");
    }

    if (ok) {
        heading(7, "Crashes and the recovery",
                "hyd of sat1 crashes: the relay's SON library waits for the next hyd, and the relay's\n"
                "watchdog starts hyd again within 10 s; the relay and its reactor go on.");
        shell_line("meshsim kill sat1 hyd --signal KILL" + dir_opt);
        // KILL cannot be caught, so hyd gets no chance to clean up and ends as it would in a
        // crash.
        if (cmd_kill(with({"sat1", "hyd", "--signal", "KILL"})) != 0)
            step_failed("sat1 did not recover");
    }
    if (ok) {
        std::printf("\nThe reactor of sat2 stops: the relay's watchdog finds it gone within 10 s and stops\n"
                    "the relay; the keeper (the node's process supervisor) starts the relay again, which\n"
                    "settles 10 s and starts a new reactor.\n");
        shell_line("meshsim kill sat2 reactor" + dir_opt);
        if (cmd_kill(with({"sat2", "reactor"})) != 0)
            step_failed("sat2 did not recover");
    }

    if (ok) {
        heading(8, "A lossy air",
                "40% of the frames in the air are lost: a remote command needs two frames to cross\n"
                "(action_run_command and action_command_result), so many of them time out. Lost\n"
                "frames show in the trace.");
        shell_line("meshsim loss 40%" + dir_opt);
        cmd_loss(with({"40%"}));
        // The count is shown but not judged. If each frame survives with 0.6, a command and its
        // answer both arrive with 0.6 * 0.6 = 0.36, so one or two answers out of four are usual
        // and none at all is no failure.
        int answered = 0;
        for (int i = 1; i <= 4; ++i) {
            shell_line("meshsim exec sat2 --timeout 3" + dir_opt + " -- echo try " + std::to_string(i));
            // echo ends with 0, so a 0 here means that the answer came back; a time-out gives 255.
            if (cmd_exec(with({"sat2", "--timeout", "3", "--", "echo", "try", std::to_string(i)})) == 0)
                ++answered;
        }
        std::printf("(%d of 4 answered)\n", answered);
        shell_line("meshsim loss 0" + dir_opt);
        // The loss has to be taken back before going on, or the frames of a mesh kept with --keep
        // would go on being lost.
        cmd_loss(with({"0"}));
    }

    heading(9, "The mesh now", "The store, the clients and the report cache; the frames that crossed the air.");
    shell_line("meshsim status" + dir_opt);
    cmd_status(d);
    shell_line("meshsim trace --no-reports --last 40" + dir_opt);
    cmd_trace(with({"--no-reports", "--last", "40"}));
    std::string svg = dir + "/trace.svg";
    shell_line("meshsim trace --no-reports --svg " + shown_command({"x", svg}).substr(2) + dir_opt);
    cmd_trace(with({"--no-reports", "--svg", svg}));
    std::printf("Open it in a browser: the sequence diagram of every frame but the node reports,\n"
                "with the commands above marked on it.\n");
    std::string pcap = dir + "/trace.pcapng";
    shell_line("meshsim trace --pcap " + shown_command({"x", pcap}).substr(2) + dir_opt);
    cmd_trace(with({"--pcap", pcap}));
    std::string lua = dissector_path();
    std::printf("Open %s in Wireshark with the mesh dissector, every frame field by field:\n"
                "  wireshark -X lua_script:%s %s\n"
                "  (or tshark -X lua_script:%s -r %s -V)\n",
                pcap.c_str(), lua.c_str(), pcap.c_str(), lua.c_str(), pcap.c_str());

    // This holds after a failed step too: with --keep the mesh stays up for a look, and the exit
    // status still tells of the failure.
    if (c.args.flag("--keep")) {
        std::printf("\nThe mesh keeps running (meshsim down%s stops it).\n", dir_opt.c_str());
    } else {
        heading(10, "Down", "Every process of the mesh stops; the node folders stay for a look at their logs.");
        shell_line("meshsim down" + dir_opt);
        // A shutdown that fails turns an otherwise good run into a failed one.
        if (cmd_down(d) != 0)
            ok = false;
    }
    std::printf("\n%s\n", ok ? "The demo ran through." : "The demo did not run through (see above).");
    return ok ? 0 : 1;
}
