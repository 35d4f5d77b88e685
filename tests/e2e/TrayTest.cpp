// The application in a real system tray (trayer's panel on the test's
// display), as a user meets it: its icon shows each state clearly on a dark
// panel and on a light one, a click on it opens the menu, from which a
// dictation is pasted into the field that was active, its tooltip names the
// state, and the icon follows the tray as the panel starts after the
// application and as it ends.

#include "MenuEndToEnd.h"
#include "support/Contrast.h"

#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace {

using namespace zvtest::e2e;
using namespace std::chrono_literals;

using zvtest::contrast;
using zvtest::luminance;

class TrayEndToEnd : public MenuEndToEnd {
protected:
    /// The panel's colour, when the tray starts before the application.
    std::optional<std::string> trayFirst;

    void beforeApplicationStarts() override {
        if (trayFirst) {
            ASSERT_TRUE(startTray(*trayFirst)) << "trayer did not start";
        }
    }

    /// Waits for the application's icon to sit in the tray, with no window
    /// standing in for it.
    std::optional<uint64_t> iconInTheTray(std::chrono::milliseconds limit = 20s) {
        std::optional<uint64_t> icon;
        waitFor(
            [&] {
                icon = trayIconWindow();
                return icon && !menuWindow();
            },
            limit);
        return menuWindow() ? std::nullopt : icon;
    }

    /// The share of the icon's pixels that stand out from the panel around
    /// it by at least 3:1: none when the glyph vanishes into the panel.
    double standingOut(uint64_t icon, QRgb panel) {
        const QImage shot = screenArea(boxOf(icon));
        int standing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                standing += contrast(shot.pixel(x, y), panel) >= 3.0;
        return double(standing) / (shot.width() * shot.height());
    }

    /// The colour of the panel behind the icon: what the icon's area shows
    /// most, through its clear pixels.
    QRgb panelColour(uint64_t icon) {
        const QImage shot = screenArea(boxOf(icon));
        std::map<QRgb, int> shown;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++shown[shot.pixel(x, y)];
        return std::max_element(shown.begin(), shown.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }

    /// Rests the pointer on the icon until the application shows a tooltip,
    /// and gives its window.
    std::optional<uint64_t> tooltipOver(uint64_t icon) {
        const Box box = boxOf(icon);
        Display* d = windows->connection().display();
        XTestFakeMotionEvent(d, -1, box.x + box.width / 2 - 1, box.y + box.height / 2, CurrentTime);
        XTestFakeMotionEvent(d, -1, box.x + box.width / 2, box.y + box.height / 2, CurrentTime);
        XSync(d, False);
        std::optional<uint64_t> tip;
        waitFor(
            [&] {
                for (uint64_t w : windowsOf(app))
                    if (hasAtom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_TOOLTIP")) tip = w;
                return tip.has_value();
            },
            10s);
        return tip;
    }

    /// Whether the tooltip `tip` is as wide as its text `text` in the
    /// tooltip's font, give or take its frame.
    bool fitsText(uint64_t tip, const QString& text) {
        const int textWidth = QFontMetrics(QToolTip::font()).horizontalAdvance(text);
        const int width = boxOf(tip).width;
        return width >= textWidth && width <= textWidth + 24;
    }

    /// The tray's panel around the icon (the window that holds it), four
    /// times as large.
    QImage trayPicture(uint64_t icon) {
        Display* d = windows->connection().display();
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, icon, &root, &parent, &children, &count)) parent = icon;
        if (children) XFree(children);
        const Box box = boxOf(parent);
        return screenArea(box).scaled(box.width * 4, box.height * 4);
    }

    /// Keeps `pictures` side by side as /tmp/zv-e2e-tray-<name>.png when
    /// ZV_E2E_SHOTS is set.
    static void trayShot(const std::string& name, const std::vector<QImage>& pictures) {
        if (!std::getenv("ZV_E2E_SHOTS") || pictures.empty()) return;
        const int gap = 12;
        QImage strip(int(pictures.size()) * (pictures[0].width() + gap) - gap, pictures[0].height(),
                     QImage::Format_RGB32);
        strip.fill(Qt::white);
        QPainter painter(&strip);
        for (size_t i = 0; i < pictures.size(); ++i)
            painter.drawImage(int(i) * (pictures[0].width() + gap), 0, pictures[i]);
        painter.end();
        strip.save(QString::fromStdString("/tmp/zv-e2e-tray-" + name + ".png"));
    }
};

/// A tray that runs before the application starts, its panel in the colour
/// the case is given.
class TrayFirst : public TrayEndToEnd, public testing::WithParamInterface<const char*> {
protected:
    TrayFirst() { trayFirst = GetParam(); }
};

