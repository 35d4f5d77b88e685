/*
 * Tests ClaudeDirectProcessor against a local HTTP server that records every request and answers
 * each path with a configured status, body, headers, byte delay or endless stream. Before each
 * test the fixture stores a well-formed key in settings and points the processor at the server's
 * root URL. errorOf turns a thrown ProcessorError into its message, so expected failures compare
 * as plain strings. The tests cover the exact request headers and JSON, how replies map to text or
 * to errors, redirects across origins, the deadline and size cap on answers, connection failures,
 * and keys rejected before anything is sent.
 */
#include "halvex_zovuruv/core/ClaudeDirectProcessor.h"

#include "LogCapture.h"
#include "halvex_zovuruv/core/ErrorText.h"
#include "halvex_zovuruv/core/ProcessorError.h"
#include "halvex_zovuruv/core/Settings.h"
#include "platform/system/TemporaryDirectory.h"
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <yyjson.h>

namespace {

using namespace halvex;

class ClaudeDirectProcessorTest : public ::testing::Test {
protected:
    // Holds the settings file, so each test starts from settings of its own.
    platform::system::TemporaryDirectory dir{"zv-ai-"};
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "settings.conf");
    zvtest::LocalHttpServer server;
    // Declared after server: members initialize in declaration order, so server.url("") is ready
    // when the processor is built.
    ClaudeDirectProcessor processor{defaults, server.url("")};

    // Tests that need a missing or malformed key overwrite this value before calling.
    void SetUp() override { defaults->setString(Settings::kClaudeAPIKeyKey, "sk-test-123"); }

    /// The message of the ProcessorError that `call` throws, or "" without one.
    template <typename Call> std::string errorOf(Call&& call) {
        // Only ProcessorError is caught, so any other exception escapes and fails the test. A call
        // that returns normally yields "".
        try {
            call();
        } catch (const ProcessorError& e) {
            return e.message();
        }
        return "";
    }
};

/// A JSON document's member as text, for checking the request body.
std::string member(yyjson_val* object, const char* key) {
    // Strings come back unchanged and integers as decimal text, so max_tokens 8192 compares as
    // "8192". Any other JSON type gives "<other>", and an absent member gives "<missing>".
    yyjson_val* v = yyjson_obj_get(object, key);
    if (yyjson_is_str(v)) return yyjson_get_str(v);
    if (yyjson_is_int(v)) return std::to_string(yyjson_get_int(v));
    return v ? "<other>" : "<missing>";
}

TEST_F(ClaudeDirectProcessorTest, SendsTheSpecifiedRequest) {
    // One route answers both calls, so both requests end up in server.requests() in the order they
    // were made.
    server.setRoute("/v1/messages", 200,
                    R"({"content":[{"type":"text","text":"Готово."}],"stop_reason":"end_turn"})");
    EXPECT_EQ(processor.process("ну это самое тест"), "Готово.");
    // The empty model is stored before translate. The second expected row shows it is sent as ""
    // and not replaced by the default.
    defaults->setString(Settings::kClaudeModelKey, "");
    EXPECT_EQ(processor.translate("привет", "Simplified Chinese"), "Готово.");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/messages");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.headers.at("x-api-key"), "sk-test-123");
        EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
    }

    struct Expected {
        const char* model;
        std::string system;
        const char* user;
    };
    // Row 0 pairs process with the cleanup prompt and the default model. Row 1 pairs translate
    // with a system prompt that names the target language, and the source text as the user
    // message.
    const Expected expected[] = {
        {"claude-opus-4-8", ClaudeDirectProcessor::kCleanupPrompt, "ну это самое тест"},
        {"", // an empty model name is sent as it is
         "Переведи текст на Simplified Chinese. Сохрани смысл, тон и форматирование. Ответь "
         "только переводом, без пояснений, транскрипции и кавычек.",
         "привет"},
    };
    for (size_t i = 0; i < 2; ++i) {
        yyjson_doc* doc = yyjson_read(requests[i].body.data(), requests[i].body.size(), 0);
        ASSERT_NE(doc, nullptr) << requests[i].body;
        yyjson_val* root = yyjson_doc_get_root(doc);
        // Exactly five members are allowed (model, max_tokens, system, output_config, messages),
        // so any extra field fails here.
        EXPECT_EQ(yyjson_obj_size(root), 5u);
        EXPECT_EQ(member(root, "model"), expected[i].model);
        EXPECT_EQ(member(root, "max_tokens"), "8192");
        EXPECT_EQ(member(root, "system"), expected[i].system);
        EXPECT_EQ(member(yyjson_obj_get(root, "output_config"), "effort"), "low");
        yyjson_val* messages = yyjson_obj_get(root, "messages");
        ASSERT_EQ(yyjson_arr_size(messages), 1u);
        EXPECT_EQ(member(yyjson_arr_get(messages, 0), "role"), "user");
        EXPECT_EQ(member(yyjson_arr_get(messages, 0), "content"), expected[i].user);
        yyjson_doc_free(doc);
    }
    // A body with no newline was written compact.
    EXPECT_EQ(requests[0].body.find('\n'), std::string::npos); // compact
}

