/*
 * Turns the engine's errors (WhisperError, ModelDownloadError, ModelError) into DescribedError,
 * pairing a debug text with a Russian text for the user. describingEngineErrors does this around a
 * live call and throws the adapted error. adaptedEngineError does the same for an exception
 * already stored in an exception_ptr. Errors of any other type pass through unchanged in both.
 */
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"

#include "halvex_zovuruv/core/ErrorText.h"
#include "platform/ml/ModelError.h"

namespace halvex {

namespace {

using Kind = murmex::WhisperError::Kind;

// Appends a full stop unless the text already ends in '.', '!' or '?': "timed out" becomes "timed
// out.". An empty text stays empty, so the download message then has an empty line between its
// address and its advice.
std::string withFullStop(std::string sentence) {
    if (!sentence.empty() && sentence.back() != '.' && sentence.back() != '!' &&
        sentence.back() != '?')
        sentence += '.';
    return sentence;
}

DescribedError described(const murmex::WhisperError& e) {
    // The case name and its message, as the enumeration prints itself;
    // message() rather than what(), which would log the message again.
    return DescribedError(std::string(murmex::WhisperError::kindName(e.kind())) + "(\"" +
                              e.message() + "\")",
                          engineErrorDescription(e.kind()));
}

DescribedError described(const ModelDownloadError& e) {
    return DescribedError(e.debugDescription(), modelDownloadFailureText(e));
}

// Every ModelError gets the same damaged-or-wrong-format text, whatever its kind; the runtime's
// own message goes only to the debug text.
DescribedError described(const platform::ml::ModelError& e) {
    return DescribedError(e.what(), "Модель распознавания не читается: её файлы повреждены или "
                                    "записаны в другом формате. Установи модель заново.");
}

// Returns whatever the call returns, so it serves both transcribe's string and loadModel's void.
// Exceptions of any other type leave it untouched.
template <typename Call> auto describingEngineErrors(Call&& call) {
    try {
        return call();
    } catch (const murmex::WhisperError& e) {
        throw described(e);
    } catch (const ModelDownloadError& e) {
        throw described(e);
    } catch (const platform::ml::ModelError& e) {
        throw described(e);
    }
}

} // namespace

std::string engineErrorDescription(murmex::WhisperError::Kind kind) {
    switch (kind) {
    case Kind::tokenizerUnavailable:
        return "Токенизатор модели распознавания не загрузился: проверь папку corvanetok рядом с "
               "моделью.";
    case Kind::modelsUnavailable:
        return "Модель распознавания не загрузилась: её файлы не найдены или неполны.";
    case Kind::prefillFailed:
        return "Не удалось подготовить декодер модели распознавания.";
    case Kind::audioProcessingFailed:
        return "Не удалось обработать записанный звук.";
    case Kind::decodingLogitsFailed:
    case Kind::decodingFailed:
        return "Сбой при расшифровке речи.";
    case Kind::segmentingFailed:
        return "Не удалось разбить речь на отрезки.";
    case Kind::loadAudioFailed:
        return "Не удалось прочитать звук.";
    case Kind::prepareDecoderInputsFailed:
        return "Не удалось подготовить данные для декодера модели распознавания.";
    case Kind::transcriptionFailed:
        return "Распознавание речи не удалось.";
    case Kind::microphoneUnavailable:
        return "Микрофон недоступен.";
    case Kind::initializationError:
        return "Движок распознавания не запустился.";
    }
    // Reached only when kind matches none of the cases above; it gives the general failure text.
    return "Распознавание речи не удалось.";
}

std::string modelDownloadFailureText(const ModelDownloadError& error) {
    return "Не удалось скачать модель распознавания с адреса " + error.url() + ".\n" +
           withFullStop(error.localizedDescription()) +
           "\nБез модели распознавание не работает. Адрес архива модели задаётся переменной "
           "окружения HALVEX_ZOVURUV_MODEL_URL; модель можно и установить вручную, как описано "
           "в README.";
}

// Rethrowing inside try lets the catch clauses sort the stored exception by type. Anything not
// recognised returns the same pointer it was given.
std::exception_ptr adaptedEngineError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const murmex::WhisperError& e) {
        return std::make_exception_ptr(described(e));
    } catch (const ModelDownloadError& e) {
        return std::make_exception_ptr(described(e));
    } catch (const platform::ml::ModelError& e) {
        return std::make_exception_ptr(described(e));
    } catch (...) {
        return error;
    }
}

ErrorAdaptingTranscriber::ErrorAdaptingTranscriber(std::shared_ptr<Transcriber> transcriber)
    : transcriber_(std::move(transcriber)) {}

// The lambda captures samples by reference; this is safe because it runs before transcribe
// returns.
std::string ErrorAdaptingTranscriber::transcribe(const std::vector<float>& samples) {
    return describingEngineErrors([&] { return transcriber_->transcribe(samples); });
}

void ErrorAdaptingTranscriber::loadModel() {
    // Loading goes through the engine's loadedMurmex; only its errors are adapted here.
    describingEngineErrors([&] { transcriber_->loadedMurmex(); });
}

} // namespace halvex
