// A scenario file: a mesh to start and the steps to run on it, in order. JSON, read with
// jsoncpp; every fault of the file is reported with its line and column before anything runs.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

// The extra node outside the mesh: its own hyd on the same air, no row in the central node's
// store. `bmac` and `serial` are what its board facts claim (its own when empty).
struct stranger_plan {
    bool present = false;
    std::string bmac, serial;
};

struct scenario_mesh {
    long satellites = 2;
    std::string ssid, key, country, hostname;  // empty: meshsim up's defaults
    std::map<std::string, std::string> firmware;  // node name to the version it runs
    std::map<std::string, std::string> arch;      // node name to the processor whose build it runs
    stranger_plan stranger;
};

// One step: "do" (an action), "expect" or "never" (an expectation), its kind ("join", "uci"
// ...) and its fields with every {node.fact} already put in, each checked against its rule
// (numbers within their ranges, patterns within the bounds of scenario_pattern.h).
struct scenario_step {
    std::string verb, kind;
    Json::Value fields;
    std::string where;  // "FILE:LINE:COLUMN" of the step

    // What the step is, for the step log: "do join", "expect uci sat1 system.@system[0].hostname".
    std::string title() const;
};

struct scenario {
    std::string file, name, description;
    scenario_mesh mesh;
    std::vector<scenario_step> steps;
};

// The bounds of a scenario file: its size, and lists and objects inside one another.
constexpr size_t MAX_SCENARIO_BYTES = 4 * 1024 * 1024;
constexpr int MAX_SCENARIO_NESTING = 1000;

// Reads the scenario in `text` (read from `file`, which names it in the errors). False with
// `error` set to "FILE:LINE:COLUMN: what is wrong".
bool parse_scenario(const std::string &file, const std::string &text, scenario &out, std::string &error);
// Reads the file at `path` and parses it: a regular file of at most MAX_SCENARIO_BYTES.
bool read_scenario(const std::string &path, scenario &out, std::string &error);

// The node names a scenario of `satellites` satellites knows ("cap", "sat1" ..., "stranger").
bool scenario_node_known(const scenario_mesh &mesh, const std::string &name);

// A frame kind by the name meshsim trace shows ("action_run_command") or as "FTYPE/ATYPE".
bool kind_by_name(const std::string &name, unsigned &ftype, unsigned &atype);
