// meshsim upgrade: a satellite runs an older firmware than the central node's image; its next
// status report starts the upgrade, which the command follows to the reboot.
#include "commands.h"

#include "lifecycle.h"
#include "node_env.h"
#include "watch.h"

#include <cstdio>
#include <sstream>

int upgrade_command(command_call &c)
{
    long timeout = c.number("--timeout", 60);
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node *node = c.node;
    const mesh_node &cap = mesh.central();
    std::string cap_version = node_board_fact(cap, "VERSION");
    std::string old_version = older_version(cap_version);
    if (old_version.empty())
        return fail("the central node's firmware " + cap_version + " has no older version");

    node_hold hold(mesh, *node);
    size_t journal_mark = node_journal(*node).size();
    // The satellite runs an older firmware than the central node's image: its next status
    // report starts the firmware check there.
    if (!set_node_board_fact(*node, "VERSION", old_version))
        return fail("cannot change the firmware version of " + node->plan.name);
    note_event(mesh, "upgrade " + node->plan.name + ": firmware " + old_version);
    air_watch watch(mesh, false, c.quiet);
    c.print("Upgrading %s: it runs firmware %s, the central node's image is %s\n", node->plan.name.c_str(),
            old_version.c_str(), cap_version.c_str());
    c.say("on its next status report (every 10 s) the central node orders the upgrade");
    std::vector<std::string> fetch, flash;
    bool flashed = wait_for(
        [&] {
            auto calls = node_journal(*node);
            for (size_t i = journal_mark; i < calls.size(); ++i) {
                if (fetch.empty() && is_program(calls[i], "image_fetch")) {
                    fetch = calls[i];
                    c.say(node->plan.name + ": " + shown_command(fetch));
                }
                if (!fetch.empty() && flash.empty() && is_program(calls[i], "node_flash")) {
                    flash = calls[i];
                    c.say(node->plan.name + ": " + shown_command(flash));
                }
            }
            return !flash.empty();
        },
        static_cast<double>(timeout), &watch);
    if (!flashed) {
        set_node_board_fact(*node, "VERSION", cap_version);
        return fail(fetch.empty() ? "no upgrade order reached " + node->plan.name + " within " +
                                        std::to_string(timeout) + " s (see cap/var/log/messages)"
                                  : node->plan.name + " fetched the image but did not flash it");
    }
    // node_flash writes the image and reboots: the node comes back with the image's firmware.
    run_result decoded = run_on_node(mesh, *node, {"imgtool", "-d", "-i", "/var/current_fw.img", "-o", "/dev/null"});
    std::string flashed_version;
    std::istringstream lines(decoded.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("version = ", 0) == 0)
            flashed_version = line.substr(10);
    if (decoded.status != 0 || flashed_version.empty())
        return fail(node->plan.name + ": the flashed image cannot be read");
    c.say(node->plan.name + ": reboots into firmware " + flashed_version);
    std::string error;
    if (!set_node_board_fact(*node, "VERSION", flashed_version) || !restart_node(mesh, *node, error))
        return fail(error.empty() ? "cannot reboot " + node->plan.name : error);
    c.say(node->plan.name + " runs firmware " + flashed_version + " now");
    return 0;
}

