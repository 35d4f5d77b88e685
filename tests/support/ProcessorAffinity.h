#pragma once
// Narrowing a thread to one processor, for tests of what counts the
// processors a process may run on. The affinity mask belongs to the calling
// thread, so a test narrows a thread of its own and leaves the others alone.

#include <gtest/gtest.h>
#include <sched.h>

namespace zvtest {

/// Narrows the calling thread's affinity mask to the first processor it
/// allows; a failure to read or set the mask fails the test.
inline void narrowThreadToOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set))
        ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
}

} // namespace zvtest
