#include "bmp_stream.hpp"

#include <algorithm>
#include <cstring>

#include "bmp.hpp"
#include "kdc_decode.hpp"

namespace tallory {
namespace {

constexpr int pairs_per_row = kdc_cols / 2;  // 424
constexpr std::size_t window_rows = band_rows + 2;
constexpr std::size_t window_bytes = window_rows * kdc_cols;
constexpr std::size_t band_bytes = band_rows * bmp_row_bytes;
static_assert(band_work_bytes == 2 * window_bytes + band_bytes);

constexpr const std::array<std::uint8_t, 256>& tone = bmp_tone_curve;

// One colour at the two columns of a column pair.
struct Pair {
    unsigned first, second;
};

// Means of samples, rounded down.
inline unsigned mean(unsigned a, unsigned b) { return (a + b) / 2; }
inline unsigned mean(unsigned a, unsigned b, unsigned c, unsigned d) { return (a + b + c + d) / 4; }

// T[s / 2] for every sum s of two samples: the tone of the mean of two values.
constexpr std::array<std::uint8_t, 511> make_mean_tone() {
    std::array<std::uint8_t, 511> table{};
    for (std::size_t sum = 0; sum < table.size(); ++sum) table[sum] = tone[sum / 2];
    return table;
}
constexpr std::array<std::uint8_t, 511> mean_tone = make_mean_tone();

// The nine bytes of a column pair: column 2p, the mean of both columns, column 2p + 1, each pixel
// blue, green, red, each byte through the tone curve.
inline void put_pair(Pair blue, Pair green, Pair red, std::uint8_t* out) {
    out[0] = tone[blue.first];
    out[1] = tone[green.first];
    out[2] = tone[red.first];
    out[3] = mean_tone[blue.first + blue.second];
    out[4] = mean_tone[green.first + green.second];
    out[5] = mean_tone[red.first + red.second];
    out[6] = tone[blue.second];
    out[7] = tone[green.second];
    out[8] = tone[red.second];
}

// Column pair p where the block fill stands: each colour is the sample of the 2 x 2 block (green
// red / blue green), whose rows are `top` and `bottom`; green is the sample of row y's own row of
// the block.
inline void put_block_pair(const std::uint8_t* top, const std::uint8_t* bottom, bool odd_row,
                           int p, std::uint8_t* out) {
    const int x = 2 * p;
    const unsigned red = top[x + 1], blue = bottom[x];
    const unsigned green = odd_row ? bottom[x + 1] : top[x];
    put_pair({blue, blue}, {green, green}, {red, red}, out);
}

// The bitmap row of sensor row y from the placed rows above, at and below it (`above` is not read
// for row 0, nor `below` for row 975). Rows 0, 1, 974, 975 and the column pairs 0 and 423 keep
// the block fill; elsewhere, with E and O a row's even and odd samples of pair p (columns 2p and
// 2p + 1), "a" the row above and "b" the row below, the colours of the pair are
//
//   even row:  red   (O[p-1] + O[p]) / 2,               O[p]
//              green E[p],                              (E[p] + E[p+1] + Oa[p] + Ob[p]) / 4
//              blue  (Ea[p] + Eb[p]) / 2,               (Ea[p] + Ea[p+1] + Eb[p] + Eb[p+1]) / 4
//   odd row:   red   (Oa[p-1] + Oa[p] + Ob[p-1] + Ob[p]) / 4,  (Oa[p] + Ob[p]) / 2
//              green (O[p-1] + O[p] + Ea[p] + Eb[p]) / 4,      O[p]
//              blue  E[p],                                     (E[p] + E[p+1]) / 2
//
// every division rounding down: what the averaging passes of reconstruct_colours leave there.
void put_bitmap_row(const std::uint8_t* above, const std::uint8_t* m, const std::uint8_t* below,
                    int y, std::uint8_t* out) {
    const bool odd = y % 2 != 0;
    const std::uint8_t* top = odd ? above : m;
    const std::uint8_t* bottom = odd ? m : below;
    if (y < 2 || y > 973) {
        for (int p = 0; p < pairs_per_row; ++p) put_block_pair(top, bottom, odd, p, out + 9 * p);
        return;
    }
    put_block_pair(top, bottom, odd, 0, out);
    const std::uint8_t* a = above;
    const std::uint8_t* b = below;
    if (!odd) {
        for (int p = 1; p < pairs_per_row - 1; ++p) {
            const int x = 2 * p;
            put_pair({mean(a[x], b[x]), mean(a[x], a[x + 2], b[x], b[x + 2])},
                     {m[x], mean(m[x], m[x + 2], a[x + 1], b[x + 1])},
                     {mean(m[x - 1], m[x + 1]), m[x + 1]}, out + 9 * p);
        }
    } else {
        for (int p = 1; p < pairs_per_row - 1; ++p) {
            const int x = 2 * p;
            put_pair({m[x], mean(m[x], m[x + 2])},
                     {mean(m[x - 1], m[x + 1], a[x], b[x]), m[x + 1]},
                     {mean(a[x - 1], a[x + 1], b[x - 1], b[x + 1]), mean(a[x + 1], b[x + 1])},
                     out + 9 * p);
        }
    }
    put_block_pair(top, bottom, odd, pairs_per_row - 1, out + 9 * (pairs_per_row - 1));
}

// Puts stored row r (848 bytes) into its columns: stored byte `shift` belongs in column 0.
void place_row(const std::uint8_t* stored, int r, std::uint8_t* placed) {
    const auto shift = static_cast<std::size_t>(kdc_row_shift[static_cast<std::size_t>(r)]);
    std::memcpy(placed, stored + shift, kdc_cols - shift);
    std::memcpy(placed + (kdc_cols - shift), stored, shift);
}

// Stored rows `first` to `first + count - 1` of image data held in memory; 255 where it ends.
void copy_stored_rows(std::span<const std::uint8_t> data, int first, int count,
                      std::uint8_t* out) {
    const std::size_t start = static_cast<std::size_t>(first) * kdc_cols;
    const std::size_t want = static_cast<std::size_t>(count) * kdc_cols;
    const std::size_t have = start < data.size() ? std::min(want, data.size() - start) : 0;
    if (have > 0) std::memcpy(out, data.data() + start, have);
    std::fill(out + have, out + want, kdc_missing_sample);
}

// The bitmap, band by band from the bottom row up: for sensor rows `low` to `high`, the stored
// rows one beyond on each side (as far as there are rows) are fetched by `fetch(first, count,
// out)`, put in place, and the band's bitmap rows go to `put(bytes, count)`, which returns false
// to stop. Returns false when `put` did.
template <class Fetch, class Put>
bool convert_bands(std::span<std::uint8_t> work, Fetch fetch, Put put) {
    std::uint8_t* stored = work.data();
    std::uint8_t* placed = stored + window_bytes;
    std::uint8_t* band = placed + window_bytes;
    if (!put(bmp_header.data(), bmp_header.size())) return false;
    for (int high = kdc_rows - 1; high >= 0; high -= band_rows) {
        const int low = std::max(high - band_rows + 1, 0);
        const int first = std::max(low - 1, 0), last = std::min(high + 1, kdc_rows - 1);
        fetch(first, last - first + 1, stored);
        for (int r = first; r <= last; ++r) {
            const std::size_t at = static_cast<std::size_t>(r - first) * kdc_cols;
            place_row(stored + at, r, placed + at);
        }
        const auto row = [&](int y) {
            return placed + static_cast<std::size_t>(y - first) * kdc_cols;
        };
        for (int y = high; y >= low; --y) {
            // Rows above 0 and below 975 are never read; the row itself stands in for them.
            const std::uint8_t* above = y > 0 ? row(y - 1) : row(y);
            const std::uint8_t* below = y < kdc_rows - 1 ? row(y + 1) : row(y);
            put_bitmap_row(above, row(y), below, y,
                           band + static_cast<std::size_t>(high - y) * bmp_row_bytes);
        }
        if (!put(band, static_cast<std::size_t>(high - low + 1) * bmp_row_bytes)) return false;
    }
    return true;
}

// Bitmap bytes go to `output`; false when a write fails.
auto file_writer(std::FILE* output) {
    return [output](const std::uint8_t* bytes, std::size_t count) {
        return std::fwrite(bytes, 1, count, output) == count;
    };
}

auto memory_reader(std::span<const std::uint8_t> data) {
    return [data](int first, int count, std::uint8_t* out) {
        copy_stored_rows(data, first, count, out);
    };
}

}  // namespace

std::size_t stream_work_bytes(std::FILE*) { return band_work_bytes + kdc_image_bytes; }

bool write_bmp_stream(std::FILE* input, std::FILE* output, std::span<std::uint8_t> work) {
    // All the image data first, as far as it goes, with one read: the system hands over one
    // large read for much less than sixty small ones with a seek each.
    std::uint8_t* data = work.data() + band_work_bytes;
    const std::size_t got = std::fread(data, 1, kdc_image_bytes, input);
    return convert_bands(work.first(band_work_bytes), memory_reader({data, got}),
                         file_writer(output));
}

void convert_to_bmp(std::span<const std::uint8_t> image_data, std::uint8_t* out,
                    std::span<std::uint8_t> work) {
    convert_bands(work, memory_reader(image_data),
                  [&out](const std::uint8_t* bytes, std::size_t count) {
                      out = std::copy_n(bytes, count, out);
                      return true;
                  });
}

void convert_to_rows(std::span<const std::uint8_t> image_data, std::uint8_t* out,
                     std::span<std::uint8_t> work) {
    // The bands come after the file header, bottom row first, each pixel blue, green, red: each
    // row goes to its place from the top, its pixels' bytes turned round.
    int next_row = bmp_height - 1;
    bool header = true;
    convert_bands(work, memory_reader(image_data),
                  [&](const std::uint8_t* bytes, std::size_t count) {
                      if (header) {
                          header = false;
                          return true;
                      }
                      for (; count > 0; count -= bmp_row_bytes, bytes += bmp_row_bytes) {
                          std::uint8_t* row = out + static_cast<std::size_t>(next_row) * bmp_row_bytes;
                          for (std::size_t i = 0; i < bmp_row_bytes; i += 3) {
                              row[i] = bytes[i + 2];
                              row[i + 1] = bytes[i + 1];
                              row[i + 2] = bytes[i];
                          }
                          --next_row;
                      }
                      return true;
                  });
}

}  // namespace tallory
