/*
 * Reads and writes one value at a time in the settings' INI text. lines() splits the text at '\n'
 * into Line records that say whether each line is a header, whether it lies in the general
 * section, and what its unescaped key is. iniValue keeps the value of the last matching line.
 * withIniValue copies every line back, putting the entry in place of the first match or after the
 * section's last header or key line.
 */
#include "halvex_zovuruv/core/IniText.h"

#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace halvex {

namespace {

// '\r' is here so that a line ending in "\r\n" loses its '\r' when trimmed; '\n' never reaches
// trimmed, as lines() splits on it.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

/// The characters written with a letter after a backslash, and the letters.
constexpr std::pair<char, char> kNamedEscapes[] = {
    {'\\', '\\'}, {'"', '"'},  {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'},
    {'\n', 'n'},  {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'},
};

constexpr char kHex[] = "0123456789abcdef";

// Without twoDigits a byte below 0x10 loses its leading zero: 0x07 gives "7", and 0x1b still gives
// "1b".
void appendHex(std::string& out, unsigned char byte, bool twoDigits = true) {
    if (twoDigits || byte >= 0x10) out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

/// Reads the digits of `base` at `at`, as many as there are, moving `at`
/// past them; a value past every character saturates.
uint32_t number(std::string_view text, size_t& at, int base) {
    uint32_t value = 0;
    // The cap 0x110000 is one past the last Unicode code point; 0x110000 * 16 still fits in 32
    // bits, so the product never wraps.
    for (; at < text.size() && digitValue(text[at], base) >= 0; ++at)
        value = std::min<uint32_t>(value * static_cast<uint32_t>(base) +
                                       static_cast<uint32_t>(digitValue(text[at], base)),
                                   0x110000);
    return value;
}

/// A key as written: "%XX" and "%UXXXX" escapes undone, '\' for '/'.
std::string unescapedKey(std::string_view key) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '\\') {
            out += '/';
        } else if (key[i] == '%' && i + 1 < key.size() && key[i + 1] == 'U') {
            size_t at = 0;
            // Up to four hex digits make one code point, appended as UTF-8; for "%U00e9", at is 4,
            // and i moves past all six characters.
            platform::text::appendUtf8(out, number(key.substr(i + 2, 4), at, 16));
            i += 1 + at;
        } else if (key[i] == '%' && i + 1 < key.size() && digitValue(key[i + 1], 16) >= 0) {
            size_t at = 0;
            // Up to two hex digits make one byte: "%41" gives 'A', and "%c3%a9" comes back as
            // UTF-8 byte by byte.
            out += static_cast<char>(number(key.substr(i + 1, 2), at, 16));
            i += at;
        } else {
            out += key[i];
        }
    }
    return out;
}

// Letters, digits, '-', '_' and '.' stay, '/' becomes '\', and any other byte, each UTF-8 byte
// included, becomes '%' and two hex digits.
std::string escapedKey(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.') {
            out += c;
        } else {
            out += '%';
            appendHex(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

/// A value as written: quotes and escapes undone, a ';' outside quotes
/// beginning a comment; "@@" stands for '@', "@Invalid()" for no value.
std::optional<std::string> unescapedValue(std::string_view value) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < value.size();) {
        const char c = value[i++];
        // A quote toggles quoting and is dropped, so quotes may cover part of a value: "a"b gives
        // ab.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            break;
        } else if (c != '\\' || i == value.size()) {
            out += c;
        } else {
            const char e = value[i++];
            const auto* named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                                             [e](const auto& pair) { return pair.second == e; });
            if (named != std::end(kNamedEscapes)) {
                out += named->first;
            } else if (e == 'x') {
                // All the hex digits that follow "\x" make one code point, appended as UTF-8:
                // "\x41" gives 'A', and "\xe9" gives the two bytes of é.
                platform::text::appendUtf8(out, number(value, i, 16));
            } else if (digitValue(e, 8) >= 0) {
                --i;
                platform::text::appendUtf8(out, number(value, i, 8));
            } else {
                out += e; // '\'', '?' and any other stand for themselves
            }
        }
    }
    if (out == "@Invalid()") return std::nullopt;
    if (out.starts_with("@@")) out.erase(0, 1);
    return out;
}

