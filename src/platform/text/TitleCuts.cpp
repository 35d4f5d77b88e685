#include "platform/text/TitleCuts.h"

#include "platform/text/TextWork.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace platform::text::detail {

namespace {

// How the word breaks treat a character.
enum class Kind : std::uint8_t {
    other,        // apart from its neighbours: punctuation, symbols, pictographs, ...
    letter,       // letters, digits and connectors, which join one another
    mid,          // joins two letters or two digits around it (apostrophe, period, ...)
    extend,       // belongs to the character before it (combining marks, format characters)
    flag,         // regional indicator: flags pair up from the first of a run
    closedScript, // Han, Hiragana, Hangul: words by dictionary, apart from other scripts
    openScript,   // Katakana, Thai and the like: words by dictionary, joined to letters
    space,        // spaces, which join one another
    newline,      // line and paragraph ends
};

struct CharClass {
    Kind kind = Kind::other;
    bool pictographic = false;   // Extended_Pictographic: joined to a zero width joiner before it
    bool joinsAcrossMid = false; // a letter or digit that a mid character joins to its like
    bool connector = false;      // ExtendNumLet (the underscore)
};

CharClass classifyWithIcu(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    CharClass out;
    out.pictographic = u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC);
    const auto wordBreak = u_getIntPropertyValue(cp, UCHAR_WORD_BREAK);
    const bool complexContext = u_getIntPropertyValue(cp, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(cp, &status);
    // Han is found by dictionary even where its characters extend others.
    if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || (c >= 0xAC00 && c <= 0xD7A3)) {
        out.kind = Kind::closedScript;
        return out;
    }
    switch (wordBreak) {
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ:
    case U_WB_E_MODIFIER:
        out.kind = Kind::extend;
        return out;
    default:
        break;
    }
    if (wordBreak == U_WB_KATAKANA) {
        out.kind = Kind::openScript;
        return out;
    }
    if (complexContext) {
        out.kind = Kind::openScript;
        out.joinsAcrossMid = true;
        return out;
    }
    // The word breaks take "@" for a letter, so that mail addresses hold together.
    if (c == '@') {
        out.kind = Kind::letter;
        out.joinsAcrossMid = true;
        return out;
    }
    switch (wordBreak) {
    case U_WB_ALETTER:
    case U_WB_HEBREW_LETTER:
    case U_WB_NUMERIC:
        out.kind = Kind::letter;
        out.joinsAcrossMid = true;
        break;
    case U_WB_EXTENDNUMLET:
        out.kind = Kind::letter;
        out.connector = true;
        break;
    case U_WB_MIDLETTER:
    case U_WB_MIDNUM:
    case U_WB_MIDNUMLET:
    case U_WB_SINGLE_QUOTE:
    case U_WB_DOUBLE_QUOTE:
        out.kind = Kind::mid;
        break;
    case U_WB_REGIONAL_INDICATOR:
        out.kind = Kind::flag;
        break;
    case U_WB_WSEGSPACE:
        out.kind = Kind::space;
        break;
    case U_WB_CR:
    case U_WB_LF:
    case U_WB_NEWLINE:
        out.kind = Kind::newline;
        break;
    default:
        out.kind = Kind::other;
        break;
    }
    return out;
}

CharClass classify(char32_t c) {
    static const std::array<CharClass, 128> ascii = [] {
        std::array<CharClass, 128> table{};
        for (char32_t a = 0; a < 128; ++a)
            table[a] = classifyWithIcu(a);
        return table;
    }();
    return c < 128 ? ascii[c] : classifyWithIcu(c);
}

bool isExtend(char32_t c) {
    return classify(c).kind == Kind::extend;
}

bool isNewlineUnit(const WordUnit& u) {
    return u.hasBase && classify(u.base).kind == Kind::newline;
}

// Any regional indicator: only their number in a row matters to the breaks.
constexpr char32_t kFlagLetter = 0x1F1E6;

void appendUnit(std::string& out, const WordUnit& u) {
    if (u.hasBase) appendUtf8(out, u.base);
    // Its first extending character that starts a title, when the base does
    // not: the word then already has the character that is title-cased.
    if (u.titleExtend != 0 && !(u.hasBase && startsTitle(u.base)) && u.titleExtend != u.last)
        appendUtf8(out, u.titleExtend);
    if (!u.hasBase || u.last != u.base) appendUtf8(out, u.last);
}

