#include "radc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace conversion::radc {
namespace {

// ---- Code tables ----
// Each table is a list of (code length, value) pairs; code words are handed out in the list's
// order, counting up in 8-bit patterns, so every table fills all 256 patterns of 8 bits.

struct Pair {
    int length = 0, value = 0;
};
struct List {
    int count = 0;
    std::array<Pair, 9> pairs{};
};

constexpr List mode_lists[9] = {
    {8, {{{1, 1}, {2, 3}, {3, 4}, {4, 2}, {5, 7}, {6, 5}, {7, 6}, {7, 8}}}},
    {9, {{{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 2}, {6, 7}, {7, 6}, {8, 5}, {8, 8}}}},
    {9, {{{2, 1}, {2, 3}, {3, 0}, {3, 2}, {3, 4}, {4, 6}, {5, 5}, {6, 7}, {6, 8}}}},
    {9, {{{2, 0}, {2, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 6}, {6, 7}, {7, 5}, {7, 8}}}},
    {9, {{{2, 1}, {2, 4}, {3, 0}, {3, 2}, {3, 3}, {4, 7}, {5, 5}, {6, 6}, {6, 8}}}},
    {9, {{{2, 3}, {3, 1}, {3, 2}, {3, 4}, {3, 5}, {3, 6}, {4, 7}, {5, 0}, {5, 8}}}},
    {9, {{{2, 3}, {2, 6}, {3, 0}, {3, 1}, {4, 4}, {4, 5}, {4, 7}, {5, 2}, {5, 8}}}},
    {9, {{{2, 4}, {2, 7}, {3, 3}, {3, 6}, {4, 1}, {4, 2}, {4, 5}, {5, 0}, {5, 8}}}},
    {9, {{{2, 6}, {3, 1}, {3, 3}, {3, 5}, {3, 7}, {3, 8}, {4, 0}, {5, 2}, {5, 4}}}},
};
// Groups of a run: value n is a group of n + 1 blocks, 8 is "8 blocks, then another group".
constexpr List run_list = {
    9, {{{2, 0}, {2, 1}, {3, 2}, {3, 3}, {4, 4}, {4, 5}, {5, 6}, {5, 7}, {4, 8}}}};
constexpr List step_list = {3, {{{1, 0}, {2, 2}, {2, -2}}}};
// Residuals of modes 1 to 7 (index 0 unused).
constexpr List residual_lists[8] = {
    {},
    {2, {{{1, -3}, {1, 3}}}},
    {4, {{{2, -17}, {2, -5}, {2, 5}, {2, 17}}}},
    {4, {{{2, -7}, {2, 2}, {2, 9}, {2, 18}}}},
    {4, {{{2, -18}, {2, -9}, {2, -2}, {2, 7}}}},
    {8, {{{2, -28}, {2, 28}, {3, -49}, {3, -9}, {3, 9}, {4, 49}, {5, -79}, {5, 79}}}},
    {8, {{{2, -1}, {2, 13}, {2, 26}, {3, 39}, {4, -16}, {5, 55}, {6, -37}, {6, 76}}}},
    {8, {{{2, -26}, {2, -13}, {2, 1}, {3, -39}, {4, 16}, {5, -55}, {6, -76}, {6, 37}}}},
};

// A table's entry for the next 8 bits: the code word's length and its value.
struct Code {
    std::uint8_t length = 0;
    std::int8_t value = 0;
};
using Table = std::array<Code, 256>;

constexpr Table table_of(const List& list) {
    Table table{};
    int total = 0;
    for (int i = 0; i < list.count; ++i) {
        const Pair pair = list.pairs[static_cast<std::size_t>(i)];
        const int patterns = 1 << (8 - pair.length);
        for (int k = 0; k < patterns; ++k)
            table[static_cast<std::size_t>(total + k)] = {static_cast<std::uint8_t>(pair.length),
                                                          static_cast<std::int8_t>(pair.value)};
        total += patterns;
    }
    if (total != 256) throw "a code table must fill every 8-bit pattern";
    return table;
}

template <std::size_t N>
constexpr std::array<Table, N> tables_of(const List (&lists)[N]) {
    std::array<Table, N> tables{};
    for (std::size_t i = 0; i < N; ++i)
        if (lists[i].count > 0) tables[i] = table_of(lists[i]);
    return tables;
}

constexpr std::array<Table, 9> mode_tables = tables_of(mode_lists);
constexpr std::array<Table, 8> residual_tables = tables_of(residual_lists);
constexpr Table run_table = table_of(run_list);
constexpr Table step_table = table_of(step_list);

// ---- The curve ----

constexpr std::array<std::uint16_t, 4096> curve_table = [] {
    constexpr int points[5][2] = {{0, 0}, {1280, 1344}, {2320, 3616}, {3328, 8000}, {4095, 16383}};
    std::array<std::uint16_t, 4096> table{};
    for (int i = 1; i < 5; ++i) {
        const long long x0 = points[i - 1][0], y0 = points[i - 1][1];
        const long long x1 = points[i][0], y1 = points[i][1];
        for (long long u = x0; u <= x1; ++u)
            table[static_cast<std::size_t>(u)] = static_cast<std::uint16_t>(
                (2 * (u - x0) * (y1 - y0) + (x1 - x0) * (2 * y0 + 1)) / (2 * (x1 - x0)));
    }
    return table;
}();

// ---- The state both sides run ----

constexpr int cells = 385;  // columns 0..383 of a line, and 384 just right of the picture
using Row = std::array<std::int16_t, cells>;

// A plane's memory: the row above, the upper row and the lower row of its line, in 16-bit cells.
struct Plane {
    std::array<Row, 3> rows;
    int gain = 16;
    Plane() {
        for (Row& row : rows) row.fill(2048);
    }
};

std::int16_t cell(long long value) { return static_cast<std::int16_t>(value); }  // low 16 bits

// Before a plane's first line of every band: its whole memory from the previous gain to `gain`.
void rescale(Plane& plane, int gain) {
    const long long factor = static_cast<long long>(((1 << 24) / plane.gain + 2047) / 4096) * gain;
    for (Row& row : plane.rows)
        for (std::int16_t& v : row)
            v = factor <= 65564 ? cell((v * factor + 2047) >> 12) : cell((v * 4 * factor + 511) >> 10);
    plane.gain = gain;
}

// A cell's prediction from the row over it (N, NE) and its own row (E), rounded toward zero.
template <bool green>
int predict(const Row& over, const Row& row, int x) {
    const auto at = [](const Row& r, int i) { return int{r[static_cast<std::size_t>(i)]}; };
    if constexpr (green) return (at(over, x + 1) + 2 * at(over, x) + at(row, x + 1)) / 4;
    else return (at(over, x) + at(row, x + 1)) / 2;
}

// The four cells of the block at column c, in the coding's order; value(prediction) gives each.
template <bool green, class Value>
void fill_block(Plane& plane, int c, Value&& value) {
    const Row& above = plane.rows[0];
    Row& upper = plane.rows[1];
    Row& lower = plane.rows[2];
    const auto x = [](int i) { return static_cast<std::size_t>(i); };
    upper[x(c + 1)] = cell(value(predict<green>(above, upper, c + 1)));
    upper[x(c)] = cell(value(predict<green>(above, upper, c)));
    lower[x(c + 1)] = cell(value(predict<green>(upper, lower, c + 1)));
    lower[x(c)] = cell(value(predict<green>(upper, lower, c)));
}

void add_step(Plane& plane, int c, int step) {
    for (Row* row : {&plane.rows[1], &plane.rows[2]})
        for (int x : {c, c + 1}) {
            std::int16_t& v = (*row)[static_cast<std::size_t>(x)];
            v = cell(v + step);
        }
}

void start_line(Plane& plane) {
    plane.rows[1][384] = plane.rows[2][384] = cell(128 * plane.gain);
}

// After a line: its cells' levels to the sites (upper row from `upper`, lower row from `lower`,
// every second site), then the memory moves on.
template <bool green>
void finish_line(Plane& plane, std::uint16_t* upper, std::uint16_t* lower) {
    Row& above = plane.rows[0];
    const int g = plane.gain;
    for (std::size_t x = 0; x < 384; ++x) {
        const int a = plane.rows[1][x] * 16 / g, b = plane.rows[2][x] * 16 / g;
        upper[2 * x] = static_cast<std::uint16_t>(std::max(a, 0));
        lower[2 * x] = static_cast<std::uint16_t>(std::max(b, 0));
    }
    if constexpr (green) {
        // Shifted one column right; column 0 keeps its own value.
        for (std::size_t x = 384; x > 0; --x) above[x] = plane.rows[2][x - 1];
    } else {
        above = plane.rows[2];
    }
}

// A band's four rows once all its lines are done: red and blue from their differences to the
// greens beside them, then every site through the curve.
void finish_band(std::uint16_t* rows) {
    for (int y = 0; y < 4; ++y) {
        std::uint16_t* row = rows + std::size_t(y) * width;
        for (int x = (y + 1) & 1; x < width; x += 2) {
            const int left = x > 0 ? x - 1 : x + 1, right = x + 1 < width ? x + 1 : x - 1;
            const int v = 2 * (row[x] - 2048) + (row[left] + row[right]) / 2;
            row[x] = static_cast<std::uint16_t>(std::max(v, 0));
        }
        for (int x = 0; x < width; ++x) row[x] = curve(row[x]);
    }
}

// Where a band's lines put their levels: the first site of the upper and of the lower row.
struct Sites {
    std::size_t upper, lower;
};
constexpr Sites green_sites(int band, int line) {
    const std::size_t row = std::size_t(4 * band + 2 * line);
    return {row * width, (row + 1) * width + 1};
}
constexpr Sites red_sites(int band) {
    return {std::size_t(4 * band) * width + 1, std::size_t(4 * band + 2) * width + 1};
}
constexpr Sites blue_sites(int band) {
    return {std::size_t(4 * band + 1) * width, std::size_t(4 * band + 3) * width};
}

// ---- Decoding ----

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    int code(const Table& table) {
        const Code c = table[peek()];
        bit_ += c.length;
        return c.value;
    }
    unsigned field(int bits) {
        const unsigned v = peek() >> (8 - bits);
        bit_ += static_cast<unsigned>(bits);
        return v;
    }
    // Whether a read took bits the data does not have (the zeros behind it stand in till then).
    bool past_end() const { return bit_ > std::uint64_t{data_.size()} * 8; }

private:
    unsigned peek() const {
        const std::uint64_t at = bit_ >> 3;
        const unsigned b0 = at < data_.size() ? data_[at] : 0;
        const unsigned b1 = at + 1 < data_.size() ? data_[at + 1] : 0;
        return ((b0 << 8 | b1) >> (8 - (bit_ & 7))) & 0xFF;
    }
    std::span<const std::uint8_t> data_;
    std::uint64_t bit_ = 0;
};

