#pragma once
// A loop body prepared once, by the compile pass, for running every
// iteration without the tree walk's general calls. Conditions and outputs
// that only read names and paths of plain keys (`message.role`,
// `m['content']`) and compare them with literals become steps over numbered
// reads: each path is read at most once between two steps that run anything
// else, and the comparisons, kind tests and printed pieces work on the
// values read. Tests of the loop's counters read the running loop, and a
// chain assigned to a name is built as a printed one is. Every other node
// stays as it is and runs the general way.

#include "jinja/base/PositionHint.h"
#include "jinja/syntax/Ast.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jinja {

struct BodyPlan {
    // Reads of more distinct paths than this are left to the general way.
    static constexpr std::size_t maxReads = 16;
    // The names of the filters and tests the plan runs built in (`trim`,
    // `defined`), numbered so that a loop's run can keep knowing that no
    // function in scope has one of them; names past this many, or named
    // like a variable the loop binds, are looked for every time (noName).
    static constexpr std::uint8_t maxNames = 32;
    static constexpr std::uint8_t noName = 0xFF;

    // A condition's tree: leaves that test one read, `and`, `or`, `not`, and
    // any other expression (run the general way).
    struct Condition {
        enum class Kind : std::uint8_t {
            truthy,   // `path`
            equals,   // `path == 'text'`, `path != 'text'` (negated)
            inList,   // `path in [...]`, `path not in [...]` (negated), ASCII texts
            kindTest, // `path is defined` and the like (ExpressionFacts::kindTest)
            // `loop.last`, `loop.index0 == 0`, `loop.index0 % 2 == offset`:
            // a counter of the running loop (LiteralPath::loopField), tested,
            // or compared with an integer or a name's integer value, itself
            // or its remainder
            loopField,
            // `(a == 'x') != (b % 2 == 0)`: two conditions that give true or
            // false (comparisons and `not`), compared with each other
            // (`==`, or `!=` when negated); left and right
            sameTruth,
            and_,
            or_,
            not_,
            general,
        };
        Kind kind = Kind::general;
        bool negated = false;
        std::uint8_t read = 0;
        // kindTest: the number of the test's name.
        std::uint8_t name = noName;
        // equals: whether the literal is ASCII.
        bool ascii = false;
        // loopField: the counter (an Environment::LoopField), and whether it
        // is compared (`==`, or `!=` when negated) with `integer`, or with
        // the value of read `read` when `againstRead` (the general way when
        // that value is not an integer); when `modulus` is not 0, the
        // counter's remainder by it (a positive literal) is compared.
        std::uint8_t field = 0;
        bool compared = false;
        bool againstRead = false;
        std::int64_t integer = 0;
        std::int64_t modulus = 0;
        // The condition's own node: the leaf run the general way when its
        // path cannot be read in place, or the general expression.
        const Expression* node = nullptr;
        // equals: the literal's text; inList: the list's value. (Held here
        // so that a test needs no walk through its node.)
        const std::string* text = nullptr;
        const Value* list = nullptr;
        // and, or, sameTruth: both operands; not: left (indexes into
        // `conditions`).
        std::uint32_t left = 0;
        std::uint32_t right = 0;
    };

    // A piece of a printed chain (PrintedChain), with reads numbered.
    struct Piece {
        enum class Kind : std::uint8_t {
            text, // literal text
            read, // a path's printed value
            // a path's value that must be a string, first in a chain that
            // begins with no literal (`set turn = bos_token + turn`): any
            // other value leaves the statement to the general way
            head,
            trimmed,        // `path | trim` with the built-in filter
            general,        // any other operand, evaluated
            generalTrimmed, // `x | trim` over anything but a path
        };
        Kind kind = Kind::text;
        std::uint8_t read = 0;
        // trimmed: the number of the filter's name.
        std::uint8_t name = noName;
        const std::string* text = nullptr;
        // The operand; for a trimmed piece, the filter expression.
        const Expression* node = nullptr;
    };

    struct Step {
        enum class Kind : std::uint8_t {
            text,      // literal text, or an output of a string literal
            printRead, // an output of a path
            printChain,
            print,  // any other output, the general way
            branch, // if / elif / else
            // `set name = '...' + ...` or `set name = path + ...`: a
            // chain's pieces (as printChain), stored under a name of the
            // loop's scope
            setChain,
            other, // any other statement, the general way
        };
        Kind kind = Kind::text;
        std::uint8_t read = 0;
        std::uint32_t condition = 0;
        // branch: the step lists of the two branches (indexes into `lists`).
        std::uint32_t then = 0;
        std::uint32_t otherwise = 0;
        // printChain: its pieces in `pieces`.
        std::uint32_t firstPiece = 0;
        std::uint32_t pieceCount = 0;
        // setChain: the reads that begin from the name set (bits as in
        // keptReads), which the new value makes stale.
        std::uint32_t targetReads = 0;
        // setChain: the head (textHead) of the name set, and where the
        // loop's scope held it last.
        std::uint64_t head = 0;
        PositionHint slot;
        const std::string* text = nullptr;      // text; setChain: the name set
        const Expression* expression = nullptr; // outputs; setChain: the target
        const Statement* statement = nullptr;   // other, setChain
    };

    struct Read {
        const LiteralPath* path = nullptr;
        // The step of a path that reads one key (of an object), or null.
        const LiteralPath::Step* key = nullptr;
    };
    // The paths read, by number.
    std::vector<Read> reads;
    // The paths of bare names read (`{{ text }}`), which the tree has none
    // of: a name alone, with the read identity of the name.
    std::vector<std::unique_ptr<LiteralPath>> namePaths;
    // Bit i is set when read i begins from a name the loop does not bind:
    // from one iteration to the next only the loop's own variables change,
    // so such a read stays valid while nothing but reads has run.
    std::uint32_t keptReads = 0;
    // The root identity (LiteralPath::rootId) of the paths that start from
    // the loop's variable, or 0 when none does.
    std::uint64_t itemRootId = 0;
    std::vector<Condition> conditions;
    std::vector<Piece> pieces;
    // Step lists: lists[0] is the body itself.
    std::vector<std::vector<Step>> lists;
};

} // namespace jinja
