/*
 * Runs one model prediction and takes a single multi-array output from it, inside a signpost
 * interval. Cancellation is checked before the interval opens, and a local guard ends the interval
 * on every exit path.
 */
#include "murmex/stages/SingleFeaturePrediction.h"

#include "murmex/base/EngineSignposts.h"
#include "platform/system/Cancellation.h"
#include "tessary_core/Logging.h"

namespace murmex {

std::optional<platform::ml::MultiArray>
predictSingleFeature(const platform::ml::Model& model, const platform::ml::FeatureProvider& input,
                     const std::string& outputName, std::string_view intervalName,
                     const platform::system::Signposter& signposter) {
    platform::system::checkCancellation();
    platform::system::SignpostInterval interval =
        Signposts::beginSignpost(intervalName, signposter);
    // Its destructor ends the interval on return or unwinding. It is declared after `interval`, so
    // it is destroyed first and its reference stays valid.
    struct EndInterval {
        std::string_view name;
        platform::system::SignpostInterval& interval;
        const platform::system::Signposter& signposter;
        ~EndInterval() { Signposts::endSignpost(name, interval, signposter); }
    } end{intervalName, interval, signposter};

    const auto output = model.prediction(input, platform::ml::PredictionOptions{});
    // Each step yields nothing if the step before it did. A failed prediction, an absent output
    // and a non-array value therefore all reach the same log line.
    auto value = output ? output->featureValue(outputName) : std::nullopt;
    auto array = value ? value->multiArrayValue() : std::nullopt;
    if (!array)
        tessary::Logging::errorf("Model output \"{}\" is missing or not a multi-array", outputName);
    return array;
}

} // namespace murmex
