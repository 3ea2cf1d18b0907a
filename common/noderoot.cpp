#include "noderoot.h"

#include <cstdlib>
#include <cstring>

std::string node_root()
{
    const char *root = std::getenv("NODE_ROOT");
    if (root == nullptr)
        return {};
    std::string r(root);
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

std::string node_path(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::string(path);
    return node_root() + std::string(path);
}

const char *node_path(const char *path, char *buf, std::size_t size)
{
    if (path == nullptr || buf == nullptr || size == 0)
        return nullptr;
    std::string full = node_path(std::string_view(path));
    if (full.size() >= size)
        return nullptr;
    std::memcpy(buf, full.c_str(), full.size() + 1);
    return buf;
}