TEST_P(TrayFirst, TheIconShowsEachStateAndAClickOpensTheMenuWhoseDictationIsPasted) {
    const auto icon = iconInTheTray();
    ASSERT_TRUE(icon) << "the icon is not in the tray (or a window stands in for it)";
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s))
        << "the icon shows " << testing::PrintToString(shownIcon());
    const QRgb panel = panelColour(*icon);
    const QColor given(QString("#") + (GetParam() + 2));
    EXPECT_LE(std::abs(qRed(panel) - given.red()) + std::abs(qGreen(panel) - given.green()) +
                  std::abs(qBlue(panel) - given.blue()),
              12)
        << "the panel shows " << QColor(panel).name().toStdString() << ", not its colour";
    EXPECT_GT(standingOut(*icon, panel), 0.1) << "the idle icon vanishes into the panel";
    std::vector<QImage> pictures = {trayPicture(*icon)};
    // The key entered in the dialog the tray's menu opens is the one the AI
    // service gets.
    chooseFromMenu("API-ключ Claude…", *icon);
    ASSERT_TRUE(activeApplicationDialog()) << "no API-key dialog";
    typeText("sk-tray-3");
    keys->pressChord({}, XK_Return);
    ASSERT_TRUE(waitFor([&] { return storedKey() == "sk-tray-3"; }, 10s));

    // "Диктовка" from the menu a click on the icon opens records for the
    // field that was active; the icon turns red.
    const auto recordings = zvtest::speechRecordings();
    ASSERT_GT(recordings.size(), 1u);
    std::vector<float> spoken = spokenSamples(recordings[1]);
    focusHelper();
    chooseFromMenu("Диктовка", *icon);
    ASSERT_TRUE(waitFor([&] { return logCount("recording started") == 1; }, 10s));
    pulse->feed(std::move(spoken));
    EXPECT_EQ(lastLogLine("target app for insertion: "),
              "target app for insertion: " + windows->applicationName(helperWindow).value_or(""));
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::recording; }, 5s))
        << "the icon shows " << testing::PrintToString(shownIcon());
    pictures.push_back(trayPicture(*icon));
    ASSERT_TRUE(waitFor([&] { return pulse->feedDone(); }, 60s))
        << "the microphone was not read to the end; the application's log:\n"
        << logText();

    // Stopped from the menu again: the waveform shows while the speech is
    // transcribed, looked at until the transcript is logged.
    chooseFromMenu("Диктовка", *icon);
    bool sawTranscribing = false;
    std::optional<std::string> transcribed;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!sawTranscribing && shownIcon() == DictationState::transcribing) {
                sawTranscribing = true;
                pictures.push_back(trayPicture(*icon));
            }
            transcribed = lastLogLine("transcribed in");
            return transcribed.has_value();
        },
        60s));
    EXPECT_TRUE(sawTranscribing) << "the transcribing icon did not show";
    const size_t quote = transcribed->find('"');
    const std::string transcript = transcribed->substr(quote + 1, transcribed->size() - quote - 2);

    // "Обработать ИИ": the sparkles show while the service answers, then
    // its answer is pasted into the field that was active.
    const auto result = activeApplicationWindowTitled("Corvane Zovuruv", 20s);
    ASSERT_TRUE(result) << "no result window";
    for (int attempt = 0; attempt < 3 && ai.requestCount() == 0; ++attempt) {
        clickAIButton(*result, transcript);
        waitFor([&] { return ai.requestCount() > 0; }, 5s);
    }
    ASSERT_EQ(ai.requestCount(), 1) << "no request to the AI";
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::processing; }, 1s))
        << "the icon shows " << testing::PrintToString(shownIcon());
    pictures.push_back(trayPicture(*icon));
    ASSERT_TRUE(waitFor([&] { return !field->text().isEmpty(); }, 30s)) << "nothing was pasted";
    EXPECT_EQ(field->text().toStdString(), kAnswer);
    EXPECT_EQ(ai.requests().at(0).headers["x-api-key"], "sk-tray-3");
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s));
    EXPECT_EQ(trayIconWindow(), icon) << "the icon left the tray";
    trayShot(std::string(GetParam()) == "0x202020" ? "dark" : "light", pictures);
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayFirst, testing::Values("0x202020", "0xf0f0f0"),
                         [](const auto& info) {
                             return std::string(info.param) == "0x202020" ? "dark" : "light";
                         });

TEST_F(TrayEndToEnd, ATrayThatStartsLaterTakesTheIconAndWhenItEndsTheWindowComesBack) {
    ASSERT_TRUE(waitFor([&] { return menuWindow().has_value(); }, 10s))
        << "no window stands in for the missing tray";

    // A light panel starts, as at login: the icon moves into it and the
    // window closes.
    ASSERT_TRUE(startTray("0xf0f0f0")) << "trayer did not start";
    const auto icon = iconInTheTray();
    ASSERT_TRUE(icon) << "the icon did not move into the tray that started";
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s))
        << "the icon shows " << testing::PrintToString(shownIcon());
    const QRgb panel = panelColour(*icon);
    EXPECT_GT(luminance(panel), 0.7)
        << "the panel is not light: " << QColor(panel).name().toStdString();
    EXPECT_GT(standingOut(*icon, panel), 0.1) << "the idle icon vanishes into the light panel";

    // Resting on the icon shows its tooltip, the state's description.
    const auto tip = tooltipOver(*icon);
    ASSERT_TRUE(tip) << "no tooltip over the tray icon";
    EXPECT_TRUE(fitsText(*tip, "Halvex Zovuruv"))
        << "the tooltip is " << boxOf(*tip).width << " pixels wide";
    Display* d = windows->connection().display();
    XTestFakeMotionEvent(d, -1, 0, 0, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto shown = windowsOf(app);
            return std::find(shown.begin(), shown.end(), *tip) == shown.end();
        },
        10s))
        << "the tooltip stays";

    // A click opens the menu, whose items work from the tray.
    chooseFromMenu("📊 Моя статистика", *icon);
    const auto statistics = activeApplicationWindowTitled("Статистика");
    ASSERT_TRUE(statistics) << "the statistics did not open from the tray's menu";
    keys->pressChord({}, XK_Escape);

    // The panel ends: the window is back, with the icon and the menu.
    endTray();
    ASSERT_TRUE(waitFor([&] { return menuWindow().has_value(); }, 10s))
        << "the window did not come back when the tray ended";
    EXPECT_TRUE(waitFor([&] { return shownIcon() == DictationState::idle; }, 5s));
    chooseFromMenu("🎙 История диктовок");
    EXPECT_TRUE(activeApplicationWindowTitled("История диктовок"))
        << "the history did not open from the window's menu";
}

} // namespace
