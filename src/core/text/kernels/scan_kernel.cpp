// The kernel table, and which kernel is in use.
#include "text/kernels/scan_kernel.hpp"

#include <atomic>

#if defined(LIMPA_X86_KERNELS)
#include <cpuid.h>
#endif

namespace limpa::detail {

namespace {

bool any_processor() noexcept { return true; }

#if defined(LIMPA_X86_KERNELS)
// Each processor feature is asked once; a 1 KiB file then pays nothing for the choice.
bool processor_has_avx2() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        // The block scanner counts and finds bits with these too; every processor with AVX2 has
        // them, but the kernel asks rather than assumes.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }();
    return has;
}

// PEXT and PDEP are microcoded, and slow, on AMD processors before Zen 3 (family 19h) and on
// Hygon's, made from them: only Intel's, and AMD's from Zen 3 on, take the kernel that uses them.
bool processor_has_fast_bit_deposit() noexcept {
    static const bool has = [] {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        if (!processor_has_avx2() || __get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
        const bool intel =
            ebx == signature_INTEL_ebx && ecx == signature_INTEL_ecx && edx == signature_INTEL_edx;
        const bool amd =
            ebx == signature_AMD_ebx && ecx == signature_AMD_ecx && edx == signature_AMD_edx;
        if (intel) return true;
        if (!amd || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        const unsigned base_family = (eax >> 8) & 0xF;
        const unsigned family =
            base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
        return family >= 0x19;
    }();
    return has;
}

bool processor_has_avx512_kernel() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return processor_has_avx2() && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    }();
    return has;
}
#endif

constexpr ScanKernel kernels[] = {
    {"portable", any_processor, portable_kernel::scan_chunk},
#if defined(LIMPA_X86_KERNELS)
    // Every x86-64 processor has SSE2.
    {"sse2", any_processor, sse2_kernel::scan_chunk},
    {"avx2", processor_has_avx2, avx2_kernel::scan_chunk},
    {"avx2_pext", processor_has_fast_bit_deposit, avx2_pext_kernel::scan_chunk},
    {"avx512", processor_has_avx512_kernel, avx512_kernel::scan_chunk},
#endif
};

const ScanKernel& fastest_that_runs_here() noexcept {
    const ScanKernel* fastest = &kernels[0];
    for (const ScanKernel& kernel : kernels) {
        if (kernel.runs_here()) fastest = &kernel;
    }
    return *fastest;
}

std::atomic<const ScanKernel*> forced{nullptr};

}  // namespace

std::span<const ScanKernel> scan_kernels() noexcept { return kernels; }

const ScanKernel* find_scan_kernel(std::string_view name) noexcept {
    for (const ScanKernel& kernel : kernels) {
        if (kernel.name == name) return &kernel;
    }
    return nullptr;
}

const ScanKernel& active_scan_kernel() noexcept {
    if (const ScanKernel* kernel = forced.load(std::memory_order_relaxed)) return *kernel;
    static const ScanKernel& fastest = fastest_that_runs_here();
    return fastest;
}

void force_scan_kernel(const ScanKernel* kernel) noexcept {
    forced.store(kernel, std::memory_order_relaxed);
}

}  // namespace limpa::detail
