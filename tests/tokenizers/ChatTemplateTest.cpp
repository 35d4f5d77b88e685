// Chat templates of our own, written with the constructs real chat templates
// use, applied through the tokenizer and encoded. The vocabulary maps every
// byte to its own value as id and has no merges, so the ids of a prompt are
// its UTF-8 bytes with the markup tokens (ids from 300) in between, and each
// expected id list can be read off the expected text.

#include "TestSupport.h"
#include "jinja/base/JinjaError.h"
#include "jinja/base/TemplateException.h"
#include "tokenizers/PreTrainedTokenizer.h"
#include "tokenizers/base/ByteEncoder.h"
#include "tokenizers/base/TokenizerError.h"

#include <any>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using tokenizers::ChatTemplateArgument;
using tokenizers::Message;
using tokenizers::PreTrainedTokenizer;
using tokenizers::TokenId;
using tokenizers::TokenizerError;
using tokenizers::ToolSpec;
using zv::testing::json;

namespace {

// Each string becomes a special added token with id 300 plus its index, and idsOf walks this same
// vector. "<|im_start|>" must stay first because the hand-checked list in the first test expects
// id 300 for it.
const std::vector<std::string> kMarkup = {"<|im_start|>", "<|im_end|>",  "<s>",
                                          "</s>",         "<tool_call>", "</tool_call>"};

// Wraps text as a JSON string literal, escaping only the double quote, the backslash and the
// newline; every other byte is copied as it is. For example, a"b becomes "a\"b". It is used both
// for template texts and for the vocabulary keys taken from the byte alphabet.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// `chatTemplate` is the JSON of the configuration's "chat_template" member
// (omitted when empty); `extra` adds members to the configuration.
std::shared_ptr<PreTrainedTokenizer> tokenizer(const std::string& chatTemplate,
                                               const std::string& extra = "") {
    // The added_tokens array lists the markup entries in kMarkup order with ids 300 to 305, all
    // marked special.
    std::string data = "{\"added_tokens\":[";
    for (std::size_t k = 0; k < kMarkup.size(); ++k)
        data += (k ? "," : "") + std::string("{\"id\":") + std::to_string(300 + k) +
                ",\"content\":" + quoted(kMarkup[k]) + ",\"special\":true}";
    // The ByteLevel pre-tokenizer without a prefix space keeps the prompt from gaining a leading
    // space. The empty merge list leaves every byte symbol as its own token, so no two bytes ever
    // combine into a new id.
    data += "],\"pre_tokenizer\":{\"type\":\"ByteLevel\",\"add_prefix_space\":false},"
            "\"decoder\":{\"type\":\"ByteLevel\"},\"model\":{\"type\":\"BPE\",\"merges\":[],"
            "\"vocab\":{";
    // The key for byte b is the byte encoder's text for b, mapped to id b, so every input byte
    // encodes to its own value as id, which is what idsOf assumes.
    const auto& bytes = tokenizers::byteEncoder();
    for (int b = 0; b < 256; ++b)
        data += (b ? "," : "") + quoted(bytes[b]) + ":" + std::to_string(b);
    data += "}}}";
    // The number 7 in additional_special_tokens has no effect on the output: the join in the
    // special-tokens test prints only the two strings.
    std::string config =
        R"({"tokenizer_class":"GPT2Tokenizer","bos_token":{"content":"<s>"},)"
        R"("eos_token":"</s>","additional_special_tokens":["<|im_start|>",7,"<|im_end|>"])";
    // An empty argument leaves out the "chat_template" member entirely, which is how the
    // missing-template test gets a configuration with none. "null" and "42" instead give the
    // member a value that is not a template.
    if (!chatTemplate.empty()) config += ",\"chat_template\":" + chatTemplate;
    if (!extra.empty()) config += "," + extra;
    config += "}";
    // A shared pointer lets the threads of the concurrency test all use one tokenizer instance.
    return std::make_shared<PreTrainedTokenizer>(json(config), json(data));
}

// The ids the test vocabulary gives a text: markup tokens by their ids,
// every other byte by its value.
std::vector<TokenId> idsOf(std::string_view text) {
    // The scan is greedy from left to right. At each position the markup strings are tried in
    // kMarkup order and the first match is emitted as one id; otherwise a single byte is emitted.
    // For example, "<s>x" gives 302 then 120.
    std::vector<TokenId> ids;
    for (std::size_t i = 0; i < text.size();) {
        bool markup = false;
        for (std::size_t k = 0; k < kMarkup.size() && !markup; ++k) {
            if (text.substr(i, kMarkup[k].size()) == kMarkup[k]) {
                ids.push_back(static_cast<TokenId>(300 + k));
                i += kMarkup[k].size();
                markup = true;
            }
        }
        // The cast through unsigned char makes bytes above 127 (such as those of the Cyrillic
        // text) come out as 128 to 255 instead of negative ids.
        if (!markup) ids.push_back(static_cast<unsigned char>(text[i++]));
    }
    return ids;
}

// Values are stored as std::string, so the template sees role and content as strings.
Message message(const std::string& role, const std::string& content) {
    return Message{{"role", role}, {"content", content}};
}

// A default system prompt unless the conversation brings one; tools listed
// as JSON in the system turn; tool calls written by a macro; roles checked.
const std::string kChatMl = quoted(
    R"({%- macro render_call(tc) -%}
<tool_call>{"name": {{ tc.function.name | tojson }}, "arguments": {{ tc.function.arguments | tojson }}}</tool_call>
{%- endmacro -%}
{%- if messages[0].role == 'system' -%}
    {%- set system = messages[0].content -%}
    {%- set rest = messages[1:] -%}
{%- else -%}
    {%- set system = 'You are helpful.' -%}
    {%- set rest = messages -%}
{%- endif -%}
<|im_start|>system
{{ system }}
{%- if tools %}
Tools:
{%- for tool in tools %}
{{ tool | tojson }}
{%- endfor %}
{%- endif %}<|im_end|>
{% for m in rest -%}
    {%- if m.role not in ['user', 'assistant', 'tool'] -%}
        {{- raise_exception('Unknown role: ' + m.role) -}}
    {%- endif -%}
<|im_start|>{{ m.role }}
{% if m.tool_calls is defined %}{% for c in m.tool_calls %}{{ render_call(c) }}{% endfor %}{% else %}{{ m.content }}{% endif %}<|im_end|>
{% endfor -%}
{%- if add_generation_prompt %}<|im_start|>assistant
{% endif -%})");

// The conversation has no system turn, so the template's default system prompt is used. The
// expected text ends with an open assistant turn because the generation prompt is on when not
// asked otherwise. The Cyrillic turn checks that multi-byte UTF-8 survives the encoding and the
// decoding.
TEST(ChatTemplate, ConversationWithoutToolsEncodesTheRenderedPrompt) {
    const auto t = tokenizer(kChatMl);
    EXPECT_TRUE(t->hasChatTemplate());
    const std::vector<Message> conversation = {
        message("user", "Hi"), message("assistant", "Hello!"), message("user", "Привет")};
    const std::string expected = "<|im_start|>system\nYou are helpful.<|im_end|>\n"
                                 "<|im_start|>user\nHi<|im_end|>\n"
                                 "<|im_start|>assistant\nHello!<|im_end|>\n"
                                 "<|im_start|>user\nПривет<|im_end|>\n"
                                 "<|im_start|>assistant\n";
    // Decoding must give back the rendered prompt exactly, and the ids must match the byte-per-id
    // reading of that text.
    const auto ids = t->applyChatTemplate(conversation);
    EXPECT_EQ(t->decode(ids), expected);
    EXPECT_EQ(ids, idsOf(expected));
    // Checked by hand: the first turns of the list.
    const std::vector<TokenId> head = {300, 's', 'y', 's', 't', 'e', 'm', '\n', 'Y', 'o', 'u', ' '};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), ids.begin()));

    // A system message replaces the default; no generation prompt on request.
    const auto withSystem =
        t->applyChatTemplate({message("system", "Be brief."), message("user", "Hi")}, std::nullopt,
                             false, false, std::nullopt, std::nullopt);
    // The third argument (false) turns off the generation prompt, so no trailing assistant turn
    // appears. The template's messages[1:] slice keeps the system turn from being rendered twice.
    EXPECT_EQ(withSystem, idsOf("<|im_start|>system\nBe brief.<|im_end|>\n"
                                "<|im_start|>user\nHi<|im_end|>\n"));
}

