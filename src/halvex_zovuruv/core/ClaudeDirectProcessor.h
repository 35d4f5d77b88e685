#pragma once
// AI clean-up and translation through the vendor's messages API: one request
// per call, with the user's API key, over HTTPS. Stateless; calls may overlap.
// The key goes to the API's own origin only: a redirect elsewhere is not
// followed and ends the call with its status. A request has a deadline as a
// whole, so a server that answers a byte at a time cannot hold it open.

#include "halvex_zovuruv/core/UserDefaults.h"
#include "halvex_zovuruv/core/ports/TextProcessor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

class ClaudeDirectProcessor final : public TextProcessor {
public:
    /// The model asked for when "claudeModel" is not set.
    static constexpr const char* kDefaultModel = "claude-opus-4-8";
    /// The API's address without the path; HALVEX_ZOVURUV_AI_URL replaces it.
    static constexpr const char* kDefaultBaseURL = "https://api.anthropic.com";
    /// Sending is given up after this long without a byte coming back.
    static constexpr int kIdleTimeoutSeconds = 120;
    /// The whole request is given up after this long, even while bytes
    /// trickle in: the user waits for it in front of a window.
    static constexpr std::chrono::seconds kDeadline{120};
    /// Redirects followed within the API's own origin, at most.
    static constexpr int kMaxRedirects = 5;
    /// Longest answer body kept: an answer of max_tokens tokens is a few
    /// dozen kilobytes, so anything near this is not an answer.
    static constexpr size_t kMaxAnswerBytes = size_t(4) << 20;

    static const char* const kCleanupPrompt;

    /// Reads the key and the model from `defaults` at every request. Requests
    /// go to `baseURL` + "/v1/messages"; without one, to apiBaseURL(). Each
    /// request ends after `deadline` at the latest.
    explicit ClaudeDirectProcessor(std::shared_ptr<UserDefaults> defaults,
                                   std::optional<std::string> baseURL = std::nullopt,
                                   std::chrono::milliseconds deadline = kDeadline);

    /// $HALVEX_ZOVURUV_AI_URL when set, else kDefaultBaseURL.
    static std::string apiBaseURL();

    /// The system prompt of a translation into `language`.
    static std::string translationPrompt(const std::string& language);

    std::string process(const std::string& text) override;
    std::string translate(const std::string& text, const std::string& language) override;

private:
    /// Sends one system prompt and one user message; returns the answer's text.
    std::string complete(const std::string& system, const std::string& user);

    std::shared_ptr<UserDefaults> defaults_;
    std::optional<std::string> baseURL_;
    std::chrono::milliseconds deadline_;
};

} // namespace halvex
