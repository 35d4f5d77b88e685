/*
 * Implements the engine's built-in global functions and the table that publishes them under their
 * template names. Every function takes positional arguments, keyword arguments and the calling
 * scope, and several bind them through CallArguments with defaults. Bad input fails with
 * JinjaError (runtime), and raise_exception throws TemplateException. range and lipsum check the
 * render limits before building anything. cycler and joiner return functions that share heap state
 * behind a mutex, so each call advances that state. strftime_now formats the local time through
 * the engine's own directive table.
 */
#include "jinja/runtime/Globals.h"

#include "jinja/base/JinjaError.h"
#include "jinja/base/TemplateException.h"
#include "jinja/base/UnicodeText.h"
#include "jinja/runtime/CallArguments.h"
#include "jinja/runtime/Environment.h"
#include "jinja/runtime/RenderLimits.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <random>

namespace jinja {

namespace {

using EnvPtr = std::shared_ptr<Environment>;
using Parameter = CallArguments::Parameter;

// ---- lipsum ---------------------------------------------------------------

constexpr std::string_view kLipsumWords[] = {"lorem",      "ipsum",        "dolor",
                                             "sit",        "amet",         "consectetur",
                                             "adipiscing", "elit",         "sed",
                                             "do",         "eiusmod",      "tempor",
                                             "incididunt", "ut",           "labore",
                                             "et",         "dolore",       "magna",
                                             "aliqua",     "enim",         "ad",
                                             "minim",      "veniam",       "quis",
                                             "nostrud",    "exercitation", "ullamco",
                                             "laboris",    "nisi",         "aliquip",
                                             "ex",         "ea",           "commodo",
                                             "consequat",  "duis",         "aute",
                                             "irure",      "in",           "reprehenderit",
                                             "voluptate",  "velit",        "esse",
                                             "cillum",     "fugiat",       "nulla",
                                             "pariatur",   "excepteur",    "sint",
                                             "occaecat",   "cupidatat",    "non",
                                             "proident",   "sunt",         "culpa",
                                             "qui",        "officia",      "deserunt",
                                             "mollit",     "anim",         "id",
                                             "est",        "laborum"};
// The count is pinned so that draw(0, 61) below reaches every word and no index past the end.
static_assert(std::size(kLipsumWords) == 62);
// The length of "reprehenderit", the longest word; lipsum uses it to bound a paragraph's bytes
// before building it.
constexpr std::size_t kLongestLipsumWord = 13;

// Uniform draw from [low, high] out of the system's secure random source.
std::int64_t draw(std::int64_t low, std::int64_t high) {
    // Each thread keeps one source, so concurrent renders never touch the same object. The
    // distribution is rebuilt on each call because the bounds differ from call to call.
    thread_local std::random_device source;
    return std::uniform_int_distribution<std::int64_t>(low, high)(source);
}

// ---- strftime_now -------------------------------------------------------

constexpr const char* kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// Writes v in decimal, zero-padded to at least `width` digits, with the sign ahead of the zeros:
// (7, 2) gives "07" and (-5, 3) gives "-005". Longer values are never cut.
void appendPadded(std::string& out, long v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (v < 0) out.push_back('-');
    for (int k = static_cast<int>(digits.size()); k < width; ++k)
        out.push_back('0');
    out += digits;
}

// Appends the field of one strftime directive; false when the directive is not one
// the engine knows, so the caller prints it as written. Fields follow the C
// library's meaning in the POSIX locale; %c and %x keep the engine's layouts
// ("Thu Dec 10 14:38:23 2026", "12/10/2026").
bool appendDirective(std::string& out, char c, const std::tm& t) {
    switch (c) {
    case 'a':
        // append(ptr, 3) keeps the first three letters: "Thursday" becomes "Thu".
        out.append(kWeekdayNames[t.tm_wday], 3);
        return true;
    case 'A':
        out += kWeekdayNames[t.tm_wday];
        return true;
    case 'b':
        out.append(kMonthNames[t.tm_mon], 3);
        return true;
    case 'B':
        out += kMonthNames[t.tm_mon];
        return true;
    case 'c':
        out.append(kWeekdayNames[t.tm_wday], 3);
        out.push_back(' ');
        out.append(kMonthNames[t.tm_mon], 3);
        out.push_back(' ');
        // The day of the month is left unpadded here, so the 5th prints as "Dec 5".
        out += std::to_string(t.tm_mday);
        out.push_back(' ');
        appendPadded(out, t.tm_hour, 2);
        out.push_back(':');
        appendPadded(out, t.tm_min, 2);
        out.push_back(':');
        appendPadded(out, t.tm_sec, 2);
        out.push_back(' ');
        // tm_year counts from 1900, so 126 prints as 2026. The long literal keeps the sum in long
        // for appendPadded.
        appendPadded(out, t.tm_year + 1900L, 4);
        return true;
    case 'd':
        appendPadded(out, t.tm_mday, 2);
        return true;
    case 'H':
        appendPadded(out, t.tm_hour, 2);
        return true;
    case 'I':
        // Maps the 24-hour clock onto 12 hours: hour 0 gives 12, 12 stays 12, and 13 gives 01.
        appendPadded(out, t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2);
        return true;
    case 'j':
        // tm_yday starts at 0, so January 1st prints as 001.
        appendPadded(out, t.tm_yday + 1, 3);
        return true;
    case 'm':
        appendPadded(out, t.tm_mon + 1, 2);
        return true;
    case 'M':
        appendPadded(out, t.tm_min, 2);
        return true;
    case 'p':
        out += t.tm_hour < 12 ? "AM" : "PM";
        return true;
    case 'S':
        appendPadded(out, t.tm_sec, 2);
        return true;
    // Week of the year with weeks starting on Sunday (%U) or Monday (%W); days
    // before the first such weekday fall in week 00.
    case 'U':
        // Example: Jan 1st on a Wednesday (yday 0, wday 3) gives (0+7-3)/7 = 0, so week 00. Sunday
        // Jan 5th (yday 4, wday 0) gives 11/7 = 1, so week 01.
        appendPadded(out, (t.tm_yday + 7 - t.tm_wday) / 7, 2);
        return true;
    case 'W':
        // (wday + 6) % 7 renumbers the days so Monday is 0 and Sunday is 6. A Monday Jan 1st then
        // gives 7/7, which is week 01.
        appendPadded(out, (t.tm_yday + 7 - (t.tm_wday + 6) % 7) / 7, 2);
        return true;
    case 'w':
        out += std::to_string(t.tm_wday);
        return true;
    case 'x':
        appendPadded(out, t.tm_mon + 1, 2);
        out.push_back('/');
        appendPadded(out, t.tm_mday, 2);
        out.push_back('/');
        appendPadded(out, t.tm_year + 1900L, 4);
        return true;
    case 'X':
        appendPadded(out, t.tm_hour, 2);
        out.push_back(':');
        appendPadded(out, t.tm_min, 2);
        out.push_back(':');
        appendPadded(out, t.tm_sec, 2);
        return true;
    case 'y':
        // Keeps the last two digits of the year: 2026 prints as 26.
        appendPadded(out, (t.tm_year + 1900L) % 100, 2);
        return true;
    case 'Y':
        appendPadded(out, t.tm_year + 1900L, 4);
        return true;
    case 'z': {
        // tm_gmtoff is in seconds east of UTC. An offset of 19800 prints +0530: 19800/3600 gives 5
        // hours, and (19800/60) % 60 gives 30 minutes.
        long off = t.tm_gmtoff;
        out.push_back(off < 0 ? '-' : '+');
        off = off < 0 ? -off : off;
        appendPadded(out, off / 3600, 2);
        appendPadded(out, (off / 60) % 60, 2);
        return true;
    }
    case 'Z':
        // When the C library leaves no zone name, "UTC" is printed.
        out += t.tm_zone ? t.tm_zone : "UTC";
        return true;
    case '%':
        out.push_back('%');
        return true;
    default:
        // Unknown letters fall through here, and formatNow then prints them back with their
        // percent sign.
        return false;
    }
}

// Takes the current time once and converts it with localtime_r into one broken-down local time, so
// every directive of one call describes the same instant. It then walks the format: each run of
// literal text is copied as is, and each percent sign takes the single user-perceived character
// after it. For example, "%Q" is printed back as "%Q".
std::string formatNow(std::string_view format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string out;
    std::size_t i = 0;
    LoopWork work;
    while (i < format.size()) {
        std::size_t percent = format.find('%', i);
        // The run of text up to the next percent, plus one, is passed to LoopWork. This means even
        // adjacent directives with no text between them are charged.
        work.text((percent == std::string_view::npos ? format.size() : percent) - i + 1);
        if (percent == std::string_view::npos) {
            work::appendText(out, format.substr(i));
            break;
        }
        work::appendText(out, format.substr(i, percent - i));
        // A format ending in a lone percent sign prints that percent sign itself.
        if (percent + 1 == format.size()) {
            out.push_back('%');
            break;
        }
        // The directive letter is one whole user-perceived character.
        std::size_t length = text::nextGraphemeBoundary(format, percent + 1) - (percent + 1);
        std::string_view directive = format.substr(percent + 1, length);
        // A directive longer than one byte, such as a multi-byte letter, fails the size test and
        // is reprinted as written.
        if (directive.size() != 1 || !appendDirective(out, directive[0], local)) {
            out.push_back('%');
            out.append(directive);
        }
        // Scanning resumes after the whole directive character, never inside it.
        i = percent + 1 + length;
    }
    return out;
}

// ---- cycler and joiner ------------------------------------------------------

struct Cycler {
    // The arguments given to cycler(). currentIndex is the position the next call to next()
    // returns; the mutex serialises next and reset.
    Array items;
    std::mutex lock;
    std::size_t currentIndex = 0;
};

// The separator is fixed at creation. `first` flips to false on the first call and never returns
// to true.
struct Joiner {
    std::string separator;
    std::mutex lock;
    bool first = true;
};

} // namespace

// Always throws. The optional message defaults to null, and any non-string message yields a
// TemplateException with no message.
Value Globals::raiseException(const Array& args, const KeywordArguments& kwargs, const EnvPtr&) {
    static const Parameter params[] = {{"message", Value()}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    if (bound[0].isString()) throw TemplateException(bound[0].asString());
    throw TemplateException(std::nullopt);
}

// One argument is the stop value alone; two or three are start, stop and step, and all must be
// integers. A zero step is rejected. The result holds only the start, the step and the count.
Globals::RangeBounds Globals::rangeBounds(const Array& args) {
    std::int64_t start = 0, stop = 0, step = 1;
    switch (args.size()) {
    case 1:
        if (!args[0].isInt()) throw JinjaError::runtime("range() stop argument must be an integer");
        stop = args[0].asInt();
        break;
    case 2:
    case 3:
        for (const Value& a : args)
            if (!a.isInt()) throw JinjaError::runtime("range() arguments must be integers");
        start = args[0].asInt();
        stop = args[1].asInt();
        if (args.size() == 3) step = args[2].asInt();
        if (step == 0) throw JinjaError::runtime("range() step argument must not be zero");
        break;
    default:
        throw JinjaError::runtime("range() takes 1 to 3 arguments");
    }
    // The length is computed first, in 128 bits, so that neither a huge range
    // nor a value next to the end of the integer range is ever walked.
    using Wide = __int128;
    Wide span = step > 0 ? Wide(stop) - start : Wide(start) - stop;
    Wide stride = step > 0 ? Wide(step) : -Wide(step);
    // A ceiling division of the distance by the step's size. For range(10, 0, -3): span 10, stride
    // 3, count (10+2)/3 = 4, so 10, 7, 4, 1. An empty or backward span gives 0.
    Wide count = span <= 0 ? 0 : (span + stride - 1) / stride;
    // The count may not fit in a size_t, so an over-limit count is handed to checkItems as the
    // largest size_t instead.
    if (count > Wide(RenderLimits::current().maxItems)) RenderLimits::checkItems(std::size_t(-1));
    return {start, step, static_cast<std::size_t>(count)};
}

Value Globals::range(const Array& args, const KeywordArguments&, const EnvPtr&) {
    const RangeBounds bounds = rangeBounds(args);
    Array values;
    // Reserving the full count is bounded, because rangeBounds has already held the count to
    // maxItems.
    values.reserve(bounds.count);
    LoopWork work;
    for (std::size_t k = 0; k < bounds.count; ++k) {
        // Each element is charged as it is made, so a long range counts against the loop's work.
        work.items();
        values.emplace_back(bounds.at(k));
    }
    return Value(std::move(values));
}

// Builds n paragraphs of random words, each with between min and max words inclusive (defaults 5,
// 20 and 100). With html true, each paragraph is wrapped in <p></p>.
Value Globals::lipsum(const Array& args, const KeywordArguments& kwargs, const EnvPtr&) {
    static const Parameter params[] = {
        {"n", Value(5)}, {"html", Value(true)}, {"min", Value(20)}, {"max", Value(100)}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    const Value &n = bound[0], &html = bound[1], &min = bound[2], &max = bound[3];
    // Negative counts and an empty word range have no meaningful text.
    if (!n.isInt() || !html.isBoolean() || !min.isInt() || !max.isInt() || n.asInt() < 0 ||
        min.asInt() < 0 || max.asInt() < min.asInt())
        throw JinjaError::runtime("Invalid arguments for lipsum()");
    const auto paragraphs = static_cast<std::size_t>(n.asInt());
    const auto most = static_cast<std::size_t>(max.asInt());
    // Every paragraph may hold `max` words of the longest length.
    RenderLimits::checkBytes(most);
    RenderLimits::checkBytes(paragraphs, most * (kLongestLipsumWord + 1) + 16);
    const bool asHtml = html.asBool();
    std::string out;
    for (std::size_t p = 0; p < paragraphs; ++p) {
        // Paragraphs are joined by one newline in HTML and by a blank line otherwise.
        if (p > 0) out += asHtml ? "\n" : "\n\n";
        // When min equals max, every paragraph has exactly that many words.
        std::int64_t words = draw(min.asInt(), max.asInt());
        std::string paragraph;
        // The paragraph's word count is charged before its words are drawn.
        work::chargeItems(static_cast<std::size_t>(words));
        for (std::int64_t w = 0; w < words; ++w) {
            if (w > 0) paragraph.push_back(' ');
            paragraph +=
                kLipsumWords[static_cast<std::size_t>(draw(0, std::size(kLipsumWords) - 1))];
        }
        // Capitalises the first letter and ends the paragraph with a period.
        paragraph = text::upperFirst(paragraph) + ".";
        out += asHtml ? "<p>" + paragraph + "</p>" : paragraph;
    }
    return Value(std::move(out));
}

// Ignores positional arguments and makes an object of the keyword arguments sorted by name. The
// key order therefore does not depend on the order the keywords are iterated in. Sorting pointers
// avoids copying the values before insertion.
Value Globals::dict(const Array&, const KeywordArguments& kwargs, const EnvPtr&) {
    std::vector<const KeywordArguments::value_type*> entries;
    entries.reserve(kwargs.size());
    for (const auto& entry : kwargs)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    Object object;
    object.reserve(entries.size());
    for (const auto* entry : entries)
        object.insert_or_assign(ObjectKey(entry->first), entry->second);
    Value result(std::move(object));
    // The finished object is checked against the value size limit before it reaches the template.
    RenderLimits::checkValueSize(result);
    return result;
}

// Returns an object with current, next and reset. current is set once to the first item and is not
// updated by next or reset. Both functions capture the same shared state, which lives as long as
// either of them does.
Value Globals::cycler(const Array& args, const KeywordArguments&, const EnvPtr&) {
    if (args.empty()) throw JinjaError::runtime("cycler() requires at least one argument");
    auto state = std::make_shared<Cycler>();
    state->items = args;
    Object object;
    {
        std::lock_guard guard(state->lock);
        object.insert_or_assign(ObjectKey("current"), state->items.front());
    }
    object.insert_or_assign(
        ObjectKey("next"),
        Value(Function([state](const Array&, const KeywordArguments&, const EnvPtr&) {
            std::lock_guard guard(state->lock);
            Value item = state->items[state->currentIndex];
            state->currentIndex =
                state->currentIndex + 1 == state->items.size() ? 0 : state->currentIndex + 1;
            return item;
        })));
    object.insert_or_assign(
        ObjectKey("reset"),
        Value(Function([state](const Array&, const KeywordArguments&, const EnvPtr&) {
            std::lock_guard guard(state->lock);
            // reset only rewinds the index and returns null; the next call to next returns the
            // first item again.
            state->currentIndex = 0;
            return Value();
        })));
    return Value(std::move(object));
}

// Returns a function that yields an empty string on its first call and the separator (default ",
// ") on every later call. For joiner("|"), the calls give "", "|", "|".
Value Globals::joiner(const Array& args, const KeywordArguments& kwargs, const EnvPtr&) {
    static const Parameter params[] = {{"sep", Value(", ")}};
    CallArguments bound = CallArguments::bind(params, args, kwargs);
    if (!bound[0].isString()) throw JinjaError::runtime("joiner separator must be a string");
    auto state = std::make_shared<Joiner>();
    state->separator = bound[0].asString();
    return Value(Function([state](const Array&, const KeywordArguments&, const EnvPtr&) {
        std::lock_guard guard(state->lock);
        if (state->first) {
            state->first = false;
            return Value(std::string());
        }
        return Value(state->separator);
    }));
}

Value Globals::strftimeNow(const Array& args, const KeywordArguments&, const EnvPtr&) {
    // Takes exactly one positional string; keyword arguments are ignored.
    if (args.size() != 1) throw JinjaError::runtime("strftime_now takes exactly 1 argument");
    if (!args[0].isString())
        throw JinjaError::runtime("strftime_now format argument must be a string");
    return Value(formatNow(args[0].asString()));
}

// The table is built on the first call and shared by later ones. "namespace" reuses dict, so
// namespace(a=1) builds the same sorted object as dict(a=1).
const std::vector<std::pair<std::string, Value>>& Globals::builtIn() {
    static const std::vector<std::pair<std::string, Value>> table = {
        {"raise_exception", Value(Function(&Globals::raiseException))},
        {"range", Value(Function(&Globals::range))},
        {"lipsum", Value(Function(&Globals::lipsum))},
        {"dict", Value(Function(&Globals::dict))},
        {"cycler", Value(Function(&Globals::cycler))},
        {"joiner", Value(Function(&Globals::joiner))},
        {"namespace", Value(Function(&Globals::dict))},
        {"strftime_now", Value(Function(&Globals::strftimeNow))},
    };
    return table;
}

} // namespace jinja
