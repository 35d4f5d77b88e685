/*
 * Builds model-support tables from rows or JSON, merges a repository's rows with the built-in
 * fallback table, and picks a device's models by identifier prefix. The constructor is the only
 * place that sets derived state: it optionally merges, then fills knownModels, defaultSupport and
 * each row's disabled list, so every table, whether parsed or built in, goes through it.
 * fromJsonValue reads rows and hands them to that constructor; toJsonValue writes back only the
 * stored fields. The fallback table is built once on first use and is itself constructed without
 * merging.
 */
#include "murmex/catalog/ModelSupportConfig.h"

#include "murmex/base/JsonCoding.h"
#include "platform/text/Utf8.h"
#include "tessary_core/ArrayExtensions.h"
#include "tessary_core/Logging.h"

#include <unordered_set>

namespace murmex {

namespace {

// The default model of defaultSupport, the entry used when no row's identifier is a prefix of the
// device identifier.
constexpr const char* kDefaultModel = "openai_whisper-base";

// Renders names as ["a", "b"] for the debug log only.
std::string listLiteral(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"' + items[i] + '"';
    }
    return text + "]";
}

// Copies a and then appends b, so a's items come first; duplicates are kept for the caller to
// remove.
std::vector<std::string> concatenated(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
    std::vector<std::string> result = a;
    result.insert(result.end(), b.begin(), b.end());
    return result;
}

} // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> rows, bool includeFallback)
    : repoName(std::move(repoName)), repoVersion(std::move(repoVersion)) {
    // The substring test turns the merge on when the repository name is contained in the fallback
    // name, such as "murmex-coreml" inside "murmex-coreml-fallback". For other names the rows are
    // kept as given.
    const bool merge = includeFallback && Constants::fallbackModelSupportConfig().repoName.find(
                                              this->repoName) != std::string::npos;
    deviceSupports =
        merge ? mergeDeviceSupport(rows, Constants::fallbackModelSupportConfig().deviceSupports)
              : std::move(rows);

    // knownModels comes from the rows after any merge, so folders that only the fallback rows list
    // are known too.
    std::vector<std::string> allSupported;
    for (const DeviceSupport& row : deviceSupports) {
        allSupported.insert(allSupported.end(), row.models.supported.begin(),
                            row.models.supported.end());
    }
    knownModels = tessary::orderedSet(allSupported);
    // With no identifiers, this row can never win a prefix match. modelSupport returns it only
    // when nothing matches, and it supports every known folder.
    defaultSupport = DeviceSupport{std::nullopt, {}, ModelSupport{kDefaultModel, knownModels, {}}};

    // disabled is cleared and rebuilt here, after knownModels exists, so any value a caller passed
    // in is replaced. For example, known [tiny, base, small] and a row supporting [tiny] give
    // disabled [base, small], in known-model order.
    for (DeviceSupport& row : deviceSupports) {
        std::unordered_set<std::string> supported(row.models.supported.begin(),
                                                  row.models.supported.end());
        row.models.disabled.clear();
        for (const std::string& model : knownModels) {
            if (!supported.count(model)) row.models.disabled.push_back(model);
        }
    }
}

