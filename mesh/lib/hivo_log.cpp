/*
 * Opens and closes the system log and writes byte dumps to it as numbered or colon-separated hex
 * lines.
 */
#include "hivo_log.h"

#include <cstdio>
#include <string>

void open_log(const char *identity)
{
    openlog(identity, LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_LOCAL0);
}

void close_log()
{
    closelog();
}

void dump_hex(const void *data, unsigned length)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // Sixteen bytes at three characters each, plus the terminator. Twenty bytes give line [001]
    // with 16 and line [002] with 4.
    char line[16 * 3 + 1];
    for (unsigned start = 0, number = 1; start < length; start += 16, ++number) {
        size_t used = 0;
        for (unsigned i = start; i < length && i < start + 16; ++i)
            used += std::snprintf(line + used, sizeof line - used, "%02X ", bytes[i]);
        line[used] = '\0';
        LOG_RAW("[%03d] %s\n", static_cast<int>(number), line);
    }
}

void dump_hex_colon(const void *data, unsigned length)
{
    constexpr unsigned max_bytes = 1482;
    // A multiple of three, so each line holds 32 whole "xx:" groups.
    constexpr size_t piece = 96;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    unsigned shown = length < max_bytes ? length : max_bytes;

    std::string text;
    text.reserve(shown * 3);
    char hex[4];
    for (unsigned i = 0; i < shown; ++i) {
        std::snprintf(hex, sizeof hex, "%02x:", bytes[i]);
        text += hex;
    }

    // The header gives the full length even when fewer bytes are shown.
    LOG_RAW("len=%d, Data:[\n", static_cast<int>(length));
    for (size_t at = 0; at < text.size(); at += piece) {
        std::string part = text.substr(at, piece);
        // Drops the colon that ends each piece.
        part.pop_back();
        LOG_RAW("%s\n", part.c_str());
    }
    LOG_RAW("]\n");
}
