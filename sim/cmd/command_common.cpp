#include "commands.h"

#include "build_tree.h"
#include "escape.h"
#include "folder_lock.h"
#include "lifecycle.h"
#include "node_env.h"
#include "trace.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

bool parse_command(const std::string &name, const words &w, std::set<std::string> with_value,
                   std::set<std::string> flags, command_args &out)
{
    with_value.insert("--dir");
    flags.insert({"-q", "--quiet", "-h", "--help"});
    out = command_args(w, with_value, flags);
    if (!out.ok()) {
        std::fprintf(stderr, "meshsim %s: %s\n%s", name.c_str(), out.error().c_str(),
                     usage_hint(name).c_str());
        return false;
    }
    return true;
}

std::string mesh_dir_of(const command_args &a) { return mesh_dir_of(a, ""); }

std::string mesh_dir_of(const command_args &a, const std::string &own)
{
    std::string given = a.value("--dir", own.empty() ? default_mesh_dir() : default_mesh_dir() + "-" + own);
    if (given.empty())
        throw std::runtime_error("the mesh folder is empty: give --dir DIR");
    // Absolute, so that it compares with the node roots of the mesh file and the processes.
    std::string dir = std::filesystem::absolute(given).lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string runnable_meshsim()
{
    std::string self = locate_build_tree().bin + "/meshsim";
    std::error_code ec;
    std::string here = std::filesystem::current_path(ec).string();
    if (!ec && here.size() > 1 && self.compare(0, here.size() + 1, here + "/") == 0)
        return self.substr(here.size() + 1);
    return self;
}

int fail(const std::string &text)
{
    std::fprintf(stderr, "meshsim: %s\n", text.c_str());
    return 1;
}

std::string foreign_build(const mesh_state &mesh)
{
    build_tree own = locate_build_tree();
    if (mesh.bin.empty() || own.bin.empty() || mesh.bin == own.bin)
        return {};
    return mesh.dir + " holds a mesh laid out by the build in " + mesh.bin + ", not by this one (" +
           own.bin + "): run " + mesh.bin + "/meshsim, or give this build a --dir of its own";
}

bool load_mesh(const command_args &a, mesh_state &mesh, mesh_need need)
{
    std::string error;
    if (!mesh.load(mesh_dir_of(a), error)) {
        fail(error);
        return false;
    }
    error = foreign_build(mesh);
    if (!error.empty()) {
        fail(error);
        return false;
    }
    if (need == mesh_need::running && !mesh_running(mesh.dir)) {
        fail("no mesh runs in " + mesh.dir + " (meshsim up starts one)");
        return false;
    }
    return true;
}

const mesh_node *node_arg(const mesh_state &mesh, const std::string &which)
{
    const mesh_node *n = mesh.find(which);
    if (n == nullptr) {
        std::string names;
        for (const auto &m : mesh.nodes)
            names += " " + m.plan.name;
        fail("no node " + which + " in this mesh (nodes:" + names + ")");
    }
    return n;
}

// A satellite that has joined: role 'r' in its own configuration.
const mesh_node *joined_satellite(const mesh_state &mesh, const std::string &which)
{
    const mesh_node *n = node_arg(mesh, which);
    if (n == nullptr)
        return nullptr;
    if (n->plan.central) {
        fail(n->plan.name + " is the central node, not a satellite");
        return nullptr;
    }
    if (node_role(mesh, *n) != 'r') {
        fail(n->plan.name + " is not a satellite (meshsim join makes the new nodes satellites)");
        return nullptr;
    }
    return n;
}

std::vector<const mesh_node *> joined_satellites(const mesh_state &mesh)
{
    std::vector<const mesh_node *> out;
    for (const auto &n : mesh.nodes)
        if (!n.plan.central && node_role(mesh, n) == 'r')
            out.push_back(&n);
    return out;
}


std::string running_mesh_refusal(const std::string &dir)
{
    return "a mesh runs in " + dir + " already (meshsim down --dir " + shown_command({"x", dir}).substr(2) +
           " stops it)";
}

std::string own_mesh_refusal(const std::string &dir)
{
    if (folder_locked(dir))
        return "another meshsim up is laying out " + dir + " now; give another --dir";
    if (mesh_running(dir))
        return running_mesh_refusal(dir) + "; give another --dir, nothing in it was changed";
    return {};
}
