/*
 * Turns the speech engine's WhisperError into a DescribedError, both for calls made through
 * ErrorAdaptingTranscriber and for an exception already caught elsewhere. Its transcribe and
 * loadModel forward to the shared Transcriber inside describingEngineErrors, which rethrows an
 * engine error as a described one; other exceptions pass unchanged.
 */
#include "halvex_zovuruv/ErrorAdaptingTranscriber.h"

#include "halvex_zovuruv/core/ErrorText.h"
#include "murmex/base/WhisperError.h"

namespace halvex {

namespace {
DescribedError described(const murmex::WhisperError& e) {
    // The case name and its message, as the enumeration prints itself;
    // message() rather than what(), which would log the message again.
    return DescribedError(std::string(murmex::WhisperError::kindName(e.kind())) + "(\"" +
                              e.message() + "\")",
                          e.message());
}

// Returns whatever `call` returns, void included, so loadModel can use it too.
template <typename Call> auto describingEngineErrors(Call&& call) {
    try {
        return call();
    } catch (const murmex::WhisperError& e) {
        throw described(e);
    }
}
} // namespace

std::exception_ptr adaptedEngineError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const murmex::WhisperError& e) {
        return std::make_exception_ptr(described(e));
    } catch (...) {
        // Any other exception comes back as the same pointer it arrived in.
        return error;
    }
}

ErrorAdaptingTranscriber::ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber)
    : transcriber_(std::move(transcriber)) {}

std::string ErrorAdaptingTranscriber::transcribe(const std::vector<float>& samples) {
    return describingEngineErrors([&] { return transcriber_->transcribe(samples); });
}

void ErrorAdaptingTranscriber::loadModel() {
    // The returned engine is dropped: the call only makes sure the engine is loaded.
    describingEngineErrors([&] { transcriber_->loadedMurmex(); });
}

} // namespace halvex
