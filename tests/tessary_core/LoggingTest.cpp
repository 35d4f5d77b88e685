/*
 * Tests tessary::Logging, a process-wide logger that sends each line to a callback and drops lines
 * below its level. The fixture collects lines into a vector, then clears the callback and sets the
 * level to none afterwards, so that no test sees another's settings. The tests cover level
 * filtering for the plain, fmt-style and macro forms. They show that filtered lines never render,
 * format or evaluate their items, and they check joining with separators, forced lines, and thrown
 * errors swallowed by the logger. Memory lines, level names, time formatting and changes made
 * while other threads log are covered too.
 */
#include "tessary_core/Logging.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tessary::Logging;
using Level = Logging::LogLevel;

namespace {

// Restores the shared logger after each test: it is process-wide.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures the fixture, so TearDown must clear it before the fixture is
        // destroyed, because the logger outlives every test.
        Logging::shared().setLoggingCallback(
            [this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        Logging::shared().setLoggingCallback({});
        Logging::shared().setLogLevel(Level::none);
    }
    void emitAll() {
        Logging::debug("d");
        Logging::info("i");
        Logging::error("e");
    }
    std::vector<std::string> lines;
};

} // namespace

TEST_F(LoggingTest, LevelFiltersLines) {
    struct Case {
        Level level;
        std::vector<std::string> expected;
    };
    // The levels run debug, info, error, none. Each lets through its own lines and those of later
    // levels, and none lets nothing through.
    const Case cases[] = {
        {Level::none, {}},
        {Level::error, {"e"}},
        {Level::info, {"i", "e"}},
        {Level::debug, {"d", "i", "e"}},
    };
    for (const auto& c : cases) {
        lines.clear();
        Logging::shared().setLogLevel(c.level);
        emitAll();
        EXPECT_EQ(lines, c.expected) << static_cast<int>(c.level);
    }
}

namespace {
// Counts calls to its stream operator, which happen only when a line is actually turned into text.
struct CountsRenders {
    int* renders;
};
std::ostream& operator<<(std::ostream& out, const CountsRenders& item) {
    ++*item.renders;
    return out << "rendered";
}
} // namespace

TEST_F(LoggingTest, FilteredLinesRenderNothing) {
    int renders = 0;
    Logging::shared().setLogLevel(Level::error);
    Logging::debug(CountsRenders{&renders});
    Logging::info(CountsRenders{&renders});
    EXPECT_EQ(renders, 0);
    Logging::error(CountsRenders{&renders});
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"rendered"});
}

TEST_F(LoggingTest, LazyLinesComputeTheirItemsOnlyWhenWritten) {
    int computed = 0;
    auto text = [&] {
        ++computed;
        return std::string("built");
    };
    Logging::shared().setLogLevel(Level::info);
    // The macro skips evaluating its arguments for a filtered level, so text() is never called
    // here.
    TESSARY_LOG(debug, "skipped " + text());
    EXPECT_EQ(computed, 0);
    // Items are joined with a single blank: "line", "built" and 2.5 give "line built 2.5".
    TESSARY_LOG(info, "line", text(), 2.5);
    TESSARY_LOG(error, text());
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"line built 2.5", "built"}));
}

namespace {
// Formats as "formatted", counting how often fmt formats it; throws instead
// when `fails` is set.
struct CountsFormats {
    int* formats;
    bool fails = false;
};
} // namespace

// Inherits the string_view parser, so any format spec a string accepts is accepted here, and the
// text written is always "formatted".
template <> struct fmt::formatter<CountsFormats> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const CountsFormats& item, FormatContext& context) const {
        ++*item.formats;
        if (item.fails) throw std::runtime_error("formatter");
        return fmt::formatter<std::string_view>::format("formatted", context);
    }
};

