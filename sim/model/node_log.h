// Reading a node's system log ($NODE_ROOT/var/log/messages): one record a line,
//   "Mmm dd hh:mm:ss.mmm <PRIORITY> IDENTITY[PID]: MESSAGE"
// (logs of older builds lack the time stamp).
#pragma once

#include "mesh_state.h"

#include <string>
#include <vector>

// The record without its time stamp: "<PRIORITY> IDENTITY[PID]: MESSAGE".
std::string without_stamp(const std::string &line);

// The records of priority "err" or worse among the lines of `text`, stamps kept.
std::vector<std::string> error_records(const std::string &text);

// The size of the node's log now, and its error records from byte `from` on.
size_t node_log_size(const mesh_node &node);
std::vector<std::string> node_log_errors(const mesh_node &node, size_t from);

// The node's log from byte `from` (a size node_log_size gave) on. The log rotates (past its
// limit it becomes messages.0 and a new one starts): a log shorter than `from` has rotated
// since, and the text is the rest of messages.0 followed by the whole new log. (A new log that
// has already grown past `from`, a whole limit written since the mark, is read from `from`.)
std::string node_log_since(const mesh_node &node, size_t from);
