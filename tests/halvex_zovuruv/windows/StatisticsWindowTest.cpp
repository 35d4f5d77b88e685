/*
 * Tests the statistics window and its bar chart. The chart's static layout turns bar values and a
 * widget size into bar rectangles, label and caption positions, and a highlight on the first
 * largest bar. Caption helpers format character counts and speech durations. The window reads a
 * Stats store backed by a temporary file and a fake clock, and refreshes its cards, footer and two
 * seven-day charts each time it is shown.
 */
#include "halvex_zovuruv/windows/StatisticsWindow.h"

#include "halvex_zovuruv/core/Fakes.h"
#include "platform/system/TemporaryDirectory.h"

#include <QLabel>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using halvex::Stats;
using halvex::windows::BarChartView;
using halvex::windows::characterCaption;
using halvex::windows::minutesCaption;
using halvex::windows::StatisticsWindow;
using zvtest::FakeClock;

// Bars get a placeholder label and caption, so only their values affect layout.
std::vector<BarChartView::Bar> barsOf(const std::vector<double>& values) {
    std::vector<BarChartView::Bar> bars;
    for (double v : values)
        bars.push_back({"д", v, "c"});
    return bars;
}

std::vector<double> heights(const std::vector<BarChartView::BarPlace>& places) {
    std::vector<double> h;
    for (const auto& p : places)
        h.push_back(p.rect.height());
    return h;
}

std::vector<bool> highlighted(const std::vector<BarChartView::BarPlace>& places) {
    std::vector<bool> h;
    for (const auto& p : places)
        h.push_back(p.highlighted);
    return h;
}

TEST(BarChartLayout, TheFirstLargestBarIsRedAndBarsScaleToThePlot) {
    // 676 x 150: plot 100 high, slots of 129.6, bars 44 wide.
    const auto places = BarChartView::layout(barsOf({0, 5, 9, 9, 0.01}), 676, 150);
    ASSERT_EQ(places.size(), 5u);
    EXPECT_THAT(highlighted(places), ::testing::ElementsAre(false, false, true, false, false));
    const auto h = heights(places);
    EXPECT_DOUBLE_EQ(h[0], 0);
    EXPECT_DOUBLE_EQ(h[1], 100.0 * 5 / 9);
    EXPECT_DOUBLE_EQ(h[2], 100);
    EXPECT_DOUBLE_EQ(h[3], 100);
    EXPECT_DOUBLE_EQ(h[4], 3); // tiny but above 0: still visible
    for (size_t j = 0; j < places.size(); ++j) {
        // Slots begin 14 in from the left and each bar is centred in its slot. Bar 0 sits at
        // 129.6*0.5+14 = 78.8, its left edge 22 to the left of that.
        const double centre = 129.6 * (static_cast<double>(j) + 0.5) + 14;
        EXPECT_DOUBLE_EQ(places[j].centreX, centre);
        EXPECT_DOUBLE_EQ(places[j].rect.left(), centre - 22);
        EXPECT_DOUBLE_EQ(places[j].rect.width(), 44);
        EXPECT_DOUBLE_EQ(places[j].rect.bottom(), 150 - 26); // bars stand on one line
        EXPECT_DOUBLE_EQ(places[j].labelBottom, 150 - 6);
        // Labels sit 6 above the bottom; captions sit 4 above the top of their bar.
        EXPECT_DOUBLE_EQ(places[j].captionBottom, 150 - 26 - 4 - h[j]);
    }
}

TEST(BarChartLayout, SmallValuesScaleAgainstOneAndNarrowSlotsHalveTheBars) {
    // A width of 88 gives slots of (88 - 28) / 3 = 20. A 44-wide bar does not fit, so each bar
    // takes half its slot.
    const auto places = BarChartView::layout(barsOf({0.5, 1, 0.25}), 88, 150);
    // Values no greater than one are measured against a scale of one, so 0.5 stands 50 high.
    EXPECT_THAT(heights(places), ::testing::ElementsAre(50, 100, 25));
    EXPECT_THAT(highlighted(places), ::testing::ElementsAre(false, true, false));
    EXPECT_DOUBLE_EQ(places[0].rect.width(), 10); // slot 20, half of it
    // No value above 0: nothing is drawn or highlighted.
    const auto empty = BarChartView::layout(barsOf({0, 0, 0, 0, 0, 0, 0}), 676, 150);
    EXPECT_THAT(heights(empty), ::testing::Each(0.0));
    EXPECT_THAT(highlighted(empty), ::testing::Each(false));
    // No bars give no places.
    EXPECT_TRUE(BarChartView::layout({}, 676, 150).empty());
}

TEST(BarChartLayout, ValuesBelowTheFullScaleStandAgainstIt) {
    // Speech under a minute on a chart whose plot stands for at least one.
    EXPECT_THAT(heights(BarChartView::layout(barsOf({10, 30, 0}), 676, 150, 60)),
                ::testing::ElementsAre(100.0 * 10 / 60, 50, 0));
    // A larger value fills the plot as before.
    EXPECT_THAT(heights(BarChartView::layout(barsOf({90, 45}), 676, 150, 60)),
                ::testing::ElementsAre(100, 50));
}

