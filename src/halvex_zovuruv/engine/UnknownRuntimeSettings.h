#pragma once
// The model runtime takes two settings from the environment, for
// measurements: ZV_PREFETCH (how the weight loops prefetch) and
// ZV_VECTOR_LEVEL (the widest vector kernels that may run). One that names
// nothing the runtime knows is not followed; the program says so, so that a
// measurement run under a misspelt setting is not taken for one under it.

namespace halvex {

/// Says once per process, in one line on standard error and in the
/// diagnostic log, which of the runtime's environment settings name nothing
/// it knows and what it uses instead:
/// "model runtime: ZV_PREFETCH=fast names no prefetch policy: nta/4k is used".
/// Says nothing when every one is unset or names what it may.
void tellUnknownRuntimeSettings();

} // namespace halvex
