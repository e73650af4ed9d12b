// Colour balance and saturation: the worked examples, the chosen values for the cases without
// a defined result, extreme settings, and the picture area.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "colour_balance.hpp"
#include "colour_reconstruction.hpp"

namespace pelgrane {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

ConversionSettings with(float saturation, float red = 0.64f, float green = 0.58f,
                        float blue = 1.0f) {
    ConversionSettings s;
    s.saturation = saturation;
    s.red_factor = red;
    s.green_factor = green;
    s.blue_factor = blue;
    return s;
}
ConversionSettings unit_factors(float saturation) { return with(saturation, 1, 1, 1); }

struct PixelCase {
    const char* name;
    ConversionSettings settings;
    std::array<int, 3> in, want;  // red, green, blue
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class Balance : public testing::TestWithParam<PixelCase> {};

TEST_P(Balance, Pixel) {
    const PixelCase& c = GetParam();
    SamplePlane red, green, blue;
    const int row = 120, col = 250;
    red[row][col] = static_cast<std::int16_t>(c.in[0]);
    green[row][col] = static_cast<std::int16_t>(c.in[1]);
    blue[row][col] = static_cast<std::int16_t>(c.in[2]);
    balance_colours(red, green, blue, c.settings);
    EXPECT_EQ((std::array<int, 3>{red[row][col], green[row][col], blue[row][col]}), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Balance,
    testing::Values(
        // Default settings. After the factors (640, 580, 1000): green lowest, red middle.
        PixelCase{"default_1000_1000_1000", ConversionSettings{}, {1000, 1000, 1000}, {629, 565, 1056}},
        PixelCase{"default_2000_1500_500", ConversionSettings{}, {2000, 1500, 500}, {1319, 832, 459}},
        PixelCase{"saturation_1_factors_alone", with(1), {1000, 1000, 1000}, {640, 580, 1000}},
        // Ties: of two equal values the later of red, green, blue counts as the highest.
        PixelCase{"tie_red_green", unit_factors(1.2f), {200, 200, 100}, {197, 207, 94}},
        PixelCase{"tie_red_blue", unit_factors(1.2f), {200, 100, 200}, {200, 95, 209}},
        PixelCase{"tie_green_blue", unit_factors(1.2f), {100, 200, 200}, {96, 201, 211}},
        PixelCase{"equal_values_stay", unit_factors(1.2f), {300, 300, 300}, {300, 300, 300}},
        PixelCase{"saturation_0_grey", unit_factors(0), {300, 200, 100}, {232, 232, 232}},
        PixelCase{"saturation_2", unit_factors(2), {300, 200, 100}, {336, 162, 67}},
        // The value + 0.5 is truncated toward zero, and a value beyond 16 bits keeps its low
        // 16 bits: 40000 -> -25536, -3 + 0.5 -> -2.
        PixelCase{"wrap_40000", with(1, 40, 1, 1), {1000, 7, 9}, {-25536, 7, 9}},
        PixelCase{"negative_truncates_toward_zero", with(1, -1, 1, 1), {3, 7, 9}, {-2, 7, 9}},
        // Default settings where one rounding in the wrong place changes a sample by one: k
        // rounded to float would give blue 9956, q left unrounded blue 15288, the brightness
        // sums formed in float green 8989. The values come from an independent evaluation of
        // the steps with float roundings exactly where they are stated.
        PixelCase{"k_kept_in_double", ConversionSettings{}, {12764, 1378, 9342}, {7993, 720, 9955}},
        PixelCase{"q_rounded_to_float", ConversionSettings{}, {13992, 2027, 14393}, {8702, 1055, 15287}},
        PixelCase{"brightness_sums_in_double", ConversionSettings{}, {13189, 15601, 11175}, {8332, 8990, 11571}},
        // 8388609 + 0.5 is formed in double; in float it would round to 8388610.
        PixelCase{"half_added_in_double", with(1, 8388609, 1, 1), {1, 7, 9}, {1, 7, 9}}),
    [](const auto& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Undefined, Balance,
    testing::Values(
        // Y1 = 0: the pixel becomes the grey of its brightness before the push, y0 / 0.95.
        PixelCase{"black_pixel", ConversionSettings{}, {0, 0, 0}, {0, 0, 0}},
        PixelCase{"black_pixel_saturation_0", unit_factors(0), {0, 0, 0}, {0, 0, 0}},
        PixelCase{"saturation_0_lowest_0", unit_factors(0), {300, 0, 0}, {150, 150, 150}},
        // A negative saturation counts as 0.
        PixelCase{"negative_saturation", unit_factors(-1), {300, 200, 100}, {232, 232, 232}},
        PixelCase{"negative_saturation_lowest_0", unit_factors(-1e30f), {300, 0, 0}, {150, 150, 150}},
        // A saturation that is not a number leaves the factors alone to act.
        PixelCase{"nan_saturation", with(nan), {1000, 1000, 1000}, {640, 580, 1000}},
        // Huge saturations: the highest colour carries the brightness (142.8 + 59.8 + 17.5) /
        // 0.476 = 462.4, also where the push leaves the float range; equal values stay.
        PixelCase{"saturation_1e30", unit_factors(1e30f), {300, 200, 100}, {462, 0, 0}},
        PixelCase{"saturation_1e38", unit_factors(1e38f), {300, 200, 100}, {462, 0, 0}},
        PixelCase{"saturation_inf", unit_factors(inf), {300, 200, 100}, {462, 0, 0}},
        PixelCase{"saturation_inf_one_colour", unit_factors(inf), {300, 0, 0}, {300, 0, 0}},
        PixelCase{"saturation_inf_equal_values", unit_factors(inf), {300, 300, 300}, {300, 300, 300}},
        // Beyond the int32 range a value counts as the nearest end of it, then keeps its low 16
        // bits: 0x7FFFFFFF -> -1, -0x80000000 -> 0. Not a number counts as 0.
        PixelCase{"factor_1e30", with(1, 1e30f, 1, 1), {1000, 7, 9}, {-1, 7, 9}},
        PixelCase{"factor_minus_1e30", with(1, -1e30f, 1, 1), {1000, 7, 9}, {0, 7, 9}},
        PixelCase{"factor_inf", with(1, inf, 1, 1), {1000, 7, 9}, {-1, 7, 9}},
        PixelCase{"factor_inf_times_0", with(1, inf, 1, 1), {0, 7, 9}, {0, 7, 9}},
        PixelCase{"factor_nan", with(1, nan, 1, 1), {1000, 7, 9}, {0, 7, 9}},
        PixelCase{"factor_nan_with_push", with(1.2f, nan, 1, 1), {1000, 7, 9}, {0, 0, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

bool in_picture(int i, int j) { return i >= 1 && i <= 241 && j >= 2 && j <= 501; }

TEST(Balance, WholePictureAreaAndNothingElse) {
    SamplePlane red, green, blue;
    for (int i = 0; i < plane_rows; ++i)
        for (int j = 0; j < plane_cols; ++j) {
            const bool inside = in_picture(i, j);
            red[i][j] = static_cast<std::int16_t>(inside ? 1000 : i - j);
            green[i][j] = static_cast<std::int16_t>(inside ? 1000 : i + j);
            blue[i][j] = static_cast<std::int16_t>(inside ? 1000 : i * 3 - j);
        }
    balance_colours(red, green, blue, ConversionSettings{});
    for (int i = 0; i < plane_rows; ++i)
        for (int j = 0; j < plane_cols; ++j) {
            const bool inside = in_picture(i, j);
            ASSERT_EQ(red[i][j], inside ? 629 : i - j) << i << "," << j;
            ASSERT_EQ(green[i][j], inside ? 565 : i + j) << i << "," << j;
            ASSERT_EQ(blue[i][j], inside ? 1056 : i * 3 - j) << i << "," << j;
        }
}

// A black frame through reconstruction and balance stays black for any saturation.
TEST(Balance, BlackFrameStaysBlack) {
    for (const float saturation : {1.2f, 1.0f, 0.0f, -1.0f, 2.0f, inf, nan}) {
        RawRows raw;
        SamplePlane work, red, green, blue;
        red.fill(1234);  // the previous file's samples
        green.fill(1234);
        blue.fill(1234);
        interpolate_horizontal(raw, work);
        refine_interpolation(raw, work);
        separate_colours(raw, work, red, green, blue);
        balance_colours(red, green, blue, with(saturation));
        for (int i = 1; i <= 241; ++i)
            for (int j = 2; j <= 501; ++j) {
                ASSERT_EQ(red[i][j], 0) << saturation << " at " << i << "," << j;
                ASSERT_EQ(green[i][j], 0) << saturation << " at " << i << "," << j;
                ASSERT_EQ(blue[i][j], 0) << saturation << " at " << i << "," << j;
            }
    }
}

}  // namespace
}  // namespace pelgrane
