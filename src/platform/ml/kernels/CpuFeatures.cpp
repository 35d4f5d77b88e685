#include "platform/ml/kernels/CpuFeatures.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform::ml::kernels {

namespace {

VectorLevel detectedLevel() {
#if defined(__x86_64__) || defined(__i386__)
    // F16C is read from CPUID leaf 1 (ECX bit 29): not every compiler's
    // __builtin_cpu_supports knows its name. The built-in checks also ask the
    // operating system whether it saves the wide registers.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return VectorLevel::scalar;
    const bool f16c = (ecx & (1u << 29)) != 0;
    if (!f16c || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return VectorLevel::scalar;
    if (__builtin_cpu_supports("avx512f")) return VectorLevel::avx512;
    return VectorLevel::avx2;
#else
    return VectorLevel::scalar;
#endif
}

Processor detectedProcessor() {
    Processor processor;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return processor;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    processor.vendor.assign(vendor, sizeof vendor);
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return processor;
    // The extended family counts only beyond family 15, the extended model
    // only in families 6 and 15 and beyond.
    const unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
    processor.family = family == 0xF ? family + ((eax >> 20) & 0xFF) : family;
    processor.model = family == 0x6 || family == 0xF ? model | (((eax >> 16) & 0xF) << 4) : model;
#endif
    return processor;
}

/// The level ZV_VECTOR_LEVEL names ("scalar", "avx2" or "avx512"), or the
/// widest when it names none: a whole program (the command line, a
/// benchmark) then runs the paths of a processor without the wider sets.
VectorLevel levelFromEnvironment() {
    const char* named = std::getenv("ZV_VECTOR_LEVEL");
    const std::string_view level = named ? named : "";
    if (level == "scalar") return VectorLevel::scalar;
    if (level == "avx2") return VectorLevel::avx2;
    return VectorLevel::avx512;
}

/// The cap limitVectorLevel() set; -1 until it is called, when the
/// environment's holds. Constant-initialised, so static initialisers of other
/// files may ask for the level too.
std::atomic<int> cap{-1};

} // namespace

VectorLevel vectorLevel() {
    static const VectorLevel detected = detectedLevel();
    static const VectorLevel environment = levelFromEnvironment();
    const int set = cap.load(std::memory_order_relaxed);
    return std::min(detected, set < 0 ? environment : static_cast<VectorLevel>(set));
}

void limitVectorLevel(VectorLevel level) {
    cap.store(static_cast<int>(level));
}

const Processor& thisProcessor() {
    static const Processor processor = detectedProcessor();
    return processor;
}

bool hasAvx2Fma() {
    return vectorLevel() >= VectorLevel::avx2;
}

} // namespace platform::ml::kernels
