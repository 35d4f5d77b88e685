/*
 * Loads and runs one Whisper network stage from a model folder. checked() reads the manifest and
 * maps its kind to a WhisperStage, reading prefill sizes when that stage needs them. It then
 * compares the declared inputs, outputs and weight list against what WhisperLayout derives for
 * that stage, and only then checks the weight file on disk. check() stops there and returns the
 * manifest; load() goes on to open a WeightFile, build the matching Stage and copy the features
 * and metadata into an Impl. prediction() checks each declared input against that description,
 * makes it contiguous and hands the map to the stage's run().
 */
#include "platform/ml/Model.h"

#include "platform/ml/DictionaryFeatureProvider.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/ShapeText.h"
#include "platform/ml/WeightFile.h"
#include "platform/ml/whisper/AudioEncoderStage.h"
#include "platform/ml/whisper/ContextPrefillStage.h"
#include "platform/ml/whisper/MelSpectrogramStage.h"
#include "platform/ml/whisper/TextDecoderStage.h"
#include "platform/ml/whisper/WhisperLayout.h"

#include <algorithm>

namespace platform::ml {

namespace {

// Formats a feature for error messages as its quoted name, then shape text and element type name;
// it calls value() on the constraint, so the feature must carry a multi-array constraint.
std::string featureText(const FeatureDescription& feature) {
    const MultiArrayConstraint& constraint = feature.multiArrayConstraint.value();
    return "\"" + feature.name + "\" " + shapeText(constraint.shape) + " " +
           std::string(elementTypeName(constraint.dataType));
}

// The declared features must be exactly the ones the network reads and writes.
void checkFeatures(const std::vector<FeatureDescription>& declared,
                   const std::vector<FeatureDescription>& expected, const char* what,
                   const std::filesystem::path& file) {
    // Every mismatch throws invalidFormat naming the manifest file, so the first problem found
    // ends the whole check.
    auto fail = [&](const std::string& problem) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Invalid model file " + file.string() + ": " + problem);
    };
    // Equal counts plus the name lookup below leave no room for an extra declared feature, because
    // readFeatures rejects duplicate names; e.g. 3 declared against 2 expected fails here even
    // when both expected names are present.
    if (declared.size() != expected.size()) {
        fail(std::string("declares ") + std::to_string(declared.size()) + " " + what +
             " where the network has " + std::to_string(expected.size()));
    }
    // Matching is by name, so the order of features in the manifest does not matter; each found
    // feature must then agree exactly on shape and element type.
    for (const FeatureDescription& want : expected) {
        auto it = std::find_if(declared.begin(), declared.end(),
                               [&](const FeatureDescription& f) { return f.name == want.name; });
        if (it == declared.end()) fail(std::string("the ") + what + " lack " + featureText(want));
        if (it->multiArrayConstraint->shape != want.multiArrayConstraint->shape ||
            it->multiArrayConstraint->dataType != want.multiArrayConstraint->dataType) {
            fail(std::string("declares ") + featureText(*it) + " where the network has " +
                 featureText(want));
        }
    }
}

} // namespace

// Everything a loaded model keeps: the folder it came from, the configuration given to load(), the
// description built from the manifest, and the stage that computes predictions.
class Model::Impl {
public:
    std::filesystem::path folder;
    ModelConfiguration configuration;
    ModelDescription description;
    // Chosen in load() from the manifest kind; prediction() is const and reaches the computation
    // only through this pointer.
    std::unique_ptr<Stage> stage;
};

// Private, so a Model only comes from load(), which hands over a fully built Impl.
Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() = default;

