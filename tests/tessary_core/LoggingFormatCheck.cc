// Compiled on its own by the LoggingFormatCheck tests, never linked into a
// test program: a checked log line whose format string does not fit its
// arguments must be refused when it compiles. Without a fault the file
// compiles; with any one of the faults below it must not.
#include "tessary_core/Logging.h"

#include <string>

void formattedLines(const std::string& name, double seconds) {
    tessary::Logging::debugf("Loaded {} in {:.2f}s", name, seconds);
    TESSARY_LOGF(info, "Loaded {}", name);
#if defined(FAULT_WRONG_TYPE)
    tessary::Logging::errorf("Loaded {:d}", name); // an integer presentation for text
#elif defined(FAULT_MISSING_ARGUMENT)
    tessary::Logging::infof("Loaded {} in {}", name);
#elif defined(FAULT_LAZY_LINE)
    TESSARY_LOGF(debug, "Loaded {:.2f}", name); // a precision for text
#endif
}
