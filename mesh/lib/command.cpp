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
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

static constexpr const char log_module[] = "hivo_message";

extern char **environ;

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

namespace {

// posix_spawn's attributes and file actions, released on every way out.
class spawn_setup {
public:
    spawn_setup()
    {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The program starts with no signal blocked and SIGPIPE at its default, whatever the
        // caller (a daemon with blocked signals, say) has set.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &pipe);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~spawn_setup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    spawn_setup(const spawn_setup &) = delete;
    spawn_setup &operator=(const spawn_setup &) = delete;

    void output_to(int fd) { posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO); }

    // The started child's pid, or -1 when the program could not be started.
    pid_t spawn(const char *program, char *const argv[])
    {
        pid_t pid = -1;
        return posix_spawn(&pid, program, &actions_, &attr_, argv, environ) == 0 ? pid : -1;
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Foreground: spawned without copying the caller (posix_spawn), output captured when asked.
int run_foreground(const char *program, char *const argv[], char *out, unsigned size)
{
    spawn_setup setup;
    unique_fd capture_read, capture_write;
    if (size > 0) {
        int capture[2];
        if (pipe2(capture, O_CLOEXEC) < 0)
            return -1;
        capture_read.reset(capture[0]);
        capture_write.reset(capture[1]);
        setup.output_to(capture_write.get());
    }
    pid_t pid = setup.spawn(program, argv);
    if (pid < 0)
        return -1;
    child_process child(pid);
    capture_write.reset();
    if (size == 0)
        return exit_code(child.wait());
    size_t got = read_capture(capture_read.get(), out, size);
    capture_read.reset();
    int status = child.wait();
    terminate_capture(out, got, size);
    return exit_code(status);
}

// Background: the intermediate child starts the program and exits at once, so the program is
// nobody's child and nothing is left to reap. The exec report pipe tells whether it started.
int run_background(const char *program, char *const argv[])
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return -1;
    unique_fd report_read(report[0]), report_write(report[1]);

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 127 : 0);
        exec_child(program, argv, report_write.get());
    }
    child_process child(pid);
    report_write.reset();
    if (exit_code(child.wait()) != 0)
        return -1;
    return exec_succeeded(report_read.get()) ? 0 : -1;
}

}  // namespace

int run_command_quiet(const char *command)
{
    FILE *pipe = popen(command, "r");
    if (pipe == nullptr) {
        LOG_E("Fail to popen(%s)\n", strerror(errno));
        return -1;
    }
    char drain[512];
    while (std::fread(drain, 1, sizeof drain, pipe) > 0) {
    }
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

    if (background)
        return run_background(program.c_str(), args.data());
    return run_foreground(program.c_str(), args.data(), out, size);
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
