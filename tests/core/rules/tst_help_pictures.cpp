/*
 * Checks which addresses helpPictureUrl lets a help page load its pictures from, and in what form.
 * Each row of judges_data gives a picture target and a service address, and judges passes both on
 * with a fixed help host and compares the result. An address is expected back when the target ends
 * up on the help host over https or on the service's own origin; the remaining rows expect no
 * picture.
 */
#include "core/rules/help_pictures.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;

class HelpPicturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void judges_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("service");
        // Empty: the picture is not loaded and its alternative text shows.
        QTest::addColumn<QString>("loaded");
        const QString api = u"https://api.plimor.test"_s;
        QTest::newRow("help host") << u"https://help.plimor.test/img/a.png"_s << api
                                   << u"https://help.plimor.test/img/a.png"_s;
        QTest::newRow("help host in capitals")
            << u"https://HELP.plimor.test/a.png"_s << api << u"https://help.plimor.test/a.png"_s;
        QTest::newRow("service origin") << u"https://api.plimor.test/files/a.png"_s << api
                                        << u"https://api.plimor.test/files/a.png"_s;
        QTest::newRow("loopback service over http")
            << u"http://127.0.0.1:4100/files/a.png"_s << u"http://127.0.0.1:4100"_s
            << u"http://127.0.0.1:4100/files/a.png"_s;
        // The port counts as part of the origin: 9 is not 4100, so the same loopback host that
        // passes in the row above is refused here.
        QTest::newRow("service on another port")
            << u"http://127.0.0.1:9/files/a.png"_s << u"http://127.0.0.1:4100"_s << QString();
        QTest::newRow("relative path") << u"img/a.png"_s << api << u"https://help.plimor.test/img/a.png"_s;
        QTest::newRow("absolute path") << u"/img/a.png"_s << api << u"https://help.plimor.test/img/a.png"_s;
        // Resolved from the root of the help host, the leading ".." segments have nothing left to
        // climb and "secret/.." cancels itself, which leaves /img/a.png.
        QTest::newRow("dot segments stay on the host")
            << u"../../secret/../img/a.png"_s << api << u"https://help.plimor.test/img/a.png"_s;
        // Plain http passes above because it matches the service's origin; the help host has no
        // such exception.
        QTest::newRow("http on the help host") << u"http://help.plimor.test/a.png"_s << api << QString();
        QTest::newRow("another host") << u"https://tracker.example/p.gif"_s << api << QString();
        QTest::newRow("host-relative to another host") << u"//tracker.example/p.gif"_s << api << QString();
        QTest::newRow("look-alike host") << u"https://help.plimor.test.example/a.png"_s << api << QString();
        QTest::newRow("user info") << u"https://x@help.plimor.test/a.png"_s << api << QString();
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s << api << QString();
        QTest::newRow("file") << u"file:///etc/passwd"_s << api << QString();
        QTest::newRow("empty") << QString() << api << QString();
    }
    void judges()
    {
        QFETCH(QString, target);
        QFETCH(QString, service);
        QFETCH(QString, loaded);
        // A refusal comes back without a value and is turned into an empty string, so it matches
        // the rows whose last column is empty.
        QCOMPARE(helpPictureUrl(target, u"help.plimor.test"_s, service).value_or(QString()), loaded);
    }
};

PLIMOR_TEST_GUILESS_MAIN(HelpPicturesTest)
#include "tst_help_pictures.moc"
