#pragma once
// Extended grapheme clusters (user-perceived characters) of UTF-8 text: a
// letter with its combining marks, a Hangul syllable from its jamo, an emoji
// with its modifiers and joiners, a flag from two regional indicators, CR LF.
// Each maximal ill-formed subpart is a character of its own. Text made of code
// points below U+0300 without a CR LF is answered without the break rules.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::text {

/// The byte offsets where characters start, followed by `text.size()` ({0} for
/// empty text).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

/// Number of characters.
std::size_t graphemeCount(std::string_view text);

/// The byte offset where the character that starts at `pos` ends, judged in
/// the context of the whole text; `text.size()` when `pos` is at or past it.
std::size_t nextGraphemeBoundary(std::string_view text, std::size_t pos);

class BreakWalk;

/// Walks the characters of one text a boundary at a time, as
/// graphemeBoundaries finds them, without listing them all: a walk over a long
/// text needs no memory of its own. Code points below the combining marks are
/// answered without the break rules; cursors may run inside one another.
class GraphemeCursor {
public:
    explicit GraphemeCursor(std::string_view text);
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;

    /// Where the character that starts at the boundary `pos` ends;
    /// `text.size()` when `pos` is at or past the end.
    std::size_t following(std::size_t pos);
    /// Where the character that ends at the boundary `pos` starts; 0 at the start.
    std::size_t preceding(std::size_t pos);
    /// Whether a character starts or ends at `pos`.
    bool isBoundary(std::size_t pos);

private:
    BreakWalk& walk();

    std::string_view text_;
    std::unique_ptr<BreakWalk> walk_;
};

} // namespace platform::text
