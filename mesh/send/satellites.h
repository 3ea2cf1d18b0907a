// The destinations of -b: the backhaul MAC address of every satellite in status 3.
#pragma once

#include "command_runner.h"

#include <string>
#include <vector>

// Appends the satellites' addresses, in store order, each cut to 17 characters.
void append_satellites(command_runner &run, std::vector<std::string> &destinations);
