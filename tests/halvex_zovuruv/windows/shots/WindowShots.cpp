// Renders the application's windows with realistic content into PNG files,
// for the README: zv-window-shots [OUTPUT_FOLDER] (default: docs). Runs
// without a display (the offscreen platform) unless QT_QPA_PLATFORM says
// otherwise; times are shown in UTC so the pictures do not depend on the
// machine.

#include "halvex_zovuruv/core/Clock.h"
#include "halvex_zovuruv/core/KeystrokeAccessHelp.h"
#include "halvex_zovuruv/core/Stats.h"
#include "halvex_zovuruv/core/ports/AccessibilityTrust.h"
#include "halvex_zovuruv/core/ports/MicrophoneAccess.h"
#include "halvex_zovuruv/desktop/MessageBoxAlerts.h"
#include "halvex_zovuruv/engine/ErrorAdaptingTranscriber.h"
#include "halvex_zovuruv/engine/Transcriber.h"
#include "halvex_zovuruv/windows/HistoryWindow.h"
#include "halvex_zovuruv/windows/OnboardingWindow.h"
#include "halvex_zovuruv/windows/QtTranslation.h"
#include "halvex_zovuruv/windows/ResultWindow.h"
#include "halvex_zovuruv/windows/StatisticsWindow.h"
#include "platform/net/HttpClient.h"
#include "platform/system/TemporaryDirectory.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCursor>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace halvex;
using namespace std::chrono_literals;

// Reports a wall time the program sets before each record, so stored dictations carry the chosen
// times; monotonic time stays real.
class SettableClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point monotonicNow() override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point now() override { return wall; }
};

// Never trusted, so onboarding always shows. The help text is filled in later to render the help
// view.
class Untrusted final : public AccessibilityTrust {
public:
    std::string help;
    bool isTrusted(bool) override { return false; }
    std::string accessHelp() override { return help; }
};

// Grants the microphone at once and answers on the caller's own thread.
class MicrophoneGranted final : public MicrophoneAccess {
public:
    bool isAuthorized() override { return true; }
    void requestAccess(std::function<void()> answered) override { answered(); }
};

// One dictation to record. It holds when it happened, relative to the fixed day below, plus its
// text, seconds of speech, seconds of transcription, and whether AI processing applied.
struct Dictation {
    int daysAgo;
    int hour;
    int minute;
    const char* text;
    double seconds;
    double transcriptionSeconds;
    bool ai;
};

// A week of dictations, the oldest first.
const std::vector<Dictation> kWeek = {
    {6, 9, 12, "Доброе утро, коллеги. Напоминаю, что планёрка сегодня в десять.", 6, 0.41, false},
    {6, 17, 40, "Купить молоко, хлеб и батарейки для пульта.", 4, 0.33, false},
    {5, 10, 5,
     "Андрей, посмотри, пожалуйста, договор с подрядчиком: в пункте 4.2 неверная сумма, "
     "должно быть 480 000 рублей с НДС.",
     11, 0.62, true},
    {5, 11, 30, "Созвон с дизайнерами переносим на пятницу.", 4, 0.35, false},
    {5, 15, 55,
     "Итоги встречи: запускаем бету двадцатого, тексты для рассылки готовит Марина, "
     "лендинг — Олег. Следующая встреча во вторник.",
     18, 0.88, true},
    {4, 12, 20, "Спасибо, получил, вечером посмотрю.", 3, 0.29, false},
    {2, 9, 45,
     "Привет! Можешь прислать презентацию с прошлой недели? Хочу взять оттуда пару слайдов "
     "для отчёта.",
     9, 0.55, false},
    {2, 14, 10,
     "Черновик письма клиенту: благодарим за обратную связь, исправления внесём до конца "
     "недели и пришлём обновлённую версию.",
     13, 0.71, true},
    {2, 16, 2, "Напомнить Ире про отпускные документы.", 3, 0.31, false},
    {2, 18, 30,
     "Заметка для статьи: локальное распознавание речи работает без интернета, аудио никуда "
     "не уходит, а первая загрузка модели занимает пару минут.",
     15, 0.84, false},
    {2, 10, 0, "Встреча с бухгалтерией в 11:30, взять акты сверки.", 5, 0.38, false},
    {1, 9, 5, "Проверить счета за ноябрь и оплатить аренду.", 4, 0.34, false},
    {1, 21, 40,
     "Приветствие для команды: рады видеть новых коллег, вводная встреча завтра в 10 в "
     "переговорной на третьем этаже.",
     12, 0.66, true},
    {0, 7, 3, "Созвон в десять, привет всем, начинаем без опозданий.", 5, 0.37, false},
    {0, 14, 30, "Перенести демо на следующую неделю\nи предупредить отдел продаж.", 7, 0.47, false},
    {0, 18, 47, "Отправить отчёт до 19:00 и предупредить Сергея о переносе релиза.", 5, 0.39,
     false},
};

