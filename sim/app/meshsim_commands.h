// Every meshsim command: the mesh commands of the table below (command_table.h) and the two
// that run whole scenarios and soaks on top of them.
#pragma once

#include "command_table.h"

#include <string>

// The entry of the command `name` (a mesh command or run or soak), null when there is none.
const command_entry *find_meshsim_command(const std::string &name);

int run_scenarios_command(command_call &c);
int soak_command(command_call &c);
