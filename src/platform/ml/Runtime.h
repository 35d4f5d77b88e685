#pragma once
// Process-wide settings of the model runtime.

#include <string>
#include <vector>

namespace platform::ml {

class Runtime {
public:
    /// Threads the runtime's pool uses for matrix products and parallel loops
    /// (the matrix library itself always runs single-threaded inside the
    /// pool's blocks). Predictions started from several threads at once share
    /// the pool, so the total stays bounded. Defaults to the number of
    /// processors this process may run on (its affinity mask and CPU quota).
    static void setThreadCount(int count);
    /// The threads a prediction run on the calling thread may use.
    static int threadCount();

    /// How the loops that stream half-precision weights ask for the lines
    /// ahead, and why ("nta/4k (measured on AuthenticAMD family 26 model 2)",
    /// "none (ZV_PREFETCH)"): chosen once for the processor, or forced by
    /// the environment variable ZV_PREFETCH for measurements.
    static std::string prefetchPolicy();

    /// The widest vector kernels that run ("avx512", "avx2", "scalar"), and
    /// when the environment variable ZV_VECTOR_LEVEL names no level, what it
    /// holds: "avx512 (ZV_VECTOR_LEVEL=sse names no level)".
    static std::string vectorLevel();

    /// The runtime's settings in the environment (ZV_PREFETCH,
    /// ZV_VECTOR_LEVEL) that name nothing it knows, each with what it uses
    /// instead: "ZV_PREFETCH=fast names no prefetch policy: nta/4k is used",
    /// "ZV_VECTOR_LEVEL=AVX2 names no vector level: avx512 is used". Each on
    /// one line (control characters in a value read as "?"); empty when
    /// every one is unset or names what it may. The runtime reads them once,
    /// at the first prediction or this call, whichever comes first.
    static std::vector<std::string> unknownSettings();

    /// While it lives, predictions run on the thread that made it use at
    /// most `threads` of the pool's threads (0 or less: no limit). Work run
    /// side by side on several threads takes a share each, so that together
    /// they keep to the pool's width instead of each splitting every product
    /// over all of it; with a share of 1 a thread runs its predictions alone,
    /// without handing work to the pool at all.
    class ThreadShare {
    public:
        explicit ThreadShare(int threads);
        ~ThreadShare();
        ThreadShare(const ThreadShare&) = delete;
        ThreadShare& operator=(const ThreadShare&) = delete;

    private:
        int previous_;
    };
};

} // namespace platform::ml
