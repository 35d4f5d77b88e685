// hostile/<input>/<n> renders one template of the tests' hostile-input table
// (tests/jinja/HostileInputs.h): a filter, method or test on a 2 MiB text, a
// long or deeply nested collection, or a text the template builds itself,
// with the default render limits. The label is the template and the start
// of what came of it; a render that the limits end reports their error.
// peak_MiB is the most memory the render held beyond what it began with.
// Each is run once per repetition: --benchmark_repetitions=3 gives a range.

#include "jinja/HostileInputs.h"
#include "jinja/ResidentMemory.h"
#include "jinja/Template.h"
#include "jinja/base/JinjaError.h"
#include "jinja/runtime/Environment.h"
#include "jinja/runtime/Interpreter.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The variables of every template, made on first use.
const jinja::Environment::Variables& variables() {
    static const jinja::Environment::Variables vars = [] {
        std::vector<std::string> all;
        for (const auto& group : jinja::testing::hostileGroups())
            all.insert(all.end(), group.templates.begin(), group.templates.end());
        return jinja::testing::hostileVariables(all);
    }();
    return vars;
}

const bool hostileBenchmarks = [] {
    for (const auto& group : jinja::testing::hostileGroups()) {
        for (std::size_t i = 0; i < group.templates.size(); ++i) {
            const std::string text = group.templates[i];
            const std::string name = "hostile/" + group.input + "/" + std::to_string(i);
            benchmark::RegisterBenchmark(
                name.c_str(),
                [text](benchmark::State& state) {
                    const jinja::Template compiled(text);
                    const jinja::RenderLimits limits;
                    const jinja::Environment::Variables& vars = variables();
                    std::string outcome;
                    std::size_t peak = 0;
                    for (auto _ : state) {
                        const jinja::testing::PeakGrowth memory;
                        try {
                            outcome = jinja::Interpreter::render(
                                compiled.nodes(), jinja::Environment::make(nullptr, vars), limits);
                        } catch (const jinja::JinjaError& e) {
                            outcome = "error: " + e.message();
                        }
                        peak = memory.bytes();
                    }
                    state.counters["peak_MiB"] = static_cast<double>(peak >> 20);
                    state.SetLabel(text + " -> " + outcome.substr(0, 60));
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return true;
}();

} // namespace
