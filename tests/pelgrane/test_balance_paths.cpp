// Colour balance runs eight pixels at a time on processors with AVX2 (the push in double lanes),
// handing pixels with values of 2^23 or more, or not finite, to the one-pixel code. Whatever the
// path, every sample must be what the plain steps give: compared here with a transcription on
// whole noisy planes (ties between colours included) for several factors and saturations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "colour_balance.hpp"

namespace {

using pelgrane::SamplePlane;

float brightness(float r, float g, float b) {
    return static_cast<float>(double{0.476f} * r + double{0.299f} * g + double{0.175f} * b);
}

std::int16_t sample(float v) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(double{v} + 0.5));
}

// The steps for pixels whose values stay finite and whose pushed brightness is not 0.
void plain_pixel(std::int16_t& R, std::int16_t& G, std::int16_t& B, const pelgrane::ConversionSettings& st) {
    float r = static_cast<float>(R * double{st.red_factor});
    float g = static_cast<float>(G * double{st.green_factor});
    float b = static_cast<float>(B * double{st.blue_factor});
    const double s = st.saturation;
    if (s != 1.0) {
        const double q = static_cast<float>(std::sqrt(s));
        const float y0 = brightness(r, g, b);
        float *low, *mid, *high;
        if (r > g) {
            if (r > b) { high = &r; if (g > b) { mid = &g; low = &b; } else { mid = &b; low = &g; } }
            else { low = &g; mid = &r; high = &b; }
        } else {
            if (g > b) { high = &g; if (r > b) { mid = &r; low = &b; } else { mid = &b; low = &r; } }
            else { low = &r; mid = &g; high = &b; }
        }
        const double l = *low;
        if (*mid != *low) *mid = static_cast<float>(l + (*mid - l) * q);
        if (*high != *low) *high = static_cast<float>(l + (*high - l) * s);
        const double k = double{y0} / brightness(r, g, b);
        r = static_cast<float>(r * k);
        g = static_cast<float>(g * k);
        b = static_cast<float>(b * k);
    }
    R = sample(r), G = sample(g), B = sample(b);
}

TEST(BalancePaths, MatchThePlainSteps) {
    struct Case {
        float saturation, red, green, blue;
        int low, span;
    };
    const Case cases[] = {{1.2f, 0.64f, 0.58f, 1.0f, 1, 7000}, {1.0f, 0.64f, 0.58f, 1.0f, -32768, 65535},
                          {2.5f, 0.3f, 0.9f, 0.4f, 1, 7000},   {0.5f, 1.0f, 1.0f, 1.0f, 1, 300},
                          {1.2f, 1.0f, 1.0f, 1.0f, 1, 4},      {3.0f, 2.0f, 2.0f, 2.0f, 1, 16000},
                          // Products from below to above 2^23, which the vector code hands on.
                          {1.2f, 400.0f, 1.0f, 1.0f, 1, 32000}, {1.0f, 1.0f, 300.0f, 1.0f, 1, 32000}};
    std::uint32_t seed = 99;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << " factor " << c.red);
        SamplePlane r, g, b;
        for (SamplePlane* p : {&r, &g, &b})
            for (int i = 0; i < pelgrane::plane_rows; ++i)
                for (int j = 0; j < pelgrane::plane_cols; ++j) {
                    seed = seed * 1664525u + 1013904223u;
                    (*p)[i][j] = static_cast<std::int16_t>(c.low + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(c.span)));
                }
        // Ties: equal red and green, and all three equal, in some rows.
        for (int i = 100; i < 110; ++i)
            for (int j = 0; j < pelgrane::plane_cols; ++j) {
                g[i][j] = r[i][j];
                if (j % 3 == 0) b[i][j] = r[i][j];
            }
        SamplePlane want_r = r, want_g = g, want_b = b;
        pelgrane::ConversionSettings st;
        st.saturation = c.saturation, st.red_factor = c.red, st.green_factor = c.green, st.blue_factor = c.blue;
        for (int i = 1; i <= 241; ++i)
            for (int j = 2; j <= 501; ++j) plain_pixel(want_r[i][j], want_g[i][j], want_b[i][j], st);
        pelgrane::balance_colours(r, g, b, st);
        EXPECT_TRUE(r == want_r);
        EXPECT_TRUE(g == want_g);
        EXPECT_TRUE(b == want_b);
    }
}

}  // namespace
