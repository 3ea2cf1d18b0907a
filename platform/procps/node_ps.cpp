/*
 * Turns the process table's entries for the caller's node root into the records that ps and
 * killall work on, replacing the numeric uid with a user name on the way. The other two public
 * functions work on such a record alone: one renders its command line, the other decides whether a
 * name fits it.
 */
#include "node_ps.h"

#include "noderoot.h"
#include "proc_table.h"

#include <pwd.h>

namespace {

std::string user_name(uid_t uid)
{
    if (passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return std::to_string(uid);
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<node_process> node_processes()
{
    std::vector<node_process> found;
    for (auto &e : processes_of_root(node_root())) {
        node_process p;
        p.pid = e.pid;
        p.user = user_name(e.uid);
        p.vsz_kb = e.vsz_kb;
        p.state = e.state;
        p.comm = std::move(e.comm);
        p.argv = std::move(e.argv);
        found.push_back(std::move(p));
    }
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
    if (name.empty())
        return false;
    // The path is tried whole, then by its last component, so both "/usr/sbin/x" and "x" match.
    if (!p.argv.empty() && (p.argv[0] == name || base_name(p.argv[0]) == name))
        return true;
    // A script runs under its interpreter: the kernel names it after the script (cut to 15).
    return p.comm == name.substr(0, 15);
}
