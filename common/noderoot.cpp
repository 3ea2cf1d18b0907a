/*
 * Prefixes absolute paths with the node root; relative and empty paths come back as they are.
 */
#include "noderoot.h"

std::string node_root()
{
    const char *root = nullptr;
    size_t n = node_root_prefix(&root);
    return std::string(root, n);
}

std::string node_path(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::string(path);
    return node_root() + std::string(path);
}
