#include "platform/text/Normalization.h"

#include "platform/text/IcuText.h"
#include "platform/text/TextWork.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <array>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

namespace platform::text {

namespace {

const icu::Normalizer2& normalizer(NormalizationForm form) {
    using Instance = const icu::Normalizer2* (*)(UErrorCode&);
    // In the order of NormalizationForm.
    static constexpr Instance kInstances[] = {
        &icu::Normalizer2::getNFCInstance, &icu::Normalizer2::getNFDInstance,
        &icu::Normalizer2::getNFKCInstance, &icu::Normalizer2::getNFKDInstance};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = kInstances[static_cast<int>(form)](status);
    detail::checkIcu(status, "Unicode normalization data is unavailable");
    return *instance;
}

bool composes(NormalizationForm form) {
    return form == NormalizationForm::nfc || form == NormalizationForm::nfkc;
}

// The decomposition of a form: canonical for NFC and NFD, compatibility for
// NFKC and NFKD.
NormalizationForm decomposition(NormalizationForm form) {
    return form == NormalizationForm::nfc || form == NormalizationForm::nfd
               ? NormalizationForm::nfd
               : NormalizationForm::nfkd;
}

void appendNormalized(std::string& out, std::string_view text, const icu::Normalizer2& form) {
    const icu::StringPiece input(text.data(), detail::icuLength(text));
    icu::StringByteSink<std::string> sink(&out, input.length());
    UErrorCode status = U_ZERO_ERROR;
    form.normalizeUTF8(0, input, sink, nullptr, status);
    detail::checkIcu(status, "Unicode normalization failed");
}

// Reports work as it adds up, a piece at a time; what is left below a
// piece is reported by flush.
class Reporter {
public:
    void add(std::size_t bytes) {
        pending_ += bytes;
        if (pending_ < kWorkPiece) return;
        const std::size_t done = pending_;
        pending_ = 0;
        reportWork(done);
    }
    void flush() {
        const std::size_t done = pending_;
        pending_ = 0;
        if (done) reportWork(done);
    }

private:
    std::size_t pending_ = 0;
};

// ---- Long segments ----------------------------------------------------------
//
// ICU normalizes a text a segment at a time, a segment running from one
// character with a normalization boundary before it to the next. It sorts
// the combining marks of a segment by their combining classes as it reads
// them, moving each back past those of a higher class, which takes time
// growing with the square of the segment's length; and it must take a
// segment in one call. A segment is short in any real text, but a hostile
// one may be one segment of millions of marks. A segment longer than a few
// hundred bytes is therefore normalized here by the definition, each step a
// piece at a time and reported: decomposed by ICU in short chunks (each
// character decomposes on its own), its marks sorted by combining class in
// one stable counting pass, and, for the composing forms, composed.

struct CodePoint {
    char32_t value;
    std::size_t end; // byte offset past it
};

CodePoint next(std::string_view text, std::size_t at) {
    std::size_t end = at;
    const char32_t value = decodeNext(text, end);
    return {value, end};
}

// The canonical decomposition (or compatibility, by the form) of `segment`,
// decomposed by ICU in chunks of at most `chunk` bytes: each character
// decomposes on its own, and the marks a chunk sorts stay in the order the
// whole segment's sort (sortMarks) puts them in.
std::string decomposeInChunks(std::string_view segment, NormalizationForm form, std::size_t chunk,
                              Reporter& reporter) {
    const icu::Normalizer2& decompose = normalizer(decomposition(form));
    std::string out;
    out.reserve(segment.size() + segment.size() / 2);
    std::string part;
    for (std::size_t start = 0; start < segment.size();) {
        std::size_t end = segment.size() - start <= chunk ? segment.size() : start + chunk;
        while (end < segment.size() && (static_cast<unsigned char>(segment[end]) & 0xC0) == 0x80)
            ++end;
        part.clear();
        appendNormalized(part, segment.substr(start, end - start), decompose);
        makeRoom(out, part.size());
        out += part;
        reporter.add(end - start);
        start = end;
    }
    return out;
}

// The text with every run of marks (characters of a non-zero combining
// class) sorted by class, those of one class in the order they came: the
// canonical order. Each run is sorted by counting its bytes of each class.
std::string sortMarks(std::string_view text, const icu::Normalizer2& data, Reporter& reporter) {
    std::string out;
    out.reserve(text.size());
    std::array<std::size_t, 256> bytes{};
    for (std::size_t at = 0; at < text.size();) {
        // A run of marks and the character after it.
        std::size_t end = at;
        std::uint8_t last = 0;
        bool sorted = true;
        while (end < text.size()) {
            const CodePoint c = next(text, end);
            const std::uint8_t cc = data.getCombiningClass(static_cast<UChar32>(c.value));
            if (cc == 0) break;
            sorted = sorted && cc >= last;
            last = cc;
            bytes[cc] += c.end - end;
            reporter.add(c.end - end);
            end = c.end;
        }
        const std::string_view run = text.substr(at, end - at);
        if (sorted) {
            appendInPieces(out, run);
        } else {
            // Room for the run, then where each class's bytes begin in it,
            // then each mark copied to its class's place.
            const std::size_t base = out.size();
            makeRoom(out, run.size());
            for (std::size_t left = run.size(); left > 0;) {
                const std::size_t n = std::min(left, kWorkPiece);
                out.append(n, '\0');
                reporter.add(n);
                left -= n;
            }
            std::size_t offset = base;
            for (std::size_t& count : bytes) {
                const std::size_t n = count;
                count = offset;
                offset += n;
            }
            for (std::size_t i = 0; i < run.size();) {
                const CodePoint c = next(run, i);
                const std::uint8_t cc = data.getCombiningClass(static_cast<UChar32>(c.value));
                std::copy(run.begin() + static_cast<std::ptrdiff_t>(i),
                          run.begin() + static_cast<std::ptrdiff_t>(c.end),
                          out.begin() + static_cast<std::ptrdiff_t>(bytes[cc]));
                bytes[cc] += c.end - i;
                reporter.add(c.end - i);
                i = c.end;
            }
        }
        bytes.fill(0);
        if (end == text.size()) break;
        // The character that ended the run, of class zero.
        const std::size_t after = next(text, end).end;
        makeRoom(out, after - end);
        out.append(text, end, after - end);
        reporter.add(after - end);
        at = after;
    }
    return out;
}

// Canonical composition of a text in canonical order: each mark, and each
// character of class zero right after a starter, joins the last starter
// when the pair has a primary composite and nothing between them blocks it
// (a mark of the same or a higher class left uncomposed).
void compose(std::string& out, std::string_view text, const icu::Normalizer2& data,
             Reporter& reporter) {
    bool haveStarter = false;
    char32_t starter = 0;
    std::string starterBytes; // as it stands: its own bytes, or its composite's
    std::string after;        // what follows the starter, uncomposed
    std::uint8_t lastClass = 0;
    auto flush = [&] {
        makeRoom(out, starterBytes.size());
        out += starterBytes;
        appendInPieces(out, after);
        starterBytes.clear();
        after.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = next(text, at);
        const std::string_view bytes = text.substr(at, c.end - at);
        reporter.add(bytes.size());
        at = c.end;
        const std::uint8_t cc = data.getCombiningClass(static_cast<UChar32>(c.value));
        if (haveStarter && (after.empty() || (lastClass != 0 && lastClass < cc))) {
            const UChar32 composite =
                data.composePair(static_cast<UChar32>(starter), static_cast<UChar32>(c.value));
            if (composite >= 0) {
                starter = static_cast<char32_t>(composite);
                starterBytes.clear();
                appendUtf8(starterBytes, starter);
                continue;
            }
        }
        if (cc == 0) {
            flush();
            haveStarter = true;
            starter = c.value;
            starterBytes = bytes;
            lastClass = 0;
        } else if (!haveStarter) {
            makeRoom(out, bytes.size());
            out += bytes;
        } else {
            makeRoom(after, bytes.size());
            after += bytes;
            lastClass = cc;
        }
    }
    flush();
}

void appendLongSegment(std::string& out, std::string_view segment, NormalizationForm form,
                       std::size_t chunk) {
    Reporter reporter;
    const icu::Normalizer2& data = normalizer(form);
    std::string ordered;
    {
        const std::string decomposed = decomposeInChunks(segment, form, chunk, reporter);
        ordered = sortMarks(decomposed, data, reporter);
    }
    if (composes(form))
        compose(out, ordered, data, reporter);
    else
        appendInPieces(out, ordered);
    reporter.flush();
}

} // namespace

namespace detail {

std::string normalizeInPieces(std::string_view text, NormalizationForm form, std::size_t piece,
                              std::size_t longSegment) {
    const icu::Normalizer2* normalizer2 = nullptr; // looked up for the first piece that needs it
    auto data = [&]() -> const icu::Normalizer2& {
        return normalizer2 ? *normalizer2 : *(normalizer2 = &normalizer(form));
    };
    // Below U+0300 no character joins the one before it, in any form.
    auto boundaryBefore = [&](char32_t c) {
        return c < 0x300 || data().hasBoundaryBefore(static_cast<UChar32>(c));
    };
    auto boundaryAt = [&](std::size_t at) { return boundaryBefore(next(text, at).value); };
    auto codePointAtOrAfter = [&](std::size_t at) {
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    // Where the segment that holds the code point at `at` begins, looking
    // back no further than `floor` (a boundary).
    auto segmentStart = [&](std::size_t at, std::size_t floor) {
        while (at > floor && !boundaryAt(at))
            decodePrevious(text, at);
        return std::max(at, floor);
    };
    // Where the segment that holds `at` ends, looking on until it is longer
    // than `longSegment` bytes from `from`.
    auto segmentEnd = [&](std::size_t at, std::size_t from) {
        at = next(text, at).end;
        while (at < text.size() && at - from <= longSegment && !boundaryAt(at))
            at = next(text, at).end;
        return at;
    };
    // A segment longer than `longSegment` bytes holds, past its first code
    // point, a code point at one of these steps, which has no boundary before it.
    const std::size_t step = std::max<std::size_t>(1, longSegment / 2);

    std::string out;
    out.reserve(text.size());
    std::string part;
    // A part ends before a character with a normalization boundary before it,
    // which interacts with nothing before it: the parts normalize apart as
    // the whole text does. A part is a piece's length or a little more, or
    // ends before a long segment, which is normalized on its own.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t cut =
            codePointAtOrAfter(text.size() - start <= piece ? text.size() : start + piece);
        // ASCII is its own normal form in all four, and text below U+0300
        // its own NFC, when what follows does not join it.
        const std::string_view quick = text.substr(start, cut - start);
        if ((isAscii(quick) || (form == NormalizationForm::nfc && isBelowCombiningMarks(quick))) &&
            (cut == text.size() || boundaryAt(cut))) {
            makeRoom(out, quick.size());
            out += quick;
            reportWork(quick.size());
            start = cut;
            continue;
        }
        // The part ends at the first boundary from the cut on, unless the
        // segment the cut falls in is long; and before any long segment
        // inside it, which the steps find.
        std::size_t longAt = std::string_view::npos;
        if (cut < text.size() && !boundaryAt(cut)) {
            const std::size_t from = segmentStart(cut, start);
            cut = segmentEnd(cut, from);
            if (cut - from > longSegment && cut < text.size() && !boundaryAt(cut)) longAt = from;
        }
        for (std::size_t at = start + step; at < std::min(cut, longAt); at += step) {
            at = codePointAtOrAfter(at);
            if (at >= std::min(cut, longAt) || boundaryAt(at)) continue;
            const std::size_t from = segmentStart(at, start);
            const std::size_t end = segmentEnd(at, from);
            if (end - from > longSegment) {
                longAt = from;
                break;
            }
            at = end;
        }
        const std::size_t partEnd = std::min(longAt, cut);
        if (partEnd > start) {
            part.clear();
            appendNormalized(part, text.substr(start, partEnd - start), data());
            makeRoom(out, part.size());
            out += part;
            reportWork(partEnd - start);
        }
        start = partEnd;
        if (longAt == std::string_view::npos) continue;
        // The long segment runs to the next boundary.
        Reporter reporter;
        std::size_t end = next(text, longAt).end;
        while (end < text.size()) {
            const CodePoint c = next(text, end);
            if (boundaryBefore(c.value)) break;
            reporter.add(c.end - end);
            end = c.end;
        }
        reporter.flush();
        appendLongSegment(out, text.substr(longAt, end - longAt), form, longSegment);
        start = end;
    }
    return out;
}

} // namespace detail

std::string normalize(std::string_view text, NormalizationForm form) {
    return detail::normalizeInPieces(text, form, kWorkPiece, detail::kLongSegment);
}

} // namespace platform::text
