// The node root: every absolute path a program opens, binds, connects to, removes or runs goes
// through these helpers, which put $NODE_ROOT in front of it when that variable is set and not
// empty. Relative paths pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The node root without a trailing slash; empty when the node's file system is rooted at "/".
std::string node_root();

// `path` under the node root.
std::string node_path(std::string_view path);

// `path` under the node root, written to `buf`; returns `buf`, or nullptr when the result
// does not fit in `size` bytes (nothing useful is left in `buf` then).
const char *node_path(const char *path, char *buf, std::size_t size);
