/*
 * Checks reading a LiveScene from JSON, changing it with copyWith and writing it back, plus the
 * colour matrix, stream tags, quality labels and bitrate counter that go with it. Scene fields are
 * read leniently: a bad value is clamped, dropped or replaced by its default. Tags typed for a
 * stream are read strictly and throw FormatError instead. Bitrate samples depend on their order,
 * since a count is measured against the one before it.
 */
#include "core/models/live_scene.h"
#include "support/test_main/test_main.h"

#include "core/format_error.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

LiveScene read(const char *json)
{
    return LiveScene::fromJson(decodeJson(QByteArray(json)).toMap());
}

} // namespace

class LiveSceneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingClampsAndFallsBack()
    {
        const LiveScene scene = read("{\"width\":0.9,\"x\":0.5,\"y\":-1,\"zoom\":0.5,\"saturation\":\"1.5\","
                                     "\"brightness\":9,\"shape\":\"hexagon\",\"border\":null,\"include_host\":0,"
                                     "\"mirror\":1,\"image\":\"Aurora\"}");
        // Width is limited first, to 0.65, and x may then reach 1 - 0.65 = 0.35; the raw width of
        // 0.9 would have left just 0.1. QCOMPARE allows doubles a tiny relative difference, so the
        // subtraction need not be exact.
        QCOMPARE(scene.width, 0.65);
        QCOMPARE(scene.x, 0.35);
        QCOMPARE(scene.y, 0.0);
        QCOMPARE(scene.zoom, 1.0);
        QCOMPARE(scene.saturation, 1.0);
        QCOMPARE(scene.brightness, 1.5);
        QCOMPARE(scene.kind, LiveSceneKind::game);
        QCOMPARE(scene.shape, LiveCameraShape::rounded);
        QCOMPARE(scene.guests, LiveGuestLayout::custom);
        // Null, 0 and 1 are not booleans, so these three fields take their defaults: true, true
        // and false.
        QVERIFY(scene.border);
        QVERIFY(scene.includeHost);
        QVERIFY(!scene.mirror);
        QVERIFY(scene.image.isEmpty());
        QCOMPARE(read("{\"border\":false,\"include_host\":false}").includeHost, false);
        QCOMPARE(read("{}"), LiveScene());
        QCOMPARE(liveDisplayName(LiveSceneKind::away), u"LiveSceneKind.away"_s);
    }

    void textKeepsWholeCharacters()
    {
        QString text;
        // The 130 characters take two code units each, 260 together. The limit of 240 units falls
        // after 120 whole characters, so the last unit is the second half of a pair.
        for (int i = 0; i < 130; ++i)
            text += QString::fromUcs4(U"\U0001F600", 1);
        const LiveScene scene = LiveScene::fromJson(JsonMap{{u"text"_s, text}});
        QCOMPARE(scene.text.size(), 240);
        QVERIFY(scene.text.at(239).isLowSurrogate());
    }

    void sceneTags()
    {
        // Trimming makes the second "fps" a repeat. The empty text, the number and the
        // 25-character text are dropped, and the limit of five is full before d and e. FPS stays
        // beside fps because case counts here, unlike in parseLiveTags.
        const LiveScene scene =
            LiveScene::fromJson(JsonMap{{u"tags"_s, JsonList{u" fps "_s, u"fps"_s, u""_s, 7, QString(25, u'x'), u"a"_s,
                                                             u"b"_s, u"FPS"_s, u"c"_s, u"d"_s, u"e"_s}}});
        QCOMPARE(scene.tags, (QStringList{u"fps"_s, u"a"_s, u"b"_s, u"FPS"_s, u"c"_s}));
    }

    void copyWithReappliesLimits()
    {
        const LiveScene moved = LiveScene().copyWith({.width = 0.6});
        QCOMPARE(moved.width, 0.6);
        QCOMPARE(moved.x, 0.4);
        const LiveScene tagged = read("{\"tags\":[\"one\"]}").copyWith({.kind = LiveSceneKind::away, .zoom = 5});
        QCOMPARE(tagged.tags, QStringList{u"one"_s});
        QCOMPARE(tagged.kind, LiveSceneKind::away);
        QCOMPARE(tagged.zoom, 3.0);
        QCOMPARE(LiveScene::fromJson(tagged.toJson()), tagged);
    }

    void roomMetadata_data()
    {
        QTest::addColumn<std::optional<QString>>("metadata");
        QTest::addColumn<bool>("read");
        const QString scene = u"{\"plimor_studio\":{\"v\":1.0,\"kind\":\"camera\"}}"_s;
        QTest::newRow("version 1") << std::optional(scene) << true;
        // With n units in scene, the closing brace moves behind the padding: (n - 1) + (4096 - n)
        // + 1 = 4096. The text is complete JSON only when read to its very end.
        QTest::newRow("4096 code units") << std::optional(scene.left(scene.size() - 1) +
                                                          QString(4096 - scene.size(), u' ') + u'}')
                                         << true;
        QTest::newRow("4097 code units") << std::optional(scene + QString(4097 - scene.size(), u' ')) << false;
        QTest::newRow("version 2") << std::optional(u"{\"plimor_studio\":{\"v\":2}}"_s) << false;
        QTest::newRow("version as text") << std::optional(u"{\"plimor_studio\":{\"v\":\"1\"}}"_s) << false;
        QTest::newRow("studio as list") << std::optional(u"{\"plimor_studio\":[1]}"_s) << false;
        QTest::newRow("not JSON") << std::optional(u"{plimor"_s) << false;
        QTest::newRow("absent") << std::optional<QString>() << false;
    }

    void roomMetadata()
    {
        QFETCH(std::optional<QString>, metadata);
        QFETCH(bool, read);
        const std::optional<LiveScene> scene = LiveScene::fromRoomMetadata(metadata);
        QCOMPARE(scene.has_value(), read);
        if (scene)
            QCOMPARE(scene->kind, LiveSceneKind::camera);
    }

    void colorMatrix()
    {
        const std::array<double, 20> identity = LiveScene().colorMatrix();
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 5; ++column)
                QCOMPARE(identity[row * 5 + column], row == column ? 1.0 : 0.0);
        const std::array<double, 20> grey = LiveScene().copyWith({.brightness = 0.5, .saturation = 0}).colorMatrix();
        // Without saturation the channels mix by their share of brightness perception, here scaled
        // by 0.5. Indices 0, 6 and 12 lie on the diagonal of the rows of five; 18, the alpha
        // entry, is not scaled.
        QCOMPARE(grey[0], 0.2126 * 0.5);
        QCOMPARE(grey[6], 0.7152 * 0.5);
        QCOMPARE(grey[12], 0.0722 * 0.5);
        QCOMPARE(grey[18], 1.0);
    }

    void streamTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags"); // empty with refused: throws
        QTest::addColumn<bool>("refused");
        QTest::newRow("case repeats") << u"Speedrun, speedrun , SPEEDRUN"_s << QStringList{u"Speedrun"_s} << false;
        QTest::newRow("eleven tags") << u"a,b,c,d,e,f,g,h,i,j,k"_s << QStringList() << true;
        // J repeats j, so ten tags remain: the limit is applied after repeats are removed.
        QTest::newRow("eleven with a case repeat")
            << u"a,b,c,d,e,f,g,h,i,j,J"_s
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s, u"i"_s, u"j"_s} << false;
        QTest::newRow("tab inside") << u"good,ba\td"_s << QStringList() << true;
        QTest::newRow("only separators") << u" , ,, "_s << QStringList() << false;
        QTest::newRow("25 characters") << QString(25, u'x') << QStringList() << true;
        // These 24 characters are 48 code units, so the limit counts characters, not units.
        QTest::newRow("24 wide characters") << QString::fromUcs4(U"\U0001F600", 1).repeated(24)
                                            << QStringList{QString::fromUcs4(U"\U0001F600", 1).repeated(24)} << false;
    }

    void streamTags()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        QFETCH(bool, refused);
        if (refused) {
            try {
                parseLiveTags(text);
                QFAIL("accepted");
            } catch (const FormatError &error) {
                QCOMPARE(error.message(), u"live_tags"_s);
            }
            return;
        }
        QCOMPARE(parseLiveTags(text), tags);
    }

    void qualityLabels()
    {
        // Wraps the key in angle brackets, so the result shows which key was looked up.
        const auto t = [](const QString &key) { return u"<"_s + key + u">"_s; };
        QCOMPARE(liveQualityLabel(LiveQuality::balanced, t), u"720p · 30 FPS · 2500 kbps"_s);
        QCOMPARE(liveQualityLabel(LiveQuality::motion, t), u"1080p · 60 FPS · 6000 kbps"_s);
        QCOMPARE(liveQualityLabel(LiveQuality::automatic, t), u"<liveQualityAuto>"_s);
    }

    void bitrate()
    {
        LiveHealthCounter counter;
        const QDateTime start(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
        QVERIFY(!counter.sample({{u"video"_s, 1'000'000}}, start));
        // 500,000 more bytes in 2 seconds are 4,000,000 bits, or 2,000,000 a second. The first
        // sample had no earlier one to compare with and gave nothing.
        QCOMPARE(counter.sample({{u"video"_s, 1'500'000}}, start.addSecs(2)), std::optional(2'000'000.0));
        // A restarted stream adds nothing and starts a new baseline.
        QVERIFY(!counter.sample({{u"video"_s, 10}}, start.addSecs(3)));
        // No time has passed, so there is no rate, but 20 still becomes the new baseline.
        QVERIFY(!counter.sample({{u"video"_s, 20}}, start.addSecs(3)));
        // (1020 - 20) * 8 over one second gives 8000. Audio is new and adds nothing yet; counting
        // its 5 bytes would give 8040.
        QCOMPARE(counter.sample({{u"video"_s, 1020}, {u"audio"_s, 5}}, start.addSecs(4)), std::optional(8000.0));
        QVERIFY(!counter.sample({{u"audio"_s, -1}}, start.addSecs(5)));
        // The negative count before this one does not serve as a baseline, so 100 has nothing to
        // be measured against.
        QVERIFY(!counter.sample({{u"audio"_s, 100}}, start.addSecs(6)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(LiveSceneTest)
#include "tst_live_scene.moc"