namespace {

// A model folder's description with what it says, checked.
struct CheckedModel {
    ModelManifest manifest;
    // The stage derived from manifest.kind by WhisperLayout::stageForKind.
    WhisperStage stage;
    WhisperDimensions dims;
    // Stays default-constructed unless the stage is textDecoderContextPrefill.
    WhisperLayout::PrefillSizes prefill;
};

// Checks in a fixed order: manifest parse, kind, dimensions, prefill sizes, decoder width, inputs,
// outputs, each weight entry, then the weight file itself. Each failure throws ModelError and
// nothing is kept loaded.
CheckedModel checked(const std::filesystem::path& folder) {
    ModelManifest manifest = ModelManifest::read(folder);
    const std::filesystem::path manifestFile = folder / ModelManifest::kManifestFileName;
    // An empty optional means the kind names no stage this runtime can build.
    auto stageKind = WhisperLayout::stageForKind(manifest.kind);
    if (!stageKind) {
        throw ModelError(ModelError::Kind::unsupported, "Unsupported model kind \"" +
                                                            manifest.kind + "\" in " +
                                                            manifestFile.string());
    }
    WhisperDimensions dims = WhisperDimensions::readFrom(manifest, manifestFile.string());
    WhisperLayout::PrefillSizes prefill;
    // Only the context-prefill stage reads these three sizes; other stages pass prefill at its
    // defaults to the layout functions.
    if (*stageKind == WhisperStage::textDecoderContextPrefill) {
        auto read = [&](const char* name, int64_t& into) {
            auto value = manifest.integer(name);
            // Each must be a single integer (integer() returns nothing for a missing name or a
            // list) in 1 to 1 << 24; e.g. 0, a negative value or a two-element list all fail.
            if (!value || *value <= 0 || *value > (1 << 24)) {
                throw ModelError(ModelError::Kind::invalidFormat,
                                 "Invalid model file " + manifestFile.string() +
                                     ": hyper-parameter \"" + name +
                                     "\" is missing or out of range");
            }
            into = *value;
        };
        read("prefill_first_language_token", prefill.firstLanguageToken);
        read("prefill_languages", prefill.languages);
        read("prefill_length", prefill.length);
    }
    // The text decoder stage requires nAudioState to equal nTextState; a manifest where they
    // differ is rejected before any shapes are compared.
    if (*stageKind == WhisperStage::textDecoder && dims.nAudioState != dims.nTextState) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Invalid model file " + manifestFile.string() +
                             ": the decoder width differs from the encoder width");
    }
    // Both lists are compared with what WhisperLayout derives from this stage and these
    // dimensions, so the manifest cannot declare shapes the network would not accept.
    checkFeatures(manifest.inputs, WhisperLayout::inputs(*stageKind, dims, prefill), "inputs",
                  manifestFile);
    checkFeatures(manifest.outputs, WhisperLayout::outputs(*stageKind, dims, prefill), "outputs",
                  manifestFile);
    // Every tensor the network reads, as the network takes it.
    const std::filesystem::path weightsFile = folder / ModelManifest::kWeightsFileName;
    // Only the throwing matters here: each returned entry is discarded.
    for (const auto& [name, shape] : WhisperLayout::weights(*stageKind, dims, prefill))
        WeightFile::entry(weightsFile, manifest, name, shape);
    // The file itself is opened only to be read, after these checks.
    std::error_code error;
    // status() with an error code does not throw, so a missing file becomes a notFound ModelError
    // rather than a filesystem exception.
    const auto status = std::filesystem::status(weightsFile, error);
    if (!std::filesystem::exists(status)) {
        throw ModelError(ModelError::Kind::notFound,
                         "Model weights not found: " + weightsFile.string());
    }
    // A directory or other non-regular file at this path is a format error, not notFound.
    if (!std::filesystem::is_regular_file(status)) {
        throw ModelError(ModelError::Kind::invalidFormat,
                         "Model weights are not a regular file: " + weightsFile.string());
    }
    // The file's size is passed so the manifest's weight entries are compared with the real length
    // without reading the weights.
    WeightFile::checkWeightLayout(weightsFile, manifest,
                                  std::filesystem::file_size(weightsFile, error));
    return {std::move(manifest), *stageKind, dims, prefill};
}

} // namespace

// Runs exactly the checks load() makes and keeps only the manifest.
ModelManifest Model::check(const std::filesystem::path& folder) {
    return checked(folder).manifest;
}

