// The per-participant volumes that every engine and the state keep, and the
// JSON form they share in the preferences and the voice options.

#include "core/json/json.h"
#include "services/participant_audio.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace Qt::StringLiterals;

// Every slot builds its own ParticipantAudio, so no case leans on another. Results are read
// through the volume getters and through toJson(), which is where these tests see the remembered
// audible level directly.
class ParticipantAudioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newStoreIsNeutral()
    {
        ParticipantAudio audio;
        QCOMPARE(audio.volume(u"7"_s), 1.0);
        QCOMPARE(audio.streamVolume(u"7"_s), 1.0);
        // All four maps are written even when nothing is stored. The two reads above come first,
        // so a getter that created an entry for an unknown id would fail this comparison.
        const JsonMap empty{{u"volumes"_s, JsonMap()},
                            {u"streams"_s, JsonMap()},
                            {u"audible"_s, JsonMap()},
                            {u"audible_streams"_s, JsonMap()}};
        QCOMPARE(audio.toJson(), empty);
    }

    // The last two columns are what user 7 holds afterwards, also in the row that sets another id.
    void setClampsAndIgnoresNonsense_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("audible");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Each row starts from a user at 0.4 (audible 0.4).
        QTest::newRow("above two") << u"7"_s << 3.0 << 2.0 << 2.0;
        QTest::newRow("negative keeps the audible level") << u"7"_s << -1.0 << 0.0 << 0.4;
        QTest::newRow("zero keeps the audible level") << u"7"_s << 0.0 << 0.0 << 0.4;
        // NaN and infinity are dropped whole, not clamped: infinity leaves 0.4 in place, while the
        // finite 3.0 above becomes 2.0.
        QTest::newRow("not a number") << u"7"_s << nan << 0.4 << 0.4;
        QTest::newRow("infinite") << u"7"_s << inf << 0.4 << 0.4;
        QTest::newRow("empty id") << QString() << 0.9 << 0.4 << 0.4;
    }
    void setClampsAndIgnoresNonsense()
    {
        QFETCH(QString, userId);
        QFETCH(double, value);
        QFETCH(double, volume);
        QFETCH(double, audible);

        ParticipantAudio audio;
        audio.set(u"7"_s, 0.4);
        audio.set(userId, value);
        QCOMPARE(audio.volume(u"7"_s), volume);
        QCOMPARE(audio.toJson()[u"audible"].toMap()[u"7"].toNumber(), audible);
        // An empty id must not become a key. Only the last row can break this; its 0.9 has to
        // vanish.
        QVERIFY(!audio.toJson()[u"volumes"].toMap().contains(u""));
    }

    void toggleMuteRestoresTheLastAudibleLevel()
    {
        ParticipantAudio audio;
        // toggleMute() returns the new volume. User 1 was never set, so it falls from the neutral
        // 1.0 to 0.0 and comes back to 1.0.
        QCOMPARE(audio.toggleMute(u"1"_s), 0.0);
        QCOMPARE(audio.toggleMute(u"1"_s), 1.0);

        audio.set(u"2"_s, 0.4);
        QCOMPARE(audio.toggleMute(u"2"_s), 0.0);
        QCOMPARE(audio.volume(u"2"_s), 0.0);
        QCOMPARE(audio.toggleMute(u"2"_s), 0.4);

        // Streams keep their own levels.
        audio.setStream(u"2"_s, 1.5);
        // The same id is used for voice and stream on purpose: muting the stream must leave the
        // voice at 0.4.
        QCOMPARE(audio.toggleStreamMute(u"2"_s), 0.0);
        QCOMPARE(audio.volume(u"2"_s), 0.4);
        QCOMPARE(audio.toggleStreamMute(u"2"_s), 1.5);
    }

    void loadReadsOnlyWellFormedEntries()
    {
        ParticipantAudio audio;
        // Stored before the load to show that loading replaces the contents and does not merge;
        // afterwards this user reads 1.0 again.
        audio.set(u"old"_s, 0.3);
        // Bad parts are skipped one by one: the text "loud", the list where a map belongs and the
        // unknown key must not stop the good entries from loading. The 9 is a number, so it is
        // clamped to 2.0.
        const Json form = decodeJson(R"({"volumes": {"1": 0, "2": "loud", "3": 0.5, "4": 9},
                                          "streams": {"1": 0.25},
                                          "audible": {"1": 1.5, "5": 0, "6": -2},
                                          "audible_streams": [1],
                                          "other": true})");
        audio.load(form.toMap());

        QCOMPARE(audio.volume(u"old"_s), 1.0);
        QCOMPARE(audio.volume(u"1"_s), 0.0);
        QCOMPARE(audio.volume(u"2"_s), 1.0);
        QCOMPARE(audio.volume(u"3"_s), 0.5);
        QCOMPARE(audio.volume(u"4"_s), 2.0);
        QCOMPARE(audio.streamVolume(u"1"_s), 0.25);
        // User 1 was loaded muted with an audible level of 1.5, so unmuting gives 1.5 and not the
        // neutral 1.0.
        QCOMPARE(audio.toggleMute(u"1"_s), 1.5);

        const JsonMap audible = audio.toJson()[u"audible"].toMap();
        // A remembered level must be above zero, or unmuting would restore silence; the 0 and the
        // -2 are therefore dropped.
        QVERIFY(!audible.contains(u"5"));
        QVERIFY(!audible.contains(u"6"));
        QCOMPARE(audio.voiceVolumes().first().first, u"1"_s);
    }

    void jsonFormRoundTripsInOrder()
    {
        ParticipantAudio audio;
        audio.set(u"9"_s, 0.5);
        // This user goes straight to zero without an audible level, which is why only "9" appears
        // under "audible" below.
        audio.set(u"12"_s, 0.0);
        audio.setStream(u"3"_s, 1.75);
        const JsonMap form = audio.toJson();
        // Sorting the ids as text would put "12" before "9".
        QCOMPARE(form[u"volumes"].toMap().keys(), (QList<QString>{u"9"_s, u"12"_s}));
        QCOMPARE(form[u"audible"].toMap().keys(), QList<QString>{u"9"_s});

        ParticipantAudio loaded;
        // Passing through encoded text also covers the writer and the parser, not just the maps in
        // memory.
        loaded.load(decodeJson(encodeJson(form)).toMap());
        QCOMPARE(loaded.toJson(), form);
        // The JSON form is a copy: changing it changes nothing stored.
        form[u"volumes"].toMap().insert(u"9"_s, 2.0);
        QCOMPARE(audio.volume(u"9"_s), 0.5);
    }
};

PLIMOR_TEST_GUILESS_MAIN(ParticipantAudioTest)
#include "tst_participant_audio.moc"
