/*
 * Checks how client releases are parsed, ordered and read from JSON, how a version reply becomes a
 * status, and which update routes, channels and installer addresses are accepted. The table-driven
 * slots take their rows from the slot of the same name ending in _data. Releases are compared
 * through their labels, with a fixed text for a missing one, so refusals sit in the same tables as
 * successes. Several expectations depend on the build constants for version, platform and web
 * hosts and have to move with them.
 */
#include "core/build_constants.h"
#include "core/version/client_version.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Gives a missing release a text that no label in these tables has, so one string column can
// express both a parsed release and a refusal.
QString labelOf(const std::optional<ClientRelease> &release)
{
    return release ? release->label() : u"null"_s;
}

} // namespace

class ClientVersionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("spaces around") << u"  1.2.3 \n"_s << u"1.2.3+0"_s;
        QTest::newRow("with build") << u"0.3.88+101"_s << u"0.3.88+101"_s;
        QTest::newRow("leading zeros") << u"01.002.3+04"_s << u"1.2.3+4"_s;
        // This is the largest signed 64-bit value, so it must still be read exactly.
        QTest::newRow("largest number") << u"9223372036854775807.0.0"_s << u"9223372036854775807.0.0+0"_s;
        QTest::newRow("two numbers") << u"1.2"_s << u"null"_s;
        QTest::newRow("letter build") << u"1.2.3+b"_s << u"null"_s;
        QTest::newRow("empty build") << u"1.2.3+"_s << u"null"_s;
        QTest::newRow("prefix") << u"v1.2.3"_s << u"null"_s;
        QTest::newRow("four numbers") << u"1.2.3.4"_s << u"null"_s;
        // Twenty digits exceed the signed 64-bit range, and the number must be refused instead of
        // wrapping round.
        QTest::newRow("twenty digits") << u"12345678901234567890.0.0"_s << u"null"_s;
        // U+FF11 is the fullwidth digit one. Unicode counts it as a digit, so the parser has to
        // test for ASCII digits.
        QTest::newRow("non-ASCII digit") << u"\uff11.2.3"_s << u"null"_s;
        QTest::newRow("empty") << QString() << u"null"_s;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(labelOf(ClientRelease::parse(text)), label);
    }

    void order_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("sign");
        // Holds only while the client's own release is above 0.3.88+0, be it through the build
        // number alone.
        QTest::newRow("build counts") << build::clientVersion << u"0.3.88"_s << 1;
        // As text, 0.10.0 would sort before 0.9.9, because 1 comes before 9.
        QTest::newRow("numbers, not text") << u"0.10.0"_s << u"0.9.9"_s << 1;
        QTest::newRow("missing build is 0") << u"1.2.3"_s << u"1.2.3+0"_s << 0;
        QTest::newRow("builds as numbers") << u"1.2.3+2"_s << u"1.2.3+10"_s << -1;
        QTest::newRow("major first") << u"1.0.0"_s << u"0.99.99+99"_s << 1;
    }

    void order()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, sign);
        // Both texts of a row must be readable versions, because the parsed results are
        // dereferenced without a check.
        const int comparison = ClientRelease::parse(left)->compareTo(*ClientRelease::parse(right));
        // Only the sign of the comparison is fixed, not its size: a result of 5 gives 1 - 0 = 1,
        // and -3 gives 0 - 1 = -1.
        QCOMPARE((comparison > 0) - (comparison < 0), sign);
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::newRow("text") << QByteArray("\"0.3.1\"") << u"0.3.1+0"_s;
        QTest::newRow("version and build") << QByteArray("{\"version\":\"0.3.90\",\"build\":7}") << u"0.3.90+7"_s;
        QTest::newRow("negative build") << QByteArray("{\"version\":\"0.3.90\",\"build\":-1}") << u"null"_s;
        // 7.0 equals 7 as a number but is refused, so the decoded JSON has to keep whole and
        // fractional notation apart.
        QTest::newRow("fractional build") << QByteArray("{\"version\":\"0.3.90\",\"build\":7.0}") << u"null"_s;
        QTest::newRow("build as text") << QByteArray("{\"version\":\"0.3.90\",\"build\":\"7\"}") << u"null"_s;
        // The build may stand in the text or in its own field, but with both present neither is
        // preferred.
        QTest::newRow("build twice") << QByteArray("{\"version\":\"0.3.90+1\",\"build\":7}") << u"null"_s;
        // A record must state its build, whereas a plain text without one is read as build 0.
        QTest::newRow("no build") << QByteArray("{\"version\":\"0.3.90\"}") << u"null"_s;
        QTest::newRow("number") << QByteArray("3") << u"null"_s;
    }

    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QCOMPARE(labelOf(ClientRelease::fromJson(decodeJson(json))), label);
    }

    void versionReply_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ClientVersionStatus>("status");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("reason");
        using enum ClientVersionStatus;
        // The reason is trimmed at both ends, and a missing latest does not keep the minimum from
        // deciding.
        QTest::newRow("below minimum") << QByteArray("{\"minimum\":\"0.3.89\",\"reason\":\"  Security fix \"}")
                                       << unsupported << u"0.3.89+0"_s << u"null"_s << u"Security fix"_s;
        QTest::newRow("latest is this one") << QByteArray("{\"minimum\":\"0.3.0\",\"latest\":\"0.3.88+101\"}")
                                            << current << u"0.3.0+0"_s << u"0.3.88+101"_s << QString();
        QTest::newRow("newer exists") << QByteArray("{\"minimum\":\"0.3.0\",\"latest\":\"0.3.89\"}") << outdated
                                      << u"0.3.0+0"_s << u"0.3.89+0"_s << QString();
        // 0.3.88+0 is below the running build, so an older latest release is not offered as an
        // update.
        QTest::newRow("same version, older build") << QByteArray("{\"minimum\":\"0.3.0\",\"latest\":\"0.3.88\"}")
                                                   << current << u"0.3.0+0"_s << u"0.3.88+0"_s << QString();
        QTest::newRow("no latest") << QByteArray("{\"minimum\":\"0.3.0\"}") << current << u"0.3.0+0"_s << u"null"_s
                                   << QString();
        // Being refused at 102 and current at 101 pins the release that replies are judged against
        // to 0.3.88+101. These rows must change together with the client version.
        QTest::newRow("minimum as a record") << QByteArray("{\"minimum\":{\"version\":\"0.3.88\",\"build\":102}}")
                                             << unsupported << u"0.3.88+102"_s << u"null"_s << QString();
        // The latest release is read and kept, but without a minimum it cannot make the client
        // outdated.
        QTest::newRow("latest without minimum")
            << QByteArray("{\"latest\":\"0.3.89\"}") << unknown << u"null"_s << u"0.3.89+0"_s << QString();
        // A reason that is not text becomes empty, and an unreadable minimum counts like a missing
        // one.
        QTest::newRow("unreadable minimum")
            << QByteArray("{\"minimum\":\"soon\",\"reason\":7}") << unknown << u"null"_s << u"null"_s << QString();
        QTest::newRow("a list") << QByteArray("[\"0.3.89\"]") << unknown << u"null"_s << u"null"_s << QString();
    }

    void versionReply()
    {
        QFETCH(QByteArray, json);
        QFETCH(ClientVersionStatus, status);
        QFETCH(QString, minimum);
        QFETCH(QString, latest);
        QFETCH(QString, reason);
        const ClientVersionInfo info = ClientVersionInfo::fromJson(decodeJson(json));
        QCOMPARE(info.status, status);
        QCOMPARE(labelOf(info.minimum), minimum);
        QCOMPARE(labelOf(info.latest), latest);
        QCOMPARE(info.reason, reason);
    }

    void statusNeedsACurrentRelease()
    {
        // A valid release in the second place is not enough to reach a verdict when the first is
        // missing.
        QCOMPARE(evaluateClientVersion(std::nullopt, ClientRelease(0, 1, 0), std::nullopt),
                 ClientVersionStatus::unknown);
    }

    void updateRoutes()
    {
        QCOMPARE(clientUpdateRoute(u"appstore"_s), ClientUpdateRoute::appStore);
        QCOMPARE(clientUpdateRoute(u"site"_s), ClientUpdateRoute::backgroundInstaller);
        // play and web are known version channels, as the next slot shows, yet they have no update
        // route of their own.
        QVERIFY(!clientUpdateRoute(u"play"_s));
        QVERIFY(!clientUpdateRoute(u"web"_s));
        QVERIFY(!clientUpdateRoute(QString()));
        // The literal ties this check to a Linux build, and the next line keeps the constant in
        // step with it.
        QCOMPARE(updatePlatform(), u"linux"_s);
        QCOMPARE(updatePlatform(), build::platform);
    }

    void versionChannels()
    {
        // An accepted channel comes back unchanged, and a refusal would show up as the text null
        // in the failure message.
        for (const QString &channel : {u"site"_s, u"play"_s, u"appstore"_s, u"web"_s})
            QCOMPARE(clientVersionChannel(channel).value_or(u"null"_s), channel);
        QVERIFY(!clientVersionChannel(u"beta"_s));
        // Channel names are matched with case, unlike the installer's file ending further down.
        QVERIFY(!clientVersionChannel(u"Site"_s));
    }

    void installerUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // {host} is the product's web host, {alternate} its alternate host.
        QTest::newRow("package") << u"https://{host}/download/linux/plimor_0.3.89_amd64.deb"_s << true;
        QTest::newRow("upper-case ending") << u"https://{host}/download/linux/Plimor.DEB"_s << true;
        QTest::newRow("alternate host") << u"https://{alternate}/download/linux/plimor.deb"_s << true;
        // 443 is the default port of https, so writing it out names the same server, while 8443
        // names another one.
        QTest::newRow("port 443 written") << u"https://{host}:443/download/linux/plimor.deb"_s << true;
        QTest::newRow("with a query") << u"https://{host}/download/linux/plimor.deb?v=2"_s << true;
        QTest::newRow("plain http") << u"http://{host}/download/linux/plimor.deb"_s << false;
        QTest::newRow("other port") << u"https://{host}:8443/download/linux/plimor.deb"_s << false;
        QTest::newRow("user info") << u"https://me@{host}/download/linux/plimor.deb"_s << false;
        QTest::newRow("fragment") << u"https://{host}/download/linux/plimor.deb#x"_s << false;
        QTest::newRow("windows folder") << u"https://{host}/download/windows/plimor.deb"_s << false;
        QTest::newRow("mac folder and type") << u"https://{host}/download/macos/Plimor.dmg"_s << false;
        QTest::newRow("other installer type") << u"https://{host}/download/linux/plimor.pkg"_s << false;
        // The text begins with the right folder and has the right ending, but it resolves to
        // /evil.deb.
        QTest::newRow("dot segments") << u"https://{host}/download/linux/../../evil.deb"_s << false;
        // %2e%2E decodes to two dots, so this path resolves to /download/evil.deb, outside the
        // linux folder.
        QTest::newRow("encoded dot segment") << u"https://{host}/download/linux/%2e%2E/evil.deb"_s << false;
        // Decoded, this is a/../evil.deb, which would even stay inside the folder. The encoded
        // slash is refused all the same.
        QTest::newRow("encoded slash") << u"https://{host}/download/linux/a/..%2Fevil.deb"_s << false;
        QTest::newRow("foreign host") << u"https://downloads.example.com/download/linux/plimor.deb"_s << false;
        // The host begins with the product's name but belongs to another domain, so hosts have to
        // be compared whole and not by prefix.
        QTest::newRow("look-alike host") << u"https://{host}.example.com/download/linux/plimor.deb"_s << false;
    }

    void installerUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QString text = url;
        // The placeholders are filled in before QUrl sees the text, because braces are not valid
        // in a host name.
        text.replace(u"{host}"_s, build::webHost).replace(u"{alternate}"_s, build::webAlternateHost);
        QCOMPARE(installerUrlAllowed(QUrl(text)), allowed);
    }
};

PLIMOR_TEST_GUILESS_MAIN(ClientVersionTest)
#include "tst_client_version.moc"