bool unitStartsTitle(const WordUnit& u) {
    return (u.hasBase && startsTitle(u.base)) || u.titleExtend != 0;
}

// How far a cut is looked for beyond the first place that needs the word
// breaks to settle it, before that place is taken.
constexpr std::size_t kCheapCutSearch = 256;

// How far back a prefix of the text itself reaches.
constexpr std::size_t kMostText = 1024;

} // namespace

bool startsTitle(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '$' ||
               c == '+' || c == '<' || c == '=' || c == '>' || c == '^' || c == '`' || c == '|' ||
               c == '~';
    const auto cp = static_cast<UChar32>(c);
    const int category = u_charType(cp);
    constexpr std::uint32_t kLettersNumbersSymbols =
        U_GC_L_MASK | U_GC_N_MASK | U_GC_S_MASK | U_GC_CO_MASK;
    return (U_MASK(category) & kLettersNumbersSymbols) != 0 &&
           (category != U_MODIFIER_LETTER || u_hasBinaryProperty(cp, UCHAR_CASED));
}

TitleCursor::TitleCursor(std::string_view text, std::size_t start)
    : text_(text), start_(start), pos_(start) {}

WordUnit TitleCursor::unitEndingAt(std::size_t at, std::size_t& start, bool& fromCursor) const {
    WordUnit u;
    fromCursor = false;
    char32_t titleExtend = 0;
    bool any = false;
    std::size_t j = at;
    while (j > pos_) {
        std::size_t k = j;
        const char32_t c = decodePrevious(text_, k);
        if (!any) u.last = c;
        any = true;
        if (isExtend(c)) {
            if (startsTitle(c)) titleExtend = c; // the earliest one wins
            j = k;
            continue;
        }
        u.exists = true;
        u.titleExtend = titleExtend;
        if (classify(c).kind == Kind::newline && j != at) {
            // Extending characters after a line end stand on their own.
            start = j;
            return u;
        }
        u.hasBase = true;
        u.base = c;
        start = k;
        return u;
    }
    start = pos_;
    if (!any) {
        fromCursor = true;
        return last_;
    }
    // Extending characters from the cursor on: they go on with its last unit.
    if (last_.exists && !isNewlineUnit(last_)) {
        WordUnit continued = last_;
        continued.last = u.last;
        if (continued.titleExtend == 0) continued.titleExtend = titleExtend;
        fromCursor = true;
        return continued;
    }
    u.exists = true;
    u.titleExtend = titleExtend;
    return u;
}

TitleCursor::Units TitleCursor::unitsBefore(std::size_t at) const {
    Units units;
    bool fromCursor = false;
    units.last = unitEndingAt(at, units.lastStart, fromCursor);
    const bool lastIsFlag = units.last.hasBase && classify(units.last.base).kind == Kind::flag;
    if (fromCursor) {
        units.before = before_;
        units.flags = lastIsFlag ? flags_ : 0;
        return units;
    }
    std::size_t start = units.lastStart;
    bool beforeFromCursor = false;
    units.before = unitEndingAt(start, start, beforeFromCursor);
    if (!lastIsFlag) return units;
    // Flags in a row up to here: back unit by unit while they are flags.
    units.flags = 1;
    WordUnit u = units.before;
    bool uFromCursor = beforeFromCursor;
    while (u.exists && u.hasBase && classify(u.base).kind == Kind::flag) {
        if (uFromCursor) {
            units.flags += flags_;
            break;
        }
        ++units.flags;
        u = unitEndingAt(start, start, uFromCursor);
    }
    return units;
}

