// The filter's scanning kernels, in one table: each cuts the text exactly alike, faster where the
// processor has its instructions. The fastest one this processor runs is chosen once; tests and
// benchmarks may choose another.
#pragma once

#include <span>
#include <string_view>

namespace limpa::detail {

struct ScanState;

// A kernel's one entry (generic/chunk_scan.inl): scans the chunk from `next`, where the state's
// line starts or goes on, to `end`, and returns `end`, or the first byte that needs the filter: a
// multi-byte sequence that is ill formed or cut by `end`, or, where the filter holds the line's
// leading whitespace from earlier chunks, the byte that makes that line kept.
using ChunkScanner = const unsigned char* (*)(ScanState& state, const unsigned char* next,
                                              const unsigned char* end);

struct ScanKernel {
    std::string_view name;
    // Whether this processor has every instruction the kernel uses, and runs them fast where
    // another kernel does without them.
    bool (*runs_here)() noexcept;
    ChunkScanner scan_chunk;
};

// Each kernel's entry, in its own file; the x86 ones only where the build has them.
namespace portable_kernel {
const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end);
}
namespace sse2_kernel {
const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end);
}
namespace avx2_kernel {
const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end);
}
namespace avx2_pext_kernel {
const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end);
}
namespace avx512_kernel {
const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end);
}

// Every kernel this build has, from the plainest to the fastest.
[[nodiscard]] std::span<const ScanKernel> scan_kernels() noexcept;

// The kernel of that name in the table, or none.
[[nodiscard]] const ScanKernel* find_scan_kernel(std::string_view name) noexcept;

// The kernel new filters use: the fastest this processor runs, unless another has been forced.
[[nodiscard]] const ScanKernel& active_scan_kernel() noexcept;

// For tests and benchmarks only: new filters use `kernel` (one from the table that runs here),
// or again the fastest once it is null. The program itself never calls it.
void force_scan_kernel(const ScanKernel* kernel) noexcept;

}  // namespace limpa::detail
