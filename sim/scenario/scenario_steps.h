// The actions of a scenario ("do" steps): each runs the meshsim command of the same name on the
// scenario's mesh, or a small piece of its own where meshsim has none (send, reboot, wait).
#pragma once

#include "mesh_state.h"
#include "scenario_file.h"

#include <map>
#include <string>
#include <vector>

// Where the logs, journals and the air trace stood at a moment of the run.
struct run_marks {
    std::map<std::string, size_t> log_bytes, journal_calls;
    size_t trace_bytes = 0;
};

struct scenario_context {
    mesh_state mesh;
    std::vector<mesh_node> extra;  // the stranger, when the scenario has one
    // When the last action began and when it ended. With "new": true, an "expect" looks at what
    // came after the beginning (what the action set off counts), a "never" at what came after
    // the end (the action itself is not what it watches for). After a "wait" both are its end.
    run_marks began, ended;

    // A node by name, the stranger included; nullptr when none.
    const mesh_node *node(const std::string &name) const;
    // The marks as things stand now.
    run_marks mark_now() const;
};

// What a step found: for a failure, what was expected, what was seen, and the nodes whose logs
// tell why. `said` is the one line shown under the step when it passed (an exec's output).
struct step_outcome {
    bool ok = true;
    std::string expected, seen, said;
    std::vector<std::string> nodes;
};

// Runs the action; false (with `out` telling why) when it failed.
bool run_action(scenario_context &ctx, const scenario_step &step, step_outcome &out);

// `meshsim exec NODE --timeout T -- COMMAND` on the scenario's mesh: its output and status.
void run_exec(const scenario_context &ctx, const std::string &node, const std::string &command, long timeout,
              std::string &output, int &status);

// Whether an exec's output and status are the ones the step expects ("output" a pattern,
// "status" a number, default 0, or "any"); `why` tells what differs.
bool exec_matches(const Json::Value &fields, const std::string &output, int status, std::string &expected,
                  std::string &why);
