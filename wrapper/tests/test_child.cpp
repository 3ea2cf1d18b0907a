// Stands in for a daemon run by the wrapper. Each event is one tab-separated line appended to
// the node's /var/log/child.records:
//
//   start  PID  PPID  ARGV0  ARG1 ...     (written once the signals below are blocked)
//   time   PID  MS                         (CLOCK_MONOTONIC at the start, in milliseconds)
//   env    PID  VALUE-OF-CHILD_MARK        ("-" when unset)
//   fd     PID  FD  TARGET                 (one line per open descriptor above 2)
//   signal PID  SIGNAL  SENDER-PID
//   exit   PID  HOW                        (a status, or KILL)
//
// CHILD_EXIT_PLAN="0,7,KILL,RUN5500": the first starts (counted from the file) end at once that
// way (RUN<ms>: with status 0 after that many milliseconds); later starts run until a
// terminating signal. CHILD_TERM_DELAY_MS: how long to take to end
// after a terminating signal.
#include "noderoot.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string records = node_path("/var/log/child.records");

void record(const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    line += "\n";
    int fd = open(records.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        _exit(90);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(91);
    close(fd);
}

int earlier_starts()
{
    std::ifstream in(records);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.rfind("start\t", 0) == 0;
    return n;
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        parts.push_back(part);
    return parts;
}

void record_descriptors(const std::string &pid)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    std::vector<std::string> lines;
    while (dirent *e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir))
            continue;
        char target[4096] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            continue;
        lines.push_back(e->d_name + std::string("\t") + target);
    }
    closedir(dir);
    for (const auto &l : lines)
        record({"fd", pid, l});
}

}  // namespace

int main(int argc, char **argv)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT})
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    const std::string pid = std::to_string(getpid());
    const int start = earlier_starts();
    std::vector<std::string> fields{"start", pid, std::to_string(getppid())};
    for (int i = 0; i < argc; ++i)
        fields.push_back(argv[i]);
    record(fields);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    record({"time", pid, std::to_string(now.tv_sec * 1000LL + now.tv_nsec / 1000000)});
    const char *mark = std::getenv("CHILD_MARK");
    record({"env", pid, mark ? mark : "-"});
    record_descriptors(pid);
    record({"ready", pid});  // every record of the start is written

    const char *plan_text = std::getenv("CHILD_EXIT_PLAN");
    const auto plan = split(plan_text ? plan_text : "", ',');
    if (start < static_cast<int>(plan.size())) {
        if (plan[start].rfind("RUN", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(plan[start].c_str() + 3)));
            record({"exit", pid, "0"});
            return 0;
        }
        record({"exit", pid, plan[start]});
        if (plan[start] == "KILL")
            raise(SIGKILL);
        return std::atoi(plan[start].c_str());
    }

    const char *delay = std::getenv("CHILD_TERM_DELAY_MS");
    for (;;) {
        siginfo_t info{};
        int sig = sigwaitinfo(&set, &info);
        if (sig < 0)
            continue;
        record({"signal", pid, std::to_string(sig), std::to_string(info.si_pid)});
        if (sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGHUP)
            continue;
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
        record({"exit", pid, "0"});
        return 0;
    }
}
