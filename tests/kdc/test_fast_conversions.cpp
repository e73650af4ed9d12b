// The programs write their files through streamed conversions (tallory: band by band from the
// stored rows to the bitmap bytes; morvane: the pair exchange in blocks). They must give exactly
// the bytes of the step-by-step functions, for every kind of image data.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bmp.hpp"
#include "bmp_stream.hpp"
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

// Writes all of `bytes` to a descriptor; the count written (less when the reader went away).
std::size_t write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Bytes filled(std::size_t count, const std::function<std::uint8_t(std::size_t)>& value) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = value(i);
    return bytes;
}

const std::vector<DataCase> image_data_cases{
    {"noise", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes, 3); }},
    {"noise_overlong", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes + 4097, 4); }},
    // Data ending at, just before and just after the first row of a band (rows 960 to 975 are
    // the first band, 944 to 959 the next), and inside a band's neighbour row.
    {"ends_at_a_band", [] { return kdc_fixtures::noise(960 * 848, 8); }},
    {"ends_one_byte_before_a_band", [] { return kdc_fixtures::noise(960 * 848 - 1, 9); }},
    {"ends_one_byte_into_a_band", [] { return kdc_fixtures::noise(960 * 848 + 1, 10); }},
    {"ends_in_a_neighbour_row", [] { return kdc_fixtures::noise(943 * 848 + 400, 12); }},
    {"last_row_short", [] { return kdc_fixtures::noise(tallory::kdc_image_bytes - 817, 11); }},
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

// The whole contents of a stream, from its start.
Bytes contents(std::FILE* file) {
    Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    if (!bytes.empty()) {
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    return bytes;
}

// A kdc file's bytes in a temporary file, standing behind the header.
std::FILE* input_behind_header(const Bytes& data) {
    std::FILE* in = std::tmpfile();
    const Bytes file = kdc_fixtures::kdc_file(1, data);
    std::fwrite(file.data(), 1, file.size(), in);
    std::fseek(in, 15680, SEEK_SET);
    return in;
}

Bytes work_space(std::size_t size) { return Bytes(size, 0xC3); }

class StreamedBitmap : public testing::TestWithParam<DataCase> {};

// In memory, from a file and from a pipe: the bytes of the step-by-step conversion.
TEST_P(StreamedBitmap, SameBytesAsTheStepByStepConversion) {
    const Bytes data = GetParam().make();
    const Bytes want = tallory::kdc_to_bmp(data);
    ASSERT_EQ(want.size(), tallory::bmp_file_bytes);

    Bytes in_memory(tallory::bmp_file_bytes + 64, 0xA5);
    Bytes work = work_space(tallory::band_work_bytes);
    tallory::convert_to_bmp(data, in_memory.data(), work);
    for (std::size_t i = tallory::bmp_file_bytes; i < in_memory.size(); ++i)
        ASSERT_EQ(in_memory[i], 0xA5) << "nothing is written past the file: byte " << i;
    in_memory.resize(tallory::bmp_file_bytes);
    EXPECT_TRUE(in_memory == want);

    std::FILE* in = input_behind_header(data);
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in != nullptr && out != nullptr);
    work = work_space(tallory::stream_work_bytes(in));
    EXPECT_TRUE(tallory::write_bmp_stream(in, out, work));
    EXPECT_TRUE(contents(out) == want);
    std::fclose(in);
    std::fclose(out);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The reader stops after the picture's bytes; the rest of a longer write then fails.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        write_all(ends[1], data);
        close(ends[1]);
    });
    std::FILE* piped = fdopen(ends[0], "rb");
    out = std::tmpfile();
    work = work_space(tallory::stream_work_bytes(piped));
    EXPECT_TRUE(tallory::write_bmp_stream(piped, out, work));
    std::fclose(piped);
    writer.join();
    EXPECT_TRUE(contents(out) == want);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(ImageData, StreamedBitmap, testing::ValuesIn(image_data_cases),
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
