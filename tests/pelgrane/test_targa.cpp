// The Targa writer: header, size, pixel order and byte order, write failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "targa.hpp"

namespace pelgrane {
namespace {

// Each sample names its own plane, row and column, so any misplaced byte shows.
struct Planes {
    SamplePlane red, green, blue;
    Planes() {
        for (int r = 0; r < plane_rows; ++r)
            for (std::size_t c = 0; c < plane_cols; ++c) {
                const int base = r * 3 + static_cast<int>(c) * 5;
                red[r][c] = static_cast<std::int16_t>((base + 1) % 256);
                green[r][c] = static_cast<std::int16_t>((base + 2) % 256);
                blue[r][c] = static_cast<std::int16_t>((base + 3) % 256);
            }
    }
};

TEST(Targa, HeaderAndSize) {
    const Planes planes;
    const auto file = encode_targa(planes.red, planes.green, planes.blue);
    ASSERT_EQ(file.size(), 558018u);
    const std::vector<std::uint8_t> header{0, 0, 2, 0, 0, 0, 0, 0, 0,   0,    0,
                                           0, 0xF0, 0x01, 0x77, 0x01, 0x18, 0x20};
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 18), header);
}

TEST(Targa, RowsTopFirstColumnsFourTo499BlueGreenRed) {
    const Planes planes;
    const auto file = encode_targa(planes.red, planes.green, planes.blue);
    for (int r : {0, 1, 187, 374})
        for (std::size_t c : {4u, 5u, 250u, 499u}) {
            const std::size_t at = 18 + (static_cast<std::size_t>(r) * 496 + (c - 4)) * 3;
            EXPECT_EQ(file[at], planes.blue[r][c]) << r << "," << c;
            EXPECT_EQ(file[at + 1], planes.green[r][c]) << r << "," << c;
            EXPECT_EQ(file[at + 2], planes.red[r][c]) << r << "," << c;
        }
}

TEST(Targa, PureRedIsBytes00_00_FFAndSamplesGiveTheirLowByte) {
    SamplePlane red, green, blue;
    red.fill(255);
    green[0][4] = 0x1FF;  // low 8 bits: FF
    blue[0][4] = -1;      // FF as well
    const auto file = encode_targa(red, green, blue);
    EXPECT_EQ(file[18], 0xFF);
    EXPECT_EQ(file[19], 0xFF);
    EXPECT_EQ(file[20], 0xFF);
    EXPECT_EQ(file[21], 0x00);
    EXPECT_EQ(file[22], 0x00);
    EXPECT_EQ(file[23], 0xFF);
    EXPECT_EQ(file.back(), 0xFF);
}

TEST(Targa, WriteSendsTheEncodedFileAndReportsFailure) {
    const Planes planes;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(write_targa(planes.red, planes.green, planes.blue, out));
    std::rewind(out);
    std::vector<std::uint8_t> back(targa_file_size + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), targa_file_size);
    back.resize(targa_file_size);
    EXPECT_EQ(back, encode_targa(planes.red, planes.green, planes.blue));
    std::fclose(out);

    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(write_targa(planes.red, planes.green, planes.blue, full));
    std::fclose(full);
}

}  // namespace
}  // namespace pelgrane
