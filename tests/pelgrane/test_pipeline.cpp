// The conversion pipeline: progress dots, the abort and failure results, the output size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pipeline.hpp"

namespace pelgrane {
namespace {

// Runs process_picture on raw rows filled in memory and convert_file on temporary files, checking
// the progress reports, the results and the output size. The process_picture tests count steps
// through count_dot in this shared counter, so each has to zero it before the call. The
// convert_file tests read the progress from captured stdout instead.
int dots = 0;
void count_dot() { ++dots; }

// A full-width raw file with a smooth ramp, so that the levels differ and the picture converts.
void fill_ramp(RawRows& raw) {
    // Values run from 20 to 219 and then start again, so they fit a byte.
    for (int r = 0; r < 243; ++r)
        for (std::size_t c = 0; c < plane_cols; ++c)
            raw[r][c] = static_cast<std::uint8_t>(20 + (r + static_cast<int>(c) / 2) % 200);
}

TEST(ProcessPicture, SevenStepsWhetherOrNotTheFilterRuns) {
    for (int opt_lev : {-1, 0, 1, 2, 10}) {
        auto buffers = std::make_unique<PelgraneBuffers>();
        fill_ramp(buffers->raw);
        ConversionSettings settings;
        settings.opt_lev = opt_lev;
        // Without this reset the second level would report 14.
        dots = 0;
        EXPECT_TRUE(process_picture(*buffers, settings, count_dot)) << opt_lev;
        EXPECT_EQ(dots, 7) << opt_lev;
    }
}

TEST(ProcessPicture, UniformPictureHasNoGammaTableAndStopsAfterTheLevels) {
    auto buffers = std::make_unique<PelgraneBuffers>();
    // Two of the seven steps are never reached, and the result is false.
    buffers->raw.fill(255);  // every pixel the same brightness: the two levels are equal
    dots = 0;
    EXPECT_FALSE(process_picture(*buffers, ConversionSettings{}, count_dot));
    EXPECT_EQ(dots, 5);
}

// The bytes cycle through 0 to 250. The stream is returned standing at its end, not rewound.
std::FILE* file_with(std::size_t length) {
    std::FILE* f = std::tmpfile();
    for (std::size_t i = 0; i < length; ++i) std::fputc(static_cast<int>(i * 13 % 251), f);
    return f;
}

// Leaves the position at the end of the file.
long size_of(std::FILE* f) {
    std::fseek(f, 0, SEEK_END);
    return std::ftell(f);
}

TEST(ConvertFile, PrintsSpaceAndDotsAndWritesTheWholeFile) {
    auto buffers = std::make_unique<PelgraneBuffers>();
    for (std::size_t length : {std::size_t{62464}, std::size_t{124928}, std::size_t{130048}}) {
        std::FILE* in = file_with(length);
        std::FILE* out = std::tmpfile();
        testing::internal::CaptureStdout();
        const ConvertResult result = convert_file(in, out, *buffers, ConversionSettings{});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " .......") << length;
        EXPECT_EQ(result, convert_ok) << length;
        // 18 bytes of Targa header plus 186000 pixels of 3 bytes.
        EXPECT_EQ(size_of(out), 558018) << length;
        std::fclose(in);
        std::fclose(out);
    }
}

TEST(ConvertFile, UnknownLengthPrintsOnlyTheSpaceAndWritesNothing) {
    auto buffers = std::make_unique<PelgraneBuffers>();
    // One byte more than a length accepted above: near matches do not count.
    std::FILE* in = file_with(124929);
    std::FILE* out = std::tmpfile();
    testing::internal::CaptureStdout();
    EXPECT_EQ(convert_file(in, out, *buffers, ConversionSettings{}), convert_unrecognised);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " ");
    EXPECT_EQ(size_of(out), 0);
    std::fclose(in);
    std::fclose(out);
}

TEST(ConvertFile, ReportsAFailedWrite) {
    // On Linux this device opens normally, but writes to it fail as if the disk were full.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    auto buffers = std::make_unique<PelgraneBuffers>();
    std::FILE* in = file_with(124928);
    testing::internal::CaptureStdout();
    EXPECT_EQ(convert_file(in, full, *buffers, ConversionSettings{}), convert_write_failed);
    // The text is not checked, but the capture has to end or stdout would stay redirected.
    testing::internal::GetCapturedStdout();
    std::fclose(in);
    std::fclose(full);
}

}  // namespace
}  // namespace pelgrane
