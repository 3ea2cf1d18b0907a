#include "child_process.h"

#include "noderoot.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

std::string find_program(std::string_view name, std::string_view path_list)
{
    // A name with a slash is not checked here; a bad one shows up when it is executed or when
    // node_program tests it.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::string(name);
    size_t at = 0;
    for (;;) {
        size_t colon = path_list.find(':', at);
        // "/a::/b" is tried as "/a", "." and "/b". An empty list still makes one round, with ".".
        std::string_view dir = path_list.substr(at, colon == std::string_view::npos ? colon : colon - at);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        at = colon + 1;
    }
}

std::string path_of(const std::vector<std::string> *env)
{
    if (env == nullptr) {
        const char *path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }
    for (const auto &kv : *env)
        if (kv.rfind("PATH=", 0) == 0)
            return kv.substr(5);
    return "/usr/bin:/bin";
}

void close_above_stderr()
{
#ifdef SYS_close_range
    // Marked close-on-exec rather than closed, so that a report pipe of the caller still works.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
#endif
    // An older kernel: every number a descriptor can have now.
    struct rlimit limit;
    const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 1024;
    for (rlim_t fd = 3; fd < top; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

namespace {

// A signal handler may interrupt the wait, which says nothing about the child, so the call is
// repeated. With WNOHANG a result of 0 means the child is still running.
int retry_waitpid(pid_t pid, int *status, int flags)
{
    int r;
    while ((r = waitpid(pid, status, flags)) < 0 && errno == EINTR) {
    }
    return r;
}

// A count below size means end of file or an error. Callers compare it with the full size and
// treat less as no message.
ssize_t read_full(int fd, void *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, static_cast<char *>(buf) + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool make_pipe(unique_fd &read_end, unique_fd &write_end)
{
    int fds[2];
    // Without close-on-exec, the started program would keep extra copies of the pipe ends, and a
    // reader would wait for an end of file that does not come. dup2 in place clears the flag on
    // the copy the program is meant to have.
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// The child's end of one stream, opened before the fork; -1 for an inherited stream.
bool open_stream(const child_stream &s, bool input, unique_fd &child_end, unique_fd &caller_end)
{
    switch (s.kind) {
    case child_stream::inherit:
    case child_stream::to_output: return true;
    case child_stream::null:
        child_end.reset(open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        return bool(child_end);
    case child_stream::append_to:
        child_end.reset(input ? open(s.path.c_str(), O_RDONLY | O_CLOEXEC)
                              : open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        return bool(child_end);
    case child_stream::pipe:
        // The child reads its input and writes its outputs, so the two ends swap roles.
        return input ? make_pipe(child_end, caller_end) : make_pipe(caller_end, child_end);
    }
    return false;
}

// In the child: `fd` becomes `target`, kept open across exec.
void place(int fd, int target)
{
    if (fd < 0)
        return;
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the stream
    // would vanish at the exec; the flag is cleared by hand instead.
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The prepared start of one program: everything allocated before the fork.
struct launch {
    std::string program;
    std::vector<char *> argv, envp;
    unique_fd child_in, child_out, child_err;
    const spawn_options &opt;

    // argv and envp hold pointers into the strings of the options, not copies, so the options must
    // outlive this object. Both arrays end with a null pointer, as execve requires.
    explicit launch(const spawn_options &o) : opt(o)
    {
        for (const auto &a : o.argv)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : o.env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
    }

    // Only async-signal-safe calls from here on.
    [[noreturn]] void exec(int report_fd) const
    {
        // A blocked signal mask and an ignored SIGPIPE survive an exec, so both are reset;
        // otherwise the program would inherit whatever the caller had set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (opt.own_group)
            setpgid(0, 0);
        place(child_in.get(), STDIN_FILENO);
        // Output must be in place before error is handled: to_output copies descriptor 1 as it is
        // at that moment.
        place(child_out.get(), STDOUT_FILENO);
        if (opt.err.kind == child_stream::to_output)
            dup2(STDOUT_FILENO, STDERR_FILENO);
        else
            place(child_err.get(), STDERR_FILENO);
        if (opt.close_fds)
            close_above_stderr();
        char *const *env = opt.own_env || !opt.env.empty() ? envp.data() : environ;
        execve(program.c_str(), argv.data(), env);
        // execve returns only on failure. Its errno is saved before write can change it, then sent
        // to the waiting caller.
        int err = errno;
        ssize_t ignored = write(report_fd, &err, sizeof err);
        (void)ignored;
        // _exit rather than exit, so the caller's exit handlers do not run and its buffered output
        // is not written a second time.
        _exit(127);
    }
};

// Reads the exec report: 0 when the program started (the pipe closed empty), else the errno.
int exec_report(int fd)
{
    int err = 0;
    // A complete report always yields an error: should the number sent be 0, ENOEXEC stands in, so
    // it cannot be taken for a start.
    return read_full(fd, &err, sizeof err) == sizeof err ? (err ? err : ENOEXEC) : 0;
}

}  // namespace

child_process::~child_process()
{
    if (owned_ && pid_ > 0)
        wait();
}

// The source is left with pid -1 and no ownership, so only one object ever reaps the program.
child_process::child_process(child_process &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), error_(other.error_),
      owned_(std::exchange(other.owned_, false)), timed_out_(other.timed_out_),
      in_(std::move(other.in_)), out_(std::move(other.out_)), err_(std::move(other.err_))
{
}

child_process &child_process::operator=(child_process &&other) noexcept
{
    if (this != &other) {
        // The program held so far is awaited before its pid is overwritten, or it would stay a
        // zombie. The assignment can therefore block.
        if (owned_ && pid_ > 0)
            wait();
        pid_ = std::exchange(other.pid_, -1);
        error_ = other.error_;
        owned_ = std::exchange(other.owned_, false);
        timed_out_ = other.timed_out_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
    }
    return *this;
}

int child_process::wait()
{
    if (!owned_ || pid_ <= 0)
        return -1;
    int status = 0;
    int r = retry_waitpid(pid_, &status, 0);
    // Ownership ends even when the wait failed, so a second call returns -1 at once.
    owned_ = false;
    return r == pid_ ? status : -1;
}

int child_process::wait_for(int timeout_ms)
{
    timed_out_ = false;  // it tells of this wait only
    if (!owned_ || pid_ <= 0)
        return -1;
    if (timeout_ms < 0)
        return wait();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int pause_ms = 1;
    for (;;) {
        int status = 0;
        // The child is asked before the clock is read, so a time-out of 0 still notices a program
        // that has already ended.
        int r = retry_waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            owned_ = false;
            return status;
        }
        if (r < 0) {
            owned_ = false;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            // Ownership is kept here, which lets the caller go on to wait again or to
            // kill_and_reap.
            timed_out_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        // The pauses grow as 1, 2, 4, 8 and then 10 ms: short programs are noticed quickly and
        // long ones cost few wake-ups.
        pause_ms = std::min(pause_ms * 2, 10);
    }
}

void child_process::kill_and_reap()
{
    if (!owned_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    wait();
}

pid_t child_process::release()
{
    owned_ = false;
    return pid_;
}

child_process spawn(const spawn_options &opt)
{
    child_process child;
    if (opt.argv.empty()) {
        child.error_ = EINVAL;
        return child;
    }
    launch l(opt);
    // A given environment also decides the PATH for the lookup, not just what the program sees.
    l.program = opt.program.empty()
                    ? find_program(opt.argv[0], path_of(opt.own_env || !opt.env.empty() ? &opt.env : nullptr))
                    : opt.program;
    if (l.program.empty()) {
        child.error_ = ENOENT;
        return child;
    }
    unique_fd report_read, report_write, pid_read, pid_write;
    // The checks stop at the first failure, so errno still belongs to the call that failed.
    if (!open_stream(opt.in, true, l.child_in, child.in_) ||
        !open_stream(opt.out, false, l.child_out, child.out_) ||
        !open_stream(opt.err, false, l.child_err, child.err_) || !make_pipe(report_read, report_write) ||
        (opt.detach && !make_pipe(pid_read, pid_write))) {
        child.error_ = errno;
        return child;
    }

    pid_t pid = fork();
    if (pid < 0) {
        child.error_ = errno;
        return child;
    }
    if (pid == 0) {
        if (!opt.detach)
            l.exec(report_write.get());
        // The middle process: a new session, the program, and gone at once.
        setsid();
        // The middle process exits right after this second fork, so the program is adopted by the
        // system and the caller has no child of its own to reap.
        pid_t program = fork();
        if (program == 0)
            l.exec(report_write.get());
        // The caller's fork returned the pid of the middle process, so the program's own pid has
        // to travel through this pipe.
        ssize_t n = write(pid_write.get(), &program, sizeof program);
        _exit(program > 0 && n == sizeof program ? 0 : 127);
    }
    // The caller's copies of the write ends must go before anything is read: while one is open,
    // the reads below see no end of file and would hang.
    report_write.reset();
    pid_write.reset();
    l.child_in.reset();
    l.child_out.reset();
    l.child_err.reset();

    if (opt.detach) {
        pid_t program = -1;
        bool got = read_full(pid_read.get(), &program, sizeof program) == sizeof program;
        int status = 0;
        // Reaps the middle process, not the program. A failed second fork sends -1 as the pid and
        // is reported as EAGAIN.
        retry_waitpid(pid, &status, 0);
        if (!got || program <= 0) {
            child.error_ = EAGAIN;
            return child;
        }
        pid = program;
    }
    // Blocks until the exec has succeeded or failed, so a returned pid belongs to a program that
    // really started.
    if (int err = exec_report(report_read.get()); err != 0) {
        if (!opt.detach)
            retry_waitpid(pid, nullptr, 0);
        child.error_ = err;
        child.in_.reset();
        child.out_.reset();
        child.err_.reset();
        return child;
    }
    child.pid_ = pid;
    child.owned_ = !opt.detach;
    return child;
}

// Exit code 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
int status_code(int wait_status)
{
    if (wait_status < 0)
        return -1;
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

namespace {

int millis_left(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Feeds and drains the child's pipes until both outputs close, the output limit is reached
// with error closed too, or the time is up. False on time-out.
bool pump(child_process &child, const run_limits &limits, run_result &r, std::chrono::steady_clock::time_point end)
{
    size_t written = 0;
    // With nothing to send, the pipe is closed at once so that a program reading its input sees
    // the end.
    if (child.input() && limits.input.empty())
        child.input().reset();
    // A blocking write larger than the room in the pipe could stop here while the child is itself
    // stuck on a full output pipe, and neither would move again.
    if (child.input())
        fcntl(child.input().get(), F_SETFL, fcntl(child.input().get(), F_GETFL) | O_NONBLOCK);
    while (child.output() || child.errors() || child.input()) {
        if (!child.output() && !child.errors())
            child.input().reset();  // nobody reads what it would answer: stop feeding
        if (!child.input() && !child.output() && !child.errors())
            break;
        int wait_ms = limits.timeout_ms < 0 ? -1 : millis_left(end);
        if (limits.timeout_ms >= 0 && wait_ms == 0)
            return false;
        // poll skips negative descriptors and clears their revents, so closed streams can keep
        // their place in the array. After an interrupted poll the zeros set here remain, and the
        // round does nothing.
        pollfd p[3] = {{child.input().get(), POLLOUT, 0},
                       {child.output().get(), POLLIN, 0},
                       {child.errors().get(), POLLIN, 0}};
        if (poll(p, 3, wait_ms) < 0 && errno != EINTR)
            break;
        if (child.input() && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(child.input().get(), limits.input.data() + written, limits.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == limits.input.size())
                child.input().reset();
        }
        for (int i = 1; i <= 2; ++i) {
            unique_fd &fd = i == 1 ? child.output() : child.errors();
            if (!fd || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::string &text = i == 1 ? r.out : r.err;
            // With a limit of 5000 and 4096 bytes held, at most 904 more are read. The subtraction
            // cannot wrap, as output is closed once it reaches the limit.
            size_t room = i == 1 ? limits.out_limit - r.out.size() : std::string::npos;
            char buf[4096];
            ssize_t n = read(fd.get(), buf, std::min(sizeof buf, room));
            if (n > 0)
                text.append(buf, static_cast<size_t>(n));
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || n == 0 ||
                (i == 1 && r.out.size() >= limits.out_limit))
                fd.reset();
        }
    }
    return true;
}

}  // namespace

run_result run_program(const spawn_options &options, const run_limits &limits)
{
    run_result r;
    child_process child = spawn(options);
    if (!child) {
        r.error = child.error();
        return r;
    }
    r.started = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limits.timeout_ms, 0));
    if (limits.out_limit == 0)
        child.output().reset();
    bool in_time = pump(child, limits, r, end);
    // The ends are closed before the wait: a program still reading gets its end of file, and one
    // still writing gets a broken pipe instead of blocking on a full one.
    child.input().reset();
    child.output().reset();
    child.errors().reset();
    // At least 1 ms is left for the exit, since a program may close its outputs just before the
    // time is up and end a moment later.
    int status = in_time ? child.wait_for(limits.timeout_ms < 0 ? -1 : std::max(millis_left(end), 1)) : -1;
    if (!in_time || child.timed_out()) {
        child.kill_and_reap();
        r.timed_out = true;
        return r;
    }
    r.wait_status = status;
    r.status = status_code(status);
    return r;
}

int run_shell(const std::string &command_line, bool close_fds)
{
    spawn_options o;
    o.argv = {"sh", "-c", command_line};
    o.program = "/bin/sh";
    o.close_fds = close_fds;
    child_process child = spawn(o);
    if (!child)
        return 255;
    int status = child.wait();
    return status < 0 ? 255 : (status >> 8) & 0xff;
}

std::string node_program(const std::string &name)
{
    std::string program = name.empty() ? name
                          : name.front() == '/' ? node_path(std::string_view(name))
                                                : find_program(name, path_of());
    // This test also covers names with a slash, which find_program returns unchecked.
    return !program.empty() && access(program.c_str(), X_OK) == 0 ? program : std::string();
}

std::string capture_text(std::string got, size_t room)
{
    // One byte goes at most. With room 5, "ab\n" becomes "ab", and a full capture "abcde" becomes
    // "abcd".
    if (!got.empty() && (got.back() == '\n' || got.size() >= room))
        got.pop_back();
    return got;
}

int run_argv(const std::vector<std::string> &argv, std::string *out, size_t room, bool background)
{
    if (out)
        out->clear();
    if (argv.empty())
        return -1;
    spawn_options o;
    o.argv = argv;
    // Only the file to run is resolved; argv[0] stays as the caller wrote it.
    o.program = node_program(argv[0]);
    if (o.program.empty())
        return -1;
    // The background case comes first, so out stays empty there even when it was given.
    if (background) {
        o.detach = true;
        return spawn(o) ? 0 : -1;
    }
    // Nothing is captured here, so the program writes to this process's own standard output.
    if (out == nullptr || room == 0) {
        child_process child = spawn(o);
        if (!child)
            return -1;
        int status = child.wait();
        return status < 0 ? -1 : (status >> 8) & 0xff;
    }
    o.out = child_stream::piped();
    run_limits limits;
    // The full room is read, not one byte less, so that capture_text can tell a full capture from
    // a shorter one.
    limits.out_limit = room;
    run_result r = run_program(o, limits);
    if (!r.started)
        return -1;
    *out = capture_text(std::move(r.out), room);
    return r.exit_bits();
}

std::string command_output(const std::vector<std::string> &argv, size_t room, int *status)
{
    std::string text;
    // With room 0 the program still runs, but its output is not captured and the text stays empty.
    int code = run_argv(argv, &text, room);
    if (status)
        *status = code;
    return text;
}
