/*
 * Turns one decoded window into timed transcription segments and the sample position where
 * decoding continues, and can then add per-word times. Word timing runs as a fixed chain inside
 * addWordTimestamps: gather the segments' tokens and log-probabilities, copy the attention weights
 * into a dense token-by-frame matrix, align tokens to frames by dynamic time warping, group token
 * times into words, cap long words near sentence ends, merge punctuation into neighbouring words,
 * and deal the words back to the segments in order. Word times stay relative to the window until
 * seekTime is added in the last step.
 */
#include "murmex/text/SegmentSeeker.h"

#include "murmex/base/Constants.h"
#include "murmex/base/WhisperError.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Utf8.h"
#include "tessary_core/FloatExtensions.h"
#include "tessary_core/Logging.h"
#include "tessary_core/StringExtensions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace murmex {
namespace {

// Used as the final frame in findAlignment only when the warping path is empty.
constexpr int kFramesPerWindow = 1500;

// Keeps, in their original order, the ids below the limit; used to strip ids from
// specialTokenBegin upwards.
std::vector<int> tokensBelow(const std::vector<int>& tokens, int limit) {
    std::vector<int> kept;
    kept.reserve(tokens.size());
    for (int token : tokens) {
        if (token < limit) kept.push_back(token);
    }
    return kept;
}

// Substring membership, as the punctuation sets are given as strings. An
// empty word is no punctuation mark.
bool occursIn(std::string_view set, std::string_view word) {
    return !word.empty() && set.find(word) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
    return tessary::trimmingWhitespaceAndNewlines(text);
}

// Compares the whole word with six marks, so a mark with a leading blank, or followed by other
// text, does not count.
bool isSentenceEnd(std::string_view word) {
    static constexpr std::array<std::string_view, 6> kMarks{".",      "\u3002", "!",
                                                            "\uFF01", "?",      "\uFF1F"};
    return std::find(kMarks.begin(), kMarks.end(), word) != kMarks.end();
}

// The merged entry takes its start, end and probability from `timesFrom`. Its text and tokens are
// first's followed by second's.
WordTiming joined(const WordTiming& first, const WordTiming& second, const WordTiming& timesFrom) {
    WordTiming merged = timesFrom;
    merged.word = first.word + second.word;
    merged.tokens = first.tokens;
    merged.tokens.insert(merged.tokens.end(), second.tokens.begin(), second.tokens.end());
    return merged;
}

} // namespace

// MARK: - Segments and seek point

