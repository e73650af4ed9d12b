// Conversions share nothing: two pictures converted at once on two threads of one process come
// out byte for byte as when converted one after the other, and buffers reused for the next file
// of a series (whose stages may use the memory of a plane that is free by then) give the bytes
// of fresh ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "dc20_raw.hpp"
#include "pipeline.hpp"
#include "sample_files.hpp"
#include "simd/kernels.hpp"
#include "targa.hpp"

namespace pelgrane {
namespace {

struct Job {
    sample_files::Bytes raw_file;
    ConversionSettings settings;
};

std::vector<std::uint8_t> convert_in(PelgraneBuffers& buffers, const Job& job,
                                     const StageKernels& kernels) {
    if (unpack_dc20_raw(job.raw_file, buffers.raw) != 0) return {};
    if (!process_picture(buffers, job.settings, nullptr, kernels)) return {};
    return encode_targa(buffers.red_plane, buffers.green_plane, buffers.blue_plane);
}

std::vector<std::uint8_t> convert(const Job& job, const StageKernels& kernels = chosen_kernels()) {
    auto buffers = std::make_unique<PelgraneBuffers>();
    return convert_in(*buffers, job, kernels);
}

TEST(Threads, TwoConversionsAtOnceGiveTheBytesOfTwoInSeries) {
    using sample_files::Dc20Layout;
    Job a{sample_files::make_dc20_raw(Dc20Layout::full_width_512, 1), {}};
    Job b{sample_files::make_dc20_raw(Dc20Layout::half_width, 7), {}};
    b.settings.opt_lev = 5;  // another sharpening strength, another saturation
    b.settings.saturation = 2.5f;
    const std::vector<std::uint8_t> want_a = convert(a);
    const std::vector<std::uint8_t> want_b = convert(b);
    ASSERT_EQ(want_a.size(), targa_file_size);
    ASSERT_EQ(want_b.size(), targa_file_size);
    ASSERT_NE(want_a, want_b);

    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint8_t> got_a, got_b;
        std::thread first([&] {
            for (int k = 0; k < 3; ++k) got_a = convert(a);
        });
        std::thread second([&] {
            for (int k = 0; k < 3; ++k) got_b = convert(b);
        });
        first.join();
        second.join();
        EXPECT_TRUE(got_a == want_a) << "round " << round;
        EXPECT_TRUE(got_b == want_b) << "round " << round;
    }
}

// The Targa file as the program writes it, from a raw file through streams.
std::vector<std::uint8_t> convert_through_files(PelgraneBuffers& buffers, const Job& job) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(in != nullptr && out != nullptr);
    std::fwrite(job.raw_file.data(), 1, job.raw_file.size(), in);
    testing::internal::CaptureStdout();  // the progress dots
    const ConvertResult result = convert_file(in, out, buffers, job.settings);
    testing::internal::GetCapturedStdout();
    std::vector<std::uint8_t> bytes(targa_file_size + 1);
    std::rewind(out);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), out));
    std::fclose(in);
    std::fclose(out);
    return result == convert_ok ? bytes : std::vector<std::uint8_t>{};
}

TEST(Series, BuffersReusedForTheNextFileGiveTheBytesOfFreshOnes) {
    using sample_files::Dc20Layout;
    // The first picture bright and strongly pushed, so that its stages leave much behind.
    Job first{sample_files::make_dc20_raw(Dc20Layout::full_width_512, 3), {}};
    first.settings.red_factor = first.settings.green_factor = first.settings.blue_factor = 4.0f;
    first.settings.saturation = 3.0f;
    Job next{sample_files::make_dc20_raw(Dc20Layout::half_width, 11), {}};
    std::vector<const StageKernels*> paths{&plain_kernels()};
    if (const StageKernels* vector = vector_kernels()) paths.push_back(vector);
    for (const StageKernels* kernels : paths) {
        const std::vector<std::uint8_t> want = convert(next, *kernels);
        ASSERT_EQ(want.size(), targa_file_size) << kernels->name;
        auto buffers = std::make_unique<PelgraneBuffers>();
        ASSERT_EQ(convert_in(*buffers, first, *kernels).size(), targa_file_size) << kernels->name;
        EXPECT_TRUE(convert_in(*buffers, next, *kernels) == want) << kernels->name;
    }
    // As the program runs a series, the Targa file put together in the buffers (over planes the
    // next file fills again).
    const std::vector<std::uint8_t> want = convert(next);
    auto buffers = std::make_unique<PelgraneBuffers>();
    ASSERT_EQ(convert_through_files(*buffers, first).size(), targa_file_size);
    EXPECT_TRUE(convert_through_files(*buffers, next) == want);
}

}  // namespace
}  // namespace pelgrane
