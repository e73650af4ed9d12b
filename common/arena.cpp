#include "arena.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace rescue {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t rounded_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Arena::Arena(std::size_t bytes) : size_(rounded_up(bytes, huge_page)) {
    if (size_ == 0) return;
#if defined(__linux__)
    // Mapped one huge page larger than needed, then trimmed to a 2 MiB boundary at both ends.
    const std::size_t reserved = size_ + huge_page;
    void* block = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (block != MAP_FAILED) {
        const auto start = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t aligned = rounded_up(start, huge_page);
        if (aligned > start) munmap(block, aligned - start);
        const std::uintptr_t end = aligned + size_;
        if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
        data_ = reinterpret_cast<std::byte*>(aligned);
        mapped_ = true;
#if defined(MADV_HUGEPAGE)
        // A refusal leaves ordinary pages: the same memory, only more of them.
        madvise(data_, size_, MADV_HUGEPAGE);
#endif
        return;
    }
#endif
#if defined(_WIN32)
    // Zero-filled pages on 64 KiB boundaries (the C library there has no aligned_alloc).
    if (void* block = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
        data_ = static_cast<std::byte*>(block);
        mapped_ = true;
        return;
    }
    throw std::bad_alloc();
#else
    void* plain = std::aligned_alloc(64, size_);
    if (plain == nullptr) throw std::bad_alloc();
    std::memset(plain, 0, size_);
    data_ = static_cast<std::byte*>(plain);
#endif
}

Arena::~Arena() {
    if (data_ == nullptr) return;
#if defined(__linux__)
    if (mapped_) {
        munmap(data_, size_);
        return;
    }
#endif
#if defined(_WIN32)
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    std::free(data_);
#endif
}

}  // namespace rescue