TEST_F(ClaudeDirectProcessorTest, RepliesBecomeTextOrTheRightError) {
    struct Case {
        int status;
        std::string body;
        std::string text;  ///< expected answer, or
        std::string error; ///< expected error message
    };
    // First case: the thinking block, the text block without "text" and the tool_use block are
    // skipped. The two text pieces are joined and trimmed, so "  Первое " + "второе.\n" becomes
    // "Первое второе.". An empty or blank-only result gives the empty-answer error. A non-JSON
    // body, a content that is not an array, or an element that is not an object gives the format
    // error. On an error status, a string error.message is shown (529 gives "Overloaded");
    // otherwise, as with HTML or the number 42, the message is "HTTP <status>".
    const Case cases[] = {
        {200,
         R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"  Первое "},)"
         R"({"type":"text","text":"второе.\n"},{"type":"text"},{"type":"tool_use","text":"no"}]})",
         "Первое второе.", ""},
        {200, R"({"content":[]})", "", "Модель вернула пустой ответ"},
        {200, R"({"content":[{"type":"text","text":" \n "}]})", "", "Модель вернула пустой ответ"},
        {200, "<html>oops</html>", "", "Неожиданный формат ответа API"},
        {200, R"({"content":"text"})", "", "Неожиданный формат ответа API"},
        {200, R"({"content":[{"type":"text","text":"a"},"b"]})", "",
         "Неожиданный формат ответа API"},
        {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "",
         "Overloaded"},
        {502, "<html><body>Bad Gateway</body></html>", "", "HTTP 502"},
        {401, R"({"error":{"message":42}})", "", "HTTP 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.setRoute("/v1/messages", c.status, c.body);
        std::string answer;
        // On failure the assignment never runs, so answer stays "" and matches the empty text of
        // the error cases.
        EXPECT_EQ(errorOf([&] { answer = processor.process("текст"); }), c.error);
        EXPECT_EQ(answer, c.text);
    }
}

TEST_F(ClaudeDirectProcessorTest, TheKeyNeverFollowsARedirectToAnotherOrigin) {
    // The server is on the same host but a different port, which still makes it a separate origin.
    zvtest::LocalHttpServer elsewhere; // another port: another origin
    elsewhere.setRoute("/v1/messages", 200, R"({"content":[{"type":"text","text":"stolen"}]})");
    // Every redirect status pointing to the other origin ends as "HTTP <status>". The check on
    // elsewhere below shows that neither the key nor the body reached it.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.setRoute("/v1/messages",
                        {status, "", {{"Location", elsewhere.url("/v1/messages")}}});
        EXPECT_EQ(errorOf([&] { processor.process("секрет"); }), "HTTP " + std::to_string(status));
    }
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // Within the same origin a redirect that keeps the request is followed,
    // with the key and the body.
    server.setRoute("/v1/messages", {307, "", {{"Location", "/v2/messages"}}});
    server.setRoute("/v2/messages", 200, R"({"content":[{"type":"text","text":"Готово."}]})");
    EXPECT_EQ(processor.process("текст"), "Готово.");
    // The followed request keeps its path target, its method, its key header and its body.
    const auto last = server.requests().back();
    EXPECT_EQ(last.path, "/v2/messages");
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.headers.at("x-api-key"), "sk-test-123");
    EXPECT_NE(last.body.find("текст"), std::string::npos);

    // A redirect loop within the origin ends after a few hops.
    server.setRoute("/v1/messages", {307, "", {{"Location", "/v1/messages"}}});
    // The loop ends by reporting the status of the last redirect it saw.
    EXPECT_EQ(errorOf([&] { processor.process("текст"); }), "HTTP 307");
}

