#pragma once
// The interface speaks Russian whatever the system's locale, and so do the
// texts Qt draws itself: the buttons of message boxes and dialogs, the
// editors' context menus (Undo, Cut, Copy, Paste, Select All), and the like.

#include <memory>

class QTranslator;

namespace halvex::windows {

/// Installs Qt's Russian translation of its own texts (qtbase_ru from Qt's
/// translations folder) into the running application, together with the
/// few standard texts that translation leaves in English. The translation
/// holds while the returned object lives. A missing translation file is
/// logged; Qt's texts then stay English, except for those few.
class QtTranslation {
public:
    QtTranslation();
    ~QtTranslation();
    QtTranslation(const QtTranslation&) = delete;
    QtTranslation& operator=(const QtTranslation&) = delete;

    /// Whether Qt's own Russian translation was found and installed.
    bool loaded() const { return loaded_; }

private:
    std::unique_ptr<QTranslator> qt_;
    std::unique_ptr<QTranslator> gaps_;
    bool loaded_ = false;
};

} // namespace halvex::windows
