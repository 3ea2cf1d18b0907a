/* Fault injection for the reactor's tests, preloaded into the reactor.
 *
 *   REACTOR_TEST_FIFO_HOLD=1   an open() of a reply FIFO ("/tmp/hivo_msg_...") for writing
 *                              creates "/tmp/fifo.opened" under the node root once it has
 *                              succeeded and returns only when "/tmp/fifo.go" exists there (at
 *                              most 15 s), so that a test can let the reader go away between
 *                              the reactor's open and its write
 */
#define _GNU_SOURCE
/* The shim defines open and open64 both, so the names must not be mapped onto each other. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void node_file(char *out, size_t size, const char *name)
{
    const char *root = getenv("NODE_ROOT");
    snprintf(out, size, "%s%s", root ? root : "", name);
}

static void hold(int flags, const char *path)
{
    const char *on = getenv("REACTOR_TEST_FIFO_HOLD");
    if (on == NULL || strcmp(on, "1") != 0 || (flags & O_ACCMODE) != O_WRONLY ||
        strstr(path, "/tmp/hivo_msg_") == NULL)
        return;
    char opened[4096], go[4096];
    node_file(opened, sizeof opened, "/tmp/fifo.opened");
    node_file(go, sizeof go, "/tmp/fifo.go");
    int saved = errno;
    int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real_open(opened, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    struct stat st;
    for (int waited = 0; waited < 1500 && stat(go, &st) != 0; ++waited)
        usleep(10 * 1000);
    errno = saved;
}

static int opened_with(const char *name, const char *path, int flags, mode_t mode)
{
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
    int fd = real(path, flags, mode);
    if (fd >= 0)
        hold(flags, path);
    return fd;
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return opened_with("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return opened_with("open64", path, flags, mode);
}
