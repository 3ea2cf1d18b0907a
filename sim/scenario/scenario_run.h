// One scenario from start to end on a mesh of its own: up, the mesh settings, the steps in
// order until one fails, the report, down.
#pragma once

#include "scenario_file.h"
#include "scenario_junit.h"

#include <string>

struct scenario_run_options {
    std::string mesh_dir;  // the scenario's own mesh folder
    std::string log_path;  // the step log: each step and the output of its commands
    int progress_fd = -1;  // where each step's line goes as it ends (one write per line)
    std::string prefix;    // put before each progress line
    bool keep = false;     // leave the mesh of a failed scenario running
};

// Runs the scenario; standard output and error of this process go to the step log meanwhile.
scenario_result run_scenario(const scenario &sc, const scenario_run_options &options);

// Set from a signal handler: the run is to stop after the step that runs.
void request_scenario_stop();
