/*
 * Saves the mesh to mesh.json, loads it back and answers look-ups on its nodes. load rebuilds each
 * node's plan from the stored index through plan_node, then adds the stored root and processor, so
 * a plan changed in memory survives only in those fields. Look-ups walk the nodes vector in order,
 * and central() relies on the central node being first, which load enforces. The default folder is
 * worked out without a mesh, from the environment or the build tree.
 */
#include "mesh_state.h"

#include "build_tree.h"
#include "files.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string default_mesh_dir()
{
    const char *dir = std::getenv("MESHSIM_DIR");
    // An empty MESHSIM_DIR counts as unset.
    if (dir != nullptr && *dir != '\0')
        return dir;
    return default_mesh_dir_of(locate_build_tree().bin);
}

std::string default_mesh_dir_of(const std::string &bin)
{
    // FNV-1a of the build tree's bin: every checkout (and build tree) has a folder of its own.
    uint32_t hash = 2166136261u;
    for (unsigned char c : bin)
        hash = (hash ^ c) * 16777619u;
    // The dash, eight hex digits and the closing null need 10 of these 16 bytes.
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08x", hash);
    // The user id keeps two users of the same build tree out of each other's folder.
    return "/tmp/meshsim-" + std::to_string(getuid()) + tail;
}

const mesh_node *mesh_state::find_by_mac(const std::string &mac) const
{
    // Only the argument is folded, because the plan holds its node MACs in upper case. Client MACs
    // are not searched.
    std::string m = upper(mac);
    for (const auto &n : nodes)
        if (m == n.plan.mesh_mac || m == n.plan.base_mac || m == n.plan.mac_5g ||
            m == n.plan.mac_24g)
            return &n;
    return nullptr;
}

const mesh_node *mesh_state::find(const std::string &name_or_mac) const
{
    // Names go first and must match exactly: "sat1" is found, "SAT1" is then tried as a MAC.
    for (const auto &n : nodes)
        if (n.plan.name == name_or_mac)
            return &n;
    return find_by_mac(name_or_mac);
}

std::string mesh_state::name_of_mac(const std::string &mac) const
{
    const mesh_node *n = find_by_mac(mac);
    return n ? n->plan.name : mac;
}

build_tree mesh_state::tree_of(const mesh_node &n) const
{
    auto it = cross.find(n.plan.processor);
    // An emulated node without an entry in cross gets the host's tree here; load refuses such a
    // mesh beforehand.
    return emulated(n) && it != cross.end() ? it->second : build_tree{bin, lib};
}

bool mesh_state::load(const std::string &folder, std::string &error)
{
    // Set before anything else, since file() builds its path from dir.
    dir = folder;
    std::ifstream in(file());
    if (!in) {
        error = "no mesh in " + folder + " (meshsim up starts one)";
        return false;
    }
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errs;
    // isObject must come before the member access, which throws on an array or a plain value. errs
    // stays empty when the JSON is sound but has the wrong shape.
    if (!Json::parseFromStream(builder, in, &v, &errs) || !v.isObject() || !v["nodes"].isArray()) {
        error = file() + " is not a mesh file: " + errs;
        return false;
    }
    // A missing member reads as null, which converts to an empty string or 0; so a preload that
    // save left out comes back empty.
    bin = v["bin"].asString();
    lib = v["lib"].asString();
    image = v["image"].asString();
    redis_port = v["redis_port"].asInt();
    preload = v["preload"].asString();
    node_env.clear();
    for (const auto &kv : v["node_env"])
        node_env.push_back(kv.asString());
    started = v["started"].asDouble();
    next_offer_id = v["next_offer_id"].asInt();
    cross.clear();
    const Json::Value &trees = v["cross"];
    // Null passes as a mesh without cross trees; getMemberNames would throw on other non-object
    // types.
    if (!trees.isNull() && !trees.isObject()) {
        error = file() + ": \"cross\" is not an object";
        return false;
    }
    for (const auto &name : trees.getMemberNames()) {
        if (find_processor(name) == nullptr) {
            error = file() + ": unknown processor " + name;
            return false;
        }
        cross[name] = build_tree{trees[name]["bin"].asString(), trees[name]["lib"].asString()};
    }
    nodes.clear();
    for (const auto &n : v["nodes"]) {
        int index = n["index"].asInt();
        // Checked before plan_node, which derives MACs and addresses from the index without a
        // range check of its own.
        if (index < 0 || index > MAX_SATELLITES) {
            error = file() + ": bad node index";
            return false;
        }
        mesh_node node{plan_node(index), n["root"].asString()};
        // A mesh file without processors is one of a single processor, the host's.
        std::string processor = n.get("processor", host_processor()).asString();
        // Needs cross filled already, so the trees are read before the nodes.
        if (processor != host_processor() && cross.count(processor) == 0) {
            error = file() + ": " + node.plan.name + " runs " + processor + " without its build tree";
            return false;
        }
        node.plan.processor = processor;
        nodes.push_back(node);
    }
    // Order in the file counts: index 0 must be the first entry, not merely present.
    if (nodes.empty() || !nodes.front().plan.central) {
        error = file() + ": the central node is missing";
        return false;
    }
    return true;
}

bool mesh_state::save(std::string &error) const
{
    Json::Value v(Json::objectValue);
    v["bin"] = bin;
    v["lib"] = lib;
    v["image"] = image;
    Json::Value trees(Json::objectValue);
    for (const auto &[name, tree] : cross) {
        trees[name]["bin"] = tree.bin;
        trees[name]["lib"] = tree.lib;
    }
    v["cross"] = trees;
    v["redis_port"] = redis_port;
    if (!preload.empty())
        v["preload"] = preload;
    if (!node_env.empty()) {
        Json::Value env(Json::arrayValue);
        for (const auto &kv : node_env)
            env.append(kv);
        v["node_env"] = env;
    }
    v["started"] = started;
    v["next_offer_id"] = next_offer_id;
    Json::Value list(Json::arrayValue);
    for (const auto &n : nodes) {
        Json::Value e(Json::objectValue);
        e["index"] = n.plan.index;
        // Name and MAC are written for whoever reads the file; load derives both from the index.
        e["name"] = n.plan.name;
        e["mac"] = n.plan.mesh_mac;
        e["root"] = n.root;
        e["processor"] = n.plan.processor;
        list.append(e);
    }
    v["nodes"] = list;
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    if (!write_file_atomic(file(), Json::writeString(w, v) + "\n", 0644, file_mode::set)) {
        error = "cannot write " + file();
        return false;
    }
    return true;
}
