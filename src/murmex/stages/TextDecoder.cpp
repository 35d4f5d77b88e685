/*
 * Drives the text decoder over one audio window. Each loop step feeds one token and its cache
 * position to the model, filters and samples the logits, stores the step's key/value updates and
 * reports progress. The model, tokenizer, prefill data, filters and language filter are held in
 * wrappers that are read with get and changed with set or modify. Progress callbacks run on a
 * worker thread and can stop a window through an early-stop flag keyed by a random window id;
 * decodeText creates that flag before its loop and removes it after. detectLanguage runs a single
 * step at position 0 on the start-of-transcript token.
 */
#include "murmex/stages/TextDecoder.h"

#include "murmex/base/Constants.h"
#include "murmex/base/Extensions.h"
#include "murmex/base/TextUtilities.h"
#include "murmex/base/WhisperError.h"
#include "murmex/stages/ModelFeatureProviders.h"
#include "murmex/text/GreedyTokenSampler.h"
#include "murmex/text/SuppressBlankFilter.h"
#include "murmex/text/SuppressTokensFilter.h"
#include "murmex/text/TimestampRulesFilter.h"
#include "murmex/types/DecodingFallback.h"
#include "platform/ml/whisper/WhisperFeatures.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Uuid.h"
#include "tessary_core/FloatExtensions.h"
#include "tessary_core/Logging.h"
#include "tessary_core/MLUtilities.h"
#include "tessary_core/ModelDimensions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <numeric>
#include <thread>

namespace murmex {

namespace features = platform::ml::features;

using platform::ml::MultiArray;
using platform::system::Uuid;
using tessary::Logging;

namespace {

// Steps write cache positions i and i + 1, so a window of the 224-token
// context runs at most 223 steps.
constexpr int kMaxSteps = Constants::maxTokenContext - 1;

// Elapsed seconds on the monotonic clock, used for every per-phase timing sum.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall-clock seconds since the Unix epoch: the clock of the pipeline start
// that the time to first token is measured from.
double absoluteTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the tokens below `limit`, in order. For example, {5, 120, 7} with limit 100 gives {5, 7}.
std::vector<int> tokensBelow(const std::vector<int>& tokens, int limit) {
    std::vector<int> kept;
    for (int token : tokens) {
        if (token < limit) kept.push_back(token);
    }
    return kept;
}

} // namespace

// Runs progress callbacks off the token loop, one at a time and in order. A
// false answer stores the window's stop flag, which the loop reads at its
// next stop check. Reports still queued when the decoder goes away are
// dropped; a running callback is waited for.
class TextDecoder::ProgressReporter {
public:
    // The actor is shared with the decoder, which creates, polls and removes the same per-window
    // flags.
    explicit ProgressReporter(std::shared_ptr<tessary::EarlyStopActor> actor)
        : actor_(std::move(actor)) {}

    // The queue is cleared and `stopping_` is set under the lock before the worker is woken. The
    // worker therefore returns instead of taking another job, and join waits only for a callback
    // that is already running.
    ~ProgressReporter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void report(DecodingCallback callback, TranscriptionProgress progress, Uuid windowId,
                bool earlyPromptPosition) {
        std::lock_guard lock(mutex_);
        // Reports that arrive after destruction has begun are dropped.
        if (stopping_) return;
        // The worker starts on the first report, so a decoder that never receives a callback never
        // starts a thread.
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        queue_.push_back(
            Job{std::move(callback), std::move(progress), windowId, earlyPromptPosition});
        wake_.notify_one();
    }

private:
    struct Job {
        DecodingCallback callback;
        TranscriptionProgress progress;
        Uuid windowId;
        bool earlyPromptPosition;
    };

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // Wakes on stop or on a queued job. A stop returns at once, because the destructor
                // has already emptied the queue.
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Stays empty when the callback throws, so a failing callback never stops the window.
            std::optional<bool> answer;
            try {
                answer = job.callback(job.progress);
            } catch (...) {
                // A failing callback must not take the decoder down.
                Logging::error("Progress callback failed");
            }
            // Only an explicit false stops the window, and never while the prompt is still being
            // forced, where the samples are discarded anyway. The flag is set for the window id
            // carried by the job.
            if (answer == false && !job.earlyPromptPosition) {
                Logging::debug("Early stopping");
                actor_->set(true, job.windowId);
            }
        }
    }

    std::shared_ptr<tessary::EarlyStopActor> actor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