TEST_F(LoggingTest, FormattedLinesFilterByLevel) {
    struct Case {
        Level level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Level::none, {}},
        {Level::error, {"e 3"}},
        {Level::info, {"i 2", "e 3"}},
        {Level::debug, {"d 1", "i 2", "e 3"}},
    };
    for (const auto& c : cases) {
        lines.clear();
        Logging::shared().setLogLevel(c.level);
        Logging::debugf("d {}", 1);
        Logging::infof("i {}", 2);
        Logging::errorf("e {}", 3);
        EXPECT_EQ(lines, c.expected) << static_cast<int>(c.level);
    }
}

TEST_F(LoggingTest, FormattedLinesFormatOnlyWhenWritten) {
    int formats = 0;
    Logging::shared().setLogLevel(Level::error);
    Logging::debugf("{}", CountsFormats{&formats});
    Logging::infof("{}", CountsFormats{&formats});
    EXPECT_EQ(formats, 0);
    EXPECT_TRUE(lines.empty());
    // "{:.2f}" gives 2.5 as "2.50", and "{:>3}" right-aligns 7 in three columns as "  7".
    Logging::errorf("line {} {:.2f} [{:>3}] {}", CountsFormats{&formats}, 2.5, 7, "text");
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"line formatted 2.50 [  7] text"});
    // A formatter that throws drops its line and leaves the caller alone.
    EXPECT_NO_THROW(Logging::errorf("{}", CountsFormats{&formats, true}));
    // The formatter counted before throwing, so the count rises to 2 while no second line arrives.
    EXPECT_EQ(formats, 2);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(LoggingTest, LazyFormattedLinesComputeTheirArgumentsOnlyWhenWritten) {
    int computed = 0;
    auto text = [&] {
        ++computed;
        return std::string("built");
    };
    Logging::shared().setLogLevel(Level::info);
    TESSARY_LOGF(debug, "skipped {}", text());
    EXPECT_EQ(computed, 0);
    TESSARY_LOGF(info, "{} and {}", text(), 7);
    TESSARY_LOGF(error, "{}", text());
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"built and 7", "built"}));
}

TEST(LoggingLevel, RawValues) {
    // Raw values 1 and 4 give debug and none, while 0 and 5 lie outside the range and give
    // nothing.
    EXPECT_EQ(Logging::logLevelFromRawValue(0), std::nullopt);
    EXPECT_EQ(Logging::logLevelFromRawValue(5), std::nullopt);
    EXPECT_EQ(Logging::logLevelFromRawValue(1), Level::debug);
    EXPECT_EQ(Logging::logLevelFromRawValue(4), Level::none);
    EXPECT_EQ(fmt::format("{}", Level::info), "info");
}

TEST_F(LoggingTest, ItemsAreJoinedWithoutTerminator) {
    Logging::shared().setLogLevel(Level::debug);
    Logging::info("a", 1, 2.5);
    // Separator replaces the default blank between items. Doubles keep a ".0" (2.0 gives "2.0"),
    // the float 0.1 prints as "0.1", and booleans print as words.
    Logging::info(Logging::Separator{", "}, "x", 2.0, 0.1f, true);
    // No items yields an empty line, and no line ending is ever added.
    Logging::error();
    EXPECT_EQ(lines, (std::vector<std::string>{"a 1 2.5", "x, 2.0, 0.1, true", ""}));
}

TEST_F(LoggingTest, LogWritesWhateverTheLevel) {
    Logging::shared().setLogLevel(Level::none);
    // log bypasses the level, so it is written even at none.
    Logging::shared().log("forced");
    EXPECT_EQ(lines, std::vector<std::string>{"forced"});
}

TEST_F(LoggingTest, AThrowingCallbackDoesNotFailTheCaller) {
    Logging::shared().setLoggingCallback(
        [](const std::string&) { throw std::runtime_error("callback"); });
    Logging::shared().setLogLevel(Level::debug);
    EXPECT_NO_THROW(Logging::error("x"));
    EXPECT_NO_THROW(Logging::shared().log("y"));
}

