#pragma once

#include "support/test_main/test_main.h"
#include "ui/kit/theme/fonts.h"

#include <QApplication>
#include <QTest>

// A widget test's main: the offscreen platform (no display needed), the
// client's fonts registered as at start-up.
#define PLIMOR_UI_TEST_MAIN(TestClass)                                                                                 \
    PLIMOR_TEST_ENTRY(+[](int argc, char **argv) {                                                                     \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        QApplication app(argc, argv);                                                                                  \
        plimor::registerPlimorFonts();                                                                                 \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    })

// The rows of a gallery: both themes, three languages, two text sizes, each
// row named "<theme>-<language>-<size>" as its pictures are.
inline void addGalleryRows()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("large");
    for (bool dark : {true, false})
        for (const char *language : {"en", "pt", "ja"})
            for (bool large : {false, true})
                QTest::addRow("%s-%s-%s", dark ? "dark" : "light", language, large ? "large" : "normal")
                    << dark << QString::fromLatin1(language) << large;
}
