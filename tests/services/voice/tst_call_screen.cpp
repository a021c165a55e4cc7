// Screen sharing in a mesh call: the preset the call's limits allow, the
// source and sound a share needs, a new share replacing the running one
// (in one step, or ending it first when sound is involved), watching the
// others' screens and the demand each side tells the other, and the scale
// a screen sender applies to fit its preset.

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "front_test_support.h"
#include "screen_call_test_support.h"
#include "services/screen_demand.h"
#include "services/screen_source_scale.h"
#include "support/test_columns.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The text a failed operation gives the screens; empty when it succeeded.
QString screenFailureOf(QCoro::Task<> task)
{
    // The generic clause stands last, because the first matching clause wins and it would
    // otherwise hide the two more exact forms. An argument error reads "name: message", as in
    // "sourceId: Select a screen source", while a platform error gives its bare code.
    try {
        test::await(std::move(task));
    } catch (const ArgumentError &error) {
        return error.name + u": "_s + error.message;
    } catch (const PlatformError &error) {
        return error.code;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// A missing value leaves the key out altogether, so a test can tell "no limit given" from a limit
// that is not understood.
JsonMap screenLimits(const Json &maxScreen)
{
    JsonMap limits;
    if (!maxScreen.isMissing())
        limits.insert(u"max_screen"_s, maxScreen);
    return limits;
}

JsonMap screenSources(std::initializer_list<std::pair<QString, QString>> entries)
{
    JsonMap sources;
    for (const auto &[track, kind] : entries)
        sources.insert(track, kind);
    return sources;
}

// The watched screens of the last media sources message sent on a
// connection's side channel.
std::optional<QStringList> screenWatchSent(const ScreenProgram &program, const QString &connection)
{
    // No message at all gives nullopt, while a message that lists no screens gives an empty list;
    // tests rely on the difference. Only the newest message counts, so an older demand is not
    // visible here.
    const QList<QVariant> texts = program.sentOn(connection, u"text"_s);
    if (texts.isEmpty())
        return std::nullopt;
    const JsonMap message = decodeJson(texts.last().toString().toUtf8()).toMap();
    QStringList watched;
    // A value that is absent or not a list yields a null pointer and leaves the result empty.
    if (const JsonList *list = message[u"screen_watch"].asList())
        for (const Json &screen : *list)
            watched.append(screen.toText());
    return watched;
}

// The measured values sit in their own map under "values", apart from the id and type that other
// entries refer to.
QVariantMap screenReport(const QString &id, const QString &type, const QVariantMap &values)
{
    return QVariantMap{{u"id"_s, id}, {u"type"_s, type}, {u"timestamp"_s, 0.0}, {u"values"_s, values}};
}

// Takes variants, so a row may pass whole numbers, fractions or an unusable value such as -1.
QVariantMap screenSize(const QVariant &width, const QVariant &height)
{
    return QVariantMap{{u"width"_s, width}, {u"height"_s, height}};
}

} // namespace

// Tests drive the call and then look at the recorded platform calls, the messages on the peer
// connection and the offers sent to the service. Failures are set on the program double just
// before the step that should meet them.
class CallScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenCall> _world;

    // Valid only between init and cleanup, as both accessors reach into the world that is replaced
    // for each test.
    P2PCallEngine &call() { return *_world->call; }
    ScreenProgram &program() { return _world->program; }

    // One peer with its side channel open, that speaks the watch protocol
    // unless told otherwise, sharing "far-screen".
    bool peerSharing(bool watchProtocol = true)
    {
        // Each step waits for its effect before the next begins, and the first one that does not
        // come ends the setup with false. Callers wrap it in QVERIFY, since later lines use the
        // peer without checking for it.
        if (!_world->begin({u"1002"_s}))
            return false;
        program().openData(u"pc-1"_s);
        if (!spinUntil([&] { return call().peer(u"1002"_s)->dataOpen; }))
            return false;
        // The media sources go out once the channel opens, and again once
        // the peer's demand is known.
        if (!spinUntil([&] { return program().sentOn(u"pc-1"_s, u"text"_s).size() == 1; }))
            return false;
        // The announcement names the track's kind before the track itself arrives, as a track not
        // announced as a screen does not count as one.
        _world->announce(u"pc-1"_s, screenSources({{u"far-screen"_s, u"screen"_s}}), watchProtocol);
        program().sendTrack(u"pc-1"_s, u"far-screen"_s);
        if (!spinUntil([&] { return call().remoteScreenId(u"1002"_s) == u"far-screen"_s; }))
            return false;
        // Waiting for the second message keeps it from arriving later and upsetting a test that
        // counts messages. A peer without the protocol gets no second one, so there is nothing to
        // wait for.
        return !watchProtocol || spinUntil([&] { return program().sentOn(u"pc-1"_s, u"text"_s).size() == 2; });
    }

private Q_SLOTS:
    // Qt Test runs this before every data row too, so stream numbers, stop revisions and call
    // counts begin afresh each time.
    void init() { _world = std::make_unique<ScreenCall>(); }
    void cleanup() { _world.reset(); }

    // The stored preset is the lower of request and limit. If either is unknown, or the limit is
    // missing, the result is 720p30, even when the other one would allow more.
    void theCallsLimitsCapTheShare_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<Json>("maxScreen");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("frameRate");
        QTest::newRow("capped to the limit") << u"1080p60"_s << Json(u"1080p30"_s) << u"1080p30"_s << 30.0;
        QTest::newRow("no limit allows 720p30") << u"1080p60"_s << Json() << u"720p30"_s << 30.0;
        QTest::newRow("unknown limit") << u"1080p60"_s << Json(u"4k"_s) << u"720p30"_s << 30.0;
        QTest::newRow("unknown request") << u"best"_s << Json(u"1080p60"_s) << u"720p30"_s << 30.0;
        QTest::newRow("within the limit") << u"480p30"_s << Json(u"1080p60"_s) << u"480p30"_s << 30.0;
        QTest::newRow("the top preset") << u"1080p60"_s << Json(u"1080p60"_s) << u"1080p60"_s << 60.0;
    }

    void theCallsLimitsCapTheShare()
    {
        QFETCH(QString, requested);
        QFETCH(Json, maxScreen);
        QFETCH(QString, stored);
        QFETCH(double, frameRate);
        // No peers are needed: the capture and the chosen preset do not depend on a connection.
        QVERIFY(_world->begin({}, screenLimits(maxScreen)));
        test::await(call().share(true, u"screen:1"_s, false, requested));

        QVERIFY(call().sharing());
        QCOMPARE(call().screenQuality(), stored);
        // value(0) gives an empty map if no capture was requested, so the comparisons below fail
        // instead of reading past the end.
        const QVariantMap constraints =
            program().argumentsOf(u"getDisplayMedia"_s).value(0).value(u"constraints"_s).toMap();
        const QVariantMap video = constraints.value(u"video"_s).toMap();
        QCOMPARE(video.value(u"deviceId"_s).toMap().value(u"exact"_s).toString(), u"screen:1"_s);
        const QVariant rate = video.value(u"mandatory"_s).toMap().value(u"frameRate"_s);
        QCOMPARE(rate.typeId(), int(QMetaType::Double));
        QCOMPARE(rate.toDouble(), frameRate);
        // The capture keeps the source's size: the sender scales it.
        QVERIFY(!video.contains(u"width"_s) && !video.value(u"mandatory"_s).toMap().contains(u"maxWidth"_s));
        // Without system audio the key is still sent, with an explicit false.
        QCOMPARE(constraints.value(u"audio"_s), QVariant(false));
    }

    // Covers what is checked before a capture starts: a source that is not blank, a source fit for
    // sound when sound is wanted, and permission to send video.
    void aShareNeedsWhatItAsksFor_data()
    {
        QTest::addColumn<std::optional<QString>>("sourceId");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<bool>("videoAllowed");
        QTest::addColumn<QString>("failure");
        // The part before the colon is the argument's name, put there by screenFailureOf.
        const QString noSource = u"sourceId: Select a screen source"_s;
        const QString noSound = u"Shared audio requires an explicitly selected source"_s;
        QTest::newRow("no source") << std::optional<QString>() << false << true << noSource;
        QTest::newRow("empty source") << std::optional<QString>(u""_s) << false << true << noSource;
        QTest::newRow("blank source") << std::optional<QString>(u"  \t"_s) << false << true << noSource;
        QTest::newRow("sound of an unlisted source")
            << std::optional<QString>(u"window:9"_s) << true << true << noSound;
        // The source is the one other tests share without trouble, so only the missing permission
        // can cause this failure.
        QTest::newRow("video not permitted")
            << std::optional<QString>(u"screen:1"_s) << false << false << u"Video not permitted"_s;
    }

    void aShareNeedsWhatItAsksFor()
    {
        QFETCH(std::optional<QString>, sourceId);
        QFETCH(bool, systemAudio);
        QFETCH(bool, videoAllowed);
        QFETCH(QString, failure);
        QVERIFY(_world->begin({}, JsonMap(), videoAllowed));
        QCOMPARE(screenFailureOf(call().share(true, sourceId, systemAudio)), failure);
        // Nothing was captured, so there is no stream to give back either: the refusal comes
        // before the platform is asked.
        QCOMPARE(program().count(u"getDisplayMedia"_s), 0);
        QVERIFY(!call().sharing());
    }

    // Here the capture itself succeeds but lacks something. Missing sound matters only in the row
    // that asks for it.
    void aCaptureWithoutWhatWasAskedIsStopped_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no sound") << true << true << u"System audio capture unavailable"_s;
        QTest::newRow("no picture") << false << false << u"screen_unavailable"_s;
    }

    void aCaptureWithoutWhatWasAskedIsStopped()
    {
        QFETCH(bool, picture);
        QFETCH(bool, systemAudio);
        QFETCH(QString, failure);
        QVERIFY(_world->begin({u"1002"_s}));
        // Off in both rows, yet harmless for "no picture", which does not ask for sound and so
        // fails for the missing video alone.
        program().displaySound = false;
        if (!picture)
            program().displaySettings.clear();
        // Taken after the peer joined, so the offers of the first negotiation are part of the
        // baseline.
        const int offers = _world->offers();
        QCOMPARE(screenFailureOf(call().share(true, u"window:7"_s, systemAudio)), failure);
        // The stream had been opened by the time the lack was noticed, so the call has to dispose
        // of it; otherwise the desktop would go on being captured with nobody using it.
        QCOMPARE(program().argumentsOf(u"streamDispose"_s).value(0).value(u"streamId"_s).toString(),
                 u"screen-stream-2"_s);
        QVERIFY(!call().sharing());
        QVERIFY(!call().sentScreen());
        // The peer never heard of the attempt, as the check comes before any track is added to a
        // connection.
        QCOMPARE(_world->offers(), offers);
    }

    // A capture the user declined in the desktop's own dialog keeps its
    // code, so that the state ends the attempt silently.
    void aRefusedCaptureLeavesTheShareAsItWas_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("unavailable") << u"screen_unavailable"_s;
        QTest::newRow("declined") << u"capture_declined"_s;
    }

    void aRefusedCaptureLeavesTheShareAsItWas()
    {
        QFETCH(QString, refusal);
        // The limit allows 1080p60, so a quality that stays at 480p30 further down shows that the
        // refused request changed nothing, and not that it was capped.
        QVERIFY(_world->begin({u"1002"_s}, screenLimits(u"1080p60"_s)));
        test::await(call().share(true, u"screen:1"_s, false, u"480p30"_s));
        // Set only once the first share runs, so that just the replacement is refused.
        program().displayRefusal = refusal;
        QCOMPARE(screenFailureOf(call().share(true, u"screen:1"_s, false, u"1080p60"_s)), refusal);
        // The caller gets the refusal from the awaited task; it is not also kept as an error of
        // the call.
        QVERIFY(!call().lastError());
        // The revision counts shares that the call ended by itself, and a refused attempt ends
        // none.
        QCOMPARE(call().screenStopRevision(), 0);
        QVERIFY(call().sharing());
        QCOMPARE(call().screenQuality(), u"480p30"_s);
        QCOMPARE(call().sentScreen()->streamId, u"screen-stream-2"_s);
        // The running share still ends with its capture.
        program().endCapture(call().sentScreen()->videoTrackIds.first());
        QVERIFY(spinUntil([&] { return call().screenStopRevision() == 1; }));
        QVERIFY(!call().sharing());
    }

    // Unlike a refused capture, this failure comes after the new stream was opened and while the
    // connection is being changed, so the old share cannot simply stay: both streams are let go.
    void aFailedReplacementEndsTheShare()
    {
        QVERIFY(_world->begin({u"1002"_s}, screenLimits(u"1080p60"_s)));
        test::await(call().share(true, u"screen:1"_s, false, u"480p30"_s));
        program().failing.insert(u"addTrack"_s);
        QCOMPARE(screenFailureOf(call().share(true, u"window:7"_s, false, u"1080p60"_s)), u"addTrackFailed"_s);
        QVERIFY(!call().sharing());
        QVERIFY(!call().sentScreen());
        // The preset of the failed share is not kept; the one of the last share that worked is.
        QCOMPARE(call().screenQuality(), u"480p30"_s);
        QStringList disposed;
        for (const QVariantMap &arguments : program().argumentsOf(u"streamDispose"_s))
            disposed.append(arguments.value(u"streamId"_s).toString());
        // The order matters as well: the replaced stream goes first, then the new one that could
        // not be added.
        QCOMPARE(disposed, QStringList({u"screen-stream-2"_s, u"screen-stream-3"_s}));
    }

    // Sound on either the old or the new share forces an end and a fresh start, which costs two
    // negotiations. Without sound on both sides the screen is exchanged in one.
    void aNewShareWithSoundEndsTheRunningOneFirst_data()
    {
        QTest::addColumn<bool>("firstSound");
        QTest::addColumn<bool>("secondSound");
        QTest::addColumn<int>("renegotiations");
        QTest::newRow("no sound either time") << false << false << 1;
        QTest::newRow("sound added") << false << true << 2;
        QTest::newRow("sound dropped") << true << false << 2;
    }

    void aNewShareWithSoundEndsTheRunningOneFirst()
    {
        QFETCH(bool, firstSound);
        QFETCH(bool, secondSound);
        QFETCH(int, renegotiations);
        QVERIFY(_world->begin({u"1002"_s}));
        test::await(call().share(true, u"screen:1"_s, firstSound));
        const QString first = call().sentScreen()->streamId;
        // Both baselines are taken after the first share, so only the replacement is measured.
        const int offers = _world->offers();
        _world->notified = 0;

        test::await(call().share(true, u"window:7"_s, secondSound));
        // With a single peer, each renegotiation is one offer, so the difference is the number of
        // steps taken.
        QCOMPARE(_world->offers() - offers, renegotiations);
        QVERIFY(call().sharing());
        // The state follows the new share, so sound that was dropped is no longer shown as shared.
        QCOMPARE(call().localScreenAudio(), secondSound);
        QVERIFY(call().sentScreen()->streamId != first);
        // The first stream disposed of is the replaced one; the new share must not lose its own
        // capture.
        QCOMPARE(program().argumentsOf(u"streamDispose"_s).value(0).value(u"streamId"_s).toString(), first);
        // Ending first shows the share off for a moment.
        QCOMPARE(_world->notified, renegotiations);
    }

    void turningOffStopsTheScreen()
    {
        QVERIFY(_world->begin({u"1002"_s}));
        test::await(call().share(true, u"screen:1"_s));
        const QString stream = call().sentScreen()->streamId;
        const int offers = _world->offers();
        test::await(call().share(false));
        QVERIFY(!call().sharing());
        QVERIFY(!call().localScreenStream());
        QCOMPARE(program().argumentsOf(u"streamDispose"_s).value(0).value(u"streamId"_s).toString(), stream);
        // Removing the screen from the one connection takes one offer. The same count after the
        // second call shows that turning off twice does not negotiate twice.
        QCOMPARE(_world->offers(), offers + 1);
        // Nothing to end: no connection changes.
        test::await(call().share(false));
        QCOMPARE(_world->offers(), offers + 1);
    }

    // The desktop ends a capture (its window closed): only the share that
    // runs on that capture ends, and it counts as a share the call stopped
    // by itself.
    void aCaptureThatEndsByItselfEndsItsShare_data()
    {
        // The column says what happens between the start of the share and the end of its capture;
        // the null text means nothing does.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the running share") << QString() << true;
        QTest::newRow("a share replaced since") << u"replace"_s << false;
        QTest::newRow("a share replaced with sound since") << u"replace with sound"_s << false;
        QTest::newRow("a share turned off") << u"off"_s << false;
    }

    void aCaptureThatEndsByItselfEndsItsShare()
    {
        QFETCH(QString, before);
        QFETCH(bool, ends);
        QVERIFY(_world->begin({u"1002"_s}));
        test::await(call().share(true, u"screen:1"_s));
        const QString stream = call().sentScreen()->streamId;
        // Remembered now, because after a replacement sentScreen describes the new share and the
        // old track's id could no longer be read from it.
        const QString track = call().sentScreen()->videoTrackIds.first();
        // The prefix matches both replacement rows and the suffix decides about sound, so the test
        // covers both the one-step exchange and the end-then-start path.
        if (before.startsWith(u"replace"_s))
            test::await(call().share(true, u"window:7"_s, before.endsWith(u"sound"_s)));
        else if (before == u"off"_s)
            test::await(call().share(false));
        // Holds the replacement in two of the rows and nothing after "off"; the branch further
        // down depends on that.
        const std::optional<LocalMediaStream> running = call().sentScreen();
        _world->notified = 0;

        program().endCapture(track);
        if (ends) {
            // The end reaches the call as an event, so the revision is polled for and the state is
            // checked only afterwards.
            QVERIFY(spinUntil([&] { return call().screenStopRevision() == 1; }));
            QVERIFY(!call().sharing());
            QVERIFY(!call().sentScreen());
            QVERIFY(_world->notified > 0);
            QCOMPARE(program().argumentsOf(u"streamDispose"_s).last().value(u"streamId"_s).toString(), stream);
            QVERIFY(!call().lastError());
            return;
        }
        // A second end, of the share that runs now (if any), comes after the
        // first: once it is through, the first was heard and ignored.
        if (running) {
            program().endCapture(running->videoTrackIds.first());
            QVERIFY(spinUntil([&] { return !call().sharing(); }));
            // Two captures ended and the revision rose by one.
            QCOMPARE(call().screenStopRevision(), 1);
        } else {
            // Nothing is running after "off", so a new share is started just to have a capture
            // whose end can follow the ignored one.
            test::await(call().share(true, u"screen:1"_s));
            const QString next = call().sentScreen()->videoTrackIds.first();
            program().endCapture(next);
            QVERIFY(spinUntil([&] { return !call().sharing(); }));
            QCOMPARE(call().screenStopRevision(), 1);
        }
    }

    // Closing has to clear both directions, the share this side sends and the screens it watches,
    // so the test sets up both first.
    void closingTheCallEndsTheShare()
    {
        QVERIFY(peerSharing());
        test::await(call().share(true, u"screen:1"_s));
        test::await(call().watchScreen(u"far-screen"_s, true));
        const QString stream = call().sentScreen()->streamId;
        test::await(call().close());
        QVERIFY(!call().sharing());
        QVERIFY(!call().sentScreen());
        QVERIFY(call().watchedScreens().isEmpty());
        QStringList disposed;
        for (const QVariantMap &arguments : program().argumentsOf(u"streamDispose"_s))
            disposed.append(arguments.value(u"streamId"_s).toString());
        // Only membership is checked, because closing may dispose of other streams as well, such
        // as the call's own microphone stream.
        QVERIFY(disposed.contains(stream));
        // No capture comes after the end.
        const int captures = program().count(u"captureFrameMemory"_s);
        // The test clock jumps 90 seconds, which makes anything still scheduled on it due at once.
        // The short real wait then lets the event loop run it, so a capture left behind would show
        // in the count.
        _world->service.clock().advance(Milliseconds(90000));
        QTest::qWait(20);
        QCOMPARE(program().count(u"captureFrameMemory"_s), captures);
    }

    // Notices on a peer's data channel are best effort: one that meets the
    // channel closing under it (the peer leaving, the call moving to the
    // SFU) leaves what it announced in place and the call without an error.
    void aNoticeTheChannelRefusesIsNoCallError()
    {
        QVERIFY(peerSharing());
        // Set after the setup, which itself depends on messages getting through.
        program().failing.insert(u"dataChannelSend"_s);
        test::await(call().share(true, u"screen:1"_s));
        // The setup already waited for two messages, so a third recorded send is the refused one.
        // Without this wait the checks could pass before the notice was even tried.
        QVERIFY(spinUntil([&] { return program().argumentsOf(u"dataChannelSend"_s).size() >= 3; }));
        QVERIFY(call().sharing());
        QVERIFY2(!call().lastError(), qPrintable(call().lastError().value_or(QString())));
    }

    void watchingTellsThePeersTheDemand()
    {
        QVERIFY(peerSharing());
        // Counted relative to the setup, whose own messages are already recorded.
        const qsizetype sent = program().sentOn(u"pc-1"_s, u"text"_s).size();

        test::await(call().watchScreen(u"far-screen"_s, true));
        QCOMPARE(call().watchedScreens(), QSet<QString>{u"far-screen"_s});
        QVERIFY(call().watchingScreen(u"far-screen"_s));
        QCOMPARE(program().sentOn(u"pc-1"_s, u"text"_s).size(), sent + 1);
        QCOMPARE(*screenWatchSent(program(), u"pc-1"_s), QStringList{u"far-screen"_s});

        test::await(call().watchScreen(u"far-screen"_s, false));
        QVERIFY(call().watchedScreens().isEmpty());
        // Unwatching is told with an empty list. Had nothing been sent, the last message would
        // still name far-screen.
        QCOMPARE(*screenWatchSent(program(), u"pc-1"_s), QStringList());

        // Refused without a message to anyone being needed: the id belongs to no screen that the
        // call knows of.
        QCOMPARE(screenFailureOf(call().watchScreen(u"nobody-shares-this"_s, true)),
                 u"Screen publication unavailable"_s);
        // A track the peer did not announce as its screen is none.
        program().sendTrack(u"pc-1"_s, u"far-camera"_s);
        // The stream must have arrived before the next check, so that the refusal is due to its
        // kind and not to its absence.
        QVERIFY(spinUntil([&] { return call().peer(u"1002"_s)->videoStreams.size() == 2; }));
        QCOMPARE(screenFailureOf(call().watchScreen(u"far-camera"_s, true)), u"Screen publication unavailable"_s);
        // A refused watch leaves no trace in the set, so it cannot slip into a later demand.
        QVERIFY(call().watchedScreens().isEmpty());
    }

    void aPeerWithoutTheWatchProtocolIsNotTold()
    {
        QVERIFY(peerSharing(false));
        const int offers = _world->offers();
        test::await(call().watchScreen(u"far-screen"_s, true));
        // The watch still holds on this side; the peer is simply not informed.
        QVERIFY(call().watchingScreen(u"far-screen"_s));
        // The media sources sent when the channel opened, and nothing since.
        QCOMPARE(program().sentOn(u"pc-1"_s, u"text"_s).size(), 1);
        // An offer is the other way to carry a demand, and it is not used here either.
        QCOMPARE(_world->offers(), offers);
    }

    void aFirstDemandDuringTheFirstExchangeAddsNoOffer()
    {
        QVERIFY(_world->begin({u"1002"_s}));
        const int offers = _world->offers();
        // The far end's demand arrives before its first description is set
        // (it rides that description): this side's own carries its demand.
        _world->announce(u"pc-1"_s, JsonMap());
        // Waits until the demand was taken in; only from then on could it have caused an offer.
        QVERIFY(spinUntil([&] { return call().peer(u"1002"_s)->screenDemand.known; }));
        // Nothing can be polled for when the expected result is silence, so the event loop gets a
        // moment in which a wrong offer would appear.
        QTest::qWait(20);
        QCOMPARE(_world->offers(), offers);
        QVERIFY(program().sentOn(u"pc-1"_s, u"text"_s).isEmpty());
        QVERIFY(!call().lastError());
    }

    // The two rows lead to the same result, so neither the presence of a channel object nor its
    // absence may decide alone whether a message can be sent.
    void withoutASideChannelTheDemandRidesAnOffer_data()
    {
        QTest::addColumn<bool>("channelKept");
        QTest::newRow("no side channel") << false;
        QTest::newRow("a closed side channel") << true;
    }

    void withoutASideChannelTheDemandRidesAnOffer()
    {
        QFETCH(bool, channelKept);
        QVERIFY(peerSharing());
        // The side channel is closed or gone; the connection was negotiated
        // before.
        const std::shared_ptr<PeerLink> peer = call().peer(u"1002"_s);
        if (!channelKept)
            peer->dataChannel.reset();
        // Applies to both rows: a channel that is kept is still not usable once it is marked as
        // closed.
        peer->dataOpen = false;
        // Marks the first exchange as finished. Before that point a demand adds no offer, because
        // the description still to come carries it, as
        // aFirstDemandDuringTheFirstExchangeAddsNoOffer checks.
        peer->remoteDescriptionSet = true;
        const int offers = _world->offers();
        const qsizetype texts = program().sentOn(u"pc-1"_s, u"text"_s).size();

        test::await(call().watchScreen(u"far-screen"_s, true));
        QCOMPARE(_world->offers(), offers + 1);
        // The message count stays put, so the demand went by the offer alone and not by both ways.
        QCOMPARE(program().sentOn(u"pc-1"_s, u"text"_s).size(), texts);
        const QList<FakeRequest> signals = _world->service.service().requestsTo("POST", ScreenCall::path(u"signal"_s));
        const JsonMap offer = decodeJson(signals.last().body).toMap();
        // The demand is embedded in the offer's SDP text, so the test reads it back with the
        // engine's own parser instead of searching the text.
        const std::optional<JsonMap> sources = P2PCallEngine::sourcesFromSdpLine(offer[u"sdp"].toText());
        QVERIFY(sources);
        QCOMPARE((*sources)[u"screen_watch"], Json(JsonList{u"far-screen"_s}));
    }

    // The viewer chose a person's screen, not a track id, so the watch must move along when the
    // same peer announces another id.
    void aRepublishedScreenKeepsTheWatch()
    {
        QVERIFY(peerSharing());
        test::await(call().watchScreen(u"far-screen"_s, true));
        // The sharer shares again, under a new track.
        _world->announce(u"pc-1"_s, screenSources({{u"far-screen-2"_s, u"screen"_s}}));
        program().sendTrack(u"pc-1"_s, u"far-screen-2"_s);
        // Equality of the whole set shows that the old id was replaced; a leftover far-screen
        // would fail here.
        QVERIFY(spinUntil([&] { return call().watchedScreens() == QSet<QString>{u"far-screen-2"_s}; }));
        // The peer is told the new id as well. An optional without a value never equals a list, so
        // polling goes on if no message has been sent.
        QVERIFY(spinUntil([&] { return screenWatchSent(program(), u"pc-1"_s) == QStringList{u"far-screen-2"_s}; }));
    }

    // After the move, the answers about sharing and watching come from the room's engine and no
    // longer from the mesh state; the test changes the engine's fields and expects the call to
    // follow.
    void onTheRelayServerTheRoomSaysWhatIsShared()
    {
        auto log = std::make_shared<FrontWorld>();
        auto room = std::make_shared<FrontRecordingVoice>(program().messenger(), log, 0);
        log->engines.append(room);
        room->allowsVideo = true;
        _world->relay = room;
        JsonMap token;
        token.insert(u"url"_s, u"wss://sfu.example.com"_s);
        token.insert(u"token"_s, u"relay-token"_s);
        // The token reply has to be in place before the update below, since the move to the relay
        // asks for it.
        _world->service.service().seed("POST", ScreenCall::path(u"sfu-token"_s), FakeReply::json(token));
        // The limit is lower than the preset asked for next, so the mesh share starts capped at
        // 1080p30.
        QVERIFY(_world->begin({}, screenLimits(u"1080p30"_s)));
        test::await(call().share(true, u"screen:1"_s, false, u"1080p60"_s));

        JsonMap moved;
        moved.insert(u"id"_s, u"call-1"_s);
        moved.insert(u"mode"_s, u"sfu"_s);
        call().update(moved);
        QVERIFY(spinUntil([&] { return call().pathLabel() == u"sfu"_s; }));
        // The room shares the same screen now.
        QVERIFY(frontLogOf(*log, u"sfu0"_s).contains(u"share on"_s));
        // The mesh capture is gone although the call still counts as sharing, because the room has
        // taken the screen over.
        QVERIFY(!call().sentScreen());
        QVERIFY(call().sharing());
        // No event is sent: the field alone changes the answer, so the call reads it from the
        // engine each time.
        room->sharesScreen = false;
        QVERIFY(!call().sharing());

        VoicePublication watched;
        watched.sid = u"TR_far"_s;
        watched.screen = true;
        watched.watched = true;
        // A copy that differs only in id and watch flag, so the flag must be what keeps it out of
        // the result.
        VoicePublication unwatched = watched;
        unwatched.sid = u"TR_other"_s;
        unwatched.watched = false;
        VoicePerson person;
        person.id = u"1002"_s;
        person.publications = {watched, unwatched};
        room->people = {person};
        QCOMPARE(call().watchedScreens(), QSet<QString>{u"TR_far"_s});

        test::await(call().close());
        QVERIFY(!call().sharing());
        // Lets go of the room held by the list; the room was itself given this log, so the two
        // should not be left holding each other.
        log->engines.clear();
    }

    // The limits are 32 ids per list and 1 to 128 characters per id, with the protocol given as
    // the number 1. Rows sit on both sides of each limit.
    void aDemandTakesOnlyWellFormedLists_data()
    {
        QTest::addColumn<Json>("protocol");
        QTest::addColumn<Json>("watch");
        QTest::addColumn<bool>("accepted");
        JsonList enough;
        JsonList many;
        for (int i = 0; i < 33; ++i) {
            // The loop runs from 0 to 32: "enough" stops after screen-31 with 32 ids, while "many"
            // also takes screen-32 and has 33.
            if (i < 32)
                enough.append(u"screen-%1"_s.arg(i));
            many.append(u"screen-%1"_s.arg(i));
        }
        QTest::newRow("32 ids") << Json(1) << Json(enough) << true;
        QTest::newRow("33 ids") << Json(1) << Json(many) << false;
        // One bad entry spoils the whole list; the good "a" before it is not taken on its own.
        QTest::newRow("an empty text") << Json(1) << Json(JsonList{u"a"_s, u""_s}) << false;
        QTest::newRow("a number") << Json(1) << Json(JsonList{u"a"_s, 7}) << false;
        QTest::newRow("128 characters") << Json(1) << Json(JsonList{QString(128, u'x')}) << true;
        QTest::newRow("129 characters") << Json(1) << Json(JsonList{QString(129, u'x')}) << false;
        QTest::newRow("not a list") << Json(1) << Json(u"a"_s) << false;
        // This row and the next two have a valid list, so only the protocol value can be the
        // reason for refusing them.
        QTest::newRow("protocol 2") << Json(2) << Json(JsonList{u"a"_s}) << false;
        QTest::newRow("protocol as text") << Json(u"1"_s) << Json(JsonList{u"a"_s}) << false;
        QTest::newRow("no protocol") << Json() << Json(JsonList{u"a"_s}) << false;
    }

    void aDemandTakesOnlyWellFormedLists()
    {
        QFETCH(Json, protocol);
        QFETCH(Json, watch);
        QFETCH(bool, accepted);
        ScreenDemand demand;
        // Gives the demand a known earlier state. No row uses the id "kept", so finding it
        // afterwards means that the new message was not applied.
        demand.accept(JsonMap{{u"screen_watch_protocol"_s, 1}, {u"screen_watch"_s, JsonList{u"kept"_s}}});
        JsonMap message;
        if (!protocol.isMissing())
            message.insert(u"screen_watch_protocol"_s, protocol);
        message.insert(u"screen_watch"_s, watch);
        QCOMPARE(demand.accept(message), accepted);
        // A refused list leaves the demand as it was.
        QCOMPARE(demand.screens.contains(u"kept"_s), !accepted);
    }

    // Walks one demand through its states in order; each step builds on the message accepted
    // before it.
    void aDemandSaysWhatToSend()
    {
        ScreenDemand demand;
        // Before any demand is known everything is sent, even a screen without an id, so a peer
        // that does not speak the protocol still gets the picture.
        QVERIFY(demand.sends(u"screen-1"_s));
        QVERIFY(demand.sends(std::nullopt));
        const JsonMap watching{{u"screen_watch_protocol"_s, 1}, {u"screen_watch"_s, JsonList{u"screen-1"_s}}};
        QVERIFY(demand.accept(watching));
        // The same message again changes nothing and returns false, so false can mean either
        // refused or unchanged.
        QVERIFY(!demand.accept(watching));
        QVERIFY(demand.sends(u"screen-1"_s));
        QVERIFY(!demand.sends(u"screen-2"_s));
        // Once a list is known, a screen without an id can match no entry and is held back.
        QVERIFY(!demand.sends(std::nullopt));
        JsonMap saving = watching.copy();
        saving.insert(u"screen_save_data"_s, true);
        // The watched list is the same as before; the save flag alone counts as a change.
        QVERIFY(demand.accept(saving));
        QVERIFY(demand.saveData);
        // Nobody watching: the screen goes to nobody.
        QVERIFY(demand.accept(JsonMap{{u"screen_watch_protocol"_s, 1}, {u"screen_watch"_s, JsonList()}}));
        QVERIFY(!demand.sends(u"screen-1"_s));
        // The last message did not mention saving data, and the flag went back to off instead of
        // keeping its earlier value.
        QVERIFY(!demand.saveData);
    }

    // The scale is the divisor that makes both sides fit, so the larger of the width and height
    // ratios decides, and it does not go below 1.
    void theSourceIsScaledIntoThePreset_data()
    {
        QTest::addColumn<QVariantMap>("source");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<double>("scale");
        QTest::newRow("1440p under 1080p30") << screenSize(2560, 1440) << u"1080p30"_s << 2560.0 / 1920;
        // The width fits exactly, 1280 / 1280 = 1, but the height gives 800 / 720, about 1.11, so
        // the height decides.
        QTest::newRow("1280x800 under 720p30") << screenSize(1280, 800) << u"720p30"_s << 800.0 / 720;
        QTest::newRow("2160p under 720p30") << screenSize(3840, 2160) << u"720p30"_s << 3.0;
        // Both ratios are below 1, and the result stays at 1: a small source is not enlarged.
        QTest::newRow("smaller than the preset") << screenSize(800, 600) << u"1080p60"_s << 1.0;
        // 720p30 is 1280 by 720, so 2560 / 1280 = 2.
        QTest::newRow("unknown preset counts as 720p30") << screenSize(2560, 1440) << u"8k"_s << 2.0;
    }

    void theSourceIsScaledIntoThePreset()
    {
        QFETCH(QVariantMap, source);
        QFETCH(QString, preset);
        QFETCH(double, scale);
        QHash<QString, QSizeF> remembered;
        // With no statistics and nothing remembered, the size can come only from the capture
        // settings passed last.
        const std::optional<QSizeF> size = screenSourceSize(remembered, u"t"_s, std::nullopt, source);
        QVERIFY(size);
        QCOMPARE(screenScale(*size, screenPreset(preset)), scale);
    }

    // The sources are tried in order: the sender's statistics, then the capture settings, then the
    // size remembered for the track. A source that is ambiguous or unusable is passed over for the
    // next.
    void theSourceSizeComesFromTheSendersStatistics_data()
    {
        QTest::addColumn<std::optional<QVariantList>>("reports");
        QTest::addColumn<std::optional<QVariantMap>>("settings");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QSizeF>("size");
        const QVariantMap source{{u"trackIdentifier"_s, u"t"_s}, {u"width"_s, 2560}, {u"height"_s, 1440}};
        // Belongs to another track and stands in the same statistics, so taking just any media
        // source would give 640 by 480.
        const QVariantMap other{{u"trackIdentifier"_s, u"u"_s}, {u"width"_s, 640}, {u"height"_s, 480}};
        // Names no track, so it can be found only through an outbound entry that refers to its id.
        // Its sizes are fractional numbers, which count just like whole ones.
        const QVariantMap unnamed{{u"width"_s, 3840.0}, {u"height"_s, 2160.0}};
        const QVariantList named{screenReport(u"S1"_s, u"media-source"_s, source),
                                 screenReport(u"S2"_s, u"media-source"_s, other)};
        const QVariantList linked{screenReport(u"O1"_s, u"outbound-rtp"_s, {{u"mediaSourceId"_s, u"S3"_s}}),
                                  screenReport(u"S3"_s, u"media-source"_s, unnamed)};
        const QVariantList unlinked{screenReport(u"S3"_s, u"media-source"_s, unnamed)};
        // Track "t" matches S1 by name with 2560 by 1440, and the outbound entry points to S3 with
        // 3840 by 2160. Neither is preferred, so the settings win.
        const QVariantList twice = named + linked;
        // One usable side is not enough: the height of 1440 is dropped together with the zero
        // width.
        const QVariantList zero{screenReport(u"S1"_s, u"media-source"_s,
                                             {{u"trackIdentifier"_s, u"t"_s}, {u"width"_s, 0}, {u"height"_s, 1440}})};
        // The width is text that could be read as a number, but only real numbers are accepted.
        const QVariantList text{
            screenReport(u"S1"_s, u"media-source"_s,
                         {{u"trackIdentifier"_s, u"t"_s}, {u"width"_s, u"2560"_s}, {u"height"_s, 1440}})};
        const std::optional<QVariantMap> settings = screenSize(1280, 800);
        // An empty optional stands for statistics that could not be read, which differs from a
        // list without a match, though both lead to the settings.
        const std::optional<QVariantList> failed;
        const std::optional<QVariantMap> none;
        QTest::newRow("its own report") << std::optional(named) << settings << false << QSizeF(2560, 1440);
        QTest::newRow("linked by the sender") << std::optional(linked) << settings << false << QSizeF(3840, 2160);
        QTest::newRow("unlinked: the settings") << std::optional(unlinked) << settings << false << QSizeF(1280, 800);
        QTest::newRow("two candidates: the settings") << std::optional(twice) << settings << false << QSizeF(1280, 800);
        QTest::newRow("zero width: the settings") << std::optional(zero) << settings << false << QSizeF(1280, 800);
        QTest::newRow("text width: the settings") << std::optional(text) << settings << false << QSizeF(1280, 800);
        QTest::newRow("statistics failed: the settings") << failed << settings << false << QSizeF(1280, 800);
        QTest::newRow("nothing: the remembered size") << failed << none << true << QSizeF(1920, 1200);
        // A negative width makes the settings unusable, so the search goes on to the remembered
        // size.
        QTest::newRow("unusable settings: the remembered size")
            << failed << std::optional(screenSize(-1, 800)) << true << QSizeF(1920, 1200);
        QTest::newRow("nothing at all") << failed << none << false << QSizeF();
    }

    void theSourceSizeComesFromTheSendersStatistics()
    {
        QFETCH(std::optional<QVariantList>, reports);
        QFETCH(std::optional<QVariantMap>, settings);
        QFETCH(bool, remembered);
        QFETCH(QSizeF, size);
        QHash<QString, QSizeF> known;
        if (remembered)
            known.insert(u"t"_s, QSizeF(1920, 1200));
        // An entry for another track, there to show that a lookup writes under its own id only,
        // even when the statistics also describe "u".
        known.insert(u"u"_s, QSizeF(10, 10));
        const std::optional<QSizeF> found = screenSourceSize(known, u"t"_s, reports, settings);
        // A default QSizeF stands for "not found". The next check works the same way, because
        // looking up a missing key also gives a default size, so the last row proves that nothing
        // was stored.
        QCOMPARE(found.value_or(QSizeF()), size);
        // What was found is remembered for the next time.
        QCOMPARE(known.value(u"t"_s), size);
        QCOMPARE(known.value(u"u"_s), QSizeF(10, 10));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallScreenTest)
#include "tst_call_screen.moc"
