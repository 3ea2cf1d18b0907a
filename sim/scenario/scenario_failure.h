// What a failed step tells: the failed command's own messages, and the lines of a node's log
// that explain a failure, ahead of the routine ones.
#pragma once

#include <string>
#include <vector>

// "it failed with exit status N: MESSAGES" (the command's standard error, lines joined by "; ").
std::string command_failure(int status, const std::string &messages);

// At most `max` lines of `lines` (a node's log, oldest first), most telling first: error
// records, then the reactor's and the relay's lines, then the others; the reporting service's
// routine send lines only when room is left. Each group keeps its lines' order and takes the
// latest of them. `left_out` is set to the number of lines not shown.
std::vector<std::string> log_excerpt(const std::vector<std::string> &lines, size_t max, size_t &left_out);
