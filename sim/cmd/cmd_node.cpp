// meshsim node: one node root laid out by itself, for running a program on it by hand.
#include "build_tree.h"
#include "commands.h"
#include "layout.h"
#include "node_env.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int node_command(command_call &c)
{
    if (c.args.positional()[0].empty())
        return c.usage("node takes one folder");
    std::error_code ec;
    std::string root = fs::absolute(c.args.positional()[0], ec).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (ec)
        return fail("no such folder " + c.args.positional()[0] + ": " + ec.message());
    // The node's sockets live under its root as under DIR/cap of a mesh.
    if (root.size() > MAX_MESH_DIR + 4)
        return fail("the folder " + root + " is too long for the node's sockets (at most " +
                    std::to_string(MAX_MESH_DIR + 4) + " characters)");
    if (fs::exists(root, ec) && !(fs::is_directory(root, ec) && fs::is_empty(root, ec)))
        return fail(root + " exists and is not an empty folder; give a new one");
    build_tree tree = locate_build_tree();
    std::string missing = missing_programs(tree);
    if (!missing.empty())
        return fail("the build in " + tree.bin + " lacks " + missing +
                    " (cmake --build build --target meshsim builds them)");

    // A mesh of the central node alone: its own air folder, no other node.
    mesh_state mesh;
    mesh.dir = root;
    mesh.bin = tree.bin;
    mesh.lib = tree.lib;
    mesh.nodes.push_back(mesh_node{plan_node(0), root});
    std::string error;
    fs::create_directories(mesh.air(), ec);
    if (ec)
        return fail("cannot create " + mesh.air() + ": " + ec.message());
    if (!lay_out_node(mesh, mesh.nodes.front(), mesh_settings{}, error))
        return fail(error);
    if (!c.quiet)
        std::fprintf(stderr, "meshsim node: laid out %s as a central node (bin/ links to %s)\n",
                     root.c_str(), tree.bin.c_str());
    std::fputs(export_lines(node_environment(mesh, mesh.nodes.front())).c_str(), stdout);
    return 0;
}
