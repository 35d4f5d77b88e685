#pragma once
// The work of long text operations, reported a piece at a time.
//
// Case mapping, normalization and the walks over characters go through a long
// text in pieces of about kWorkPiece bytes and report each piece to the hook
// of the calling thread. A caller that bounds its work (the template engine
// bounds each render's time) installs a hook that counts the bytes and may
// throw to end the operation between two pieces; without a hook the report
// costs a test. The hook is never called from inside ICU, so throwing from it
// is safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

using WorkHook = void (*)(std::size_t bytes);

/// The size of the pieces a long operation works through between reports.
inline constexpr std::size_t kWorkPiece = std::size_t{64} << 10;

namespace detail {
extern constinit thread_local WorkHook workHook;
} // namespace detail

/// Installs `hook` for this thread and returns the one it replaces.
inline WorkHook setWorkHook(WorkHook hook) noexcept {
    WorkHook previous = detail::workHook;
    detail::workHook = hook;
    return previous;
}

/// Reports `bytes` of text worked through to this thread's hook, which may throw.
inline void reportWork(std::size_t bytes) {
    if (WorkHook hook = detail::workHook) hook(bytes);
}

/// Appends `text` to `out` a piece at a time, reporting each: the first
/// writes to fresh memory are slow (each page is mapped as it is first
/// touched), so a long copy is long work. A long `out` that must grow moves
/// as makeRoom moves it.
void appendInPieces(std::string& out, std::string_view text);

/// Moves `out` to a buffer of at least `capacity` bytes (and at least twice
/// its present one), its text copied a piece at a time, each piece reported.
/// A std::string that outgrows its buffer copies all of it to the next one
/// in one go, which for a long text is long work no one sees; on an error
/// from the hook `out` is left as it was.
void growInPieces(std::string& out, std::size_t capacity);

/// Makes room in `out` for `added` more bytes, moving it (growInPieces) only
/// when its buffer is too small: appends of at most `added` bytes that follow
/// copy nothing but themselves.
inline void makeRoom(std::string& out, std::size_t added) {
    if (added > out.capacity() - out.size()) growInPieces(out, out.size() + added);
}

} // namespace platform::text
