/*
 * Draws the statistics window: four cards with totals and the average transcription time, two
 * seven-day bar charts of characters and speech time, and a footer with averages. show() rebuilds
 * the whole content from a fresh Stats summary on every call, swaps out the previous content
 * widget, then centres and raises the window. BarChartView keeps its bars and scale and works out
 * every rectangle in the static layout(), which paintEvent() calls on each paint with the widget's
 * current size. characterCaption() and minutesCaption() format the captions drawn over the bars.
 */
#include "halvex_zovuruv/windows/StatisticsWindow.h"

#include "halvex_zovuruv/core/Format.h"
#include "halvex_zovuruv/windows/WindowStyle.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace halvex::windows {

namespace {

// The window is fixed at this size; the cards row and the charts are 44 pixels narrower, matching
// the content's 22-pixel margins on each side.
constexpr int kWidth = 720;
constexpr int kHeight = 620;
// Room under the bars for the day labels, and above the tallest for its caption.
constexpr double kBottomMargin = 26;
constexpr double kTopMargin = 24;
constexpr double kSideMargin = 14;

} // namespace

// A rounded card with an upper-case title in the accent colour above a large value. Stretches
// above and below centre the pair vertically.
CardView::CardView(const QString& title, const QString& value, const QColor& accent,
                   QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
    setFixedHeight(74);
    setStyleSheet(QStringLiteral("QFrame#card { background: %1; border: 1px solid %2;"
                                 " border-radius: 12px; }")
                      .arg(colors::controlBackground().name(), colors::separator().name()));
    title_ = makeLabel(title.toUpper(), systemFont(10, QFont::DemiBold), accent, this);
    value_ = makeLabel(value, systemFont(24, QFont::Bold), QColor(), this);
    value_->setMinimumWidth(0);
    // The value ignores its own width, so a long number does not widen the card. The row's equal
    // stretch factors keep all four cards the same width.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 0, 14, 0);
    stack->setSpacing(6);
    stack->addStretch(1);
    stack->addWidget(title_, 0, Qt::AlignLeft);
    stack->addWidget(value_);
    stack->addStretch(1);
}

// For a 676 by 150 chart with seven bars: the plot is 150-26-24 = 100 high, each slot is
// (676-28)/7 ≈ 92.6 wide, and each bar is min(46.3, 44) = 44 wide. The first bar is centred at
// 46.3+14 ≈ 60.3. Empty input gives an empty result.
std::vector<BarChartView::BarPlace> BarChartView::layout(const std::vector<Bar>& bars, double width,
                                                         double height, double fullScale) {
    std::vector<BarPlace> places;
    if (bars.empty()) return places;
    // The highlighted bar is the first with the largest value; on a tie the earliest wins, because
    // only a strictly greater value replaces it.
    size_t highlighted = 0;
    for (size_t j = 1; j < bars.size(); ++j) {
        if (bars[j].value > bars[highlighted].value) highlighted = j;
    }
    const double largest = bars[highlighted].value;
    // fullScale is a floor for the scale. When every value is below it, the bars are drawn against
    // it instead of the tallest one filling the plot.
    const double scale = std::max(largest, fullScale);
    const double plot = height - kBottomMargin - kTopMargin;
    const double slot = (width - 2 * kSideMargin) / static_cast<double>(bars.size());
    const double barWidth = std::min(slot * 0.5, 44.0);
    for (size_t j = 0; j < bars.size(); ++j) {
        const double centre = slot * (static_cast<double>(j) + 0.5) + kSideMargin;
        const double value = bars[j].value;
        // Any positive value is drawn at least 3 pixels tall so it stays visible; zero or negative
        // values get a bar of height 0.
        const double barHeight = value > 0 ? std::max(plot * value / scale, 3.0) : 0.0;
        BarPlace place{};
        place.rect =
            QRectF(centre - barWidth / 2, height - kBottomMargin - barHeight, barWidth, barHeight);
        // In a chart where no value is positive, no bar is highlighted.
        place.highlighted = value > 0 && j == highlighted;
        place.centreX = centre;
        // These are y coordinates from the top: the caption ends 4 pixels above the bar's top, and
        // the day label ends 6 pixels above the bottom edge.
        place.captionBottom = height - (barHeight + kBottomMargin + 4);
        place.labelBottom = height - 6;
        places.push_back(place);
    }
    return places;
}

