/*
 * Scans /proc for the processes whose NODE_ROOT equals the caller's and builds a record for each.
 * A process is first filtered by its environment, then filled from its status, stat and cmdline
 * files, and the result is sorted by pid. Nothing is cached, so each scan reflects /proc as it was
 * read, and a process that exits midway may be dropped.
 */
#include "proc_table.h"

#include "emulation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sstream>

namespace {

// A file that cannot be opened reads as an empty string, which callers take as "no such process or
// no access". It reads to the end of the stream because /proc files report a size of 0.
std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The zero byte ends a part rather than separating two: "a\0b\0" gives "a" and "b" with no empty
// part at the end, while "a\0\0b\0" keeps the empty argument in the middle.
std::vector<std::string> split_zero(const std::string &text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t z = text.find('\0', at);
        if (z == std::string::npos)
            z = text.size();
        parts.push_back(text.substr(at, z - at));
        at = z + 1;
    }
    return parts;
}

// The NODE_ROOT of a process, false when its environment cannot be read or is empty (a zombie,
// a kernel thread, another user's process).
bool process_root(const std::string &dir, std::string &root)
{
    std::string env = read_whole(dir + "/environ");
    if (env.empty())
        return false;
    // A readable environment without NODE_ROOT leaves the root empty and still returns true, so a
    // caller that has no NODE_ROOT matches such processes.
    root.clear();
    for (const auto &kv : split_zero(env))
        if (kv.rfind("NODE_ROOT=", 0) == 0)
            root = normal_root(kv.c_str() + 10);
    return true;
}

std::string user_name(uid_t uid)
{
    if (passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return std::to_string(uid);
}

bool read_status(const std::string &dir, node_process &p)
{
    std::istringstream status(read_whole(dir + "/status"));
    bool any = false;
    for (std::string line; std::getline(status, line);) {
        any = true;
        if (line.rfind("Uid:", 0) == 0)
            p.user = user_name(static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10)));
        else if (line.rfind("VmSize:", 0) == 0)
            p.vsz_kb = std::strtoul(line.c_str() + 7, nullptr, 10);
    }
    return any;
}

void read_stat(const std::string &dir, node_process &p)
{
    std::string stat = read_whole(dir + "/stat");
    // The name may itself hold blanks and parentheses, so it runs from the first '(' to the last
    // ')': "12 (a) b) S 1" gives the name "a) b" and the state 'S' two characters after the close.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return;
    p.comm = stat.substr(open + 1, close - open - 1);
    if (close + 2 < stat.size())
        p.state = stat[close + 2];
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Trailing slashes are dropped so that "/n/a/" and "/n/a" compare equal; "/" and null both become
// the empty root.
std::string normal_root(const char *root)
{
    std::string r = root ? root : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

std::vector<node_process> node_processes()
{
    std::vector<node_process> found;
    std::string own = normal_root(std::getenv("NODE_ROOT"));
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Entries such as "self" or "meminfo" are not wholly numeric and are skipped.
        if (*end != '\0' || pid <= 0)
            continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::string root;
        if (!process_root(dir, root) || root != own)
            continue;
        node_process p;
        p.pid = static_cast<pid_t>(pid);
        if (!read_status(dir, p))
            continue;
        read_stat(dir, p);
        p.argv = guest_command_line(split_zero(read_whole(dir + "/cmdline")));
        found.push_back(std::move(p));
    }
    closedir(proc);
    std::sort(found.begin(), found.end(),
              [](const node_process &a, const node_process &b) { return a.pid < b.pid; });
    return found;
}

std::string command_line(const node_process &p)
{
    if (p.argv.empty())
        return "[" + p.comm + "]";
    std::string line;
    for (const auto &a : p.argv) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

bool has_name(const node_process &p, const std::string &name)
{
    // An empty name would otherwise match a path that ends in a slash or an empty process name.
    if (name.empty())
        return false;
    if (!p.argv.empty() && (p.argv[0] == name || base_name(p.argv[0]) == name))
        return true;
    // A script runs under its interpreter: the kernel names it after the script (cut to 15).
    return p.comm == name.substr(0, 15);
}