// The expected JSON shows tojson writing object keys in sorted order and without spaces, while the
// macro's own literal spaces after the colons and commas stay.
TEST(ChatTemplate, ToolsReachTheTemplateAsJsonAndCallsThroughAMacro) {
    const auto t = tokenizer(kChatMl);
    const ToolSpec weather = {
        {"type", std::string("function")},
        {"function",
         std::map<std::string, std::any>{
             {"name", std::string("get_weather")},
             {"parameters", std::map<std::string, std::any>{
                                {"type", std::string("object")},
                                {"required", std::vector<std::any>{std::string("city")}}}}}}};
    // The content is empty, but because tool_calls is defined the template renders the calls
    // through render_call instead of the content. The integer 2 comes out as a bare number.
    Message call = message("assistant", "");
    call["tool_calls"] = std::vector<std::any>{std::map<std::string, std::any>{
        {"function", std::map<std::string, std::any>{
                         {"name", std::string("get_weather")},
                         {"arguments", std::map<std::string, std::any>{
                                           {"city", std::string("Paris")}, {"days", 2}}}}}}};
    const std::vector<Message> conversation = {message("user", "Weather?"), call,
                                               message("tool", "sunny")};
    const std::string expected =
        "<|im_start|>system\nYou are helpful.\nTools:\n"
        R"({"function":{"name":"get_weather","parameters":{"required":["city"],"type":"object"}},"type":"function"})"
        "<|im_end|>\n"
        "<|im_start|>user\nWeather?<|im_end|>\n"
        "<|im_start|>assistant\n"
        R"(<tool_call>{"name": "get_weather", "arguments": {"city":"Paris","days":2}}</tool_call>)"
        "<|im_end|>\n"
        "<|im_start|>tool\nsunny<|im_end|>\n"
        "<|im_start|>assistant\n";
    const auto ids = t->applyChatTemplate(conversation, std::vector<ToolSpec>{weather});
    EXPECT_EQ(t->decode(ids), expected);
    EXPECT_EQ(ids, idsOf(expected));

    // An empty tool list still reaches the template, as an empty list.
    const auto noTools = t->applyChatTemplate({message("user", "Hi")}, std::vector<ToolSpec>{});
    EXPECT_EQ(noTools, t->applyChatTemplate({message("user", "Hi")}));
}

