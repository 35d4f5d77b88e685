/*
 * Runs HTTP requests through libcurl easy handles in three ways: send keeps the body in a string
 * up to a limit, download writes it to a file it removes on failure, and stream hands the head and
 * body chunks to the caller's callbacks. Each call runs globalInit, builds a CurlHandle,
 * configures it, attaches write and progress callbacks whose context structs live on the caller's
 * stack for the whole transfer, and runs performStoppably, which drives the handle on a private
 * multi handle so stop tokens can wake its wait. Failures become SystemError in
 * HttpClient::errorDomain with a Russian description and English detail; stops become
 * CancellationError.
 */
#include "platform/net/HttpClient.h"

#include "platform/net/Url.h"
#include "platform/system/Cancellation.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform::net {

namespace {

using platform::system::CancellationError;
using platform::system::inQuotes;
using platform::system::SystemError;

/// The server of `url` as a user knows it: the host and port, without any
/// user name or password; the whole text when it is no URL.
std::string serverOf(const std::string& url) {
    // Strips any user name and password by cutting after the last '@': authority "u:p@h:8080"
    // gives "h:8080". Text that does not parse, or has no authority, is returned whole.
    const auto parsed = Url::parse(url);
    if (!parsed || parsed->authority().empty()) return url;
    const std::string& authority = parsed->authority();
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

/// The failure of a transfer of `url` with libcurl's code `rc`.
SystemError transferFailure(CURLcode rc, const std::string& url, CURL* curl) {
    // libcurl's code is kept except for a refused connection whose OS errno is ENETUNREACH or
    // ENETDOWN; that case gets kNotConnectedToInternetCode, which then chooses the description and
    // makes isUnreachable true.
    long code = static_cast<long>(rc);
    // A connection that failed because this machine has no network (no
    // route, the interface down) is told apart from one the server refused.
    if (rc == CURLE_COULDNT_CONNECT) {
        long osError = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        if (osError == ENETUNREACH || osError == ENETDOWN) code = kNotConnectedToInternetCode;
    }
    return SystemError(HttpClient::errorDomain, code, transferFailureDescription(code, url),
                       std::string("The request to ") + url + " failed: " + curl_easy_strerror(rc));
}

// Control characters (other than a tab inside a value) would end the header
// line early and let the rest be read as a header of its own.
void checkHeaderField(const std::string& name, const std::string& value) {
    // Flags any byte below 0x20 or DEL; a tab is allowed only in the value. The name is also
    // refused when empty or holding ':', which would move the split between name and value.
    // Headers appended before a refused one are freed with the CurlHandle.
    auto bad = [](const std::string& text, bool allowTab) {
        for (unsigned char c : text)
            if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7f) return true;
        return false;
    };
    if (name.empty() || bad(name, false) || name.find(':') != std::string::npos ||
        bad(value, true)) {
        throw SystemError(HttpClient::errorDomain, kBadRequestCode,
                          "Заголовок запроса " + inQuotes(name) + " содержит управляющий символ.",
                          "The request header \"" + name + "\" holds a control character.");
    }
}

void globalInit() {
    static std::once_flag once;
    // call_once runs libcurl's global setup exactly once, however many threads make requests at
    // the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the easy handle and the request header list; the list stays alive until the handle is
// cleaned up, because libcurl keeps the pointer given to CURLOPT_HTTPHEADER. curl is null when
// curl_easy_init fails, which configure checks before any option.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

/// A body kept in memory, up to a limit.
struct BodyInMemory {
    std::string* body = nullptr;
    size_t limit = std::numeric_limits<size_t>::max();
    bool tooLarge = false;
};

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<BodyInMemory*>(target);
    const size_t bytes = size * count;
    // Compares against the room left rather than adding to the size, so nothing overflows while
    // the body stays within the limit, which this check keeps. With limit 1000, 900 bytes held and
    // a 200-byte chunk, 200 > 100: tooLarge is set and 0 returned, libcurl ends with a write
    // error, and send turns that into kResponseTooLargeCode.
    if (bytes > sink->limit - sink->body->size()) {
        sink->tooLarge = true;
        return 0; // ends the transfer
    }
    sink->body->append(data, bytes);
    return bytes;
}

/// The file a download writes, and why writing it failed.
struct FileSink {
    FILE* file = nullptr;
    int error = 0; ///< errno of the first failed write
};

size_t appendToFile(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<FileSink*>(target);
    // errno is cleared first so a short write that sets no errno is recorded as EIO. fwrite counts
    // items, so multiplying by size gives bytes; only the first error is kept, and a short count
    // makes libcurl end the transfer.
    errno = 0;
    const size_t written = std::fwrite(data, size, count, sink->file) * size;
    if (written < size * count && sink->error == 0) sink->error = errno ? errno : EIO;
    return written;
}

// libcurl calls this once per header line, status line and terminating blank line included. Names
// are lower-cased and values trimmed of surrounding whitespace, the CRLF included; a repeated name
// keeps its last value, and lines without a colon are skipped.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto* response = static_cast<HttpResponse*>(target);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear(); // a new response after a redirect or 100-continue
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        auto notSpace = [](unsigned char c) { return !std::isspace(c); };
        value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
        value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
        response->headers[name] = value;
    }
    return size * count;
}

