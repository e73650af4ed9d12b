#pragma once
// The buffers every stage of pelgrane works on: the raw sensor rows and the sample planes.
// Each is a fixed table of 375 rows of 512 samples; a row is handed out as a fixed-size span,
// so an index outside the row is caught in builds with _GLIBCXX_ASSERTIONS.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace pelgrane {

// Hands out zero-filled memory from calloc and leaves default-constructed elements as they are,
// so a table starts as zeros without a clearing pass: blocks this large come straight from the
// system already zero-filled.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <typename U>
    void construct(U*) {}  // the memory is already zero
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

inline constexpr int plane_rows = 375;
inline constexpr int plane_cols = 512;

// Rows 1 to 241, columns 2 to 501 of the colour planes: the 241 x 500 pixels of the picture.
struct Area {
    int first_row, last_row, first_col, last_col;  // inclusive
};
inline constexpr Area picture_area{1, 241, 2, 501};
inline constexpr int picture_pixels = 241 * 500;

template <typename T>
class RowTable {
public:
    using Row = std::span<T, plane_cols>;
    using ConstRow = std::span<const T, plane_cols>;

    RowTable() : samples_(std::size_t{plane_rows} * plane_cols) {}

    Row operator[](int row) { return Row(std::span<T>(samples_).subspan(offset(row), plane_cols)); }
    ConstRow operator[](int row) const {
        return ConstRow(std::span<const T>(samples_).subspan(offset(row), plane_cols));
    }

    void fill(T value) { std::fill(samples_.begin(), samples_.end(), value); }
    friend bool operator==(const RowTable&, const RowTable&) = default;

private:
    static std::size_t offset(int row) { return static_cast<std::size_t>(row) * plane_cols; }
    std::vector<T, ZeroedAllocator<T>> samples_;  // zeros: no stage ever reads memory never written
};

using RawRows = RowTable<std::uint8_t>;     // sensor levels 0 to 255
using SamplePlane = RowTable<std::int16_t>;  // signed 16-bit samples

// Everything one conversion needs, allocated once per run and reused for every file.
struct PelgraneBuffers {
    RawRows raw;
    SamplePlane work_plane, red_plane, green_plane, blue_plane;
};

}  // namespace pelgrane