bool TitleCursor::textPrefix(std::size_t at, std::string& prefix, Reach reach) const {
    // The text itself, back to a character that nothing joins to what
    // precedes it, or to the start of the stretch: the word breaks and the
    // title-casing start afresh there, in the whole text as in the window.
    std::size_t runBegin = at, lastBase = at;
    bool inRun = true;
    std::size_t j = at;
    while (j > start_ && at - j < kMostText) {
        std::size_t k = j;
        const char32_t c = decodePrevious(text_, k);
        const CharClass cc = classify(c);
        if (cc.kind == Kind::other || cc.kind == Kind::space || cc.kind == Kind::newline) {
            // Nothing joins such a character to what precedes it, but a
            // zero width joiner to a pictograph, a space to a space and a
            // carriage return to a line feed.
            bool barrier = k == start_;
            if (!barrier) {
                std::size_t i = k;
                const char32_t previous = decodePrevious(text_, i);
                barrier = !(cc.pictographic && previous == 0x200D) &&
                          !(cc.kind == Kind::space && classify(previous).kind == Kind::space) &&
                          !(c == '\n' && previous == '\r');
            }
            if (barrier) {
                prefix.assign(text_.substr(k, at - k));
                return true;
            }
        }
        if (cc.kind != Kind::extend) {
            inRun = inRun && (cc.kind == Kind::closedScript || cc.kind == Kind::openScript);
            if (inRun) runBegin = k;
            lastBase = k;
        }
        j = k;
    }
    if (j == start_) {
        prefix.assign(text_.substr(start_, at - start_));
        return true;
    }
    switch (reach) {
    case Reach::exact:
        return false;
    case Reach::dictionaryRun:
        // Inside a run longer than the reach, the run itself, from where the
        // dictionary finds the same words again. Not when what joins the run
        // from before, or the character that extending characters at the
        // limit belong to, is out of reach.
        if (!inRun || runBegin != j) return false;
        prefix.assign(text_.substr(runBegin, at - runBegin));
        return true;
    case Reach::anywhere:
        prefix.assign(text_.substr(lastBase, at - lastBase));
        return true;
    }
    return false;
}

