#include "platform/text/Normalization.h"

#include "platform/text/IcuText.h"
#include "platform/text/TextWork.h"
#include "platform/text/Utf8.h"

#include <algorithm>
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

void appendNormalized(std::string& out, std::string_view text, const icu::Normalizer2& form) {
    const icu::StringPiece input(text.data(), detail::icuLength(text));
    icu::StringByteSink<std::string> sink(&out, input.length());
    UErrorCode status = U_ZERO_ERROR;
    form.normalizeUTF8(0, input, sink, nullptr, status);
    detail::checkIcu(status, "Unicode normalization failed");
}

} // namespace

namespace detail {

std::string normalizeInPieces(std::string_view text, NormalizationForm form, std::size_t piece) {
    const icu::Normalizer2* normalizer2 = nullptr; // looked up for the first piece that needs it
    auto boundaryBefore = [&](char32_t c) {
        if (!normalizer2) normalizer2 = &normalizer(form);
        return normalizer2->hasBoundaryBefore(static_cast<UChar32>(c));
    };
    std::string out;
    out.reserve(text.size());
    // A piece ends before a character with a normalization boundary before it,
    // which interacts with nothing before it: the pieces normalize apart as
    // the whole text does. Such a character is looked for within a piece's
    // length, past which the rest of the text is taken whole.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.size();
        if (text.size() - start > piece) {
            end = start + piece;
            const std::size_t last = std::min(text.size(), end + kWorkPiece);
            while (end < last) {
                std::size_t next = end;
                if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 &&
                    boundaryBefore(decodeNext(text, next)))
                    break;
                ++end;
            }
            if (end == last) end = text.size();
        }
        // ASCII is its own normal form in all four, and text below U+0300
        // its own NFC.
        const std::string_view part = text.substr(start, end - start);
        if (isAscii(part) || (form == NormalizationForm::nfc && isBelowCombiningMarks(part)))
            out += part;
        else
            appendNormalized(out, part,
                             normalizer2 ? *normalizer2 : *(normalizer2 = &normalizer(form)));
        reportWork(end - start);
        start = end;
    }
    return out;
}

} // namespace detail

std::string normalize(std::string_view text, NormalizationForm form) {
    return detail::normalizeInPieces(text, form, kWorkPiece);
}

} // namespace platform::text
