// The watchdog: hyd is started again when it is gone; the relay stops when its reactor is; the
// relay's pid file is kept.
#include "frame.h"
#include "hivo_log.h"
#include "node_commands.h"
#include "proc_table.h"
#include "relay.h"

#include <mutex>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_relay";

namespace {

constexpr unsigned check_interval_s = 10;

// Held while the watchdog writes the pid file and while the relay's end removes it, so that a
// look under way cannot write it again after the removal.
std::mutex pid_file_lock;
bool pid_file_removed = false;  // under pid_file_lock

// True when `pid` is a live relay other than this one.
bool other_relay(int pid)
{
    proc_stat st;
    return pid > 0 && pid != static_cast<int>(getpid()) && read_proc_stat(pid, st) &&
           st.comm == "hivo_relay" && st.state != 'Z';
}

// A pid file that could not be written at the start (a full flash), or that names no live
// relay, is written again, so that the node's scripts find this relay once space returns.
void keep_pid_file()
{
    std::lock_guard<std::mutex> hold(pid_file_lock);
    if (pid_file_removed)
        return;
    int pid = -1;
    pid_file_op(HIVO_RELAY_PID_PATH, &pid, PID_READ);
    if (pid != static_cast<int>(getpid()) && !other_relay(pid))
        pid_file_op(HIVO_RELAY_PID_PATH, nullptr, PID_WRITE);
}

}  // namespace

void remove_relay_pid_file()
{
    std::lock_guard<std::mutex> hold(pid_file_lock);
    pid_file_op(HIVO_RELAY_PID_PATH, nullptr, PID_REMOVE);
    pid_file_removed = true;
}

void *daemon_monitor(void *)
{
    while (keep_running) {
        sleep(check_interval_s);
        // A relay that is stopping starts nothing: a hyd started now would outlive it.
        if (!keep_running)
            break;
        if (!hyd_seen() && keep_running) {
            LOG_E("hyd not found, start it.\n");
            start_hyd();
        }
        if (!reactor_seen()) {
            LOG_E("hivo_reactor not found, stop.\n");
            keep_running = 0;
            return nullptr;
        }
        keep_pid_file();
    }
    return nullptr;
}
