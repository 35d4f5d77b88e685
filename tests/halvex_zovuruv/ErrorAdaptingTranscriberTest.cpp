/*
 * Checks that an error the engine throws while its model is being made reaches callers of the
 * adapter as a DescribedError that keeps the error's case and message, whether the model is loaded
 * directly or first needed by a transcription.
 */
#include "halvex_zovuruv/ErrorAdaptingTranscriber.h"

#include "halvex_zovuruv/core/ErrorText.h"
#include "murmex/base/WhisperError.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorAdaptingTranscriber, EngineErrorsReachTheControllerWithTheirCaseAndMessage) {
    auto transcriber =
        std::make_shared<halvex::Transcriber>([]() -> std::shared_ptr<murmex::Murmex> {
            // The factory throws on every call.
            throw murmex::WhisperError::modelsUnavailable("Models are missing");
        });
    halvex::ErrorAdaptingTranscriber adapter(transcriber);
    // Call 0 loads the model; call 1 transcribes 160 silent samples.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) {
                adapter.loadModel();
            } else {
                adapter.transcribe(std::vector<float>(160, 0.0f));
            }
            ADD_FAILURE() << "no error";
        } catch (const halvex::DescribedError& e) {
            EXPECT_EQ(e.debugDescription(), "modelsUnavailable(\"Models are missing\")");
            EXPECT_STREQ(e.what(), "Models are missing");
        }
    }
}

} // namespace
