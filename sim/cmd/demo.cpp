// meshsim demo: one narrated run of the whole road on a central node and two satellites.
#include "commands.h"
#include "escape.h"
#include "folder_lock.h"
#include "lifecycle.h"
#include "node_env.h"
#include "redis_view.h"
#include "store_view.h"
#include "trace_pcap.h"
#include "watch.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>

namespace {

// Waits until every satellite is at status 3 in the central node's store, has its clients in
// the clients table and its entry in the Redis report cache.
bool reports_arrived(const mesh_state &mesh)
{
    std::vector<satellite_row> rows;
    std::vector<client_row> clients;
    std::string error;
    if (!read_store(store_file(mesh), rows, clients, error))
        return false;
    std::map<std::string, std::string> hivos;
    if (!read_redis_hash(mesh.redis_port, 0, "hivos", hivos, error))
        return false;
    for (const auto &n : mesh.nodes) {
        if (n.plan.central)
            continue;
        const satellite_row *r = row_of(rows, n.plan.mesh_mac, "");
        if (r == nullptr || r->status != 3 || hivos.count(n.plan.serial) == 0)
            return false;
        for (const auto &c : n.plan.clients) {
            bool found = false;
            for (const auto &row : clients)
                found = found || (row.mac_addr == c.mac && !row.updated_at.empty());
            if (!found)
                return false;
        }
    }
    return true;
}

// What a line of the demo asks of its command: to succeed (or end the demo), to end with a
// given status, or nothing (it only shows).
enum class demo_want { success, fatal, status_3, counted, any };

// One command of a step: what it says before it (when anything), its words as meshsim takes
// them, and what it must come to. The same words are printed and run.
struct demo_line {
    std::string prose{};
    words w{};
    demo_want want = demo_want::success;
    std::string failure{};  // why the demo stops when the command does not come to `want`
    std::string after{};    // said after the command has run
    bool tally = false;   // after it: how many of the counted commands answered
};

// One step: its heading, a wait before its commands, and its commands.
struct demo_step {
    int number = 0;
    std::string title{}, what{};
    std::vector<demo_line> lines{};
    std::function<bool()> wait = nullptr;  // false: the step fails with `wait_failure`
    std::string wait_failure{};
    bool always = false;  // runs even after an earlier step failed
};

// A run of the demo: prints each command as it can be pasted into a shell in the current
// folder ("$ build/bin/meshsim ... --dir DIR", the demo's own folder) and runs it
// with --dir added (before a "--", after which the words are a command).
class demo_run {
public:
    explicit demo_run(const std::string &dir) : dir_(dir) {}

    // Runs `line`; false when it did not come to what it must.
    bool run(const demo_line &line, int &answered)
    {
        if (!line.prose.empty())
            std::printf("%s", line.prose.c_str());
        std::printf("$ %s %s\n", runnable_meshsim().c_str(), shown(with_dir(line.w, true)).c_str());
        std::fflush(stdout);
        words run_words(line.w.begin() + 1, line.w.end());
        int status = run_command(line.w[0], with_dir(run_words, true));
        if (line.want == demo_want::status_3)
            std::printf("(exit status %d)\n", status);
        if (!line.after.empty())
            std::printf("%s", line.after.c_str());
        if (line.want == demo_want::counted && status == 0)
            ++answered;
        if (line.want == demo_want::status_3)
            return status == 3;
        return status == 0 || line.want == demo_want::counted || line.want == demo_want::any;
    }

private:
    words with_dir(words w, bool add) const
    {
        if (!add)
            return w;
        auto dash = std::find(w.begin(), w.end(), "--");
        w.insert(dash, {"--dir", dir_});
        return w;
    }
    // A word as a shell takes it: the mesh folder and paths in it quoted as shown_command quotes
    // them, the demo's own words with '%' left bare too.
    std::string shown(const words &w) const
    {
        std::string out;
        for (const auto &word : w) {
            bool path = word.compare(0, dir_.size(), dir_) == 0;
            out += (out.empty() ? "" : " ") +
                   (path ? shown_command({"x", word}).substr(2) : shell_word(word, "-_.:/=,@[]+%"));
        }
        return out;
    }