std::string escapedValue(std::string_view value) {
    std::string out;
    // A leading '@' is doubled, so it reads back as itself and never as "@Invalid()".
    if (value.starts_with('@')) out += '@';
    bool needsQuotes = false;
    // A hex digit right after a "\x" escape would be read as part of it.
    bool escapeHexDigit = false;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Once set, escapeHexDigit stays set while hex digits follow, since continue skips its
        // reset: the bytes 0x01, 'a', 'b' become "\x1\x61\x62".
        if (escapeHexDigit && digitValue(c, 16) >= 0) {
            out += "\\x";
            appendHex(out, byte);
            continue;
        }
        escapeHexDigit = false;
        const auto* named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                                         [c](const auto& pair) { return pair.first == c; });
        // '"' and '\' are escaped here too, so a quote in the value never toggles quoting when the
        // value is read back.
        if (named != std::end(kNamedEscapes)) {
            out += '\\';
            out += named->second;
        } else if (byte < 0x20) {
            out += "\\x";
            appendHex(out, byte, false);
            escapeHexDigit = true;
        } else {
            needsQuotes = needsQuotes || c == ';' || c == ',' || c == '=';
            out += c;
        }
    }
    // Blanks at either end would be trimmed away unquoted.
    needsQuotes = needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '));
    // Tab and '\r' are already escaped by name, so a space is the only blank that trimming could
    // take away.
    return needsQuotes ? '"' + out + '"' : out;
}

/// One line of the text, and what it is.
struct Line {
    std::string_view text;
    bool header = false;  ///< "[section]"
    bool general = false; ///< in the general section (a header: opening it)
    // Set only for a line that holds '=' and is neither a header, a comment nor blank: the trimmed
    // text before the first '=', unescaped.
    std::optional<std::string> key;
};

std::vector<Line> lines(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::vector<Line> out;
    const size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    bool general = true; // lines before any header
    for (size_t at = start; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        Line line;
        line.text = text.substr(at, end - at);
        at = end + 1;
        const std::string_view content = trimmed(line.text);
        if (content.starts_with('[') && content.find(']') != std::string_view::npos) {
            // The name between '[' and the first ']' is unescaped before it is compared, and any
            // other section ends the general one until a later "[General]".
            general = unescapedKey(content.substr(1, content.find(']') - 1)) == "General";
            line.header = true;
        } else if (!content.empty() && content[0] != ';' && content[0] != '#') {
            const size_t equals = content.find('=');
            if (equals != std::string_view::npos)
                line.key = unescapedKey(trimmed(content.substr(0, equals)));
        }
        line.general = general;
        out.push_back(line);
    }
    return out;
}

} // namespace

std::optional<std::string> iniValue(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    bool any = false;
    for (const Line& line : lines(text)) {
        if (!line.general || !line.key || *line.key != key) continue;
        const std::string_view content = trimmed(line.text);
        // The value begins after the first '=', so "a=b=c" has the value "b=c".
        found = unescapedValue(trimmed(content.substr(content.find('=') + 1)));
        any = true;
    }
    return any ? found : std::nullopt;
}

std::string withIniValue(std::string_view text, std::string_view key, std::string_view value) {
    const std::string entry = escapedKey(key) + "=" + escapedValue(value);
    const std::vector<Line> all = lines(text);
    std::string out;
    bool stored = false;
    // The general section's last key, or its header: a key not there yet
    // goes after it.
    std::optional<size_t> sectionEnd;
    bool sawGeneralHeader = false;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].header && all[i].general) sawGeneralHeader = true;
        // Blank and comment lines after the section's last key don't move sectionEnd, so in
        // "a=1\n\n[Other]" the new entry follows "a=1".
        if (all[i].general && (all[i].header || all[i].key)) sectionEnd = i;
    }
    auto add = [&out](std::string_view line) {
        out += line;
        out += '\n';
    };
    // Without a "[General]" header one is written first, and the headerless lines that follow
    // still belong under it.
    if (!sawGeneralHeader) add("[General]");
    if (!sawGeneralHeader && !sectionEnd) {
        add(entry);
        stored = true;
        // With no key to follow, the entry comes right after the new header, and a blank line
        // parts it from any text after it.
        if (!all.empty()) add("");
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const Line& line = all[i];
        if (line.general && line.key && *line.key == key) {
            if (!stored) add(entry); // the first such line takes the value, the others go
            stored = true;
        } else {
            add(line.text);
        }
        // sectionEnd is set on every path that reaches here unstored, so the entry is written
        // exactly once.
        if (!stored && sectionEnd == i) {
            add(entry);
            stored = true;
        }
    }
    return out;
}

} // namespace halvex