// lastReceived and lastSent start at -1, so the first progress call always counts as a change and
// restarts the idle clock. cancelled and timedOut tell perform which of the two ends an abort by
// callback was.
struct ProgressContext {
    const DownloadProgress* callback = nullptr;
    std::stop_token stopToken;
    std::chrono::steady_clock::duration idleLimit = std::chrono::seconds(60);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool cancelled = false;
    bool timedOut = false;
    curl_off_t lastReceived = -1;
    curl_off_t lastSent = -1;
    std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
};

// libcurl calls this at least once a second, also while no data flows, so a
// stop request is seen promptly and the idle limit is exact: the transfer
// ends when no byte has moved for that long, however long it has run.
int reportProgress(void* context, curl_off_t total, curl_off_t received, curl_off_t,
                   curl_off_t sent) {
    // Returning non-zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK. A stop is checked
    // before the deadline, so it wins when both hold; then, with idleLimit 60 s and no byte moved
    // since the last change, the 60th second ends the transfer as timed out.
    auto* ctx = static_cast<ProgressContext*>(context);
    if (ctx->stopToken.stop_requested() || platform::system::isCancelled()) {
        ctx->cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (ctx->deadline && now >= *ctx->deadline) {
        ctx->timedOut = true;
        return 1;
    }
    if (received != ctx->lastReceived || sent != ctx->lastSent) {
        ctx->lastReceived = received;
        ctx->lastSent = sent;
        ctx->lastChange = now;
    } else if (now - ctx->lastChange >= ctx->idleLimit) {
        ctx->timedOut = true;
        return 1;
    }
    // The caller's callback gets received and total bytes only when it tests true.
    if (ctx->callback && *ctx->callback) {
        (*ctx->callback)(static_cast<uint64_t>(received), static_cast<uint64_t>(total));
    }
    return 0;
}

void watchProgress(CurlHandle& h, ProgressContext& context) {
    if (context.deadline) {
        // libcurl's own limit ends a transfer stuck in name lookup or
        // connecting, where the progress callback may come late.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *context.deadline - std::chrono::steady_clock::now());
        // Never below 1 ms, since libcurl reads 0 as no limit: a deadline already passed gives a
        // negative count, and 1 ms still ends the transfer at once.
        curl_easy_setopt(h.curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, left.count())));
    }
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    // libcurl keeps this pointer, so the context must outlive the transfer; NOPROGRESS 0 is what
    // turns the callback on.
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
}

