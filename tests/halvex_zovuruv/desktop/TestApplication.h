#pragma once
// The one Qt application object of the desktop test program: every test
// file that needs widgets or the clipboard calls application(), and the
// first call makes it. It is never destroyed: taking it down among the
// static destructors at exit crashes.

#include <QApplication>

namespace zvtest {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "halvex_desktop_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QCoreApplication::instance()
                                   ? static_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

} // namespace zvtest
