#pragma once
// Extended precision as the colour reconstruction defines it: numbers with a 64-bit significand,
// every operation rounded to the nearest such number (ties to the even significand), one
// operation at a time. That is the significand of the x87 extended type; the reconstruction's
// values stay so far from its exponent limits (every magnitude lies between 2^-80 and 2^31, or
// is 0) that the significand alone decides every result.
//
// SoftExtended computes these results with 64-bit integers on any processor; the stage uses it
// everywhere, for the few values that its exact integer form can't settle (see
// colour_reconstruction.cpp). NativeExtended is the same arithmetic in the compiler's long
// double where that type is the x87 one (x86 and x86-64 with gcc or clang): the reference that
// tests/pelgrane/test_extended.cpp, the reconstruction tests and the DC20 fuzz harness compare
// SoftExtended and the stage with -- every quotient the stage can form, sums, products and
// roundings of every class of operand, and whole pictures. Both offer only what the stage
// needs, with the same names, so that the stage is written once for either.

#include <bit>
#include <cfloat>
#include <cstdint>

#if LDBL_MANT_DIG == 64
#define PELGRANE_NATIVE_EXTENDED 1
#else
#define PELGRANE_NATIVE_EXTENDED 0
#endif

namespace pelgrane {

class SoftExtended {
public:
    // numerator / divisor, rounded; |numerator|, |divisor| < 2^16 and divisor != 0.
    static SoftExtended quotient(std::int32_t numerator, std::int32_t divisor);

    // The rounded sum.
    friend SoftExtended operator+(SoftExtended a, SoftExtended b);

    // The rounded product with an integer; |factor| < 2^32.
    SoftExtended times(std::int64_t factor) const;

    // Half the value (exact).
    SoftExtended halved() const {
        SoftExtended h = *this;
        --h.exponent_;
        return h;
    }

    // The value plus 1/2, rounded, then truncated toward zero; |value| < 2^31 - 1.
    std::int32_t plus_half_truncated() const;

    // The value is significand x 2^exponent, negated where `negative`.
    std::uint64_t significand() const { return significand_; }
    int exponent() const { return exponent_; }
    bool negative() const { return negative_; }

private:
    // A 128-bit magnitude.
    struct Wide {
        std::uint64_t high, low;
    };
    // `magnitude` x 2^exponent rounded to 64 significant bits; magnitude != 0.
    static SoftExtended rounded(Wide magnitude, int exponent, bool negative);

    // 0, or bit 63 set. A zero's sign is not kept: the stage adds 1/2 to every value before it
    // truncates, and x + 0 equals x + (-0) for every x but zero, whose sum 1/2 does not depend on
    // the sign either.
    std::uint64_t significand_ = 0;
    int exponent_ = 0;
    bool negative_ = false;
};

#if PELGRANE_NATIVE_EXTENDED
// The same operations in the x87 extended type, one per statement, so that no compiler
// reordering or contraction can change a result (the build also passes -ffp-contract=off).
class NativeExtended {
public:
    NativeExtended() = default;  // left unset, as a long double would be
    static NativeExtended quotient(std::int32_t numerator, std::int32_t divisor) {
        const long double n = numerator;
        const long double d = divisor;
        return NativeExtended{n / d};
    }
    friend NativeExtended operator+(NativeExtended a, NativeExtended b) {
        return NativeExtended{a.value_ + b.value_};
    }
    NativeExtended times(std::int64_t factor) const {
        const long double f = static_cast<long double>(factor);
        return NativeExtended{value_ * f};
    }
    NativeExtended halved() const { return NativeExtended{value_ * 0.5L}; }

    // A plain long double to int conversion switches the x87 rounding mode around a store and
    // reload on the stack; depending only on where the loop lands in memory, that sequence made
    // the separation pass 1 ms or 30 ms on the same processor. The value goes through double
    // instead: rounding to nearest is monotonic and keeps integers exact, so the candidate is
    // the truncation or one step further from zero, and an exact comparison corrects it.
    std::int32_t plus_half_truncated() const {
        const long double shifted = value_ + 0.5L;
        std::int32_t n = static_cast<std::int32_t>(static_cast<double>(shifted));
        if (shifted >= 0) {
            if (n > shifted) --n;
        } else {
            if (n < shifted) ++n;
        }
        return n;
    }

