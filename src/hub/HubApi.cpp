/*
 * Builds the hub client's settings and carries out its requests. The constructor looks up the
 * token, the download folder and the endpoint, then starts the shared network monitor. httpGet and
 * httpHead send that token as a bearer header and turn failure statuses into HubClientError
 * through throwForStatus. configuration reads a local JSON file, taking a name inside a
 * repository's cache folder only after checkRelativeName has approved it. checkRelativeName guards
 * every outside name before it is joined onto a cache path.
 */
#include "hub/HubApi.h"

#include "hub/YYJSONParser.h"
#include "platform/system/Cancellation.h"
#include "platform/system/HomeFolder.h"
#include "platform/system/LogSink.h"
#include "platform/system/ReadFile.h"
#include "platform/system/SystemError.h"
#include "platform/text/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace hub {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::Url;

namespace {

// Counts the hops httpHead follows. If the answer at hop 10 is still a relative redirect, it
// throws, so ten redirects are followed and an eleventh fails.
constexpr int kMaxRelativeRedirects = 10;

std::optional<std::string> environment(const char* name) {
    // An unset variable gives nothing, but a variable set to an empty value gives an empty string;
    // qnTokenFromEnv filters those out itself.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

/// `path` with a leading "~" (alone or before a slash) for the home folder;
/// nothing when it has one and there is no home folder to put there.
std::optional<std::string> expandTilde(const std::string& path) {
    // Only "~" and "~/..." are expanded; "~user/x" and "a/~" come back unchanged. With home
    // /home/u, "~/t" becomes "/home/u/t".
    if (path != "~" && !path.starts_with("~/")) return path;
    const auto home = platform::system::homeFolder();
    if (!home) return std::nullopt;
    return home->string() + path.substr(1);
}

// A token file: read whole as UTF-8, its trailing line breaks removed (an
// editor's final newline must not end up inside the bearer header).
std::optional<std::string> tokenFromFile(const fs::path& path) {
    std::string text;
    try {
        // A read failure gives nothing rather than throwing, so the token lookup moves on to its
        // next source.
        text = platform::system::readFile(path);
    } catch (const platform::system::SystemError&) {
        return std::nullopt;
    }
    // A file that is not valid UTF-8 counts as having no token.
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    // Only trailing CR and LF are removed: "abc\r\n" becomes "abc", while trailing spaces and
    // inner line breaks stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

[[noreturn]] void throwForStatus(long status, const std::string& url) {
    if (status == 401 || status == 403) throw HubClientError::authorizationRequired();
    if (status == 404) {
        auto parsed = Url::parse(url);
        // The 404 error names only the last path component, such as "config.json" for
        // .../resolve/main/config.json; a URL that does not parse is named whole.
        throw HubClientError::fileNotFound(parsed ? parsed->lastPathComponent() : url);
    }
    throw HubClientError::httpStatusCode(status);
}

} // namespace

std::optional<std::string> HubApi::qnTokenFromEnv() {
    // An empty value counts as absent, so QN_TOKEN="" falls through to QUILLON_HUB_TOKEN, and an
    // empty token file falls through to the next file.
    auto nonEmpty = [](std::optional<std::string> value) -> std::optional<std::string> {
        if (value && !value->empty()) return value;
        return std::nullopt;
    };
    if (auto token = nonEmpty(environment("QN_TOKEN"))) return token;
    if (auto token = nonEmpty(environment("QUILLON_HUB_TOKEN"))) return token;
    // A tilde path with no home folder, or an unreadable file, skips this source instead of
    // failing the lookup.
    if (auto path = environment("QN_TOKEN_PATH"))
        if (auto file = expandTilde(*path))
            if (auto token = nonEmpty(tokenFromFile(*file))) return token;
    if (auto home = environment("QN_HOME"))
        if (auto folder = expandTilde(*home))
            if (auto token = nonEmpty(tokenFromFile(*folder + "/token"))) return token;
    // Without a home folder there are no token files of the user's to read.
    if (const auto home = platform::system::homeFolder()) {
        if (auto token = nonEmpty(tokenFromFile(*home / ".cache/quillon/token"))) return token;
        if (auto token = nonEmpty(tokenFromFile(*home / ".quillon/token"))) return token;
    }
    return std::nullopt;
}

HubApi::HubApi(std::optional<fs::path> downloadBase, std::optional<std::string> qnToken,
               std::optional<std::string> endpoint, bool useBackgroundSession,
               std::optional<bool> useOfflineMode)
    : useBackgroundSession(useBackgroundSession), useOfflineMode(useOfflineMode) {
    // Every client shares the process-wide monitor: a client's own watch would
    // never be consulted. Construction restarts it, as a new client's would.
    networkMonitor = &NetworkMonitor::shared();
    // A token from the caller is kept even when it is empty; only an absent one starts the lookup.
    // An empty token later sends no Authorization header.
    this->qnToken = qnToken ? std::move(qnToken) : qnTokenFromEnv();
    // The token status is logged only when the variable is exactly "1".
    if (const char* ci = std::getenv("CI_DISABLE_NETWORK_MONITOR"); ci && std::strcmp(ci, "1") == 0)
        platform::system::LogSink::writeLine(this->qnToken ? "\u2705 got token"
                                                           : "\U0001F534 NO TOKEN **");
    if (downloadBase) {
        this->downloadBase = std::move(*downloadBase);
    } else if (const auto home = platform::system::homeFolder()) {
        this->downloadBase = *home / "Documents" / "quillon";
    } else {
        // A shared folder (the temporary one) would let other users plant
        // the files this client then takes for downloaded ones.
        throw HubClientError::fileSystemError(
            "There is no home folder to keep downloads in: set HOME or give a download folder.");
    }
    // The caller's endpoint comes first, then QN_ENDPOINT, then the default. None of them is
    // checked here, so a malformed one shows up as a parseError from endpointURL on the first
    // request.
    if (endpoint) {
        this->endpoint = std::move(*endpoint);
    } else if (auto fromEnvironment = environment("QN_ENDPOINT")) {
        this->endpoint = std::move(*fromEnvironment);
    } else {
        this->endpoint = std::string(defaultEndpoint);
    }
    // Started last, so a constructor that throws over the download folder never starts the
    // monitor.
    networkMonitor->startMonitoring();
}

const HubApi& HubApi::shared() {
    // A function-local static is initialized once, and that initialization is thread-safe. If the
    // constructor throws (no home folder), the next call tries again.
    static const HubApi client;
    return client;
}

Url HubApi::endpointURL() const {
    auto url = Url::parse(endpoint);
    // The endpoint is parsed again on every request, so each call reports an invalid endpoint.
    if (!url) throw HubClientError::parseError("Invalid hub endpoint \"" + endpoint + "\"");
    return *url;
}

std::vector<std::pair<std::string, std::string>> HubApi::authorizationHeaders() const {
    if (qnToken && !qnToken->empty()) return {{"Authorization", "Bearer " + *qnToken}};
    return {};
}

std::pair<std::string, HttpResponse> HubApi::httpGet(const std::string& url) const {
    HttpRequest request;
    request.url = url;
    request.headers = authorizationHeaders();
    request.timeout = std::chrono::seconds(60);
    request.deadline = answerDeadline;
    request.maxBodyBytes = maxAnswerBytes;
    HttpResponse response;
    try {
        response = HttpClient::send(request);
    } catch (const platform::system::CancellationError&) {
        throw;
    } catch (const platform::system::SystemError& error) {
        // The hub's messages quote the transfer's own words, which name the
        // address; the user's description names only the server.
        throw HubClientError::downloadError(error.detailOrDescription());
    } catch (const std::exception& error) {
        throw HubClientError::downloadError(error.what());
    }
    // Any status outside 2xx throws here, so callers only ever see successful bodies.
    if (response.statusCode < 200 || response.statusCode > 299)
        throwForStatus(response.statusCode, url);
    // The body is moved out and the moved-from string is cleared, so the returned response does
    // not carry a second copy of a body that may be up to maxAnswerBytes long.
    std::string body = std::move(response.body);
    response.body.clear();
    return {std::move(body), std::move(response)};
}

HttpResponse HubApi::httpHead(const std::string& url) const {
    // Parsed once: every hop resolves against this first address, not against the previous hop's.
    const auto original = Url::parse(url);
    HttpRequest request;
    request.method = "HEAD";
    request.url = url;
    // The client does not follow redirects itself; the loop below decides which ones to follow.
    request.followRedirects = false;
    request.timeout = std::chrono::seconds(60);
    request.headers = authorizationHeaders();
    // Asks the server to apply no content coding, so length headers describe the file's own bytes.
    request.headers.emplace_back("Accept-Encoding", "identity");
    // Kept so that each hop starts from the first request's headers instead of piling up one
    // Location header per hop.
    const auto firstHeaders = request.headers;

    HttpResponse response;
    for (int hop = 0;; ++hop) {
        response = HttpClient::send(request);
        const long status = response.statusCode;
        // Only a relative redirect stays on the hub and is followed: it is
        // resolved against the first request's address, whose headers it
        // keeps, with "Location" naming the new address.
        const auto location = response.header("location");
        // A non-3xx status, a missing Location header or an original address that would not parse
        // ends the loop with the current response.
        if (status < 300 || status > 399 || !location || !original) break;
        const auto next = original->replacingPathAndQuery(*location);
        // A Location that cannot replace the first address's path and query ends the loop, and the
        // redirect itself is returned.
        if (!next) break;
        // Checked before sending: at hop 10 a further redirect throws a SystemError in the HTTP
        // client's domain instead of sending an eleventh request.
        if (hop == kMaxRelativeRedirects)
            throw platform::system::SystemError(
                HttpClient::errorDomain, platform::net::kTooManyRedirectsCode,
                "Сервер слишком много раз перенаправил запрос.", "too many HTTP redirects");
        request.url = next->string();
        request.headers = firstHeaders;
        request.headers.emplace_back("Location", request.url);
    }
    // 2xx answers and unfollowed 3xx answers are returned; anything else goes to throwForStatus,
    // which never returns.
    if (response.statusCode >= 200 && response.statusCode <= 399) return response;
    throwForStatus(response.statusCode, url);
}

// Read failures become unreadableFile and parse failures become jsonSerialization; any other
// exception passes through.
Config HubApi::configuration(const fs::path& fileURL) const {
    std::string bytes;
    try {
        bytes = platform::system::readFile(fileURL);
    } catch (const platform::system::SystemError&) {
        throw HubClientError::unreadableFile(fileURL);
    }
    try {
        return YYJSONParser::parseToConfig(bytes);
    } catch (const YYJSONParser::ParseError& e) {
        throw HubClientError::jsonSerialization(
            fileURL, "JSON parsing failed for " + fileURL.string() + ": " + e.errorDescription() +
                         ". If this is a private model, verify that QN_TOKEN is set.");
    }
}

Config HubApi::configuration(const std::string& filename, const Repo& repo) const {
    // Checked before joining, because std::filesystem's / replaces the left path when the right
    // one is absolute.
    checkRelativeName(filename, "file name");
    return configuration(localRepoLocation(repo) / filename);
}

void HubApi::checkRelativeName(std::string_view name, std::string_view what) {
    auto refuse = [&](std::string_view why) {
        // Control characters are shown escaped: a NUL would end the message
        // wherever it is printed as a C string.
        std::string shown;
        for (const char c : name) {
            // Bytes below 0x20 are written as \x plus two hex digits, so a line feed (0x0a) shows
            // as "\x0a".
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                shown += "\\x";
                shown += kHex[(c >> 4) & 0xf];
                shown += kHex[c & 0xf];
            } else {
                shown += c;
            }
        }
        throw HubClientError::parseError("Refusing " + std::string(what) + " \"" + shown +
                                         "\": " + std::string(why));
    };
    // refuse ends in a throw, so the checks below never see an empty name and front() has a
    // character to read.
    if (name.empty()) refuse("it is empty");
    if (name.front() == '/') refuse("it is an absolute path");
    if (name.find('\\') != std::string_view::npos) refuse("it holds a backslash");
    if (name.find('\0') != std::string_view::npos) refuse("it holds a NUL byte");
    size_t start = 0;
    for (;;) {
        // Walks segment by segment: "a/b" gives "a" then "b". For the last segment slash is npos,
        // and substr clips the oversized count to the rest of the name. "a//b" and "a/" are
        // refused for an empty segment.
        const size_t slash = name.find('/', start);
        const std::string_view segment = name.substr(start, slash - start);
        if (segment.empty()) refuse("it has an empty path segment");
        if (segment == "." || segment == "..") refuse("it has a \".\" or \"..\" segment");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

} // namespace hub