std::vector<DeviceSupport>
ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                       const std::vector<DeviceSupport>& fallback) {
    // Collects every identifier of every document row. A fallback row is dropped below if any
    // single one of its identifiers appears anywhere in the document.
    std::unordered_set<std::string> remoteIdentifiers;
    for (const DeviceSupport& row : remote)
        remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());

    std::vector<DeviceSupport> merged;
    for (const DeviceSupport& row : remote) {
        std::unordered_set<std::string> own(row.identifiers.begin(), row.identifiers.end());
        const DeviceSupport* match = nullptr;
        // Matching is by exact identifier equality, not by prefix, and the first fallback row in
        // fallback order wins.
        for (const DeviceSupport& candidate : fallback) {
            for (const std::string& identifier : candidate.identifiers) {
                if (own.count(identifier)) {
                    match = &candidate;
                    break;
                }
            }
            if (match) break;
        }
        // The document row keeps its chips, identifiers and default model. Only its supported list
        // is widened: document folders first, then the fallback folders not already listed. For
        // example, a row for "Mac14" supporting [A] picks up the "M2, M3, M4" fallback row and
        // ends up with A followed by that row's folders.
        DeviceSupport result = row;
        if (match) {
            result.models = ModelSupport{
                row.models.defaultModel,
                tessary::orderedSet(concatenated(row.models.supported, match->models.supported)),
                {}};
        }
        merged.push_back(std::move(result));
    }
    // Fallback rows come after all document rows. Because modelSupport keeps the first row on
    // equal-length prefixes, a document row wins such a tie over an appended fallback row.
    for (const DeviceSupport& row : fallback) {
        bool mentioned = false;
        for (const std::string& identifier : row.identifiers)
            mentioned = mentioned || remoteIdentifiers.count(identifier);
        if (!mentioned) merged.push_back(row);
    }
    return merged;
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    size_t bestLength = 0;
    // Every identifier of every row is tried, and the longest prefix wins, measured in code
    // points. For example, "iPad13,16" is prefixed by both "iPad13,1" (A14 row, 8 code points) and
    // "iPad13,16" (M1 row, 9), so the M1 row is chosen.
    for (const DeviceSupport& row : deviceSupports) {
        for (const std::string& identifier : row.identifiers) {
            if (!deviceIdentifier.starts_with(identifier)) continue;
            size_t length = platform::text::codePointCount(identifier);
            if (!best || length > bestLength) {
                best = &row;
                bestLength = length;
            }
        }
    }
    if (best) {
        TESSARY_LOGF(debug, "Matched {} to devices: {}", deviceIdentifier,
                     listLiteral(best->identifiers));
        // Returns a copy of the row's models, its disabled list included.
        return best->models;
    }
    tessary::Logging::infof("No device support found for {}, using default", deviceIdentifier);
    return defaultSupport.models;
}

ModelSupportConfig ModelSupportConfig::fromJsonValue(yyjson_val* o) {
    using namespace json;
    expectObject(o, "ModelSupportConfig");
    std::string name = toString(member(o, "name"), "name");
    std::string version = toString(member(o, "version"), "version");
    auto rows =
        toArray<DeviceSupport>(member(o, "device_support"), "device_support", [](yyjson_val* row) {
            expectObject(row, "device_support");
            DeviceSupport device;
            // chips is the only optional member; when it is absent, the row keeps an empty chips
            // value.
            if (yyjson_val* chips = optionalMember(row, "chips"))
                device.chips = toString(chips, "chips");
            device.identifiers = toStrings(member(row, "identifiers"), "identifiers");
            yyjson_val* models = member(row, "models");
            expectObject(models, "models");
            device.models.defaultModel = toString(member(models, "default"), "default");
            device.models.supported = toStrings(member(models, "supported"), "supported");
            return device;
        });
    // Passing true applies the fallback merge when the name qualifies. The constructor then
    // derives knownModels, defaultSupport and disabled from the parsed rows.
    return ModelSupportConfig(std::move(name), std::move(version), std::move(rows), true);
}

yyjson_mut_val* ModelSupportConfig::toJsonValue(json::Writer& w) const {
    auto strings = [&w](const std::vector<std::string>& items) {
        return w.arrayOf(items, [&w](const std::string& item) { return w.string(item); });
    };
    yyjson_mut_val* o = w.object();
    w.add(o, "name", w.string(repoName));
    w.add(o, "version", w.string(repoVersion));
    // Rows are written as held, after any merge, so a document that is read and written again
    // contains the appended fallback rows and the widened supported lists.
    w.add(o, "device_support", w.arrayOf(deviceSupports, [&](const DeviceSupport& row) {
        yyjson_mut_val* device = w.object();
        // Absent chips are left out rather than written as null, matching the reader's optional
        // member.
        if (row.chips) w.add(device, "chips", w.string(*row.chips));
        w.add(device, "identifiers", strings(row.identifiers));
        yyjson_mut_val* models = w.object();
        w.add(models, "default", w.string(row.models.defaultModel));
        w.add(models, "supported", strings(row.models.supported));
        w.add(device, "models", models);
        return device;
    }));
    return o;
}

ModelSupportConfig ModelSupportConfig::fromJson(std::string_view text) {
    return json::decodeDocument<ModelSupportConfig>(text);
}

std::string ModelSupportConfig::toJson(bool pretty) const {
    return json::encodeDocument(*this, pretty);
}

