/*
 * Writes a ChannelMode as a JSON object with one key naming its kind, whose inner object holds the
 * payload under "_0", reads that form back, and hashes a mode over every field the defaulted
 * equality compares.
 */
#include "murmex/audio/AudioInputConfig.h"

#include "murmex/base/HashCombine.h"
#include "murmex/base/JsonCoding.h"

namespace murmex {

namespace {
constexpr const char* specificKey = "specificChannel";
constexpr const char* sumKey = "sumChannels";
constexpr const char* payloadKey = "_0";
} // namespace

yyjson_mut_val* AudioInputConfig::ChannelMode::encode(json::Writer& writer) const {
    yyjson_mut_val* payload = writer.object();
    if (kind_ == Kind::specificChannel) {
        writer.add(payload, payloadKey, writer.integer(channel_));
    } else if (channels_) {
        writer.add(payload, payloadKey, writer.integers(*channels_));
    }
    yyjson_mut_val* result = writer.object();
    writer.add(result, kind_ == Kind::specificChannel ? specificKey : sumKey, payload);
    return result;
}

AudioInputConfig::ChannelMode AudioInputConfig::ChannelMode::decode(yyjson_val* value) {
    json::expectObject(value, "ChannelMode");
    yyjson_val* specific = yyjson_obj_get(value, specificKey);
    yyjson_val* sum = yyjson_obj_get(value, sumKey);
    // This is true when both keys or neither are present; other keys in the object are not
    // checked.
    if ((specific == nullptr) == (sum == nullptr)) {
        throw json::CodingError(json::CodingError::Kind::typeMismatch,
                                "Invalid number of keys found, expected one.");
    }
    if (specific) {
        json::expectObject(specific, specificKey);
        return specificChannel(json::toInt(json::member(specific, payloadKey), payloadKey));
    }
    json::expectObject(sum, sumKey);
    yyjson_val* list = json::optionalMember(sum, payloadKey);
    // A missing "_0" gives the absent-list mode, so an encoded absent list decodes back to an
    // absent list, not an empty one.
    if (!list) return sumChannels();
    return sumChannels(json::toIntegers(list, payloadKey));
}

} // namespace murmex

std::size_t std::hash<murmex::AudioInputConfig::ChannelMode>::operator()(
    const murmex::AudioInputConfig::ChannelMode& mode) const {
    std::size_t seed = 0;
    murmex::hashCombine(seed, int(mode.kind()));
    murmex::hashCombine(seed, mode.channel());
    // Hashing the presence flag keeps an absent list and an empty list apart, as operator== does.
    murmex::hashCombine(seed, mode.channels().has_value());
    if (mode.channels()) murmex::hashCombineRange(seed, *mode.channels());
    return seed;
}
