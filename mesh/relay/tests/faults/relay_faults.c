/* Fault injection for the relay's tests, preloaded into the relay.
 *
 *   RELAY_TEST_KILL_LOG=FILE   every kill() appends "TARGET SIGNAL" to FILE before it is made
 *   RELAY_TEST_RECV_FAULT=1    recv() or recvmmsg() on a stream socket whose next bytes are
 *                              "RECVFAIL" fails with ECONNRESET, as on a connection its peer broke
 *   RELAY_TEST_ACCEPT_FAULT=FILE while FILE exists, a non-blocking accept4() (the frame
 *                              server's) fails with ENOMEM and appends one byte to FILE.tries
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static const char fault_mark[8] = {'R', 'E', 'C', 'V', 'F', 'A', 'I', 'L'};

int kill(pid_t pid, int sig)
{
    int (*real)(pid_t, int) = (int (*)(pid_t, int))dlsym(RTLD_NEXT, "kill");
    const char *log = getenv("RELAY_TEST_KILL_LOG");
    if (log != NULL) {
        int saved = errno;
        int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64];
            int n = snprintf(line, sizeof line, "%d %d\n", (int)pid, sig);
            if (write(fd, line, (size_t)n) < 0) {
                /* the journal is best effort */
            }
            close(fd);
        }
        errno = saved;
    }
    return real(pid, sig);
}

static int is_stream_socket(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

/* True when the fault is asked for and the next bytes of stream socket `fd` are the mark. */
static int fault_due(int fd)
{
    const char *fault = getenv("RELAY_TEST_RECV_FAULT");
    if (fault == NULL || strcmp(fault, "1") != 0 || !is_stream_socket(fd))
        return 0;
    char head[sizeof fault_mark];
    int saved = errno;
    ssize_t n = recvfrom(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT, NULL, NULL);
    errno = saved;
    return n == (ssize_t)sizeof head && memcmp(head, fault_mark, sizeof head) == 0;
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    ssize_t (*real)(int, void *, size_t, int) =
        (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    if (flags == 0 && fault_due(fd)) {
        errno = ECONNRESET;
        return -1;
    }
    return real(fd, buf, len, flags);
}

/* The flags are an int in glibc's declaration, an unsigned int in musl's. */
#ifdef __GLIBC__
typedef int mmsg_flags;
#else
typedef unsigned int mmsg_flags;
#endif

int recvmmsg(int fd, struct mmsghdr *msgs, unsigned int n, mmsg_flags flags, struct timespec *timeout)
{
    int (*real)(int, struct mmsghdr *, unsigned int, mmsg_flags, struct timespec *) =
        (int (*)(int, struct mmsghdr *, unsigned int, mmsg_flags, struct timespec *))dlsym(RTLD_NEXT, "recvmmsg");
    if (fault_due(fd)) {
        errno = ECONNRESET;
        return -1;
    }
    return real(fd, msgs, n, flags, timeout);
}

int accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags)
{
    int (*real)(int, struct sockaddr *, socklen_t *, int) =
        (int (*)(int, struct sockaddr *, socklen_t *, int))dlsym(RTLD_NEXT, "accept4");
    const char *fault = getenv("RELAY_TEST_ACCEPT_FAULT");
    if (fault != NULL && (flags & SOCK_NONBLOCK) && access(fault, F_OK) == 0) {
        char tries[4096];
        snprintf(tries, sizeof tries, "%s.tries", fault);
        int t = open(tries, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (t >= 0) {
            if (write(t, "x", 1) < 0) {
                /* the count is best effort */
            }
            close(t);
        }
        errno = ENOMEM;
        return -1;
    }
    return real(fd, addr, len, flags);
}