BarChartView::BarChartView(QWidget* parent) : QWidget(parent) {}

void BarChartView::setBars(std::vector<Bar> bars, double fullScale) {
    bars_ = std::move(bars);
    fullScale_ = fullScale;
    update();
}

void BarChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset puts the 1-pixel antialiased border on pixel centres, so the border is
    // not blurred across two pixels.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors::separator(), 1));
    painter.setBrush(colors::controlBackground());
    painter.drawRoundedRect(bounds, 12, 12);
    // With no bars, only the empty rounded frame is drawn.
    if (bars_.empty()) return;

    const QFont captionFont = systemFont(10, QFont::DemiBold);
    const QFont labelFont = systemFont(10);
    const QColor textColor = colors::secondaryLabel();
    const auto drawCentred = [&](const QString& text, const QFont& font, double centreX,
                                 double bottom) {
        const QFontMetricsF metrics(font);
        // The text box is the measured width plus one pixel, centred on centreX, with its bottom
        // at `bottom`.
        const double w = metrics.horizontalAdvance(text);
        painter.setFont(font);
        painter.setPen(textColor);
        painter.drawText(
            QRectF(centreX - w / 2, bottom - metrics.height(), w + 1, metrics.height()),
            Qt::AlignLeft | Qt::AlignBottom, text);
    };

    const std::vector<BarPlace> places = layout(bars_, width(), height(), fullScale_);
    for (size_t j = 0; j < bars_.size(); ++j) {
        const BarPlace& place = places[j];
        // A zero-height bar draws neither a bar nor a caption, only its day label.
        if (place.rect.height() > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(place.highlighted ? colors::red() : colors::blue());
            painter.drawRoundedRect(place.rect, 5, 5);
            drawCentred(bars_[j].caption, captionFont, place.centreX, place.captionBottom);
        }
        drawCentred(bars_[j].label, labelFont, place.centreX, place.labelBottom);
    }
}

// Values under 1000 are shown as they are: 999 gives "999". Under ten thousand, one decimal with a
// comma is shown: 1234 gives "1,2к". From ten thousand up, the value is rounded to whole
// thousands: 15600 gives "16к".
QString characterCaption(int64_t characters) {
    if (characters < 1000) return QString::number(characters);
    const double k = static_cast<double>(characters) / 1000.0;
    if (k >= 10) return QString::number(std::llround(k)) + QStringLiteral("к");
    return QString::number(k, 'f', 1).replace(u'.', u',') + QStringLiteral("к");
}

// From 0 up to 60 seconds, whole seconds are shown, truncated: 59.9 gives "59 с". From 60 on,
// rounded minutes are shown: 90 gives 1.5, rounded to "2м".
QString minutesCaption(double seconds) {
    if (seconds >= 0 && seconds < 60)
        return QString::number(static_cast<int>(seconds)) + QStringLiteral(" с");
    return QString::number(std::llround(seconds / 60.0)) + QStringLiteral("м");
}

