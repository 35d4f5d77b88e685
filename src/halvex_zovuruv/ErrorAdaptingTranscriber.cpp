#include "halvex_zovuruv/ErrorAdaptingTranscriber.h"

#include "halvex_zovuruv/CommandLine.h"
#include "halvex_zovuruv/core/ErrorText.h"
#include "murmex/base/WhisperError.h"

namespace halvex {

namespace {
template <typename Call> auto describingEngineErrors(Call&& call) {
    try {
        return call();
    } catch (const murmex::WhisperError& e) {
        throw DescribedError(errorText(std::current_exception()), e.message());
    }
}
} // namespace

ErrorAdaptingTranscriber::ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber)
    : transcriber_(std::move(transcriber)) {}

std::string ErrorAdaptingTranscriber::transcribe(const std::vector<float>& samples) {
    return describingEngineErrors([&] { return transcriber_->transcribe(samples); });
}

void ErrorAdaptingTranscriber::loadModel() {
    describingEngineErrors([&] { transcriber_->loadedMurmex(); });
}

} // namespace halvex
