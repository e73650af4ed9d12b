// The programs write their files through one-pass conversions (tallory: straight from the
// sensor rows to the bitmap bytes, with vector gathers where the processor has them; morvane: the
// pair exchange eight bytes at a time). They must give exactly the bytes of the step-by-step
// functions, for every kind of image data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp.hpp"
#include "bmp_fast.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "kdc_fixtures.hpp"

using kdc_fixtures::Bytes;

namespace {

struct DataCase {
    const char* name;
    std::function<Bytes()> make;
};
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

Bytes filled(std::size_t count, const std::function<std::uint8_t(std::size_t)>& value) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = value(i);
    return bytes;
}

const std::vector<DataCase> image_data_cases{
    {"noise", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes, 3); }},
    {"noise_overlong", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes + 4097, 4); }},
    // Lengths at which the vector path's copy of the last two rows switches between reading the
    // data in place and going through a buffer of its own (its steps read past a row's end).
    {"last_row_read_in_place", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes + 32, 8); }},
    {"last_row_one_byte_short_of_that",
     [] { return kdc_fixtures::noise(tallory::kdc_image_bytes + 31, 9); }},
    {"row_974_read_in_place", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes - 816, 10); }},
    {"row_974_one_byte_short_of_that",
     [] { return kdc_fixtures::noise(tallory::kdc_image_bytes - 817, 11); }},
    // The same for an inner row, whose copy is made together with the neighbours of the row
    // below it and reads up to 31 bytes before the row.
    {"inner_row_read_in_place", [] { return kdc_fixtures::noise(600 * 848, 12); }},
    {"inner_row_one_byte_short_of_that", [] { return kdc_fixtures::noise(600 * 848 - 1, 13); }},
    {"no_data", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{17}; }},
    {"three_rows_and_a_bit", [] { return kdc_fixtures::noise(3 * 848 + 5, 5); }},
    {"one_byte_short", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes - 1, 6); }},
    {"half", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes / 2, 7); }},
    {"all_white", [] { return Bytes(tallory::kdc_image_bytes, 255); }},
    {"all_black", [] { return Bytes(tallory::kdc_image_bytes, 0); }},
    // Neighbours at the two extremes: every sum and mean at its largest and smallest.
    {"checker_0_255",
     [] { return filled(tallory::kdc_image_bytes, [](std::size_t i) { return ((i / 848 + i) % 2) ? 255 : 0; }); }},
    {"stripes",
     [] { return filled(tallory::kdc_image_bytes, [](std::size_t i) { return (i / 3) % 5 == 0 ? 254 : 1; }); }},
    {"every_level", [] { return filled(tallory::kdc_image_bytes, [](std::size_t i) { return i * 7 % 256; }); }},
};

class FastBitmap : public testing::TestWithParam<DataCase> {};

TEST_P(FastBitmap, SameBytesAsTheStepByStepConversion) {
    const Bytes data = GetParam().make();
    const Bytes want = tallory::kdc_to_bmp(data);
    ASSERT_EQ(want.size(), tallory::bmp_file_bytes);

    Bytes fast(tallory::bmp_file_bytes + 64, 0xA5), portable(tallory::bmp_file_bytes + 64, 0x5A);
    tallory::convert_to_bmp(data, fast.data());
    tallory::convert_to_bmp_portable(data, portable.data());
    // Nothing is written past the file.
    for (std::size_t i = tallory::bmp_file_bytes; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i], 0xA5) << "byte " << i;
        ASSERT_EQ(portable[i], 0x5A) << "byte " << i;
    }
    fast.resize(tallory::bmp_file_bytes);
    portable.resize(tallory::bmp_file_bytes);
    EXPECT_TRUE(fast == want);
    EXPECT_TRUE(portable == want);

    const kdc::OutputFile file = tallory::bmp_file(data);
    ASSERT_EQ(file.size, tallory::bmp_file_bytes);
    EXPECT_TRUE(Bytes(file.bytes.get(), file.bytes.get() + file.size) == want);
}

INSTANTIATE_TEST_SUITE_P(ImageData, FastBitmap, testing::ValuesIn(image_data_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FastJpeg, StreamedCopyGivesTheSameBytesForEveryLength) {
    // Lengths around the eight-byte steps and the dropped bytes, and long odd ones that span
    // several blocks of the streamed copy.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n : {100001u, (1u << 18) + 1, (1u << 18) + 2, (1u << 18) + 3, 3u << 18})
        lengths.push_back(n);
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes data = kdc_fixtures::noise(length, static_cast<std::uint32_t>(length) + 11);
        const Bytes want = morvane::kdc_to_jpeg(data);
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(in != nullptr && out != nullptr);
        // (An empty vector may have no storage at all; the stream functions want a real buffer.)
        if (!data.empty()) std::fwrite(data.data(), 1, data.size(), in);
        std::rewind(in);
        EXPECT_TRUE(morvane::copy_jpeg_stream(in, out));
        Bytes got(static_cast<std::size_t>(std::ftell(out)));
        std::rewind(out);
        if (!got.empty()) {
            EXPECT_EQ(std::fread(got.data(), 1, got.size(), out), got.size());
        }
        std::fclose(in);
        std::fclose(out);
        EXPECT_TRUE(got == want);
    }
}

}  // namespace
