/*
 * Checks that failures from the engine, the model download, audio files, the file system, memory
 * and other libraries reach the user in Russian while the log keeps the original error. The first
 * test makes the engine loader throw each WhisperError and expects both loadModel and transcribe
 * to raise a DescribedError that carries the kind and message for the log and a Russian sentence
 * as its what(). The DictationRoad fixture wires a real ErrorAdaptingTranscriber into a controller
 * built from fakes, runs one dictation by hand and returns the detail of its single alert.
 * latinWords then asserts that this detail holds no Latin-script words beyond those each case
 * allows.
 */
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"

#include "halvex_zovuruv/core/DictationController.h"
#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/core/Fakes.h"
#include "halvex_zovuruv/core/TextInserter.h"
#include "murmex/base/WhisperError.h"
#include "platform/audio/AudioFile.h"
#include "platform/ml/ModelError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <new>

namespace {

namespace fs = std::filesystem;
using murmex::WhisperError;

/// The Latin-script words of `text` once the `allowed` parts (addresses,
/// paths, names the user types) are taken out.
std::vector<std::string> latinWords(std::string text, const std::vector<std::string>& allowed) {
    // Every occurrence of each allowed part is erased before splitting. An empty part is skipped
    // because find("") matches at 0 every time, so erasing nothing would loop forever.
    for (const auto& part : allowed)
        for (size_t at; !part.empty() && (at = text.find(part)) != std::string::npos;)
            text.erase(at, part.size());
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word. Any non-letter ends a word, so "see README now"
    // with {"README"} allowed gives {"see", "now"}. The cast keeps the bytes of Cyrillic UTF-8
    // from reaching isalpha as negative values.
    for (char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

TEST(ErrorAdaptingTranscriber, EngineErrorsKeepTheirCaseAndMessageForTheLogAndReadInRussian) {
    const std::vector<std::pair<WhisperError, std::string>> cases = {
        {WhisperError::modelsUnavailable("Models are missing"),
         "Модель распознавания не загрузилась: её файлы не найдены или неполны."},
        {WhisperError::tokenizerUnavailable(),
         "Токенизатор модели распознавания не загрузился: проверь папку corvanetok рядом с "
         "моделью."},
        {WhisperError::transcriptionFailed("Encoder output is nil"),
         "Распознавание речи не удалось."},
        {WhisperError::decodingFailed("Language detection failed"), "Сбой при расшифровке речи."},
        {WhisperError::loadAudioFailed("Cannot open audio file x: Invalid data"),
         "Не удалось прочитать звук."},
        {WhisperError::microphoneUnavailable("No input"), "Микрофон недоступен."},
        {WhisperError::initializationError("bad config"), "Движок распознавания не запустился."},
    };
    for (const auto& [error, russian] : cases) {
        // The loader captures its own copy of the case's error and throws it whenever it is
        // called. Both loadModel and transcribe are expected to surface it as the adapted error.
        auto transcriber = std::make_shared<halvex::Transcriber>(
            [error = error]() -> std::shared_ptr<murmex::Murmex> { throw error; });
        halvex::ErrorAdaptingTranscriber adapter(transcriber);
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0) {
                    adapter.loadModel();
                } else {
                    adapter.transcribe(std::vector<float>(160, 0.0f));
                }
                ADD_FAILURE() << "no error";
            } catch (const halvex::DescribedError& e) {
                // The log form is the kind's name followed by the message in quotes and
                // parentheses, e.g. the kind of modelsUnavailable then ("Models are missing").
                EXPECT_EQ(e.debugDescription(), std::string(WhisperError::kindName(error.kind())) +
                                                    "(\"" + error.message() + "\")");
                EXPECT_EQ(e.what(), russian);
            }
        }
    }
    // Every case has a description of its own words, none of them Latin.
    for (int kind = 0; kind <= static_cast<int>(WhisperError::Kind::initializationError); ++kind) {
        // Kind values 0 through initializationError are walked, so kinds with no case above are
        // checked too. The folder name corvanetok is the only Latin word allowed.
        const std::string text = halvex::engineErrorDescription(WhisperError::Kind(kind));
        EXPECT_FALSE(text.empty()) << kind;
        EXPECT_EQ(latinWords(text, {"corvanetok"}), std::vector<std::string>{}) << text;
    }
}