// Errors from rendering reach the caller as the template engine's own exception types, not wrapped
// in TokenizerError.
TEST(ChatTemplate, TemplateErrorsPassUnchanged) {
    const auto t = tokenizer(kChatMl);
    try {
        t->applyChatTemplate({message("robot", "beep")});
        FAIL() << "no error";
    } catch (const jinja::TemplateException& e) {
        // The message is the one built by raise_exception in the template, with nothing added.
        EXPECT_EQ(e.message(), "Unknown role: robot");
    }
    // A plain string as second argument is a template text used instead of the configured one;
    // here its syntax is broken.
    EXPECT_THROW(t->applyChatTemplate({message("user", "x")}, "{% if %}"), jinja::JinjaError);
    // A message value the template engine cannot take.
    struct Opaque {};
    Message odd = message("user", "x");
    // A local type the engine has no conversion for; it makes rendering fail with a runtime error.
    odd["extra"] = Opaque{};
    try {
        t->applyChatTemplate({odd});
        FAIL() << "no error";
    } catch (const jinja::JinjaError& e) {
        EXPECT_EQ(e.kind(), jinja::JinjaError::Kind::runtime);
        // rfind with position 0 only matches at the start, so this checks the message prefix.
        EXPECT_EQ(e.message().rfind("Cannot convert value of type ", 0), 0u) << e.message();
    }
}

// With a list of named templates, the rules shown are these: no argument or an empty tool list
// picks "default", a non-empty tool list picks "tool_use", a name picks that entry, and a plain
// string is used as the template itself. The entries lacking a name or a text do not stop the list
// from loading.
TEST(ChatTemplate, NamedTemplatesAreChosenByNameOrByTools) {
    const auto t =
        tokenizer(R"([{"name":"default","template":"D{{ messages | length }}"},)"
                  R"({"name":"tool_use","template":"T{{ tools | length }}"},)"
                  R"({"name":"terse","template":"S"},{"template":"nameless"},{"name":"no text"}])");
    const std::vector<Message> chat = {message("user", "x")};
    const ToolSpec tool = {{"name", std::string("f")}};
    EXPECT_EQ(t->decode(t->applyChatTemplate(chat)), "D1");
    EXPECT_EQ(t->decode(t->applyChatTemplate(chat, std::vector<ToolSpec>{})), "D1");
    // "T2" because the tools variable holds the two specs passed.
    EXPECT_EQ(t->decode(t->applyChatTemplate(chat, std::vector<ToolSpec>{tool, tool})), "T2");
    // ChatTemplateArgument::name marks the string as a name to look up rather than a template
    // text.
    EXPECT_EQ(t->decode(t->applyChatTemplate(chat, ChatTemplateArgument::name("terse"))), "S");
    EXPECT_EQ(t->decode(t->applyChatTemplate(chat, "literal {{ add_generation_prompt }}")),
              "literal true");
    // An unknown name is a chatTemplate error with this exact wording.
    try {
        t->applyChatTemplate(chat, ChatTemplateArgument::name("chatty"));
        FAIL() << "no error";
    } catch (const TokenizerError& e) {
        EXPECT_EQ(e.kind(), TokenizerError::Kind::chatTemplate);
        EXPECT_STREQ(e.what(), "Chat template error: No chat template named \"chatty\" was "
                               "found in the tokenizer config");
    }

    // One template text: a name is not checked against anything.
    EXPECT_EQ(tokenizer("\"one\"")->decode(tokenizer("\"one\"")->applyChatTemplate(
                  chat, ChatTemplateArgument::name("whatever"))),
              "one");
}