std::pair<int, std::optional<std::vector<TranscriptionSegment>>>
SegmentSeeker::findSeekPointAndSegments(const DecodingResult& result,
                                        const DecodingOptions& options, int allSegmentsCount,
                                        int currentSeek, int segmentSize, int sampleRate,
                                        int timeToken, int /*specialToken*/,
                                        const WhisperTokenizer& tokenizer) {
    // A window that is probably silent is skipped, unless it was decoded with
    // confidence.
    if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
        !(options.logProbThreshold && result.avgLogProb > *options.logProbThreshold)) {
        return {currentSeek + segmentSize, std::nullopt};
    }

    const std::vector<int>& tokens = result.tokens;
    const size_t count = tokens.size();
    // Seconds from the start of the audio to this window; for example, seek 480000 at 16000 Hz
    // gives 30.0.
    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    // Any id from timeToken up counts as a timestamp.
    auto isTimestamp = [&](size_t i) { return tokens[i] >= timeToken; };

    bool singleTimestampEnding = false;
    bool noTimestampEnding = false;
    // With fewer than three tokens both flags stay false. singleTimestampEnding means the last
    // three tokens are text, timestamp, text; noTimestampEnding means all three are text.
    if (count >= 3) {
        const bool a = isTimestamp(count - 3), b = isTimestamp(count - 2),
                   c = isTimestamp(count - 1);
        singleTimestampEnding = !a && b && !c;
        noTimestampEnding = !a && !b && !c;
    }

    // Each pair of consecutive timestamps ends a slice at its second member, so the first
    // timestamp closes one segment and the second opens the next. For example, [T0, x, y, T10,
    // T10, z, T20, T20] gives slice ends 4 and 7, so slices [0, 4) and [4, 7).
    std::vector<size_t> sliceEnds;
    for (size_t i = 1; i < count; ++i) {
        if (isTimestamp(i - 1) && isTimestamp(i)) sliceEnds.push_back(i);
    }

    // With skipSpecialTokens, ids from specialTokenBegin up are dropped before decoding, so
    // timestamps and other special ids produce no text.
    auto textOf = [&](const std::vector<int>& slice) {
        return tokenizer.decode(options.skipSpecialTokens ? tokensBelow(slice, specialTokenBegin)
                                                          : slice);
    };
    auto makeSegment = [&](size_t begin, size_t end, float start, float stop, int id) {
        TranscriptionSegment segment;
        segment.id = id;
        segment.seek = currentSeek;
        segment.start = start;
        segment.end = stop;
        segment.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                              tokens.begin() + static_cast<std::ptrdiff_t>(end));
        // Log-probabilities are copied only as far as result.tokenLogProbs reaches, so a shorter
        // list gives the segment fewer entries, or none.
        const size_t probsEnd = std::min(end, result.tokenLogProbs.size());
        if (begin < probsEnd) {
            segment.tokenLogProbs.assign(
                result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(begin),
                result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(probsEnd));
        }
        segment.text = textOf(segment.tokens);
        segment.temperature = result.temperature;
        segment.avgLogprob = result.avgLogProb;
        segment.compressionRatio = result.compressionRatio;
        segment.noSpeechProb = result.noSpeechProb;
        return segment;
    };

    std::vector<TranscriptionSegment> segments;
    int seek;
    if (!sliceEnds.empty()) {
        // Adding count - 1 as a slice end makes the last slice stop just after the timestamp,
        // which leaves the final text token out of every segment.
        if (singleTimestampEnding) {
            size_t lastTimestamp = count - 2; // the middle of [text, timestamp, text]
            sliceEnds.push_back(lastTimestamp + 1);
        } else if (noTimestampEnding) {
            // The text after the last pair becomes a segment of its own.
            sliceEnds.push_back(count);
        }
        size_t previous = 0;
        // Each slice [previous, end) becomes one segment, timed by the first and last timestamp
        // inside it. In the example above, slice [0, 4) with T0 = timeToken and T10 = timeToken +
        // 10 runs from timeOffset to timeOffset + 10 × secondsPerTimeToken. A slice without
        // timestamps both starts and ends at timeOffset.
        for (size_t end : sliceEnds) {
            std::optional<int> first, last;
            for (size_t i = previous; i < end; ++i) {
                if (isTimestamp(i)) {
                    if (!first) first = tokens[i];
                    last = tokens[i];
                }
            }
            const float start =
                timeOffset + static_cast<float>(first.value_or(timeToken) - timeToken) *
                                 Constants::secondsPerTimeToken;
            const float stop =
                timeOffset + static_cast<float>(last.value_or(timeToken) - timeToken) *
                                 Constants::secondsPerTimeToken;
            // Ids count on from allSegmentsCount in slice order.
            segments.push_back(makeSegment(previous, end, start, stop,
                                           allSegmentsCount + static_cast<int>(segments.size())));
            previous = end;
        }
        // When text trails the last pair, the whole window is consumed; otherwise decoding resumes
        // at the last timestamp used.
        if (noTimestampEnding) {
            seek = currentSeek + segmentSize;
        } else {
            // For a single-timestamp ending the index points at that timestamp (count - 2);
            // otherwise it is the second member of the last pair. A timestamp 50 steps above
            // timeToken advances seek by 50 × secondsPerTimeToken × sampleRate samples, truncated
            // to an int.
            const size_t index = singleTimestampEnding ? sliceEnds.back() - 1 : sliceEnds.back();
            const int lastTimestamp = tokens[std::min(index, count - 1)];
            seek = currentSeek + static_cast<int>(static_cast<float>(lastTimestamp - timeToken) *
                                                  Constants::secondsPerTimeToken *
                                                  static_cast<float>(sampleRate));
        }
    } else {
        // Without any timestamp pair, the whole window is one segment. Its length comes from the
        // last id strictly above timeToken, or is the full window length when there is none.
        float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        for (size_t i = count; i-- > 0;) {
            if (tokens[i] > timeToken) {
                duration =
                    static_cast<float>(tokens[i] - timeToken) * Constants::secondsPerTimeToken;
                break;
            }
        }
        segments.push_back(
            makeSegment(0, count, timeOffset, timeOffset + duration, allSegmentsCount));
        seek = currentSeek + segmentSize;
    }
    return {seek, std::move(segments)};
}

