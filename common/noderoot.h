// The node root: every absolute path a program opens, binds, connects to, removes or runs goes
// through these helpers, which put $NODE_ROOT in front of it when that variable is set and not
// empty. Relative paths pass unchanged.
#pragma once

#include "node_path.h"  // node_path(path, buf, size): the fixed-buffer form

#include <string>
#include <string_view>

// The node root without a trailing slash; empty when the node's file system is rooted at "/".
std::string node_root();

// `path` under the node root.
std::string node_path(std::string_view path);
