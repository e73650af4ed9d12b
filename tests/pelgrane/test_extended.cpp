// SoftExtended, the colour reconstruction's extended arithmetic in integers: rounding cases
// worked out by hand (on every processor), and agreement with the x87 type where the compiler
// has it -- every quotient the stage can form, and sums, products and the final rounding over
// every class of operand the stage meets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "colour_reconstruction.hpp"
#include "extended.hpp"

namespace pelgrane {
namespace {

// 2^power as a SoftExtended: 1 halved or doubled.
SoftExtended power_of_two(int power) {
    SoftExtended x = SoftExtended::quotient(1, 1);
    for (; power < 0; ++power) x = x.halved();
    for (; power > 0; --power) x = x.times(2);
    return x;
}

void expect_value(const SoftExtended& x, std::uint64_t significand, int exponent, bool negative,
                  const char* what) {
    EXPECT_EQ(x.significand(), significand) << what;
    EXPECT_EQ(x.exponent(), exponent) << what;
    EXPECT_EQ(x.negative(), negative) << what;
}

constexpr std::uint64_t top = std::uint64_t{1} << 63;

// Ties and carries, with their results known without any floating-point type.
TEST(SoftExtended, RoundsToNearestWithTiesToEven) {
    const SoftExtended one = SoftExtended::quotient(1, 1);
    expect_value(one, top, -63, false, "1");
    expect_value(SoftExtended::quotient(-3, 4), 3 * (top >> 1), -64, true, "-3/4");
    // 1/3 = 0.0101...: the 65th bit is 1 and more follow, so it rounds up.
    expect_value(SoftExtended::quotient(1, 3), 0xAAAAAAAAAAAAAAABu, -65, false, "1/3");
    // 1/7 = 0.001001...: the 65th bit is 0, so it rounds down.
    expect_value(SoftExtended::quotient(1, 7), 0x9249249249249249u, -66, false, "1/7");
    expect_value(SoftExtended::quotient(32767, -65535), 0xFFFEFFFEFFFEFFFFu, -65, true,
                 "32767/-65535");

    // 1 + 2^-64 is half-way between 1 and the next value, 1 + 2^-63: even, so 1.
    expect_value(one + power_of_two(-64), top, -63, false, "1 + half an ulp");
    // 1 + 3 x 2^-64 lies half-way between 1 + 2^-63 (odd) and 1 + 2^-62: the even one.
    expect_value(one + power_of_two(-64).times(3), top + 2, -63, false, "1 + 1.5 ulp");
    // Just above half-way rounds up, just below rounds down.
    const SoftExtended above_half = power_of_two(-64) + power_of_two(-100);
    expect_value(one + above_half, top + 1, -63, false, "1 + just over half an ulp");
    const SoftExtended below_half = power_of_two(-64) + power_of_two(-100).times(-1);
    expect_value(one + below_half, top, -63, false, "1 + just under half an ulp");
    // A carry out of the significand: (2^64 - 1) x 2^-64 + 2^-65 lies half-way between an odd
    // significand and 2^64: it rounds to 1.
    const SoftExtended all_ones = one + power_of_two(-64).times(-1);
    expect_value(all_ones, ~std::uint64_t{0}, -64, false, "1 - 2^-64");
    expect_value(all_ones + power_of_two(-65), top, -63, false, "carried into a new bit");

    // Cancellation: x + (-x) is 0; 1 - (1 - 2^-64) is exact.
    const SoftExtended third = SoftExtended::quotient(1, 3);
    EXPECT_EQ((third + SoftExtended::quotient(-1, 3)).significand(), 0u);
    expect_value(one + all_ones.times(-1), top, -127, false, "1 - (1 - 2^-64)");
    // Operands far apart: the smaller only decides the rounding, here back to 1 both ways.
    expect_value(one + power_of_two(-200), top, -63, false, "1 + 2^-200");
    expect_value(one + power_of_two(-200).times(-1), top, -63, false, "1 - 2^-200");

    // Products: (2^63 + 1) x 3 = 3 x 2^63 + 3 has 65 bits; the dropped one makes a tie, and
    // the kept ones end in 1: up to even. (2^63 + 1) x 5 has 66; the dropped 01 is under half.
    const SoftExtended just_over_one = one + power_of_two(-63);
    expect_value(just_over_one.times(3), 3 * (top >> 1) + 2, -62, false, "(1 + ulp) x 3");
    expect_value(just_over_one.times(5), 5 * (top >> 2) + 1, -61, false, "(1 + ulp) x 5");
    // (2^63 + 1) x 2 is exact; x -2048 too.
    expect_value(just_over_one.times(-2048), top + 1, -52, true, "(1 + ulp) x -2048");
    EXPECT_EQ(just_over_one.times(0).significand(), 0u);
}

TEST(SoftExtended, AddsOneHalfAndTruncatesTowardZero) {
    const struct {
        std::int32_t numerator, divisor;
        std::int64_t factor;
        std::int32_t want;
    } cases[] = {
        {0, 1, 1, 0},          {1, 4, 1, 0},          {1, 2, 1, 1},
        {-1, 2, 1, 0},         {-3, 2, 1, -1},        {-5, 2, 1, -2},
        {5, 2, 1, 3},          {-1, 4, 1, 0},         {-7, 4, 1, -1},
        {16320, 1, 49087, 801099840}, {-16320, 1, 49087, -801099839},
        {1, 3, 3, 1},          {2, 3, 3, 2},
    };
    for (const auto& c : cases) {
        const SoftExtended x = SoftExtended::quotient(c.numerator, c.divisor).times(c.factor);
        EXPECT_EQ(x.plus_half_truncated(), c.want)
            << c.numerator << "/" << c.divisor << " x " << c.factor;
    }
}

#if PELGRANE_NATIVE_EXTENDED

long double as_long_double(const SoftExtended& x) {
    const long double size = std::ldexp(static_cast<long double>(x.significand()), x.exponent());
    return x.negative() ? -size : size;
}

// Every quotient the stage forms: a raw level over a work sample (the ratio sweeps) and 64 x a
// raw level over that plus a work sample (the shares of the separation), each 2^24 cases.
TEST(SoftExtendedAgainstX87, EveryQuotientOfTheStage) {
    int mismatches = 0;
    for (int raw = 0; raw <= 255; ++raw)
        for (int work = -32768; work <= 32767; ++work) {
            if (work != 0) {
                const SoftExtended soft = SoftExtended::quotient(raw, work);
                if (as_long_double(soft) != NativeExtended::quotient(raw, work).value() &&
                    ++mismatches <= 5)
                    ADD_FAILURE() << "ratio " << raw << " / " << work;
            }
            const int level = 64 * raw, pair = level + work;
            if (pair != 0) {
                const SoftExtended soft = SoftExtended::quotient(level, pair);
                if (as_long_double(soft) != NativeExtended::quotient(level, pair).value() &&
                    ++mismatches <= 5)
                    ADD_FAILURE() << "share " << level << " / " << pair;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

// Random operands of the stage, by class: the divisors' signs (a wrapped work sample is
// negative), ratios of equal size and opposite sign (cancelling to 0 or to a few bits), sizes far
// apart, and the neutral values. Each sum, product, halving and final rounding is compared.
struct Operand {
    std::int32_t numerator, divisor;
};

Operand draw(std::mt19937_64& random, int kind) {
    std::uniform_int_distribution<int> raw(0, 255), work(-32768, 32767), small(1, 40);
    switch (kind % 6) {
        case 0: return {raw(random), 1 + static_cast<int>(random() % 32767)};  // positive divisor
        case 1: return {raw(random), -1 - static_cast<int>(random() % 32768)};  // wrapped
        case 2: return {raw(random), small(random)};                            // large ratio
        case 3: return {1, 64};                                                 // neutral ratio
        case 4: {  // a share
            const int level = 64 * raw(random);
            int pair = level + work(random);
            if (pair == 0) pair = 1;
            return {level, pair};
        }
        default: return {1, 2};  // neutral share
    }
}

TEST(SoftExtendedAgainstX87, SumsProductsAndRoundingOfEveryClass) {
    std::mt19937_64 random(20240611);
    int mismatches = 0;
    auto check = [&](const SoftExtended& soft, const NativeExtended& native, const char* what,
                     int step) {
        // The final rounding only within its range (|value| < 2^31 - 1): the sweeps' values
        // stay there, but a share times 2048 x a level does not.
        const bool in_range = std::fabs(native.value()) < 2147483647.0L;
        if (as_long_double(soft) == native.value() &&
            (!in_range || soft.plus_half_truncated() == native.plus_half_truncated()))
            return true;
        if (++mismatches <= 5) ADD_FAILURE() << what << " at step " << step;
        return false;
    };
    std::uniform_int_distribution<int> level(0, 255), pair(-32768, 49087);
    for (int step = 0; step < 3'000'000; ++step) {
        const Operand a = draw(random, step), b = draw(random, step / 6 + (step % 7));
        SoftExtended soft_a = SoftExtended::quotient(a.numerator, a.divisor);
        NativeExtended native_a = NativeExtended::quotient(a.numerator, a.divisor);
        SoftExtended soft_b = SoftExtended::quotient(b.numerator, b.divisor);
        NativeExtended native_b = NativeExtended::quotient(b.numerator, b.divisor);
        if (step % 5 == 0) {  // the same size, opposite signs, or one step of rounding apart
            soft_b = SoftExtended::quotient(-a.numerator, a.divisor);
            native_b = NativeExtended::quotient(-a.numerator, a.divisor);
            if (step % 10 == 0) {
                soft_b = soft_b.times(3);
                native_b = native_b.times(3);
                soft_a = soft_a.times(3);
                native_a = native_a.times(3);
                soft_b = soft_b + SoftExtended::quotient(a.numerator, a.divisor);
                native_b = native_b + NativeExtended::quotient(a.numerator, a.divisor);
            }
        }
        const SoftExtended soft_sum = soft_a + soft_b;
        const NativeExtended native_sum = native_a + native_b;
        if (!check(soft_sum, native_sum, "sum", step)) continue;
        // The sweep: x own, x 2048. The separation: x pair, halved.
        const int own = level(random), p = pair(random);
        const SoftExtended soft_own = soft_sum.times(own);
        const NativeExtended native_own = native_sum.times(own);
        check(soft_own, native_own, "x own", step);
        check(soft_own.times(2048), native_own.times(2048), "x 2048", step);
        const SoftExtended soft_pair = soft_sum.times(p);
        const NativeExtended native_pair = native_sum.times(p);
        check(soft_pair, native_pair, "x pair", step);
        check(soft_pair.halved(), native_pair.halved(), "halved", step);
        check(soft_a.times(p), native_a.times(p), "share x pair", step);
    }
    EXPECT_EQ(mismatches, 0);
}

// Whole steps of the stage on random neighbourhoods, zero and negative work samples included.
TEST(SoftExtendedAgainstX87, RefinedValuesOfRandomNeighbourhoods) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> raw(0, 255), work(-32768, 32767), near(-64, 64);
    int mismatches = 0;
    for (int step = 0; step < 2'000'000; ++step) {
        const auto left = static_cast<std::uint8_t>(raw(random));
        const auto own = static_cast<std::uint8_t>(raw(random));
        const auto right = static_cast<std::uint8_t>(raw(random));
        // Work samples anywhere, or near 64 x a level (the usual case), or 0.
        auto pick = [&](int level) {
            switch (step % 3) {
                case 0: return static_cast<std::int16_t>(work(random));
                case 1: return static_cast<std::int16_t>(64 * level + near(random));
                default: return static_cast<std::int16_t>(step % 2 == 0 ? 0 : 64 * level);
            }
        };
        const std::int16_t work_left = pick(left), work_right = pick(right);
        const std::int16_t soft = reconstruction::refined_value<SoftExtended>(
            left, work_left, own, right, work_right);
        const std::int16_t native = reconstruction::refined_value<NativeExtended>(
            left, work_left, own, right, work_right);
        if (soft != native && ++mismatches <= 5)
            ADD_FAILURE() << int{left} << "/" << work_left << " " << int{own} << " "
                          << int{right} << "/" << work_right << ": " << soft << " vs " << native;
    }
    EXPECT_EQ(mismatches, 0);
}

// Neighbourhoods whose exact sweep value is an integer, where the stage can't take the exact
// integer result and works the value out in SoftExtended: a lone ratio a/b with a x e x 4096 / b
// an odd integer (so that x 2048 + 1/2 is whole), for every level a and e, every odd divisor
// that leaves b within a work sample (b with odd factors makes an inexact quotient), both signs
// of b, and a right-hand ratio of 0 or the neutral 1/64 beside it.
TEST(SoftExtendedAgainstX87, SweepValuesThatAreWholeNumbers) {
    int cases = 0, mismatches = 0;
    for (int a = 1; a <= 255; ++a)
        for (int e = 1; e <= 255; ++e) {
            const std::int64_t whole = std::int64_t{a} * e * 4096;
            for (std::int64_t odd = 1; odd <= a * e; odd += 2) {
                if ((a * e) % odd != 0 || whole / odd > 32768) continue;
                const std::int64_t b = whole / odd;
                for (const std::int64_t signed_b : {b, -b}) {
                    if (signed_b > 32767) continue;
                    const auto work = static_cast<std::int16_t>(signed_b);
                    // Right ratio 0 / 5, or the neutral 1/64 (work 0), which adds the whole
                    // number 32 e.
                    for (const std::int16_t right_work : {std::int16_t{5}, std::int16_t{0}}) {
                        const auto level = static_cast<std::uint8_t>(a);
                        const auto own = static_cast<std::uint8_t>(e);
                        const std::int16_t soft = reconstruction::refined_value<SoftExtended>(
                            level, work, own, 0, right_work);
                        const std::int16_t native = reconstruction::refined_value<NativeExtended>(
                            level, work, own, 0, right_work);
                        ++cases;
                        if (soft != native && ++mismatches <= 5)
                            ADD_FAILURE() << a << "/" << signed_b << " x " << e << ", right work "
                                          << right_work << ": " << soft << " vs " << native;
                    }
                }
            }
        }
    EXPECT_GT(cases, 10000);
    EXPECT_EQ(mismatches, 0);
}

#else

TEST(SoftExtendedAgainstX87, EveryQuotientOfTheStage) {
    GTEST_SKIP() << "no x87 extended type here; the samples of this processor are checked by "
                    "tools/output-digests against those of an x86-64 build";
}

#endif

}  // namespace
}  // namespace pelgrane
