#include "tokenizers/PreTrainedTokenizer.h"

#include "platform/system/LargeAllocator.h"
#include "platform/system/LogSink.h"
#include "platform/text/Graphemes.h"
#include "platform/text/Utf8.h"
#include "tokenizers/base/TextEdits.h"
#include "tokenizers/base/TokenizerError.h"
#include "tokenizers/models/BPETokenizer.h"
#include "tokenizers/models/TokenizerModel.h"
#include "tokenizers/regex/TextSplitting.h"

#include <algorithm>
#include <functional>

namespace tokenizers {
namespace text = platform::text;
namespace {

// Input text is repaired at the entry so that every later stage sees
// well-formed UTF-8.
std::string_view wellFormed(std::string_view text, std::string& storage) {
    if (text::isValidUtf8(text)) return text;
    storage = text::repairUtf8(text);
    return storage;
}

// Entries of an added-token array (anything but an array has none).
std::size_t addedTokenCount(const hub::Config& tokenizerData) {
    const hub::Config& added = tokenizerData["addedTokens"];
    return added.kind() == hub::Config::Kind::array ? added.size() : 0;
}

// A resource handing out the pieces of one block, which is given back whole.
// Sized for `entries` added tokens: the nodes and buckets of two tables, the
// alternatives that cut text at them and the lists that order those; what
// does not fit comes from the heap.
std::shared_ptr<std::pmr::memory_resource> tableArena(std::size_t entries) {
    struct Arena {
        explicit Arena(std::size_t bytes)
            : bytes(bytes), block(platform::system::allocateLarge(bytes)), resource(block, bytes) {}
        ~Arena() {
            resource.release();
            platform::system::releaseLarge(block, bytes);
        }
        std::size_t bytes;
        void* block;
        std::pmr::monotonic_buffer_resource resource;
    };
    auto arena = std::make_shared<Arena>(entries * 256 + 1024);
    return std::shared_ptr<std::pmr::memory_resource>(arena, &arena->resource);
}

// The added-token map, keeping the block its nodes come from.
std::shared_ptr<AddedTokenIds> addedTokenTable(std::shared_ptr<std::pmr::memory_resource> arena) {
    struct Table {
        std::shared_ptr<std::pmr::memory_resource> arena;
        AddedTokenIds ids;
    };
    auto table = std::make_shared<Table>(Table{arena, AddedTokenIds(arena.get())});
    return std::shared_ptr<AddedTokenIds>(table, &table->ids);
}

} // namespace

PreTrainedTokenizer::PreTrainedTokenizer(const hub::Config& tokenizerConfig,
                                         const hub::Config& tokenizerData, bool strict)
    : tableArena_(tableArena(addedTokenCount(tokenizerData))), specialTokens_(tableArena_.get()),
      tokenizerConfig_(tokenizerConfig) {
    // Anything but an array counts as no added tokens. One walk serves both
    // passes over the list: the ids of the first, the patterns of the second.
    // A fresh process pays for every new page of heap it touches, so the
    // tables are sized once and nothing is copied twice.
    const hub::Config& added = tokenizerData["addedTokens"];
    const std::size_t count = addedTokenCount(tokenizerData);
    const auto addedTokenIds = addedTokenTable(tableArena_);
    addedTokenIds->reserve(count);
    specialTokens_.reserve(count);
    std::pmr::vector<LiteralAlternation::Alternative> alternatives(tableArena_.get());
    alternatives.reserve(count);
    std::pmr::vector<std::uint32_t> characters(tableArena_.get());
    characters.reserve(count);
    static constexpr std::string_view kFields[] = {"content", "id", "special", "lstrip", "rstrip"};
    added.forEachElementFields(kFields, [&](std::span<const hub::Config> field) {
        const auto* content = field[0].binaryDistinctString();
        if (!content) return;
        // Contents with an integer id; special ones separately.
        if (const auto id = field[1].integer()) {
            addedTokenIds->insert_or_assign(*content, *id);
            if (field[2].boolean(false)) specialTokens_.insert_or_assign(content->str(), *id);
        }
        // Every text content cuts the input. An empty content can never be
        // found in text; as an expression it would match between every two
        // characters.
        if (!content->str().empty()) {
            alternatives.push_back(
                {content->str(), field[3].boolean(false), field[4].boolean(false)});
            characters.push_back(static_cast<std::uint32_t>(text::graphemeCount(content->view())));
        }
    });
    if (!alternatives.empty()) {
        // Longest first; equal lengths keep their order in the document.
        // Counted out by length, the lengths being few: order[k] is the
        // alternative that goes to place k.
        const std::uint32_t longest = *std::max_element(characters.begin(), characters.end());
        std::pmr::vector<std::uint32_t> starts(std::size_t{longest} + 2, 0, tableArena_.get());
        for (const std::uint32_t c : characters)
            ++starts[longest - c + 1];
        for (std::size_t k = 1; k < starts.size(); ++k)
            starts[k] += starts[k - 1];
        std::pmr::vector<std::uint32_t> order(alternatives.size(), tableArena_.get());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[starts[longest - characters[i]]++] = i;
        // Put the alternatives in that order where they are, cycle by cycle.
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            if (order[i] == i) continue;
            LiteralAlternation::Alternative first = std::move(alternatives[i]);
            std::uint32_t j = i;
            while (order[j] != i) {
                const std::uint32_t from = order[j];
                alternatives[j] = std::move(alternatives[from]);
                order[j] = j;
                j = from;
            }
            alternatives[j] = std::move(first);
            order[j] = j;
        }
        addedTokensRegex_ = std::make_shared<const LiteralAlternation>(std::move(alternatives));
    }
    addedTokens_ = addedTokenIds;
    // The ids of the special tokens, sorted for decode's look-ups.
    specialTokenIds_.reserve(specialTokens_.size());
    for (const auto& [content, id] : specialTokens_)
        specialTokenIds_.push_back(id);
    std::sort(specialTokenIds_.begin(), specialTokenIds_.end());
    specialTokenIds_.erase(std::unique(specialTokenIds_.begin(), specialTokenIds_.end()),
                           specialTokenIds_.end());
    preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData["preTokenizer"]);
    normalizer_ = NormalizerFactory::fromConfig(tokenizerData["normalizer"]);
    postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData["postProcessor"]);
    decoder_ = DecoderFactory::fromConfig(tokenizerData["decoder"], addedTokens_);

    cleanUpTokenizationSpaces_ = tokenizerConfig["cleanUpTokenizationSpaces"].boolean(true);

    const auto tokenizerClass = tokenizerConfig["tokenizerClass"].string();
    if (!tokenizerClass) throw TokenizerError::missingTokenizerClassInConfig();
    const std::string name = withoutFast(*tokenizerClass);
    const auto& registry = TokenizerModel::knownTokenizers();
    auto it = registry.find(name);
    if (it != registry.end()) {
        model_ = it->second(tokenizerConfig, tokenizerData, *addedTokens_);
    } else if (strict) {
        throw TokenizerError::unsupportedTokenizer(name);
    } else {
        platform::system::LogSink::writeLine(
            "Warning: Tokenizer model class " + name +
            " is not registered, falling back to a standard BPE implementation.");
        model_ =
            std::make_shared<const BPETokenizer>(tokenizerConfig, tokenizerData, *addedTokens_);
    }
}

