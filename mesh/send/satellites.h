// The destinations of -b: the backhaul MAC address of every satellite in status 3.
#pragma once

#include <string>
#include <vector>

// Appends the satellites' addresses, in store order, each cut to 17 characters.
void append_satellites(std::vector<std::string> &destinations);
