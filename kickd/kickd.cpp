// kickd, the restart service daemon: serves the IPC service "kickd", which runs the actions of
// its table when a caller reports network events.
//
//   kickd        detaches from the terminal
//   kickd ARG    (any argument) stays in the foreground
#include "helm.h"
#include "kickd_methods.h"
#include "kickd_table.h"
#include "noderoot.h"
#include "yservice.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *pid_file = "/var/run/network/kickd.pid";

ys_service *service_handle;
volatile sig_atomic_t stop_requested;

void stop_handler(int)
{
    stop_requested = 1;
    ys_stop(service_handle);
}

// The pid that the pid file names when that process lives, or 0.
long running_instance()
{
    std::ifstream in(node_path(pid_file));
    long pid = 0;
    if (!(in >> pid))
        return 0;
    // Only a process id proper: kill() would take 0 and negative numbers for process groups.
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return 0;
    return kill(static_cast<pid_t>(pid), 0) == 0 ? pid : 0;
}

void daemonize()
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        std::exit(-1);
    if (pid > 0)
        std::exit(0);
    setsid();
    close(0);
    close(1);
    close(2);
    // The host's device: a node root has no /dev of its own.
    if (open("/dev/null", O_RDWR) == 0) {
        int out = dup(0), err = dup(0);
        (void)out;
        (void)err;
    }
    if (chdir(node_path("/").c_str()) < 0) {
        // stays in the folder it was started in
    }
}

void write_pid()
{
    std::string path = node_path(pid_file);
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        HELM_LOG(ERROR) << "Open PID file: " << path << " failed.\n";
        std::exit(ERR_FILE_OPEN);
    }
    HELM_LOG(DEBUG) << "PID: " << getpid() << "\n";
    out << getpid();
}

// Serves one request in a worker detached by a double fork: the worker is nobody's child the
// daemon must wait for, and it works on its own copy of the table.
void run_in_worker(const MethodEntry &row, ys_io *io, int fd)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        HELM_LOG(ERROR) << "Fork worker for " << row.name << " failed: " << std::strerror(errno);
        return;
    }
    if (child == 0) {
        pid_t worker = fork();
        if (worker != 0)
            _exit(worker < 0 ? 1 : 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        row.handler(io, fd);
        ys_io_free(io);
        close(fd);
        std::exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void service_handler(const char *method, ys_io *io, int fd)
{
    std::printf("command: [%s]\n", method);
    std::string name = method;
    if (name == "help") {
        help_handler(io, fd);
    } else if (const MethodEntry *row = find_method(name); row == nullptr) {
        HELM_LOG(ERROR) << "No method callback for: " << name;
    } else if (!row->in_worker) {
        row->handler(io, fd);
    } else {
        run_in_worker(*row, io, fd);
    }
    std::fflush(stdout);
    ys_io_free(io);
    close(fd);
}

}  // namespace

int main(int argc, char *[])
{
    INITIALIZE_LOG("KICKD");
    HELM_LOG(INFO) << SEPARATE_LINE;
    HELM_LOG(DEBUG) << "Enter";

    if (long running = running_instance(); running != 0) {
        HELM_LOG(ERROR) << "KICKD is now running, PID: " << running << "\n";
        HELM_LOG(DEBUG) << "Exit " << 1;
        return 1;
    }
    if (argc <= 1)
        daemonize();
    write_pid();
    sort_method_table();

    ys_signal(SIGINT, stop_handler);
    ys_signal(SIGTERM, stop_handler);
    service_handle = ys_create("kickd", 4, 1, service_handler);
    if (service_handle == nullptr) {
        HELM_LOG(ERROR) << "Create service kickd failed.";
        HELM_LOG(DEBUG) << "Exit " << 1;
        return 1;
    }
    if (stop_requested)  // a signal that came before the service existed
        ys_stop(service_handle);
    ys_start(service_handle);
    ys_free(service_handle);
    HELM_LOG(DEBUG) << "Exit " << 0;
    return 0;
}
