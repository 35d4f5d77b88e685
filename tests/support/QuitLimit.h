#pragma once

#include <chrono>

namespace zvtest {

/// How long the application may take to end after a quit or a termination
/// signal: the 2 s the user is promised. In a sanitizer build the
/// instrumented code runs several times slower and the leak check at exit
/// scans the whole heap, which alone takes about a second on a busy machine:
/// there the bound is three times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kQuitLimit{6};
#else
inline constexpr std::chrono::seconds kQuitLimit{2};
#endif

} // namespace zvtest