/// The dictation controller over the real adapter and transcriber, whose
/// engine load fails as `loader` says; the alert of one dictation.
class DictationRoad : public ::testing::Test {
protected:
    // Each call builds fresh fakes, so alerts from one case never reach the next.
    std::string alertOfOneDictation(halvex::Transcriber::EngineLoader loader) {
        using namespace zvtest;
        auto clock = std::make_shared<FakeClock>();
        auto mainThread = std::make_shared<ManualMainThread>();
        auto background = std::make_shared<ManualBackground>();
        auto events = std::make_shared<std::vector<std::string>>();
        auto workspace = std::make_shared<FakeWorkspace>(events);
        auto clipboard = std::make_shared<FakeClipboard>(events);
        auto alerts = std::make_shared<FakeAlerts>(events);
        auto inserter = std::make_shared<halvex::TextInserter>(halvex::TextInserter::Backends{
            clipboard, workspace, std::make_shared<FakeKeystrokes>(events, clipboard),
            std::make_shared<FakeTrust>(), alerts, mainThread});
        auto controller = halvex::DictationController::create(
            {std::make_shared<FakeRecorder>(),
             std::make_shared<halvex::ErrorAdaptingTranscriber>(
                 std::make_shared<halvex::Transcriber>(std::move(loader))),
             inserter, std::make_shared<FakeResultWindow>(), std::make_shared<FakeProcessor>(),
             std::make_shared<FakeRecords>(), alerts, workspace, mainThread, background, clock});
        // The first toggle starts the recording and the second stops it. The background queue then
        // runs the transcription. The main-thread queue is drained twice so that tasks posted
        // during the first drain also run before the alerts are counted.
        controller->toggle();
        controller->toggle();
        background->runAll();
        mainThread->runPending();
        mainThread->runPending();
        // Exactly one alert is expected. Otherwise an empty string is returned, which then fails
        // the caller's prefix check as well.
        if (alerts->shown.size() != 1) {
            ADD_FAILURE() << alerts->shown.size() << " alerts";
            return {};
        }
        return alerts->shown[0].informativeText;
    }

