#pragma once
// Which vector kernels may run on this processor. Every kernel has a plain
// fallback; the vector paths need AVX2, FMA and F16C, the widest ones AVX-512.

#include <string>

namespace platform::ml::kernels {

enum class VectorLevel { scalar, avx2, avx512 };

/// The widest level the processor and the operating system support, lowered
/// to the one the environment variable ZV_VECTOR_LEVEL names ("scalar",
/// "avx2"; read once, at the first call) and by limitVectorLevel().
VectorLevel vectorLevel();

/// The level's name, as ZV_VECTOR_LEVEL takes it: "scalar", "avx2", "avx512".
const char* vectorLevelName(VectorLevel level);

/// What ZV_VECTOR_LEVEL holds when it names no level ("AVX2", "sse4"): the
/// environment then lowers nothing. Empty when it names one or is empty or
/// unset.
const std::string& unknownVectorLevelSetting();

/// Caps the level for the whole process (tests run every path on one
/// machine), replacing the cap the environment set.
void limitVectorLevel(VectorLevel cap);

/// vectorLevel() is at least avx2: AVX2, FMA and F16C may run.
bool hasAvx2Fma();

/// The kind of processor, as /proc/cpuinfo names it: the vendor string
/// ("GenuineIntel", "AuthenticAMD"), the family and the model with their
/// extended bits added. Empty vendor and zeros where the processor does not
/// say (not x86).
struct Processor {
    std::string vendor;
    unsigned family = 0;
    unsigned model = 0;
};

/// The processor this program runs on, read once.
const Processor& thisProcessor();

} // namespace platform::ml::kernels
