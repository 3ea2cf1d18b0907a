/*
 * Starts programs with fork and execve and finds them again through /proc. start_daemon() forks
 * twice and learns the daemon's pid through a pipe, while run_program() forks once and reads the
 * child's output through one; both build exec_vectors first and collect their child with reap().
 * scan_processes() recognises processes by the environment they were started with, so it needs no
 * record of the pids handed out. The /proc readers share read_whole_file(), where a vanished
 * process simply gives empty text.
 */
#include "process.h"

#include "unique_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Argument and environment arrays for execve, built before fork.
struct exec_vectors {
    // argv and envp point into these strings, so an object must not be copied, nor its strings
    // changed, before execve.
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;

    exec_vectors(const std::vector<std::string> &a, const std::vector<std::string> &e) : args(a), env(e)
    {
        for (auto &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// Reaps `pid`, waiting at most `timeout_ms` (killing it then). The status as in run_result.
int reap(pid_t pid, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // Exit code 3 gives 3; death by SIGSEGV, signal 11, gives 139.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay a zombie.
            waitpid(pid, nullptr, 0);
            return -1;
        }
        sleep_ms(5);
    }
}

}  // namespace

std::string read_stream(std::istream &in)
{
    // Inserting the buffer catches a failing read (istreambuf_iterator would let it through).
    std::ostringstream s;
    if (in.rdbuf() != nullptr && in.peek() != std::char_traits<char>::eof())
        s << in.rdbuf();
    return s.str();
}

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? read_stream(in) : std::string();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double now_seconds()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

pid_t start_daemon(const std::string &program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &log_path,
                   std::string &error)
{
    if (argv.empty() || program.empty() || program[0] != '/') {
        error = "not an absolute program path";
        return -1;
    }
    exec_vectors exec(argv, env);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        error = std::strerror(errno);
        return -1;
    }
    unique_fd read_end(fds[0]), write_end(fds[1]);
    pid_t child = fork();
    if (child < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (child == 0) {
        // The middle process: a new session, then the daemon, then it leaves at once.
        setsid();
        // The second fork makes the daemon an orphan once the middle process exits, so meshsim
        // never has to reap it, and as it leads no session it cannot gain a controlling terminal.
        pid_t daemon = fork();
        if (daemon != 0) {
            ssize_t n = write(write_end.get(), &daemon, sizeof daemon);
            _exit(n == sizeof daemon ? 0 : 1);
        }
        // An ignored signal stays ignored across execve, so the default is restored.
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null < 0 || log < 0)
            _exit(127);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // Closes what was inherited from meshsim up to descriptor 1023; the pipe's write end
        // closes itself on execve.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != write_end.get())
                close(fd);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        // Goes to the log, as descriptor 2 already points there; the caller gets the pid whether
        // or not execve succeeds.
        dprintf(2, "meshsim: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    // Without this, meshsim's own copy would keep read() from seeing the end of the pipe if the
    // child wrote nothing.
    write_end.reset();
    pid_t daemon = -1;
    ssize_t n = read(read_end.get(), &daemon, sizeof daemon);
    int status = reap(child, 5000);
    if (n != sizeof daemon || status != 0) {
        error = "cannot start " + program;
        return -1;
    }
    return daemon;
}

run_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       int timeout_ms, bool quiet)
{
    run_result r;
    if (argv.empty())
        return r;
    exec_vectors exec(argv, env);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return r;
    unique_fd read_end(fds[0]), write_end(fds[1]);
    pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(write_end.get(), 1);
        if (quiet)
            dup2(null, 2);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        dprintf(2, "meshsim: cannot run %s: %s\n", exec.argv[0], std::strerror(errno));
        _exit(127);
    }
    write_end.reset();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The time left is worked out anew on each pass, so the limit covers the whole run: with
        // 15000 ms and output after 4000, the next poll waits at most 11000.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p{read_end.get(), POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buf[4096];
        ssize_t n = read(read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe ends only when every holder of the write end has closed it, including processes
        // the program left running with its output.
        if (n <= 0)
            break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    // A child that closed its output may still run and gets the rest of the time, at least 1 ms;
    // after that reap() kills it and the status is -1, with the output so far kept.
    r.status = reap(pid, static_cast<int>(std::max<long>(left, 1)));
    return r;
}

std::vector<process_info> scan_processes()
{
    std::vector<process_info> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    pid_t self = getpid();
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries such as "self" or "meminfo", where strtol stops before the end of the
        // name.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        std::string base = std::string("/proc/") + e->d_name;
        // Empty for kernel threads and for processes this user may not read.
        std::string env = read_whole_file(base + "/environ");
        if (env.empty())
            continue;
        process_info p;
        for (size_t pos = 0; pos < env.size();) {
            size_t zero = env.find('\0', pos);
            if (zero == std::string::npos)
                zero = env.size();
            std::string_view var(env.data() + pos, zero - pos);
            // rfind with position 0 tests the prefix only; 10 and 15 are the lengths of the two
            // prefixes.
            if (var.rfind("NODE_ROOT=", 0) == 0)
                p.node_root = std::string(var.substr(10));
            else if (var.rfind("MESHSIM_KEEPER=", 0) == 0)
                p.keeper_of = std::string(var.substr(15));
            pos = zero + 1;
        }
        if (p.node_root.empty() && p.keeper_of.empty())
            continue;
        std::string stat = read_whole_file(base + "/stat");
        // The name in parentheses may itself hold ')', so the last one counts: in "42 (a) b) S 1"
        // the state S stands two characters after it.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
            continue;  // gone, or a zombie
        p.pid = static_cast<pid_t>(pid);
        p.comm = read_whole_file(base + "/comm");
        while (!p.comm.empty() && p.comm.back() == '\n')
            p.comm.pop_back();
        std::istringstream status(read_whole_file(base + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                p.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
        found.push_back(p);
    }
    closedir(proc);
    return found;
}

void read_memory(process_info &p)
{
    std::istringstream in(read_whole_file("/proc/" + std::to_string(p.pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            p.pss_kb = std::strtol(line.c_str() + 4, nullptr, 10);
}

bool process_alive(pid_t pid)
{
    // The text is empty once the pid is gone, so no ')' is found and the result is false.
    std::string stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}
