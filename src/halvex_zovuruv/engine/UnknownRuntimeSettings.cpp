/*
 * Builds a single line from the runtime's unknown settings and, on the first call only, writes it
 * to the diagnostic log and to standard error; it writes nothing when the list is empty.
 */
#include "halvex_zovuruv/engine/UnknownRuntimeSettings.h"

#include "halvex_zovuruv/core/Log.h"
#include "platform/ml/Runtime.h"
#include "platform/system/WriteAll.h"

#include <mutex>
#include <string>
#include <unistd.h>

namespace halvex {

void tellUnknownRuntimeSettings() {
    static std::once_flag told;
    std::call_once(told, [] {
        std::string line;
        // The first setting gets the "model runtime: " prefix and each later one is joined with ";
        // ", so two settings give "model runtime: A; B".
        for (const std::string& setting : platform::ml::Runtime::unknownSettings())
            line += (line.empty() ? "model runtime: " : "; ") + setting;
        if (line.empty()) return;
        Log::write(line);
        platform::system::writeAll(STDERR_FILENO, "halvex-zovuruv: " + line + "\n");
    });
}

} // namespace halvex
