// The keeper of a mesh: a daemon that does for the simulated nodes what a node's process
// supervisor does. Once a second it looks at every node, and a program that has been gone for
// three seconds is started again: the relay of every node (which brings its reactor and, when
// needed, hyd back), the reporting service of every satellite, the central node's Redis server
// and Wi-Fi information service. A node with a hold file is left alone while a meshsim command
// restarts it. It logs what it does to DIR/keeper.log and ends on SIGTERM.
#pragma once

#include <string>

int run_keeper(const std::string &dir);
