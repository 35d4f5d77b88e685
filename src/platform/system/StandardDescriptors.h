#pragma once
// Standard input, output and error held open for the whole run. A program
// started with one of them closed (`2>&-`, as some launchers start theirs)
// would otherwise hand descriptor 0, 1 or 2 to the next file it opens: a log,
// a download, an event descriptor of a library, which then receive whatever
// is written to "standard error" or read from "standard input".

#include <array>

namespace platform::system {

/// Which of descriptors 0, 1 and 2 were closed, by number.
using ClosedStandardDescriptors = std::array<bool, 3>;

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for
/// reading on 0, for writing on 1 and 2), so that no file opened later can
/// take it, and tells which were closed. Call first thing in main, before
/// anything else opens a file. A descriptor /dev/null cannot be opened on
/// stays closed.
ClosedStandardDescriptors holdStandardDescriptors();

} // namespace platform::system
