#pragma once
// The desktop of DesktopEndToEnd with an AI service of the test's, and what
// the cases that work the application's menu share: which state's icon is
// shown, and a click on the result window's AI button.

#include "DesktopEndToEnd.h"
#include "halvex_zovuruv/desktop/StatusIcons.h"
#include "halvex_zovuruv/windows/ResultWindow.h"
#include "support/LocalHttpServer.h"

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <map>
#include <set>

namespace halvex {
// The state's name in a failed expectation.
inline void PrintTo(DictationState state, std::ostream* out) {
    *out << toString(state);
}
} // namespace halvex

namespace zvtest::e2e {

using halvex::DictationState;

/// The desktop with an AI service of the test's on the loopback, which
/// answers every request with `answer`, slowly: one byte per 25 ms.
class MenuEndToEnd : public DesktopEndToEnd {
protected:
    static constexpr const char* kAnswer = "Я вижу собаку. Завтра!";

    void SetUp() override {
        const std::string body =
            std::string(R"({"content":[{"type":"text","text":")") + kAnswer + R"("}]})";
        ai.setRoute("/v1/messages", {200, body, {{"Content-Type", "application/json"}}, 25ms});
        setEnvironment("HALVEX_ZOVURUV_AI_URL", ai.url(""));
        DesktopEndToEnd::SetUp();
    }
    void TearDown() override {
        DesktopEndToEnd::TearDown();
        ::unsetenv("HALVEX_ZOVURUV_AI_URL");
    }

    std::optional<std::string> storedKey() const {
        return halvex::UserDefaults(home / "config" / "Halvex Zovuruv" / "settings.conf")
            .string("claudeAPIKey");
    }

    /// The state whose icon the tray shows, or the menu window where there
    /// is no tray. Each state's icon is drawn here as the application draws
    /// it; the one whose solid pixels have their colour on the screen, and
    /// whose clear pixels do not, at some place in the window, is the one
    /// shown. Nothing when no icon matches (the shown one matches all but a
    /// few pixels, the others miss more than a tenth).
    std::optional<DictationState> shownIcon() {
        QImage shot;
        std::optional<QColor> text;
        int size = 32;
        if (const auto icon = trayIconWindow()) {
            // In the tray the icon fills its window; in the colour the tray
            // publishes for its text, else outlined.
            const Box box = boxOf(*icon);
            shot = screenArea(box);
            size = std::min(box.width, box.height);
            if (const auto c = windows->systemTrayForeground())
                text = QColor::fromRgba64((*c)[0], (*c)[1], (*c)[2]);
        } else if (const auto menu = menuWindow()) {
            shot = QGuiApplication::primaryScreen()
                       ->grabWindow(static_cast<WId>(*menu))
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32);
            text = QApplication::palette().color(QPalette::WindowText);
        } else {
            return std::nullopt;
        }
        const DictationState states[] = {DictationState::idle, DictationState::recording,
                                         DictationState::transcribing, DictationState::processing};
        std::vector<QImage> icons;
        for (DictationState state : states)
            icons.push_back(halvex::statusIcon(state, text)
                                .icon.pixmap(size, size)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32));
        // The inks of every state: a clear pixel of one icon where another's
        // ink shows (the recording's red in the idle microphone) is no match.
        const std::set<QRgb> inks = inksOf(shot, icons);
        std::optional<DictationState> best;
        double bestScore = 0.97;
        for (size_t i = 0; i < icons.size(); ++i) {
            const DictationState state = states[i];
            const double score = placedScore(shot, icons[i], inks);
            if (score > bestScore) {
                bestScore = score;
                best = state;
            }
        }
        return best;
    }

    /// How many colours the window `window` shows (a blank one shows one).
    static size_t colours(uint64_t window) {
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(static_cast<WId>(window))
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                seen.insert(image.pixel(x, y));
        return seen.size();
    }

    static bool close(QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 48 && std::abs(qGreen(a) - qGreen(b)) < 48 &&
               std::abs(qBlue(a) - qBlue(b)) < 48;
    }

    /// The colours of `icons` that stand out from the background of `shot`
    /// (the colour it shows most).
    static std::set<QRgb> inksOf(const QImage& shot, const std::vector<QImage>& icons) {
        std::map<QRgb, int> shown;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++shown[shot.pixel(x, y) | 0xff000000];
        const QRgb background =
            std::max_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        std::set<QRgb> inks;
        for (const QImage& icon : icons)
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) {
                    const QRgb ink = icon.pixel(x, y) | 0xff000000;
                    if (qAlpha(icon.pixel(x, y)) >= 250 && !close(ink, background))
                        inks.insert(ink);
                }
        return inks;
    }

    /// The best share of matching pixels of `icon` over every place in `shot`:
    /// a solid pixel matches where the screen shows its colour, a clear one
    /// where the screen shows none of `inks`.
    static double placedScore(const QImage& shot, const QImage& icon, const std::set<QRgb>& inks) {
        const auto inked = [&](QRgb p) {
            return std::any_of(inks.begin(), inks.end(), [&](QRgb ink) { return close(p, ink); });
        };
        double best = 0;
        for (int y0 = 0; y0 + icon.height() <= shot.height(); ++y0) {
            for (int x0 = 0; x0 + icon.width() <= shot.width(); ++x0) {
                int matched = 0, counted = 0;
                for (int y = 0; y < icon.height(); ++y) {
                    for (int x = 0; x < icon.width(); ++x) {
                        const QRgb want = icon.pixel(x, y);
                        const int alpha = qAlpha(want);
                        if (alpha != 0 && alpha < 250) continue; // edges blend in
                        const QRgb seen = shot.pixel(x0 + x, y0 + y);
                        ++counted;
                        matched += alpha == 0 ? !inked(seen) : close(seen, want);
                    }
                }
                best = std::max(best, counted ? double(matched) / counted : 0.0);
            }
        }
        return best;
    }

    /// Clicks the "Обработать ИИ" button of the result window `window`,
    /// which offers the earlier transcripts `previous`: a result dialog made
    /// here, with this desktop's style and fonts, says where in the window
    /// the button is.
    void clickAIButton(uint64_t window, const std::string& transcript,
                       std::vector<halvex::DictationRecord> previous = {}) {
        halvex::windows::ResultDialog twin(transcript, std::move(previous), nullptr);
        twin.setAttribute(Qt::WA_DontShowOnScreen);
        twin.show();
        const QPushButton* button = twin.aiButton();
        const QPoint centre = button->mapTo(&twin, button->rect().center());
        twin.hide();
        // The window manager may still be fitting the window into its
        // frame: its place is read once it stays put.
        Box box = boxOf(window);
        waitFor(
            [&] {
                std::this_thread::sleep_for(100ms);
                const Box now = boxOf(window);
                const bool still = now.x == box.x && now.y == box.y;
                box = now;
                return still;
            },
            5s);
        Display* d = windows->connection().display();
        // The pointer rests on the button before it is pressed, and the
        // release is handled before the pointer moves away again.
        XTestFakeMotionEvent(d, -1, box.x + centre.x(), box.y + centre.y(), CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
        XTestFakeMotionEvent(d, -1, 0, 0, CurrentTime);
        XSync(d, False);
    }

    zvtest::LocalHttpServer ai;
};

} // namespace zvtest::e2e
