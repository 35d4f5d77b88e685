#pragma once
// The speech engine as the dictation controller uses it, over the
// application's one Transcriber, with the engine's errors adapted to the
// application's: they are handed on as described errors, so the controller
// logs their case and message and shows a Russian description of their case.
// A failed model download is described with its address and how to set
// another, and a model the runtime cannot read as such. The command line
// adapts its errors the same way before it prints them (in their default
// textual form, which the adapting keeps).

#include "halvex_zovuruv/core/ports/SpeechTranscribing.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "murmex/Murmex.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace halvex {

/// `error` as the application takes it: an engine error as a described error
/// whose debug description is its case and message ("case(\"message\")")
/// and whose localized description is engineErrorDescription() of its case;
/// a failed model download as one with the download error's default textual
/// form and modelDownloadFailureText(); a model the runtime cannot read as
/// one with the runtime's message; any other error as it is.
std::exception_ptr adaptedEngineError(const std::exception_ptr& error);

/// The Russian description of an engine error of case `kind`.
std::string engineErrorDescription(murmex::WhisperError::Kind kind);

/// What a user reads when the model could not be downloaded: from which
/// address, why, and how to give another address or install the model.
std::string modelDownloadFailureText(const ModelDownloadError& error);

class ErrorAdaptingTranscriber final : public SpeechTranscribing {
public:
    explicit ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber);

    std::string transcribe(const std::vector<float>& samples) override;
    void loadModel() override;

private:
    std::shared_ptr<Transcriber> transcriber_;
};

} // namespace halvex