    long double value() const { return value_; }

private:
    explicit NativeExtended(long double v) : value_(v) {}
    long double value_;
};
#endif

// ---- SoftExtended, inline: the stage calls these for every sample. ----

inline SoftExtended SoftExtended::rounded(Wide m, int exponent, bool negative) {
    // Index of the top bit of m.
    const int top = m.high != 0 ? 127 - std::countl_zero(m.high) : 63 - std::countl_zero(m.low);
    SoftExtended r;
    r.negative_ = negative;
    if (top <= 63) {  // fits: exact
        r.significand_ = m.low << (63 - top);
        r.exponent_ = exponent - (63 - top);
        return r;
    }
    const int shift = top - 63;  // 1 .. 64
    std::uint64_t significand, below;  // the kept bits; the dropped ones, left-aligned
    if (shift == 64) {
        significand = m.high;
        below = m.low;
    } else {
        significand = (m.high << (64 - shift)) | (m.low >> shift);
        below = m.low << (64 - shift);
    }
    const std::uint64_t half = std::uint64_t{1} << 63;
    if (below > half || (below == half && (significand & 1) != 0)) {
        ++significand;
        if (significand == 0) {  // carried out: 2^64
            significand = half;
            ++exponent;
        }
    }
    r.significand_ = significand;
    r.exponent_ = exponent + shift;
    return r;
}

inline SoftExtended SoftExtended::quotient(std::int32_t numerator, std::int32_t divisor) {
    if (numerator == 0) return SoftExtended{};
    const bool negative = (numerator < 0) != (divisor < 0);
    const auto n = static_cast<std::uint64_t>(numerator < 0 ? -std::int64_t{numerator} : numerator);
    const auto d = static_cast<std::uint64_t>(divisor < 0 ? -std::int64_t{divisor} : divisor);
    // Two steps of long division: n x 2^47 < 2^63 over d gives q0, at least 2^31 since d < 2^16;
    // the remainder, below d, x 2^48 over d gives the next 48 bits, q1. So q0 . q1 has 80 or
    // more significant bits.
    const std::uint64_t q0 = (n << 47) / d;
    const std::uint64_t rest = (n << 47) % d;
    const std::uint64_t q1 = (rest << 48) / d;
    const bool inexact = (rest << 48) % d != 0;
    // A non-zero remainder sets the last bit ("sticky"): it lies 79 or more places below the top
    // bit, under the rounding position, and shows only that the value is a little larger.
    const Wide m{q0 >> 16, (q0 << 48) | q1 | (inexact ? 1u : 0u)};
    return rounded(m, -47 - 48, negative);
}

inline SoftExtended operator+(SoftExtended a, SoftExtended b) {
    using Wide = SoftExtended::Wide;
    if (b.significand_ == 0) return a;
    if (a.significand_ == 0) return b;
    // a the larger in size.
    if (b.exponent_ > a.exponent_ ||
        (b.exponent_ == a.exponent_ && b.significand_ > a.significand_)) {
        const SoftExtended t = a;
        a = b;
        b = t;
    }
    // Both significands 62 places up in 128 bits, b's moved down to a's exponent. Bits moved out
    // at the bottom set the last bit instead: that happens only where b is moved more than 62
    // places, so that the result has its top bit at 124 or higher and the rounding position lies
    // 60 or more places above the last bit.
    const Wide wa{a.significand_ >> 2, a.significand_ << 62};
    Wide wb{b.significand_ >> 2, b.significand_ << 62};
    const int distance = a.exponent_ - b.exponent_;
    if (distance >= 128) {
        wb = Wide{0, 1};
    } else if (distance >= 64) {
        const int s = distance - 64;
        const std::uint64_t lost_low = wb.low;
        const std::uint64_t lost_high = s == 0 ? 0 : wb.high << (64 - s);
        wb = Wide{0, (wb.high >> s) | ((lost_low | lost_high) != 0 ? 1u : 0u)};
    } else if (distance > 0) {
        const std::uint64_t lost = wb.low << (64 - distance);
        wb = Wide{wb.high >> distance, (wb.low >> distance) | (wb.high << (64 - distance)) |
                                           (lost != 0 ? 1u : 0u)};
    }
    Wide m;
    if (a.negative_ == b.negative_) {
        m.low = wa.low + wb.low;
        m.high = wa.high + wb.high + (m.low < wa.low ? 1u : 0u);
    } else {
        m.low = wa.low - wb.low;
        m.high = wa.high - wb.high - (wa.low < wb.low ? 1u : 0u);
        if (m.high == 0 && m.low == 0) return SoftExtended{};
    }
    return SoftExtended::rounded(m, a.exponent_ - 62, a.negative_);
}

inline SoftExtended SoftExtended::times(std::int64_t factor) const {
    if (factor == 0 || significand_ == 0) return SoftExtended{};
    const std::uint64_t f = factor < 0 ? static_cast<std::uint64_t>(-factor)
                                       : static_cast<std::uint64_t>(factor);
    // significand x f in 128 bits, from its two 32-bit halves (f < 2^32).
    const std::uint64_t high_part = (significand_ >> 32) * f;
    const std::uint64_t low_part = (significand_ & 0xFFFFFFFFu) * f;
    Wide m;
    m.low = low_part + (high_part << 32);
    m.high = (high_part >> 32) + (m.low < low_part ? 1u : 0u);
    return rounded(m, exponent_, negative_ != (factor < 0));
}

inline std::int32_t SoftExtended::plus_half_truncated() const {
    SoftExtended half;
    half.significand_ = std::uint64_t{1} << 63;
    half.exponent_ = -64;
    const SoftExtended shifted = *this + half;
    if (shifted.significand_ == 0 || shifted.exponent_ <= -64) return 0;  // below 1 in size
    // |shifted| < 2^31, so exponent_ <= -33.
    const auto size = static_cast<std::int32_t>(shifted.significand_ >> -shifted.exponent_);
    return shifted.negative_ ? -size : size;
}

}  // namespace pelgrane
