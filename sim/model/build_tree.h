// Where meshsim finds the programs it runs on the simulated nodes: the build tree it was built
// in (its own folder, build/bin, and build/lib beside it).
#pragma once

#include <string>

struct build_tree {
    std::string bin;  // build/bin
    std::string lib;  // build/lib

    std::string program(const std::string &name) const { return bin + "/" + name; }
};

// The build tree of the running meshsim; empty paths when /proc/self/exe cannot be read.
build_tree locate_build_tree();

// The programs a node needs that are missing from the build tree (empty when all are there).
std::string missing_programs(const build_tree &tree);
