/*
 * Shared defaults of the text-decoder stage: sizing new decoder inputs from the loaded model's
 * dimensions, building the initial prompt from the decoding options, and filling the key-value
 * cache from the optional prefill model. prepareDecoderInputs comes first and allocates the cache.
 * prefillDecoderInputs then writes the prompt into those inputs and either copies a prefilled
 * cache in at the start-of-transcript position or only opens the first position. prefillKVCache
 * runs the prefill model for that step.
 */
#include "murmex/stages/TextDecoding.h"

#include "murmex/base/WhisperError.h"
#include "murmex/stages/ModelFeatureProviders.h"
#include "platform/ml/whisper/WhisperFeatures.h"
#include "platform/system/Cancellation.h"
#include "tessary_core/Logging.h"
#include "tessary_core/MLUtilities.h"

#include <algorithm>

namespace murmex {

namespace features = platform::ml::features;

using platform::ml::ElementType;
using platform::ml::MultiArray;

namespace {

// Only the last `limit` tokens count; special tokens and ids that are no
// token at all (negative) are dropped, keeping the order.
std::vector<int> textTokensOfTail(const std::vector<int>& tokens, size_t limit,
                                  int specialTokenBegin) {
    // With 5 tokens and limit 3, first is 2 and tokens 2 to 4 are scanned; with no more tokens
    // than the limit, every token is scanned.
    const size_t first = tokens.size() > limit ? tokens.size() - limit : 0;
    std::vector<int> kept;
    for (size_t i = first; i < tokens.size(); ++i) {
        if (tokens[i] >= 0 && tokens[i] < specialTokenBegin) kept.push_back(tokens[i]);
    }
    return kept;
}

} // namespace

std::shared_ptr<DecodingInputs> TextDecoding::prepareDecoderInputs(const std::vector<int>& prompt) {
    // All three dimensions are absent while no model is loaded, so calling this before loading
    // throws.
    const std::optional<int> embedDim = kvCacheEmbedDim();
    if (!embedDim)
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const std::optional<int> sequenceLength = kvCacheMaxSequenceLength();
    if (!sequenceLength)
        throw WhisperError::prepareDecoderInputsFailed(
            "Unable to determine kvCacheMaxSequenceLength");
    const std::optional<int> encoderOutputDim = windowSize();
    if (!encoderOutputDim)
        throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");

    // One int32 element, since each decoder step is fed a single token id.
    MultiArray inputIds({1}, ElementType::int32);
    return std::make_shared<DecodingInputs>(
        prompt, inputIds, KeyValueCache::allocate(*embedDim, *sequenceLength, *encoderOutputDim));
}

std::shared_ptr<DecodingInputs>
TextDecoding::prefillDecoderInputs(std::shared_ptr<DecodingInputs> inputs,
                                   const std::optional<DecodingOptions>& options) {
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    if (!inputs)
        throw WhisperError::prepareDecoderInputsFailed(
            "Unable to cast decoderInputs to DecodingInputs");

    // Without options the prompt is only the start-of-transcript token, and languageToken and
    // taskToken keep their English and transcribe defaults.
    const SpecialTokens& special = tokenizer->specialTokens();
    std::vector<int> prompt{special.startOfTranscriptToken};
    int languageToken = special.englishToken;
    int taskToken = special.transcribeToken;

    if (options) {
        // Language and task tokens go in only for a multilingual model; an unknown language such
        // as "xx" has no "<|xx|>" id and falls back to englishToken.
        if (isModelMultilingual()) {
            const std::string language = options->language.value_or("en");
            languageToken =
                tokenizer->convertTokenToId("<|" + language + "|>").value_or(special.englishToken);
            prompt.push_back(languageToken);
            const bool translate = options->task == DecodingTask::translate;
            taskToken = tokenizer->convertTokenToId(translate ? "<|translate|>" : "<|transcribe|>")
                            .value_or(special.transcribeToken);
            prompt.push_back(taskToken);
        }
        prompt.push_back(options->withoutTimestamps ? special.noTimestampsToken
                                                    : special.timeTokenBegin);
        // Previous text goes before the start token: start-of-previous followed by at most the
        // last 111 text tokens.
        if (options->promptTokens) {
            std::vector<int> previous{special.startOfPreviousToken};
            auto text = textTokensOfTail(*options->promptTokens, 111, special.specialTokenBegin);
            previous.insert(previous.end(), text.begin(), text.end());
            prompt.insert(prompt.begin(), previous.begin(), previous.end());
        }
        // Prefix tokens go at the end, after the timestamp-mode token, at most the last 112 text
        // tokens.
        if (options->prefixTokens) {
            auto prefix = textTokensOfTail(*options->prefixTokens, 112, special.specialTokenBegin);
            prompt.insert(prompt.end(), prefix.begin(), prefix.end());
        }
    }
    inputs->initialPrompt = prompt;

    // The prefilled cache is used only when asked for, when a prefill holder is set and when no
    // previous text is given.
    if (options && options->usePrefillCache && prefillData() && !options->promptTokens) {
        // The task input is 0 for transcribe and 1 for any other task token.
        std::optional<DecodingCache> cache = prefillKVCache(
            tessary::multiArrayFromInts({taskToken == special.transcribeToken ? 0 : 1}, 1),
            tessary::multiArrayFromInts({languageToken}, 1));
        // A failed prefill is logged and the inputs come back with only the prompt set, without
        // openFirstPosition.
        if (!cache || !cache->keyCache || !cache->valueCache) {
            tessary::Logging::error("Unable to prefill cache");
            return inputs;
        }
        // Without previous text the start token is at index 0, so insertAt is 0; a prompt lacking
        // it also gives 0.
        auto start = std::find(prompt.begin(), prompt.end(), special.startOfTranscriptToken);
        const int insertAt = start == prompt.end() ? 0 : static_cast<int>(start - prompt.begin());
        inputs->prefill(*cache->keyCache, *cache->valueCache, insertAt);
        return inputs;
    }
    // Without a prefill, only the first cache position is opened for the first decoder step to
    // write.
    inputs->openFirstPosition();
    return inputs;
}

std::optional<DecodingCache> TextDecoding::prefillKVCache(const MultiArray& task,
                                                          const MultiArray& language) {
    const std::shared_ptr<WhisperMLModel> holder = prefillData();
    // No holder or no loaded model both give absent, which prefillDecoderInputs treats as a failed
    // prefill.
    if (!holder) return std::nullopt;
    const std::shared_ptr<platform::ml::Model> model = holder->model();
    if (!model) return std::nullopt;

    const TextDecoderCachePrefillInput input(task, language);
    // Cancellation is checked before the prediction, so a cancelled run stops before the model is
    // called.
    platform::system::checkCancellation();
    const auto output = tessary::asyncPrediction(*model, input);
    auto key = output->featureValue(features::key_cache_prefill);
    auto value = output->featureValue(features::value_cache_prefill);
    // A missing output or one that is not a multi-array gives absent, never a half-filled cache.
    if (!key || !value || !key->multiArrayValue() || !value->multiArrayValue()) return std::nullopt;
    DecodingCache cache;
    cache.keyCache = key->multiArrayValue();
    cache.valueCache = value->multiArrayValue();
    return cache;
}

} // namespace murmex