bool PreTrainedTokenizer::hasChatTemplate() const {
    return !tokenizerConfig_["chatTemplate"].isNull();
}

std::vector<std::string> PreTrainedTokenizer::preTokenize(std::string_view text,
                                                          PreTokenizerOptions options) const {
    if (!preTokenizer_) return {std::string(text)};
    return preTokenizer_->preTokenize(text, options);
}

std::string PreTrainedTokenizer::normalize(std::string_view text) const {
    return normalizer_ ? normalizer_->normalize(text) : std::string(text);
}

std::vector<std::string> PreTrainedTokenizer::postProcess(const std::vector<std::string>& tokens,
                                                          bool addSpecialTokens) const {
    return postProcessor_ ? postProcessor_->postProcess(tokens, nullptr, addSpecialTokens) : tokens;
}

std::vector<std::string>
PreTrainedTokenizer::decodeTokens(const std::vector<std::string>& tokens) const {
    return decoder_ ? decoder_->decode(tokens) : tokens;
}

std::string PreTrainedTokenizer::cleanUp(std::string text) const {
    if (!cleanUpTokenizationSpaces_) return text;
    static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
        {" .", "."},     {" ?", "?"},   {" !", "!"},   {" ,", ","},     {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
    };
    for (const auto& [from, to] : kRules)
        if (text.find(from) != std::string::npos) text = replaceAll(text, from, to);
    return text;
}

std::vector<std::string>
PreTrainedTokenizer::fuseUnknown(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    const auto unknownId = model_->unknownTokenId();
    bool previousUnknown = false;
    for (const auto& token : tokens) {
        const bool unknown = model_->convertTokenToId(token) == unknownId;
        if (!unknown || !previousUnknown) out.push_back(token);
        previousUnknown = unknown;
    }
    return out;
}

std::vector<std::string> PreTrainedTokenizer::sections(std::string_view text) const {
    if (!addedTokensRegex_) return {std::string(text)};
    return splitKeepingCaptures(text, addedTokensRegex_->allMatches(text));
}