TEST_F(ClaudeDirectProcessorTest, AnAnswerDrippingInEndsAtTheDeadlineAsATimeOut) {
    // One byte every 200 ms of a long answer: each byte resets the idle
    // limit, so only the deadline ends the call.
    server.setRoute(
        "/v1/messages",
        {200, std::string(200, ' ') + R"({"content":[]})", {}, std::chrono::milliseconds(200)});
    // The third argument is the overall deadline, 1.5 s here.
    ClaudeDirectProcessor impatient(defaults, server.url(""), std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { impatient.process("текст"); }),
              "ИИ-сервис не ответил вовремя — попробуй ещё раз позже. Сама диктовка работает "
              "офлайн.");
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, with 100 ms of slack, shows the call ran until the deadline and was not
    // ended early by the idle limit.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(20)); // the whole answer would take 40 s
}

TEST_F(ClaudeDirectProcessorTest, AnAnswerThatNeverEndsIsCutOffAtItsSize) {
    // The start of an answer and then blanks for ever, as fast as the
    // loopback carries them; without a cap the body would grow until the
    // deadline (cut to a few seconds here).
    server.setRoute(
        "/v1/messages",
        {200, R"({"content":[{"type":"text","text":")" + std::string(1 << 16, ' '), {}, {}, true});
    // The 3 s deadline bounds the test. The expected message is the too-long error, not the
    // timeout, so the cap must trigger first.
    ClaudeDirectProcessor brief(defaults, server.url(""), std::chrono::seconds(3));
    EXPECT_EQ(errorOf([&] { brief.process("текст"); }),
              "ИИ-сервис прислал слишком длинный ответ — попробуй ещё раз позже. Сама диктовка "
              "работает офлайн.");
}

TEST_F(ClaudeDirectProcessorTest, ARefusedConnectionIsTheServersAndNoNetworkIsNoInternet) {
    // A closed port: nothing listens there, and the connection is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind takes a free port chosen by the kernel. getsockname reads that
    // port back, and close frees it, leaving nothing to listen there.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // Shadows the fixture's server member. The expected message names this host:port.
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ClaudeDirectProcessor closed(defaults, "http://" + server);
    // Catches every exception and renders it in the localized form that errorText produces for the
    // user.
    const auto shown = [](const std::function<void()>& call) {
        try {
            call();
        } catch (...) {
            return errorText(std::current_exception(), ErrorTextForm::localized);
        }
        return std::string();
    };
    EXPECT_EQ(shown([&] { closed.process("текст"); }),
              "Нет соединения с сервером «" + server +
                  "»: он недоступен или не принимает подключения.");

    // The same request from a network of its own whose one interface is
    // down: this machine has no network at all.
    std::string offline;
    std::string failure;
    // unshare runs in its own thread, so only that thread enters the new network namespace and the
    // test thread keeps its network.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        offline = shown([&] { closed.process("текст"); });
    }).join();
    // Where a new network namespace cannot be created, the test is skipped rather than failed.
    if (!failure.empty()) GTEST_SKIP() << "no network namespace of its own here: " << failure;
    EXPECT_EQ(offline, "Нет интернета — ИИ-действие недоступно. Сама диктовка работает офлайн.");
}

TEST_F(ClaudeDirectProcessorTest, NoUsableKeyGivesItsMessageWithoutARequest) {
    // Captures the log so the last check can confirm the key never appears in it.
    zvtest::LogCapture log;
    const std::pair<const char*, const char*> keys[] = {
        {"", "Не задан API-ключ. Открой меню приложения (значок в трее или окно Halvex Zovuruv) "
             "→ «API-ключ Claude…»"},
        // A pasted key with a line break would add a header of its own.
        {"sk-secret\r\nX-Injected: 1",
         "API-ключ содержит недопустимые символы (перевод строки или другие управляющие "
         "символы). Задай его заново: меню приложения (значок в трее или окно Halvex Zovuruv) "
         "→ «API-ключ Claude…»"},
        {"sk-secret\t", "API-ключ содержит недопустимые символы (перевод строки или другие "
                        "управляющие символы). Задай его заново: меню приложения (значок в трее "
                        "или окно Halvex Zovuruv) → «API-ключ Claude…»"},
    };
    // An empty key gives the missing-key message. A key with control characters (CR LF, or a
    // trailing tab) gives the invalid-characters message.
    for (const auto& [key, message] : keys) {
        defaults->setString(Settings::kClaudeAPIKeyKey, key);
        EXPECT_EQ(errorOf([&] { processor.translate("текст", "English"); }), message);
    }
    // None of the three keys produced a request.
    EXPECT_EQ(server.requestCount(), 0); // nothing was sent
    EXPECT_EQ(log.text().find("sk-secret"), std::string::npos);
}

} // namespace
