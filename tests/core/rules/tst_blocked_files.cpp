/*
 * Checks which attachment names count as executable, judged by the name alone. White space around
 * the name, trailing full stops and anything after a colon must not hide the last extension, and
 * an extension inside the name must not trigger a match.
 */
#include "core/rules/blocked_files.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class BlockedFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void executable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("blocked");

        QTest::newRow("upper-case extension") << u"Setup.BAT"_s << true;
        QTest::newRow("trailing full stop") << u"run.js."_s << true;
        QTest::newRow("trailing spaces") << u"tool.ps1   "_s << true;
        // Dots and spaces have to be stripped as one set: removing dots and then spaces, once
        // each, would leave "x.cmd ." and miss the extension.
        QTest::newRow("trailing dots and spaces mixed") << u"x.cmd . ."_s << true;
        QTest::newRow("leading white space") << u"\t install.msi"_s << true;
        // The part before the colon decides, so this is judged as note.vbs, and report.pdf:hidden
        // below as a pdf.
        QTest::newRow("alternate data stream") << u"note.vbs:Zone.Identifier"_s << true;
        QTest::newRow("empty stream name") << u"lib.jar:"_s << true;
        QTest::newRow("screensaver") << u"photo.scr"_s << true;
        QTest::newRow("extension only") << u".js"_s << true;

        QTest::newRow("inner extension") << u"archive.jar.txt"_s << false;
        QTest::newRow("windows program") << u"app.exe"_s << false;
        QTest::newRow("longer extension") << u"data.json"_s << false;
        QTest::newRow("no full stop") << u"notjs"_s << false;
        QTest::newRow("stream after another extension") << u"report.pdf:hidden"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void executable()
    {
        QFETCH(QString, name);
        QFETCH(bool, blocked);
        QCOMPARE(executableAttachment(name), blocked);
    }
};

PLIMOR_TEST_GUILESS_MAIN(BlockedFilesTest)
#include "tst_blocked_files.moc"
