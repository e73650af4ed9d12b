// The conversions keep no state between calls: two pictures converted at the same time on two
// threads give exactly the bytes that the same conversions give one after the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bmp_fast.hpp"
#include "jpeg_extract.hpp"
#include "kdc_decode.hpp"
#include "kdc_fixtures.hpp"

using kdc_fixtures::Bytes;

namespace {

Bytes bitmap(const Bytes& image_data) {
    const kdc::OutputFile file = tallory::bmp_file(image_data);
    return Bytes(file.bytes.get(), file.bytes.get() + file.size);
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

TEST(ParallelConversions, MorvaneCopiesOnTwoThreads) {
    expect_same_bytes_in_parallel(kdc_fixtures::noise(300001, 23), kdc_fixtures::noise(4099, 24),
                                  morvane::kdc_to_jpeg);
}
