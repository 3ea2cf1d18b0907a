#include "node_commands.h"

#include "command.h"
#include "frame.h"
#include "hivo_log.h"
#include "noderoot.h"
#include "proc_table.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

static constexpr const char log_module[] = "hivo_relay";

namespace {

constexpr const char hyd_init[] = "/etc/init.d/hyd";
constexpr const char reactor_name[] = "hivo_reactor";

// A node path for a shell command line, quoted when the node root needs it.
std::string shell_path(const char *path)
{
    std::string full = node_path(std::string_view(path));
    if (full.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-") ==
        std::string::npos)
        return full;
    std::vector<char> quoted(4 * full.size() + 1);
    shell_quote(full.c_str(), quoted.data());
    return "'" + std::string(quoted.data()) + "'";
}

int run(const std::string &command)
{
    return run_command(command.c_str(), nullptr, 0);
}

bool is_reactor(int pid)
{
    proc_stat st;
    return read_proc_stat(static_cast<pid_t>(pid), st) && st.comm == reactor_name;
}

}  // namespace

bool hyd_absent()
{
    return run("ps | grep -e [/]usr/sbin/hyd -e [/]etc/init.d/hyd") != 0;
}

bool hyd_ready()
{
    return run("ps | grep [/]usr/sbin/hyd") == 0 && run("ls " + shell_path(HYD_SOCKET_PATH)) == 0;
}

bool hyd_seen()
{
    return run("ps | grep [h]yd") == 0;
}

void restart_hyd()
{
    run(shell_path(hyd_init) + " restart");
}

void start_hyd()
{
    run(shell_path(hyd_init) + " start");
}

void start_reactor()
{
    run("hivo_reactor &");
}

bool reactor_seen()
{
    return run("ps | grep [h]ivo_reactor") == 0;
}

void stop_reactor()
{
    int pid = -1;
    pid_file_op(HIVO_REACTOR_PID_PATH, &pid, PID_READ);
    if (pid == -1)
        return;
    // A pid of 0 or below would signal a whole process group, and a stale file may name a
    // process that took the number over.
    if (pid <= 0 || !is_reactor(pid)) {
        LOG_E("%s names no running %s (pid %d), nothing stopped\n", HIVO_REACTOR_PID_PATH,
              reactor_name, pid);
        return;
    }
    kill(pid, SIGTERM);
}

void end_send_tools()
{
    run("killall hivo_send");
}
