/* Preloaded on a simulated node: the C library's openlog/syslog records go to
 * $NODE_ROOT/var/log/messages, one line per record, after the syslog time stamp (local time,
 * with milliseconds, so that the log lines up with the air trace):
 *
 *   Mmm dd hh:mm:ss.mmm <PRIORITY> IDENTITY[PID]: MESSAGE
 *
 * A process without a NODE_ROOT is no node's: its records are dropped, never written into the
 * host's own /var/log.
 *
 * One trailing line feed of the message ends the line; a message without one ends in "\c".
 * Other control characters and backslashes are written as C escapes, so every record is one
 * line and its exact text, line end included, can be read back.
 *
 * Written in C with no runtime of its own: it is loaded into every program of the node, C++
 * programs and sanitizer builds included, and must lend them nothing. */
#define _GNU_SOURCE
#include "node_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static pthread_mutex_t ident_mutex = PTHREAD_MUTEX_INITIALIZER;
static char ident[128];
static int ident_set;

/* Appends the escaped message to `out` (room for 4 bytes per character and 4 more). */
static size_t escape_message(char *out, const char *msg, size_t n)
{
    size_t w = 0;
    int newline_end = n > 0 && msg[n - 1] == '\n';
    if (newline_end)
        --n;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)msg[i];
        switch (c) {
        case '\\': memcpy(out + w, "\\\\", 2); w += 2; break;
        case '\n': memcpy(out + w, "\\n", 2); w += 2; break;
        case '\r': memcpy(out + w, "\\r", 2); w += 2; break;
        case '\t': memcpy(out + w, "\\t", 2); w += 2; break;
        default:
            if (c < 0x20 || c == 0x7f)
                w += (size_t)sprintf(out + w, "\\x%02x", c);
            else
                out[w++] = (char)c;
        }
    }
    if (!newline_end) {
        memcpy(out + w, "\\c", 2);
        w += 2;
    }
    out[w++] = '\n';
    return w;
}

static int open_messages(void)
{
    const char *root = NULL;
    if (node_root_prefix(&root) == 0)
        return -1;
    char path[PATH_MAX];
    if (node_path("/var/log/messages", path, sizeof path) == NULL)
        return -1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    char dir[PATH_MAX];
    if (node_path("/var", dir, sizeof dir))
        mkdir(dir, 0755);
    if (node_path("/var/log", dir, sizeof dir))
        mkdir(dir, 0755);
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

static void write_record(int priority, const char *format, va_list ap)
{
    int saved_errno = errno;
    char *msg = NULL;
    errno = saved_errno; /* for %m */
    int n = vasprintf(&msg, format, ap);
    if (n < 0) {
        errno = saved_errno;
        return;
    }

    char who[sizeof ident];
    pthread_mutex_lock(&ident_mutex);
    if (ident_set)
        memcpy(who, ident, sizeof who);
    else
        snprintf(who, sizeof who, "%s", program_invocation_short_name);
    pthread_mutex_unlock(&ident_mutex);

    char stamp[32];
    struct timespec now;
    struct tm local;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &local);
    size_t stamp_len = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    snprintf(stamp + stamp_len, sizeof stamp - stamp_len, ".%03ld", now.tv_nsec / 1000000);

    char head[96 + sizeof who];
    int head_len = snprintf(head, sizeof head, "%s <%d> %s[%d]: ", stamp, priority, who, (int)getpid());
    char *line = malloc((size_t)head_len + 4 * (size_t)n + 4);
    if (line != NULL) {
        memcpy(line, head, (size_t)head_len);
        size_t len = (size_t)head_len + escape_message(line + head_len, msg, (size_t)n);
        int fd = open_messages();
        if (fd >= 0) {
            ssize_t ignored = write(fd, line, len);
            (void)ignored;
            close(fd);
        }
        free(line);
    }
    free(msg);
    errno = saved_errno;
}

EXPORT void openlog(const char *id, int option, int facility)
{
    (void)option;
    (void)facility;
    pthread_mutex_lock(&ident_mutex);
    ident_set = id != NULL;
    snprintf(ident, sizeof ident, "%s", id ? id : "");
    pthread_mutex_unlock(&ident_mutex);
}

EXPORT void closelog(void)
{
    pthread_mutex_lock(&ident_mutex);
    ident_set = 0;
    ident[0] = '\0';
    pthread_mutex_unlock(&ident_mutex);
}

EXPORT void vsyslog(int priority, const char *format, va_list ap)
{
    write_record(priority, format, ap);
}

EXPORT void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_record(priority, format, ap);
    va_end(ap);
}

EXPORT void __vsyslog_chk(int priority, int flag, const char *format, va_list ap)
{
    (void)flag;
    write_record(priority, format, ap);
}

EXPORT void __syslog_chk(int priority, int flag, const char *format, ...)
{
    (void)flag;
    va_list ap;
    va_start(ap, format);
    write_record(priority, format, ap);
    va_end(ap);
}

/* Under a user-mode emulator the node's environment hands the preload to the emulator
 * (QEMU_SET_ENV=LD_PRELOAD=...), which gives it to every program of the target it runs. The
 * program's own copy is dropped once it is loaded, so that the host programs it starts (sh,
 * sqlite3) are not handed a library of another processor; they pass QEMU_SET_ENV on. */
__attribute__((constructor)) static void leave_preload_to_emulator(void)
{
    const char *handed = getenv("QEMU_SET_ENV");
    if (handed != NULL && (strncmp(handed, "LD_PRELOAD=", 11) == 0 || strstr(handed, ",LD_PRELOAD=") != NULL))
        unsetenv("LD_PRELOAD");
}