// The reporter gets the same actor that the loop polls, so its false answers reach the loop.
TextDecoder::TextDecoder()
    : earlyStopActor_(std::make_shared<tessary::EarlyStopActor>()),
      progressReporter_(std::make_unique<ProgressReporter>(earlyStopActor_)) {}

// Defined here, where ProgressReporter is complete, so the unique_ptr can delete it. The
// reporter's destructor joins its worker.
TextDecoder::~TextDecoder() = default;

// Clears the cached language filter too, so the next languageFilter call rebuilds it with the new
// model's logits width.
void TextDecoder::unloadModel() {
    setModel(nullptr);
    prefillData_.set(nullptr);
    languageLogitsFilter_.set(nullptr);
}

std::shared_ptr<WhisperTokenizer> TextDecoder::tokenizer() const {
    return tokenizer_.get();
}

void TextDecoder::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    tokenizer_.set(std::move(tokenizer));
}

std::shared_ptr<WhisperMLModel> TextDecoder::prefillData() const {
    return prefillData_.get();
}

void TextDecoder::setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) {
    prefillData_.set(std::move(prefillData));
}

bool TextDecoder::isModelMultilingual() const {
    return isModelMultilingual_.get();
}

void TextDecoder::setIsModelMultilingual(bool multilingual) {
    isModelMultilingual_.set(multilingual);
}

std::optional<LogitsFilterList> TextDecoder::logitsFilters() const {
    return logitsFilters_.get();
}

void TextDecoder::setLogitsFilters(std::optional<LogitsFilterList> filters) {
    logitsFilters_.set(std::move(filters));
}

// Only a model that exposes alignment-head weights supports word timestamps.
bool TextDecoder::supportsWordTimestamps() const {
    return tessary::ModelDimensions::getModelOutputDimension(model(),
                                                             features::alignment_heads_weights, 0)
        .has_value();
}

// Dimension 2 of the logits output is the vocabulary width that detectLanguage passes to the
// language filter.
std::optional<int> TextDecoder::logitsSize() const {
    return tessary::ModelDimensions::getModelOutputDimension(model(), features::logits, 2);
}

// The key-cache input shape gives the embedding width at dimension 1 and the sequence length at
// dimension 3.
std::optional<int> TextDecoder::kvCacheEmbedDim() const {
    return tessary::ModelDimensions::getModelInputDimension(model(), features::key_cache, 1);
}

std::optional<int> TextDecoder::kvCacheMaxSequenceLength() const {
    return tessary::ModelDimensions::getModelInputDimension(model(), features::key_cache, 3);
}

// The encoder-output input shape gives the window length at dimension 3 and the embedding size at
// dimension 1.
std::optional<int> TextDecoder::windowSize() const {
    return tessary::ModelDimensions::getModelInputDimension(model(),
                                                            features::encoder_output_embeds, 3);
}

std::optional<int> TextDecoder::embedSize() const {
    return tessary::ModelDimensions::getModelInputDimension(model(),
                                                            features::encoder_output_embeds, 1);
}

std::optional<TextDecoderMLMultiArrayOutputType>
TextDecoder::predictLogits(const TextDecoderMLMultiArrayInputType& input) {
    auto loaded = model();
    // Without a loaded model the result is an empty output. Its missing logits then make
    // decodeText and detectLanguage throw decodingLogitsFailed.
    if (!loaded) return TextDecoderMLMultiArrayOutputType{};

    const TextDecoderInput features(input);
    // Checked right before every prediction, so a cancelled task stops at the next loop step.
    platform::system::checkCancellation();
    const auto output = tessary::asyncPrediction(*loaded, features);

    // An output that is absent or not a multi-array becomes nothing, and callers decide which
    // outputs they need. Logits are always required, key and value updates are required in
    // storeStepCache, and alignment weights are optional.
    auto array = [&](const char* name) -> std::optional<MultiArray> {
        auto value = output->featureValue(name);
        return value ? value->multiArrayValue() : std::nullopt;
    };
    TextDecoderMLMultiArrayOutputType result;
    result.logits = array(features::logits);
    result.cache =
        DecodingCache{array(features::key_cache_updates), array(features::value_cache_updates),
                      array(features::alignment_heads_weights)};
    return result;
}

