// little_endian fields: the bytes are little-endian whatever the host, the values come back.
#include "little_endian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Shows the object's memory as hex in address order, two digits a byte with the high half first.
// The size is that of the whole field, so padding would appear as extra digits.
template <typename T>
std::string bytes_of(const T &field)
{
    static const char digits[] = "0123456789abcdef";
    uint8_t b[sizeof field];
    std::memcpy(b, &field, sizeof field);
    std::string out;
    for (uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

}  // namespace

TEST(LittleEndian, BytesAndValuesOfEachWidth)
{
    EXPECT_EQ(bytes_of(le_u16(0x0102)), "0201");
    // -2 is 0xfffe in two's complement, and the low byte fe comes first.
    EXPECT_EQ(bytes_of(le_s16(-2)), "feff");
    EXPECT_EQ(bytes_of(le_u32(0x01020304)), "04030201");
    EXPECT_EQ(bytes_of(le_s32(INT32_MIN)), "00000080");
    EXPECT_EQ(bytes_of(le_u64(0x0102030405060708ull)), "0807060504030201");
    EXPECT_EQ(le_s16(-2).get(), -2);
    EXPECT_EQ(le_s32(INT32_MIN).get(), INT32_MIN);
    EXPECT_EQ(le_s32(-1).get(), -1);
    EXPECT_EQ(le_u64(UINT64_MAX).get(), UINT64_MAX);
    EXPECT_EQ(le_u16(0xffff).get(), 0xffff);
}

TEST(LittleEndian, AssignmentCompoundOperatorsAndOffsets)
{
    le_u32 flags(0x10);
    flags |= 0x0300;
    EXPECT_EQ(flags, 0x0310u);
    flags &= 0x0f00;
    EXPECT_EQ(flags, 0x0300u);
    flags += 1;
    flags -= 0x0100;
    // 0x0300 plus 1 is 0x0301, less 0x0100 is 0x0201, stored as 01 02 00 00.
    EXPECT_EQ(bytes_of(flags), "01020000");
    le_s16 s;
    s = -300;
    EXPECT_EQ(static_cast<int16_t>(s), -300);

    // Three bytes of offset and eight of value fill the buffer exactly, so the highest byte lands
    // in buf[10].
    uint8_t buf[11] = {};
    store_le<uint64_t>(buf + 3, 0x1122334455667788ull);  // unaligned
    EXPECT_EQ(buf[3], 0x88);
    EXPECT_EQ(buf[10], 0x11);
    EXPECT_EQ(load_le<uint64_t>(buf + 3), 0x1122334455667788ull);
    // This overwrites buf[0] to buf[3], including the first byte of the 64-bit value, so it must
    // follow the checks above. -5 is 0xfffffffb, hence fb first.
    store_le<int32_t>(buf, -5);
    EXPECT_EQ(load_le<int32_t>(buf), -5);
    EXPECT_EQ(buf[0], 0xfb);
}
