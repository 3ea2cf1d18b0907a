/*
 * Runs extract_mac_addr over a table of texts and compares both the result and the six output
 * bytes. The output is filled with a marker first, so the comparison also shows how far a failed
 * parse had written: finished bytes stay, and nothing is rolled back.
 */
#include "radiodump.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using mac = std::array<uint8_t, 6>;
// Must differ from each byte of `parsed`, or a written byte could pass for an unwritten one.
constexpr uint8_t untouched = 0xee;

struct mac_case {
    const char *name;
    const char *text;
    int result;
    mac bytes;  // what the output holds afterwards (untouched where nothing was written)
};

const mac ee = {untouched, untouched, untouched, untouched, untouched, untouched};
const mac parsed = {0x00, 0x03, 0x7f, 0xaa, 0xbb, 0xcc};
const mac one_byte = {0x00, untouched, untouched, untouched, untouched, untouched};
const mac two_bytes = {0x00, 0x03, untouched, untouched, untouched, untouched};
// Results of texts that fail midway. In "00:03:7" the lone 7 is no full byte, so two bytes are
// written; in "00::03" one colon is skipped and the second fails as a digit, so one is.
const mac three_bytes = {0x00, 0x03, 0x7f, untouched, untouched, untouched};

class ExtractMacAddr : public testing::TestWithParam<mac_case> {};

TEST_P(ExtractMacAddr, ParsesOrStopsAtTheFirstNonHexDigit)
{
    const mac_case &c = GetParam();
    mac out = ee;
    EXPECT_EQ(extract_mac_addr(out.data(), c.text), c.result);
    EXPECT_EQ(out, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractMacAddr,
    testing::Values(mac_case{"colons", "00:03:7f:aa:bb:cc", 0, parsed},
                    mac_case{"plain", "00037FAABBCC", 0, parsed},
                    mac_case{"mixed", "0003:7fAA:bbcc", 0, parsed},
                    mac_case{"trailing_text", "00:03:7f:aa:bb:cc:dd and more", 0, parsed},
                    mac_case{"dashes", "00-03-7f-aa-bb-cc", -1, one_byte},
                    mac_case{"g_second", "0g:03:7f:aa:bb:cc", -1, ee},
                    mac_case{"three_bytes", "00:03:7f", -1, three_bytes},
                    mac_case{"odd_digit", "00:03:7", -1, two_bytes},
                    mac_case{"double_colon", "00::03:7f:aa:bb", -1, one_byte},
                    mac_case{"empty", "", -1, ee}),
    [](const testing::TestParamInfo<mac_case> &info) { return std::string(info.param.name); });

// The result 0 is also that of a successful parse, so a caller cannot tell from it that an address
// was stored.
TEST(ExtractMacAddrNull, NullTextReturnsZeroAndWritesNothing)
{
    mac out = ee;
    EXPECT_EQ(extract_mac_addr(out.data(), nullptr), 0);
    EXPECT_EQ(out, ee);
}

// A missing output is an error even when the text is well formed, unlike a missing text.
TEST(ExtractMacAddrNull, NullOutputFails)
{
    EXPECT_EQ(extract_mac_addr(nullptr, "00:03:7f:aa:bb:cc"), -1);
}

}  // namespace