template <bool green>
void decode_line(Reader& in, Plane& plane, int literal_bits) {
    start_line(plane);
    const int g = plane.gain, q = 8 - literal_bits;
    int context = 1;
    for (int c = 382; c >= 0;) {
        const int mode = in.code(mode_tables[std::size_t(context)]);
        context = mode;
        if (mode == 0) {
            int length = 0;
            do {
                length = c >= 2 ? in.code(run_table) + 1 : 1;
                for (int i = 0; i < std::min(length, 8) && c >= 0; ++i, c -= 2) {
                    fill_block<green>(plane, c, [](int p) { return p; });
                    if (i % 2 == 1) add_step(plane, c, in.code(step_table) * 16);
                }
            } while (length == 9 && c >= 0);
        } else if (mode == 8) {
            fill_block<green>(plane, c, [&](int) {
                return static_cast<int>((in.field(literal_bits) << q) + (1u << (q - 1))) * g;
            });
            c -= 2;
        } else {
            const Table& residuals = residual_tables[std::size_t(mode)];
            fill_block<green>(plane, c, [&](int p) { return in.code(residuals) * 16 + p; });
            c -= 2;
        }
    }
}

std::string band_text(int band) {
    return std::to_string(band + 1) + " of " + std::to_string(band_count);
}

}  // namespace

