#pragma once
// The message of the WhisperError an action throws, for tests that compare
// failures by their text.

#include "murmex/base/WhisperError.h"

#include <functional>
#include <string>

namespace murmex::testing {

/// The message of the WhisperError `action` throws, or "(no error)".
inline std::string errorMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const WhisperError& e) {
        return e.message();
    }
    return "(no error)";
}

} // namespace murmex::testing
