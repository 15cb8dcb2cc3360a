#!/usr/bin/env bash
# Runs the core's tests on emulated x86-64 processors (qemu-user) that lack what the one at hand
# may have: an AMD EPYC Rome (Zen 2: AVX2, no AVX-512, slow PEXT and PDEP), an AMD EPYC Milan
# (Zen 3: AVX2, fast PEXT and PDEP), an Intel Haswell (AVX2) and an Intel Nehalem (no AVX). Each
# must get its own scanning kernel at start, and every test then runs with it, whatever processor
# CI has. Takes the folder of a build of the default preset:
#   tools/check-other-x86-processors.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

# qemu model, then the kernel that the program must choose there.
processors=("EPYC-Rome avx2" "EPYC-Milan avx2_pext" "Haswell-v4 avx2_pext" "Nehalem sse2")

for processor in "${processors[@]}"; do
    read -r model kernel <<<"$processor"
    echo "-- $model: the $kernel kernel ($(date +%T))"
    # qemu warns, for each thread, about the model's features that it does not emulate; none of
    # them is one the program asks for.
    LIMPA_EXPECTED_KERNEL="$kernel" qemu-x86_64 -cpu "$model" "$build/tests/core_tests" \
        2> >(grep -v "TCG doesn't support requested feature" >&2)
done
