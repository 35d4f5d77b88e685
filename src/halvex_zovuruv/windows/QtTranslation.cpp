#include "halvex_zovuruv/windows/QtTranslation.h"

#include "halvex_zovuruv/core/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace halvex::windows {

namespace {

/// The standard texts Qt's Russian translation keeps in Latin letters: the
/// OK button of message boxes and dialogs, which a Russian desktop labels
/// "ОК" in Cyrillic. Everything else falls through to Qt's translation.
class RussianGaps final : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        if (!context || !sourceText) return {};
        const QByteArray where(context);
        if (where != "QPlatformTheme" && where != "QGnomeTheme") return {};
        const QByteArray text(sourceText);
        if (text == "OK") return QStringLiteral("ОК");
        if (text == "&OK") return QStringLiteral("&ОК");
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

QtTranslation::QtTranslation() : qt_(std::make_unique<QTranslator>()), gaps_(new RussianGaps) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    loaded_ = qt_->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder);
    if (loaded_)
        QCoreApplication::installTranslator(qt_.get());
    else
        Log::write("Qt's Russian translation (qtbase_ru.qm) is missing in " + folder.toStdString() +
                   "; Qt's own texts stay English");
    // Installed last, so it is asked first; it answers only for its gaps.
    QCoreApplication::installTranslator(gaps_.get());
}

QtTranslation::~QtTranslation() {
    QCoreApplication::removeTranslator(gaps_.get());
    if (loaded_) QCoreApplication::removeTranslator(qt_.get());
}

} // namespace halvex::windows
