// meshsim rename: the central node's web interface renames a satellite in its store; the
// command follows the name to the satellite.
#include "commands.h"

#include "node_env.h"
#include "store_view.h"
#include "watch.h"

#include <cstdio>

namespace {

constexpr size_t HOSTNAME_MAX = 63;

}  // namespace

int rename_command(command_call &c)
{
    long timeout = c.number("--timeout", 40);
    std::string name = c.args.positional()[1];
    if (name.empty() || name.size() > HOSTNAME_MAX)
        return c.usage("a host name holds 1 to " + std::to_string(HOSTNAME_MAX) + " bytes");
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node *node = c.node;

    std::string error;
    if (!rename_in_store(mesh, *node, name, 5000, error))
        return fail(error);

    note_event(mesh, "rename " + node->plan.name);
    air_watch watch(mesh, false, c.quiet);
    c.print("Renaming %s in the central node's store; its next status report brings the name\n",
            node->plan.name.c_str());
    bool taken = wait_for(
        [&] { return node_uci_get(mesh, *node, "system.@system[0].hostname") == name; },
        static_cast<double>(timeout), &watch);
    if (!taken)
        return fail(node->plan.name + " did not take the name within " + std::to_string(timeout) + " s");
    c.say(node->plan.name + ": " + shown_command({"uci", "get", "system.@system[0].hostname"}) + " gives " +
            shown_command({"uci", name}).substr(4));
    return 0;
}
