/* Faults planted into a simulated node's daemons, so that the soak's tests can show that the
 * soak catches them. Preloaded into every program of a node; PLANTED_FAULT selects one fault,
 * and only the daemon it names is changed (every other program, and every program when the
 * variable is unset or names nothing known, runs as it is):
 *
 *   reactor-fd-leak   hivo_reactor opens one descriptor for each event record it receives and
 *                     never closes it
 *   lost-result       hivo_reactor runs every tenth remote command itself (sh -c COMMAND)
 *                     instead of through the hivo_send that would send its result back
 *   blind-watchdog    hivo_relay's watchdog always finds its reactor: the look for it
 *                     (ps | grep [h]ivo_reactor) runs `true` instead
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { EVENT_RECORD_SIZE = 1500, LOST_EVERY = 10, LOST_FIRST = 3, MAX_ARGS = 64 };

static int planted(const char *fault, const char *program)
{
    const char *chosen = getenv("PLANTED_FAULT");
    return chosen != NULL && strcmp(chosen, fault) == 0 &&
           strcmp(program_invocation_short_name, program) == 0;
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    ssize_t (*real)(int, void *, size_t, int) =
        (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    ssize_t n = real(fd, buf, len, flags);
    /* The reactor asks for a whole record at the start of each one. */
    if (n > 0 && len == EVENT_RECORD_SIZE && planted("reactor-fd-leak", "hivo_reactor")) {
        int saved = errno;
        int leaked = open("/dev/null", O_RDONLY | O_CLOEXEC);
        (void)leaked;
        errno = saved;
    }
    return n;
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The command of a remote command's hivo_send (-a 1 ... -c COMMAND), NULL for any other. */
static const char *result_command(char *const argv[])
{
    if (argv[0] == NULL || strcmp(base_name(argv[0]), "hivo_send") != 0)
        return NULL;
    int result = 0;
    const char *command = NULL;
    for (int i = 1; argv[i] != NULL && argv[i + 1] != NULL; ++i) {
        if (strcmp(argv[i], "-a") == 0 && strcmp(argv[i + 1], "1") == 0)
            result = 1;
        if (strcmp(argv[i], "-c") == 0)
            command = argv[i + 1];
    }
    return result ? command : NULL;
}

/* The number of this remote command on the node, counted in a file of the node's /tmp (the
 * reactor forks a child for each: the count cannot live in its memory). 0 when it cannot be
 * counted. */
static long next_count(void)
{
    const char *root = getenv("NODE_ROOT");
    char path[4096];
    if (snprintf(path, sizeof path, "%s/tmp/planted-fault-count", root ? root : "") >= (int)sizeof path)
        return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    struct stat st;
    long count = write(fd, "x", 1) == 1 && fstat(fd, &st) == 0 ? (long)st.st_size : 0;
    close(fd);
    return count;
}

int execve(const char *path, char *const argv[], char *const envp[])
{
    int (*real)(const char *, char *const[], char *const[]) =
        (int (*)(const char *, char *const[], char *const[]))dlsym(RTLD_NEXT, "execve");
    if (planted("lost-result", "hivo_reactor")) {
        const char *command = result_command(argv);
        long count = command ? next_count() : 0;
        if (count > 0 && count % LOST_EVERY == LOST_FIRST) {
            char *const shell[] = {"sh", "-c", (char *)command, NULL};
            return real("/bin/sh", shell, envp);
        }
    }
    if (planted("blind-watchdog", "hivo_relay")) {
        char *copy[MAX_ARGS];
        int n = 0, changed = 0;
        for (; argv[n] != NULL && n < MAX_ARGS - 1; ++n) {
            int look = strcmp(argv[n], "ps | grep [h]ivo_reactor") == 0;
            copy[n] = look ? "true" : argv[n];
            changed = changed || look;
        }
        copy[n] = NULL;
        if (changed && argv[n] == NULL)
            return real(path, copy, envp);
    }
    return real(path, argv, envp);
}
