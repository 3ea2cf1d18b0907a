#include "meshsim_commands.h"

#include "scenario_shard.h"

namespace {

using opt = command_option;

std::string shard_problem(const std::string &text)
{
    shard part;
    std::string error;
    return parse_shard(text, part, error) ? "" : error;
}

const command_entry suite_commands[] = {
    {"run",
     {{"--junit"}, {"--shard", opt::text, 0, 0, shard_problem}, {"--jobs", opt::number, 1, 64},
      {"-j", opt::number, 1, 64}, {"--keep", opt::flag}},
     1, any_count, "run takes one or more scenario files", false, mesh_need::none, run_scenarios_command,
     true, nullptr, true},
    // The soak checks its own values, each in its own words.
    {"soak", {{"--satellites"}, {"--minutes"}, {"--seed"}, {"--faults"}, {"--report"}, {"--svg"}, {"--plant"}},
     0, any_count, nullptr, false, mesh_need::none, soak_command},
};

}  // namespace

const command_entry *find_meshsim_command(const std::string &name)
{
    for (const auto &e : suite_commands)
        if (name == e.name)
            return &e;
    return find_command(name);
}
