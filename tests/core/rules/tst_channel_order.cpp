/*
 * Checks the order in which a guild's channels are listed and that the listed channels share the
 * guild's records. A table of JSON channel lists is decoded, wrapped in a guild record and
 * ordered, and the resulting ids are compared with the expected ones. The second check builds its
 * record by hand, because it must keep a handle on the channel it changes later.
 */
#include "core/rules/channel_order.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

class ChannelOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void orderedChannels_data()
    {
        // Each channel is "id" or "id:type" or "id:type:parent"; the
        // expected order lists ids.
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no categories keeps list order")
            << QByteArray(R"([{"id":"3"},{"id":"1","type":"voice"},{"id":"2","type":"forum"}])")
            << QStringList{u"3"_s, u"1"_s, u"2"_s};
        // Channel 1 has no parent, so it moves ahead of category 10. Channel 12 is listed after
        // category 20 but still joins 11 under 10.
        QTest::newRow("top channels first, then each category with its own")
            << QByteArray(R"([{"id":"10","type":"category"},{"id":"11","parent_id":"10"},{"id":"1"},
                             {"id":"20","type":"category"},{"id":"21","parent_id":"20","type":"voice"},
                             {"id":"12","parent_id":"10"}])")
            << QStringList{u"1"_s, u"10"_s, u"11"_s, u"12"_s, u"20"_s, u"21"_s};
        // 99 names nothing and 11 is no category, so 5 and 6 both go ahead of category 10.
        QTest::newRow("a parent that is no category counts as none")
            << QByteArray(R"([{"id":"10","type":"category"},{"id":"11","parent_id":"10"},
                             {"id":"5","parent_id":"99"},{"id":"6","parent_id":"11"}])")
            << QStringList{u"5"_s, u"6"_s, u"10"_s, u"11"_s};
        QTest::newRow("categories keep list order, not position")
            << QByteArray(R"([{"id":"20","type":"category","position":2},{"id":"10","type":"category","position":1},
                             {"id":"11","parent_id":"10"},{"id":"21","parent_id":"20"}])")
            << QStringList{u"20"_s, u"21"_s, u"10"_s, u"11"_s};
        QTest::newRow("ids compared as text, numbers included")
            << QByteArray(R"([{"id":10,"type":"category"},{"id":"11","parent_id":10},{"id":"12","parent_id":"10"}])")
            << QStringList{u"10"_s, u"11"_s, u"12"_s};
        QTest::newRow("an empty category stays")
            << QByteArray(R"([{"id":"10","type":"category"},{"id":"1"}])") << QStringList{u"1"_s, u"10"_s};
        // The category without id yields an empty id, which a null or empty parent must not match.
        QTest::newRow("no parent never joins a category without id")
            << QByteArray(R"([{"type":"category"},{"id":"1"},{"id":"2","parent_id":null},{"id":"3","parent_id":""}])")
            << QStringList{u"1"_s, u"2"_s, u"3"_s, u""_s};
        QTest::newRow("a doubled category lists its channels once")
            << QByteArray(
                   R"([{"id":"10","type":"category"},{"id":"11","parent_id":"10"},{"id":"10","type":"category"}])")
            << QStringList{u"10"_s, u"11"_s, u"10"_s};
        QTest::newRow("no channel list") << QByteArray("null") << QStringList{};
    }
    void orderedChannels()
    {
        QFETCH(QByteArray, channels);
        QFETCH(QStringList, expected);
        const Guild guild(JsonMap{{u"id"_s, u"g"_s}, {u"channels"_s, decodeJson(channels)}});
        QStringList ids;
        // The namespace is needed: inside this class the plain name finds the slot, which takes no
        // arguments.
        for (const Channel &channel : plimor::orderedChannels(guild))
            ids.append(channel.id());
        QCOMPARE(ids, expected);
    }

    void sharesTheServersRecords()
    {
        // A change made in place on the server's own records shows in the
        // ordered list.
        JsonMap channel{{u"id"_s, u"1"_s}};
        const Guild guild(JsonMap{{u"id"_s, u"g"_s}, {u"channels"_s, JsonList{channel}}});
        const QList<Channel> ordered = plimor::orderedChannels(guild);
        QCOMPARE(ordered.size(), 1);
        // The guild was built before this insert, so the topic shows up below only if neither the
        // list nor the guild made its own copy.
        channel.insert(u"topic"_s, u"news"_s);
        QCOMPARE(ordered.first().record()[u"topic"], Json(u"news"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(ChannelOrderTest)
#include "tst_channel_order.moc"
