/*
 * Shared load and unload defaults: loading uses the chosen compute units and stores the model
 * unless prewarming, and the state follows model().
 */
#include "murmex/stages/WhisperMLModel.h"

namespace murmex {

void WhisperMLModel::loadModel(const std::filesystem::path& url,
                               platform::ml::ComputeUnits computeUnits, bool prewarmMode) {
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::ml::Model> loaded = platform::ml::Model::load(url, configuration);
    // Prewarming stores null, so a model already loaded is dropped too.
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() {
    setModel(nullptr);
}

tessary::ModelState WhisperMLModel::modelState() const {
    return model() ? tessary::ModelState::loaded : tessary::ModelState::unloaded;
}

} // namespace murmex
