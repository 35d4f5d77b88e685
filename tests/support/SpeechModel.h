#pragma once
// The project's small trained Russian speech model for tests: the model
// folder that the build converts from tests/fixtures/speech/checkpoint (CMake
// target "speech_model"), its tokenizer folder, and the held-back recordings
// with the sentences spoken in them. The model never heard these sentences
// in training.
//
// Test programs get ZV_SOURCE_DIR and ZV_BINARY_DIR from zv_tests(); add
// `add_dependencies(<tests> speech_model)` so the model is converted first.
//
//   #include "support/SpeechModel.h"
//   auto model = zvtest::speechModelFolder();
//   for (const auto& r : zvtest::speechRecordings()) transcribe(r.path) == r.text ...

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

struct SpeechRecording {
    std::filesystem::path path; // 16 kHz mono 16-bit WAV
    std::string text;           // the sentences spoken, in order, separated by blanks
};

/// The converted model folder: "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"
/// and "TextDecoder.mlmodelc".
inline std::filesystem::path speechModelFolder() {
    return std::filesystem::path(ZV_BINARY_DIR) / "fixtures" / "speech" / "model";
}

/// tokenizer.json and tokenizer_config.json of the multilingual Whisper vocabulary.
inline std::filesystem::path speechTokenizerFolder() {
    return std::filesystem::path(ZV_SOURCE_DIR) / "tests" / "fixtures" / "speech" / "tokenizer";
}

inline std::filesystem::path speechRecordingsFolder() {
    return std::filesystem::path(ZV_SOURCE_DIR) / "tests" / "fixtures" / "speech" / "recordings";
}

/// The held-back recordings of a table ("file<TAB>text" lines), in its order:
/// "texts.tsv" holds the training voices, "unseen-voices.tsv" voices, speeds
/// and pitches the model never heard.
inline std::vector<SpeechRecording> speechRecordings(const std::string& table = "texts.tsv") {
    const std::filesystem::path folder = speechRecordingsFolder();
    std::ifstream in(folder / table);
    if (!in) throw std::runtime_error("cannot read " + (folder / table).string());
    std::vector<SpeechRecording> recordings;
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        recordings.push_back({folder / line.substr(0, tab), line.substr(tab + 1)});
    }
    return recordings;
}

/// The words of a text, lower-cased (Latin and Cyrillic), without
/// punctuation and without special-token markers ("<|ru|>").
inline std::vector<std::string> speechWords(const std::string& text) {
    static const std::regex marker("<\\|[^|]*\\|>");
    const std::string plain = std::regex_replace(text, marker, " ");
    std::string lowered;
    for (size_t i = 0; i < plain.size(); ++i) {
        const auto c = static_cast<unsigned char>(plain[i]);
        if (c < 0x80) {
            lowered += std::isalnum(c) ? char(std::tolower(c)) : ' ';
        } else if (c == 0xD0 && i + 1 < plain.size()) {
            // Capital Cyrillic letters: А..П -> а..п, Р..Я -> р..я, Ё -> ё.
            const auto next = static_cast<unsigned char>(plain[++i]);
            if (next >= 0x90 && next <= 0x9F)
                lowered += {char(0xD0), char(next + 0x20)};
            else if (next >= 0xA0 && next <= 0xAF)
                lowered += {char(0xD1), char(next - 0x20)};
            else if (next == 0x81)
                lowered += {char(0xD1), char(0x91)};
            else
                lowered += {char(c), char(next)};
        } else {
            lowered += char(c);
        }
    }
    std::stringstream in(lowered);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

/// Word-level edit distance: substitutions, insertions and deletions.
inline size_t wordErrors(const std::vector<std::string>& reference,
                         const std::vector<std::string>& hypothesis) {
    std::vector<size_t> row(hypothesis.size() + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= reference.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= hypothesis.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[hypothesis.size()];
}

} // namespace zvtest
