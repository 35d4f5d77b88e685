#pragma once
// Full Unicode case mappings of UTF-8 text, independent of any locale: one
// character may map to several ("ß" upper-cases to "SS", "İ" lower-cases to
// "i̇"), and final sigma lower-cases by its context. ASCII text takes a fast
// path; ill-formed sequences are copied unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

/// The first letter, number or symbol of every word title-cased and the rest
/// lower-cased. Words are those of the Unicode word boundaries, and every
/// White_Space character ends one: the narrow no-break space too, which the
/// word boundaries keep inside a word.
std::string toTitle(std::string_view text);

/// Full case folding, for comparing texts regardless of case ("Straße" and
/// "STRASSE" fold alike).
std::string foldCase(std::string_view text);

// Long texts are mapped in pieces of about kWorkPiece bytes (TextWork.h),
// cut and carried across each cut so that they map as the whole text does,
// whatever they hold: a final sigma looks across the cut, a word goes on
// after it. These take the piece size, so that tests can cut short texts.
namespace detail {
std::string toLowerInPieces(std::string_view text, std::size_t piece);
std::string toUpperInPieces(std::string_view text, std::size_t piece);
std::string toTitleInPieces(std::string_view text, std::size_t piece);
std::string foldCaseInPieces(std::string_view text, std::size_t piece);
} // namespace detail

} // namespace platform::text