    void SetUp() override {
        // All three variables are saved if set. Data and log are pointed into the fixture's
        // temporary folder. The model address is left to each test.
        for (const char* name : {"XDG_DATA_HOME", "HALVEX_ZOVURUV_LOG", "HALVEX_ZOVURUV_MODEL_URL"})
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
        ::setenv("HALVEX_ZOVURUV_LOG", (work / "log").c_str(), 1);
    }
    void TearDown() override {
        // All three are unset first, so a variable that had no value before the test is left unset
        // rather than keeping the test's value.
        for (const char* name : {"XDG_DATA_HOME", "HALVEX_ZOVURUV_LOG", "HALVEX_ZOVURUV_MODEL_URL"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    platform::system::TemporaryDirectory work{"zv-road-"};
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(DictationRoad, NoAlertHoldsALibrarysOwnWords) {
    zvtest::LocalHttpServer server;
    server.setRoute("/model.tar.gz", 404, "Not Found");
    const std::string missingAudio = (work / "missing.wav").string();
    const std::string logFile = (work / "log").string();
    // The download cases run the real download, whose address comes from HALVEX_ZOVURUV_MODEL_URL
    // as each case sets it below.
    auto downloading = [] { halvex::Transcriber::ensureModelDownloaded(); };
    struct Case {
        const char* name;
        std::string modelURL; ///< empty: the download is not reached
        std::function<void()> load;
        std::vector<std::string> allowed; ///< what the alert may name in Latin script
    };
    // The three download cases are a loopback port expected to refuse the connection, a local
    // server answering 404, and an address that does not parse.
    const std::vector<Case> cases = {
        {"a closed model address",
         "http://127.0.0.1:1/model.tar.gz",
         downloading,
         {"http://127.0.0.1:1/model.tar.gz", "HALVEX_ZOVURUV_MODEL_URL", "README"}},
        {"a model server answering 404",
         server.url("/model.tar.gz"),
         downloading,
         {server.url("/model.tar.gz"), "HTTP", "HALVEX_ZOVURUV_MODEL_URL", "README"}},
        {"a model address that is no address",
         "htp:/model",
         downloading,
         {"htp:/model", "HALVEX_ZOVURUV_MODEL_URL", "README"}},
        {"the engine",
         "",
         [] { throw WhisperError::modelsUnavailable("Model file not found"); },
         {}},
        {"the model runtime",
         "",
         [] {
             throw platform::ml::ModelError(platform::ml::ModelError::Kind::invalidFormat,
                                            "weights.bin is shorter than its manifest says");
         },
         {}},
        {"an audio file",
         "",
         [&] { platform::audio::AudioFile::open(missingAudio); },
         {missingAudio}},
        {"the file system",
         "",
         [] {
             throw fs::filesystem_error("cannot create directories",
                                        std::make_error_code(std::errc::no_space_on_device));
         },
         {}},
        {"memory", "", [] { throw std::bad_alloc(); }, {}},
        {"another library",
         "",
         [] { throw std::runtime_error("Invalid JSON: unexpected '}'"); },
         {logFile}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.modelURL.empty()) {
            ::unsetenv("HALVEX_ZOVURUV_MODEL_URL");
        } else {
            ::setenv("HALVEX_ZOVURUV_MODEL_URL", c.modelURL.c_str(), 1);
        }
        // If the case's step returns without throwing, the logic_error still turns the load into a
        // failure, so every case yields an alert.
        const std::string alert =
            alertOfOneDictation([load = c.load]() -> std::shared_ptr<murmex::Murmex> {
                load();
                throw std::logic_error("loaded");
            });
        // rfind with position 0 returns 0 only when the alert starts with the prefix.
        EXPECT_EQ(alert.rfind("Ошибка распознавания: ", 0), 0u) << alert;
        EXPECT_EQ(latinWords(alert, c.allowed), std::vector<std::string>{}) << alert;
    }
}

TEST_F(DictationRoad, AFailedModelDownloadSaysFromWhereAndHowToSetTheAddress) {
    ::setenv("HALVEX_ZOVURUV_MODEL_URL", "http://127.0.0.1:1/model.tar.gz", 1);
    // The download is expected to throw before the nullptr is ever returned.
    const std::string alert = alertOfOneDictation([]() -> std::shared_ptr<murmex::Murmex> {
        halvex::Transcriber::ensureModelDownloaded();
        return nullptr;
    });
    EXPECT_EQ(alert, "Ошибка распознавания: Не удалось скачать модель распознавания с адреса "
                     "http://127.0.0.1:1/model.tar.gz.\n"
                     "Нет соединения с сервером «127.0.0.1:1»: он недоступен или не принимает "
                     "подключения.\n"
                     "Без модели распознавание не работает. Адрес архива модели задаётся "
                     "переменной окружения HALVEX_ZOVURUV_MODEL_URL; модель можно и установить "
                     "вручную, как описано в README.");
    // The log and the command line keep the transfer's own error.
    try {
        // A Transcriber built with no loader is expected to fail on the same download, since the
        // address variable is still set.
        halvex::ErrorAdaptingTranscriber(std::make_shared<halvex::Transcriber>()).loadModel();
        ADD_FAILURE() << "no error";
    } catch (const halvex::DescribedError& e) {
        // The log form begins with the transfer error's domain and code and its Russian text. The
        // transfer library's own words follow in parentheses and are checked next.
        EXPECT_EQ(e.debugDescription().rfind("Error Domain=platform.net.Http Code=7 \"Нет "
                                             "соединения с сервером «127.0.0.1:1»",
                                             0),
                  0u)
            << e.debugDescription();
        EXPECT_NE(e.debugDescription().find("(The request to http://127.0.0.1:1/model.tar.gz "
                                            "failed: Couldn't connect to server)"),
                  std::string::npos)
            << e.debugDescription();
    }
}

} // namespace
