#pragma once
// Replacing a file's whole content so that a reader, and the disk after a
// crash or a power cut, holds either the old content or the new one, never a
// mix: the bytes go into a new temporary file in the target's folder, which
// is flushed to disk and renamed over the target, and then the folder itself
// is flushed so that the rename is on disk too.
//
// Each call writes a temporary file of its own, named "." + the target's
// name + ".tmp-" + the process id + "-" + a random number, so threads and
// processes writing the same target at once never share one; the last rename
// wins. A process killed before its rename leaves its temporary file behind:
// removeStaleTemporaryFiles() deletes those of processes that no longer run.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace platform::system {

/// Writes `bytes` to `target`, replacing it in one step. A target that exists
/// keeps its permission bits (a user's chmod outlives the rewrite); a new one
/// gets `mode` less the umask. Throws SystemError (domain kPosixErrorDomain,
/// the errno) whose description names the target; the target is then as it
/// was and no temporary file is left.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0666);

/// Removes the temporary files of writeFileAtomically() beside `target` that
/// belong to processes no longer running; those of this process and of live
/// ones stay. Returns how many were removed; failures are ignored.
int removeStaleTemporaryFiles(const std::filesystem::path& target);

} // namespace platform::system
