/*
 * Builds the large inputs and the templates that drive them through the renderer; the rendering
 * tests and the render benchmark both use them. hostileGroups returns one HostileGroup per input
 * name. Each group's templates pipe that input through filters, methods, tests, loops, indexes and
 * slices. hostileVariables scans a group's templates for whole-word reads of the known names and
 * builds each value it finds through hostileValue. hostileValue makes its texts with repeatedTo.
 * Nothing is cached, so every call builds its values afresh, and a caller builds one group's
 * variables once and reuses them for all of that group's renders.
 */
#pragma once

// Large hostile inputs for every built-in filter, test and method whose work
// grows with its input: 2 MiB texts of tag openers, comment openers, one long
// word, blanks, line feeds and combining marks, 60 MB texts of words and of
// combining marks (near the byte limit, with far more characters and words
// than the item limit), long arrays and objects, and values nested near the
// nesting limit. Each render must end in well under a second, or with the
// render limits' error within their time. The rendering tests and the render
// benchmark share the table.

#include "jinja/runtime/Environment.h"
#include "jinja/values/Value.h"

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jinja::testing {

// 2 << 20 = 2097152 bytes, or 2 MiB. It is the size every entry of hostileValue's text table is
// repeated to, and twice the run of a's in needle.
inline constexpr std::size_t kHostileBytes = std::size_t{2} << 20;

// The size of the texts near the byte limit: 60 MB.
inline constexpr std::size_t kHugeBytes = 60'000'000;

// `unit` repeated to `size` bytes.
inline std::string repeatedTo(std::string_view unit, std::size_t size) {
    std::string out;
    // Reserving the whole size at the start means even the 60 MB texts are filled into one buffer,
    // never regrown.
    out.reserve(size);
    // Whole units are appended only while the next one still fits, so the result is the largest
    // multiple of the unit that is not above size. For example, "ab " to 2097152 bytes gives
    // 699050 copies, 2097150 bytes. The unit must be non-empty for the size check to ever fail;
    // each caller here passes a non-empty one.
    while (out.size() + unit.size() <= size)
        out += unit;
    return out;
}
inline std::string repeatedTo2MiB(std::string_view unit) {
    return repeatedTo(unit, kHostileBytes);
}

// The value of each name the templates below read.
inline Value hostileValue(std::string_view name) {
    // Each entry pairs a name with the unit its 2 MiB text repeats. The loop below returns on the
    // first name that matches, so the names must stay distinct.
    static const std::pair<const char*, const char*> texts[] = {
        {"lt", "<"},
        {"lta", "<a"},
        {"comment", "<!--"},
        {"word", "a"},
        {"hyphens", "a-"},
        {"blanks", " "},
        {"lines", "\n"},
        {"crlf", "\r\n"},
        {"words", "ab "},
        {"digits", "1"},
        {"percents", "%s"},
        {"urls", "(www."},
        {"marks", "e\xcc\x81"}, // e and a combining acute accent: one character, 3 bytes
    };
    for (const auto& [textName, unit] : texts)
        if (name == textName) return Value(repeatedTo2MiB(unit));
    // 30 million words, and 20 million characters of two code points each.
    if (name == "huge") return Value(repeatedTo("a ", kHugeBytes));
    // Both 60 MB texts come out at exactly kHugeBytes with no partial unit, since 2 and 3 both
    // divide 60,000,000.
    if (name == "hugemarks") return Value(repeatedTo("e\xcc\x81", kHugeBytes));
    // A needle that almost matches everywhere in `word`: half its length of
    // "a", then "b"; and one that almost matches in `marks`.
    if (name == "needle") return Value(std::string(kHostileBytes / 2, 'a') + "b");
    // 3 << 18 = 786432 bytes, exactly 262144 three-byte marks, so the cut falls between
    // characters. A search in marks then agrees for those 262144 characters, out of the 699050
    // marks holds, before the trailing x fails it.
    if (name == "markneedle") return Value(repeatedTo2MiB("e\xcc\x81").substr(0, 3 << 18) + "x");
    // 1 << 18 = 262144 entries each for items, records and object.
    constexpr std::size_t kCount = std::size_t{1} << 18;
    if (name == "items") { // 256 Ki short texts, half of them equal when case is ignored
        Array items;
        // Odd i gives "Item ", even i gives "item ", and i / 2 pairs them: 6 and 7 give "item 3"
        // and "Item 3". Case-blind filters therefore see 131072 distinct texts.
        for (std::size_t i = 0; i < kCount; ++i)
            items.emplace_back((i % 2 ? "Item " : "item ") + std::to_string(i / 2));
        return Value(std::move(items));
    }
    if (name == "records") { // 256 Ki objects with one attribute
        Array records;
        for (std::size_t i = 0; i < kCount; ++i) {
            Object o;
            // i % 1000 cycles through v0 to v999, each about 262 times, so grouping, unique and
            // sorting by attribute x meet long runs of equal keys.
            o.insert_or_assign(ObjectKey("x"), Value("v" + std::to_string(i % 1000)));
            records.emplace_back(std::move(o));
        }
        return Value(std::move(records));
    }
    if (name == "object") { // 256 Ki entries
        Object big;
        // Every value carries <, & and a double quote, characters that HTML escaping and URL
        // encoding rewrite, so those filters lengthen each of the 262144 values.
        for (std::size_t i = 0; i < kCount; ++i)
            big.insert_or_assign(ObjectKey("key" + std::to_string(i)),
                                 Value("<v&\"" + std::to_string(i)));
        return Value(std::move(big));
    }
    // A list nested 990 deep, and 4000 references to it: comparing, hashing
    // or printing any two of them walks every level.
    Value deep = Value(Array{Value(1)});
    // The seed is already one level and the loop wraps 989 more. deep is therefore 990 arrays
    // around the integer 1, just under the 1000-level nesting limit the interpreter tests report.
    // It is built for deep, deeps and the fall-through case alike.
    for (int level = 1; level < 990; ++level)
        deep = Value(Array{deep});
    if (name == "deep") return deep;
    // 4000 elements, each equal to deep.
    if (name == "deeps") return Value(Array(4000, deep));
    // Every name not matched above lands here. Of the names hostileVariables asks for, only
    // "deepobject" does.
    Object deepObject;
    for (int i = 0; i < 4000; ++i)
        deepObject.insert_or_assign(ObjectKey("k" + std::to_string(i)), deep);
    return Value(std::move(deepObject)); // "deepobject"
}

// The variables `templates` read, each made once.
inline Environment::Variables hostileVariables(const std::vector<std::string>& templates) {
    // Every name hostileValue answers. The order only decides the order in which the values are
    // built.
    static const char* const names[] = {
        "lt",      "lta",    "comment", "word",     "hyphens",    "blanks", "lines",      "crlf",
        "words",   "marks",  "digits",  "percents", "urls",       "needle", "markneedle", "items",
        "records", "object", "deep",    "deeps",    "deepobject", "huge",   "hugemarks"};
    // Letters, digits and underscores continue a name. The cast to unsigned char keeps
    // std::isalnum within its defined domain for bytes above ASCII.
    auto isNamePart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    // An occurrence counts only with no name character on either side. In "{{ markneedle in word
    // }}" the search finds needle after "mark" and rejects it for the k, while word counts. Filter
    // names count too, so "| items" makes items get built.
    auto reads = [&](const std::string& text, std::string_view name) {
        // Restarting at at + 1 also finds occurrences that overlap one that was rejected.
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if ((at == 0 || !isNamePart(text[at - 1])) &&
                (end == text.size() || !isNamePart(text[end])))
                return true;
        }
        return false;
    };
    Environment::Variables vars;
    // A name is built at most once, for the first template that reads it, and break skips the
    // rest. A name that no template reads is never built, so the 60 MB texts and the deep values
    // are made only for groups that use them.
    for (const char* name : names)
        for (const std::string& text : templates)
            if (reads(text, name)) {
                vars.emplace(name, hostileValue(name));
                break;
            }
    return vars;
}

