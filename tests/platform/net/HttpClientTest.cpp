#include "platform/net/HttpClient.h"

#include "platform/system/Cancellation.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/Files.h"
#include "support/LocalHttpServer.h"
#include "support/TestHub.h"

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::net::HttpClient;
using zvtest::readFile;

TEST(HttpClient, DownloadsBodyToFileAndReportsStatus) {
    zvtest::LocalHttpServer server;
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    server.setRoute("/model.tar.gz", 200, payload);
    server.setRoute("/missing", 404, "nope");

    platform::system::TemporaryDirectory dir("zv-http-");
    uint64_t lastReceived = 0;
    auto ok = HttpClient::download(server.url("/model.tar.gz"), dir / "a.bin",
                                   [&](uint64_t received, uint64_t) { lastReceived = received; });
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(readFile(dir / "a.bin"), payload);
    EXPECT_EQ(lastReceived, payload.size());

    auto missing = HttpClient::download(server.url("/missing"), dir / "b.bin");
    EXPECT_EQ(missing.statusCode, 404);

    platform::net::HttpRequest request;
    request.url = server.url("/missing");
    auto sent = HttpClient::send(request);
    EXPECT_EQ(sent.statusCode, 404);
    EXPECT_EQ(sent.body, "nope");
    EXPECT_EQ(sent.header("content-length"), "4");
}

TEST(HttpClient, TransportFailureThrowsAndLeavesNoFile) {
    platform::system::TemporaryDirectory dir("zv-http-");
    const fs::path target = dir / "refused.bin";
    // Port 1 on loopback: nothing listens there, the connection is refused.
    EXPECT_THROW(HttpClient::download("http://127.0.0.1:1/x", target),
                 platform::system::SystemError);
    EXPECT_FALSE(fs::exists(target));
}

