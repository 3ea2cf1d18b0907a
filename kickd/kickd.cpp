// kickd, the restart service daemon: serves the IPC service "kickd", which runs the actions of
// its table when a caller reports network events.
//
//   kickd        detaches from the terminal
//   kickd ARG    (any argument) stays in the foreground
#include "child_process.h"
#include "nalog.h"
#include "kickd_methods.h"
#include "kickd_pidfile.h"
#include "kickd_table.h"
#include "noderoot.h"
#include "unique_fd.h"
#include "yservice.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The functions whose work the helpers below do: their records carry these names.
constexpr char main_function[] = "int main(int, char**)";
constexpr char service_handler_function[] = "void service_handler(const char*, ys_io*, int)";

constexpr const char *pid_file_path = "/var/run/network/kickd.pid";

ys_service *service_handle;
volatile sig_atomic_t stop_requested;

void stop_handler(int)
{
    stop_requested = 1;
    ys_stop(service_handle);
}

// How the start went, told by the detached daemon to the process that started it: that one
// exits with the status the daemon reports (0 once it serves), or with the daemon's own exit
// status when it ends without a report.
class StartReport {
public:
    StartReport() = default;
    explicit StartReport(int write_end) : fd_(write_end) {}

    void report(int status)
    {
        if (!fd_)
            return;
        const unsigned char byte = static_cast<unsigned char>(status);
        while (::write(fd_.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        fd_.reset();
    }

private:
    unique_fd fd_;
};

// In the starting process: waits for the daemon's report and ends with it.
[[noreturn]] void exit_with_report(pid_t daemon, unique_fd read_end)
{
    unsigned char status = 0;
    ssize_t n;
    while ((n = read(read_end.get(), &status, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1)
        std::exit(status);
    int wait_status = 0;
    while (waitpid(daemon, &wait_status, 0) < 0 && errno == EINTR) {
    }
    std::exit(status_code(wait_status));
}

StartReport daemonize()
{
    std::fflush(stdout);
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        std::exit(-1);
    unique_fd read_end(report[0]), write_end(report[1]);
    pid_t pid = fork();
    if (pid < 0)
        std::exit(-1);
    if (pid > 0) {
        write_end.reset();
        exit_with_report(pid, std::move(read_end));
    }
    read_end.reset();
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
    return StartReport(write_end.release());
}

// Ends the start with `status` (as exit() takes it): told to the starting process first when
// there is one.
[[noreturn]] void fail_start(StartReport &report, int status)
{
    NALOG_AS(DEBUG, main_function) << "Exit " << status;
    report.report(status);
    std::exit(status);
}

// Serves one request in a worker detached by a double fork: the worker is nobody's child the
// daemon must wait for, and it works on its own copy of the table.
void run_in_worker(const MethodEntry &row, ys_io *io, int fd)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        NALOG_AS(ERROR, service_handler_function) << "Fork worker for " << row.name << " failed: " << std::strerror(errno);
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

}  // namespace

// Called by the framework once per request; it owns the request's buffer and connection.
void service_handler(const char *method, ys_io *io, int fd)
{
    std::printf("command: [%s]\n", method);
    std::string name = method;
    if (name == "help") {
        help_handler(io, fd);
    } else if (const MethodEntry *row = find_method(name); row == nullptr) {
        NALOG(ERROR) << "No method callback for: " << name;
    } else if (!row->in_worker) {
        row->handler(io, fd);
    } else {
        run_in_worker(*row, io, fd);
    }
    std::fflush(stdout);
    ys_io_free(io);
    close(fd);
}

// The table, loaded during start-up: table_mutex and flag_table are constants by then.
RestartServiceMgt service_mgt;

int main(int argc, char *[])
{
    INITIALIZE_LOG("KICKD");
    NALOG(INFO) << SEPARATE_LINE;
    NALOG(DEBUG) << "Enter";

    // Detached first, so that the lock on the pid file is taken by the process that serves.
    StartReport report;
    if (argc <= 1)
        report = daemonize();

    PidFile pid_file(node_path(pid_file_path));
    switch (pid_file.claim()) {
    case PidFile::Claim::taken:
        break;
    case PidFile::Claim::running:
        NALOG(ERROR) << "KICKD is now running, PID: " << pid_file.holder() << "\n";
        fail_start(report, 1);
    case PidFile::Claim::open_failed:
        NALOG(ERROR) << "Open PID file: " << pid_file.path() << " failed.\n";
        fail_start(report, ERR_FILE_OPEN);
    case PidFile::Claim::lock_failed:
        NALOG(ERROR) << "Lock PID file: " << pid_file.path() << " failed: " << std::strerror(errno);
        fail_start(report, 1);
    }
    sort_method_table();

    ys_signal(SIGINT, stop_handler);
    ys_signal(SIGTERM, stop_handler);
    service_handle = ys_create("kickd", 4, 1, service_handler);
    if (service_handle == nullptr) {
        NALOG(ERROR) << "Create service kickd failed.";
        fail_start(report, 1);
    }
    // Written only once this process serves: a start that fails leaves the file as it was.
    if (!pid_file.write(getpid())) {
        NALOG(ERROR) << "Open PID file: " << pid_file.path() << " failed.\n";
        ys_free(service_handle);
        fail_start(report, ERR_FILE_OPEN);
    }
    NALOG(DEBUG) << "PID: " << getpid() << "\n";
    report.report(0);

    if (stop_requested)  // a signal that came before the service existed
        ys_stop(service_handle);
    ys_start(service_handle);
    ys_free(service_handle);
    NALOG(DEBUG) << "Exit " << 0;
    return 0;
}
