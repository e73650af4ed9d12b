// morvane's output: its own JFIF header, then the stored stream with the bytes of every pair
// exchanged back, after two dropped bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jpeg_extract.hpp"
#include "kdc_fixtures.hpp"

using kdc_fixtures::Bytes;

// The length field 0x0010 counts itself and the 14 bytes after it, which makes 20 bytes with the
// two markers. The densities are stored high byte first: 0x0064 is 100 and 0x004B is 75.
TEST(JfifHeader, IsJfif102WithDensities100By75) {
    const Bytes want{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                     0x00, 0x01, 0x02, 0x01, 0x00, 0x64, 0x00, 0x4B, 0x00, 0x00};
    EXPECT_EQ(Bytes(morvane::jfif_header.begin(), morvane::jfif_header.end()), want);
}

struct ExtractCase {
    const char* name;
    Bytes image_data;
    Bytes want_after_header;
};
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractJpeg : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractJpeg, CopiesThePairsExchanged) {
    const ExtractCase& c = GetParam();
    // Sized in full beforehand, because std::copy writes over existing elements and adds none. The
    // stream part starts at 20, the length of the header.
    Bytes want(morvane::jfif_header.size() + c.want_after_header.size());
    std::copy(morvane::jfif_header.begin(), morvane::jfif_header.end(), want.begin());
    std::copy(c.want_after_header.begin(), c.want_after_header.end(), want.begin() + 20);
    EXPECT_EQ(morvane::kdc_to_jpeg(c.image_data), want);

    // Longer than the result of each case, so extract_jpeg has to shrink it: leftover 0xAA bytes
    // would make the comparison fail.
    std::vector<std::uint8_t> reused(100000, 0xAA);  // a vector from an earlier, longer file
    morvane::extract_jpeg(c.image_data, reused);
    EXPECT_EQ(reused, want);
}

// In the even case EE EE is dropped and 12 34 becomes 34 12. A last byte without a partner, such
// as 9A, is left out, so fewer than four input bytes give the header alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractJpeg,
    testing::Values(ExtractCase{"even", {0xEE, 0xEE, 0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
                    ExtractCase{"odd_last_byte_dropped", {0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A},
                                {0x34, 0x12, 0x78, 0x56}},
                    ExtractCase{"no_data", {}, {}},
                    ExtractCase{"one_byte", {1}, {}},
                    ExtractCase{"only_dropped_bytes", {1, 2}, {}},
                    ExtractCase{"one_byte_after_dropped", {1, 2, 3}, {}},
                    ExtractCase{"one_pair", {1, 2, 3, 4}, {4, 3}},
                    ExtractCase{"marker_bytes_untouched", {0xFF, 0xD8, 0xD8, 0xFF, 0xD9, 0xFF},
                                {0xFF, 0xD8, 0xFF, 0xD9}}),
    [](const auto& info) { return std::string(info.param.name); });

// Of 1000001 bytes two are dropped at the front and one at the end has no partner, which leaves
// 499999 pairs or 999998 bytes.
TEST(ExtractJpeg, LongStreamKeepsEveryByte) {
    const Bytes data = kdc_fixtures::noise(1000001, 9);
    const Bytes jpeg = morvane::kdc_to_jpeg(data);
    ASSERT_EQ(jpeg.size(), 20u + 999998u);
    for (std::size_t k = 0; k < 499999; ++k) {
        ASSERT_EQ(jpeg[20 + 2 * k], data[3 + 2 * k]);
        ASSERT_EQ(jpeg[21 + 2 * k], data[2 + 2 * k]);
    }
}