// The names of the hostile texts.
inline const std::vector<std::string>& hostileTexts() {
    // One text group per name here. needle and markneedle are absent: in the templates they appear
    // only as arguments and operands.
    static const std::vector<std::string> names = {
        "lt",    "lta",   "comment", "word",     "hyphens", "blanks", "lines",    "crlf",
        "words", "marks", "digits",  "percents", "urls",    "huge",   "hugemarks"};
    return names;
}

// The templates of one input: each filter, method and test that takes it.
struct HostileGroup {
    // A hostileValue name, or "built" for texts made inside the template. The rendering test uses
    // it as both its parameter and its test name.
    std::string input;
    // Most templates end in length, so what gets printed is a count rather than the large value
    // itself.
    std::vector<std::string> templates;
};

// Each call builds the groups anew and in this order: one per hostileTexts name, then items,
// records and deeps, then object and deepobject, and last "built". The "built" templates make
// their texts with * and ~ and read none of the named values.
inline std::vector<HostileGroup> hostileGroups() {
    // Every filter, on texts (most answer other operands at once).
    static const char* const onText[] = {"upper",
                                         "lower",
                                         "capitalize",
                                         "title",
                                         "center(4194304)",
                                         "wordcount",
                                         "replace('<', '')",
                                         "replace('a', 'bb')",
                                         "replace('', '-')",
                                         "trim",
                                         "trim('a<')",
                                         "forceescape",
                                         "escape",
                                         "e",
                                         "safe",
                                         "string",
                                         "striptags",
                                         "format(1, 2)",
                                         "truncate(1048576)",
                                         "truncate(1048576, true)",
                                         "indent(2, true, true)",
                                         "length",
                                         "count",
                                         "first",
                                         "last",
                                         "random",
                                         "reverse",
                                         "list",
                                         "float",
                                         "int",
                                         "int(0, 16)",
                                         "wordwrap(5)",
                                         "wordwrap(79, false)",
                                         "wordwrap(3, true, '--', false)",
                                         "urlize",
                                         "urlize(10, true)",
                                         "urlencode",
                                         "tojson",
                                         "pprint",
                                         "default('x')",
                                         "d",
                                         "join",
                                         "sum",
                                         "items",
                                         "abs",
                                         "round",
                                         "filesizeformat",
                                         "xmlattr",
                                         "attr('upper')",
                                         "min",
                                         "max",
                                         "batch(3)",
                                         "slice(3)",
                                         "map('upper')",
                                         "select",
                                         "reject",
                                         "selectattr('x')",
                                         "rejectattr('x')",
                                         "sort",
                                         "unique",
                                         "groupby('x')",
                                         "dictsort"};
    // Methods called on the text itself. The search methods get the two needles, which nearly
    // match word and marks over long stretches.
    static const char* const textMethods[] = {"upper()",
                                              "lower()",
                                              "title()",
                                              "strip()",
                                              "lstrip()",
                                              "rstrip()",
                                              "strip('a<')",
                                              "split()",
                                              "split('a')",
                                              "split(needle)",
                                              "replace('a', 'b')",
                                              "replace(needle, 'b')",
                                              "startswith(needle)",
                                              "endswith(needle)",
                                              "startswith(markneedle)",
                                              "endswith(markneedle)"};
    // Tests through select, which also reaches those named by keywords.
    static const char* const textTests[] = {"'lower'",     "'upper'",      "'in', word",
                                            "'in', marks", "'in', needle", "'in', markneedle",
                                            "'eq', word",  "'gt', word",   "'sameas', word"};
    // Filters run on items, records and deeps. The deep and deeps arguments force every comparison
    // through all 990 levels.
    static const char* const onCollection[] = {"join(', ')",
                                               "sort",
                                               "sort(true, true)",
                                               "sort(attribute='x')",
                                               "unique",
                                               "unique(true)",
                                               "unique(attribute='x')",
                                               "groupby('x')",
                                               "reverse",
                                               "list",
                                               "slice(7)",
                                               "batch(7)",
                                               "sum(start='')",
                                               "sum(start=[])",
                                               "map('string')",
                                               "map('lower')",
                                               "map(attribute='x')",
                                               "select('lower')",
                                               "select('in', deeps)",
                                               "reject('eq', deep)",
                                               "selectattr('x', 'gt', 'v5')",
                                               "rejectattr('x')",
                                               "min",
                                               "max",
                                               "min(attribute='x')",
                                               "tojson",
                                               "pprint",
                                               "string",
                                               "first",
                                               "last",
                                               "random",
                                               "length",
                                               "items",
                                               "dictsort",
                                               "xmlattr",
                                               "urlencode"};
    // Like textTests, these run through select on a one-element list, so each test takes the whole
    // collection once.
    static const char* const collectionTests[] = {"'in', deeps", "'eq', deeps", "'sameas', deeps",
                                                  "'ge', deeps"};
    // Filters on the two objects: 262144 entries of short escapable values, or 4000 entries that
    // each hold deep.
    static const char* const onObject[] = {"dictsort",
                                           "dictsort(by='value')",
                                           "dictsort(true, 'value', true)",
                                           "items",
                                           "xmlattr",
                                           "urlencode",
                                           "tojson",
                                           "tojson(2)",
                                           "pprint",
                                           "string",
                                           "list",
                                           "length",
                                           "sort",
                                           "unique",
                                           "join",
                                           "sum",
                                           "first",
                                           "random",
                                           "min",
                                           "max"};

    std::vector<HostileGroup> groups;
    for (const std::string& input : hostileTexts()) {
        // emplace_back returns the new group, so its templates are filled in place. Nothing else
        // is appended to groups while g is in use, so g stays valid.
        HostileGroup& g = groups.emplace_back(HostileGroup{input, {}});
        for (const char* filter : onText)
            g.templates.push_back("{{ " + input + " | " + filter + " | length }}");
        for (const char* method : textMethods)
            g.templates.push_back("{{ " + input + "." + method + " | length }}");
        // Wrapping the input in a one-element list makes select run each test exactly once, on the
        // whole text.
        for (const char* test : textTests)
            g.templates.push_back("{{ [" + input + "] | select(" + test + ") | length }}");
        // Each text is checked against both needles and against word, not only the texts they
        // nearly match.
        g.templates.push_back("{{ needle in " + input + " }}");
        g.templates.push_back("{{ markneedle in " + input + " }}");
        g.templates.push_back("{{ " + input + " == word }}");
        // Its characters: looped over, read by position and sliced.
        g.templates.push_back("{% for c in " + input + " %}{% endfor %}");
        // Printing each character adds output work on top of cutting the text into characters.
        g.templates.push_back("{% for c in " + input + " %}{{ c }}{% endfor %}");
        // -2 reads from the end. In word, position 1048576 lies in the middle of 2097152
        // characters. marks holds only 699050 characters, so there the position is past the end,
        // which the interpreter tests render as empty.
        g.templates.push_back("{{ " + input + "[-2] }}{{ " + input + "[1048576] }}");
        // For word, the reversed copy has length 2097152. Every third character from the second on
        // gives 699051: 2097151 characters, rounded up after dividing by three.
        g.templates.push_back("{{ " + input + "[::-1] | length }}{{ " + input +
                              "[1::3] | length }}");
    }
    // Each literal becomes a std::string input in turn. Every collection group also reads deep and
    // deeps through its comparisons.
    for (const std::string input : {"items", "records", "deeps"}) {
        HostileGroup& g = groups.emplace_back(HostileGroup{input, {}});
        for (const char* filter : onCollection)
            g.templates.push_back("{{ " + input + " | " + filter + " | length }}");
        for (const char* test : collectionTests)
            g.templates.push_back("{{ [" + input + "] | select(" + test + ") | length }}");
        g.templates.push_back("{{ deep in " + input + " }}");
        g.templates.push_back("{{ " + input + " == deeps }}");
    }
    // deepobject maps 4000 keys to deep, so every filter that prints, compares or sorts its values
    // meets the full nesting on each entry.
    for (const std::string input : {"object", "deepobject"}) {
        HostileGroup& g = groups.emplace_back(HostileGroup{input, {}});
        for (const char* filter : onObject)
            g.templates.push_back("{{ " + input + " | " + filter + " | length }}");
        // get('k1') finds an entry in deepobject, whose keys run from k0 to k3999. In object,
        // whose keys all begin with "key", it finds none.
        for (const char* method : {"items()", "keys()", "values()", "get('k1')"})
            g.templates.push_back("{{ " + input + "." + method + " | length }}");
    }
    // Texts built inside the template, as a chat template may, up to 60 MB:
    // cutting one into characters or words must fail by the item limit before
    // it has made them, and every walk over one must meet the time limit.
    groups.push_back(
        {"built",
         {"{% set s = '<' * 2097152 %}{{ s | striptags }}",
          "{% set s = '<a' * 1048576 %}{{ s | striptags | length }}",
          "{% set s = 'a' * 2097152 %}{{ s | wordwrap(1) | length }}",
          "{{ ('a ' * 30000000) | wordcount }}", "{{ ('a ' * 30000000) | random }}",
          "{{ ('a ' * 30000000) | list | length }}", "{{ ('a ' * 30000000) | reverse | length }}",
          "{{ ('a ' * 30000000).split() | length }}", "{{ ('a ' * 30000000).split(' ') | length }}",
          "{% for c in 'a ' * 30000000 %}{% endfor %}",
          "{{ ('a' * 60000000) | wordwrap(5) | length }}",
          "{{ ('a' * 60000000) | center(67000000) | length }}",
          "{{ ('a' * 60000000 ~ 'b' * 7000000) | length }}",
          // Case mappings of texts without blanks, which are cut at other
          // places: tags, tag openers, ampersands, capital sigmas.
          "{{ ('<b>x</b>' * 7500000) | title | length }}",
          "{{ ('<a' * 30000000).title() | length }}", "{{ ('&' * 60000000) | title | length }}",
          "{{ ('\u03a3' * 30000000) | lower | length }}"}});
    return groups;
}

} // namespace jinja::testing
