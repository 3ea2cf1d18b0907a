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
 * The log is opened once (append mode) and each record goes out with a single write(), so the
 * lines of several processes never interleave; a rotated or removed log is opened again (see
 * messages_fd). A record costs one system call.
 *
 * Rotation, as a router's syslog daemon does it (BusyBox syslogd -s SIZE -b 1): when a record
 * would take a log that holds something past the size limit, the log becomes "messages.0"
 * (replacing the older copy) and a new "messages" is started; so a node's log takes at most
 * twice the limit. A record is never split: it goes whole into the one file or the other (a
 * record longer than the limit gets a new file of its own). The limit is 8 MiB, or the bytes in
 * NODELOG_ROTATE_SIZE (read when the log is opened). Every process of the node writes the log:
 * each counts the size from its last look at the file (every 200 ms, see messages_fd) plus its
 * own records, and looks again (fstat) before a record that would not fit; so a file exceeds
 * the limit only by what other processes wrote since that look. The rotation is serialised by
 * an fcntl lock on the full file: the first writer to take it renames; the others find the name
 * taken by a new file and open that.
 *
 * A full disk never tears a record: a record that does not fit is taken back (see take_back)
 * and counted, and the first record that fits again goes out behind one warning of the same
 * process, in the same write: "N log records dropped: No space left on device". The log goes on
 * as space returns.
 *
 * Written in C with no runtime of its own: it is loaded into every program of the node, C++
 * programs and sanitizer builds included, and must lend them nothing. */
#define _GNU_SOURCE
#include "node_path.h"

#include <dlfcn.h>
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

/* The node log stays open between records: one write() a record. The path is checked again
 * (stat against the open file) at most every check_interval_ns, and at once after the process
 * itself has removed or renamed a file, so a rotated or removed log is reopened. A descriptor
 * that the program closed or reused under us is noticed the same way, or by a failed write. */
#define CHECK_INTERVAL_NS 200000000LL
#define HIGH_FD 200
#define DEFAULT_ROTATE_SIZE (8LL << 20)
#define ROTATED_SUFFIX ".0"

static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static int log_fd = -1;
static dev_t log_dev;
static ino_t log_ino;
static char log_path[PATH_MAX];
static long long checked_at_ns;
static volatile int recheck;
static pid_t cached_pid;
static long long rotate_size = DEFAULT_ROTATE_SIZE;
/* The size of the open log as this process knows it: what fstat said at the last look, plus
 * what this process wrote since. Other processes' records are seen at the next look. */
static long long known_size;

/* The size limit: NODELOG_ROTATE_SIZE when it holds a number of bytes above 0. */
static long long configured_rotate_size(void)
{
    const char *text = getenv("NODELOG_ROTATE_SIZE");
    if (text == NULL || *text == '\0')
        return DEFAULT_ROTATE_SIZE;
    char *end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value > 0 ? value : DEFAULT_ROTATE_SIZE;
}

static long long nanoseconds(const struct timespec *t)
{
    return (long long)t->tv_sec * 1000000000LL + t->tv_nsec;
}

/* Lets go of the open log. The descriptor is closed only while it is still the log: a number
 * the program closed and got again for a file of its own is left to the program. */
static void close_log_file(void)
{
    struct stat st;
    if (log_fd >= 0 && fstat(log_fd, &st) == 0 && st.st_dev == log_dev && st.st_ino == log_ino)
        close(log_fd);
    log_fd = -1;
    log_path[0] = '\0';
}

