#pragma once
// One block of zero-filled memory for all the buffers of a conversion.
//
// Much of a run's time goes to the first touch of each page, so the block is placed on 2 MiB
// boundaries and the system is asked to back it with huge pages: one page then holds every
// buffer of up to 2 MiB. Where the system can't, the block is made of ordinary pages with the
// same contents.

#include <cstddef>

namespace rescue {

class Arena {
public:
    // At least `bytes` bytes, all 0, aligned to 64 bytes at least (none for 0 bytes: data() is
    // then null). Throws std::bad_alloc.
    explicit Arena(std::size_t bytes);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    [[maybe_unused]] bool mapped_ = false;  // from mmap or VirtualAlloc (else from aligned_alloc)
};

}  // namespace rescue