std::uint16_t curve(std::uint32_t value) {
    return value >= 4095 ? full_level : curve_table[value];
}

Decoded decode(std::span<const std::uint8_t> data, int literal_bits, std::span<std::uint16_t> values) {
    if (values.size() != site_count || (literal_bits != 5 && literal_bits != 6))
        return {"no picture of this geometry"};
    if (data.empty()) return {"no picture data", 0, true};
    Plane green, red, blue;
    Reader in(data.first(std::min(data.size(), max_coded_bytes)));
    std::uint16_t* const v = values.data();
    for (int band = 0; band < band_count; ++band) {
        int gains[3];
        for (int& gain : gains) gain = static_cast<int>(in.field(6));
        if (in.past_end()) return {"the data ends in band " + band_text(band), band, true};
        if (gains[0] == 0 || gains[1] == 0 || gains[2] == 0)
            return {"band " + band_text(band) + " has a gain of 0", band};
        rescale(green, gains[0]);
        for (int line = 0; line < 2; ++line) {
            decode_line<true>(in, green, literal_bits);
            const Sites s = green_sites(band, line);
            finish_line<true>(green, v + s.upper, v + s.lower);
        }
        rescale(red, gains[1]);
        decode_line<false>(in, red, literal_bits);
        finish_line<false>(red, v + red_sites(band).upper, v + red_sites(band).lower);
        rescale(blue, gains[2]);
        decode_line<false>(in, blue, literal_bits);
        finish_line<false>(blue, v + blue_sites(band).upper, v + blue_sites(band).lower);
        if (in.past_end()) return {"the data ends in band " + band_text(band), band, true};
        finish_band(v + std::size_t(4 * band) * width);
    }
    return {{}, band_count};
}

