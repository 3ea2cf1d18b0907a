/*
 * Checks the exact text that the two helpers produce, capturing stream output in memory so that it
 * can be compared as a string.
 */
#include "qca_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What `write` prints to a memory stream.
template <typename F> std::string printed(F write)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    write(out);
    // Closing flushes the stream and brings buf and size up to date, so both are read only after
    // it.
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    return text;
}

TEST(QcaTools, MacTextIsUpperCaseWithColons)
{
    const uint8_t mac[6] = {0x00, 0x03, 0x7f, 0xaa, 0xbb, 0x0c};
    char text[18];
    EXPECT_EQ(qca_tools_mac_text(mac, text), text);
    EXPECT_STREQ(text, "00:03:7F:AA:BB:0C");
}

TEST(QcaTools, HexdumpWritesSixteenBytesALineWithOffsets)
{
    uint8_t data[18];
    // The values wrap past 0xff at i = 16, so the second line starts with 00.
    for (int i = 0; i < 18; ++i)
        data[i] = static_cast<uint8_t>(0xf0 + i);
    EXPECT_EQ(printed([&](FILE *out) { qca_tools_hexdump(out, "  ", data, sizeof data); }),
              "  0000: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff\n"
              "  0010: 00 01\n");
}

TEST(QcaTools, HexdumpOfNothingWritesNothing)
{
    EXPECT_EQ(printed([](FILE *out) { qca_tools_hexdump(out, nullptr, "", 0); }), "");
}

}  // namespace