void configure(CurlHandle& h, const std::string& method, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& headers,
               bool followRedirects, std::chrono::seconds timeout, HttpResponse& response) {
    // An easy handle that failed to initialise is reported before any option is set on it.
    if (!h.curl)
        throw SystemError(HttpClient::errorDomain, kLibraryFailedCode,
                          "Сетевая библиотека не запустилась.",
                          "The network library could not start.");
    curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(h.curl, CURLOPT_MAXREDIRS, 10L);
    // NOSIGNAL keeps libcurl from using signals for timeouts, which it would otherwise do from any
    // thread running a transfer.
    curl_easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h.curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(h.curl, CURLOPT_HEADERDATA, &response);
    // HEAD asks for no body, any other method but GET replaces the verb, and GET is libcurl's
    // default.
    if (method == "HEAD") {
        curl_easy_setopt(h.curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h.curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    for (const auto& [name, value] : headers) {
        checkHeaderField(name, value);
        h.headers = curl_slist_append(h.headers, (name + ": " + value).c_str());
    }
    if (h.headers) curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
}

/// Runs the transfer as curl_easy_perform does, on a multi handle of its
/// own, so that a stop request ends it at once: the request's stop token and
/// the running task's (platform/system/Cancellation.h) wake the wait for the
/// socket. Without that wake, a transfer waiting for an answer that does not
/// come would see the stop only at libcurl's next progress call, up to a
/// second later. A stopped transfer ends with CURLE_ABORTED_BY_CALLBACK and
/// `context.cancelled` set, as when the progress callback sees the stop.
CURLcode performStoppably(CURL* curl, ProgressContext& context) {
    // When the multi handle cannot be made or take the easy handle, the transfer falls back to
    // curl_easy_perform, and stops are then seen only by the progress callback.
    CURLM* multi = curl_multi_init();
    if (!multi) return curl_easy_perform(curl);
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return curl_easy_perform(curl);
    }
    const std::stop_token task = platform::system::currentStopToken();
    const auto stopped = [&] {
        return context.stopToken.stop_requested() || task.stop_requested();
    };
    // The multi interface fails only when out of memory or misused: either
    // way the transfer did not happen.
    const auto failed = [](CURLMcode mc) {
        return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    };
    std::optional<CURLcode> result;
    {
        // The stop callbacks live only in this block, so they are gone before the multi handle is
        // cleaned up and a late stop cannot wake a freed handle.
        const auto wake = [multi] { curl_multi_wakeup(multi); };
        const std::stop_callback onRequestStop(context.stopToken, wake);
        const std::stop_callback onTaskStop(task, wake);
        // Each turn checks for a stop before driving the transfer, then waits at most 1000 ms for
        // the socket; a stop callback's wakeup ends that wait at once.
        for (int running = 1; running && !result;) {
            if (stopped()) {
                context.cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
            } else if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
                result = failed(mc);
            } else if (running) {
                if (const CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
                    mc != CURLM_OK)
                    result = failed(mc);
            }
        }
    }
    int left = 0;
    // The handle's own result counts only when no stop or multi failure set one; with none at all,
    // the transfer is taken as CURLE_OK.
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl && !result)
            result = message->data.result;
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result.value_or(CURLE_OK);
}

void perform(CurlHandle& h, HttpResponse& response, const std::string& url,
             ProgressContext& progress) {
    CURLcode rc = performStoppably(h.curl, progress);
    // An abort by callback is either a stop, raised as CancellationError, or the idle limit or
    // deadline, reported as CURLE_OPERATION_TIMEDOUT so it gets the timed-out description and
    // counts as unreachable.
    if (rc == CURLE_ABORTED_BY_CALLBACK && progress.cancelled) throw CancellationError();
    if (rc == CURLE_ABORTED_BY_CALLBACK && progress.timedOut) rc = CURLE_OPERATION_TIMEDOUT;
    if (rc != CURLE_OK) throw transferFailure(rc, url, h.curl);
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &response.statusCode);
    char* effective = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective URL is the one after any followed redirects; redirectURL is filled only when
    // libcurl reports a redirect it did not follow.
    response.url = effective ? effective : url;
    char* redirect = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect) response.redirectURL = redirect;
}

} // namespace

// True only in this client's domain, for failures that reached no server: host or proxy lookup, no
// network, or a timeout. kNotConnectedToInternetCode shares the switch with libcurl's codes, so it
// must differ from all of them for this to compile.
bool isUnreachable(const SystemError& error) {
    if (error.domain() != HttpClient::errorDomain) return false;
    switch (error.code()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case kNotConnectedToInternetCode:
    case CURLE_OPERATION_TIMEDOUT:
        return true;
    default:
        return false;
    }
}

