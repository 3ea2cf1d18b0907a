#include "command.h"

#include "hivo_log.h"
#include "noderoot.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_message";

namespace {

int exit_code(int status)
{
    return (status >> 8) & 0xff;
}

// Terminates a capture of `got` bytes into a buffer of `size`: one trailing line feed, or the
// last byte of a full buffer, gives way to the terminator.
void terminate_capture(char *out, size_t got, size_t size)
{
    if (got == 0)
        out[0] = '\0';
    else if (out[got - 1] == '\n' || got == size)
        out[got - 1] = '\0';
    else
        out[got] = '\0';
}

size_t read_capture(int fd, char *out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

std::string resolve_program(const std::string &name)
{
    if (name.empty())
        return name;
    if (name.front() == '/')
        return node_path(std::string_view(name));
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// A started child that is always reaped.
class child_process {
public:
    explicit child_process(pid_t pid) : pid_(pid) {}
    ~child_process() { wait(); }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    int wait()
    {
        if (pid_ <= 0)
            return status_;
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_;
    int status_ = 0;
};

// In the child: a clean signal state, then the program. Only async-signal-safe calls.
[[noreturn]] void exec_child(const char *program, char *const argv[], int report_fd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(program, argv);
    int err = errno;
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Reads the exec report of a child: true when the program started (the pipe closed empty).
bool exec_succeeded(int report_fd)
{
    int err = 0;
    ssize_t n;
    while ((n = read(report_fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

}  // namespace

int hivo_detail::run_command_line(const char *command, char *out, unsigned size)
{
    if (size == 0)
        return exit_code(std::system(command));

    out[0] = '\0';
    FILE *pipe = popen(command, "r");
    if (pipe == nullptr) {
        LOG_E("Fail to popen(%s)\n", strerror(errno));
        return -1;
    }
    size_t got = read_capture(fileno(pipe), out, size);
    terminate_capture(out, got, size);
    return exit_code(pclose(pipe));
}

int run_command(const std::vector<std::string> &argv, char *out, unsigned size, bool background)
{
    if (size > 0 && !background)
        out[0] = '\0';
    if (argv.empty())
        return -1;
    std::string program = resolve_program(argv[0]);
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return -1;

    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return -1;
    unique_fd report_read(report[0]), report_write(report[1]);

    int capture[2] = {-1, -1};
    bool capturing = size > 0 && !background;
    if (capturing && pipe2(capture, O_CLOEXEC) < 0)
        return -1;
    unique_fd capture_read(capture[0]), capture_write(capture[1]);

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (background) {
            // Detach: the intermediate child exits at once, so the program is nobody's child.
            setsid();
            pid_t grandchild = fork();
            if (grandchild != 0)
                _exit(grandchild < 0 ? 127 : 0);
        } else if (capturing) {
            dup2(capture_write.get(), STDOUT_FILENO);
        }
        exec_child(program.c_str(), args.data(), report_write.get());
    }
    child_process child(pid);
    report_write.reset();
    capture_write.reset();

    if (background) {
        int status = child.wait();
        if (exit_code(status) != 0)
            return -1;
        return exec_succeeded(report_read.get()) ? 0 : -1;
    }
    size_t got = capturing ? read_capture(capture_read.get(), out, size) : 0;
    capture_read.reset();
    bool started = exec_succeeded(report_read.get());
    int status = child.wait();
    if (!started)
        return -1;
    if (capturing)
        terminate_capture(out, got, size);
    return exit_code(status);
}

void shell_quote(const char *src, char *dst)
{
    for (; *src != '\0'; ++src) {
        if (*src == '\'') {
            std::memcpy(dst, "'\\''", 4);
            dst += 4;
        } else {
            *dst++ = *src;
        }
    }
    *dst = '\0';
}

int get_uplink_bssid(char *out)
{
    run_command("iwconfig 2>/dev/null | grep Managed | grep -v Not-Associated | sed -n "
                "\"s/.*Access Point: \\([0-9A-F:]*\\).*/\\1/p\" | sort -r",
                out, 18);
    return out[0] == '\0' ? 1 : 0;
}
