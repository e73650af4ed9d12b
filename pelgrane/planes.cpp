#include "planes.hpp"

#include <new>

#include "targa.hpp"

namespace pelgrane {
namespace {

constexpr std::size_t aligned(std::size_t n) { return (n + 63) / 64 * 64; }

// The parts of the arena, one after the other, each on a 64-byte boundary.
constexpr std::size_t raw_at = 0;
constexpr std::size_t planes_at = aligned(raw_at + RawRows::sample_count);
constexpr std::size_t plane_bytes = aligned(SamplePlane::sample_count * sizeof(std::int16_t));
constexpr std::size_t scratch_at = planes_at + 4 * plane_bytes;
constexpr std::size_t arena_bytes = scratch_at + sizeof(KernelScratch);
// The Targa file takes the raw rows and the work plane, the first plane, which lie together.
constexpr std::size_t targa_at = raw_at;
static_assert(planes_at + plane_bytes - targa_at >= targa_file_bytes);
// All of it fits one 2 MiB huge page.
static_assert(arena_bytes <= std::size_t{2} << 20);
static_assert(alignof(KernelScratch) <= 64);

template <typename T>
T* at(const rescue::Arena& arena, std::size_t offset) {
    return reinterpret_cast<T*>(arena.data() + offset);
}

}  // namespace

PelgraneBuffers::PelgraneBuffers()
    : arena_(arena_bytes),
      raw(at<std::uint8_t>(arena_, raw_at)),
      work_plane(at<std::int16_t>(arena_, planes_at)),
      red_plane(at<std::int16_t>(arena_, planes_at + plane_bytes)),
      green_plane(at<std::int16_t>(arena_, planes_at + 2 * plane_bytes)),
      blue_plane(at<std::int16_t>(arena_, planes_at + 3 * plane_bytes)),
      targa_file(at<std::uint8_t>(arena_, targa_at), targa_file_bytes),
      scratch(*new (arena_.data() + scratch_at) KernelScratch{}) {}

}  // namespace pelgrane
