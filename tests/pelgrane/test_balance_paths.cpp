// The colour balance kernel works eight pixels at a time (the push in double lanes), handing
// pixels with values of 2^23 or more, or not finite, to the one-pixel code. Every sample must be
// what the plain code gives: compared on whole noisy planes (ties between colours included) for
// several factors and saturations.
#include <gtest/gtest.h>

#include <cstdint>

#include "colour_balance.hpp"
#include "noise.hpp"
#include "simd/kernels.hpp"

namespace {

using pelgrane::SamplePlane;

TEST(BalancePaths, MatchThePlainCode) {
    const pelgrane::StageKernels* vector = pelgrane::vector_kernels();
    if (vector == nullptr) GTEST_SKIP() << "no vector kernels on this processor";
    struct Case {
        float saturation, red, green, blue;
        int low, span;
    };
    const Case cases[] = {{1.2f, 0.64f, 0.58f, 1.0f, 1, 7000}, {1.0f, 0.64f, 0.58f, 1.0f, -32768, 65535},
                          {2.5f, 0.3f, 0.9f, 0.4f, 1, 7000},   {0.5f, 1.0f, 1.0f, 1.0f, 1, 300},
                          {1.2f, 1.0f, 1.0f, 1.0f, 1, 4},      {3.0f, 2.0f, 2.0f, 2.0f, 1, 16000},
                          // Products from below to above 2^23, which the vector code hands on.
                          {1.2f, 400.0f, 1.0f, 1.0f, 1, 32000}, {1.0f, 1.0f, 300.0f, 1.0f, 1, 32000}};
    test_support::Noise noise(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << " factor " << c.red);
        SamplePlane r, g, b;
        for (SamplePlane* p : {&r, &g, &b})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j)
                    (*p)[i][j] = static_cast<std::int16_t>(noise.in_range(c.low, c.span));
        // Ties: equal red and green, and all three equal, in some rows.
        for (int i = 100; i < 110; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j) {
                g[i][j] = r[i][j];
                if (j % 3 == 0) b[i][j] = r[i][j];
            }
        SamplePlane want_r = r, want_g = g, want_b = b;
        pelgrane::ConversionSettings st;
        st.saturation = c.saturation, st.red_factor = c.red, st.green_factor = c.green, st.blue_factor = c.blue;
        pelgrane::balance_colours(want_r, want_g, want_b, st);
        vector->balance_colours(r, g, b, st);
        EXPECT_TRUE(r == want_r);
        EXPECT_TRUE(g == want_g);
        EXPECT_TRUE(b == want_b);
    }
}

}  // namespace
