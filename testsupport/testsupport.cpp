#include "testsupport.h"

#include "emulation.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace ts {

std::string bin(const std::string &name) { return std::string(HIVO_BIN_DIR) + "/" + name; }
std::string lib(const std::string &name) { return std::string(HIVO_LIB_DIR) + "/" + name; }
std::string source(const std::string &relative)
{
    return std::string(HIVO_SOURCE_DIR) + "/" + relative;
}

bool wait_until(const std::function<bool()> &cond, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Argument and environment arrays for execve, built before fork.
struct ExecArgs {
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;
    std::string program;

    ExecArgs(const std::vector<std::string> &a, const std::vector<std::string> &e) : args(a), env(e)
    {
        for (auto &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        program = resolve();
    }

    std::string resolve() const
    {
        if (args.empty() || args[0].find('/') != std::string::npos)
            return args.empty() ? "" : args[0];
        std::string path;
        for (const auto &kv : env)
            if (kv.rfind("PATH=", 0) == 0)
                path = kv.substr(5);
        std::istringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = dir + "/" + args[0];
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return args[0];
    }

    [[noreturn]] void exec() const
    {
        execve(program.c_str(), argv.data(), envp.data());
        dprintf(2, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Node::Node(const std::string &name)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/hivo-test-" + name + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    for (const char *dir : {"bin", "etc/config", "etc/init.d", "etc/system/database", "tmp",
                            "usr/bin", "usr/sbin", "sbin", "var/run", "var/log"})
        fs::create_directories(root_ + "/" + dir);
    chmod((root_ + "/tmp").c_str(), 01777);

    env_["NODE_ROOT"] = root_;
    env_["PATH"] = root_ + "/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    auto [preload, libraries] = preload_variable(lib("libnodelog.so"));
    env_[preload] = libraries;
    env_["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1";
    env_["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1";
    env_["LANG"] = "C";
    if (const char *home = std::getenv("HOME"))
        env_["HOME"] = home;
}

Node::~Node()
{
    stop_all();
    const char *keep = std::getenv("HIVO_KEEP_NODES");
    if (keep == nullptr || *keep == '\0') {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

std::string Node::path(std::string_view abs) const { return root_ + std::string(abs); }

void Node::set_env(const std::string &name, const std::string &value) { env_[name] = value; }
void Node::unset_env(const std::string &name) { env_.erase(name); }

std::vector<std::string> Node::environment() const
{
    std::vector<std::string> env;
    for (const auto &[k, v] : env_)
        env.push_back(k + "=" + v);
    return env;
}

void Node::install_tool(const std::string &name, const std::string &target)
{
    install("/bin/" + name, target.empty() ? bin(name) : target);
}

void Node::install(std::string_view abs, const std::string &target)
{
    std::string link = path(abs);
    fs::create_directories(fs::path(link).parent_path());
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

void Node::write_file(std::string_view abs, std::string_view content, unsigned mode) const
{
    std::string p = path(abs);
    fs::create_directories(fs::path(p).parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    chmod(p.c_str(), mode);
}

std::string Node::read_file(std::string_view abs) const { return read_whole(path(abs)); }

bool Node::exists(std::string_view abs) const
{
    struct stat st;
    return lstat(path(abs).c_str(), &st) == 0;
}

void Node::remove(std::string_view abs) const
{
    std::error_code ec;
    fs::remove_all(path(abs), ec);
}

pid_t Node::start(const std::vector<std::string> &argv)
{
    ExecArgs exec(argv, environment());
    std::string out = path("/var/log/" + fs::path(argv.at(0)).filename().string() + ".out");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        if (null > 2)
            close(null);
        if (log > 2)
            close(log);
        exec.exec();
    }
    started_.push_back(pid);
    return pid;
}

Result Node::run(const std::vector<std::string> &argv, const std::string &input, int timeout_ms)
{
    ExecArgs exec(argv, environment());
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec.exec();
    }
    started_.push_back(pid);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    set_nonblocking(in[1]);

    Result r;
    size_t written = 0;
    int fds[3] = {in[1], out[0], err[0]};
    if (input.empty()) {
        close(fds[0]);
        fds[0] = -1;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    while (fds[1] >= 0 || fds[2] >= 0) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p[3] = {{fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
        if (poll(p, 3, left) < 0 && errno != EINTR)
            break;
        if (fds[0] >= 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[0], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(fds[0]);
                fds[0] = -1;
            }
        }
        for (int i = 1; i <= 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n > 0) {
                (i == 1 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    if (timed_out) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        r.status = -1;
        return r;
    }
    r.status = wait(pid, std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         end - std::chrono::steady_clock::now())
                                         .count())));
    return r;
}

int Node::wait(pid_t pid, int timeout_ms)
{
    int status = 0;
    bool done = wait_until(
        [&] {
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        },
        timeout_ms);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return decode_status(status);
}

bool Node::alive(pid_t pid)
{
    std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return false;
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] != 'Z';
}

bool Node::wait_for_path(std::string_view abs, int timeout_ms) const
{
    return wait_until([&] { return exists(abs); }, timeout_ms);
}

std::vector<std::string> Node::log() const
{
    std::vector<std::string> records;
    for (auto &line : log_stamped()) {
        // "Mmm dd hh:mm:ss.mmm <PRIORITY> ...": the record starts at its priority.
        size_t record = line.empty() || line[0] == '<' ? 0 : line.find(" <");
        records.push_back(record == std::string::npos ? line : line.substr(record == 0 ? 0 : record + 1));
    }
    return records;
}

std::vector<std::string> Node::log_stamped() const { return split_lines(read_file("/var/log/messages")); }

std::vector<std::string> Node::log_matching(std::string_view text) const
{
    std::vector<std::string> hits;
    for (auto &line : log())
        if (line.find(text) != std::string::npos)
            hits.push_back(line);
    return hits;
}

bool Node::wait_for_log(std::string_view text, int timeout_ms) const
{
    return wait_until([&] { return !log_matching(text).empty(); }, timeout_ms);
}

std::vector<Json::Value> Node::journal() const
{
    std::vector<Json::Value> calls;
    Json::CharReaderBuilder builder;
    for (const auto &line : split_lines(read_file("/var/log/calls.jsonl"))) {
        Json::Value v;
        std::string errs;
        std::istringstream in(line);
        if (Json::parseFromStream(builder, in, &v, &errs))
            calls.push_back(v);
        else
            throw std::runtime_error("bad journal line: " + line);
    }
    return calls;
}

std::vector<std::vector<std::string>> Node::calls(const std::string &program) const
{
    std::vector<std::vector<std::string>> out;
    for (const auto &call : journal()) {
        std::vector<std::string> argv;
        for (const auto &a : call["argv"])
            argv.push_back(a.asString());
        if (argv.empty())
            continue;
        if (program.empty() || fs::path(argv[0]).filename() == program)
            out.push_back(argv);
    }
    return out;
}

std::vector<pid_t> Node::processes() const
{
    std::vector<pid_t> pids;
    std::string want = "NODE_ROOT=" + root_;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid())
            continue;
        std::string env = read_whole(std::string("/proc/") + e->d_name + "/environ");
        size_t pos = 0;
        while (pos < env.size()) {
            size_t z = env.find('\0', pos);
            if (z == std::string::npos)
                z = env.size();
            if (env.compare(pos, z - pos, want) == 0) {
                pids.push_back(static_cast<pid_t>(pid));
                break;
            }
            pos = z + 1;
        }
    }
    closedir(proc);
    return pids;
}

void Node::stop_all()
{
    // Programs started here are ended by pid too: some (redis-server) write over their
    // environment, so their NODE_ROOT can no longer be read. An unreaped child's pid cannot
    // have been reused.
    for (pid_t pid : started_)
        if (waitpid(pid, nullptr, WNOHANG) == 0)
            kill(pid, SIGKILL);
    wait_until(
        [&] {
            auto pids = processes();
            for (pid_t pid : pids)
                kill(pid, SIGKILL);
            for (pid_t pid : started_)
                waitpid(pid, nullptr, WNOHANG);
            return pids.empty();
        },
        10000);
    for (pid_t pid : started_)
        waitpid(pid, nullptr, WNOHANG);
    started_.clear();
}

}  // namespace ts
