#include "platform/text/Graphemes.h"

#include "platform/text/IcuText.h"
#include "platform/text/TextWork.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <vector>

namespace platform::text {

namespace {

// True when every character of `text` is a single code point.
bool isOneCodePointPerCharacter(std::string_view text) noexcept {
    return isBelowCombiningMarks(text) && text.find("\r\n") == std::string_view::npos;
}

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// The character break iterators of this thread not in use: each walk takes
// one of its own, so that walks may run inside one another.
std::vector<std::unique_ptr<icu::BreakIterator>>& spareIterators() {
    thread_local std::vector<std::unique_ptr<icu::BreakIterator>> spare;
    return spare;
}

std::unique_ptr<icu::BreakIterator> takeIterator() {
    auto& spare = spareIterators();
    if (!spare.empty()) {
        std::unique_ptr<icu::BreakIterator> iterator = std::move(spare.back());
        spare.pop_back();
        return iterator;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    detail::checkIcu(status, "cannot create the character break iterator");
    return created;
}

} // namespace

// Walks the characters of one text with a character break iterator of the
// thread, which is detached from the text and given back when the walk ends.
class BreakWalk {
public:
    explicit BreakWalk(std::string_view text) : iterator_(takeIterator()) {
        detail::icuLength(text); // boundaries are 32-bit offsets
        UErrorCode status = U_ZERO_ERROR;
        text_.reset(
            utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        detail::checkIcu(status, "cannot open text for character breaks");
        iterator_->setText(text_.get(), status);
        detail::checkIcu(status, "cannot find character breaks");
    }
    ~BreakWalk() {
        iterator_->setText(icu::UnicodeString());
        spareIterators().push_back(std::move(iterator_));
    }
    BreakWalk(const BreakWalk&) = delete;
    BreakWalk& operator=(const BreakWalk&) = delete;

    icu::BreakIterator& iterator() { return *iterator_; }

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
    std::unique_ptr<UText, UTextCloser> text_;
};

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    if (isOneCodePointPerCharacter(text)) {
        bounds.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();
             i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2)
            bounds.push_back(i);
        bounds.push_back(text.size());
        reportWork(text.size());
        return bounds;
    }
    BreakWalk walk(text);
    auto& it = walk.iterator();
    std::size_t reported = 0;
    for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) {
        bounds.push_back(static_cast<std::size_t>(b));
        if (static_cast<std::size_t>(b) - reported >= kWorkPiece) {
            reportWork(static_cast<std::size_t>(b) - reported);
            reported = static_cast<std::size_t>(b);
        }
    }
    if (bounds.empty() || bounds.back() != text.size()) bounds.push_back(text.size());
    reportWork(text.size() - reported);
    return bounds;
}

std::size_t graphemeCount(std::string_view text) {
    // Code points below the combining marks are counted a piece at a time;
    // from the first piece that holds anything else, or is followed by a
    // combining mark, the break rules count the rest.
    std::size_t count = 0, at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + kWorkPiece);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        if (end < text.size() && text[end] == '\n' && text[end - 1] == '\r') ++end;
        const std::string_view piece = text.substr(at, end - at);
        if (!isOneCodePointPerCharacter(piece) ||
            (end < text.size() && firstCodePoint(text.substr(end)) >= 0x300))
            break;
        count += codePointCount(piece);
        reportWork(piece.size());
        at = end;
    }
    if (at == text.size()) return count;
    // `at` starts a character: what precedes it is a character of its own.
    BreakWalk walk(text);
    auto& it = walk.iterator();
    std::size_t reported = at;
    for (int32_t b = it.following(static_cast<int32_t>(at)); b != icu::BreakIterator::DONE;
         b = it.next()) {
        ++count;
        if (static_cast<std::size_t>(b) - reported >= kWorkPiece) {
            reportWork(static_cast<std::size_t>(b) - reported);
            reported = static_cast<std::size_t>(b);
        }
    }
    reportWork(text.size() - reported);
    return count;
}

namespace {

// The character that starts at `pos` ends where the next code point starts
// when both lie below the combining marks (and they are no CR LF): such code
// points are characters of their own. The end, or 0 when the rules must say.
std::size_t plainCharacterEnd(std::string_view text, std::size_t pos) noexcept {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::size_t next = pos;
    if (c < 0x80) {
        ++next;
        // Nothing joins an ASCII character other than CR to a following one.
        if (next == text.size()) return next;
        const auto d = static_cast<unsigned char>(text[next]);
        if (d < 0x80) return c == '\r' && d == '\n' ? next + 1 : next;
    } else {
        const char32_t cp = decodeNext(text, next);
        if (cp >= 0x300) return 0;
        if (next == text.size()) return next;
    }
    if (c == '\r') return 0;
    std::size_t after = next;
    return decodeNext(text, after) < 0x300 ? next : 0;
}

} // namespace

std::size_t nextGraphemeBoundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    if (const std::size_t end = plainCharacterEnd(text, pos)) return end;
    BreakWalk walk(text);
    const int32_t end = walk.iterator().following(static_cast<int32_t>(pos));
    if (end == icu::BreakIterator::DONE || static_cast<std::size_t>(end) <= pos) return text.size();
    return static_cast<std::size_t>(end);
}

GraphemeCursor::GraphemeCursor(std::string_view text) : text_(text) {}

GraphemeCursor::~GraphemeCursor() = default;

BreakWalk& GraphemeCursor::walk() {
    if (!walk_) walk_ = std::make_unique<BreakWalk>(text_);
    return *walk_;
}

std::size_t GraphemeCursor::following(std::size_t pos) {
    if (pos >= text_.size()) return text_.size();
    if (const std::size_t end = plainCharacterEnd(text_, pos)) return end;
    const int32_t end = walk().iterator().following(static_cast<int32_t>(pos));
    if (end == icu::BreakIterator::DONE || static_cast<std::size_t>(end) <= pos)
        return text_.size();
    return static_cast<std::size_t>(end);
}

std::size_t GraphemeCursor::preceding(std::size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos == 0) return 0;
    std::size_t start = pos;
    decodePrevious(text_, start);
    if (start == 0) return 0;
    std::size_t before = start;
    decodePrevious(text_, before);
    if (plainCharacterEnd(text_, before) == start) return start;
    const int32_t at = walk().iterator().preceding(static_cast<int32_t>(pos));
    return at == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(at);
}

bool GraphemeCursor::isBoundary(std::size_t pos) {
    if (pos == 0 || pos >= text_.size()) return pos <= text_.size();
    if ((static_cast<unsigned char>(text_[pos]) & 0xC0) != 0x80) {
        std::size_t before = pos;
        decodePrevious(text_, before);
        if (const std::size_t end = plainCharacterEnd(text_, before)) return end == pos;
    }
    return walk().iterator().isBoundary(static_cast<int32_t>(pos));
}

} // namespace platform::text
