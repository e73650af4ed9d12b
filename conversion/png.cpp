#include "png.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef CONVERSION_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace conversion {
namespace {

// One row of n bytes filtered into out; prior is the row above, null for the first row (which
// PNG filters as if a row of zeros were above it). Three bytes a pixel: a is the byte three
// before, b the byte above, c the byte above a. The loops run over bytes without branches, so
// that the compiler vectorises them.
void filter_row(PngFilter filter, const std::uint8_t* __restrict row,
                const std::uint8_t* __restrict prior, std::size_t n, std::uint8_t* __restrict out) {
    constexpr std::size_t bpp = 3;
    if (prior == nullptr) {
        // b and c are 0: Up is no filter, Paeth predicts a (Sub), Average a / 2.
        if (filter == PngFilter::up) filter = PngFilter::none;
        if (filter == PngFilter::paeth) filter = PngFilter::sub;
        if (filter == PngFilter::average) {
            for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
            return;
        }
    }
    switch (filter) {
    case PngFilter::none:
    case PngFilter::adaptive:  // filter_rows decides before; never asked here
        std::memcpy(out, row, n);
        return;
    case PngFilter::sub:
        for (std::size_t i = 0; i < bpp; ++i) out[i] = row[i];
        for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        return;
    case PngFilter::up:
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        return;
    case PngFilter::average:
        for (std::size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        // (a + b) / 2 as (a & b) + (a ^ b) / 2, which stays within a byte: vector code takes
        // 16 at a time.
        for (std::size_t i = bpp; i < n; ++i) {
            const std::uint8_t a = row[i - bpp], b = prior[i];
            out[i] = static_cast<std::uint8_t>(row[i] - ((a & b) + ((a ^ b) >> 1)));
        }
        return;
    case PngFilter::paeth:
        // With a = c = 0 the predictor is b.
        for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        // In bytes, which vector code takes 16 at a time. With p = a + b - c, |p - a| = |b - c|
        // and |p - b| = |a - c|, each the larger byte less the smaller; |p - c| =
        // |(b - c) + (a - c)| is their sum where the two differences have one sign (a zero one
        // fits either) and the larger less the smaller otherwise. A sum above 255 is held as 255,
        // which compares with |p - a| and |p - b| (at most 255) as the sum does.
        for (std::size_t i = bpp; i < n; ++i) {
            const std::uint8_t a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            const std::uint8_t high_bc = b > c ? b : c, low_bc = b > c ? c : b;
            const std::uint8_t high_ac = a > c ? a : c, low_ac = a > c ? c : a;
            const auto pa = static_cast<std::uint8_t>(high_bc - low_bc);
            const auto pb = static_cast<std::uint8_t>(high_ac - low_ac);
            const std::uint8_t larger = pa > pb ? pa : pb, smaller = pa > pb ? pb : pa;
            const std::uint8_t sum = pa > static_cast<std::uint8_t>(255 - pb)
                                         ? std::uint8_t{255}
                                         : static_cast<std::uint8_t>(pa + pb);
            const bool one_sign = (high_bc == b) == (high_ac == a);  // b >= c exactly when a >= c
            const std::uint8_t pc = one_sign ? sum : static_cast<std::uint8_t>(larger - smaller);
            // a where pa is the smallest, else b where pb is not above pc, else c.
            const std::uint8_t near_ab = pa <= pb ? a : b;
            out[i] = static_cast<std::uint8_t>(row[i] - (smaller <= pc ? near_ab : c));
        }
        return;
    }
}

// The sum of the bytes of a filtered row read as signed numbers, in magnitude. A byte's magnitude
// is the smaller of b and 256 - b (wrapping to 0 for 0); blocks of up to 256 of them add up in
// 16 bits (at most 256 x 128), which vector code does 8 or 16 at a time.
std::uint32_t magnitude(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t start = 0; start < n; start += 256) {
        const std::size_t end = n - start < 256 ? n : start + 256;
        std::uint16_t block = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t b = bytes[i];
            const auto negated = static_cast<std::uint8_t>(-b);
            block = static_cast<std::uint16_t>(block + (b < negated ? b : negated));
        }
        sum += block;
    }
    return sum;
}

}  // namespace

