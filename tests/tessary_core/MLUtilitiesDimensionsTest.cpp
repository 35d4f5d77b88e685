/*
 * Builds a mel-spectrogram model folder on disk from the WhisperLayout manifest with nMels set to
 * 128 and every weight zero-filled, loads it, and checks that ModelDimensions reads a size from a
 * named input or output by axis. A name missing from the asked side, an axis past the shape's end,
 * or a null model each give std::nullopt instead of throwing.
 */
#include "platform/ml/ModelFolderWriter.h"
#include "platform/ml/whisper/WhisperLayout.h"
#include "platform/system/TemporaryDirectory.h"
#include "tessary_core/ModelDimensions.h"

#include <gtest/gtest.h>

using platform::ml::WhisperLayout;
using platform::ml::WhisperStage;
using tessary::ModelDimensions;

TEST(ModelDimensionsTest, ReadsDeclaredShapesAndAnswersNothingOtherwise) {
    const platform::system::TemporaryDirectory scratch("zv-dimensions-");
    const auto folder = scratch / "MelSpectrogram.mlmodelc";
    platform::ml::WhisperDimensions dims;
    dims.nMels = 128;
    platform::ml::ModelFolderWriter::write(
        folder, WhisperLayout::manifest(WhisperStage::melSpectrogram, dims),
        [](const auto&, std::span<float> values) {
            std::fill(values.begin(), values.end(), 0.0f);
        });
    auto model = platform::ml::Model::load(folder);
    EXPECT_EQ(ModelDimensions::getModelInputDimension(model, "audio", 0), 480000);
    EXPECT_EQ(ModelDimensions::getModelOutputDimension(model, "melspectrogram_features", 1), 128);
    // The Dimention-spelled entry points are expected to answer exactly as the Dimension-spelled
    // ones do.
    EXPECT_EQ(ModelDimensions::getModelOutputDimention(model, "melspectrogram_features", 3), 3000);
    EXPECT_EQ(ModelDimensions::getModelInputDimention(model, "audio", 0), 480000);
    // melspectrogram_features is an output, so looking it up among the inputs finds nothing.
    EXPECT_EQ(ModelDimensions::getModelInputDimension(model, "melspectrogram_features", 1),
              std::nullopt);
    EXPECT_EQ(ModelDimensions::getModelOutputDimension(model, "melspectrogram_features", 4),
              std::nullopt);
    EXPECT_EQ(ModelDimensions::getModelInputDimension(nullptr, "audio", 0), std::nullopt);
}
