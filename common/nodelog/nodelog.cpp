// Preloaded on a simulated node: the C library's openlog/syslog records go to
// $NODE_ROOT/var/log/messages, one line per record:
//
//   <PRIORITY> IDENTITY[PID]: MESSAGE
//
// One trailing line feed of the message ends the line; a message without one ends in "\c".
// Other control characters and backslashes are written as C escapes, so every record is one
// line and its exact text, line end included, can be read back.
#include "noderoot.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

extern "C" char *program_invocation_short_name;

namespace {

// Guards ident and ident_set together, so a record never pairs the flag of one openlog with the
// text of another.
std::mutex ident_mutex;
std::string ident;
// Kept apart from the text: openlog("") logs an empty identity, while openlog(nullptr) falls back
// to the program's name.
bool ident_set = false;

// Only the last line feed counts as the line end: "a\n\n" becomes a, an escaped \n and the real
// line feed. An empty message becomes "\c" alone.
void append_escaped(std::string &line, const char *msg)
{
    size_t n = std::strlen(msg);
    bool newline_end = n > 0 && msg[n - 1] == '\n';
    if (newline_end)
        --n;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative,
        // pass c < 0x20 and be escaped.
        unsigned char c = static_cast<unsigned char>(msg[i]);
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                line += hex;
            } else {
                line += static_cast<char>(c);
            }
        }
    }
    if (!newline_end)
        line += "\\c";
    line += '\n';
}

// mkdir makes one level at a time, hence two calls. Their results are not checked: a directory may
// exist already, and the second open in write_record shows whether the path is usable.
void make_log_dir()
{
    std::string dir = node_path(std::string_view("/var"));
    mkdir(dir.c_str(), 0755);
    dir += "/log";
    mkdir(dir.c_str(), 0755);
}

void write_record(int priority, const char *format, va_list ap)
{
    int saved_errno = errno;
    va_list copy;
    // Formatting uses up a va_list, so the measuring pass works on a copy and ap stays fresh for
    // the second pass.
    va_copy(copy, ap);
    char small[1024];
    std::string msg;
    errno = saved_errno;  // %m
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    // n leaves out the terminating zero: 1023 characters still fit in small, 1024 take the heap
    // branch.
    if (static_cast<size_t>(n) < sizeof small) {
        msg = small;
    } else {
        msg.resize(static_cast<size_t>(n) + 1);
        // The first pass may have changed errno, and %m must expand to the same text that was
        // measured.
        errno = saved_errno;
        std::vsnprintf(&msg[0], msg.size(), format, ap);
        msg.resize(static_cast<size_t>(n));
    }

    std::string who;
    {
        std::lock_guard<std::mutex> lock(ident_mutex);
        who = ident_set ? ident : std::string(program_invocation_short_name);
    }
    std::string line = "<" + std::to_string(priority) + "> " + who + "[" +
                       std::to_string(getpid()) + "]: ";
    append_escaped(line, msg.c_str());

    std::string path = node_path(std::string_view("/var/log/messages"));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        make_log_dir();
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd >= 0) {
        // The record goes out in a single write on an O_APPEND descriptor, so processes sharing
        // the log do not overwrite each other's lines.
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }
    errno = saved_errno;
}

}  // namespace

extern "C" {

// Option and facility are ignored: records carry the priority exactly as given to syslog.
void openlog(const char *id, int, int)
{
    std::lock_guard<std::mutex> lock(ident_mutex);
    ident_set = id != nullptr;
    ident = id ? id : "";
}

void closelog(void)
{
    std::lock_guard<std::mutex> lock(ident_mutex);
    ident_set = false;
    ident.clear();
}

void vsyslog(int priority, const char *format, va_list ap)
{
    write_record(priority, format, ap);
}

void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_record(priority, format, ap);
    va_end(ap);
}

// Programs built with glibc's _FORTIFY_SOURCE call the _chk names instead of the plain ones; the
// extra flag argument is not used.
void __vsyslog_chk(int priority, int, const char *format, va_list ap)
{
    write_record(priority, format, ap);
}

void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_record(priority, format, ap);
    va_end(ap);
}

}  // extern "C"
