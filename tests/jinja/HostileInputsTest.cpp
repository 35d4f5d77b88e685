#include "HostileInputs.h"

#include "RenderSupport.h"
#include "ResidentMemory.h"
#include "jinja/builtins/filters/Filters.h"
#include "jinja/runtime/RenderLimits.h"

#include <chrono>
#include <time.h>

namespace jinja {
namespace {

using testing::HostileGroup;
using testing::hostileGroups;

// A render that ends by its time limit may overrun it by the work between
// two looks at the clock and the unwinding after: a few milliseconds
// optimised, more in an instrumented build. An overrun beyond this margin
// means a loop that never looks at the limits.
constexpr std::chrono::milliseconds kOverrunMargin{1500};

// The processor time this thread has used. A render's work is judged by it,
// not by the wall clock: on a busy machine a render waits for a processor,
// which may end it early by its time limit but never makes it work longer.
std::chrono::milliseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// The most memory a render may take beyond what it starts with: a few
// copies of a text near the byte limit, or a list up to the item limit.
// Cutting a text into all its characters or words before counting them
// would take several times this.
constexpr std::size_t kMostRenderMemory = std::size_t{512} << 20;

TEST(HostileInputsTest, EveryFilterHasHostileInputs) {
    std::vector<std::string> templates;
    for (const HostileGroup& group : hostileGroups())
        templates.insert(templates.end(), group.templates.begin(), group.templates.end());
    for (const auto& [name, filter] : Filters::builtIn()) {
        const std::string used = "| " + std::string(name);
        bool found = false;
        for (const std::string& t : templates)
            found = found || t.find(used) != std::string::npos;
        EXPECT_TRUE(found) << name;
    }
}

// One group of templates per input, so that the groups run side by side.
class HostileInputGroup : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileInputGroup, EveryRenderEndsWithinItsLimits) {
    const RenderLimits limits; // the defaults: one second
    for (const HostileGroup& group : hostileGroups()) {
        if (group.input != GetParam()) continue;
        const Environment::Variables vars = testing::hostileVariables(group.templates);
        for (const std::string& text : group.templates) {
            const Template compiled(text);
            const testing::PeakGrowth memory;
            const auto start = threadTime();
            std::string outcome;
            try {
                outcome =
                    Interpreter::render(compiled.nodes(), Environment::make(nullptr, vars), limits);
            } catch (const JinjaError& e) {
                outcome = "error: " + e.message();
            } catch (const std::exception& e) {
                ADD_FAILURE() << text << " threw " << e.what();
            }
            const auto worked = threadTime() - start;
            const std::size_t taken = memory.bytes();
            if (outcome.size() > 200) outcome.resize(200);
            // Work past the time limit and the margin: the limits were not
            // looked at while it ran.
            EXPECT_LT(worked, limits.maxDuration + kOverrunMargin) << text << " -> " << outcome;
            // Memory past the bound: a text was cut into more pieces than
            // the item limit allows before they were counted.
            EXPECT_LT(taken, kMostRenderMemory) << text << " -> " << outcome;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputGroup, ::testing::ValuesIn([] {
                             std::vector<std::string> inputs;
                             for (const HostileGroup& group : hostileGroups())
                                 inputs.push_back(group.input);
                             return inputs;
                         }()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace jinja