static int open_append(const char *path)
{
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

/* Opens `path` as the node log; false when it cannot be opened. The descriptor is moved out of
 * the low numbers a program hands out and closes by number. */
static int open_log_file(const char *path, long long now_ns)
{
    close_log_file();
    int fd = open_append(path);
    if (fd < 0)
        return 0;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (high >= 0) {
        close(fd);
        fd = high;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return 0;
    }
    log_fd = fd;
    log_dev = st.st_dev;
    log_ino = st.st_ino;
    known_size = (long long)st.st_size;
    snprintf(log_path, sizeof log_path, "%s", path);
    checked_at_ns = now_ns;
    rotate_size = configured_rotate_size();
    return 1;
}

/* True when the open descriptor is still the file at log_path. */
static int still_the_log(void)
{
    struct stat at_path, open_file;
    if (stat(log_path, &at_path) != 0 || fstat(log_fd, &open_file) != 0)
        return 0;
    known_size = (long long)open_file.st_size;
    return at_path.st_dev == log_dev && at_path.st_ino == log_ino && open_file.st_dev == log_dev &&
           open_file.st_ino == log_ino;
}

/* The node log's descriptor for a record written at `now_ns` (log_mutex held); -1 for a process
 * of no node, or when the log cannot be opened. */
static int messages_fd(long long now_ns)
{
    const char *root = NULL;
    if (node_root_prefix(&root) == 0)
        return -1;
    char path[PATH_MAX];
    if (node_path("/var/log/messages", path, sizeof path) == NULL)
        return -1;
    if (log_fd < 0 || strcmp(path, log_path) != 0)
        return open_log_file(path, now_ns) ? log_fd : -1;
    long long since = now_ns - checked_at_ns;
    if (recheck || since >= CHECK_INTERVAL_NS || since < 0) {
        recheck = 0;
        checked_at_ns = now_ns;
        if (!still_the_log() && !open_log_file(path, now_ns))
            return -1;
    }
    return log_fd;
}

/* Waits for the lock on the whole file of `fd` (closing any descriptor of the file releases it). */
static void lock_file(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lock) < 0 && errno == EINTR) {
    }
}

/* Whether `len` more bytes take a file of `size` bytes past the limit (an empty file takes
 * anything). */
static int over_limit(long long size, size_t len)
{
    return size > 0 && size + (long long)len > rotate_size;
}

/* The descriptor a record of `len` bytes goes to (log_mutex held): the open log while the record
 * fits, else the log after rotation. -1 when no log can be opened. Only a record that would not
 * fit by what this process knows costs a look at the file. */
static int fd_with_room(int fd, size_t len, long long now_ns)
{
    if (!over_limit(known_size, len))
        return fd;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fd; /* the write tells what is wrong */
    known_size = (long long)st.st_size;
    if (st.st_nlink > 0 && !over_limit(known_size, len))
        return fd;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", log_path);
    if (st.st_nlink > 0) {
        lock_file(fd);
        /* Under the lock: another process may have rotated the log meanwhile. */
        struct stat at_path;
        if (stat(path, &at_path) == 0 && at_path.st_dev == st.st_dev && at_path.st_ino == st.st_ino &&
            fstat(fd, &st) == 0 && over_limit((long long)st.st_size, len)) {
            char rotated[PATH_MAX];
            if (snprintf(rotated, sizeof rotated, "%s%s", path, ROTATED_SUFFIX) < (int)sizeof rotated)
                rename(path, rotated);
        }
    }
    /* The full (or removed) file is let go, which releases the lock. */
    return open_log_file(path, now_ns) ? log_fd : -1;
}

/* Releases the lock that lock_file took. */
static void unlock_file(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &lock);
}

/* Takes back the first `written` bytes of a record that a full disk cut short: they end at the
 * descriptor's position (an append moves it to the end of what it wrote). Under the lock the
 * file is cut back to the record's start while it still ends there; when another process has
 * appended a record since (space came back in between), the piece cannot go without taking that
 * record along, so it is overwritten in place, which needs no new space, with a blank line. */
static void take_back(int fd, size_t written)
{
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < (off_t)written)
        return;
    off_t start = end - (off_t)written;
    lock_file(fd);
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == end) {
        if (ftruncate(fd, start) == 0)
            known_size = (long long)start;
    } else if (fstat(fd, &st) == 0 && st.st_size > end) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        int at = open(self, O_WRONLY | O_CLOEXEC);
        if (at >= 0) {
            char blank[256];
            memset(blank, ' ', sizeof blank);
            for (off_t off = start; off < end - 1;) {
                size_t n = (size_t)(end - 1 - off) < sizeof blank ? (size_t)(end - 1 - off) : sizeof blank;
                ssize_t w = pwrite(at, blank, n, off);
                if (w <= 0)
                    break;
                off += w;
            }
            (void)!pwrite(at, "\n", 1, end - 1);
            close(at);
        }
    }
    unlock_file(fd);
}

/* Writes one line to the node log; true when it went out whole. A record that does not fit on a
 * full disk is not written at all (see take_back). */
static int write_line(const char *line, size_t len, long long now_ns)
{
    int fd = messages_fd(now_ns);
    if (fd >= 0)
        fd = fd_with_room(fd, len, now_ns);
    ssize_t written = fd >= 0 ? write(fd, line, len) : -1;
    if (fd >= 0 && written < 0 && errno == EBADF) {
        /* The program closed our descriptor: open the log again for this record. */
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s", log_path);
        log_fd = -1;
        if (open_log_file(path, now_ns)) {
            fd = log_fd;
            written = write(fd, line, len);
        }
    }
    if (written >= 0 && (size_t)written < len) {
        if (written > 0) {
            known_size += written;
            take_back(fd, (size_t)written);
        }
        errno = ENOSPC;
        return 0;
    }
    if (written < 0)
        return 0;
    known_size += written;
    return 1;
}

