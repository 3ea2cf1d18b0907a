/*
 * Formats MAC addresses and hexadecimal dumps for C callers, into a buffer or stream that the
 * caller supplies.
 */
#include "qca_tools.h"

#include "mac_text.h"

#include <cstdio>

extern "C" char *qca_tools_mac_text(const uint8_t mac[6], char text[18])
{
    mac_text(mac, text);
    return text;
}

extern "C" void qca_tools_hexdump(FILE *out, const char *indent, const void *data, size_t len)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (indent == nullptr)
        indent = "";
    for (size_t line = 0; line < len; line += 16) {
        std::fprintf(out, "%s%04zx:", indent, line);
        // The second bound ends a short last line: with len 18, the line at 16 stops after two
        // bytes.
        for (size_t i = line; i < len && i < line + 16; ++i)
            std::fprintf(out, " %02x", bytes[i]);
        std::fputc('\n', out);
    }
}
