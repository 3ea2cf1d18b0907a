/*
 * Gives the commands their common ground: parsing with shared options, finding and loading the
 * mesh, naming a node, reporting errors, and reading and showing recorded calls. Errors are
 * printed here on standard error, so a caller just returns its status. A command parses first,
 * since the mesh folder comes from the parsed words.
 */
#include "commands.h"

#include "escape.h"

#include "node_env.h"

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

bool parse_command(const std::string &name, const words &w, std::set<std::string> with_value,
                   std::set<std::string> flags, command_args &out)
{
    // Both sets are copies, so the caller's own stay unchanged.
    with_value.insert("--dir");
    flags.insert({"-q", "--quiet", "-h", "--help"});
    out = command_args(w, with_value, flags);
    if (!out.ok()) {
        std::fprintf(stderr, "meshsim %s: %s\n%s", name.c_str(), out.error().c_str(),
                     help_text(name).c_str());
        return false;
    }
    return true;
}

std::string mesh_dir_of(const command_args &a)
{
    // Absolute, so that it compares with the node roots of the mesh file and the processes.
    std::string dir = std::filesystem::absolute(a.value("--dir", default_mesh_dir())).lexically_normal().string();
    // "/tmp/m/" becomes "/tmp/m", while the root "/" stays.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

int fail(const std::string &text)
{
    std::fprintf(stderr, "meshsim: %s\n", text.c_str());
    return 1;
}

bool load_mesh(const command_args &a, mesh_state &mesh)
{
    std::string error;
    if (!mesh.load(mesh_dir_of(a), error)) {
        fail(error);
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
        // Lists the valid names, so a typing error can be corrected at once.
        fail("no node " + which + " in this mesh (nodes:" + names + ")");
    }
    return n;
}

std::vector<std::vector<std::string>> node_journal(const mesh_node &node)
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(node_file(node, "/var/log/calls.jsonl"));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errs;
        std::istringstream s(line);
        // A line that does not parse or has no argv array is skipped, and the calls after it still
        // count.
        if (!Json::parseFromStream(builder, s, &v, &errs) || !v["argv"].isArray())
            continue;
        std::vector<std::string> argv;
        for (const auto &a : v["argv"])
            argv.push_back(a.asString());
        calls.push_back(argv);
    }
    return calls;
}

std::string shown_command(const std::vector<std::string> &argv)
{
    std::string out;
    bool secret = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string a = argv[i];
        if (i == 0) {
            size_t slash = a.rfind('/');
            a = slash == std::string::npos ? a : a.substr(slash + 1);
        }
        if (secret)
            a = "********";
        else
            a = shell_word(a, "-_.:/=,@[]+");
        // Set after the word is added, so it hides the next one: /sbin/x -k abc shows as "x -k
        // ********". It tests the raw word, not the quoted or masked one.
        secret = i > 0 && (argv[i] == "-k" || argv[i] == "-p");
        out += (out.empty() ? "" : " ") + a;
    }
    return out;
}