// MARK: - Word timestamps

SegmentSeeker::AlignmentPath
SegmentSeeker::dynamicTimeWarping(const platform::ml::MultiArray& matrix) const {
    if (!matrix.isValid() || matrix.shape().size() != 2 || matrix.shape()[0] < 0 ||
        matrix.shape()[1] < 0 || matrix.shape()[0] > std::numeric_limits<int>::max() ||
        matrix.shape()[1] > std::numeric_limits<int>::max()) {
        throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    }
    std::vector<float> values = matrix.toFloatVector();
    return dynamicTimeWarping(values, static_cast<int>(matrix.shape()[0]),
                              static_cast<int>(matrix.shape()[1]));
}

// Finds a minimum-cost alignment over an (n + 1) × (m + 1) grid whose row 0 and column 0 are
// borders. A cell is reached diagonally (trace 0), from above (trace 1) or from the left (trace
// 2), and each step costs minus the weight of the cell entered.
SegmentSeeker::AlignmentPath SegmentSeeker::dynamicTimeWarping(const std::vector<float>& weights,
                                                               int rows, int columns) {
    const auto n = static_cast<size_t>(rows);
    const auto m = static_cast<size_t>(columns);
    const size_t width = m + 1;
    // Every cell starts at infinity except the origin, so the only finite routes start at (0, 0).
    // The border trace values steer the backtrack along the edges if it ever reaches them.
    std::vector<double> cost((n + 1) * width, std::numeric_limits<double>::infinity());
    std::vector<int8_t> trace((n + 1) * width, -1);
    cost[0] = 0;
    for (size_t j = 1; j <= m; ++j)
        trace[j] = 2;
    for (size_t i = 1; i <= n; ++i)
        trace[i * width] = 1;

    // Weights are subtracted: the cheapest path collects the most attention.
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const double w = weights[(i - 1) * m + (j - 1)];
            const double c0 = cost[(i - 1) * width + (j - 1)] - w;
            const double c1 = cost[(i - 1) * width + j] - w;
            const double c2 = cost[i * width + (j - 1)] - w;
            double c;
            int8_t t;
            // A diagonal move needs c0 strictly below both others, and an upward move needs c1
            // strictly below both. Every other case, ties included, takes the left move.
            if (c0 < c1 && c0 < c2) {
                c = c0;
                t = 0;
            } else if (c1 < c0 && c1 < c2) {
                c = c1;
                t = 1;
            } else {
                c = c2;
                t = 2;
            }
            cost[i * width + j] = c;
            trace[i * width + j] = t;
        }
    }

    // Walks back from (n, m) to (0, 0), recording each visited cell as a zero-based (text, time)
    // pair before stepping, so the origin itself is never recorded. The reversal then puts the
    // path in time order.
    AlignmentPath path;
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        path.textIndices.push_back(static_cast<int>(i) - 1);
        path.timeIndices.push_back(static_cast<int>(j) - 1);
        switch (trace[i * width + j]) {
        case 0:
            --i;
            --j;
            break;
        case 1:
            --i;
            break;
        default:
            --j;
            break;
        }
    }
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

