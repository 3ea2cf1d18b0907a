// meshsim exec: runs a command on a node, ordered by the central node, and shows its output.
#include "commands.h"

#include "node_env.h"

#include <cstdio>

namespace {

constexpr size_t COMMAND_MAX = 511;

}  // namespace

int exec_command(command_call &c)
{
    // -t wins when both spellings are given.
    long timeout = c.number("-t", c.number("--timeout", 10));
    std::string command;
    for (const auto &word : c.args.rest())
        command += (command.empty() ? "" : " ") + word;
    if (command.size() > COMMAND_MAX)
        return c.usage("the command holds at most " + std::to_string(COMMAND_MAX) + " bytes");
    mesh_state mesh;
    if (!c.load(mesh))
        return 1;
    const mesh_node *node = c.node;
    constexpr size_t shown = 60;  // of the command, in the picture of the air
    note_event(mesh, "exec " + node->plan.name + " -- " +
                         (command.size() > shown ? command.substr(0, shown) + "..." : command));
    // hivo_send on the central node waits for the result; its output is the command's.
    run_result r = run_on_node(mesh, mesh.central(),
                               {"hivo_send", "-f", "1", "-a", "0", "-m", node->plan.mesh_mac, "-c",
                                command, "-t", std::to_string(timeout)},
                               static_cast<int>(timeout + 10) * 1000, false);
    std::fputs(r.out.c_str(), stdout);
    std::fflush(stdout);
    // The result carries at most 511 characters and hivo_send adds a line feed: output of that
    // length was most likely cut by the node.
    if (r.status >= 0 && r.out.size() == COMMAND_MAX + 1)
        std::fprintf(stderr, "(output cut at %zu characters)\n", COMMAND_MAX);
    return r.status < 0 ? 255 : r.status;
}