/* Records a full disk (or a log that cannot be opened) kept out, not yet reported, and why. */
static unsigned long long dropped;
static int dropped_errno;

/* Writes a record's line (log_mutex held). Records dropped before are reported in the same
 * write, one line of the process's own ahead of the record, "N log records dropped: REASON":
 * the report and the record go out whole together or not at all. */
static void write_lines(const char *head, size_t head_len, const char *line, size_t len, long long now_ns)
{
    const char *root = NULL;
    if (node_root_prefix(&root) == 0)
        return; /* a process of no node logs nothing, and loses nothing */
    char *both = NULL;
    size_t both_len = 0;
    if (dropped > 0) {
        char note[256 + 96];
        int note_len = snprintf(note, sizeof note, "%.*s%llu log record%s dropped: %s\n", (int)head_len, head,
                                dropped, dropped == 1 ? "" : "s", strerror(dropped_errno));
        if (note_len > 0 && (size_t)note_len < sizeof note && (both = malloc((size_t)note_len + len)) != NULL) {
            memcpy(both, note, (size_t)note_len);
            memcpy(both + note_len, line, len);
            both_len = (size_t)note_len + len;
        }
    }
    if (write_line(both ? both : line, both ? both_len : len, now_ns)) {
        if (both)
            dropped = 0;
    } else {
        ++dropped;
        dropped_errno = errno != 0 ? errno : EIO;
    }
    free(both);
}

/* The pid changes only across fork(): the child handler forgets it, the next record asks. */
static void forget_pid(void)
{
    cached_pid = 0;
}

static pid_t own_pid(void)
{
    if (cached_pid == 0)
        cached_pid = getpid();
    return cached_pid;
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
    int head_len = snprintf(head, sizeof head, "%s <%d> %s[%d]: ", stamp, priority, who, (int)own_pid());
    char *line = malloc((size_t)head_len + 4 * (size_t)n + 4);
    if (line != NULL) {
        memcpy(line, head, (size_t)head_len);
        size_t len = (size_t)head_len + escape_message(line + head_len, msg, (size_t)n);
        /* The report of dropped records is a warning of the process's own. */
        char note_head[sizeof head];
        int note_head_len =
            snprintf(note_head, sizeof note_head, "%s <%d> %s[%d]: ", stamp, LOG_SYSLOG | LOG_WARNING, who, (int)own_pid());
        pthread_mutex_lock(&log_mutex);
        write_lines(note_head, note_head_len > 0 ? (size_t)note_head_len : 0, line, len, nanoseconds(&now));
        pthread_mutex_unlock(&log_mutex);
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

/* A file the process removes or renames may be its node log: the next record checks at once. */
#define FORWARD(name, ret, params, args)                                  \
    EXPORT ret name params                                                \
    {                                                                     \
        static ret(*real) params;                                         \
        if (real == NULL)                                                 \
            real = (ret(*) params)dlsym(RTLD_NEXT, #name);                \
        recheck = 1;                                                      \
        if (real == NULL) {                                               \
            errno = ENOSYS;                                               \
            return -1;                                                    \
        }                                                                 \
        return real args;                                                 \
    }

FORWARD(unlink, int, (const char *path), (path))
FORWARD(unlinkat, int, (int dirfd, const char *path, int flags), (dirfd, path, flags))
FORWARD(remove, int, (const char *path), (path))
FORWARD(rename, int, (const char *from, const char *to), (from, to))
FORWARD(renameat, int, (int from_dir, const char *from, int to_dir, const char *to), (from_dir, from, to_dir, to))

/* fork() in another thread must not leave the child with a lock held. */
static void lock_all(void)
{
    pthread_mutex_lock(&ident_mutex);
    pthread_mutex_lock(&log_mutex);
}

static void unlock_all(void)
{
    pthread_mutex_unlock(&log_mutex);
    pthread_mutex_unlock(&ident_mutex);
}

static void unlock_all_in_child(void)
{
    forget_pid();
    unlock_all();
}

__attribute__((constructor)) static void follow_forks(void)
{
    pthread_atfork(lock_all, unlock_all, unlock_all_in_child);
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