std::size_t filtered_bytes(int width, int height) {
    return (static_cast<std::size_t>(width) * 3 + 1) * static_cast<std::size_t>(height);
}

void filter_rows(int width, int height, std::span<const std::uint8_t> rgb, PngFilter filter,
                 std::span<std::uint8_t> out) {
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> trial(filter == PngFilter::adaptive ? n : 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint8_t* row = rgb.data() + n * y;
        const std::uint8_t* prior = y > 0 ? row - n : nullptr;
        std::uint8_t* line = out.data() + (n + 1) * y;
        if (filter != PngFilter::adaptive) {
            line[0] = static_cast<std::uint8_t>(filter);
            filter_row(filter, row, prior, n, line + 1);
            continue;
        }
        // Each trial is written where the best so far is not (the line or a spare row; none's
        // bytes are the row itself), and the best is copied to the line once at the end.
        PngFilter chosen = PngFilter::none;
        const std::uint8_t* best_bytes = row;
        std::uint32_t best = magnitude(row, n);
        for (auto type : {PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth}) {
            std::uint8_t* into = best_bytes == line + 1 ? trial.data() : line + 1;
            filter_row(type, row, prior, n, into);
            const std::uint32_t sum = magnitude(into, n);
            if (sum < best) {
                best = sum;
                chosen = type;
                best_bytes = into;
            }
        }
        line[0] = static_cast<std::uint8_t>(chosen);
        if (best_bytes != line + 1) std::memcpy(line + 1, best_bytes, n);
    }
}

#ifdef CONVERSION_HAVE_LIBDEFLATE

// libdeflate's, about twenty times as fast as a byte at a time (a DC120 file's in 0.05 ms).
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

#else

namespace {

// The remainders of each byte, for the CRC a byte at a time.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

}  // namespace

// Builds without libdeflate: a byte at a time (a DC120 file's in about 1 ms).
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) c = crc_table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

#endif

#ifdef CONVERSION_HAVE_LIBDEFLATE

namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// The CRC of a chunk whose type starts at `type` and whose data follows it.
void put_crc(std::uint8_t* type, std::size_t data_length) {
    put32(type + 4 + data_length, libdeflate_crc32(0, type, 4 + data_length));
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t ihdr_at = 8, extra_at = ihdr_at + 12 + 13;  // 8 + length, type, data, CRC

}  // namespace

bool png_available() { return true; }

std::span<const std::uint8_t> encode_png(int width, int height,
                                         std::span<const std::uint8_t> rgb,
                                         const PngSettings& settings,
                                         std::vector<std::uint8_t>& work,
                                         std::span<const PngChunk> extra) {
    if (width <= 0 || height <= 0 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return {};
    std::size_t idat_at = extra_at;
    for (const PngChunk& chunk : extra) {
        if (chunk.data.size() > 0x7FFFFFFF) return {};
        idat_at += 12 + chunk.data.size();
    }
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
        libdeflate_alloc_compressor(settings.level));
    if (!compressor) return {};

    // One block of memory: the filtered rows, then the file (signature, IHDR, the IDAT chunk
    // with its data compressed in place, its CRC, IEND). Reused as a whole from one picture to
    // the next, it costs no new pages. Its size is rounded up to 64 KiB, so that pictures of one
    // size whose extra chunks differ by a few bytes (a camera file's length of 5 or 6 digits)
    // find it large enough: growing it would copy it into a new block of twice the size.
    const std::size_t filtered = filtered_bytes(width, height);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered);
    constexpr std::size_t step = std::size_t{64} << 10;
    work.resize((filtered + idat_at + 8 + bound + 4 + 12 + step - 1) / step * step);
    filter_rows(width, height, rgb, settings.filter, std::span(work).first(filtered));

    std::uint8_t* out = work.data() + filtered;
    std::memcpy(out, signature, sizeof signature);
    put32(out + ihdr_at, 13);
    std::memcpy(out + ihdr_at + 4, "IHDR", 4);
    put32(out + ihdr_at + 8, static_cast<std::uint32_t>(width));
    put32(out + ihdr_at + 12, static_cast<std::uint32_t>(height));
    const std::uint8_t rgb8[5] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, filtered, no interlace
    std::memcpy(out + ihdr_at + 16, rgb8, sizeof rgb8);
    put_crc(out + ihdr_at + 4, 13);
    std::uint8_t* chunk_at = out + extra_at;
    for (const PngChunk& chunk : extra) {
        put32(chunk_at, static_cast<std::uint32_t>(chunk.data.size()));
        std::memcpy(chunk_at + 4, chunk.type, 4);
        if (!chunk.data.empty()) std::memcpy(chunk_at + 8, chunk.data.data(), chunk.data.size());
        put_crc(chunk_at + 4, chunk.data.size());
        chunk_at += 12 + chunk.data.size();
    }

    const std::size_t compressed = libdeflate_zlib_compress(
        compressor.get(), work.data(), filtered, out + idat_at + 8, bound);
    if (compressed == 0 || compressed > 0x7FFFFFFF) return {};  // one chunk holds it all
    put32(out + idat_at, static_cast<std::uint32_t>(compressed));
    std::memcpy(out + idat_at + 4, "IDAT", 4);
    put_crc(out + idat_at + 4, compressed);
    std::uint8_t* iend = out + idat_at + 12 + compressed;
    put32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    put_crc(iend + 4, 0);
    return {out, idat_at + 12 + compressed + 12};
}