// Starts from the filters set on the decoder, then appends the blank, suppression and timestamp
// filters that the options ask for. sampleNextToken applies them in this list order.
LogitsFilterList TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                  int /*prefilledIndex*/, int initialPromptIndex,
                                                  const WhisperTokenizer& tokenizer) const {
    const SpecialTokens& special = tokenizer.specialTokens();
    LogitsFilterList filters = logitsFilters().value_or(LogitsFilterList{});
    if (options.suppressBlank) {
        // The first sampled token sits right behind the prompt.
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    }
    if (!options.supressTokens.empty()) {
        std::vector<int> suppressed;
        for (int token : options.supressTokens) {
            // Negative ids, and ids from specialTokenBegin upward, are dropped. The filter is
            // added even when nothing is left.
            if (token >= 0 && token < special.specialTokenBegin) suppressed.push_back(token);
        }
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(suppressed)));
    }
    if (!options.withoutTimestamps) {
        std::optional<int> maxInitialTimestampIndex;
        // An infinite or NaN limit gives no limit. Otherwise the seconds are divided by the
        // seconds per timestamp token and truncated toward zero. For example, 1.0 s at 0.02 s per
        // token gives index 50, and 0.5 at 0.3 gives 1. Clamping to [-1, 1e6] keeps the int cast
        // in range.
        if (options.maxInitialTimestamp && std::isfinite(*options.maxInitialTimestamp)) {
            const double steps = std::trunc(static_cast<double>(*options.maxInitialTimestamp) /
                                            Constants::secondsPerTimeToken);
            maxInitialTimestampIndex = static_cast<int>(std::clamp(steps, -1.0, 1.0e6));
        }
        filters.push_back(std::make_shared<TimestampRulesFilter>(
            special, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual()));
    }
    return filters;
}

void TextDecoder::debugCaches(const DecodingInputs& inputs, int /*tokenIndex*/,
                              int prefillSize) const {
    // When debug logging is off, the method returns before any work, logPositions included.
    if (!Logging::isEnabled(Logging::LogLevel::debug)) return;
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    Logging::debugf("Cache Length: {:2.0f} Input Token: {:4.0f}", inputs.cacheLength.value(0),
                    inputs.inputIds.value(0));
    // Logs up to four positions past the prefill, capped at the context size.
    inputs.logPositions(
        std::min<int64_t>(static_cast<int64_t>(prefillSize) + 4, Constants::maxTokenContext));
}

std::shared_ptr<LanguageLogitsFilter> TextDecoder::languageFilter(const WhisperTokenizer& tokenizer,
                                                                  int logitsDim) {
    // Windows decoded at the same time share the one filter; it is built once.
    return languageLogitsFilter_.modify([&](std::shared_ptr<LanguageLogitsFilter>& filter) {
        // Built with the first caller's tokenizer and logits width. Later calls get the same
        // filter even if theirs differ, until unloadModel clears it.
        if (!filter) {
            filter =
                std::make_shared<LanguageLogitsFilter>(tokenizer.allLanguageTokens(), logitsDim, 0);
        }
        return filter;
    });
}

