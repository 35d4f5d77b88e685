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

/// The level ZV_VECTOR_LEVEL names ("scalar", "avx2" or "avx512"): a whole
/// program (the command line, a benchmark) then runs the paths of a
/// processor without the wider sets. The widest when it names none, and
/// then what it holds, for the program to tell.
struct EnvironmentLevel {
    VectorLevel level = VectorLevel::avx512;
    std::string unknown;
};

const EnvironmentLevel& levelFromEnvironment() {
    static const EnvironmentLevel read = [] {
        EnvironmentLevel environment;
        const char* named = std::getenv("ZV_VECTOR_LEVEL");
        if (!named || !*named) return environment;
        for (VectorLevel level : {VectorLevel::scalar, VectorLevel::avx2, VectorLevel::avx512}) {
            if (std::string_view(named) == vectorLevelName(level)) {
                environment.level = level;
                return environment;
            }
        }
        environment.unknown = named;
        return environment;
    }();
    return read;
}

/// The cap limitVectorLevel() set; -1 until it is called, when the
/// environment's holds. Constant-initialised, so static initialisers of other
/// files may ask for the level too.
std::atomic<int> cap{-1};

} // namespace

VectorLevel vectorLevel() {
    static const VectorLevel detected = detectedLevel();
    const int set = cap.load(std::memory_order_relaxed);
    return std::min(detected,
                    set < 0 ? levelFromEnvironment().level : static_cast<VectorLevel>(set));
}

const char* vectorLevelName(VectorLevel level) {
    switch (level) {
    case VectorLevel::scalar:
        return "scalar";
    case VectorLevel::avx2:
        return "avx2";
    case VectorLevel::avx512:
        return "avx512";
    }
    return "scalar";
}

const std::string& unknownVectorLevelSetting() {
    return levelFromEnvironment().unknown;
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