// Each configuration leaves no usable default: no member, null, a number, or a list holding only
// "tool_use" while no tools are passed. All of them give the same missingChatTemplate error.
TEST(ChatTemplate, MissingTemplatesAreReported) {
    const std::vector<Message> chat = {message("user", "x")};
    for (const std::string& configured : {std::string(), std::string("null"), std::string("42"),
                                          std::string(R"([{"name":"tool_use","template":"T"}])")}) {
        const auto t = tokenizer(configured);
        try {
            t->applyChatTemplate(chat);
            FAIL() << "no error for " << configured;
        } catch (const TokenizerError& e) {
            EXPECT_EQ(e.kind(), TokenizerError::Kind::missingChatTemplate) << configured;
            EXPECT_STREQ(e.what(), "This tokenizer does not have a chat template, and no "
                                   "template was passed.");
        }
    }
    // hasChatTemplate answers false both for an absent member and for null.
    EXPECT_FALSE(tokenizer("")->hasChatTemplate());
    EXPECT_FALSE(tokenizer("null")->hasChatTemplate());
    // A literal template needs nothing from the configuration.
    EXPECT_EQ(tokenizer("")->decode(tokenizer("")->applyChatTemplate(chat, "ok")), "ok");
}

// The extra context supplies bos_token and mood; the configuration's bos_token wins while mood
// passes through. unk_token is not configured, so it is undefined in the template.
TEST(ChatTemplate, SpecialTokensOfTheConfigurationOverrideTheContext) {
    const auto t = tokenizer(
        quoted("{{ bos_token }}|{{ eos_token }}|{{ additional_special_tokens | join(',') }}|"
               "{{ unk_token is defined }}|{{ mood }}"));
    // This Message goes in as the seventh argument, the extra context for the template.
    const Message extra = {{"bos_token", std::string("ignored")}, {"mood", std::string("calm")}};
    const auto ids = t->applyChatTemplate({message("user", "x")}, std::nullopt, true, false,
                                          std::nullopt, std::nullopt, extra);
    EXPECT_EQ(t->decode(ids), "<s>|</s>|<|im_start|>,<|im_end|>|false|calm");
    EXPECT_EQ(ids, idsOf("<s>|</s>|<|im_start|>,<|im_end|>|false|calm"));
}

// The configuration limits the length to 8 ids. With truncation on, the smaller of that limit and
// a given maxLength applies: none gives 8, 5 gives 5, and 20 still gives 8. With truncation off
// nothing is cut.
TEST(ChatTemplate, TruncationKeepsTheFirstIds) {
    // The prompt "abcdefghijkl" has 12 ids.
    const auto t = tokenizer(quoted("abcdefghijkl"), "\"model_max_length\":8");
    const std::vector<Message> chat = {message("user", "x")};
    EXPECT_EQ(t->applyChatTemplate(chat).size(), 12u);
    // The arguments after chat are: no template override, generation prompt on, the truncation
    // flag, the length limit, and a last option left unset.
    auto apply = [&](bool truncation, std::optional<std::int64_t> maxLength) {
        return t->applyChatTemplate(chat, std::nullopt, true, truncation, maxLength, std::nullopt);
    };
    EXPECT_EQ(apply(true, std::nullopt), idsOf("abcdefgh"));
    EXPECT_EQ(apply(true, 5), idsOf("abcde"));
    EXPECT_EQ(apply(true, 20), idsOf("abcdefgh")); // the configuration's limit is smaller
    EXPECT_EQ(apply(false, 5).size(), 12u);
    // A negative limit cuts everything, without an error.
    EXPECT_TRUE(apply(true, -3).empty());
    // A negative model_max_length in the configuration also yields an empty list when truncation
    // is on.
    EXPECT_TRUE(tokenizer(quoted("abc"), "\"model_max_length\":-1")
                    ->applyChatTemplate(chat, std::nullopt, true, true, std::nullopt, std::nullopt)
                    .empty());
}

// Eight threads each run 20 calls on one tokenizer, and every result must equal the
// single-threaded one.
TEST(ChatTemplate, ConcurrentCallsShareOneCompiledTemplate) {
    const auto t = tokenizer(kChatMl);
    const auto expected = t->applyChatTemplate({message("user", "Hi")});
    std::vector<std::thread> threads;
    std::vector<std::vector<TokenId>> results(8);
    // k is captured by value because the loop variable changes. Each thread writes only its own
    // slot of results, so no two threads write the same element.
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                results[k] = t->applyChatTemplate({message("user", "Hi")});
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
