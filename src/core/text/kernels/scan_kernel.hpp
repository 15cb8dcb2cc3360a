// The filter's scanning kernels, in one table: each cuts the text exactly alike, faster where the
// processor has its instructions. The fastest one this processor runs is chosen once; tests and
// benchmarks may choose another.
#pragma once

#include <span>
#include <string_view>

#include "text/kernels/line_scan.hpp"

namespace limpa::detail {

struct ScanState;

// Scans 64-byte blocks from `next`, which starts or continues a line, while a block and its
// lookahead fit before `end`, and returns where the line-by-line scan goes on, at a character
// boundary.
using BlockScanner = const unsigned char* (*)(ScanState& state, const unsigned char* next,
                                              const unsigned char* end);

struct ScanKernel {
    std::string_view name;
    // Whether this processor has every instruction the kernel uses.
    bool (*runs_here)() noexcept;
    // The line-by-line scan's vector steps (line_scan.hpp).
    const unsigned char* (*find_line_end_or_unusual)(const unsigned char* next,
                                                     const unsigned char* end) noexcept;
    BlankRun (*pass_blank_run)(const unsigned char* next, const unsigned char* end,
                               bool after_cr) noexcept;
    // The 64-byte block scanners, writing LF and CR LF line ends; none in a kernel without them.
    BlockScanner blocks_to_lf = nullptr;
    BlockScanner blocks_to_cr_lf = nullptr;
};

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
