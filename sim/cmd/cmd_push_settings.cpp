// meshsim push-settings: changes the central node's Wi-Fi settings and follows them to every
// satellite that has joined.
#include "commands.h"

#include "node_env.h"
#include "node_log.h"
#include "watch.h"
#include "wifi_values.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

constexpr size_t SSID_MAX = 32;

bool uci_set(const mesh_state &mesh, const mesh_node &node, const std::string &key,
             const std::string &value)
{
    return run_on_node(mesh, node, {"uci", "set", key + "=" + value}).status == 0;
}

// Where the last "uci set ...wifi_conf_ver=VERSION" of a node's journal is, -1 when none.
long applied_at(const std::vector<std::vector<std::string>> &calls, const std::string &version)
{
    std::string set = "wifi-system.@wifi-system[0].wifi_conf_ver=" + version;
    for (long i = static_cast<long>(calls.size()) - 1; i >= 0; --i) {
        const auto &c = calls[static_cast<size_t>(i)];
        if (is_program(c, "uci") && c.size() == 3 && c[1] == "set" && c[2] == set)
            return i;
    }
    return -1;
}

// The radio_apply calls after position `from`, up to and with its closing "-e"; empty until
// that closing call is there.
std::vector<std::vector<std::string>> apply_calls(const std::vector<std::vector<std::string>> &calls,
                                                  long from)
{
    std::vector<std::vector<std::string>> out;
    for (size_t i = static_cast<size_t>(from) + 1; i < calls.size(); ++i) {
        if (!is_program(calls[i], "radio_apply"))
            continue;
        out.push_back(calls[i]);
        if (calls[i].size() == 2 && calls[i][1] == "-e")
            return out;
    }
    return {};
}

}  // namespace

std::string push_failure(const std::string &what, int send_status, const std::vector<std::string> &cap_errors)
{
    std::string text = what;
    if (send_status != 0)
        text += "\n  hivo_send -f 2 -a 0 -b on the central node ended with status " + std::to_string(send_status);
    if (cap_errors.empty())
        return text + (send_status != 0 ? "" : " (a satellite gets the settings once it has reported, status 3)");
    text += "\n  the central node's log (cap/var/log/messages) says:";
    size_t first = cap_errors.size() > 5 ? cap_errors.size() - 5 : 0;
    for (size_t i = first; i < cap_errors.size(); ++i)
        text += "\n    " + cap_errors[i];
    return text;
}

int push_settings_command(command_call &c)
{
    long timeout = c.number("--timeout", 40), ch5 = c.number("--channel-5g", 0),
         ch24 = c.number("--channel-24g", 0);
    std::string ssid = c.args.value("--ssid"), key = c.args.value("--key");
    if (c.args.has("--ssid") && (ssid.empty() || ssid.size() > SSID_MAX))
        return c.usage("the SSID holds 1 to " + std::to_string(SSID_MAX) + " bytes");
    if (c.args.has("--key") && !wpa2_key_problem(key).empty())
        return c.usage(wpa2_key_problem(key));
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node &cap = mesh.central();

    // The central node's settings change as its web interface would change them.
    bool ok = true;
    for (int r = 0; r < 2; ++r) {
        std::string iface = "wireless.@wifi-iface[" + std::to_string(r) + "].";
        if (c.args.has("--ssid"))
            ok = uci_set(mesh, cap, iface + "ssid", ssid) && ok;
        if (c.args.has("--key"))
            ok = uci_set(mesh, cap, iface + "key", key) && ok;
    }
    if (ch5)
        ok = uci_set(mesh, cap, "wireless.wifi0.channel", std::to_string(ch5)) && ok;
    if (ch24)
        ok = uci_set(mesh, cap, "wireless.wifi1.channel", std::to_string(ch24)) && ok;
    long version = std::strtol(node_uci_get(mesh, cap, "wifi-system.@wifi-system[0].wifi_conf_ver").c_str(), nullptr, 10) + 1;
    std::string v = std::to_string(version);
    ok = uci_set(mesh, cap, "wifi-system.@wifi-system[0].wifi_conf_ver", v) && ok;
    ok = run_on_node(mesh, cap, {"uci", "commit"}).status == 0 && ok;
    if (!ok)
        return fail("cannot change the central node's settings");

    auto satellites = joined_satellites(mesh);
    air_watch watch(mesh, false, c.quiet);
    c.print("Pushing the central node's Wi-Fi settings, version %s, to %zu satellite%s\n",
            v.c_str(), satellites.size(), satellites.size() == 1 ? "" : "s");
    size_t log_mark = node_log_size(cap);
    note_event(mesh, "push-settings: version " + v);
    run_result sent = run_on_node(mesh, cap, {"hivo_send", "-f", "2", "-a", "0", "-b"});
    if (satellites.empty()) {
        c.say("no satellite has joined yet: nothing receives them");
        return 0;
    }
    std::map<std::string, bool> reported;
    bool all = wait_for(
        [&] {
            size_t done = 0;
            for (const auto *s : satellites) {
                auto calls = node_journal(*s);
                long at = applied_at(calls, v);
                auto applied = at < 0 ? decltype(apply_calls(calls, 0)){} : apply_calls(calls, at);
                if (applied.empty())
                    continue;
                ++done;
                if (!c.quiet && !reported[s->plan.name]) {
                    reported[s->plan.name] = true;
                    say(s->plan.name + " applied version " + v + ":");
                    for (const auto &c : applied)
                        say("  " + shown_command(c));
                }
            }
            return done == satellites.size();
        },
        static_cast<double>(timeout), &watch);
    if (!all) {
        std::string late;
        for (const auto *s : satellites)
            if (!reported[s->plan.name])
                late += " " + s->plan.name;
        return fail(push_failure("version " + v + " not applied within " + std::to_string(timeout) +
                                     " s on:" + late,
                                 sent.status, node_log_errors(cap, log_mark)));
    }
    return 0;
}

