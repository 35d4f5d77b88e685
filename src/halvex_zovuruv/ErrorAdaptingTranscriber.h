#pragma once
// The speech engine as the dictation controller uses it, over the
// application's one Transcriber, with the engine's errors adapted to the
// application's: they are handed on as described errors, so the controller
// logs their case and shows their message.

#include "halvex_zovuruv/Transcriber.h"
#include "halvex_zovuruv/core/ports/SpeechTranscribing.h"

#include <memory>
#include <string>
#include <vector>

namespace halvex {

class ErrorAdaptingTranscriber final : public SpeechTranscribing {
public:
    explicit ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber);

    std::string transcribe(const std::vector<float>& samples) override;
    void loadModel() override;

private:
    std::shared_ptr<Transcriber> transcriber_;
};

} // namespace halvex
