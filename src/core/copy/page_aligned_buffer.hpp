// A read buffer that starts on a page boundary.
#pragma once

#include <cstddef>
#include <new>

namespace limpa::detail {

// A read into a buffer that starts inside a page is markedly slower than into an aligned one
// (docs/performance.md), and large blocks from malloc start 16 bytes into one.
inline constexpr std::size_t page_size = 4096;

class PageAlignedBuffer {
public:
    explicit PageAlignedBuffer(std::size_t size)
        : bytes_(static_cast<char*>(::operator new (size, std::align_val_t{page_size}))) {}
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
    ~PageAlignedBuffer() { ::operator delete (bytes_, std::align_val_t{page_size}); }

    [[nodiscard]] char* get() const noexcept { return bytes_; }

private:
    char* bytes_;
};

}  // namespace limpa::detail
