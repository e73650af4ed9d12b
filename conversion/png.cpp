#include "png.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

namespace {

// Rows first to last (not included) of the image data, of rows of n bytes, filtered into `out`
// (each row led by its type byte); `trial` holds a row for the adaptive choice.
void filter_band(std::size_t n, std::size_t first, std::size_t last, const std::uint8_t* rgb,
                 PngFilter filter, std::uint8_t* out, std::uint8_t* trial) {
    for (std::size_t y = first; y < last; ++y) {
        const std::uint8_t* row = rgb + n * y;
        const std::uint8_t* prior = y > 0 ? row - n : nullptr;
        std::uint8_t* line = out + (n + 1) * (y - first);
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
            std::uint8_t* into = best_bytes == line + 1 ? trial : line + 1;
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

}  // namespace

void filter_rows(int width, int height, std::span<const std::uint8_t> rgb, PngFilter filter,
                 std::span<std::uint8_t> out) {
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> trial(filter == PngFilter::adaptive ? n : 0);
    filter_band(n, 0, static_cast<std::size_t>(height), rgb.data(), filter, out.data(),
                trial.data());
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

namespace {

// ---- The photo coder: dynamic Huffman blocks over the filtered rows -------------------------
//
// A filtered photograph is mostly small differences, spread over every byte value, with runs
// where the picture is flat. The coder writes a block for each band of rows of about 128 KiB,
// with a Huffman code of its own (the parts of a photograph differ) built from the bytes of
// every fourth row of the band, each symbol counted once more so that none the other rows hold
// lacks a code. Its only matches repeat the previous pixel's bytes (distance 3), found eight
// bytes at a time. Every byte of the stream follows from the filtered bytes alone.

constexpr std::size_t block_bytes = std::size_t{128} << 10;
constexpr std::size_t sample_every = 4;  // rows counted for the code: every fourth, from the first
constexpr std::size_t shortest = 8;      // the shortest match taken (found a word at a time)
constexpr int literal_limit = 15, length_code_limit = 7;  // deflate's longest codes
// The symbols written: literals, the end of a block and every length; distances 1 to 3 (the
// last is the one used); the code-length code's.
constexpr int literal_symbols = 286, distance_symbols = 3, length_symbols = 19;

// The deflate length symbols: 257 + index, their base lengths and extra bits (RFC 1951 3.2.5).
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the lengths of the code-length code are written.
constexpr std::array<std::uint8_t, length_symbols> length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length symbol (index into length_base) of each match length 3 to 258.
constexpr std::array<std::uint8_t, 259> length_symbol_of = [] {
    std::array<std::uint8_t, 259> table{};
    for (int length = 3; length <= 258; ++length) {
        int s = 28;
        while (length_base[static_cast<std::size_t>(s)] > length) --s;
        table[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(s);
    }
    return table;
}();

constexpr std::size_t near = 2;  // the distance symbol of distance 3

std::uint64_t load64(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

struct Match {
    std::size_t at, length;
};

// The next match of at least `shortest` bytes that starts at or after `from` and ends by `end`:
// bytes equal to those three before (the previous pixel's), found at a word checked every eight
// bytes from `from`, stretched back (not before `from`) and on. The bytes before `from` are there
// to match. (Matches of the previous row, tried too, saved nothing: a row that repeats the one
// above filters to zeros, which this finds.)
bool next_match(const std::uint8_t* f, std::size_t from, std::size_t end, Match& match) {
    for (std::size_t i = from < 3 ? 3 : from; i + 8 <= end; i += 8) {
        if (load64(f + i) != load64(f + i - 3)) continue;
        std::size_t start = i;
        while (start > from && start > 3 && f[start - 1] == f[start - 4]) --start;
        std::size_t stop = i + 8;
        while (stop + 8 <= end && load64(f + stop) == load64(f + stop - 3)) stop += 8;
        while (stop < end && f[stop] == f[stop - 3]) ++stop;
        if (stop - start < shortest) continue;
        match = {start, stop - start};
        return true;
    }
    return false;
}

// A match's lengths as deflate takes them: pieces of at most 258 bytes, none below 3.
template <typename Piece>
void for_each_piece(std::size_t length, Piece piece) {
    while (length > 0) {
        const std::size_t take = length <= 258 ? length : length - 258 < 3 ? length - 3 : 258;
        piece(take);
        length -= take;
    }
}

// Code lengths of at most `limit` bits for the symbols' counts, every symbol with a count above
// 0 given a code (and at least two symbols, so that the code is complete): the Huffman code's
// lengths, by the in-place method of Moffat and Katajainen over the counts in increasing order
// (ties by symbol), then lengths above the limit folded back as zlib's and miniz's encoders do.
void code_lengths(const std::uint32_t* counts, int symbols, int limit, std::uint8_t* lengths) {
    struct Entry {
        std::uint32_t count;
        std::uint16_t symbol;
    };
    std::array<Entry, literal_symbols> used{};
    int n = 0;
    for (int s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (counts[s] != 0) used[static_cast<std::size_t>(n++)] = {counts[s], static_cast<std::uint16_t>(s)};
    }
    // At least two codes: a lone symbol's code would be incomplete, which some decoders refuse.
    for (int s = 0; n < 2 && s < symbols; ++s)
        if (counts[s] == 0) used[static_cast<std::size_t>(n++)] = {1, static_cast<std::uint16_t>(s)};
    std::sort(used.begin(), used.begin() + n, [](const Entry& a, const Entry& b) {
        return a.count != b.count ? a.count < b.count : a.symbol < b.symbol;
    });
    std::array<std::uint32_t, literal_symbols> a{};
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = used[static_cast<std::size_t>(i)].count;
    // Pairing: the internal nodes' weights and parents, in place.
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        const auto at = [&](int i) -> std::uint32_t& { return a[static_cast<std::size_t>(i)]; };
        if (leaf >= n || at(root) < at(leaf)) {
            at(next) = at(root);
            at(root++) = static_cast<std::uint32_t>(next);
        } else {
            at(next) = at(leaf++);
        }
        if (leaf >= n || (root < next && at(root) < at(leaf))) {
            at(next) += at(root);
            at(root++) = static_cast<std::uint32_t>(next);
        } else {
            at(next) += at(leaf++);
        }
    }
    // The internal nodes' depths, then the leaves'.
    a[static_cast<std::size_t>(n - 2)] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[static_cast<std::size_t>(next)] = a[a[static_cast<std::size_t>(next)]] + 1;
    std::array<int, 64> of_length{};  // leaves of each length
    {
        int available = 1, depth = 0, next = n - 1;
        root = n - 2;
        while (available > 0) {
            int inner = 0;
            while (root >= 0 && a[static_cast<std::size_t>(root)] == static_cast<std::uint32_t>(depth)) {
                ++inner;
                --root;
            }
            while (available > inner) {
                ++of_length[static_cast<std::size_t>(depth)];
                --next;
                --available;
            }
            available = 2 * inner;
            ++depth;
        }
    }
    // Lengths above the limit: their leaves moved to the limit, then the code made complete again
    // by lengthening the longest codes below it.
    for (std::size_t l = static_cast<std::size_t>(limit) + 1; l < of_length.size(); ++l) {
        of_length[static_cast<std::size_t>(limit)] += of_length[l];
        of_length[l] = 0;
    }
    std::uint32_t total = 0;
    for (int l = limit; l > 0; --l)
        total += static_cast<std::uint32_t>(of_length[static_cast<std::size_t>(l)]) << (limit - l);
    while (total != std::uint32_t{1} << limit) {
        --of_length[static_cast<std::size_t>(limit)];
        for (int l = limit - 1; l > 0; --l) {
            if (of_length[static_cast<std::size_t>(l)] != 0) {
                --of_length[static_cast<std::size_t>(l)];
                of_length[static_cast<std::size_t>(l) + 1] += 2;
                break;
            }
        }
        --total;
    }
    // The shortest codes to the most frequent symbols (the end of the increasing order).
    int j = n;
    for (int l = 1; l <= limit; ++l)
        for (int k = of_length[static_cast<std::size_t>(l)]; k > 0; --k)
            lengths[used[static_cast<std::size_t>(--j)].symbol] = static_cast<std::uint8_t>(l);
}

// The canonical codes of the lengths (RFC 1951 3.2.2), bit-reversed, as deflate sends them
// first bit first.
void canonical_codes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
    std::array<std::uint16_t, 17> count{}, next{};
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::uint16_t code = 0;
    for (std::size_t l = 1; l <= 16; ++l) {
        code = static_cast<std::uint16_t>((code + count[l - 1]) << 1);
        next[l] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int l = lengths[s];
        std::uint16_t c = l == 0 ? 0 : next[static_cast<std::size_t>(l)]++;
        std::uint16_t reversed = 0;
        for (int b = 0; b < l; ++b) {
            reversed = static_cast<std::uint16_t>(reversed << 1 | (c & 1));
            c = static_cast<std::uint16_t>(c >> 1);
        }
        codes[s] = reversed;
    }
}

// Bits first bit first into bytes: at most 57 bits put between flushes (a flush keeps at most 7);
// a flush writes eight bytes, so the output has that much room beyond what it keeps.
struct BitWriter {
    std::uint8_t* out;
    std::uint64_t bits = 0;
    unsigned count = 0;

    void put(std::uint64_t value, unsigned length) {
        bits |= value << count;
        count += length;
    }
    void flush() {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &bits, 8);
        } else {
            for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        out += count >> 3;
        bits >>= count & ~7u;
        count &= 7;
    }
};

// A block's code: literal and length symbols (0 to 285) and distance symbols.
struct PhotoCode {
    std::array<std::uint8_t, literal_symbols> literal_lengths{};
    std::array<std::uint16_t, literal_symbols> literal_codes{};
    std::array<std::uint8_t, distance_symbols> distance_lengths{};
    std::array<std::uint16_t, distance_symbols> distance_codes{};
    int distances = 1;  // distance symbols written
};

// The writer passed and returned by value, so that its state stays in registers.
[[nodiscard]] BitWriter put_literals(BitWriter w, const PhotoCode& code, const std::uint8_t* f,
                                     std::size_t from, std::size_t to) {
    const std::uint16_t* codes = code.literal_codes.data();
    const std::uint8_t* lengths = code.literal_lengths.data();
    std::size_t i = from;
    // Four at a time where their codes fit together (at most 57 bits beside up to 7 kept).
    for (; i + 4 <= to; i += 4) {
        const unsigned l0 = lengths[f[i]], l1 = lengths[f[i + 1]], l2 = lengths[f[i + 2]],
                       l3 = lengths[f[i + 3]];
        const std::uint64_t low = codes[f[i]] | std::uint64_t{codes[f[i + 1]]} << l0;
        const std::uint64_t high = codes[f[i + 2]] | std::uint64_t{codes[f[i + 3]]} << l2;
        if (l0 + l1 + l2 + l3 <= 56) {
            w.put(low | high << (l0 + l1), l0 + l1 + l2 + l3);
            w.flush();
        } else {
            w.put(low, l0 + l1);
            w.flush();
            w.put(high, l2 + l3);
            w.flush();
        }
    }
    for (; i < to; ++i) {
        w.put(codes[f[i]], lengths[f[i]]);
        w.flush();
    }
    return w;
}

// A match of the previous pixel's bytes (distance 3: its own symbol, no extra bits).
void put_match(BitWriter& w, const PhotoCode& code, std::size_t length) {
    for_each_piece(length, [&](std::size_t piece) {
        const std::size_t s = length_symbol_of[piece];
        w.put(code.literal_codes[257 + s], code.literal_lengths[257 + s]);
        w.put(piece - length_base[s], length_extra[s]);
        w.put(code.distance_codes[near], code.distance_lengths[near]);
        w.flush();
    });
}

}  // namespace

namespace {

// The zlib stream of n bytes in stored blocks: its header, each block's five bytes, the bytes,
// the Adler-32.
std::size_t stored_stream_bytes(std::size_t n) {
    const std::size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
    return 2 + 5 * blocks + n + 4;
}

// Room for photo_deflate's stream: the stored stream (which it falls back to where its own would
// be longer), and what it may write before it finds that out (a row at up to 15 bits a byte, its
// code's description, a flush's eight bytes).
std::size_t photo_deflate_bound(std::size_t n, std::size_t row) {
    return stored_stream_bytes(n) + 2 * row + 1024;
}

// The image data of a picture of `rows` rows of `row` bytes (type byte included), filtered a
// band of rows at a time into `band` (band_rows rows), for the photo coder.
struct FilteredBands {
    const std::uint8_t* rgb;
    PngFilter filter;
    std::size_t row, rows, band_rows;
    std::uint8_t* band;
    std::uint8_t* trial;

    // Rows first to last (not included), filtered into the band; returns it.
    const std::uint8_t* rows_of(std::size_t first, std::size_t last) const {
        filter_band(row - 1, first, last, rgb, filter, band, trial);
        return band;
    }
};

// The zlib stream of the image data in stored blocks.
std::size_t stored_deflate(const FilteredBands& bands, std::uint8_t* out) {
    std::uint8_t* at = out;
    *at++ = 0x78;  // deflate with a 32 KiB window
    *at++ = 0x01;  // no dictionary, the fastest level; (0x78 << 8 | 0x01) is a multiple of 31
    std::size_t remaining = bands.row * bands.rows, block_left = 0;
    std::uint32_t adler = 1;
    for (std::size_t first = 0; first < bands.rows; first += bands.band_rows) {
        const std::size_t last = std::min(bands.rows, first + bands.band_rows);
        const std::uint8_t* bytes = bands.rows_of(first, last);
        std::size_t length = (last - first) * bands.row;
        adler = libdeflate_adler32(adler, bytes, length);
        while (length > 0) {
            if (block_left == 0) {
                block_left = std::min<std::size_t>(remaining, 65535);
                *at++ = block_left == remaining ? 1 : 0;  // the last block or not; stored
                at[0] = static_cast<std::uint8_t>(block_left);
                at[1] = static_cast<std::uint8_t>(block_left >> 8);
                at[2] = static_cast<std::uint8_t>(~block_left);
                at[3] = static_cast<std::uint8_t>(~block_left >> 8);
                at += 4;
            }
            const std::size_t take = std::min(block_left, length);
            std::memcpy(at, bytes, take);
            at += take;
            bytes += take;
            length -= take;
            block_left -= take;
            remaining -= take;
        }
    }
    put32(at, adler);
    return static_cast<std::size_t>(at + 4 - out);
}

// The literals between matches counted, four tables in turn (so that repeats of a byte don't
// wait on each other).
void count_literals(const std::uint8_t* f, std::size_t from, std::size_t to,
                    std::array<std::array<std::uint32_t, 256>, 4>& counts) {
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        ++counts[0][f[i]];
        ++counts[1][f[i + 1]];
        ++counts[2][f[i + 2]];
        ++counts[3][f[i + 3]];
    }
    for (; i < to; ++i) ++counts[0][f[i]];
}

// The code of one block from its counts, and its description (RFC 1951 3.2.7) written: the
// lengths of both codes, run-length coded, by the code-length code.
void begin_block(const std::array<std::uint32_t, literal_symbols>& counts,
                 const std::array<std::uint32_t, distance_symbols>& distance_counts, int distances,
                 bool last, PhotoCode& code, BitWriter& w) {
    code_lengths(counts.data(), literal_symbols, literal_limit, code.literal_lengths.data());
    canonical_codes(code.literal_lengths.data(), literal_symbols, code.literal_codes.data());
    code.distances = distances;
    code_lengths(distance_counts.data(), distances, literal_limit, code.distance_lengths.data());
    canonical_codes(code.distance_lengths.data(), distances, code.distance_codes.data());

    // Both codes' lengths in one sequence, as runs: 16 repeats the length before 3 to 6 times,
    // 17 writes 3 to 10 zeros, 18 11 to 138.
    std::array<std::uint8_t, literal_symbols + distance_symbols> sequence{};
    std::copy(code.literal_lengths.begin(), code.literal_lengths.end(), sequence.begin());
    std::copy_n(code.distance_lengths.begin(), distances, sequence.begin() + literal_symbols);
    const std::size_t total = literal_symbols + static_cast<std::size_t>(distances);
    struct Run {
        std::uint8_t symbol, extra;
    };
    std::array<Run, literal_symbols + distance_symbols> runs{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < total;) {
        const std::uint8_t l = sequence[i];
        std::size_t same = 1;
        while (i + same < total && sequence[i + same] == l) ++same;
        i += same;
        if (l == 0) {
            for (; same >= 11; same -= std::min<std::size_t>(same, 138))
                runs[n++] = {18, static_cast<std::uint8_t>(std::min<std::size_t>(same, 138) - 11)};
            if (same >= 3) {
                runs[n++] = {17, static_cast<std::uint8_t>(same - 3)};
                same = 0;
            }
        } else {
            runs[n++] = {l, 0};
            --same;
            for (; same >= 3; same -= std::min<std::size_t>(same, 6))
                runs[n++] = {16, static_cast<std::uint8_t>(std::min<std::size_t>(same, 6) - 3)};
        }
        for (; same > 0; --same) runs[n++] = {l, 0};
    }
    std::array<std::uint32_t, length_symbols> length_counts{};
    for (std::size_t r = 0; r < n; ++r) ++length_counts[runs[r].symbol];
    std::array<std::uint8_t, length_symbols> length_lengths{};
    std::array<std::uint16_t, length_symbols> length_codes{};
    code_lengths(length_counts.data(), length_symbols, length_code_limit, length_lengths.data());
    canonical_codes(length_lengths.data(), length_symbols, length_codes.data());
    int written = length_symbols;
    while (written > 4 && length_lengths[length_order[static_cast<std::size_t>(written - 1)]] == 0)
        --written;

    w.put(last ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(literal_symbols - 257, 5);
    w.put(static_cast<std::uint64_t>(distances - 1), 5);
    w.put(static_cast<std::uint64_t>(written - 4), 4);
    w.flush();
    for (int i = 0; i < written; ++i) {
        w.put(length_lengths[length_order[static_cast<std::size_t>(i)]], 3);
        w.flush();
    }
    constexpr std::array<unsigned, 3> extra_bits = {2, 3, 7};  // of 16, 17, 18
    for (std::size_t r = 0; r < n; ++r) {
        const Run run = runs[r];
        w.put(length_codes[run.symbol], length_lengths[run.symbol]);
        if (run.symbol >= 16) w.put(run.extra, extra_bits[run.symbol - 16u]);
        w.flush();
    }
}

// The zlib stream of the image data into `out`, which has room for photo_deflate_bound bytes;
// returns its length. A block of its own code for each band of rows of about 128 KiB (as parts
// of a photograph differ), filtered into the band buffer, counted and written while it is in
// the cache.
std::size_t photo_deflate(const FilteredBands& bands, std::uint8_t* out) {
    const std::size_t row = bands.row, rows = bands.rows;
    const std::size_t stored = stored_stream_bytes(row * rows);
    std::uint32_t adler = 1;

    out[0] = 0x78;
    out[1] = 0x01;
    BitWriter w{out + 2};
    PhotoCode code;
    for (std::size_t first = 0; first < rows; first += bands.band_rows) {
        const std::size_t last = std::min(rows, first + bands.band_rows);
        const std::uint8_t* f = bands.rows_of(first, last);
        adler = libdeflate_adler32(adler, f, (last - first) * row);
        // The counts: the sampled rows' literals and matches, and one more of every symbol.
        std::array<std::array<std::uint32_t, 256>, 4> literal_counts{};
        std::array<std::uint32_t, literal_symbols> counts{};
        std::array<std::uint32_t, distance_symbols> distance_counts{};
        for (std::size_t y = first; y < last; y += sample_every) {
            std::size_t from = (y - first) * row;
            const std::size_t end = from + row;
            Match m{};
            while (next_match(f, from, end, m)) {
                count_literals(f, from, m.at, literal_counts);
                for_each_piece(m.length, [&](std::size_t piece) {
                    ++counts[257 + std::size_t{length_symbol_of[piece]}];
                    ++distance_counts[near];
                });
                from = m.at + m.length;
            }
            count_literals(f, from, end, literal_counts);
        }
        for (std::size_t s = 0; s < 256; ++s)
            counts[s] = literal_counts[0][s] + literal_counts[1][s] + literal_counts[2][s] +
                        literal_counts[3][s];
        for (auto& c : counts) ++c;
        ++distance_counts[near];
        begin_block(counts, distance_counts, near + 1, last == rows, code, w);

        // The rows, each begun only while the stream is shorter than the stored one.
        for (std::size_t y = first; y < last; ++y) {
            if (static_cast<std::size_t>(w.out - out) > stored) return stored_deflate(bands, out);
            std::size_t from = (y - first) * row;
            const std::size_t end = from + row;
            Match m{};
            while (next_match(f, from, end, m)) {
                w = put_literals(w, code, f, from, m.at);
                put_match(w, code, m.length);
                from = m.at + m.length;
            }
            w = put_literals(w, code, f, from, end);
        }
        w.put(code.literal_codes[256], code.literal_lengths[256]);  // the block's end
        w.flush();
    }
    std::uint8_t* at = w.out + (w.count > 0 ? 1 : 0);
    if (static_cast<std::size_t>(at + 4 - out) > stored) return stored_deflate(bands, out);
    put32(at, adler);
    return static_cast<std::size_t>(at + 4 - out);
}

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
    if (settings.level < 0 || settings.level > 12) return {};
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
    if (settings.coder == PngCoder::library) {
        compressor.reset(libdeflate_alloc_compressor(settings.level));
        if (!compressor) return {};
    }

    // One block of memory: the filtered rows, then the file (signature, IHDR, the IDAT chunk
    // with its data compressed in place, its CRC, IEND). Reused as a whole from one picture to
    // the next, it costs no new pages. Its size is rounded up to 64 KiB, so that pictures of one
    // size whose extra chunks differ by a few bytes (a camera file's length of 5 or 6 digits)
    // find it large enough: growing it would copy it into a new block of twice the size.
    // The photo coder filters a band of rows at a time (and keeps a row for the adaptive
    // choice); libdeflate takes all the filtered rows at once.
    const std::size_t filtered = filtered_bytes(width, height);
    const std::size_t row = static_cast<std::size_t>(width) * 3 + 1;
    const std::size_t band_rows = std::max<std::size_t>(1, block_bytes / row);
    const std::size_t before = compressor ? filtered
                                          : std::min(band_rows, static_cast<std::size_t>(height)) * row + row;
    const std::size_t bound = compressor
                                  ? libdeflate_zlib_compress_bound(compressor.get(), filtered)
                                  : photo_deflate_bound(filtered, row);
    constexpr std::size_t step = std::size_t{64} << 10;
    work.resize((before + idat_at + 8 + bound + 4 + 12 + step - 1) / step * step);
    if (compressor) filter_rows(width, height, rgb, settings.filter, std::span(work).first(filtered));

    std::uint8_t* out = work.data() + before;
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

    const std::size_t compressed =
        compressor ? libdeflate_zlib_compress(compressor.get(), work.data(), filtered,
                                              out + idat_at + 8, bound)
                   : photo_deflate({rgb.data(), settings.filter, row,
                                    static_cast<std::size_t>(height), band_rows, work.data(),
                                    work.data() + before - row},
                                   out + idat_at + 8);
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
