/*
 * Sends one system prompt and one user text to the messages API and returns the model's answer,
 * for both clean-up and translation. complete() reads the key and model from the user defaults on
 * every call and builds the JSON body with requestBody(). It then sends the request itself,
 * following only same-origin 307/308 redirects, all within one overall deadline. A 200 body goes
 * to answerText(). Any other status goes to errorMessage() or becomes "HTTP <status>". Each
 * failure reaches the caller as a ProcessorError with a user-facing text, except transport errors
 * it does not recognise, which are rethrown unchanged.
 */
#include "halvex_zovuruv/core/ClaudeDirectProcessor.h"

#include "halvex_zovuruv/core/ProcessorError.h"
#include "halvex_zovuruv/core/Settings.h"
#include "halvex_zovuruv/core/TextCounts.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Url.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <yyjson.h>

namespace halvex {

// The system prompt of process(): it asks for spelling, punctuation and paragraphs to be corrected
// and filler words removed, with meaning, style and language kept, and for nothing but the
// corrected text in the answer.
const char* const ClaudeDirectProcessor::kCleanupPrompt =
    "Ты — редактор надиктованного текста. Исправь орфографию и пунктуацию, убери "
    "слова-паразиты («ээ», «ну», «как бы», оговорки и повторы), аккуратно разбей на "
    "предложения и абзацы. Сохрани смысл, лексику, стиль и язык оригинала — не пересказывай "
    "и не сокращай. Ответь только исправленным текстом, без пояснений, предисловий и кавычек.";

namespace {

// The user-facing texts thrown as ProcessorError by complete() and the parsers below.
constexpr const char* kNoKey = "Не задан API-ключ. Открой меню приложения (значок в трее или окно "
                               "Halvex Zovuruv) → «API-ключ Claude…»";
constexpr const char* kBadKey =
    "API-ключ содержит недопустимые символы (перевод строки или другие управляющие "
    "символы). Задай его заново: меню приложения (значок в трее или окно Halvex Zovuruv) → "
    "«API-ключ Claude…»";
constexpr const char* kOffline =
    "Нет интернета — ИИ-действие недоступно. Сама диктовка работает офлайн.";
constexpr const char* kTimedOut =
    "ИИ-сервис не ответил вовремя — попробуй ещё раз позже. Сама диктовка работает офлайн.";
constexpr const char* kTooLarge =
    "ИИ-сервис прислал слишком длинный ответ — попробуй ещё раз позже. Сама диктовка работает "
    "офлайн.";
constexpr const char* kNoResponse = "Нет ответа от API";
constexpr const char* kUnexpectedFormat = "Неожиданный формат ответа API";
constexpr const char* kEmptyAnswer = "Модель вернула пустой ответ";

// One deleter for both the read-only and the mutable yyjson documents, so each unique_ptr below
// frees its document on every exit path, including a throw.
struct DocFree {
    void operator()(yyjson_doc* doc) const { yyjson_doc_free(doc); }
    void operator()(yyjson_mut_doc* doc) const { yyjson_mut_doc_free(doc); }
};

// Builds the JSON body of one request: model, a fixed max_tokens, the system prompt, an
// output_config with effort "low", and a messages array holding a single user message.
std::string requestBody(const std::string& model, const std::string& system,
                        const std::string& user) {
    std::unique_ptr<yyjson_mut_doc, DocFree> doc(yyjson_mut_doc_new(nullptr));
    yyjson_mut_doc* d = doc.get();
    yyjson_mut_val* root = yyjson_mut_obj(d);
    yyjson_mut_doc_set_root(d, root);
    yyjson_mut_obj_add_strn(d, root, "model", model.data(), model.size());
    yyjson_mut_obj_add_int(d, root, "max_tokens", 8192);
    yyjson_mut_obj_add_strn(d, root, "system", system.data(), system.size());
    yyjson_mut_val* outputConfig = yyjson_mut_obj_add_obj(d, root, "output_config");
    yyjson_mut_obj_add_str(d, outputConfig, "effort", "low");
    yyjson_mut_val* messages = yyjson_mut_obj_add_arr(d, root, "messages");
    yyjson_mut_val* message = yyjson_mut_arr_add_obj(d, messages);
    yyjson_mut_obj_add_str(d, message, "role", "user");
    yyjson_mut_obj_add_strn(d, message, "content", user.data(), user.size());
    size_t length = 0;
    // yyjson_mut_write returns a buffer allocated with the default allocator; std::free releases
    // it once it has been copied into the returned string.
    std::unique_ptr<char, decltype(&std::free)> json(
        yyjson_mut_write(d, YYJSON_WRITE_NOFLAG, &length), &std::free);
    if (!json) throw ProcessorError(kUnexpectedFormat); // unreachable: the strings are valid UTF-8
    return std::string(json.get(), length);
}

/// The answer of a 200 response: its text blocks joined and trimmed.
std::string answerText(yyjson_val* root) {
    // Every block is checked to be an object before any text is gathered, so a single malformed
    // block fails the whole answer even when other blocks hold text.
    yyjson_val* content = yyjson_is_obj(root) ? yyjson_obj_get(root, "content") : nullptr;
    if (!yyjson_is_arr(content)) throw ProcessorError(kUnexpectedFormat);
    size_t index, count;
    yyjson_val* block;
    yyjson_arr_foreach(content, index, count, block) {
        if (!yyjson_is_obj(block)) throw ProcessorError(kUnexpectedFormat);
    }
    std::string text;
    // Only blocks whose "type" is "text" and whose "text" is a string are kept, joined with no
    // separator. For example, blocks " Hi", a non-text block, and "!\n" join to " Hi!\n" and are
    // trimmed to "Hi!".
    yyjson_arr_foreach(content, index, count, block) {
        yyjson_val* type = yyjson_obj_get(block, "type");
        if (!yyjson_is_str(type) || yyjson_get_str(type) != std::string_view("text")) continue;
        yyjson_val* piece = yyjson_obj_get(block, "text");
        if (yyjson_is_str(piece)) text.append(yyjson_get_str(piece), yyjson_get_len(piece));
    }
    text = trimWhiteSpace(text);
    if (text.empty()) throw ProcessorError(kEmptyAnswer);
    return text;
}

/// The vendor's message of an error response, when it has one.
std::optional<std::string> errorMessage(yyjson_val* root) {
    // Any missing level (no object, no "error", no string "message") yields nullopt, so the caller
    // falls back to the bare status.
    yyjson_val* error = yyjson_is_obj(root) ? yyjson_obj_get(root, "error") : nullptr;
    yyjson_val* message = yyjson_is_obj(error) ? yyjson_obj_get(error, "message") : nullptr;
    if (!yyjson_is_str(message)) return std::nullopt;
    return std::string(yyjson_get_str(message), yyjson_get_len(message));
}

/// "scheme://host:port" in lower case, the port spelled out; empty when the
/// address cannot be read.
std::string originOf(const std::string& address) {
    // Used only to compare the request's address with each redirect target, so both sides go
    // through the same normalisation.
    const auto url = platform::net::Url::parse(address);
    if (!url) return {};
    std::string scheme = url->scheme();
    std::string authority = url->authority();
    for (std::string* text : {&scheme, &authority})
        std::transform(text->begin(), text->end(), text->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Credentials in the authority are not part of the origin.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // The last ':' marks a port only when it comes after any ']'. For the authority "[::1]" the
    // colon is at index 2 and the bracket at 4, so there is no port and ":443" is appended for
    // https.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    // A scheme other than http or https with no port keeps the authority unchanged.
    if (!hasPort) authority += scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    return scheme + "://" + authority;
}

} // namespace

ClaudeDirectProcessor::ClaudeDirectProcessor(std::shared_ptr<UserDefaults> defaults,
                                             std::optional<std::string> baseURL,
                                             std::chrono::milliseconds deadline)
    : defaults_(std::move(defaults)), baseURL_(std::move(baseURL)), deadline_(deadline) {}

std::string ClaudeDirectProcessor::apiBaseURL() {
    // An empty variable counts as unset.
    if (const char* url = std::getenv("HALVEX_ZOVURUV_AI_URL"); url && *url) return url;
    return kDefaultBaseURL;
}

// `language` is inserted verbatim into the prompt text.
std::string ClaudeDirectProcessor::translationPrompt(const std::string& language) {
    return "Переведи текст на " + language +
           ". Сохрани смысл, тон и форматирование. Ответь только переводом, без пояснений, "
           "транскрипции и кавычек.";
}

// process() and translate() differ only in the system prompt they pass to complete().
std::string ClaudeDirectProcessor::process(const std::string& text) {
    return complete(kCleanupPrompt, text);
}

std::string ClaudeDirectProcessor::translate(const std::string& text, const std::string& language) {
    return complete(translationPrompt(language), text);
}

std::string ClaudeDirectProcessor::complete(const std::string& system, const std::string& user) {
    // The key is read on every call, so a key changed in the menu takes effect on the next request
    // without rebuilding the processor.
    const std::string key = defaults_->string(Settings::kClaudeAPIKeyKey).value_or("");
    if (key.empty()) throw ProcessorError(kNoKey);
    // A key with a line break in it would start a header of its own.
    if (std::any_of(key.begin(), key.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        // Tabs and DEL are rejected too, not only line breaks: the check covers every byte below
        // 0x20 and 0x7F.
        throw ProcessorError(kBadKey);
    }
    // The model, the prompt and the user text all pass through repairedUtf8 before they go into
    // the JSON body.
    const std::string model =
        repairedUtf8(defaults_->string(Settings::kClaudeModelKey).value_or(kDefaultModel));

    platform::net::HttpRequest request;
    request.method = "POST";
    // value_or evaluates apiBaseURL() even when baseURL_ is set, so the environment is read on
    // every call.
    std::string base = baseURL_.value_or(apiBaseURL());
    // All trailing slashes are stripped, so a base ending in "//" still yields a single "/" before
    // "v1/messages".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    request.url = base + "/v1/messages";
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", key},
                       {"anthropic-version", "2023-06-01"}};
    request.body = requestBody(model, repairedUtf8(system), repairedUtf8(user));
    // The idle timeout limits silence; the deadline set in the loop limits the request as a whole.
    request.timeout = std::chrono::seconds(kIdleTimeoutSeconds);
    request.maxBodyBytes = kMaxAnswerBytes;
    // Redirects are looked at here: the key must never reach another origin.
    request.followRedirects = false;

    // The deadline is fixed once, before the first send. Each attempt, redirects included, gets
    // only what remains: with 120 s and a first answer after 30 s, a followed redirect has 90 s.
    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    // The origin of the first address is what every redirect must match. If it cannot be parsed it
    // is empty, and no redirect is followed.
    const std::string origin = originOf(request.url);
    platform::net::HttpResponse response;
    for (int redirects = 0;; ++redirects) {
        request.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        try {
            response = platform::net::HttpClient::send(request);
        } catch (const platform::system::SystemError& e) {
            // A server that was reached but did not finish its answer in
            // time is not a missing network.
            if (e.domain() == platform::net::HttpClient::errorDomain &&
                e.code() == platform::net::kTimedOutCode)
                throw ProcessorError(kTimedOut);
            if (e.domain() == platform::net::HttpClient::errorDomain &&
                e.code() == platform::net::kResponseTooLargeCode)
                throw ProcessorError(kTooLarge);
            if (platform::net::isUnreachable(e)) throw ProcessorError(kOffline);
            // A SystemError that is not a timeout, an oversized body or an unreachable host is
            // rethrown unchanged; exceptions of other types pass through uncaught.
            throw;
        }
        // Only a redirect that keeps the method and the body, within the
        // same origin, is followed; any other ends in "HTTP " + its status.
        const bool keepsRequest = response.statusCode == 307 || response.statusCode == 308;
        // The counter allows at most kMaxRedirects follows. On the next 307/308 the loop breaks,
        // and that status ends up as an "HTTP 307" or "HTTP 308" error.
        if (!keepsRequest || response.redirectURL.empty() || redirects >= kMaxRedirects ||
            originOf(response.redirectURL) != origin || origin.empty())
            break;
        // Only the URL changes; method, headers, body and limits stay the same, and the deadline
        // is recomputed at the top of the loop.
        request.url = response.redirectURL;
    }
    // A status of zero or below means no HTTP status line arrived.
    if (response.statusCode <= 0) throw ProcessorError(kNoResponse);

    std::unique_ptr<yyjson_doc, DocFree> doc(
        yyjson_read(response.body.data(), response.body.size(), YYJSON_READ_NOFLAG));
    yyjson_val* root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    // A body that is not JSON, or whose root is not an object, becomes null. An error status then
    // falls back to "HTTP <status>", and a 200 fails with the unexpected-format message.
    if (!yyjson_is_obj(root)) root = nullptr;

    if (response.statusCode != 200) {
        // The vendor's own message replaces the status when the error body has one.
        if (auto message = errorMessage(root)) throw ProcessorError(*message);
        throw ProcessorError("HTTP " + std::to_string(response.statusCode));
    }
    return answerText(root);
}

} // namespace halvex