// The layout starts empty; show() adds the content on every call.
StatisticsWindow::StatisticsWindow(std::shared_ptr<Stats> stats, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint),
      stats_(std::move(stats)) {
    setWindowTitle(QStringLiteral("Статистика"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void StatisticsWindow::show() {
    // The fresh content is built before the old content is removed. deleteLater frees the old
    // widget only once control returns to the event loop.
    QWidget* fresh = buildContent();
    if (content_ != nullptr) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = fresh;
    layout()->addWidget(content_);
    // The size is fixed again after the new content is added, so the content cannot resize the
    // window.
    setFixedSize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    QDialog::show();
    raise();
    activateWindow();
}

QWidget* StatisticsWindow::buildContent() {
    auto* container = new QWidget(this);
    const StatsSummary summary = stats_->summary();
    // The average uses integer division: 1000 characters over 3 dictations gives 333. With no
    // dictations, both averages are 0 instead of a division by zero.
    const int64_t averageCharacters = summary.count > 0 ? summary.characters / summary.count : 0;
    const double averageTranscription =
        summary.count > 0 ? summary.transcriptionSeconds / static_cast<double>(summary.count) : 0;

    auto* stack = new QVBoxLayout(container);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(16);

    stack->addWidget(
        makeLabel(QStringLiteral("Статистика"), systemFont(22, QFont::Bold), QColor(), container),
        0, Qt::AlignLeft);

    cards_ = {
        new CardView(QStringLiteral("Символы"), qs(Format::num(summary.characters)), colors::blue(),
                     container),
        new CardView(QStringLiteral("Диктовки"), qs(Format::num(summary.count)), colors::indigo(),
                     container),
        new CardView(QStringLiteral("Время речи"), qs(Format::hm(summary.seconds)),
                     colors::orange(), container),
        new CardView(QStringLiteral("Транскрипция"),
                     QString::number(averageTranscription, 'f', 2) + QStringLiteral(" с"),
                     colors::green(), container),
    };
    auto* cardsRow = new QWidget(container);
    cardsRow->setFixedWidth(kWidth - 44);
    auto* cardsLayout = new QHBoxLayout(cardsRow);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(12);
    for (CardView* card : cards_)
        cardsLayout->addWidget(card, 1);
    stack->addWidget(cardsRow);

    // One bar is made per bucket returned, in the order the buckets come.
    const std::vector<DailyBucket> buckets = stats_->dailyBuckets(7);
    std::vector<BarChartView::Bar> characterBars;
    std::vector<BarChartView::Bar> speechBars;
    for (const DailyBucket& bucket : buckets) {
        characterBars.push_back({qs(bucket.label), static_cast<double>(bucket.characters),
                                 characterCaption(bucket.characters)});
        speechBars.push_back(
            {qs(bucket.label), bucket.speechSeconds, minutesCaption(bucket.speechSeconds)});
    }
    charactersChart_ = new BarChartView(container);
    charactersChart_->setBars(std::move(characterBars));
    speechChart_ = new BarChartView(container);
    // Days of a few seconds stand against a minute, as their captions say.
    speechChart_->setBars(std::move(speechBars), 60);
    stack->addWidget(chartSection(QStringLiteral("Написанный текст"), QStringLiteral("символы"),
                                  charactersChart_, container));
    stack->addWidget(chartSection(QStringLiteral("Время речи"), QStringLiteral("минуты"),
                                  speechChart_, container));

    footer_ = makeLabel(QStringLiteral("В среднем ") + qs(Format::num(averageCharacters)) +
                            QStringLiteral(" символов за диктовку · с ИИ-обработкой: ") +
                            QString::number(summary.aiCount) + QStringLiteral(" из ") +
                            QString::number(summary.count),
                        systemFont(11), colors::secondaryLabel(), container);
    stack->addWidget(footer_, 0, Qt::AlignLeft);
    stack->addStretch(1);
    return container;
}

QWidget* StatisticsWindow::chartSection(const QString& title, const QString& subtitle,
                                        BarChartView* chart, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(makeLabel(title, systemFont(13, QFont::DemiBold), QColor(), section));
    row->addWidget(makeLabel(subtitle, systemFont(11), colors::secondaryLabel(), section));
    row->addStretch(1);
    stack->addLayout(row);
    // Each chart is moved into its section. Its fixed 676 by 150 size is kWidth minus the 44
    // pixels of margins, and layout() works from these dimensions.
    chart->setParent(section);
    chart->setFixedSize(676, 150);
    stack->addWidget(chart);
    return section;
}

} // namespace halvex::windows