std::shared_ptr<Model> Model::load(const std::filesystem::path& folder,
                                   const ModelConfiguration& configuration) {
    // load() repeats every check, so a folder that passed check() earlier is verified again here.
    CheckedModel model = checked(folder);
    const ModelManifest& manifest = model.manifest;
    const WhisperDimensions& dims = model.dims;
    const WhisperLayout::PrefillSizes& prefill = model.prefill;

    // The text decoder reads its weights streamed, every other stage per prediction; this
    // WeightFile is handed to the stage constructor below.
    WeightFile weights(folder / ModelManifest::kWeightsFileName, manifest,
                       model.stage == WhisperStage::textDecoder
                           ? WeightFile::Reading::streamed
                           : WeightFile::Reading::perPrediction);
    auto impl = std::make_unique<Impl>();
    // Each stage kind has its own Stage class; only the context-prefill stage also takes the
    // prefill sizes.
    switch (model.stage) {
    case WhisperStage::melSpectrogram:
        impl->stage = std::make_unique<MelSpectrogramStage>(dims, weights);
        break;
    case WhisperStage::audioEncoder:
        impl->stage = std::make_unique<AudioEncoderStage>(dims, weights);
        break;
    case WhisperStage::textDecoder:
        impl->stage = std::make_unique<TextDecoderStage>(dims, weights);
        break;
    case WhisperStage::textDecoderContextPrefill:
        impl->stage = std::make_unique<ContextPrefillStage>(dims, prefill, weights);
        break;
    }
    impl->folder = folder;
    impl->configuration = configuration;
    // Keyed by name; readFeatures rejects duplicate names, so no entry overwrites another.
    for (const FeatureDescription& feature : manifest.inputs) {
        impl->description.inputDescriptionsByName[feature.name] = feature;
    }
    for (const FeatureDescription& feature : manifest.outputs) {
        impl->description.outputDescriptionsByName[feature.name] = feature;
    }
    impl->description.metadata["kind"] = manifest.kind;
    // The folder's last path component, e.g. "Encoder.mlmodelc" for a folder at
    // models/Encoder.mlmodelc.
    impl->description.metadata["name"] = folder.filename().string();
    // Plain new is needed because the constructor is private, which make_shared cannot reach.
    return std::shared_ptr<Model>(new Model(std::move(impl)));
}

const ModelDescription& Model::description() const {
    return impl_->description;
}

const ModelConfiguration& Model::configuration() const {
    return impl_->configuration;
}

const std::filesystem::path& Model::folder() const {
    return impl_->folder;
}

std::shared_ptr<FeatureProvider> Model::prediction(const FeatureProvider& input,
                                                   const PredictionOptions& options) const {
    std::map<std::string, MultiArray> arrays;
    // Only declared inputs are looked at, so extra features in input are ignored. isOptional is
    // not consulted, so an input marked optional is still required. Checks run as presence, valid
    // multi-array, shape, then element type; the first failure throws invalidInput.
    for (const auto& [inputName, description] : impl_->description.inputDescriptionsByName) {
        const std::string& name = inputName; // a plain reference lambdas may capture
        auto fail = [&](const std::string& problem) {
            throw ModelError(ModelError::Kind::invalidInput, "Input \"" + name + "\" " + problem);
        };
        std::optional<FeatureValue> value = input.featureValue(name);
        if (!value) fail("is missing");
        std::optional<MultiArray> array = value->multiArrayValue();
        if (!array || !array->isValid()) fail("must be a multi-array");
        const MultiArrayConstraint& constraint = *description.multiArrayConstraint;
        if (array->shape() != constraint.shape) {
            fail("has shape " + shapeText(array->shape()) + " but the model takes " +
                 shapeText(constraint.shape));
        }
        if (array->dataType() != constraint.dataType) {
            fail("has element type " + std::string(elementTypeName(array->dataType())) +
                 " but the model takes " + std::string(elementTypeName(constraint.dataType)));
        }
        // The networks read contiguous memory; a strided view is gathered first.
        arrays.emplace(name, array->isContiguous() ? *array : array->copy());
    }
    // run() receives only contiguous arrays keyed by the declared input names; the names in its
    // returned map become the output feature names.
    std::map<std::string, MultiArray> outputs = impl_->stage->run(arrays, options);
    auto result = std::make_shared<DictionaryFeatureProvider>();
    // Arrays are moved into the provider, since outputs is discarded on return.
    for (auto& [name, array] : outputs)
        result->set(name, FeatureValue(std::move(array)));
    return result;
}

} // namespace platform::ml
