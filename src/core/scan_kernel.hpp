// The filter's scanning kernels: each cuts the text exactly alike, faster where the processor has
// its instructions. One is chosen at run time; tests may force each in turn.
#pragma once

#include <optional>
#include <string_view>

namespace limpa::detail {

enum class ScanKernel : unsigned char {
    portable,  // plain C++, any processor
    sse2,      // 16 bytes at a time in the line-by-line scan (every x86-64 processor)
    avx2,      // 32 bytes at a time there, and the 64-byte block scanner
    avx512,    // the 64-byte block scanner in AVX-512 (VBMI2 with BMI2)
};

// Every kernel, from the plainest to the fastest.
inline constexpr ScanKernel all_scan_kernels[] = {ScanKernel::portable, ScanKernel::sse2,
                                                  ScanKernel::avx2, ScanKernel::avx512};

[[nodiscard]] std::string_view kernel_name(ScanKernel kernel) noexcept;

// Whether this build has the kernel and this processor can run it.
[[nodiscard]] bool kernel_supported(ScanKernel kernel) noexcept;

// The kernel new filters use: the fastest supported one, unless a test has forced another.
[[nodiscard]] ScanKernel active_scan_kernel() noexcept;

// For tests only: new filters use `kernel` (a supported one) until forced back to nothing.
void force_scan_kernel(std::optional<ScanKernel> kernel) noexcept;

}  // namespace limpa::detail