// The weights are a dense row-major matrix with one row per token and `columns` frames. For
// example, path text [0, 0, 1, 1, 2] with time [0, 1, 2, 3, 4] gives starts 0, 2s, 4s and ends 2s,
// 4s, 4s, where s = secondsPerTimeToken; a word made of tokens 0 and 1 then runs from 0 to 4s.
std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<int>& wordTokenIds,
                                                     const std::vector<float>& matrix, int columns,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer) const {
    const AlignmentPath path =
        dynamicTimeWarping(matrix, static_cast<int>(wordTokenIds.size()), columns);
    const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
    // Fewer than two words give no timings at all.
    if (split.wordTokens.size() < 2) return {};

    // A token starts where the path first reaches its row and ends where the
    // path moves on to the next token.
    std::vector<float> starts{0.0f};
    std::vector<float> ends;
    for (size_t p = 1; p < path.textIndices.size(); ++p) {
        if (path.textIndices[p] != path.textIndices[p - 1]) {
            const float time =
                static_cast<float>(path.timeIndices[p]) * Constants::secondsPerTimeToken;
            starts.push_back(time);
            ends.push_back(time);
        }
    }
    ends.push_back(
        static_cast<float>(path.timeIndices.empty() ? kFramesPerWindow : path.timeIndices.back()) *
        Constants::secondsPerTimeToken);

    std::vector<WordTiming> words;
    size_t position = 0;
    for (size_t k = 0; k < split.wordTokens.size() && k < split.words.size(); ++k) {
        const size_t length = split.wordTokens[k].size();
        // Word output stops at the first empty word, or at the first one whose tokens run past the
        // collected times.
        if (length == 0 || position + length > starts.size() || position + length > ends.size())
            break;
        double sum = 0;
        size_t counted = 0;
        for (size_t t = position; t < position + length && t < tokenLogProbs.size();
             ++t, ++counted) {
            sum += tokenLogProbs[t];
        }
        // The word's probability is exp of the mean log-probability of those of its tokens that
        // have one; for example, -0.1 and -0.3 give exp(-0.2) ≈ 0.82. A word with none gets 0.
        const float probability =
            counted ? static_cast<float>(std::exp(sum / static_cast<double>(counted))) : 0.0f;
        words.push_back(WordTiming{split.words[k], split.wordTokens[k], starts[position],
                                   ends[position + length - 1], probability});
        position += length;
    }
    return words;
}

// Takes the median of the positive durations, using the upper middle value for an even count, caps
// it at 0.7, and uses twice that as the maximum. Durations 0.2, 0.4, 0.9, 1.5 give median 0.9,
// constrained to 0.7, with a maximum of 1.4. If no duration is positive, both values are 0.
SegmentSeeker::DurationConstraints
SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const {
    std::vector<float> durations;
    for (const auto& word : alignment) {
        const float duration = word.end - word.start;
        if (duration > 0) durations.push_back(duration);
    }
    std::sort(durations.begin(), durations.end());
    const float median = durations.empty() ? 0.0f : durations[durations.size() / 2];
    const float constrained = std::min(median, 0.7f);
    return {constrained, 2 * constrained};
}

