#pragma once
// The feature contract and weight table of each Whisper stage: which inputs
// and outputs a stage declares (names, shapes, element types) and which
// weights its folder must hold. Shared by the loader, the model generator
// and the checkpoint converter so that all three agree.

#include "platform/ml/ModelManifest.h"
#include "platform/ml/whisper/WhisperDimensions.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ml {

enum class WhisperStage { melSpectrogram, audioEncoder, textDecoder, textDecoderContextPrefill };

/// Sizes of the optional cache-prefill table: two tasks (transcribe,
/// translate), `languages` language tokens from `firstLanguageToken`, and
/// `length` prefilled positions.
struct WhisperPrefillSizes {
    int64_t firstLanguageToken = 50259;
    int64_t languages = 99;
    int64_t length = 3;
};

struct WhisperLayout {
    /// "MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill":
    /// the manifest's kind and the folder's base name.
    static std::string_view kindName(WhisperStage stage);
    static std::optional<WhisperStage> stageForKind(std::string_view kind);

    using PrefillSizes = WhisperPrefillSizes;

    static std::vector<FeatureDescription> inputs(WhisperStage stage, const WhisperDimensions& dims,
                                                  const PrefillSizes& prefill = {});
    static std::vector<FeatureDescription>
    outputs(WhisperStage stage, const WhisperDimensions& dims, const PrefillSizes& prefill = {});
    /// Names and shapes of the stage's weights, in storage order.
    static std::vector<std::pair<std::string, std::vector<int64_t>>>
    weights(WhisperStage stage, const WhisperDimensions& dims, const PrefillSizes& prefill = {});

    /// A complete manifest for the stage (weight offsets left at 0 for the
    /// writer to assign); weights are stored as `weightType` except the mel
    /// filter bank, which is always float32.
    static ModelManifest manifest(WhisperStage stage, const WhisperDimensions& dims,
                                  ElementType weightType = ElementType::float16,
                                  const PrefillSizes& prefill = {});
};

} // namespace platform::ml