    std::string dir_;
};

}  // namespace

int demo_command(command_call &c)
{
    std::string dir = mesh_dir_of(c.args, "demo");
    // A folder where a mesh runs (or is being laid out) is left as it is.
    std::string refusal = own_mesh_refusal(dir);
    if (!refusal.empty())
        return fail(refusal);
    std::string dir_opt = " --dir " + shown_command({"x", dir}).substr(2);
    std::printf("meshsim demo: a central node and two satellites on this host, each a folder under %s\n"
                "running the real hyd substitute, hivo_relay, hivo_reactor, hivo_send and the node\n"
                "platform substitutes. Every step below is one meshsim command you can run by hand.\n",
                dir.c_str());

    // The demo's folder is not the one a plain meshsim command uses: every line it shows names it.
    demo_run run(dir);
    mesh_state mesh;
    std::string error;
    std::string remote = "echo \"hello from $(uci get system.@system[0].hostname), role $(uci get wifi-system.@wifi-system[0].role)\"; exit 3";
    std::string svg = dir + "/trace.svg", pcap = dir + "/trace.pcapng", lua = dissector_path();
    int answered = 0;
    // A remote command with a short time-out on the lossy air; the fourth tells the tally.
    auto lossy_try = [](int i) {
        demo_line l{"", {"exec", "sat2", "--timeout", "3", "--", "echo", "try", std::to_string(i)},
                    demo_want::counted};
        l.tally = i == 4;
        return l;
    };

    words up = {"up", "--satellites", "2"};
    if (c.args.has("--image"))
        up.insert(up.end(), {"--image", c.args.value("--image")});

    std::vector<demo_step> steps = {
        {1, "Bring the mesh up",
         "Each node gets its uci files, board facts, MACs and database; each starts hyd and\n"
         "hivo_relay, which waits for hyd, lets the SON layer settle for 10 s and starts its reactor.",
         {{"", up, demo_want::fatal, "the mesh did not come up"}}},
        {2, "Join the new nodes",
         "The central node sends info_join_offer with its SSID, key, country and mode; the new node\n"
         "answers info_node_identity, the central node records it (\"Add node\") and acks; the new\n"
         "node applies the country, starts role_switch and acks; the central node sets status 1.",
         {{"", {"join"}, demo_want::success, "the new nodes did not join"}}},
        {3, "Reports",
         "Each satellite's reporting service sends info_node_status, info_node_radios and\n"
         "info_node_clients every 10 s; the central node's reactor forwards them to wifi_infod,\n"
         "whose report handler fills the store, the Redis report cache and the clients table.",
         {{"", {"status"}, demo_want::any}},
         [&] {
             air_watch watch(mesh, true, false);
             return wait_for([&] { return reports_arrived(mesh); }, 40, &watch);
         },
         "the satellites' reports did not fill the store and the cache"},
        {4, "A remote command",
         "hivo_send on the central node sends action_run_command; the satellite's reactor runs\n"
         "it through its own hivo_send, which sends action_command_result back into the FIFO\n"
         "of the waiting tool. Output and exit status come back.",
         {{"", {"exec", "sat1", "--", remote}, demo_want::status_3,
           "the remote command did not come back with its exit status"}}},
        {5, "Push Wi-Fi settings",
         "The central node's settings change (new SSID, version + 1); wifi_settings goes to every\n"
         "reporting satellite, whose reactor applies it radio by radio through radio_apply.",
         {{"", {"push-settings", "--ssid", "Hivo Home 5G", "--channel-5g", "44"}, demo_want::success,
           "the settings were not applied on both satellites"}}},
        {6, "Firmware upgrade",
         "sat2 runs an older firmware than the central node's image. Its next status report makes\n"
         "the central node's report handler check the image and send action_fw_upgrade; sat2\n"
         "runs image_fetch, then node_flash, and comes back with the new firmware.",
         {{"", {"upgrade", "sat2"}, demo_want::success, "the upgrade did not go through"}}},
        {7, "Crashes and the recovery",
         "hyd of sat1 crashes: the relay's SON library waits for the next hyd, and the relay's\n"
         "watchdog starts hyd again within 10 s; the relay and its reactor go on.",
         {{"", {"kill", "sat1", "hyd", "--signal", "KILL"}, demo_want::success, "sat1 did not recover"},
          {"\nThe reactor of sat2 stops: the relay's watchdog finds it gone within 10 s and stops\n"
           "the relay; the keeper (the node's process supervisor) starts the relay again, which\n"
           "settles 10 s and starts a new reactor.\n",
           {"kill", "sat2", "reactor"}, demo_want::success, "sat2 did not recover"}}},
        {8, "A lossy air",
         "40% of the frames in the air are lost: a remote command needs two frames to cross\n"
         "(action_run_command and action_command_result), so many of them time out. Lost\n"
         "frames show in the trace.",
         {{"", {"loss", "40%"}, demo_want::any}, lossy_try(1), lossy_try(2), lossy_try(3), lossy_try(4),
          {"", {"loss", "0"}, demo_want::any}}},
        {9, "The mesh now", "The store, the clients and the report cache; the frames that crossed the air.",
         {{"", {"status"}, demo_want::any},
          {"", {"trace", "--no-reports", "--last", "40"}, demo_want::any},
          {"", {"trace", "--no-reports", "--svg", svg}, demo_want::any, "",
           "Open it in a browser: the sequence diagram of every frame but the node reports,\n"
           "with the commands above marked on it.\n"},
          {"", {"trace", "--pcap", pcap}, demo_want::any, "",
           "Open " + pcap + " in Wireshark with the mesh dissector, every frame field by field:\n"
           "  wireshark -X lua_script:" + lua + " " + pcap + "\n"
           "  (or tshark -X lua_script:" + lua + " -r " + pcap + " -V)\n"}},
         nullptr, "", true},
    };
    if (!c.args.flag("--keep"))
        steps.push_back({10, "Down", "Every process of the mesh stops; the node folders stay for a look at their logs.",
                         {{"", {"down"}, demo_want::success, ""}}, nullptr, "", true});

    bool ok = true;
    auto step_failed = [&](const std::string &what) {
        std::printf("\nThe demo stops here: %s\n", what.c_str());
        ok = false;
    };
    for (const auto &step : steps) {
        if (!ok && !step.always)
            continue;
        std::printf("\n== %d. %s\n%s\n", step.number, step.title.c_str(), step.what.c_str());
        std::fflush(stdout);
        if (step.wait && !step.wait()) {
            step_failed(step.wait_failure);
            continue;
        }
        for (const auto &line : step.lines) {
            bool done = run.run(line, answered);
            if (line.tally)
                std::printf("(%d of 4 answered)\n", answered);
            if (!done) {
                if (line.failure.empty())
                    ok = false;
                else
                    step_failed(line.failure);
                if (line.want == demo_want::fatal) {
                    // An up that lost the folder to another one leaves that one's mesh alone.
                    if (!folder_locked(dir))
                        run_command("down", {"-q", "--dir", dir});
                    return 1;
                }
                break;
            }
            if (step.number == 1 && !mesh.load(dir, error)) {
                step_failed(error);
                run_command("down", {"-q", "--dir", dir});
                return 1;
            }
        }
    }
    if (c.args.flag("--keep"))
        std::printf("\nThe mesh keeps running (meshsim down%s stops it).\n", dir_opt.c_str());
    std::printf("\n%s\n", ok ? "The demo ran through." : "The demo did not run through (see above).");
    return ok ? 0 : 1;
}