TEST(BarChartLayout, Captions) {
    // Counts below 1000 are written plainly. Up to 9999 they are thousands with one decimal and a
    // comma, so 9999 becomes 10,0к. From 10000 they are whole thousands rounded half up, so 10500
    // becomes 11к.
    const std::vector<std::pair<int64_t, QString>> characters = {
        {0, "0"},       {999, "999"},   {1000, "1,0к"}, {1500, "1,5к"},     {9999, "10,0к"},
        {10000, "10к"}, {10500, "11к"}, {12300, "12к"}, {1234567, "1235к"},
    };
    for (const auto& [count, caption] : characters)
        EXPECT_EQ(characterCaption(count), caption) << count;
    // Under a minute the seconds are truncated, so 59.9 gives 59 с. From 60 on, minutes are
    // rounded to the nearest, so 89 gives 1м and 90 gives 2м.
    const std::vector<std::pair<double, QString>> minutes = {
        {0, "0 с"}, {10, "10 с"}, {59.9, "59 с"}, {60, "1м"}, {89, "1м"}, {90, "2м"}, {3600, "60м"},
    };
    for (const auto& [seconds, caption] : minutes)
        EXPECT_EQ(minutesCaption(seconds), caption) << seconds;
}

class StatisticsWindowTest : public ::testing::Test {
protected:
    // Joins each card's title and value with a space, in the window's card order.
    std::vector<QString> cardTexts() const {
        std::vector<QString> texts;
        for (const auto* card : window.cards()) {
            texts.push_back(card->titleLabel()->text() + " " + card->valueLabel()->text());
        }
        return texts;
    }

    platform::system::TemporaryDirectory dir{"zv-statswin-"};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<Stats> stats = std::make_shared<Stats>(dir / "stats.json", clock);
    // The window keeps the shared store and reads it only when shown.
    StatisticsWindow window{stats};
};

TEST_F(StatisticsWindowTest, AnEmptyStoreShowsZerosAndSevenEmptyDays) {
    window.show();
    EXPECT_EQ(window.windowTitle(), "Статистика");
    EXPECT_EQ(window.size(), QSize(720, 620));
    EXPECT_THAT(cardTexts(), ::testing::ElementsAre("СИМВОЛЫ 0", "ДИКТОВКИ 0", "ВРЕМЯ РЕЧИ 0 с",
                                                    "ТРАНСКРИПЦИЯ 0.00 с"));
    EXPECT_EQ(window.footer()->text(),
              "В среднем 0 символов за диктовку · с ИИ-обработкой: 0 из 0");
    // Both charts always hold seven labelled days, even with no data.
    for (const BarChartView* chart : {window.charactersChart(), window.speechChart()}) {
        ASSERT_EQ(chart->bars().size(), 7u);
        for (const auto& bar : chart->bars()) {
            EXPECT_FALSE(bar.label.isEmpty());
            EXPECT_EQ(bar.value, 0);
        }
        EXPECT_EQ(chart->size(), QSize(676, 150));
    }
}

TEST_F(StatisticsWindowTest, FiguresAndChartsFollowTheStoreAtEachShow) {
    // "Привет мир" counts as 10 characters, not its UTF-8 bytes, with 89 s of speech and no AI.
    // The clock then moves a day, so the 1500-character dictation falls on today.
    stats->record("Привет мир", 89, 0.5, false);
    clock->advance(std::chrono::hours(24));
    stats->record(std::string(1500, 'a'), 20, 1.5, true);
    window.show();
    // Characters 10 + 1500 = 1510 and speech 109 s shows as 1 мин. Transcription averages (0.5 +
    // 1.5) / 2 = 1.00 с, and the footer mean is 1510 / 2 = 755.
    EXPECT_THAT(cardTexts(), ::testing::ElementsAre("СИМВОЛЫ 1 510", "ДИКТОВКИ 2",
                                                    "ВРЕМЯ РЕЧИ 1 мин", "ТРАНСКРИПЦИЯ 1.00 с"));
    EXPECT_EQ(window.footer()->text(),
              "В среднем 755 символов за диктовку · с ИИ-обработкой: 1 из 2");

    const auto& written = window.charactersChart()->bars();
    ASSERT_EQ(written.size(), 7u);
    // Yesterday is the sixth bar.
    EXPECT_EQ(written[5].value, 10);
    EXPECT_EQ(written[5].caption, "10");
    EXPECT_EQ(written[6].value, 1500); // today is the last day
    EXPECT_EQ(written[6].caption, "1,5к");
    const auto& spoken = window.speechChart()->bars();
    EXPECT_EQ(spoken[5].caption, "1м");
    EXPECT_EQ(spoken[6].caption, "20 с");
    EXPECT_EQ(written[6].label, spoken[6].label);
    // The speech chart stands against at least one minute.
    EXPECT_EQ(window.speechChart()->fullScale(), 60);

    // A dictation made while the window was hidden counts at the next show.
    stats->record("ещё", 3600, 1.0, false);
    EXPECT_THAT(cardTexts()[1], "ДИКТОВКИ 2");
    window.show();
    // Three more characters and an hour of speech make 3709 s, shown as 1 ч 1 мин. The
    // transcription mean (0.5 + 1.5 + 1.0) / 3 stays 1.00.
    EXPECT_THAT(cardTexts(), ::testing::ElementsAre("СИМВОЛЫ 1 513", "ДИКТОВКИ 3",
                                                    "ВРЕМЯ РЕЧИ 1 ч 1 мин", "ТРАНСКРИПЦИЯ 1.00 с"));
    EXPECT_EQ(window.speechChart()->bars()[6].caption, "60м");
}

} // namespace
