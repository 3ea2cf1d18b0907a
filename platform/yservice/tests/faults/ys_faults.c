/* Fault injection for the framework's tests, preloaded into a service.
 *
 *   YS_TEST_LISTEN_DELAY_MS=N   listen() waits N ms before it listens: a bound socket that does
 *                               not listen yet, for as long as a test needs to see it
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

int listen(int fd, int backlog)
{
    int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
    const char *delay = getenv("YS_TEST_LISTEN_DELAY_MS");
    if (delay != NULL) {
        long ms = strtol(delay, NULL, 10);
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, NULL);
    }
    return real(fd, backlog);
}