void PreTrainedTokenizer::forEachPiece(std::string_view section, std::size_t index,
                                       const std::function<void(std::string_view)>& sink) const {
    const PreTokenizerOptions options =
        index == 0 ? PreTokenizerOptions{PreTokenizerOption::firstSection} : PreTokenizerOptions{};
    std::string normalized;
    if (normalizer_) {
        normalized = normalizer_->normalize(section);
        section = normalized;
    }
    if (preTokenizer_)
        preTokenizer_->forEachPiece(section, options, sink);
    else
        sink(section);
}

std::vector<std::string> PreTrainedTokenizer::tokenize(std::string_view input) const {
    std::string storage;
    const std::string_view text = wellFormed(input, storage);
    const auto parts = sections(text);
    const bool fuse = model_->fuseUnknownTokens();
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t start = tokens.size();
        if (addedTokens_->count(std::string_view(parts[i]))) {
            tokens.push_back(parts[i]);
        } else {
            forEachPiece(parts[i], i, [&](std::string_view piece) {
                auto pieceTokens = model_->tokenize(piece);
                tokens.insert(tokens.end(), std::make_move_iterator(pieceTokens.begin()),
                              std::make_move_iterator(pieceTokens.end()));
            });
        }
        if (fuse) {
            std::vector<std::string> section(
                std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(start)),
                std::make_move_iterator(tokens.end()));
            tokens.resize(start);
            for (auto& token : fuseUnknown(section))
                tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::vector<TokenId>
PreTrainedTokenizer::idsOfTokens(const std::vector<std::string>& tokens) const {
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto id = model_->convertTokenToId(token);
        if (!id)
            throw TokenizerError::mismatchedConfig("the token \"" + token +
                                                   "\" has no id in the vocabulary");
        ids.push_back(*id);
    }
    return ids;
}

std::vector<TokenId> PreTrainedTokenizer::encode(std::string_view input,
                                                 bool addSpecialTokens) const {
    // The direct road: ids straight from the model, piece by piece, without
    // token texts. It applies when the post-processor only adds tokens around
    // the sequence; any token without an id sends the call down the text
    // road, which reports it.
    if (postProcessor_ && !postProcessor_->passesTokensThrough())
        return idsOfTokens(postProcess(tokenize(input), addSpecialTokens));
    std::string storage;
    const std::string_view text = wellFormed(input, storage);
    const auto parts = sections(text);
    const auto unknownId = model_->unknownTokenId();
    const bool fuse = model_->fuseUnknownTokens();
    std::vector<TokenId> ids;
    ids.reserve(text.size() / 3 + 8);
    bool complete = true;
    for (std::size_t i = 0; i < parts.size() && complete; ++i) {
        const std::size_t start = ids.size();
        if (addedTokens_->count(std::string_view(parts[i]))) {
            const auto id = model_->convertTokenToId(parts[i]);
            if (id)
                ids.push_back(*id);
            else
                complete = false;
        } else {
            forEachPiece(parts[i], i, [&](std::string_view piece) {
                if (complete && !model_->appendIds(piece, ids)) complete = false;
            });
        }
        if (fuse && complete) {
            // Of each run of unknown ids only the first stays.
            std::size_t out = start;
            bool previousUnknown = false;
            for (std::size_t k = start; k < ids.size(); ++k) {
                const bool unknown = unknownId && ids[k] == *unknownId;
                if (!unknown || !previousUnknown) ids[out++] = ids[k];
                previousUnknown = unknown;
            }
            ids.resize(out);
        }
    }
    if (!complete) return idsOfTokens(postProcess(tokenize(input), addSpecialTokens));
    if (!postProcessor_) return ids;

    // Lay the output out around a placeholder that no token text can equal
    // (token texts are well-formed UTF-8).
    static const std::string kSequence = "\xFF\xFEsequence";
    std::vector<TokenId> out;
    for (const auto& token : postProcessor_->postProcess({kSequence}, nullptr, addSpecialTokens)) {
        if (token == kSequence) {
            out.insert(out.end(), ids.begin(), ids.end());
        } else {
            const auto id = model_->convertTokenToId(token);
            if (!id)
                throw TokenizerError::mismatchedConfig("the token \"" + token +
                                                       "\" has no id in the vocabulary");
            out.push_back(*id);
        }
    }
    return out;
}

std::string PreTrainedTokenizer::decode(const std::vector<TokenId>& ids,
                                        bool skipSpecialTokens) const {
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (TokenId id : ids) {
        if (skipSpecialTokens &&
            std::binary_search(specialTokenIds_.begin(), specialTokenIds_.end(), id))
            continue;
        if (auto token = model_->convertIdToToken(id)) tokens.push_back(std::move(*token));
    }
    std::string text;
    for (const auto& piece : decodeTokens(tokens))
        text += piece;
    return cleanUp(std::move(text));
}

} // namespace tokenizers