/// A server on 127.0.0.1 that answers every connection with a plain HTTP
/// status line and closes it: a client that expects TLS gets no handshake.
class PlainAnswer {
public:
    PlainAnswer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                static constexpr char kAnswer[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
                [[maybe_unused]] const ssize_t sent =
                    ::send(client, kAnswer, sizeof kAnswer - 1, 0);
                ::close(client);
            }
        });
    }
    ~PlainAnswer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, TransferFailuresReadInRussianNamingTheServer) {
    zvtest::LocalHttpServer server;
    server.setRoute("/slow", zvtest::LocalHttpServer::Route{
                                 200, std::string(100, 'x'), {}, std::chrono::milliseconds(200)});
    const std::string plainPort = server.url("/").substr(std::string("http://").size());
    PlainAnswer plain;
    platform::system::TemporaryDirectory dir("zv-http-");
    struct Case {
        const char* name;
        std::function<void()> request;
        long code;
        std::string russian;
        std::string libraryWords; ///< in the detail, never in the description
    };
    auto get = [](const std::string& url, std::optional<std::chrono::milliseconds> deadline) {
        return [url, deadline] {
            platform::net::HttpRequest request;
            request.url = url;
            request.deadline = deadline;
            HttpClient::send(request);
        };
    };
    const std::string server127 = plainPort.substr(0, plainPort.size() - 1); // "127.0.0.1:N"
    const std::vector<Case> cases = {
        {"no connection", get("http://127.0.0.1:1/x", std::nullopt), 7,
         "Нет соединения с сервером «127.0.0.1:1»: он недоступен или не принимает подключения.",
         "Couldn't connect"},
        {"no answer in time", get(server.url("/slow"), std::chrono::milliseconds(300)), 28,
         "Сервер «" + server127 + "» не ответил вовремя.", "Timeout"},
        {"TLS with a server that speaks none",
         get("https://127.0.0.1:" + std::to_string(plain.port()) + "/x", std::chrono::seconds(10)),
         35,
         "Не удалось установить защищённое соединение (TLS) с сервером «127.0.0.1:" +
             std::to_string(plain.port()) + "».",
         "SSL"},
        {"not an address", get("htp:/model", std::nullopt), 1, "Неверный адрес «htp:/model».",
         "Unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.request();
            ADD_FAILURE() << "no error";
        } catch (const platform::system::SystemError& e) {
            EXPECT_EQ(e.domain(), HttpClient::errorDomain);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.localizedDescription(), c.russian);
            EXPECT_NE(e.detail().find(c.libraryWords), std::string::npos) << e.detail();
        }
    }
    // Failures no test can bring about here, by libcurl's code.
    const std::string url = "https://models.example.org:8443/model.tar.gz";
    const std::vector<std::pair<long, std::string>> described = {
        {6, "Сервер «models.example.org:8443» не найден: проверь адрес и подключение к интернету."},
        {60, "Не удалось установить защищённое соединение (TLS) с сервером "
             "«models.example.org:8443»: его сертификат не прошёл проверку."},
        {56, "Соединение с сервером «models.example.org:8443» прервалось."},
        {999, "Запрос к серверу «models.example.org:8443» не удался (ошибка сети 999)."},
    };
    for (const auto& [code, russian] : described)
        EXPECT_EQ(platform::net::transferFailureDescription(code, url), russian) << code;
    // A password in the address never reaches the text.
    EXPECT_EQ(platform::net::transferFailureDescription(7, "http://user:secret@host:81/x"),
              "Нет соединения с сервером «host:81»: он недоступен или не принимает подключения.");

    // A file that cannot be created or written is the file's failure, not
    // the network's: a missing folder, and a full disk (a link to /dev/full,
    // where every write that reaches the device fails with ENOSPC) met in the
    // middle of a long body or only when a short one is flushed.
    server.setRoute("/short", 200, "body");
    server.setRoute("/long", 200, std::string(1 << 20, 'x'));
    const fs::path missingFolder = dir / "missing-folder" / "file.bin";
    const fs::path fullDisk = dir / "full.bin";
    const std::string noFolder =
        "Не удалось создать файл «" + missingFolder.string() + "»: нет такого файла или папки.";
    const std::string diskFull =
        "Не удалось записать файл «" + fullDisk.string() + "»: на диске нет места.";
    const std::vector<std::tuple<const char*, fs::path, int, std::string>> fileCases = {
        {"/short", missingFolder, ENOENT, noFolder},
        {"/long", fullDisk, ENOSPC, diskFull},
        {"/short", fullDisk, ENOSPC, diskFull},
    };
    for (const auto& [path, target, error, russian] : fileCases) {
        SCOPED_TRACE(target.string() + " from " + path);
        if (target == fullDisk) fs::create_symlink("/dev/full", fullDisk);
        try {
            HttpClient::download(server.url(path), target);
            ADD_FAILURE() << "no error";
        } catch (const platform::system::SystemError& e) {
            EXPECT_EQ(e.domain(), platform::system::kPosixErrorDomain);
            EXPECT_EQ(e.code(), error);
            EXPECT_EQ(e.localizedDescription(), russian);
        }
        // The failed download takes its link away, never the device.
        EXPECT_FALSE(fs::is_symlink(fullDisk));
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    zvtest::LocalHttpServer server;
    server.setRoute("/", 200, "ok");
    platform::net::HttpRequest request;
    request.url = server.url("/");
    request.headers = {{"x-api-key", "secret\r\nX-Injected: 1"}};
    EXPECT_THROW(HttpClient::send(request), platform::system::SystemError);
    request.headers = {{"x-api-key", "secret"}};
    EXPECT_EQ(HttpClient::send(request).statusCode, 200);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].headers.at("x-api-key"), "secret");
}

