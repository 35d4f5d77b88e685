#pragma once
// The speech engine as the dictation controller uses it, over the
// application's one Transcriber, with the engine's errors adapted to the
// application's: they are handed on as described errors, so the controller
// logs their case and shows their message. The command line adapts its
// errors the same way before it prints them.

#include "halvex_zovuruv/Transcriber.h"
#include "halvex_zovuruv/core/ports/SpeechTranscribing.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace halvex {

/// `error` as the application takes it: an engine error as a described error
/// whose debug description is its case and message ("case(\"message\")")
/// and whose localized description is its message; any other error as it is.
std::exception_ptr adaptedEngineError(const std::exception_ptr& error);

class ErrorAdaptingTranscriber final : public SpeechTranscribing {
public:
    explicit ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber);

    std::string transcribe(const std::vector<float>& samples) override;
    void loadModel() override;

private:
    std::shared_ptr<Transcriber> transcriber_;
};

} // namespace halvex
