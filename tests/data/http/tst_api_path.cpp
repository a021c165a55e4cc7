#include "data/http/api_path.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class ApiPathTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachSegmentIsEncoded_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("decimal id") << u"1234567890123"_s << u"/channels/1234567890123/messages"_s;
        QTest::newRow("unreserved kept") << u"a-Z_0.9~"_s << u"/channels/a-Z_0.9~/messages"_s;
        QTest::newRow("slash") << u"12/3"_s << u"/channels/12%2F3/messages"_s;
        QTest::newRow("climbing up") << u"../../users/@me"_s << u"/channels/..%2F..%2Fusers%2F%40me/messages"_s;
        QTest::newRow("query") << u"1?limit=1"_s << u"/channels/1%3Flimit%3D1/messages"_s;
        QTest::newRow("fragment") << u"1#x"_s << u"/channels/1%23x/messages"_s;
        QTest::newRow("percent") << u"%2F"_s << u"/channels/%252F/messages"_s;
        QTest::newRow("space and plus") << u"a b+c"_s << u"/channels/a%20b%2Bc/messages"_s;
        QTest::newRow("sub-delimiters") << u"!$&'()*,;=:"_s
                                        << u"/channels/%21%24%26%27%28%29%2A%2C%3B%3D%3A/messages"_s;
        QTest::newRow("non-ASCII as UTF-8") << u"são 日"_s << u"/channels/s%C3%A3o%20%E6%97%A5/messages"_s;
        QTest::newRow("backslash") << u"a\\b"_s << u"/channels/a%5Cb/messages"_s;
        QTest::newRow("current folder") << u"."_s << u"/channels/%2E/messages"_s;
        QTest::newRow("parent folder") << u".."_s << u"/channels/%2E%2E/messages"_s;
        QTest::newRow("three dots") << u"..."_s << u"/channels/.../messages"_s;
        QTest::newRow("empty") << QString() << u"/channels//messages"_s;
    }

    void eachSegmentIsEncoded()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        QCOMPARE(apiPath({u"channels", id, u"messages"}), path);
        QCOMPARE(apiPath(QList<QStringView>{u"channels", id, u"messages"}), path);
    }

    void oneSegment() { QCOMPARE(apiPath({u"users"}), u"/users"_s); }
};

PLIMOR_TEST_GUILESS_MAIN(ApiPathTest)
#include "tst_api_path.moc"
