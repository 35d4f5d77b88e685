/*
 * Tests how a Whisper model stage stores, drops and keeps its model across loads, through a
 * subclass that does nothing but hold the pointer. `SetUp` writes a MelSpectrogram model folder
 * from the Whisper layout manifest, with every weight zero, inside a temporary directory. Loading
 * it, prewarming it and loading a missing folder are then checked against `model()` and
 * `modelState()`.
 */
#include "murmex/stages/WhisperMLModel.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/ModelFolderWriter.h"
#include "platform/ml/whisper/WhisperLayout.h"
#include "platform/system/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

// `WhisperMLModel` reaches the model only through these two overrides, so storing it here is all a
// stage needs.
class Stage : public murmex::WhisperMLModel {
public:
    std::shared_ptr<platform::ml::Model> model() const override { return model_; }
    void setModel(std::shared_ptr<platform::ml::Model> model) override {
        model_ = std::move(model);
    }

private:
    std::shared_ptr<platform::ml::Model> model_;
};

class WhisperMLModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = root_ / "MelSpectrogram.mlmodelc";
        // Every weight is zero because the tests only load the model and never run it.
        platform::ml::ModelFolderWriter::write(
            folder_,
            platform::ml::WhisperLayout::manifest(platform::ml::WhisperStage::melSpectrogram, {}),
            [](const auto&, std::span<float> values) {
                std::fill(values.begin(), values.end(), 0.0f);
            });
    }
    // The folder is removed along with the fixture, and `folder_` lies inside it.
    platform::system::TemporaryDirectory root_{"zv-stage-"};
    std::filesystem::path folder_;
};

TEST_F(WhisperMLModelTest, LoadStoresTheModelAndUnloadDropsIt) {
    Stage stage;
    EXPECT_EQ(stage.modelState(), tessary::ModelState::unloaded);
    stage.loadModel(folder_, platform::ml::ComputeUnits::cpuAndNeuralEngine, false);
    ASSERT_TRUE(stage.model());
    EXPECT_EQ(stage.modelState(), tessary::ModelState::loaded);
    EXPECT_EQ(stage.model()->configuration().computeUnits,
              platform::ml::ComputeUnits::cpuAndNeuralEngine);
    stage.unloadModel();
    EXPECT_EQ(stage.modelState(), tessary::ModelState::unloaded);
}

TEST_F(WhisperMLModelTest, PrewarmLoadsButKeepsNothing) {
    Stage stage;
    // A prewarm load succeeds but stores no model, so the state stays unloaded.
    stage.loadModel(folder_, platform::ml::ComputeUnits::all, true);
    EXPECT_FALSE(stage.model());
    EXPECT_EQ(stage.modelState(), tessary::ModelState::unloaded);
}

TEST_F(WhisperMLModelTest, FailedLoadKeepsThePreviousModel) {
    Stage stage;
    stage.loadModel(folder_, platform::ml::ComputeUnits::all, false);
    auto previous = stage.model();
    // Loading a missing folder throws before the stored model is replaced, so the earlier pointer
    // survives.
    EXPECT_THROW(
        stage.loadModel(root_ / "Missing.mlmodelc", platform::ml::ComputeUnits::all, false),
        platform::ml::ModelError);
    EXPECT_EQ(stage.model(), previous);
}

} // namespace
