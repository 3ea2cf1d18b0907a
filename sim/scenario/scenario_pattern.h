// The patterns of a scenario (ECMAScript regular expressions, matched with std::regex) within
// bounds that std::regex compiles within: its compiler recurses once per term and per group
// (its own limit of states bounds what counted repetitions make), and it reads the numbers of
// repetitions and back-references into a long without a check.
#pragma once

#include <string>

constexpr size_t MAX_PATTERN_BYTES = 1000;
constexpr int MAX_PATTERN_GROUPS = 32;          // groups inside one another
constexpr long MAX_PATTERN_REPEAT = 1000;       // n and m of {n} and {n,m}
constexpr size_t MAX_BACKREF_DIGITS = 3;        // \1 to \999

// Empty when `pattern` is within the bounds and compiles; otherwise what is wrong with it.
std::string pattern_fault(const std::string &pattern);
