#pragma once
// The four Unicode normalization forms of UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

enum class NormalizationForm {
    nfc,  ///< canonical decomposition, then canonical composition
    nfd,  ///< canonical decomposition
    nfkc, ///< compatibility decomposition, then canonical composition
    nfkd, ///< compatibility decomposition
};

/// `text` in the normalization `form`. ASCII text is its own normal form in
/// all four, and text below U+0300 its own NFC: both come back without
/// reaching the Unicode tables. Ill-formed sequences are copied unchanged.
std::string normalize(std::string_view text, NormalizationForm form);

namespace detail {
/// Segments (the text from one character with a normalization boundary
/// before it to the next) longer than this many bytes, which only a hostile
/// text holds, are normalized apart from ICU's segment-at-a-time path, whose
/// time grows with the square of a segment's length: a step at a time, each
/// in pieces.
inline constexpr std::size_t kLongSegment = 256;

// Long texts are normalized in pieces of about kWorkPiece bytes (TextWork.h);
// this takes the piece size and the length of a long segment, so that tests
// can split short texts and take short segments for long ones (npos for
// both normalizes the whole text in one call).
std::string normalizeInPieces(std::string_view text, NormalizationForm form, std::size_t piece,
                              std::size_t longSegment = kLongSegment);
} // namespace detail

} // namespace platform::text
