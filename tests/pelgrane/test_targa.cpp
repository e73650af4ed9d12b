// The Targa writer: header, size, pixel order and byte order, write failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "targa.hpp"

namespace pelgrane {
namespace {

// Samples over the whole 16-bit range, different in every plane, row and column, so that any
// misplaced byte or a byte other than the sample's low 8 bits shows.
struct Planes {
    SamplePlane red, green, blue;
    Planes() {
        for (int r = 0; r < plane_rows; ++r)
            for (std::size_t c = 0; c < plane_cols; ++c) {
                // Unsigned arithmetic, and the largest products stay well within 32 bits. The
                // casts keep the low 16 bits, so samples come out negative too: row 0, column 1
                // gives 104729, which is 0x9919 after the cast, or -26343, with low byte 0x19.
                const auto base = static_cast<unsigned>(r) * 7919u + static_cast<unsigned>(c) * 104729u;
                red[r][c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(base));
                green[r][c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(base * 3 + 1));
                blue[r][c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(base * 5 + 2));
            }
    }
};

TEST(Targa, HeaderAndSize) {
    const Planes planes;
    const auto file = encode_targa(planes.red, planes.green, planes.blue);
    // 18 header bytes plus 496 columns x 375 rows x 3 bytes = 558000.
    ASSERT_EQ(file.size(), 558018u);
    // Type 2 is uncompressed true colour. Sizes are little-endian: F0 01 is width 496, 77 01 is
    // height 375. Then come 0x18 = 24 bits a pixel and 0x20, top row first.
    const std::vector<std::uint8_t> header{0, 0, 2, 0, 0, 0, 0, 0, 0,   0,    0,
                                           0, 0xF0, 0x01, 0x77, 0x01, 0x18, 0x20};
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 18), header);
}

TEST(Targa, RowsTopFirstColumnsFourTo499BlueGreenRed) {
    const Planes planes;
    const auto file = encode_targa(planes.red, planes.green, planes.blue);
    ASSERT_EQ(file.size(), targa_file_size);
    // Pixel (r, c) starts at 18 + (r * 496 + c - 4) * 3, so row 1 begins at byte 1506 with no
    // padding between rows.
    std::size_t at = 18;
    for (int r = 0; r < 375; ++r)
        for (std::size_t c = 4; c <= 499; ++c, at += 3) {
            ASSERT_EQ(file[at], static_cast<std::uint8_t>(planes.blue[r][c] & 0xFF)) << r << "," << c;
            ASSERT_EQ(file[at + 1], static_cast<std::uint8_t>(planes.green[r][c] & 0xFF)) << r << "," << c;
            ASSERT_EQ(file[at + 2], static_cast<std::uint8_t>(planes.red[r][c] & 0xFF)) << r << "," << c;
        }
}

TEST(Targa, PureRedIsBytes00_00_FFAndSamplesGiveTheirLowByte) {
    SamplePlane red, green, blue;
    red.fill(255);
    green[0][4] = 0x1FF;  // low 8 bits: FF
    // Clamping to 0..255 would give 0 here, so this sample tells masking from clamping.
    blue[0][4] = -1;      // FF as well
    const auto file = encode_targa(red, green, blue);
    EXPECT_EQ(file[18], 0xFF);
    EXPECT_EQ(file[19], 0xFF);
    EXPECT_EQ(file[20], 0xFF);
    // The second pixel, column 5, where red alone was set.
    EXPECT_EQ(file[21], 0x00);
    EXPECT_EQ(file[22], 0x00);
    EXPECT_EQ(file[23], 0xFF);
    // Red comes last in a pixel, so it also ends the file.
    EXPECT_EQ(file.back(), 0xFF);
}

TEST(Targa, WriteSendsTheEncodedFileAndReportsFailure) {
    const Planes planes;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(write_targa(planes.red, planes.green, planes.blue, out));
    std::rewind(out);
    // One spare byte, so that a file that is too long shows in the count read.
    std::vector<std::uint8_t> back(targa_file_size + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), targa_file_size);
    back.resize(targa_file_size);
    EXPECT_EQ(back, encode_targa(planes.red, planes.green, planes.blue));
    std::fclose(out);

    // On Linux this device opens normally but fails writes as a full disk would.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(write_targa(planes.red, planes.green, planes.blue, full));
    std::fclose(full);
}

}  // namespace
}  // namespace pelgrane
