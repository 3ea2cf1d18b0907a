#include "qca_tools.h"

#include <cstdio>

extern "C" char *qca_tools_mac_text(const uint8_t mac[6], char text[18])
{
    std::snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

extern "C" void qca_tools_hexdump(FILE *out, const char *indent, const void *data, size_t len)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (indent == nullptr)
        indent = "";
    for (size_t line = 0; line < len; line += 16) {
        std::fprintf(out, "%s%04zx:", indent, line);
        for (size_t i = line; i < len && i < line + 16; ++i)
            std::fprintf(out, " %02x", bytes[i]);
        std::fputc('\n', out);
    }
}
