#pragma once
// The two texts of an error: its default textual form, which the diagnostic
// log gets, and its localized description, which an alert shows.

#include <exception>
#include <stdexcept>
#include <string>

namespace halvex {

/// An error that carries both texts; what() is the localized description.
/// Layers whose own error types the application core cannot see (the speech
/// engine's) hand their errors over in this form.
class DescribedError : public std::runtime_error {
public:
    DescribedError(std::string debugDescription, const std::string& localizedDescription)
        : std::runtime_error(localizedDescription), debugDescription_(std::move(debugDescription)) {
    }

    const std::string& debugDescription() const { return debugDescription_; }

private:
    std::string debugDescription_;
};

/// The two texts of an error.
enum class ErrorTextForm {
    debug,     ///< the default textual form: for the diagnostic log and the command line
    localized, ///< the localized description: for alerts
};

/// The error's text in `form`. The default textual form of a platform error
/// is its domain, code and description, of a described error its debug
/// description, of any other error its what(), and of one that is no
/// std::exception "unknown error". The localized description (Russian) is
/// what() of the errors made to be shown (platform, described and AI
/// processor errors); of a system error it is the reason of its errno, and of
/// any other error, whose what() holds a library's own English words, it is
/// internalErrorText().
std::string errorText(const std::exception_ptr& error, ErrorTextForm form);

/// The localized description of an error that has none of its own: an
/// internal error whose details are in the diagnostic log, named.
std::string internalErrorText();

} // namespace halvex
