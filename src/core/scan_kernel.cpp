// Which scanning kernels this build and this processor can run, and which one is in use.
#include "scan_kernel.hpp"

#include <atomic>

namespace limpa::detail {

namespace {

// The processor is asked once; a 1 KiB file then pays nothing for the choice.
bool processor_has_avx2() noexcept {
#if defined(LIMPA_X86_KERNELS)
    __builtin_cpu_init();
    // The block scanner of this kernel counts and finds bits with these too; every processor
    // with AVX2 has them, but the kernel asks rather than assumes.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool processor_has_avx512_kernel() noexcept {
#if defined(LIMPA_X86_KERNELS)
    __builtin_cpu_init();
    return processor_has_avx2() && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

ScanKernel fastest_supported() noexcept {
    ScanKernel fastest = ScanKernel::portable;
    for (const ScanKernel kernel : all_scan_kernels) {
        if (kernel_supported(kernel)) fastest = kernel;
    }
    return fastest;
}

constexpr int none = -1;
std::atomic<int> forced{none};

}  // namespace

std::string_view kernel_name(ScanKernel kernel) noexcept {
    switch (kernel) {
        case ScanKernel::portable:
            return "portable";
        case ScanKernel::sse2:
            return "sse2";
        case ScanKernel::avx2:
            return "avx2";
        case ScanKernel::avx512:
            return "avx512";
    }
    return "?";
}

bool kernel_supported(ScanKernel kernel) noexcept {
    switch (kernel) {
        case ScanKernel::portable:
            return true;
        case ScanKernel::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case ScanKernel::avx2: {
            static const bool supported = processor_has_avx2();
            return supported;
        }
        case ScanKernel::avx512: {
            static const bool supported = processor_has_avx512_kernel();
            return supported;
        }
    }
    return false;
}

ScanKernel active_scan_kernel() noexcept {
    const int forced_kernel = forced.load(std::memory_order_relaxed);
    if (forced_kernel != none) return static_cast<ScanKernel>(forced_kernel);
    static const ScanKernel fastest = fastest_supported();
    return fastest;
}

void force_scan_kernel(std::optional<ScanKernel> kernel) noexcept {
    forced.store(kernel ? static_cast<int>(*kernel) : none, std::memory_order_relaxed);
}

}  // namespace limpa::detail
