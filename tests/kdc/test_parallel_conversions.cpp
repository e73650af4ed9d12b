// The conversions keep no state between calls: two pictures converted at the same time on two
// threads give exactly the bytes that the same conversions give one after the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "bmp.hpp"
#include "bmp_stream.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "kdc_fixtures.hpp"

using kdc_fixtures::Bytes;

namespace {

Bytes bitmap(const Bytes& image_data) {
    Bytes out(tallory::bmp_file_bytes), work(tallory::band_work_bytes);
    tallory::convert_to_bmp(image_data, out.data(), work);
    return out;
}

// As the program writes it: from a file standing behind the header to a file.
Bytes bitmap_from_file(const Bytes& image_data) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(in != nullptr && out != nullptr);
    const Bytes file = kdc_fixtures::kdc_file(1, image_data);
    std::fwrite(file.data(), 1, file.size(), in);
    std::fseek(in, 15680, SEEK_SET);
    Bytes work(tallory::stream_work_bytes(in));
    EXPECT_TRUE(tallory::write_bmp_stream(in, out, work));
    Bytes bytes(static_cast<std::size_t>(std::ftell(out)));
    std::rewind(out);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(in);
    std::fclose(out);
    return bytes;
}

// Runs `convert` on both inputs in series, then on two threads at once, several times over.
template <class Convert>
void expect_same_bytes_in_parallel(const Bytes& first, const Bytes& second, Convert convert) {
    const Bytes want_first = convert(first), want_second = convert(second);
    ASSERT_NE(want_first, want_second);
    for (int round = 0; round < 4; ++round) {
        Bytes got_first, got_second;
        std::thread other([&] { got_second = convert(second); });
        got_first = convert(first);
        other.join();
        EXPECT_TRUE(got_first == want_first) << "round " << round;
        EXPECT_TRUE(got_second == want_second) << "round " << round;
    }
}

}  // namespace

TEST(ParallelConversions, TalloryBitmapsOnTwoThreads) {
    expect_same_bytes_in_parallel(kdc_fixtures::noise(tallory::kdc_image_bytes, 21),
                                  kdc_fixtures::noise(tallory::kdc_image_bytes / 3, 22), bitmap);
}

TEST(ParallelConversions, TalloryFilesOnTwoThreads) {
    expect_same_bytes_in_parallel(kdc_fixtures::noise(tallory::kdc_image_bytes, 25),
                                  kdc_fixtures::noise(500000, 26), bitmap_from_file);
}

TEST(ParallelConversions, MorvaneCopiesOnTwoThreads) {
    expect_same_bytes_in_parallel(kdc_fixtures::noise(300001, 23), kdc_fixtures::noise(4099, 24),
                                  morvane::kdc_to_jpeg);
}
