#pragma once
// A platform-level error carrying a domain, a numeric code and a localized,
// human-readable description (what the user is shown, in Russian). `what()`
// returns the description; `debugDescription()` is the default textual form
// used in logs and on the command line. The detail, when there is one, keeps
// the failing library's own words for that form; the user never sees it.

#include <stdexcept>
#include <string>

namespace platform::system {

class SystemError : public std::runtime_error {
public:
    SystemError(std::string domain, long code, std::string localizedDescription,
                std::string detail = {})
        : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code),
          localizedDescription_(std::move(localizedDescription)), detail_(std::move(detail)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return localizedDescription_; }
    /// The underlying library's or system's own words; empty when there are none.
    const std::string& detail() const { return detail_; }
    /// The detail when there is one, else the description: what an error of
    /// another layer that wraps this one quotes.
    const std::string& detailOrDescription() const {
        return detail_.empty() ? localizedDescription_ : detail_;
    }

    /// "Error Domain=<domain> Code=<code> "<description>"", followed by
    /// " (<detail>)" when there is a detail.
    std::string debugDescription() const {
        std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                           localizedDescription_ + "\"";
        if (!detail_.empty()) text += " (" + detail_ + ")";
        return text;
    }

private:
    std::string domain_;
    long code_;
    std::string localizedDescription_;
    std::string detail_;
};

} // namespace platform::system
