// Previews of shared screens in a mesh call: while this side shares, a
// still of the screen goes every 45 s to each peer that speaks the watch
// protocol over an open side channel, one pass at a time; what a peer
// sends is kept only for a screen it announces.

#include "screen_call_test_support.h"
#include "services/screen_preview.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

const Milliseconds previewPeriod{45000};

JsonMap previewSources(const QString &screen)
{
    JsonMap sources;
    if (!screen.isEmpty())
        sources.insert(screen, u"screen"_s);
    return sources;
}

QByteArray previewPayload(const QString &screen)
{
    ScreenPreview preview;
    preview.screenId = screen;
    preview.image = compressScreenPreview(QImage::fromData(screenTestFrame(), "PNG")).value_or(QByteArray());
    return preview.encode();
}

} // namespace

class CallScreenPreviewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenCall> _world;

    P2PCallEngine &call() { return *_world->call; }
    ScreenProgram &program() { return _world->program; }
    int captures() const { return _world->program.count(u"captureFrameMemory"_s); }

    // "1002" and "1003" with their side channels open, "1004" without;
    // "1002" and "1004" speak the watch protocol.
    bool threePeers()
    {
        if (!_world->begin({u"1002"_s, u"1003"_s, u"1004"_s}))
            return false;
        program().openData(u"pc-1"_s);
        program().openData(u"pc-2"_s);
        _world->announce(u"pc-1"_s, JsonMap());
        _world->announce(u"pc-2"_s, JsonMap(), false);
        _world->announce(u"pc-3"_s, JsonMap());
        return spinUntil([&] {
            return call().peer(u"1002"_s)->screenDemand.known && call().peer(u"1004"_s)->screenDemand.known &&
                   call().peer(u"1003"_s)->dataOpen && call().peer(u"1003"_s)->sourcesKnown;
        });
    }

    // Moves the clock on by one period and lets the pass run.
    bool nextPeriod(int expectedCaptures)
    {
        if (!spinUntil([&] { return !call().sendingPreviews(); }))
            return false;
        _world->service.clock().advance(previewPeriod);
        return spinUntil([&] { return captures() == expectedCaptures && !call().sendingPreviews(); });
    }

    QList<QVariant> previewsTo(const QString &connection) const
    {
        return _world->program.sentOn(connection, u"binary"_s);
    }

private Q_SLOTS:
    void init()
    {
        _world = std::make_unique<ScreenCall>();
        _world->program.frame = screenTestFrame();
    }
    void cleanup() { _world.reset(); }

    void previewsGoToPeersThatSpeakTheProtocol()
    {
        QVERIFY(threePeers());
        test::await(call().share(true, u"screen:1"_s));
        const QString screen = call().sentScreen()->videoTrackIds.first();
        QVERIFY(spinUntil([&] { return previewsTo(u"pc-1"_s).size() == 1 && !call().sendingPreviews(); }));
        const QVariantMap asked = program().argumentsOf(u"captureFrameMemory"_s).first();
        QCOMPARE(asked.value(u"trackId"_s).toString(), screen);
        QCOMPARE(asked.value(u"preview"_s), QVariant(true));
        const std::optional<ScreenPreview> sent = ScreenPreview::decode(previewsTo(u"pc-1"_s).first().toByteArray());
        QVERIFY(sent);
        QCOMPARE(sent->screenId, screen);
        // Nobody watches the screen: the preview is what tells them of it.
        QVERIFY(previewsTo(u"pc-2"_s).isEmpty());
        QVERIFY(previewsTo(u"pc-3"_s).isEmpty());

        QVERIFY(nextPeriod(2));
        QCOMPARE(previewsTo(u"pc-1"_s).size(), 2);

        // The share ends, and so do the passes.
        test::await(call().share(false));
        _world->service.clock().advance(previewPeriod * 2);
        QTest::qWait(20);
        QCOMPARE(captures(), 2);
        QCOMPARE(previewsTo(u"pc-1"_s).size(), 2);
        QVERIFY(previewsTo(u"pc-3"_s).isEmpty());
    }

    void aPassRunsOneAtATime()
    {
        QVERIFY(threePeers());
        program().holdFrames = true;
        test::await(call().share(true, u"screen:1"_s));
        QVERIFY(spinUntil([&] { return program().heldFrames() == 1; }));
        // A tick while the first pass waits for its frame adds none.
        _world->service.clock().advance(previewPeriod);
        QTest::qWait(20);
        QCOMPARE(captures(), 1);
        program().holdFrames = false;
        program().releaseFrames();
        QVERIFY(spinUntil([&] { return previewsTo(u"pc-1"_s).size() == 1; }));
        QVERIFY(nextPeriod(2));
        QCOMPARE(previewsTo(u"pc-1"_s).size(), 2);
    }

    void aFailedCaptureIsTriedAgainAtTheNextTick()
    {
        QVERIFY(_world->begin({}));
        program().failing.insert(u"captureFrameMemory"_s);
        test::await(call().share(true, u"screen:1"_s));
        QVERIFY(spinUntil([&] { return call().lastError().has_value(); }));
        QVERIFY(call().sharing());
        QVERIFY(nextPeriod(2));
    }

    void aPreviewIsKeptOnlyForAnAnnouncedScreen()
    {
        QVERIFY(_world->begin({u"1002"_s, u"1003"_s}));
        program().openData(u"pc-1"_s);
        program().openData(u"pc-2"_s);
        _world->announce(u"pc-1"_s, previewSources(QString()));
        _world->announce(u"pc-2"_s, previewSources(u"other-screen"_s));
        QVERIFY(spinUntil([&] { return call().peer(u"1003"_s)->sourcesKnown; }));
        program().sendBinary(u"pc-2"_s, previewPayload(u"other-screen"_s));
        QVERIFY(spinUntil([&] { return call().screenPreview(u"1003"_s, u"other-screen"_s).has_value(); }));

        // Not announced yet: dropped on arrival, without a word.
        _world->notified = 0;
        program().sendBinary(u"pc-1"_s, previewPayload(u"far-screen"_s));
        program().sendBinary(u"pc-1"_s, QByteArray("PP\x01\x05nope"));
        QTest::qWait(20);
        QVERIFY(!call().screenPreview(u"1002"_s, u"far-screen"_s));
        QCOMPARE(_world->notified, 0);

        _world->announce(u"pc-1"_s, previewSources(u"far-screen"_s));
        QVERIFY(spinUntil([&] { return call().peer(u"1002"_s)->mediaSources.contains(u"far-screen"_s); }));
        _world->notified = 0;
        program().sendBinary(u"pc-1"_s, previewPayload(u"far-screen"_s));
        QVERIFY(spinUntil([&] { return call().screenPreview(u"1002"_s, u"far-screen"_s).has_value(); }));
        QCOMPARE(_world->notified, 1);
        QVERIFY(ScreenPreview::validPng(*call().screenPreview(u"1002"_s, u"far-screen"_s)));

        // New sources without that screen take its preview away; the other
        // peer's stays.
        _world->announce(u"pc-1"_s, previewSources(u"far-screen-2"_s));
        QVERIFY(spinUntil([&] { return !call().screenPreview(u"1002"_s, u"far-screen"_s).has_value(); }));
        QVERIFY(call().screenPreview(u"1003"_s, u"other-screen"_s));
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallScreenPreviewsTest)
#include "tst_call_screen_previews.moc"
