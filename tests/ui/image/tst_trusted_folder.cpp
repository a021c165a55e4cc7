// The one folder outside the service a view may take its pictures from:
// what a record may write to reach another host, port or folder through it,
// and what it may write and still be admitted.

#include "support/test_main/test_main.h"
#include "ui/kit/images/image_caches.h"

using namespace plimor;
using namespace Qt::StringLiterals;

class TestTrustedFolder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressesUnderTheFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("url");
        // Empty: refused.
        QTest::addColumn<QString>("admitted");
        const QString site = u"https://wendax.com/"_s;
        const QString logos = u"https://wendax.com/logos/"_s;
        const QString loopback = u"http://127.0.0.1:8080/"_s;

        QTest::newRow("in the folder") << logos << u"https://wendax.com/logos/a.png"_s
                                       << u"https://wendax.com/logos/a.png"_s;
        QTest::newRow("deeper in the folder")
            << logos << u"https://wendax.com/logos/2026/a.png"_s << u"https://wendax.com/logos/2026/a.png"_s;
        QTest::newRow("host in capitals") << site << u"https://WENDAX.com/a.png"_s << u"https://wendax.com/a.png"_s;
        QTest::newRow("https's own port written")
            << site << u"https://wendax.com:443/a.png"_s << u"https://wendax.com:443/a.png"_s;
        QTest::newRow("with a query") << site << u"https://wendax.com/a.png?v=2"_s << u"https://wendax.com/a.png?v=2"_s;

        QTest::newRow("plain http") << site << u"http://wendax.com/a.png"_s << QString();
        QTest::newRow("another scheme") << site << u"ftp://wendax.com/a.png"_s << QString();
        QTest::newRow("a file") << site << u"file:///etc/passwd"_s << QString();
        QTest::newRow("relative") << site << u"/a.png"_s << QString();
        QTest::newRow("scheme-relative") << site << u"//evil.example/a.png"_s << QString();
        QTest::newRow("another host") << site << u"https://evil.example/a.png"_s << QString();
        QTest::newRow("a subdomain") << site << u"https://cdn.wendax.com/a.png"_s << QString();
        QTest::newRow("the host as a prefix") << site << u"https://wendax.com.evil.example/a.png"_s << QString();
        QTest::newRow("the host with a final dot") << site << u"https://wendax.com./a.png"_s << QString();
        QTest::newRow("another port") << site << u"https://wendax.com:8443/a.png"_s << QString();
        QTest::newRow("a user") << site << u"https://someone@wendax.com/a.png"_s << QString();
        QTest::newRow("a user and password") << site << u"https://someone:secret@wendax.com/a.png"_s << QString();
        QTest::newRow("the host as the user") << site << u"https://wendax.com@evil.example/a.png"_s << QString();
        QTest::newRow("an empty user") << site << u"https://@wendax.com/a.png"_s << QString();

        QTest::newRow("a sibling folder") << logos << u"https://wendax.com/other/a.png"_s << QString();
        QTest::newRow("the folder's name as a prefix") << logos << u"https://wendax.com/logos2/a.png"_s << QString();
        QTest::newRow("the folder without its slash") << logos << u"https://wendax.com/logos"_s << QString();
        QTest::newRow("the site's top") << logos << u"https://wendax.com/a.png"_s << QString();
        QTest::newRow("a climb out") << logos << u"https://wendax.com/logos/../secret.png"_s << QString();
        QTest::newRow("a climb out and back") << logos << u"https://wendax.com/logos/../logos/a.png"_s << QString();
        QTest::newRow("a single dot") << logos << u"https://wendax.com/logos/./a.png"_s << QString();
        QTest::newRow("encoded dots") << logos << u"https://wendax.com/logos/%2e%2e/secret.png"_s << QString();
        QTest::newRow("encoded dots in capitals")
            << logos << u"https://wendax.com/logos/%2E%2E/secret.png"_s << QString();
        QTest::newRow("one dot encoded") << logos << u"https://wendax.com/logos/.%2e/secret.png"_s << QString();
        QTest::newRow("an encoded slash and dots")
            << logos << u"https://wendax.com/logos/%2e%2e%2fsecret.png"_s << QString();
        QTest::newRow("the folder's slash encoded") << logos << u"https://wendax.com/logos%2fa.png"_s << QString();

        QTest::newRow("loopback folder") << loopback << u"http://127.0.0.1:8080/a.png"_s
                                         << u"http://127.0.0.1:8080/a.png"_s;
        QTest::newRow("loopback by name")
            << u"http://localhost:8080/"_s << u"http://localhost:8080/a.png"_s << u"http://localhost:8080/a.png"_s;
        QTest::newRow("loopback, IPv6") << u"http://[::1]:8080/"_s << u"http://[::1]:8080/a.png"_s
                                        << u"http://[::1]:8080/a.png"_s;
        QTest::newRow("loopback, another port") << loopback << u"http://127.0.0.1:8081/a.png"_s << QString();
        QTest::newRow("loopback, http's own port") << loopback << u"http://127.0.0.1/a.png"_s << QString();
        QTest::newRow("loopback, https") << loopback << u"https://127.0.0.1:8080/a.png"_s << QString();
        QTest::newRow("loopback, a climb out")
            << u"http://127.0.0.1:8080/assets/"_s << u"http://127.0.0.1:8080/assets/%2e%2e/api/v1/users/@me"_s
            << QString();
        QTest::newRow("http off the loopback") << u"http://wendax.com/"_s << u"http://wendax.com/a.png"_s << QString();
        QTest::newRow("http on another local address")
            << u"http://192.168.1.10/"_s << u"http://192.168.1.10/a.png"_s << QString();

        QTest::newRow("a folder without its slash")
            << u"https://wendax.com/logos"_s << u"https://wendax.com/logos/a.png"_s << QString();
        QTest::newRow("a folder of another scheme") << u"file:///tmp/"_s << u"file:///tmp/a.png"_s << QString();
        QTest::newRow("no folder") << QString() << u"https://wendax.com/a.png"_s << QString();
    }
    void addressesUnderTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, url);
        QFETCH(QString, admitted);
        QCOMPARE(underTrustedFolder(url, folder), admitted);
    }
};

PLIMOR_TEST_MAIN(TestTrustedFolder)

#include "tst_trusted_folder.moc"
