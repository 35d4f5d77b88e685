#pragma once
// Where a long text may be cut to be title-cased a piece at a time, and what
// each piece must be mapped behind so that it comes out as in the whole text.
//
// Title-casing upper-cases the first letter, number or symbol of every word
// (by the Unicode word breaks) and lower-cases the rest. What a character
// becomes depends on the text before it in two ways: where its word begins,
// and whether its word already had the character that is title-cased. The
// word breaks look at most two characters back, apart from the characters
// that extend the one before them (combining marks and the like, which they
// look across), flags (which pair up from the first of a run) and the scripts
// whose words are found by dictionary. So a piece that begins at a cut is
// mapped behind a prefix of a few characters that stand for the text before
// the cut: the character the last unit began with (a character and its
// extending characters are one unit), the last character, an "a" before them
// when the word already had its title-cased character, a flag to keep flags
// paired, or the text itself for the dictionary scripts. Only cuts after
// which the word breaks look back no further are taken.
//
// Lower-casing's one look at neighbours (the final sigma) is set afterwards
// from the whole text; it is not the business of the cuts.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text::detail {

/// Whether title-casing may start a word at `c`: a letter, number, symbol or
/// private use character, a modifier letter only when it is cased.
bool startsTitle(char32_t c);

/// A unit of the word breaks: a character and the extending characters after
/// it (or extending characters with nothing before them).
struct WordUnit {
    bool exists = false;
    bool hasBase = false;
    char32_t base = 0;
    char32_t last = 0;        // the unit's last character so far
    char32_t titleExtend = 0; // its first extending character that starts a title, or 0
};

/// A place to cut, and the state of the text there.
struct TitleCut {
    std::size_t at = 0;
    bool joiningSpace = false;   // a narrow no-break space is at `at`: a stretch ends there
    bool needsWordState = false; // the prefix waits for settleWordState
    WordUnit before, last;       // the two units before `at`
    std::size_t flags = 0;       // flags in a row up to `at`
    std::string prefix;
};

/// Walks a stretch of text (one with no narrow no-break space) from its
/// start, cut by cut.
class TitleCursor {
public:
    TitleCursor(std::string_view text, std::size_t start);

    /// The first place at or after `from` and before `end` where the text may
    /// be cut, or `end` when there is none; one at a narrow no-break space
    /// ends the stretch. The text looked at beyond a piece is reported as work.
    TitleCut findCut(std::size_t from, std::size_t end) const;

    /// Completes a cut that needs to know whether the word it falls in
    /// already has its title-cased character.
    void settleWordState(TitleCut& cut, bool titled) const;

    /// What the piece from the current position is mapped behind.
    const std::string& prefix() const { return prefix_; }

    /// Moves to a cut that findCut gave.
    void moveTo(const TitleCut& cut);

private:
    struct Units {
        WordUnit before, last;
        std::size_t flags = 0;
        std::size_t lastStart = 0; // where `last` begins (its first character's offset)
    };

    Units unitsBefore(std::size_t at) const;
    WordUnit unitEndingAt(std::size_t at, std::size_t& start, bool& fromCursor) const;
    // How far from exact a prefix of the text itself may be.
    enum class Reach { exact, dictionaryRun, anywhere };
    bool textPrefix(std::size_t at, std::string& prefix, Reach reach) const;

    std::string_view text_;
    std::size_t start_; // where the stretch begins
    std::size_t pos_;   // the current position
    WordUnit before_, last_;
    std::size_t flags_ = 0;
    std::string prefix_;
};

} // namespace platform::text::detail
