/*
 * Holds the engine's fixed lookup tables: language names mapped to short codes, the set of those
 * codes, and a built-in model-support table that pairs device identifiers with a default model and
 * the models listed for them. Each table is a function-local static, built on its first call and
 * then shared by reference for the rest of the program, so callers never copy it and may keep the
 * returned reference. languageCodes is derived from languages, and knownModels reads its list out
 * of the built-in table, so editing either source table changes what those two return.
 */
#include "murmex/core/Constants.h"

#include "murmex/core/ModelSupportConfig.h"

namespace murmex::Constants {

// Keys are lower-case full names, including aliases such as "castilian" or "mandarin" that share a
// code with another entry, so one code can have several names. The map compares keys exactly, so a
// lookup only matches the lower-case spelling.
const std::unordered_map<std::string, std::string>& languages() {
    // Built once, on the first call; C++ makes this initialization safe when several threads make
    // that first call at the same time. If a name were listed twice, the map would keep only its
    // first pair.
    static const std::unordered_map<std::string, std::string> table{
        {"english", "en"},     {"chinese", "zh"},    {"german", "de"},
        {"spanish", "es"},     {"russian", "ru"},    {"korean", "ko"},
        {"french", "fr"},      {"japanese", "ja"},   {"portuguese", "pt"},
        {"turkish", "tr"},     {"polish", "pl"},     {"catalan", "ca"},
        {"dutch", "nl"},       {"arabic", "ar"},     {"swedish", "sv"},
        {"italian", "it"},     {"indonesian", "id"}, {"hindi", "hi"},
        {"finnish", "fi"},     {"vietnamese", "vi"}, {"hebrew", "he"},
        {"ukrainian", "uk"},   {"greek", "el"},      {"malay", "ms"},
        {"czech", "cs"},       {"romanian", "ro"},   {"danish", "da"},
        {"hungarian", "hu"},   {"tamil", "ta"},      {"norwegian", "no"},
        {"thai", "th"},        {"urdu", "ur"},       {"croatian", "hr"},
        {"bulgarian", "bg"},   {"lithuanian", "lt"}, {"latin", "la"},
        {"maori", "mi"},       {"malayalam", "ml"},  {"welsh", "cy"},
        {"slovak", "sk"},      {"telugu", "te"},     {"persian", "fa"},
        {"latvian", "lv"},     {"bengali", "bn"},    {"serbian", "sr"},
        {"azerbaijani", "az"}, {"slovenian", "sl"},  {"kannada", "kn"},
        {"estonian", "et"},    {"macedonian", "mk"}, {"breton", "br"},
        {"basque", "eu"},      {"icelandic", "is"},  {"armenian", "hy"},
        {"nepali", "ne"},      {"mongolian", "mn"},  {"bosnian", "bs"},
        {"kazakh", "kk"},      {"albanian", "sq"},   {"swahili", "sw"},
        {"galician", "gl"},    {"marathi", "mr"},    {"punjabi", "pa"},
        {"sinhala", "si"},     {"khmer", "km"},      {"shona", "sn"},
        {"yoruba", "yo"},      {"somali", "so"},     {"afrikaans", "af"},
        {"occitan", "oc"},     {"georgian", "ka"},   {"belarusian", "be"},
        {"tajik", "tg"},       {"sindhi", "sd"},     {"gujarati", "gu"},
        {"amharic", "am"},     {"yiddish", "yi"},    {"lao", "lo"},
        {"uzbek", "uz"},       {"faroese", "fo"},    {"haitian creole", "ht"},
        {"pashto", "ps"},      {"turkmen", "tk"},    {"nynorsk", "nn"},
        {"maltese", "mt"},     {"sanskrit", "sa"},   {"luxembourgish", "lb"},
        {"myanmar", "my"},     {"tibetan", "bo"},    {"tagalog", "tl"},
        {"malagasy", "mg"},    {"assamese", "as"},   {"tatar", "tt"},
        {"hawaiian", "haw"},   {"lingala", "ln"},    {"hausa", "ha"},
        {"bashkir", "ba"},     {"javanese", "jw"},   {"sundanese", "su"},
        {"cantonese", "yue"},  {"burmese", "my"},    {"valencian", "ca"},
        {"flemish", "nl"},     {"haitian", "ht"},    {"letzeburgesch", "lb"},
        {"pushto", "ps"},      {"panjabi", "pa"},    {"moldavian", "ro"},
        {"moldovan", "ro"},    {"sinhalese", "si"},  {"castilian", "es"},
        {"mandarin", "zh"},
    };
    return table;
}

// The distinct codes of the language table. Because several names share a code (for example
// "burmese" and "myanmar" both give "my"), the set has fewer entries than the map; a membership
// test here tells whether a string is a code the table knows.
const std::unordered_set<std::string>& languageCodes() {
    // The lambda runs only once, at the first call, and calling languages() inside it builds that
    // table first if it does not exist yet.
    static const std::unordered_set<std::string> codes = [] {
        std::unordered_set<std::string> result;
        for (const auto& [name, code] : languages())
            result.insert(code);
        return result;
    }();
    return codes;
}

namespace {

// Assembles the built-in device table. Each row pairs a label and a list of device identifiers
// with a default model and a model list for that group; in every row the default model also
// appears in its list.
ModelSupportConfig makeFallbackModelSupportConfig() {
    const std::vector<std::string> s1{"openai_whisper-base", "openai_whisper-base.en",
                                      "openai_whisper-tiny", "openai_whisper-tiny.en"};
    // The lists are defined once and then shared: the "A16, A17 Pro, A18" row and the "A15" row
    // both use this list, so editing it changes both groups.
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

    // Each row is {label, device identifiers, {default model, model list}}. Some identifiers are a
    // full code with a comma suffix ("iPad13,4") and others only a leading part ("Mac14",
    // "iPad15"); which form a new entry needs depends on how the support lookup compares
    // identifiers.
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
    // The rows vector is moved into the config, which leaves this local empty; the other three
    // arguments are fixed values of this built-in table.
    return ModelSupportConfig("murmex-coreml-fallback", "0.4", std::move(rows), false);
}

} // namespace

// The built-in device table, built by makeFallbackModelSupportConfig on the first call and kept
// for the program's lifetime, so the returned reference never dangles.
const ModelSupportConfig& fallbackModelSupportConfig() {
    static const ModelSupportConfig config = makeFallbackModelSupportConfig();
    return config;
}

// Reads the knownModels field of the built-in table, so it lists whatever that config records for
// these rows. The result is a reference into the static config and stays valid.
const std::vector<std::string>& knownModels() {
    return fallbackModelSupportConfig().knownModels;
}

} // namespace murmex::Constants