namespace Constants {

namespace {

// s1 to s5 are the supported lists shared by the rows below; the "A16, A17 Pro, A18" row and the
// "A15" row both use s2.
ModelSupportConfig makeFallbackModelSupportConfig() {
    const std::vector<std::string> s1{"openai_whisper-base", "openai_whisper-base.en",
                                      "openai_whisper-tiny", "openai_whisper-tiny.en"};
    const std::vector<std::string> s2{"openai_whisper-tiny",
                                      "openai_whisper-tiny.en",
                                      "openai_whisper-base",
                                      "openai_whisper-base.en",
                                      "openai_whisper-small",
                                      "openai_whisper-small.en",
                                      "openai_whisper-large-v2_949MB",
                                      "openai_whisper-large-v2_turbo_955MB",
                                      "openai_whisper-large-v3_947MB",
                                      "openai_whisper-large-v3_turbo_954MB",
                                      "distil-whisper_distil-large-v3_594MB",
                                      "distil-whisper_distil-large-v3_turbo_600MB",
                                      "openai_whisper-large-v3-v20240930_626MB",
                                      "openai_whisper-large-v3-v20240930_turbo_632MB"};
    const std::vector<std::string> s3{"openai_whisper-tiny",
                                      "openai_whisper-tiny.en",
                                      "openai_whisper-base",
                                      "openai_whisper-base.en",
                                      "openai_whisper-small",
                                      "openai_whisper-small.en",
                                      "openai_whisper-large-v2",
                                      "openai_whisper-large-v2_949MB",
                                      "openai_whisper-large-v3",
                                      "openai_whisper-large-v3_947MB",
                                      "distil-whisper_distil-large-v3",
                                      "distil-whisper_distil-large-v3_594MB",
                                      "openai_whisper-large-v3-v20240930_626MB"};
    const std::vector<std::string> s4{"openai_whisper-tiny",
                                      "openai_whisper-tiny.en",
                                      "openai_whisper-base",
                                      "openai_whisper-base.en",
                                      "openai_whisper-small",
                                      "openai_whisper-small.en",
                                      "openai_whisper-large-v2",
                                      "openai_whisper-large-v2_949MB",
                                      "openai_whisper-large-v2_turbo",
                                      "openai_whisper-large-v2_turbo_955MB",
                                      "openai_whisper-large-v3",
                                      "openai_whisper-large-v3_947MB",
                                      "openai_whisper-large-v3_turbo",
                                      "openai_whisper-large-v3_turbo_954MB",
                                      "distil-whisper_distil-large-v3",
                                      "distil-whisper_distil-large-v3_594MB",
                                      "distil-whisper_distil-large-v3_turbo",
                                      "distil-whisper_distil-large-v3_turbo_600MB",
                                      "openai_whisper-large-v3-v20240930",
                                      "openai_whisper-large-v3-v20240930_turbo",
                                      "openai_whisper-large-v3-v20240930_626MB",
                                      "openai_whisper-large-v3-v20240930_turbo_632MB"};
    const std::vector<std::string> s5{"openai_whisper-tiny",  "openai_whisper-tiny.en",
                                      "openai_whisper-base",  "openai_whisper-base.en",
                                      "openai_whisper-small", "openai_whisper-small.en"};

    std::vector<DeviceSupport> rows{
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         {"openai_whisper-tiny", s1}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         {"openai_whisper-base", s2}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
          "MacBookAir10,1", "Macmini9,1",     "iMac21,1",       "iMac21,2",       "Mac13",
          "iPad13,4",       "iPad13,5",       "iPad13,6",       "iPad13,7",       "iPad13,8",
          "iPad13,9",       "iPad13,10",      "iPad13,11",      "iPad13,16",      "iPad13,17"},
         {"openai_whisper-large-v3-v20240930_626MB", s3}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8",
          "iPad14,9", "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
         {"openai_whisper-large-v3-v20240930", s4}},
        {"A14",
         {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
         {"openai_whisper-base", s5}},
        {"A15", {"iPhone14", "iPad14,1", "iPad14,2"}, {"openai_whisper-base", s2}},
    };
    // includeFallback must be false here, because the merge would call
    // fallbackModelSupportConfig() while its static is still being initialized by this very call.
    return ModelSupportConfig("murmex-coreml-fallback", "0.4", std::move(rows), false);
}

} // namespace

// A function-local static, so the table is built once on first call, with initialization made
// thread-safe by the language, and lives until program exit.
const ModelSupportConfig& fallbackModelSupportConfig() {
    static const ModelSupportConfig config = makeFallbackModelSupportConfig();
    return config;
}

// Returns a reference into that static table, valid for the whole program.
const std::vector<std::string>& knownModels() {
    return fallbackModelSupportConfig().knownModels;
}

} // namespace Constants

} // namespace murmex
