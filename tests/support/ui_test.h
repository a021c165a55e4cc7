#pragma once

#include "support/test_main/test_main.h"
#include "ui/design/fonts.h"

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