namespace {

std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// CRC-32 values are polynomials over GF(2) of degree below 32, held bit-reversed: bit 31 holds
// the constant term, bit 0 the term of x^31.
constexpr std::uint32_t crc_polynomial = 0xEDB88320;  // x^32 and below, reversed, without x^32

// a x b modulo the CRC polynomial.
std::uint32_t times_modulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t term = 0x80000000; term != 0; term >>= 1) {
        if ((a & term) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ crc_polynomial : b >> 1;  // b x x
    }
    return product;
}

// The CRC of bytes A followed by bytes B from the CRC of each and B's length: the CRC of A
// carried past B's 8 x length bits (a product with x^(8 x length)), plus the CRC of B.
std::uint32_t crc_of_both(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
    std::uint32_t shift = 0x80000000;  // 1
    std::uint32_t power = 0x00800000;  // x^8, squared at each step: x^16, x^32, ...
    for (std::uint64_t n = second_length; n != 0; n >>= 1) {
        if ((n & 1) != 0) shift = times_modulo(power, shift);
        power = times_modulo(power, power);
    }
    return times_modulo(shift, first) ^ second;
}

}  // namespace

std::uint32_t png_file_crc(std::span<const std::uint8_t> png) {
    if (png.size() < sizeof signature) return libdeflate_crc32(0, png.data(), png.size());
    std::uint32_t crc = libdeflate_crc32(0, png.data(), sizeof signature);
    std::size_t at = sizeof signature;
    // Each chunk: its length, then its type and data, which the CRC after them covers, then that
    // CRC. Whatever is not a whole chunk is read as it is.
    while (png.size() - at >= 12) {
        const std::size_t length = get32(png.data() + at);
        if (length > png.size() - at - 12) break;
        const std::uint8_t* stored = png.data() + at + 8 + length;
        crc = libdeflate_crc32(crc, png.data() + at, 4);
        crc = crc_of_both(crc, get32(stored), 4 + std::uint64_t{length});
        crc = libdeflate_crc32(crc, stored, 4);
        at += 12 + length;
    }
    return libdeflate_crc32(crc, png.data() + at, png.size() - at);
}

#else

bool png_available() { return false; }

std::uint32_t png_file_crc(std::span<const std::uint8_t>) { return 0; }

std::span<const std::uint8_t> encode_png(int, int, std::span<const std::uint8_t>,
                                         const PngSettings&, std::vector<std::uint8_t>&,
                                         std::span<const PngChunk>) {
    return {};
}

#endif

}  // namespace conversion