// ---- Encoding ----

namespace {

class Writer {
public:
    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 0x80 >> (used_ % 8));
            ++used_;
        }
    }
    // The code word of `value` in `list`.
    void code(const List& list, int value) {
        int total = 0;
        for (int i = 0; i < list.count; ++i) {
            const Pair pair = list.pairs[std::size_t(i)];
            if (pair.value == value) return put(unsigned(total) >> (8 - pair.length), pair.length);
            total += 1 << (8 - pair.length);
        }
        std::abort();  // the encoder asked for a value the table lacks
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t used_ = 0;
};

int code_length(const List& list, int value) {
    for (int i = 0; i < list.count; ++i)
        if (list.pairs[std::size_t(i)].value == value) return list.pairs[std::size_t(i)].length;
    return 0;  // not in the table
}

// A target value after the curve back to a value before it.
double uncurve(double t) {
    constexpr double points[5][2] = {{0, 0}, {1280, 1344}, {2320, 3616}, {3328, 8000}, {4095, 16383}};
    for (int i = 1; i < 5; ++i)
        if (t <= points[i][1])
            return points[i - 1][0] + (t - points[i - 1][1]) * (points[i][0] - points[i - 1][0]) /
                                          (points[i][1] - points[i - 1][1]);
    return 4095;
}

// One line of a plane, block by block, each block the cheapest of the choices that the current
// context allows: a residual mode, a literal block, or a run while prediction alone comes close.
template <bool green>
class LineCoder {
public:
    LineCoder(Writer& out, Plane& plane, int literal_bits, const double* upper, const double* lower)
        : out_(out), plane_(plane), bits_(literal_bits), g_(plane.gain), upper_(upper), lower_(lower) {}