// Shorter notes that fill the days between the dictations above.
const std::vector<const char*> kNotes = {
    "Записать идеи для квартального плана: новые тарифы, скидки для студентов и партнёрская "
    "программа с университетами.",
    "Ответ поставщику: подтверждаем заказ на двести единиц, оплата после приёмки на складе.",
    "Проверить, дошли ли документы до юристов, и попросить их вернуть подписанный экземпляр "
    "до конца месяца.",
    "Черновик поста: за неделю мы выпустили два обновления и исправили больше тридцати ошибок, "
    "спасибо всем, кто присылал отчёты.",
};
// How many such notes each day holds, the oldest day first.
const int kNotesPerDay[7] = {2, 7, 1, 1, 10, 5, 4};

// 2025-12-10 (a Wednesday), midnight UTC.
constexpr int64_t kToday = 1765324800;

// Lets pending events run a few times so layout and painting settle, then grabs the widget and
// writes a PNG. A failed write ends the program with status 1, so a missing picture cannot pass
// unnoticed.
void save(QWidget* window, const QString& path) {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QPixmap picture = window->grab();
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
}

} // namespace

// Builds a store holding a week of dictations at fixed times, opens each window on it and saves
// its picture into the output folder.
int main(int argc, char** argv) {
    // TZ is set before Qt starts, so every displayed time is in UTC.
    setenv("TZ", "UTC", 1);
    // The offscreen platform is only a default; a platform the caller already chose is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Held for the whole run so Qt's own texts, such as the editor's context menu, also appear in
    // Russian.
    const windows::QtTranslation russianQt;
    // The first argument, if given, is the output folder, relative to the working directory;
    // mkpath creates it with any parents.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(folder);

    platform::system::TemporaryDirectory dir{"zv-shots-"};
    auto clock = std::make_shared<SettableClock>();
    // Statistics go to a temporary file, so a run never touches real data.
    auto stats = std::make_shared<Stats>(dir / "stats.json", clock);
    // Recorded in the order they were made, as the application would.
    std::vector<std::pair<int64_t, Dictation>> made;
    // Filler notes: loop day 0 is the oldest, so daysAgo is 6 - day, and note i falls at hour 8 +
    // i, minute 17. For example, day 1, i 2 picks the fourth note, with 24 + 9*3 = 51 s of speech,
    // 0.8 s of transcription and no AI.
    for (int day = 0; day < 7; ++day) {
        for (int i = 0; i < kNotesPerDay[day]; ++i) {
            const Dictation note{6 - day,
                                 8 + i,
                                 17,
                                 kNotes[static_cast<size_t>(day + i) % kNotes.size()],
                                 24.0 + 9.0 * ((day + i) % 5),
                                 0.7 + 0.05 * (i % 4),
                                 i % 3 == 0};
            // The time is filled in below, in one pass over all entries.
            made.emplace_back(0, note);
        }
    }
    for (const Dictation& d : kWeek)
        made.emplace_back(0, d);
    for (auto& [when, d] : made) {
        // Seconds since the epoch: the fixed midnight, minus whole days, plus the time of day.
        when = kToday - d.daysAgo * 86400 + d.hour * 3600 + d.minute * 60;
    }
    // A stable sort keeps entries that share a time in their listed order, so the store receives
    // everything oldest first.
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [when, d] : made) {
        // The clock is moved before each record so each gets its own time stamp.
        clock->wall = std::chrono::system_clock::time_point(std::chrono::seconds(when));
        stats->record(d.text, d.seconds, d.transcriptionSeconds, d.ai);
    }
    // The windows then see the latest dictation as ten minutes old.
    clock->wall += 10min;

    windows::ResultWindow result;
    std::vector<DictationRecord> all = stats->loadAll();
    // The last three loaded records in reverse order, which needs at least three records in the
    // store.
    const std::vector<DictationRecord> previous(all.rbegin(), all.rbegin() + 3);
    result.present("Привет! Созвон переносим на четверг, в 15:00. Захвати, пожалуйста, отчёт по "
                   "продажам за ноябрь и список вопросов к подрядчику — обсудим сроки поставки.",
                   previous, [](const ResultChoice&, const std::string&) {});
    // present opens a dialog, and the newest one is at the back of openDialogs.
    save(result.openDialogs().back(), folder + "/result-window.png");

    // The translate menu, its Chinese entry in Chinese glyphs.
    windows::ResultDialog* dialog = result.openDialogs().back();
    // The click opens the translate menu so it can be grabbed.
    dialog->translateButton()->click();
    save(dialog->translateMenu(), folder + "/translate-menu.png");
    dialog->translateMenu()->close();

    // The editor's context menu, in Russian like the rest, drawn over its
    // window where it opens, a word selected.
    {
        QPlainTextEdit* editor = dialog->editor();
        QTextCursor cursor = editor->textCursor();
        // Position 8 is just past "Привет! ", so the selection covers the next word and the menu's
        // selection entries are active.
        cursor.setPosition(8);
        cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        // Qt hands ownership of this menu to the caller; the unique_ptr deletes it at the end of
        // the block.
        std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
        const QPoint at = editor->mapToGlobal(QPoint(120, 40));
        menu->popup(at);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // A popup is its own top-level window, so a grab of the dialog misses it. The menu's
        // picture is painted onto the dialog's at the popup point, made relative to the dialog's
        // top-left.
        QPixmap picture = dialog->grab();
        {
            // The painter is scoped so it finishes before the picture is saved.
            QPainter painter(&picture);
            painter.drawPixmap(at - dialog->geometry().topLeft(), menu->grab());
        }
        const QString path = folder + "/context-menu.png";
        if (!picture.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            // The same exit status save uses when a write fails.
            return 1;
        }
        std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
        menu->close();
    }

    windows::HistoryWindow history(stats);
    history.show();
    // Selects the third row so the picture shows a highlighted entry.
    history.table()->selectRow(2);
    save(&history, folder + "/history-window.png");

    windows::StatisticsWindow statistics(stats);
    statistics.show();
    save(&statistics, folder + "/statistics-window.png");

    // The first days of use: less than a minute of speech in all.
    {
        // A separate store with three dictations totalling 12.4 + 17.8 + 20.3 = 50.5 s, so the
        // speech chart stands against its one-minute minimum.
        platform::system::TemporaryDirectory firstDir{"zv-shots-first-"};
        auto firstStats = std::make_shared<Stats>(firstDir / "stats.json", clock);
        // One dictation falls yesterday at 11:00; the next two share a time stamp today at 9:00.
        clock->wall =
            std::chrono::system_clock::time_point(std::chrono::seconds(kToday - 86400 + 11 * 3600));
        firstStats->record("Проверка микрофона.", 12.4, 0.31, false);
        clock->wall =
            std::chrono::system_clock::time_point(std::chrono::seconds(kToday + 9 * 3600));
        firstStats->record("Купить хлеб, молоко и яблоки по дороге домой.", 17.8, 0.36, false);
        firstStats->record("Напомнить Ане про встречу в пятницу.", 20.3, 0.34, false);
        clock->wall += 10min;
        windows::StatisticsWindow first(firstStats);
        first.show();
        save(&first, folder + "/statistics-first-minute.png");
    }

    auto untrusted = std::make_shared<Untrusted>();
    // Built with only the trust and microphone; since access is untrusted, the window shows.
    windows::OnboardingWindow onboarding(untrusted, std::make_shared<MicrophoneGranted>());
    onboarding.showIfNeeded();
    save(&onboarding, folder + "/onboarding-window.png");

    // "Как выдать доступ" on an X server without XTEST.
    untrusted->help = keystrokeAccessHelp({KeystrokeObstacle::Kind::noXTest, ":0", ""});
    onboarding.accessButton()->click();
    save(&onboarding, folder + "/onboarding-help.png");

    // The first dictation of a new user whose model could not be downloaded
    // from the default address.
    unsetenv("HALVEX_ZOVURUV_MODEL_URL");
    const std::string url = Transcriber::modelURL();
    const long notFound = 6; // libcurl's code for a host name nobody knows
    // A download failure assembled by hand from the HTTP client's error domain, code 6 and that
    // code's description for this address; no request is made.
    const ModelDownloadError failure(
        platform::system::SystemError(platform::net::HttpClient::errorDomain, notFound,
                                      platform::net::transferFailureDescription(notFound, url)),
        url);
    // The application's message box, built directly and shown without a modal loop so it can be
    // grabbed.
    auto alert = MessageBoxAlerts::makeBox(
        Alert{"Corvane Zovuruv", "Ошибка распознавания: " + modelDownloadFailureText(failure),
              Alert::Style::warning});
    alert->show();
    save(alert.get(), folder + "/first-start-alert.png");
    return 0;
}
