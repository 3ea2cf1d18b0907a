// kickd_reaper PROGRAM [ARG...]: runs PROGRAM the way a node's init runs a daemon. It is the
// reaper of every process orphaned below it (the detached daemon, its workers), as init is on
// a node, so that a test sees only the zombies the daemon itself leaves. When PROGRAM ends it
// prints "exit STATUS" (or "signal N"); once no process is left below it, it exits with
// PROGRAM's status.
//
// KICKD_REAPER_PRELOAD=LIB: LIB is preloaded into PROGRAM (and what it starts), not into the
// reaper itself, so that a fault library meant for the daemon leaves the reaper alone.
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kickd_reaper PROGRAM [ARG...]\n");
        return 64;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) {
        std::perror("kickd_reaper: prctl");
        return 70;
    }
    pid_t main_child = fork();
    if (main_child < 0) {
        std::perror("kickd_reaper: fork");
        return 70;
    }
    if (main_child == 0) {
        if (const char *extra = std::getenv("KICKD_REAPER_PRELOAD")) {
            const char *preload = std::getenv("LD_PRELOAD");
            std::string both = preload != nullptr && *preload != '\0' ? std::string(preload) + ":" + extra : extra;
            setenv("LD_PRELOAD", both.c_str(), 1);
            unsetenv("KICKD_REAPER_PRELOAD");
        }
        execv(argv[1], argv + 1);
        std::perror("kickd_reaper: exec");
        _exit(127);
    }
    int main_status = 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0)
            break;  // nothing is left below
        if (pid != main_child)
            continue;
        main_status = status_code(status);
        if (WIFEXITED(status))
            std::printf("exit %d\n", main_status);
        else
            std::printf("signal %d\n", WTERMSIG(status));
        std::fflush(stdout);
    }
    return main_status;
}
