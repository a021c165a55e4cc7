/*
 * Checks that fonts are registered in two steps: a small set for the first view, then the rest,
 * with a further call adding nothing. Qt's font database belongs to the whole process, so one test
 * runs the steps in order and needs a process in which neither has run. It compares the file names
 * each step reports with the faces Qt then picks, and skips if the family is installed or the
 * fonts were not built.
 */
#include "support/test_main/test_main.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/theme/text_scale.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Directories are dropped, so the checks hold wherever the fonts were built.
QStringList fileNames(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names << QFileInfo(path).fileName();
    names.sort();
    return names;
}

// QFontInfo tells which face Qt matched, not which was asked for, so a weight without its own file
// shows up in the style name.
QFontInfo textFace(int weight)
{
    return QFontInfo(PTextStyle{{u"SourceSans3"_s}, 15, weight, {}}.font(PTextScaler()));
}

} // namespace

// Registration in two steps, as the program starts: this process registers
// nothing before the test does.
class StartupFontsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupFacesFirstThenTheRestOnce()
    {
        if (QFontDatabase::families().contains(u"Source Sans 3"_s))
            QSKIP("Source Sans 3 is installed on this system; nothing is registered for it");
        const FontRegistration startup = registerStartupFonts();
        if (startup.registered.isEmpty())
            QSKIP("The fonts were not built here");

        // The start-up view's text has its face from the first frame on,
        // and the icon faces wait.
        QVERIFY2(fileNames(startup.registered).contains(u"SourceSans3-Regular.ttf"_s),
                 qPrintable(startup.registered.join(u", ")));
        // One weight of the text family is enough at the start; a second file here would mean that
        // the first step loads too much.
        QCOMPARE(startup.registered.filter(u"SourceSans3"_s).size(), 1);
        QVERIFY(!QFontDatabase::families().contains(u"PlimorLine"_s));
        QCOMPARE(textFace(400).family(), u"Source Sans 3"_s);
        // Kept for the comparison after the second step: adding heavier faces must not change what
        // weight 400 resolves to.
        const QString startupStyle = textFace(400).styleName();

        const FontRegistration rest = registerPlimorFonts();
        const QStringList added = fileNames(rest.registered);
        for (const QString &file : {u"PlimorLine.ttf"_s, u"PlimorFill.ttf"_s, u"SourceSans3-SemiBold.ttf"_s,
                                    u"SourceSans3-Bold.ttf"_s, u"SourceSans3-Black.ttf"_s})
            QVERIFY2(added.contains(file), qPrintable(file));
        QVERIFY(!added.contains(u"SourceSans3-Regular.ttf"_s));
        QVERIFY(QFontDatabase::families().contains(u"PlimorLine"_s));
        QVERIFY(QFontDatabase::families().contains(u"PlimorFill"_s));
        // The start-up text keeps its face; the heavier weights have theirs.
        QCOMPARE(textFace(400).styleName(), startupStyle);
        QCOMPARE(textFace(600).styleName(), u"SemiBold"_s);

        // A repeated call reports no files, since those already registered are not taken again.
        QVERIFY(registerPlimorFonts().registered.isEmpty());
    }
};

PLIMOR_TEST_MAIN(StartupFontsTest)
#include "tst_startup_fonts.moc"