std::string transferFailureDescription(long code, const std::string& url) {
    // Messages name the server from serverOf, so a user name and password in the URL are left out;
    // only the bad-address case quotes the whole URL.
    const std::string server = inQuotes(serverOf(url));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Сервер " + server + " не найден: проверь адрес и подключение к интернету.";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Прокси-сервер не найден: проверь настройки прокси и подключение к интернету.";
    case CURLE_COULDNT_CONNECT:
        return "Нет соединения с сервером " + server +
               ": он недоступен или не принимает подключения.";
    case kNotConnectedToInternetCode:
        return "Нет подключения к сети: до сервера " + server + " не добраться.";
    case CURLE_OPERATION_TIMEDOUT:
        return "Сервер " + server + " не ответил вовремя.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return "Не удалось установить защищённое соединение (TLS) с сервером " + server + ".";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "Не удалось установить защищённое соединение (TLS) с сервером " + server +
               ": его сертификат не прошёл проверку.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "Соединение с сервером " + server + " прервалось.";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "Неверный адрес " + inQuotes(url) + ".";
    case CURLE_TOO_MANY_REDIRECTS:
        return "Сервер " + server + " слишком много раз перенаправил запрос.";
    case CURLE_OUT_OF_MEMORY:
        return "Не хватило памяти для запроса к серверу " + server + ".";
    case CURLE_WRITE_ERROR:
        return "Не удалось сохранить ответ сервера " + server + ".";
    default:
        return "Запрос к серверу " + server + " не удался (ошибка сети " + std::to_string(code) +
               ").";
    }
}

// headers holds lower-cased names from collectHeader, so a name with capitals finds nothing.
std::optional<std::string> HttpResponse::header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    globalInit();
    CurlHandle h;
    HttpResponse response;
    configure(h, request.method, request.url, request.headers, request.followRedirects,
              request.timeout, response);
    // A body is attached when there is one, and an empty one for POST, so a POST without body
    // still sends a zero-length body; for other methods CUSTOMREQUEST keeps the verb.
    if (!request.body.empty() || request.method == "POST") {
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    BodyInMemory sink{&response.body};
    if (request.maxBodyBytes) sink.limit = *request.maxBodyBytes;
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
    ProgressContext context;
    context.stopToken = request.stopToken;
    context.idleLimit = request.timeout;
    // The deadline is relative in the request and made absolute here; request.timeout becomes the
    // idle limit.
    if (request.deadline) context.deadline = std::chrono::steady_clock::now() + *request.deadline;
    watchProgress(h, context);
    try {
        perform(h, response, request.url, context);
    } catch (const SystemError&) {
        // Only a failure caused by the size limit is replaced; its partial body is freed before
        // the error is thrown.
        if (!sink.tooLarge) throw;
        response.body.clear();
        response.body.shrink_to_fit();
        throw SystemError(HttpClient::errorDomain, kResponseTooLargeCode,
                          "Ответ сервера " + inQuotes(serverOf(request.url)) +
                              " слишком длинный: больше " + std::to_string(sink.limit) + " байт.",
                          "The answer of " + request.url + " is longer than " +
                              std::to_string(sink.limit) + " bytes.");
    }
    return response;
}

HttpResponse HttpClient::download(const std::string& url, const std::filesystem::path& destination,
                                  const DownloadProgress& progress,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
    globalInit();
    CurlHandle h;
    HttpResponse response;
    // Redirects are followed, the idle limit is a fixed 60 s, there is no deadline, and "wb"
    // truncates any existing file.
    configure(h, "GET", url, headers, true, std::chrono::seconds(60), response);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(destination.c_str(), "wb"), &std::fclose);
    if (!file) {
        throw platform::system::posixError(
            errno, "Не удалось создать файл " + inQuotes(destination.string()),
            "The file \"" + destination.string() + "\" could not be created");
    }
    auto writeFailure = [&](int error) {
        return platform::system::posixError(
            error, "Не удалось записать файл " + inQuotes(destination.string()),
            "The file \"" + destination.string() + "\" could not be written");
    };
    ProgressContext context;
    context.callback = &progress;
    FileSink sink{file.get()};
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, appendToFile);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
    watchProgress(h, context);
    // The file is closed before it is removed; every failure path below calls this, so no partial
    // download stays on disk.
    auto removeDestination = [&] {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
    };
    try {
        perform(h, response, url, context);
    } catch (const SystemError& e) {
        removeDestination();
        // A full disk ends the transfer as a write error: it is the file's
        // failure, not the network's.
        if (sink.error != 0) throw writeFailure(sink.error);
        throw;
    } catch (...) {
        removeDestination();
        throw;
    }
    // Buffered bytes are written only now, so a full disk may show up only at this flush.
    if (std::fflush(file.get()) != 0) {
        const int error = errno ? errno : EIO;
        removeDestination();
        throw writeFailure(error);
    }
    return response;
}

