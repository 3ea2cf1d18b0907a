/* Fault injection for the wrapper's tests, preloaded into the wrapper.
 *
 *   WRAPPER_TEST_FORK_FAILS=N       the first N fork() calls of the process fail with EAGAIN
 *   WRAPPER_TEST_FAIL_SIGACTION=S   installing a handler for signal S fails with EINVAL
 *   WRAPPER_TEST_KILL_LOG=FILE      every kill() appends "CALLER TARGET SIGNAL" to FILE
 *   WRAPPER_TEST_INHERITABLE=PROGRAM:FILE
 *                                   a process whose program is named PROGRAM opens FILE when it
 *                                   is loaded, without close-on-exec, as a library of the
 *                                   platform might, and keeps it open
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int fork_failures;

pid_t fork(void)
{
    pid_t (*real)(void) = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    const char *fails = getenv("WRAPPER_TEST_FORK_FAILS");
    if (fails != NULL && fork_failures < atoi(fails)) {
        ++fork_failures;
        errno = EAGAIN;
        return -1;
    }
    return real();
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    int (*real)(int, const struct sigaction *, struct sigaction *) =
        (int (*)(int, const struct sigaction *, struct sigaction *))dlsym(RTLD_NEXT, "sigaction");
    const char *fail = getenv("WRAPPER_TEST_FAIL_SIGACTION");
    if (fail != NULL && act != NULL && atoi(fail) == sig) {
        errno = EINVAL;
        return -1;
    }
    return real(sig, act, old);
}

int kill(pid_t pid, int sig)
{
    int (*real)(pid_t, int) = (int (*)(pid_t, int))dlsym(RTLD_NEXT, "kill");
    const char *log = getenv("WRAPPER_TEST_KILL_LOG");
    if (log != NULL) {
        int saved = errno;
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64];
            int n = snprintf(line, sizeof line, "%d %d %d\n", (int)getpid(), (int)pid, sig);
            if (n > 0 && write(fd, line, (size_t)n) < 0) {
            }
            close(fd);
        }
        errno = saved;
    }
    return real(pid, sig);
}

__attribute__((constructor)) static void open_inheritable(void)
{
    const char *spec = getenv("WRAPPER_TEST_INHERITABLE");
    const char *colon = spec != NULL ? strchr(spec, ':') : NULL;
    if (colon == NULL)
        return;
    size_t name_len = (size_t)(colon - spec);
    if (strlen(program_invocation_short_name) != name_len || strncmp(program_invocation_short_name, spec, name_len) != 0)
        return;
    int saved = errno;
    int fd = open(colon + 1, O_WRONLY | O_CREAT | O_APPEND, 0644);
    (void)fd;
    errno = saved;
}
