/*
 * Reads the host's /proc and sorts processes by the node root in their environment. process_table
 * takes the pids from all_pids and has read_entry fill one entry from environ, stat, status and
 * cmdline; processes_of_root then filters by root. Nothing is cached, so each call sees /proc
 * afresh. A process can end between two reads, so a pid from the list may yield no entry.
 */
#include "proc_table.h"

#include "emulation.h"
#include "files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

// Empty arguments are kept and a last piece without a zero counts too: "a\0\0b" gives "a", "" and
// "b".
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

// If NODE_ROOT occurs twice the last one wins, whereas env_value returns the first match. 10 is
// the length of "NODE_ROOT=".
std::string root_of(const std::vector<std::string> &env)
{
    std::string root;
    for (const auto &kv : env)
        if (kv.rfind("NODE_ROOT=", 0) == 0)
            root = normal_root(std::string_view(kv).substr(10));
    return root;
}

// Name and state from /proc/PID/stat; false when the process is gone.
bool read_stat(pid_t pid, proc_entry &p)
{
    proc_stat st;
    if (!read_proc_stat(pid, st))
        return false;
    p.comm = std::move(st.comm);
    p.state = st.state;
    return true;
}

// strtoul stops after the first number, so of the several ids on the Uid line the real one is
// taken. Fields whose line is absent keep their defaults.
void read_status(const std::string &dir, proc_entry &p)
{
    for (const auto &line : split_lines(read_file(dir + "/status"))) {
        if (line.rfind("Uid:", 0) == 0)
            p.uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
        else if (line.rfind("VmSize:", 0) == 0)
            p.vsz_kb = std::strtoul(line.c_str() + 7, nullptr, 10);
        else if (line.rfind("VmRSS:", 0) == 0)
            p.rss_kb = std::strtoul(line.c_str() + 6, nullptr, 10);
    }
}

// The entry of `pid`; false when its environment cannot be read or it is gone.
bool read_entry(pid_t pid, proc_entry &p)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::string env;
    if (!read_file(dir + "/environ", env) || env.empty())
        return false;
    p.pid = pid;
    p.env = split_zero(env);
    p.node_root = root_of(p.env);
    if (!read_stat(pid, p))
        return false;
    read_status(dir, p);
    // Under a user-mode emulator the command line starts with the emulator: drop it.
    p.argv = guest_command_line(split_zero(read_file(dir + "/cmdline")));
    return true;
}

}  // namespace

std::string proc_entry::env_value(std::string_view name) const
{
    // The "=" belongs to the prefix so that HOME does not match HOMEDIR=/x.
    std::string prefix = std::string(name) + "=";
    for (const auto &kv : env)
        if (kv.rfind(prefix, 0) == 0)
            return kv.substr(prefix.size());
    return {};
}

// "/srv/n1//" becomes "/srv/n1" and "/" becomes empty, so different spellings of a root compare
// equal.
std::string normal_root(std::string_view root)
{
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    return std::string(root);
}

std::vector<proc_entry> process_table()
{
    std::vector<proc_entry> found;
    for (pid_t pid : all_pids()) {
        proc_entry p;
        if (read_entry(pid, p))
            found.push_back(std::move(p));
    }
    return found;
}

std::vector<proc_entry> processes_of_root(std::string_view root)
{
    // Both sides have gone through normal_root, so plain string comparison is enough. It is
    // textual: symbolic links are not resolved.
    std::string want = normal_root(root);
    std::vector<proc_entry> found;
    for (auto &p : process_table())
        if (p.node_root == want)
            found.push_back(std::move(p));
    return found;
}

// A zombie keeps its stat file until it is reaped, so a successful read alone does not mean that
// the process runs.
bool process_alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    proc_entry p;
    return read_stat(pid, p) && p.state != 'Z';
}

bool process_of_node(pid_t pid, std::string_view root)
{
    if (!process_alive(pid))
        return false;
    proc_entry p;
    return read_entry(pid, p) && p.node_root == normal_root(root);
}

bool read_proc_stat(pid_t pid, proc_stat &out)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name itself may hold spaces and parentheses, so it ends at the last ')': "7 (a) b) S 1"
    // gives "a) b".
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    out.comm = stat.substr(open + 1, close - open - 1);
    // After the name: " STATE PPID ...".
    const char *rest = stat.c_str() + close + 1;
    char state = '?';
    long parent = 0;
    // The state alone is enough; a parent that cannot be parsed stays 0.
    if (std::sscanf(rest, " %c %ld", &state, &parent) < 1)
        return false;
    out.state = state;
    out.parent = static_cast<pid_t>(parent);
    return true;
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // For names such as "self" strtol converts nothing and end stays on the first letter, so
        // they are skipped.
        if (*end == '\0' && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    // readdir promises no order. The sort is numeric, so 9 comes before 10.
    std::sort(pids.begin(), pids.end());
    return pids;
}

int descriptor_count(pid_t pid)
{
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

long resident_kb(pid_t pid)
{
    // A zombie has no VmRSS line, so it gives -1 just like a pid that is gone.
    for (const auto &line : split_lines(read_file("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