namespace {

// Lets the C callback reach the handlers: headDelivered makes onResponse run once,
// stoppedByReceiver tells a receiver's stop from a failure, and error carries a handler's
// exception out of libcurl, to be rethrown once the transfer has ended.
struct StreamContext {
    CurlHandle* handle = nullptr;
    HttpResponse* response = nullptr;
    const ResponseHandler* onResponse = nullptr;
    const BodyHandler* onBody = nullptr;
    bool headDelivered = false;
    bool stoppedByReceiver = false;
    std::exception_ptr error;

    // Hands the final response's head to the receiver once; false stops.
    bool deliverHead() {
        // Runs at the first body chunk, by when collectHeader holds only the final response's
        // headers; status and effective URL are read then. An onResponse that tests false accepts
        // every head.
        if (headDelivered) return true;
        headDelivered = true;
        curl_easy_getinfo(handle->curl, CURLINFO_RESPONSE_CODE, &response->statusCode);
        char* effective = nullptr;
        curl_easy_getinfo(handle->curl, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) response->url = effective;
        if (*onResponse && !(*onResponse)(*response)) {
            stoppedByReceiver = true;
            return false;
        }
        return true;
    }
};

size_t streamBody(char* data, size_t size, size_t count, void* target) {
    auto* ctx = static_cast<StreamContext*>(target);
    const size_t bytes = size * count;
    try {
        // Returning 0 makes libcurl end the transfer; an exception is kept rather than thrown
        // through libcurl.
        if (!ctx->deliverHead()) return 0;
        if (*ctx->onBody && !(*ctx->onBody)(std::string_view(data, bytes))) {
            ctx->stoppedByReceiver = true;
            return 0;
        }
    } catch (...) {
        ctx->error = std::current_exception();
        return 0;
    }
    return bytes;
}

} // namespace

HttpResponse HttpClient::stream(const HttpRequest& request, const ResponseHandler& onResponse,
                                const BodyHandler& onBody) {
    globalInit();
    CurlHandle h;
    HttpResponse response;
    // Preset so the response has a URL even when libcurl reports no effective one.
    response.url = request.url;
    configure(h, request.method, request.url, request.headers, request.followRedirects,
              request.timeout, response);
    StreamContext stream;
    stream.handle = &h;
    stream.response = &response;
    stream.onResponse = &onResponse;
    stream.onBody = &onBody;
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, streamBody);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &stream);
    // Larger receive buffers mean fewer, larger chunks per onBody call.
    curl_easy_setopt(h.curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    ProgressContext context;
    context.stopToken = request.stopToken;
    context.idleLimit = request.timeout;
    if (request.deadline) context.deadline = std::chrono::steady_clock::now() + *request.deadline;
    watchProgress(h, context);
    CURLcode rc = performStoppably(h.curl, context);
    // A handler's exception comes first, then a stop, then a receiver's stop, which returns the
    // response so far without error despite the write error libcurl reports.
    if (stream.error) std::rethrow_exception(stream.error);
    if (rc == CURLE_ABORTED_BY_CALLBACK && context.cancelled) throw CancellationError();
    if (rc == CURLE_ABORTED_BY_CALLBACK && context.timedOut) rc = CURLE_OPERATION_TIMEDOUT;
    if (stream.stoppedByReceiver) return response;
    if (rc != CURLE_OK) throw transferFailure(rc, request.url, h.curl);
    // A response with no body never reached streamBody, so its head is delivered here, once the
    // transfer has succeeded.
    stream.deliverHead();
    return response;
}

} // namespace platform::net