TitleCut TitleCursor::findCut(std::size_t from, std::size_t end) const {
    Units units = unitsBefore(from);
    TitleCut deferred;
    bool haveDeferred = false;
    std::size_t deferredAt = 0, unreported = 0;
    // The walks back for a text prefix, one a kilobyte at most.
    std::size_t nextTextWalk = from;
    for (std::size_t p = from; p < end;) {
        std::size_t next = p;
        const char32_t c = decodeNext(text_, next);
        if (c == 0x202F) {
            TitleCut cut;
            cut.at = p;
            cut.joiningSpace = true;
            return cut;
        }
        const WordUnit& u1 = units.last;
        const CharClass k2 = classify(c);
        const CharClass k1 = u1.hasBase ? classify(u1.base) : CharClass{Kind::extend};
        const bool inside = k2.kind == Kind::extend && u1.exists && !isNewlineUnit(u1);
        const bool dictionary2 = k2.kind == Kind::closedScript || k2.kind == Kind::openScript;
        // A pictograph after a zero width joiner joins it; otherwise these
        // never join what comes before them.
        const bool breaksBefore =
            !inside && ((k2.kind == Kind::other && !(k2.pictographic && u1.last == 0x200D)) ||
                        k2.kind == Kind::flag || k2.kind == Kind::space ||
                        k2.kind == Kind::newline || k2.kind == Kind::closedScript);
        enum class Verdict {
            reject,
            unit,
            dictionary,
            titled,
            needsWordState
        } verdict = Verdict::reject;
        bool titled = unitStartsTitle(u1);
        std::string prefix;
        if (u1.exists) {
            switch (k1.kind) {
            case Kind::other:
            case Kind::space:
            case Kind::newline:
            case Kind::extend: // extending characters with nothing before them
                // A word begins with such a unit (or it is white space); what
                // follows joins it, if at all, by the unit alone.
                verdict = Verdict::unit;
                break;
            case Kind::closedScript:
                verdict = !inside && dictionary2 ? Verdict::dictionary : Verdict::unit;
                break;
            case Kind::openScript:
                if (!inside && dictionary2)
                    verdict = Verdict::dictionary;
                else if (breaksBefore)
                    verdict = Verdict::unit;
                break;
            case Kind::letter:
                if (breaksBefore)
                    verdict = Verdict::unit;
                else if (titled)
                    verdict = Verdict::titled;
                else
                    verdict = Verdict::needsWordState;
                break;
            case Kind::mid: {
                // A mid character joins only a letter before it to one after.
                if (inside) {
                    const CharClass k0 = units.before.hasBase ? classify(units.before.base)
                                                              : CharClass{Kind::extend};
                    if (!k0.joinsAcrossMid) {
                        verdict = Verdict::unit;
                    } else if (startsTitle(units.before.base)) {
                        appendUtf8(prefix, units.before.base);
                        titled = true;
                        verdict = Verdict::titled;
                    }
                } else if (!k2.joinsAcrossMid) {
                    verdict = Verdict::unit;
                }
                break;
            }
            case Kind::flag:
                // Flags pair up from the first of a run: the prefix keeps
                // the last one first or second of its pair.
                if (inside || k2.kind != Kind::flag || units.flags % 2 == 1) {
                    if (units.flags % 2 == 0 && (inside || k2.kind == Kind::flag))
                        appendUtf8(prefix, kFlagLetter);
                    verdict = Verdict::unit;
                }
                break;
            }
        }
        // A cut here, with the state of the text before it.
        auto cutHere = [&] {
            TitleCut cut;
            cut.at = p;
            cut.before = units.before;
            cut.last = units.last;
            cut.flags = units.flags;
            return cut;
        };
        if (verdict != Verdict::reject) {
            TitleCut cut = cutHere();
            if (verdict == Verdict::dictionary) {
                if (p < nextTextWalk || !textPrefix(p, cut.prefix, Reach::dictionaryRun)) {
                    verdict = Verdict::reject;
                    nextTextWalk = std::max(nextTextWalk, p + kMostText);
                }
            } else {
                cut.prefix = std::move(prefix);
                appendUnit(cut.prefix, u1);
            }
            if (verdict != Verdict::needsWordState && verdict != Verdict::reject) return cut;
            if (verdict == Verdict::needsWordState && !haveDeferred) {
                cut.needsWordState = true;
                deferred = std::move(cut);
                haveDeferred = true;
                deferredAt = p;
            }
        }
        if (haveDeferred && p - deferredAt >= kCheapCutSearch) return deferred;
        if (verdict == Verdict::reject && !haveDeferred && p >= nextTextWalk) {
            // No rule settles the state here: the text before the cut, back
            // to where the words start afresh, goes in front of the piece.
            // Past a piece without a cut, a kilobyte of it does.
            nextTextWalk = p + kMostText;
            TitleCut cut = cutHere();
            if (textPrefix(p, cut.prefix, p - from >= kWorkPiece ? Reach::anywhere : Reach::exact))
                return cut;
        }
        // Onward: the character joins the last unit or begins a unit.
        if (inside) {
            units.last.last = c;
            if (units.last.titleExtend == 0 && startsTitle(c)) units.last.titleExtend = c;
        } else {
            const bool flag = k2.kind == Kind::flag;
            const bool afterFlag = units.last.hasBase && k1.kind == Kind::flag;
            units.before = units.last;
            units.last = WordUnit{};
            units.last.exists = true;
            units.last.last = c;
            if (k2.kind == Kind::extend) {
                if (startsTitle(c)) units.last.titleExtend = c;
            } else {
                units.last.hasBase = true;
                units.last.base = c;
            }
            units.flags = flag ? (afterFlag ? units.flags + 1 : 1) : 0;
            units.lastStart = p;
        }
        unreported += next - p;
        if (unreported >= kWorkPiece) {
            reportWork(unreported);
            unreported = 0;
        }
        p = next;
    }
    if (haveDeferred) return deferred;
    TitleCut cut;
    cut.at = end;
    return cut;
}

void TitleCursor::settleWordState(TitleCut& cut, bool titled) const {
    cut.needsWordState = false;
    // The unit before the cut is a letter that does not start a title: an
    // "a" before it joins it and stands for the title-cased character its
    // word already has.
    if (titled) cut.prefix = "a" + cut.prefix;
}

void TitleCursor::moveTo(const TitleCut& cut) {
    pos_ = cut.at;
    before_ = cut.before;
    last_ = cut.last;
    flags_ = cut.flags;
    prefix_ = cut.prefix;
}

} // namespace platform::text::detail