    void code() {
        start_line(plane_);
        const double bit_cost = g_ / 32.0;   // half a level per bit
        const double close = g_ * 1.0;       // four cells within about 4 levels each
        int context = 1;
        for (int c = 382; c >= 0;) {
            const List& modes = mode_lists[context];
            if (code_length(modes, 0) > 0 && predicted_error(c, 0) <= close) {
                out_.code(modes, 0);
                c = run(c, close);
                context = 0;
                continue;
            }
            int best_mode = 8;
            double best = literal(c) + bit_cost * (code_length(modes, 8) + 4 * bits_);
            for (int mode = 1; mode <= 7; ++mode) {
                std::array<int, 4> symbols{};
                const double cost = residual(c, mode, symbols) +
                                    bit_cost * (code_length(modes, mode) + symbol_bits(mode, symbols));
                if (cost < best) best = cost, best_mode = mode;
            }
            out_.code(modes, best_mode);
            if (best_mode == 8) {
                literal(c);
                for (unsigned f : fields_) out_.put(f, bits_);
            } else {
                std::array<int, 4> symbols{};
                residual(c, best_mode, symbols);
                for (int s : symbols) out_.code(residual_lists[best_mode], s);
            }
            context = best_mode;
            c -= 2;
        }
    }

private:
    std::array<double, 4> targets(int c) const {
        return {upper_[c + 1], upper_[c], lower_[c + 1], lower_[c]};
    }
    double error(int c) const {
        const std::array<double, 4> t = targets(c);
        const Row& u = plane_.rows[1];
        const Row& l = plane_.rows[2];
        const auto x = [](int i) { return std::size_t(i); };
        return std::abs(u[x(c + 1)] - t[0]) + std::abs(u[x(c)] - t[1]) + std::abs(l[x(c + 1)] - t[2]) +
               std::abs(l[x(c)] - t[3]);
    }
    // The block predicted, with a step added; its error.
    double predicted_error(int c, int step) {
        fill_block<green>(plane_, c, [](int p) { return p; });
        if (step != 0) add_step(plane_, c, step * 16);
        return error(c);
    }
    double residual(int c, int mode, std::array<int, 4>& symbols) {
        const std::array<double, 4> t = targets(c);
        const List& list = residual_lists[mode];
        int k = 0;
        fill_block<green>(plane_, c, [&](int p) {
            int best = list.pairs[0].value;
            for (int i = 1; i < list.count; ++i) {
                const int r = list.pairs[std::size_t(i)].value;
                if (std::abs(p + 16 * r - t[std::size_t(k)]) < std::abs(p + 16 * best - t[std::size_t(k)]))
                    best = r;
            }
            symbols[std::size_t(k++)] = best;
            return p + 16 * best;
        });
        return error(c);
    }
    int symbol_bits(int mode, const std::array<int, 4>& symbols) const {
        int bits = 0;
        for (int s : symbols) bits += code_length(residual_lists[mode], s);
        return bits;
    }
    double literal(int c) {
        const std::array<double, 4> t = targets(c);
        const int q = 8 - bits_;
        int k = 0;
        fill_block<green>(plane_, c, [&](int) {
            const double want = (t[std::size_t(k)] / g_ - (1 << (q - 1))) / (1 << q);
            const unsigned f = static_cast<unsigned>(std::clamp(std::lround(want), 0L, (1L << bits_) - 1));
            fields_[std::size_t(k++)] = f;
            return static_cast<int>((f << q) + (1u << (q - 1))) * g_;
        });
        return error(c);
    }
    // A run from the block at c, already chosen: its groups, each as long as prediction (with
    // the steps of every second block) stays close. Returns the column after it.
    int run(int c, double close) {
        for (;;) {
            if (c == 0) {  // one block left: the group has it, and no length is coded
                predicted_error(c, 0);
                return c - 2;
            }
            std::vector<int> steps;
            int blocks = 0;
            for (; blocks < 8 && c - 2 * blocks >= 0; ++blocks) {
                const int at = c - 2 * blocks;
                if (blocks % 2 == 1) {
                    int best_step = 0;
                    double best = predicted_error(at, 0);
                    for (int step : {2, -2})
                        if (const double e = predicted_error(at, step); e < best) best = e, best_step = step;
                    predicted_error(at, best_step);
                    if (blocks > 0 && best > close) break;
                    steps.push_back(best_step);
                } else if (predicted_error(at, 0) > close && blocks > 0) {
                    break;
                }
            }
            const int next = c - 2 * blocks;
            // At the line's end the longest group serves (it stops there); after 8 blocks
            // another group follows while prediction still comes close.
            const bool more = blocks == 8 && next >= 0 && predicted_error(next, 0) <= close;
            out_.code(run_list, next < 0 || more ? 8 : blocks - 1);
            for (int step : steps) out_.code(step_list, step);
            c = next;
            if (!more) return c;
        }
    }