TEST_F(LoggingTest, MemoryLineHasLabelAndMebibytes) {
    Logging::shared().setLogLevel(Level::debug);
    // The memory line is a debug line, so the level is raised to debug first.
    Logging::logCurrentMemoryUsage("Encoder");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Encoder - Memory usage: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" MB")) << lines[0];
    EXPECT_GT(Logging::getMemoryUsage(), 0u); // this test process has resident pages
}

TEST_F(LoggingTest, FreeMemoryFunctionsAreTheLoggersOwn) {
    Logging::shared().setLogLevel(Level::debug);
    const uint64_t before = tessary::getMemoryUsage();
    EXPECT_GT(before, 0u);
    // 64 MiB written show up in the resident size.
    std::vector<char> block(64u << 20, 1);
    const uint64_t after = tessary::getMemoryUsage();
    EXPECT_GE(after, before + 48);
    // The member and free functions must agree to within 4 MiB, since each reads the same resident
    // size at a slightly different moment.
    EXPECT_NEAR(double(Logging::getMemoryUsage()), double(after), 4.0);

    tessary::logCurrentMemoryUsage("Decoder");
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Decoder - Memory usage: ";
    ASSERT_TRUE(lines[0].starts_with(prefix) && lines[0].ends_with(" MB")) << lines[0];
    const uint64_t logged = std::stoull(lines[0].substr(prefix.size()));
    EXPECT_NEAR(double(logged), double(after), 4.0);
    // Below debug level the line is dropped.
    Logging::shared().setLogLevel(Level::info);
    // At info level the free function drops the debug line, just as the member does.
    tessary::logCurrentMemoryUsage("Decoder");
    EXPECT_EQ(lines.size(), 1u);
    (void)block.data();
}

TEST(LoggingLevel, Names) {
    const std::pair<Level, std::string_view> names[] = {{Level::debug, "debug"},
                                                        {Level::info, "info"},
                                                        {Level::error, "error"},
                                                        {Level::none, "none"}};
    for (const auto& [level, name] : names) {
        EXPECT_EQ(Logging::levelName(level), name);
        EXPECT_EQ(fmt::format("{}", level), name);
    }
}

TEST(LoggingFormat, TimeWithPercentage) {
    // Seconds become milliseconds padded to 8 columns, runs to 6, and per-run time to 8. Zero runs
    // give 0.00 ms/run. The share is 500 ms out of 1000, giving 50.00%.
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.5, 0, 1000),
              "  500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
    // 1.2345678 s is 1234.57 ms; divided by 3 runs that is 411.52 ms per run, and out of 2000 ms
    // it is 61.73%.
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.2345678, 3, 2000),
              " 1234.57 ms /      3 runs (  411.52 ms/run) 61.73%");
    // A zero total divides to infinity; the text still comes back whole.
    EXPECT_EQ(Logging::formatTimeWithPercentage(1e300, 1, 0).substr(0, 3), "100");
}

// The level and the callback are changed while other threads log: nothing may
// tear, crash or call a callback that has already been released.
TEST(LoggingConcurrency, LevelAndCallbackChangeWhileLogging) {
    // Set only after a line has reached the final callback, to keep the writers busy through every
    // change.
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            while (!stop.load())
                Logging::error("line", 42);
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Each callback owns its own counter, which is freed once the callback is replaced, so
        // calling a released callback would touch freed memory.
        auto counter = std::make_shared<std::atomic<int>>(0); // released when replaced
        Logging::shared().setLoggingCallback([counter, &delivered](const std::string& line) {
            ++*counter;
            if (line == "line 42") ++delivered;
        });
        // Alternating between none and error makes writers pass and fail the level check while the
        // callback keeps changing.
        Logging::shared().setLogLevel(i % 2 ? Level::error : Level::none);
    }
    Logging::shared().setLogLevel(Level::error);
    // Waits until the last callback has received a line, showing that the final settings reach the
    // writers.
    while (delivered.load() == 0)
        std::this_thread::yield();
    stop = true;
    for (auto& w : writers)
        w.join();
    // The writers have been joined before this point, so clearing the callback cannot race with a
    // line still being written.
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(Level::none);
    EXPECT_GT(delivered.load(), 0);
}
