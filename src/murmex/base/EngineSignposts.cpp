/*
 * Gives each engine area one shared signposter and thin helpers to open and close intervals on it.
 * Each signposter is a function-local static, built once on first call with initialization made
 * thread-safe by the language, and carries its category into its debug-log sink.
 */
#include "murmex/base/EngineSignposts.h"

#include "tessary_core/Logging.h"

#include <string>

namespace murmex::Signposts {

namespace {

// The category is taken by value so the sink lambda can own a copy that outlives this call. Lines
// are written as "[category] line" at debug level, and the predicate reports whether debug logging
// is on.
platform::system::Signposter makeSignposter(std::string category) {
    return platform::system::Signposter(
        category, [] { return tessary::Logging::isEnabled(tessary::Logging::LogLevel::debug); },
        [category](std::string_view line) { tessary::Logging::debugf("[{}] {}", category, line); });
}

} // namespace

const platform::system::Signposter& AudioEncoding::signposter() {
    static const platform::system::Signposter signposter = makeSignposter("AudioEncoding");
    return signposter;
}

const platform::system::Signposter& FeatureExtractor::signposter() {
    static const platform::system::Signposter signposter = makeSignposter("FeatureExtractor");
    return signposter;
}

const platform::system::Signposter& TranscribeTask::signposter() {
    static const platform::system::Signposter signposter = makeSignposter("TranscribeTask");
    return signposter;
}

platform::system::SignpostInterval beginSignpost(std::string_view name,
                                                 const platform::system::Signposter& signposter) {
    return signposter.beginInterval(name);
}

void endSignpost(std::string_view name, platform::system::SignpostInterval& interval,
                 const platform::system::Signposter& signposter) {
    signposter.endInterval(name, interval);
}

} // namespace murmex::Signposts