    Writer& out_;
    Plane& plane_;
    const int bits_, g_;
    const double* upper_;
    const double* lower_;
    std::array<unsigned, 4> fields_{};
};

}  // namespace

Encoded encode(std::span<const std::uint16_t> targets, std::span<const Gains> gains,
               int literal_bits) {
    Encoded encoded;
    if (targets.size() != site_count || gains.size() != std::size_t(band_count)) return encoded;
    encoded.values.resize(site_count);
    std::uint16_t* const v = encoded.values.data();
    Writer out;
    Plane green, red, blue;
    std::array<double, 384> upper{}, lower{};
    // A line's targets in cells: level x gain / 16 at every second site from each first site.
    const auto line_targets = [&](Sites s, const Plane& plane, auto level_of) {
        for (std::size_t x = 0; x < 384; ++x) {
            upper[x] = level_of(s.upper + 2 * x) * plane.gain / 16;
            lower[x] = level_of(s.lower + 2 * x) * plane.gain / 16;
        }
    };
    const auto green_level = [&](std::size_t site) { return uncurve(targets[site]); };
    // Red and blue aim at their difference to the decoded greens beside them.
    const auto difference_level = [&](std::size_t site) {
        const std::size_t x = site % width;
        const std::size_t left = x > 0 ? site - 1 : site + 1, right = x + 1 < width ? site + 1 : site - 1;
        return 2048 + (uncurve(targets[site]) - (v[left] + v[right]) / 2) / 2;
    };
    for (int band = 0; band < band_count; ++band) {
        const Gains& g = gains[std::size_t(band)];
        out.put(unsigned(g.green), 6);
        out.put(unsigned(g.red), 6);
        out.put(unsigned(g.blue), 6);
        rescale(green, g.green);
        for (int line = 0; line < 2; ++line) {
            const Sites s = green_sites(band, line);
            line_targets(s, green, green_level);
            LineCoder<true>(out, green, literal_bits, upper.data(), lower.data()).code();
            finish_line<true>(green, v + s.upper, v + s.lower);
        }
        rescale(red, g.red);
        line_targets(red_sites(band), red, difference_level);
        LineCoder<false>(out, red, literal_bits, upper.data(), lower.data()).code();
        finish_line<false>(red, v + red_sites(band).upper, v + red_sites(band).lower);
        rescale(blue, g.blue);
        line_targets(blue_sites(band), blue, difference_level);
        LineCoder<false>(out, blue, literal_bits, upper.data(), lower.data()).code();
        finish_line<false>(blue, v + blue_sites(band).upper, v + blue_sites(band).lower);
        finish_band(v + std::size_t(4 * band) * width);
    }
    encoded.data = out.take();
    return encoded;
}

}  // namespace conversion::radc
