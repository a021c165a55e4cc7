// Probes whose frames are encrypted end to end, in rooms of the SFU double
// that forward each encoded frame untouched, as a real SFU does: those with
// the room's key hear each other, and nobody else hears a tone, the
// double's own ear included.
#include "probe_process.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/test_main/test_main.h"

#include <QColor>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace encrypted_rooms_test {

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Media on a loaded machine is given long.
constexpr int mediaTimeoutMs = 60000;

constexpr int aliceTone = 440;
constexpr int bobTone = 660;

const QString roomKey = u"the room's frame key"_s;

bool near(const QJsonValue &hz, int tone)
{
    return hz.isDouble() && std::abs(hz.toInt() - tone) <= 15;
}

// Whether the probe ever reported hearing the tone.
bool everHeard(const ProbeProcess &probe, int tone)
{
    for (const QJsonObject &event : probe.events)
        if (event.value(u"event"_s) == u"heard"_s)
            for (const QJsonValue &hz : event.value(u"hz"_s).toArray())
                if (near(hz, tone))
                    return true;
    return false;
}

// The state the probe's cryptor for that participant's frames last reported.
QString cryptorState(const ProbeProcess &probe, const QString &identity, const QString &direction)
{
    for (auto it = probe.events.crbegin(); it != probe.events.crend(); ++it)
        if (it->value(u"event"_s) == u"cryptor"_s && it->value(u"identity"_s) == identity &&
            it->value(u"direction"_s) == direction)
            return it->value(u"state"_s).toString();
    return {};
}

// How many received tracks of that one the probe holds.
int tracksFrom(const ProbeProcess &probe, const QString &identity)
{
    int count = 0;
    if (const auto publications = probe.last(u"publications"_s))
        for (const QJsonValue &publication : publications->value(u"publications"_s).toArray())
            count += publication[u"identity"_s] == identity && publication[u"track"_s].toBool();
    return count;
}

// Whether the probe holds a received track of each of these.
bool receivesFrom(const ProbeProcess &probe, const QStringList &identities)
{
    const auto publications = probe.last(u"publications"_s);
    if (!publications)
        return false;
    for (const QString &identity : identities) {
        bool found = false;
        for (const QJsonValue &publication : publications->value(u"publications"_s).toArray())
            found = found || (publication[u"identity"_s] == identity && publication[u"track"_s].toBool());
        if (!found)
            return false;
    }
    return true;
}

// Whether the probe's last look at that one's video showed about this
// colour, or any look did.
bool seesColour(const QJsonObject &seen, QRgb colour)
{
    const QJsonArray rgb = seen.value(u"rgb"_s).toArray();
    // VP8 and the conversions to I420 and back move a channel a little.
    constexpr int tolerance = 24;
    return rgb.size() == 3 && std::abs(rgb[0].toInt() - qRed(colour)) <= tolerance &&
           std::abs(rgb[1].toInt() - qGreen(colour)) <= tolerance &&
           std::abs(rgb[2].toInt() - qBlue(colour)) <= tolerance;
}

QList<QJsonObject> sightings(const ProbeProcess &probe, const QString &identity)
{
    QList<QJsonObject> seen;
    for (const QJsonObject &event : probe.events)
        if (event.value(u"event"_s) == u"seen"_s && event.value(u"identity"_s) == identity)
            seen.append(event);
    return seen;
}

class EncryptedRoomsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(_sfu.start(QString::fromLatin1(QByteArray(32, 'k').toBase64()))); }

    void cleanupTestCase() { _sfu.stop(); }

    void init()
    {
        _roomName = u"encrypted-"_s + QString::fromLatin1(QTest::currentTestFunction());
        QVERIFY(_sfu.setRoomEncoded(_roomName, true));
        _firstEvent = _sfu.events().size();
    }

    // Alice and Bob share the key and hear each other's pitch; Carol, who
    // has no cryptor, decodes their cipher text and hears neither; nor
    // does the double, which decodes what it forwards.
    void onlyTheKeyedHearEachOther()
    {
        ProbeProcess alice(_sfu.url(), token(u"alice"_s), aliceTone, {u"--frame-key"_s, roomKey});
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), bobTone, {u"--frame-key"_s, roomKey});
        ProbeProcess carol(_sfu.url(), token(u"carol"_s), 0);
        QTRY_VERIFY_WITH_TIMEOUT(alice.hears(bobTone), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(bob.hears(aliceTone), mediaTimeoutMs);
        QCOMPARE(cryptorState(alice, u"bob"_s, u"receiver"_s), u"ok"_s);
        QCOMPARE(cryptorState(bob, u"alice"_s, u"receiver"_s), u"ok"_s);
        QCOMPARE(cryptorState(alice, u"alice"_s, u"sender"_s), u"ok"_s);

        QTRY_VERIFY_WITH_TIMEOUT(receivesFrom(carol, {u"alice"_s, u"bob"_s}), mediaTimeoutMs);
        // Some seconds of each one's cipher text through Carol's decoders
        // and the double's ear, which reports once a second.
        const qsizetype keyedHeard = _sfu.events().size();
        for (const QString &identity : {u"alice"_s, u"bob"_s})
            QVERIFY(_sfu.waitForEvent([this, identity, keyedHeard](
                                          const QJsonObject &) { return earReports(identity, keyedHeard).size() >= 3; },
                                      mediaTimeoutMs));
        QTest::qWait(1000);
        QVERIFY(bob.hears(aliceTone));
        QVERIFY(!everHeard(carol, aliceTone));
        QVERIFY(!everHeard(carol, bobTone));
        for (const QJsonObject &event : earReports(u"alice"_s) + earReports(u"bob"_s))
            QVERIFY2(!near(event.value(u"hz"_s), aliceTone) && !near(event.value(u"hz"_s), bobTone),
                     qPrintable(u"the double's ear heard %1 Hz of %2"_s.arg(event.value(u"hz"_s).toInt())
                                    .arg(event.value(u"identity"_s).toString())));
    }

    // Dave, with a wrong key, reports that the frames do not open and
    // hears nothing of them; given the room's key, he hears both soon.
    void aWrongKeyHearsNothingUntilTheRightOne()
    {
        ProbeProcess alice(_sfu.url(), token(u"alice"_s), aliceTone, {u"--frame-key"_s, roomKey});
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), bobTone, {u"--frame-key"_s, roomKey});
        ProbeProcess dave(_sfu.url(), token(u"dave"_s), 0, {u"--frame-key"_s, u"not the room's key"_s});
        QTRY_VERIFY_WITH_TIMEOUT(alice.hears(bobTone), mediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(cryptorState(dave, u"alice"_s, u"receiver"_s) == u"decryptionFailed"_s &&
                                     cryptorState(dave, u"bob"_s, u"receiver"_s) == u"decryptionFailed"_s,
                                 mediaTimeoutMs);
        // A second of frames that do not open.
        QTest::qWait(1000);
        QVERIFY(!everHeard(dave, aliceTone));
        QVERIFY(!everHeard(dave, bobTone));

        dave.tell({{u"cmd"_s, u"key"_s}, {u"key"_s, roomKey}});
        QElapsedTimer keyed;
        keyed.start();
        QTRY_VERIFY_WITH_TIMEOUT(cryptorState(dave, u"alice"_s, u"receiver"_s) == u"ok"_s &&
                                     cryptorState(dave, u"bob"_s, u"receiver"_s) == u"ok"_s && dave.hears(aliceTone) &&
                                     dave.hears(bobTone),
                                 mediaTimeoutMs);
        QVERIFY2(keyed.elapsed() <= 2000, qPrintable(u"heard both after %1 ms"_s.arg(keyed.elapsed())));
    }

    // Alice's camera shows one colour: Bob, with the key, decodes it;
    // Carol, without, decodes nothing that looks like it.
    void aKeyedCameraIsSeenOnlyWithTheKey()
    {
        const QRgb colour = qRgb(0x20, 0x60, 0xc0);
        ProbeProcess alice(_sfu.url(), token(u"alice"_s), 0,
                           {u"--frame-key"_s, roomKey, u"--camera-colour"_s, u"2060c0"_s});
        ProbeProcess bob(_sfu.url(), token(u"bob"_s), 0, {u"--frame-key"_s, roomKey, u"--watch-video"_s});
        ProbeProcess carol(_sfu.url(), token(u"carol"_s), 0, {u"--watch-video"_s});
        QTRY_VERIFY_WITH_TIMEOUT(!sightings(bob, u"alice"_s).isEmpty() &&
                                     seesColour(sightings(bob, u"alice"_s).last(), colour),
                                 mediaTimeoutMs);
        QCOMPARE(cryptorState(bob, u"alice"_s, u"receiver"_s), u"ok"_s);
        // Carol takes the camera too, and then some seconds of it: two key
        // frames at least, where a decoder starts again.
        QTRY_COMPARE_WITH_TIMEOUT(tracksFrom(carol, u"alice"_s), 2, mediaTimeoutMs);
        QTest::qWait(9000);
        QVERIFY(seesColour(sightings(bob, u"alice"_s).last(), colour));
        for (const QJsonObject &seen : sightings(carol, u"alice"_s))
            QVERIFY2(!seesColour(seen, colour), QJsonDocument(seen).toJson(QJsonDocument::Compact).constData());
    }

private:
    QString token(const QString &identity)
    {
        QString name = identity;
        name[0] = name[0].toUpper();
        return _sfu.mint(identity, name, _roomName);
    }

    // What the double's ear reported of this one's audio in this test.
    QList<QJsonObject> earReports(const QString &identity, qsizetype from = -1) const
    {
        QList<QJsonObject> reports;
        const QList<QJsonObject> events = _sfu.events();
        for (qsizetype i = std::max(from, _firstEvent); i < events.size(); ++i)
            if (events[i].value(u"event"_s) == u"heard"_s && events[i].value(u"identity"_s) == identity)
                reports.append(events[i]);
        return reports;
    }

    SfuDoubleProcess _sfu;
    QString _roomName;
    qsizetype _firstEvent = 0;
};

} // namespace encrypted_rooms_test

PLIMOR_TEST_GUILESS_MAIN(encrypted_rooms_test::EncryptedRoomsTest)
#include "tst_encrypted_rooms.moc"