namespace {

// Where the token loop of one window starts and stops.
struct LoopBounds {
    // First cache position the loop writes: behind a prefilled prompt, or 0.
    int prefilledIndex = 0;
    // Number of prompt tokens. Loop positions below it feed prompt tokens instead of sampled ones.
    int promptLength = 0;
    // Without a prefilled cache the loop feeds the prompt itself. Samples
    // taken while the prompt is still being fed are thrown away, so the first
    // sample that counts (for the first-token test, the end tests and the
    // time to first token) is the one taken at the last prompt position,
    // exactly where a prefilled decode starts sampling.
    int firstKeptIndex = 0;
    // Exclusive upper bound on the absolute cache index `i`, not a count of steps from the
    // prefill.
    int stepLimit = 0;
};

LoopBounds loopBounds(const DecodingInputs& inputs, const DecodingOptions& options) {
    LoopBounds bounds;
    // On entry, cacheLength holds the prefilled length. A negative value counts as 0.
    bounds.prefilledIndex = std::max(0, static_cast<int>(inputs.cacheLength.value(0)));
    bounds.promptLength = static_cast<int>(inputs.initialPrompt.size());
    // Example: a 4-token prompt with no prefill forces positions 0 to 3, discards the samples from
    // 0 to 2, and keeps the sample taken at position 3. With a prefill of 4, both bounds are 4.
    bounds.firstKeptIndex = std::max(bounds.prefilledIndex, bounds.promptLength - 1);
    // Each step writes cache positions i and i + 1, which both masks and the
    // caches must hold.
    const int64_t cachePositions = inputs.writablePositions();
    // Example: sampleLength 224, kMaxSteps 223 and 448 writable positions give 223. With no
    // writable positions the limit is 0 and the loop does not run.
    bounds.stepLimit = static_cast<int>(std::min<int64_t>(
        {options.sampleLength, kMaxSteps, std::max<int64_t>(cachePositions - 1, 0)}));
    return bounds;
}

// The tokens of one window as the loop grows them (the prompt first), and the
// window's own figures, reported with every step and with the result.
struct TokenLoop {
    std::vector<int> tokens;
    std::vector<float> logProbs;
    TranscriptionTimings timings;
    // Set when the first kept token's log-probability falls below the threshold. It ends the
    // window and feeds the fallback decision.
    bool firstTokenLogProbTooLow = false;
    // Set once any step stores alignment weights. windowResult then asks for the window cache with
    // alignment from the start-of-transcript index.
    bool hasAlignment = false;
};

// One sampled token, and whether the window ends at it: the sampler completed
// the window, its first kept token is too unlikely, or the context is full.
// A token that does not end the window has been appended to it.
struct NextToken {
    int token = 0;
    bool endsWindow = false;
};

// The filters and the sampler see the tokens without the new one. The sampler's last token and
// log-probability are the new sample. Time measured from `filteringStart`, which the caller takes
// right after the prediction, counts as filtering.
NextToken sampleNextToken(MultiArray logits, const LogitsFilterList& filters,
                          TokenSampling& sampler, const DecodingOptions& options, bool isFirstKept,
                          TokenLoop& loop, std::chrono::steady_clock::time_point filteringStart) {
    for (const auto& filter : filters)
        logits = filter->filterLogits(logits, loop.tokens);
    loop.timings.decodingFiltering += secondsSince(filteringStart);

    const auto samplingStart = std::chrono::steady_clock::now();
    const SamplingResult sample = sampler.update(loop.tokens, logits, loop.logProbs);
    const NextToken next{sample.tokens.back(), sample.completed};
    const float logProb = sample.logProbs.back();
    loop.timings.decodingSampling += secondsSince(samplingStart);

    if (isFirstKept && options.firstTokenLogProbThreshold &&
        logProb < *options.firstTokenLogProbThreshold) {
        loop.firstTokenLogProbTooLow = true;
    }
    // An ending token is returned but not appended. With the 224-token context, a list that
    // already holds 223 tokens ends the window instead of growing.
    if (next.endsWindow || loop.firstTokenLogProbTooLow ||
        loop.tokens.size() > static_cast<size_t>(Constants::maxTokenContext - 2)) {
        return {next.token, true};
    }
    loop.tokens.push_back(next.token);
    loop.logProbs.push_back(logProb);
    return next;
}

// Stores one step's keys and values at cache position `index` and opens the
// next position.
void storeStepCache(DecodingInputs& inputs, const std::optional<DecodingCache>& stepCache,
                    int index, TokenLoop& loop) {
    // Key and value updates are required at every step; alignment weights are optional.
    if (!stepCache || !stepCache->keyCache || !stepCache->valueCache) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    const auto start = std::chrono::steady_clock::now();
    inputs.storeStep(*stepCache->keyCache, *stepCache->valueCache, index);
    if (stepCache->alignmentWeights) {
        inputs.storeAlignment(*stepCache->alignmentWeights, index);
        loop.hasAlignment = true;
    }
    loop.timings.decodingKvCaching += secondsSince(start);
    loop.timings.totalKVUpdateRuns += 1;
}

// Callers pass non-empty lists. loop.logProbs starts with one entry per prompt token, decodeText
// rejects an empty prompt, and windowResult checks for empty first.
float meanOf(const std::vector<float>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

// What a progress callback hears after a step: the window so far.
TranscriptionProgress stepProgress(const TokenLoop& loop, const WhisperTokenizer& tokenizer,
                                   const DecodingOptions& options) {
    TranscriptionProgress progress;
    progress.timings = loop.timings;
    progress.text =
        tokenizer.decode(options.skipSpecialTokens
                             ? tokensBelow(loop.tokens, tokenizer.specialTokens().specialTokenBegin)
                             : loop.tokens);
    progress.tokens = loop.tokens;
    // Prompt tokens count here with log-probability 0, so early averages lean toward 0.
    progress.avgLogprob = meanOf(loop.logProbs);
    progress.compressionRatio = TextUtilities::compressionRatio(loop.tokens);
    return progress;
}

// The window's language: the one the options name, else the first language
// token among the window's tokens (with its log-probability), else English.
void setWindowLanguage(DecodingResult& result, const std::vector<float>& tokenProbs,
                       const DecodingOptions& options, const WhisperTokenizer& tokenizer) {
    if (options.language) {
        result.language = *options.language;
        result.languageProbs = {{*options.language, 0.0f}};
        return;
    }
    // English is the default unless a language token appears in the window.
    result.language = "en";
    result.languageProbs = {{"en", 0.0f}};
    const auto& languageTokens = tokenizer.allLanguageTokens();
    for (size_t k = 0; k < result.tokens.size(); ++k) {
        if (languageTokens.count(result.tokens[k])) {
            result.language = trimmingSpecialTokenCharacters(tokenizer.decode({result.tokens[k]}));
            // Index k matches tokenProbs, because both start at the start-of-transcript token.
            result.languageProbs = {{result.language, tokenProbs[k]}};
            return;
        }
    }
}

// The result of a finished loop: the window's tokens from its
// start-of-transcript token to its end token, their text, quality measures,
// cache and figures, and the verdict on a retry.
DecodingResult windowResult(TokenLoop& loop, const DecodingInputs& inputs, TokenSampling& sampler,
                            const DecodingOptions& options, const WhisperTokenizer& tokenizer) {
    const SpecialTokens& special = tokenizer.specialTokens();
    // The window starts at the start-of-transcript token: a previous-text
    // prompt in front of it is not part of the result.
    const auto sot =
        std::find(loop.tokens.begin(), loop.tokens.end(), special.startOfTranscriptToken);
    // Without a start-of-transcript token, the whole list, prompt included, becomes the window.
    const auto sotIndex = sot == loop.tokens.end() ? 0 : sot - loop.tokens.begin();
    const DecodingCache cache =
        inputs.windowCache(loop.hasAlignment ? std::optional<int64_t>(sotIndex) : std::nullopt);

    // The start-of-transcript index found in loop.tokens is applied to the sampler's finalized
    // lists.
    const SamplingResult finalized = sampler.finalize(loop.tokens, loop.logProbs);
    auto windowEnd =
        std::find(finalized.tokens.begin() + sotIndex, finalized.tokens.end(), special.endToken);
    // The end token is kept in the result; without one, the window runs to the end of the list.
    // For example, [prev, SOT, a, b, EOT, x] gives [SOT, a, b, EOT].
    if (windowEnd != finalized.tokens.end()) ++windowEnd;
    DecodingResult result;
    result.tokens.assign(finalized.tokens.begin() + sotIndex, windowEnd);
    const std::vector<float> tokenProbs(finalized.logProbs.begin() + sotIndex,
                                        finalized.logProbs.begin() + sotIndex +
                                            static_cast<std::ptrdiff_t>(result.tokens.size()));

    // An empty window averages 0.
    result.avgLogProb = tokenProbs.empty() ? 0.0f : meanOf(tokenProbs);
    for (size_t k = 0; k < result.tokens.size(); ++k)
        result.tokenLogProbs.push_back({{result.tokens[k], tokenProbs[k]}});
    result.compressionRatio =
        TextUtilities::compressionRatio(tokensBelow(result.tokens, special.specialTokenBegin));
    result.temperature = options.temperature;
    // A greedy sampler reports its own temperature, rounded to three decimals. Other samplers keep
    // the temperature from the options.
    if (auto* greedy = dynamic_cast<GreedyTokenSampler*>(&sampler)) {
        result.temperature = tessary::rounded(static_cast<float>(greedy->temperature), 3);
    }
    setWindowLanguage(result, tokenProbs, options, tokenizer);
    result.text = tokenizer.decode(result.tokens);
    Logging::debugf("Completed window: {}", result.text);
    // No no-speech estimate is made here: the window reports 0.
    result.noSpeechProb = 0.0f;
    result.cache = cache;
    // The retry decision takes the first-token flag, the compression ratio of the non-special
    // tokens and the average log-probability, with a no-speech probability of 0.
    result.fallback =
        DecodingFallback::decide(options, loop.firstTokenLogProbTooLow, result.noSpeechProb,
                                 result.compressionRatio, result.avgLogProb);
    result.timings = loop.timings;
    return result;
}

} // namespace

// Requires a tokenizer and a non-empty prompt. From the prefilled index up to stepLimit, each step
// forces prompt tokens and makes kept samples the next input. It stores the step's cache before
// the next prediction and polls the early-stop flag at the end of the step.
DecodingResult TextDecoder::decodeText(const MultiArray& encoderOutput, DecodingInputs& inputs,
                                       TokenSampling& sampler, const DecodingOptions& options,
                                       const DecodingCallback& callback) {
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    if (inputs.initialPrompt.empty())
        throw WhisperError::prepareDecoderInputsFailed("The initial prompt is empty");

    const LoopBounds bounds = loopBounds(inputs, options);
    const std::vector<int> initialPrompt = inputs.initialPrompt;
    TokenLoop loop;
    // The list starts with the prompt and one log-probability of 0 per prompt token, so indices
    // into tokens and logProbs stay aligned.
    loop.tokens = initialPrompt;
    loop.logProbs.assign(initialPrompt.size(), 0.0f);
    // Serves as the first input when the loop starts past the prompt, as it does after a prefill.
    int nextToken = initialPrompt.back();
    const LogitsFilterList filters =
        createLogitsFilters(options, bounds.prefilledIndex, bounds.promptLength, *tokenizer);

    Logging::debug("Running main loop for a maximum of", bounds.stepLimit,
                   "iterations, starting at index", bounds.prefilledIndex);
    const Uuid windowId = Uuid::random();
    // The window's flag is created clear before any report can set it, and removed after the loop.
    earlyStopActor_->set(false, windowId);

    for (int i = bounds.prefilledIndex; i < bounds.stepLimit; ++i) {
        const auto stepStart = std::chrono::steady_clock::now();
        // A forced prompt token overrides whatever the previous step sampled.
        if (i < bounds.promptLength) {
            nextToken = initialPrompt[static_cast<size_t>(i)];
            TESSARY_LOGF(debug, "Forcing prompt tokenIndex: {}, token: {}, text: {}", i, nextToken,
                         tokenizer->decode({nextToken}));
        }
        // The model gets one token and its position; earlier positions come from the caches held
        // in `inputs`.
        inputs.inputIds.data<int32_t>()[0] = nextToken;
        inputs.cacheLength.data<int32_t>()[0] = i;
        // Only the first four steps are dumped.
        if (i <= bounds.prefilledIndex + 3) debugCaches(inputs, i, bounds.prefilledIndex);

        const auto predictionStart = std::chrono::steady_clock::now();
        const std::optional<TextDecoderMLMultiArrayOutputType> output =
            predictLogits(inputs.decoderInput(encoderOutput));
        if (!output || !output->logits)
            throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        loop.timings.decodingPredictions += secondsSince(predictionStart);
        // Everything after the prediction is timed as non-prediction work, filtering first.
        const auto nonPredictionStart = std::chrono::steady_clock::now();

        // Earlier steps predict without sampling; their output only fills the cache.
        if (i >= bounds.firstKeptIndex) {
            const NextToken next =
                sampleNextToken(*output->logits, filters, sampler, options,
                                i == bounds.firstKeptIndex, loop, nonPredictionStart);
            TESSARY_LOGF(debug, "Predicted next tokenIndex: {}, token: {}, text: {}", i + 1,
                         next.token, tokenizer->decode({next.token}));
            // An ending token leaves the loop before this step's cache is stored or reported, so
            // no keys or values are stored for that step.
            if (next.endsWindow) {
                loop.timings.totalDecodingLoops += 1;
                loop.timings.decodingNonPrediction += secondsSince(nonPredictionStart);
                loop.timings.decodingLoop += secondsSince(stepStart);
                break;
            }
            nextToken = next.token;
        }

        storeStepCache(inputs, output->cache, i, loop);
        if (callback) {
            progressReporter_->report(callback, stepProgress(loop, *tokenizer, options), windowId,
                                      i < bounds.promptLength - 1);
        }
        loop.timings.decodingNonPrediction += secondsSince(nonPredictionStart);
        loop.timings.decodingLoop += secondsSince(stepStart);
        loop.timings.totalDecodingLoops += 1;

        // First-token time is wall-clock, so it can be compared with the pipeline start. It is
        // taken after the first kept step has stored its cache and queued its report.
        if (i == bounds.firstKeptIndex) {
            loop.timings.firstTokenTime = absoluteTime();
            Logging::debug("Found first token at:", loop.timings.firstTokenTime);
        }
        // A stop from a callback arrives from the worker thread, so further steps may run before
        // the loop sees it.
        if (earlyStopActor_->get(windowId)) break;
    }
    inputs.kvCacheUpdateMask.markModified();
    inputs.decoderKeyPaddingMask.markModified();

    // A missing flag is only logged; the result is still built.
    if (!earlyStopActor_->remove(windowId)) {
        TESSARY_LOG(error, "Early stop flag not found for window:", windowId.uuidString());
    }
    return windowResult(loop, inputs, sampler, options, *tokenizer);
}

// One prediction at position 0 on the start-of-transcript token alone, filtered to language tokens
// by the shared filter. The options and the temperature are not used.
DecodingResult TextDecoder::detectLanguage(const MultiArray& encoderOutput, DecodingInputs& inputs,
                                           TokenSampling& sampler,
                                           const DecodingOptions& /*options*/,
                                           platform::system::Float16 /*temperature*/) {
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const std::optional<int> vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");

    const SpecialTokens& special = tokenizer->specialTokens();
    const std::vector<int> tokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    const std::shared_ptr<LanguageLogitsFilter> filter = languageFilter(*tokenizer, *vocabulary);

    inputs.inputIds.data<int32_t>()[0] = special.startOfTranscriptToken;
    inputs.cacheLength.data<int32_t>()[0] = 0;
    const auto start = std::chrono::steady_clock::now();
    Logging::debug("Detecting language...");

    const auto output = predictLogits(inputs.decoderInput(encoderOutput));
    if (!output || !output->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = secondsSince(start);

    const MultiArray logits = filter->filterLogits(*output->logits, tokens);
    const auto samplingStart = std::chrono::steady_clock::now();
    // Every language token that the sampler returns gets its log-probability, keyed by its trimmed
    // code.
    const SamplingResult sample = sampler.update(tokens, logits, logProbs);
    const double samplingTime = secondsSince(samplingStart);

    DecodingResult result;
    const auto& languageTokens = tokenizer->allLanguageTokens();
    for (size_t k = 0; k < sample.tokens.size() && k < sample.logProbs.size(); ++k) {
        if (languageTokens.count(sample.tokens[k])) {
            result.languageProbs[trimmingSpecialTokenCharacters(
                tokenizer->decode({sample.tokens[k]}))] = sample.logProbs[k];
        }
    }
    // The last sampled token decides. An unsupported code falls back to en, while languageProbs
    // keeps what was found.
    const std::string code =
        trimmingSpecialTokenCharacters(tokenizer->decode({sample.tokens.back()}));
    if (Constants::languageCodes().count(code)) {
        Logging::debug("Detected language:", code);
        result.language = code;
    } else {
        Logging::error("Detected language", code, "is not supported, defaulting to en");
        result.language = "en";
    }
    // Only prediction and sampling times are reported. The step's cache is not stored, and the
    // cache length stays 0.
    TranscriptionTimings timings;
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

} // namespace murmex
