#pragma once
// Writing bytes whole to a descriptor: write(2) may take fewer bytes than it
// is given (a pipe, a signal arriving meanwhile), so it is called until all
// are written or it fails.

#include <string_view>

namespace platform::system {

/// Writes `bytes` whole to `fd`, writing again after a short write or an
/// interruption (EINTR). Returns 0 once all are written, else the errno of
/// the write that failed; a write that takes nothing and reports no error
/// counts as ENOSPC, as the device holds no more (calling again would repeat
/// for ever).
int writeAll(int fd, std::string_view bytes) noexcept;

} // namespace platform::system