TEST(HttpClientStream, HeadComesBeforeTheBodyAndCanStopIt) {
    zvtest::TestHub server;
    zvtest::TestHub::Repository repository;
    repository.id = "o/m";
    repository.files = {{"f.bin", std::string(3 << 20, 'x')}};
    server.addRepository(repository);
    platform::net::HttpRequest request;
    request.url = server.endpoint() + "/o/m/resolve/main/f.bin";

    size_t received = 0;
    bool bodyBeforeHead = false;
    long status = 0;
    auto head = HttpClient::stream(
        request,
        [&](const platform::net::HttpResponse& response) {
            status = response.statusCode;
            return true;
        },
        [&](std::string_view piece) {
            bodyBeforeHead = bodyBeforeHead || status == 0;
            received += piece.size();
            return true;
        });
    EXPECT_FALSE(bodyBeforeHead);
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_EQ(received, size_t(3) << 20);

    // A receiver that refuses the head gets no body and no error.
    received = 0;
    HttpClient::stream(
        request, [](const auto&) { return false; },
        [&](std::string_view piece) {
            received += piece.size();
            return true;
        });
    EXPECT_EQ(received, 0u);

    // A header value with a line break is refused before anything is sent.
    request.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
    const auto before = server.log().size();
    EXPECT_THROW(HttpClient::send(request), platform::system::SystemError);
    EXPECT_EQ(server.log().size(), before);
}

TEST(HttpClientStream, IdleLimitAndCancellation) {
    zvtest::TestHub server;
    zvtest::TestHub::Repository repository;
    repository.id = "o/m";
    repository.files = {{"f.bin", std::string(1 << 20, 'x')}};
    server.addRepository(repository);
    server.addFault(
        {zvtest::TestHub::FaultKind::stall, "GET", "", 0, 1000, std::chrono::seconds(30), -1});
    platform::net::HttpRequest request;
    request.url = server.endpoint() + "/o/m/resolve/main/f.bin";
    request.timeout = std::chrono::seconds(1);
    try {
        HttpClient::stream(request, {}, [](std::string_view) { return true; });
        ADD_FAILURE();
    } catch (const platform::system::SystemError& e) {
        EXPECT_EQ(e.code(), platform::net::kTimedOutCode);
    }

    request.timeout = std::chrono::seconds(60);
    std::stop_source stop;
    std::exception_ptr error;
    std::thread worker([&] {
        platform::system::CancellationScope scope(stop.get_token());
        try {
            HttpClient::stream(request, {}, [](std::string_view) { return true; });
        } catch (...) {
            error = std::current_exception();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
    worker.join();
    EXPECT_THROW(std::rethrow_exception(error), platform::system::CancellationError);
}

TEST(HttpClient, AStopEndsATransferWaitingForItsAnswerAtOnce) {
    // A server that thinks for half a minute before it answers: nothing
    // arrives, so nothing but the stop ends the wait.
    zvtest::LocalHttpServer server;
    zvtest::LocalHttpServer::Route thinking{200, "late", {}};
    thinking.answerAfter = std::chrono::seconds(30);
    server.setRoute("/slow", thinking);
    struct Case {
        const char* name;
        bool stream;       ///< stream() rather than send()
        bool requestToken; ///< the request's token rather than the task's
    };
    for (const Case& c : {Case{"send, the request's token", false, true},
                          Case{"send, the task's token", false, false},
                          Case{"stream, the request's token", true, true},
                          Case{"stream, the task's token", true, false}}) {
        SCOPED_TRACE(c.name);
        platform::net::HttpRequest request;
        request.url = server.url("/slow");
        std::stop_source stop;
        if (c.requestToken) request.stopToken = stop.get_token();
        std::exception_ptr error;
        std::chrono::steady_clock::time_point endedAt;
        std::thread worker([&] {
            platform::system::CancellationScope scope(c.requestToken ? std::stop_token()
                                                                     : stop.get_token());
            try {
                if (c.stream)
                    HttpClient::stream(request, {}, [](std::string_view) { return true; });
                else
                    HttpClient::send(request);
            } catch (...) {
                error = std::current_exception();
            }
            endedAt = std::chrono::steady_clock::now();
        });
        // Well inside the wait: libcurl's progress call, once a second while
        // nothing moves, is half a second away.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
        worker.join();
        EXPECT_THROW(std::rethrow_exception(error), platform::system::CancellationError);
        EXPECT_LT(endedAt - stoppedAt, std::chrono::milliseconds(300));
    }
}
