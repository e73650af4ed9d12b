#pragma once
// The buffers every stage of pelgrane works on: the raw sensor rows and the sample planes.
// Each is a fixed table of 375 rows of 512 samples; a row is handed out as a fixed-size span,
// so an index outside the row (or a row outside the table) is caught in builds with
// _GLIBCXX_ASSERTIONS.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "arena.hpp"
#include "simd/scratch.hpp"

namespace pelgrane {

inline constexpr int plane_rows = 375;
inline constexpr int plane_cols = 512;

// Rows 1 to 241, columns 2 to 501 of the colour planes: the 241 x 500 pixels of the picture.
struct Area {
    int first_row, last_row, first_col, last_col;  // inclusive
};
inline constexpr Area picture_area{1, 241, 2, 501};
inline constexpr int picture_pixels = 241 * 500;
static_assert(sizeof(StageTables::brightness) == picture_pixels * sizeof(std::uint16_t));

// The size of the Targa file (see targa.hpp): an 18-byte header and 375 rows of 496 pixels.
inline constexpr std::size_t targa_file_bytes = 18 + std::size_t{375} * 496 * 3;

// A table of plane_rows rows of plane_cols samples, in one block of memory: either its own
// (zero-filled) or a part of a larger block it is handed, such as the arena of PelgraneBuffers.
// Copies are tables of their own with the same samples.
template <typename T>
class RowTable {
public:
    using Row = std::span<T, plane_cols>;
    using ConstRow = std::span<const T, plane_cols>;
    static constexpr std::size_t sample_count = std::size_t{plane_rows} * plane_cols;

    RowTable() : owned_(std::make_unique<T[]>(sample_count)), samples_(owned_.get()) {}
    // Rows in memory owned elsewhere: sample_count samples from `storage` on, which must outlive
    // the table.
    explicit RowTable(T* storage) : samples_(storage) {}
    RowTable(const RowTable& other) : RowTable() { *this = other; }
    RowTable& operator=(const RowTable& other) {
        if (this != &other) std::copy_n(other.samples_, sample_count, samples_);
        return *this;
    }
    ~RowTable() = default;

    Row operator[](int row) { return Row(samples_ + offset(row), plane_cols); }
    ConstRow operator[](int row) const { return ConstRow(samples_ + offset(row), plane_cols); }

    void fill(T value) { std::fill_n(samples_, sample_count, value); }
    friend bool operator==(const RowTable& a, const RowTable& b) {
        return std::equal(a.samples_, a.samples_ + sample_count, b.samples_);
    }

private:
    static std::size_t offset(int row) {
#if defined(_GLIBCXX_ASSERTIONS)
        if (row < 0 || row >= plane_rows) std::abort();
#endif
        return static_cast<std::size_t>(row) * plane_cols;
    }
    std::unique_ptr<T[]> owned_;  // empty when the rows live elsewhere
    T* samples_;
};

using RawRows = RowTable<std::uint8_t>;     // sensor levels 0 to 255
using SamplePlane = RowTable<std::int16_t>;  // signed 16-bit samples

// Everything one conversion needs, reused for every file of a run: the tables, room for the
// Targa file, and the working storage of the vector kernels. All of it lies in one block (see
// arena.hpp), so that it takes as few pages as the system allows.
class PelgraneBuffers {
public:
    PelgraneBuffers();
    // A copy has its own block, with the same raw rows and planes.
    PelgraneBuffers(const PelgraneBuffers& other) : PelgraneBuffers() { *this = other; }
    PelgraneBuffers& operator=(const PelgraneBuffers& other) {
        raw = other.raw;
        work_plane = other.work_plane;
        red_plane = other.red_plane;
        green_plane = other.green_plane;
        blue_plane = other.blue_plane;
        return *this;
    }

private:
    rescue::Arena arena_;  // first: the tables below live in it

public:
    RawRows raw;
    SamplePlane work_plane, red_plane, green_plane, blue_plane;
    // Room for the whole Targa file, in the memory of the raw rows and the work plane: filling it
    // overwrites both, so it is filled only once the picture is done.
    std::span<std::uint8_t, targa_file_bytes> targa_file;
    KernelScratch& scratch;
};

}  // namespace pelgrane
