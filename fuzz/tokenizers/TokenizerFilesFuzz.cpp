// Feeds arbitrary bytes to the building of a tokenizer from the two
// documents a download brings, tokenizer_config.json and tokenizer.json,
// each parsed where it lies as the folder loader parses them. The input is
// the configuration, a NUL byte, then the tokenizer data; without a NUL the
// whole input is the data and the configuration is "{}". Building must
// either work or fail with an exception (the callers catch std::exception),
// never crash or hang; a tokenizer that builds must encode, decode, convert
// tokens and ids, and render its chat template the same way.
//
// Seeds: small byte-level BPE (Whisper's special tokens), Llama-style BPE
// with a chat template, WordPiece and Unigram documents.

#include "hub/YYJSONParser.h"
#include "tokenizers/AutoTokenizer.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

hub::Config parse(std::string_view bytes) {
    hub::YYJSONParser::Buffer buffer(bytes.size() + hub::YYJSONParser::inPlacePadding, '\0');
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return hub::YYJSONParser::parseInPlace(std::move(buffer));
}

// Latin, Cyrillic, CJK, an emoji, blanks, and the texts of common special tokens.
constexpr std::string_view kText =
    "Привет, мир! Hello  world\t東京 \xF0\x9F\x99\x82 <|endoftext|><s>[CLS] </s>\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view config = split == std::string_view::npos ? "{}" : input.substr(0, split);
    const std::string_view tokenizerData =
        split == std::string_view::npos ? input : input.substr(split + 1);
    try {
        const auto tokenizer = tokenizers::AutoTokenizer::from(parse(config), parse(tokenizerData));
        const std::vector<tokenizers::TokenId> ids = tokenizer->encode(kText);
        (void)tokenizer->encode(kText, false);
        (void)tokenizer->tokenize(kText);
        (void)tokenizer->decode(ids, true);
        (void)tokenizer->decode(ids, false);
        // Ids the vocabulary may lack: beyond its ends and far out.
        (void)tokenizer->decode({-1, 0, 1, 255, 256, 50257, 1 << 20, INT64_MAX, INT64_MIN}, false);
        for (const tokenizers::TokenId id : {tokenizers::TokenId(-1), tokenizers::TokenId(0),
                                             tokenizers::TokenId(50257), INT64_MAX})
            if (const auto token = tokenizer->convertIdToToken(id))
                (void)tokenizer->convertTokenToId(*token);
        (void)tokenizer->convertTokenToId("<unk>");
        (void)tokenizer->bosTokenId();
        (void)tokenizer->eosTokenId();
        (void)tokenizer->unknownTokenId();
        if (tokenizer->hasChatTemplate())
            (void)tokenizer->applyChatTemplate(
                {{{"role", std::string("user")}, {"content", std::string("Привет")}}});
    } catch (const std::exception&) {
    }
    return 0;
}
