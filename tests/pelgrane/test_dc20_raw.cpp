// The DC20 raw reader: layouts by length, half-width widening, short files.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "dc20_raw.hpp"
#include "temp_dir.hpp"

namespace pelgrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file whose byte at each offset is a function of the offset, so that the header length and
// the row length can be read back from the rows.
Bytes numbered_file(std::size_t length) {
    Bytes file(length);
    for (std::size_t i = 0; i < length; ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return file;
}

struct LengthCase {
    const char* name;
    std::size_t length;
    int want;               // result of the reader
    std::size_t header;     // where row 0 starts (full-width layouts)
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class Dc20LengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(Dc20LengthTest, ChoosesLayoutByLength) {
    const LengthCase& c = GetParam();
    const Bytes file = numbered_file(c.length);
    RawRows raw;
    raw.fill(0xA5);
    const RawRows before = raw;
    ASSERT_EQ(unpack_dc20_raw(file, raw), c.want);
    if (c.want != 0) {
        EXPECT_EQ(raw, before);  // a rejected file changes nothing
        return;
    }
    if (c.header == 0) {  // half-width: row 0 column 6 holds p2 of the first row, at byte 256+2
        EXPECT_EQ(raw[0][6], file[258]);
        EXPECT_EQ(raw[242][6], file[256 + 242 * 256 + 2]);
        return;
    }
    for (int r : {0, 1, 242})
        for (int col : {0, 1, 255, 511})
            EXPECT_EQ(raw[r][static_cast<std::size_t>(col)],
                      file[c.header + static_cast<std::size_t>(r) * 512 +
                           static_cast<std::size_t>(col)])
                << "row " << r << " col " << col;
    EXPECT_EQ(raw[243][0], 0xA5);  // rows 243 to 374 are never written
    EXPECT_EQ(raw[374][511], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Dc20LengthTest,
    testing::Values(LengthCase{"half_width_minimum_62464", 62464, 0, 0},
                    LengthCase{"half_width_124927", 124927, 0, 0},
                    LengthCase{"full_width_512_at_124928", 124928, 0, 512},
                    LengthCase{"rejected_124929", 124929, 1, 0},
                    LengthCase{"rejected_125055", 125055, 1, 0},
                    LengthCase{"full_width_640_at_125056", 125056, 0, 640},
                    LengthCase{"rejected_125057", 125057, 1, 0},
                    LengthCase{"rejected_130047", 130047, 1, 0},
                    LengthCase{"full_width_5632_at_130048", 130048, 0, 5632},
                    LengthCase{"rejected_130049", 130049, 1, 0},
                    LengthCase{"rejected_large", 1000000, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A half-width file whose every row carries the same 256 bytes.
Bytes half_width_file(const std::vector<std::uint8_t>& row_bytes) {
    Bytes file(256, 0xEE);  // the header is never looked at
    for (int r = 0; r < 243; ++r) file.insert(file.end(), row_bytes.begin(), row_bytes.end());
    return file;
}

TEST(Dc20HalfWidth, UniformRowStaysUniform) {
    for (std::uint8_t v : {0, 1, 128, 255}) {
        RawRows raw;
        ASSERT_EQ(unpack_dc20_raw(half_width_file(std::vector<std::uint8_t>(256, v)), raw), 0);
        for (int r : {0, 121, 242})
            for (std::size_t col = 0; col < 512; ++col) ASSERT_EQ(raw[r][col], v) << col;
    }
}

TEST(Dc20HalfWidth, AlternatingPairsRepeatThroughout) {
    std::vector<std::uint8_t> row(256);
    for (std::size_t k = 0; k < 256; ++k) row[k] = k % 2 == 0 ? 10 : 20;
    RawRows raw;
    ASSERT_EQ(unpack_dc20_raw(half_width_file(row), raw), 0);
    for (std::size_t col = 0; col < 512; ++col) ASSERT_EQ(raw[5][col], col % 2 == 0 ? 10 : 20);
    EXPECT_EQ(raw[5][501], 20);  // both its neighbours come from p249
}

TEST(Dc20HalfWidth, PlacesPairsAndMeansAsDescribed) {
    std::vector<std::uint8_t> p(256);
    for (std::size_t k = 0; k < 256; ++k) p[k] = static_cast<std::uint8_t>(k * 37 % 256);
    RawRows raw;
    ASSERT_EQ(unpack_dc20_raw(half_width_file(p), raw), 0);
    const auto row = raw[100];
    std::vector<int> want(512);
    for (std::size_t g = 1; g <= 127; ++g) {
        want[4 * g + 2] = p[2 * g];
        want[4 * g + 3] = p[2 * g + 1];
    }
    want[503] = p[249];  // not p251
    want[0] = want[2] = p[2];
    want[1] = want[3] = p[3];
    for (std::size_t g = 1; g <= 127; ++g) {
        want[4 * g] = (want[4 * g - 2] + want[4 * g + 2]) / 2;
        want[4 * g + 1] = (want[4 * g - 1] + want[4 * g + 3]) / 2;
    }
    for (std::size_t col = 0; col < 512; ++col) ASSERT_EQ(row[col], want[col]) << col;
}

TEST(Dc20Short, MissingBytesReadAsZeroWhateverTheRowsHeld) {
    for (std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{256 + 256 * 10 + 7}}) {
        const Bytes file(length, 200);
        RawRows raw;
        raw.fill(0x77);  // what an earlier file left
        ASSERT_EQ(unpack_dc20_raw(file, raw), 0);
        EXPECT_EQ(raw[242][300], 0) << length;  // beyond the end of every one of these files
        EXPECT_EQ(raw[0][511], length > 256 + 255 ? 200 : 0) << length;
        EXPECT_EQ(raw[243][0], 0x77);
    }
}

TEST(Dc20Stream, ReadsAFileFromAnyPosition) {
    const Bytes file = numbered_file(125056);
    test_support::TempDir dir;
    std::FILE* f = std::fopen((dir / "raw.dc2").string().c_str(), "w+b");  // tmpfile: text on Windows
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);  // left at the end on purpose
    RawRows from_stream, from_memory;
    EXPECT_EQ(read_dc20_raw(f, from_stream), 0);
    EXPECT_EQ(unpack_dc20_raw(file, from_memory), 0);
    EXPECT_EQ(from_stream, from_memory);
    std::fseek(f, 0, SEEK_END);  // from reading to writing: a seek between, as C asks
    std::fputc(0, f);            // 125057 bytes: no layout
    EXPECT_EQ(read_dc20_raw(f, from_stream), 1);
    std::fclose(f);
}

}  // namespace
}  // namespace pelgrane
