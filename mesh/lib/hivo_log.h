// The log of the mesh programs: the system log, opened with the program's argv[0] as identity.
//
// Every source file names its module before using the macros:
//   static constexpr const char log_module[] = "hivo_relay";
// and logs with the message part of the format only:
//   LOG_E("Bind(%s) failed: %s\n", path, strerror(errno));
// which writes "[hivo_relay] [E] <function>:<line> Bind(...) failed: ...\n" at priority 11.
#pragma once

#include <syslog.h>

enum : int {
    LOG_PRI_ERROR = LOG_USER | LOG_ERR,    // 11
    LOG_PRI_RAW = LOG_USER | LOG_NOTICE,   // 13
    LOG_PRI_INFO = LOG_USER | LOG_INFO,    // 14
};

#define LOG_E(fmt, ...) \
    syslog(LOG_PRI_ERROR, "[%s] [E] %s:%d " fmt, log_module, __func__, __LINE__, ##__VA_ARGS__)
#define LOG_I(fmt, ...) \
    syslog(LOG_PRI_INFO, "[%s] [I] %s:%d " fmt, log_module, __func__, __LINE__, ##__VA_ARGS__)
// The same, in the name of `function`: for a helper that logs on behalf of the function the
// line belongs to.
#define LOG_E_AS(function, fmt, ...) \
    syslog(LOG_PRI_ERROR, "[%s] [E] %s:%d " fmt, log_module, function, __LINE__, ##__VA_ARGS__)
#define LOG_RAW(fmt, ...) syslog(LOG_PRI_RAW, fmt, ##__VA_ARGS__)

// openlog(identity, LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_LOCAL0).
void open_log(const char *identity);
void close_log();

// Numbered lines of 16 bytes, "%02X " each, as "[%03d] %s\n" at priority 13.
void dump_hex(const void *data, unsigned length);
// At most 1482 bytes as "%02x:" text, logged as a header, lines of 32 bytes and "]\n".
void dump_hex_colon(const void *data, unsigned length);