std::vector<WordTiming>
SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                     float maxDuration) const {
    for (size_t i = 1; i < alignment.size(); ++i) {
        WordTiming& word = alignment[i];
        if (word.end - word.start <= maxDuration) continue;
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(alignment[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return alignment;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         const std::string& prepended,
                                                         const std::string& appended) const {
    if (alignment.empty()) return {};

    // Opening marks that start with a blank join the word after them, taking
    // that word's times. Merging goes into the running entry, so a run of
    // marks ends up whole in front of its word.
    std::vector<WordTiming> opened;
    // A first entry whose trimmed text is an opening mark is not kept on its own here. It is
    // carried forward only when it also starts with a blank, through the merge at i = 1.
    if (!occursIn(prepended, trimmed(alignment[0].word))) opened.push_back(alignment[0]);
    for (size_t i = 1; i < alignment.size(); ++i) {
        const WordTiming& previous = alignment[i - 1];
        const bool previousIsOpening =
            !previous.word.empty() &&
            platform::text::isSpaceSeparatorOrTab(platform::text::firstCodePoint(previous.word)) &&
            occursIn(prepended, trimmed(previous.word));
        if (!previousIsOpening) {
            opened.push_back(alignment[i]);
            continue;
        }
        // This happens only at i = 1 after the first entry was held back; the mark and this word
        // then start the list together.
        if (opened.empty()) {
            opened.push_back(joined(previous, alignment[i], alignment[i]));
        } else {
            opened.back() = joined(opened.back(), alignment[i], alignment[i]);
        }
    }
    if (opened.empty()) return {};

    // Closing marks join the word before them unless it ends with a blank,
    // keeping that word's times; again into the running entry.
    std::vector<WordTiming> closed{opened[0]};
    for (size_t i = 1; i < opened.size(); ++i) {
        const WordTiming& running = closed.back();
        // Only a trailing ASCII space blocks the merge. For example, "word" followed by ","
        // becomes "word," with the times of "word", while "word " is left alone.
        const bool endsWithSpace = !running.word.empty() && running.word.back() == ' ';
        if (!endsWithSpace && occursIn(appended, trimmed(opened[i].word))) {
            closed.back() = joined(running, opened[i], running);
        } else {
            closed.push_back(opened[i]);
        }
    }

    // A final pass drops empty entries and any entry whose untrimmed text occurs inside either
    // punctuation string, which removes marks that stayed unmerged.
    std::vector<WordTiming> result;
    for (auto& word : closed) {
        if (!word.word.empty() && !occursIn(appended, word.word) &&
            !occursIn(prepended, word.word)) {
            result.push_back(std::move(word));
        }
    }
    return result;
}

// Entries of mergedAlignment are dealt out in order, with one index shared across segments. Each
// segment takes entries until the non-special tokens it has received reach its own count of
// non-special tokens. lastSpeech carries the end of the last segment that got words into the next
// segment.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments,
    const std::vector<WordTiming>& mergedAlignment, int seek, float lastSpeechTimestamp,
    float constrainedMedianDuration, float maxDuration, const WhisperTokenizer& tokenizer) const {
    const float seekTime = static_cast<float>(seek) / static_cast<float>(Constants::sampleRate);
    const float c = constrainedMedianDuration;
    const float m = maxDuration;
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    float lastSpeech = lastSpeechTimestamp;
    size_t wordIndex = 0;

    std::vector<TranscriptionSegment> updated;
    updated.reserve(segments.size());
    for (const TranscriptionSegment& original : segments) {
        TranscriptionSegment segment = original;
        const size_t textTokenCount = tokensBelow(segment.tokens, specialTokenBegin).size();
        std::vector<WordTiming> words;
        size_t savedTokens = 0;
        while (savedTokens < textTokenCount && wordIndex < mergedAlignment.size()) {
            const WordTiming& entry = mergedAlignment[wordIndex++];
            std::vector<int> kept = tokensBelow(entry.tokens, specialTokenBegin);
            // An entry made only of special ids is skipped but still consumed.
            if (kept.empty()) continue;
            WordTiming word;
            // Text is re-decoded only when special ids were removed; otherwise the aligned text is
            // kept.
            word.word = kept.size() == entry.tokens.size() ? entry.word : tokenizer.decode(kept);
            // Window-relative times become absolute seconds, rounded to two decimals.
            word.start = tessary::rounded(seekTime + entry.start, 2);
            word.end = tessary::rounded(seekTime + entry.end, 2);
            // Example with c = 0.7: a word from 10.00 to 10.10 (shorter than 0.175) after a
            // previous end of 9.80 gets its start moved back by min(0.35, 0.20), to 9.80. The
            // first word of a segment compares with the previous updated segment's end.
            if (word.end - word.start < c * 0.25f) {
                std::optional<float> previousEnd;
                if (!words.empty()) {
                    previousEnd = words.back().end;
                } else if (!updated.empty()) {
                    previousEnd = updated.back().end;
                }
                if (previousEnd && *previousEnd < word.start) {
                    word.start = tessary::rounded(
                        word.start - std::min(c * 0.5f, word.start - *previousEnd), 2);
                }
            }
            word.probability = tessary::rounded(entry.probability, 2);
            savedTokens += kept.size();
            word.tokens = std::move(kept);
            words.push_back(std::move(word));
        }

        if (!words.empty()) {
            WordTiming& first = words.front();
            // A long first word after a pause usually started later than the
            // alignment says.
            if (first.end - lastSpeech > c * 4 &&
                (first.end - first.start > m ||
                 (words.size() > 1 && words[1].end - first.start > m * 2))) {
                // When the second word is also longer than m, the boundary between the two is set
                // to max(half of its end, its end minus m), and both words take it.
                if (words.size() > 1 && words[1].end - words[1].start > m) {
                    const float boundary = std::max(words[1].end * 0.5f, words[1].end - m);
                    first.end = boundary;
                    words[1].start = boundary;
                }
                // The first word then starts no earlier than lastSpeech and at most m before its
                // end.
                first.start = std::max(lastSpeech, first.end - m);
            }
            // If the segment's own start lies inside the first word and more than 0.5 after the
            // word's start, the word is pulled in instead: to the segment start, but at least c
            // before the word's end and not below 0. Otherwise the segment takes the word's start.
            // The end check below mirrors this with the last word.
            if (original.start < first.end && original.start - 0.5f > first.start) {
                first.start = std::max(0.0f, std::min(first.end - c, original.start));
            } else {
                segment.start = first.start;
            }
            WordTiming& last = words.back();
            if (last.start < original.end && original.end + 0.5f < last.end) {
                last.end = std::max(last.start + c, original.end);
            } else {
                segment.end = last.end;
            }
            // Only segments that got words move lastSpeech forward.
            lastSpeech = segment.end;
        }
        segment.words = std::move(words);
        updated.push_back(std::move(segment));
    }
    return updated;
}

// Returns a segment list in every case; malformed weights throw segmentingFailed instead. A
// token's log-probability is the entry under its own id in the map at its position. Tokens without
// one add nothing, so tokenLogProbs can be shorter than wordTokenIds.
std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments,
    const platform::ml::MultiArray& alignmentWeights, const WhisperTokenizer& tokenizer, int seek,
    int /*segmentSize*/, const std::string& prependPunctuations,
    const std::string& appendPunctuations, float lastSpeechTimestamp,
    const DecodingOptions& /*options*/, const TranscriptionTimings& /*timings*/) {
    std::vector<int> wordTokenIds;
    std::vector<float> tokenLogProbs;
    for (const auto& segment : segments) {
        for (size_t i = 0; i < segment.tokens.size(); ++i) {
            const int token = segment.tokens[i];
            wordTokenIds.push_back(token);
            if (i < segment.tokenLogProbs.size()) {
                auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) tokenLogProbs.push_back(found->second);
            }
        }
    }

    const auto& shape = alignmentWeights.shape();
    if (!alignmentWeights.isValid() || shape.empty()) {
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    }
    const int64_t frames = shape.back();
    // The last dimension holds the frames and the one before it the token rows; a one-dimensional
    // array counts as a single row.
    const int64_t rows = shape.size() >= 2 ? shape[shape.size() - 2] : 1;
    // Row t of the weights belongs to the t-th token; fewer rows than tokens
    // would mean reading past the matrix.
    if (frames <= 0 || rows < static_cast<int64_t>(wordTokenIds.size()) ||
        frames > std::numeric_limits<int>::max()) {
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    }

    const size_t n = wordTokenIds.size();
    const auto f = static_cast<size_t>(frames);
    std::vector<float> matrix(n * f);
    // Only the last two index positions are ever set, so any leading dimensions are read at index
    // 0.
    std::vector<int64_t> index(shape.size(), 0);
    const int64_t columnStride = alignmentWeights.strides().back();
    const bool half = alignmentWeights.dataType() == platform::ml::ElementType::float16;
    for (size_t row = 0; row < n; ++row) {
        if (shape.size() >= 2) index[shape.size() - 2] = static_cast<int64_t>(row);
        index.back() = 0;
        float* out = matrix.data() + row * f;
        if (half) {
            // Half weights are read from the row's start offset, stepping by the column stride;
            // float weights go through valueAt one element at a time.
            const uint16_t* in = alignmentWeights.data<uint16_t>() + alignmentWeights.offset(index);
            for (size_t column = 0; column < f; ++column) {
                out[column] = platform::system::Float16::toFloat(
                    in[static_cast<int64_t>(column) * columnStride]);
            }
        } else {
            for (size_t column = 0; column < f; ++column) {
                index.back() = static_cast<int64_t>(column);
                out[column] = static_cast<float>(alignmentWeights.valueAt(index));
            }
        }
    }
    tessary::Logging::debugf("Alignment weights shape: [{}, {}]", n, f);

    // The order matters: the constraints come from the raw alignment, truncation uses their
    // maximum, and updateSegmentsWithWordTimings uses both values on the merged words.
    std::vector<WordTiming> alignment =
        findAlignment(wordTokenIds, matrix, static_cast<int>(f), tokenLogProbs, tokenizer);
    const DurationConstraints constraints = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), constraints.max);
    // Merging is skipped for an empty alignment, which then leaves each segment with an empty word
    // list.
    if (!alignment.empty())
        alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp,
                                         constraints.median, constraints.max, tokenizer);
}

} // namespace murmex
