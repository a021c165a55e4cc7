// One camera or screen publication at a time, and "off" requests that
// outrank a publication still in flight.

#include "services/source_publication_gate.h"
#include "services/voice/voice_engine.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Returns the refusal text, or an empty text when the gate accepted. An accepted call leaves the
// slot taken and drops the ticket, so the caller can inspect the gate but cannot finish that
// publication. Exceptions of other types pass through and fail the test.
QString gateRefusal(SourcePublicationGate &gate, int count, int limit, SourceKind kind)
{
    try {
        gate.begin(count, limit, kind);
    } catch (const VoiceStateError &error) {
        return error.text();
    }
    return {};
}

} // namespace

class SourcePublicationGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void begin_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<QString>("refusal");

        const QString limit = u"Publication limit reached"_s;
        const QString busy = u"Publication already in progress"_s;
        QTest::newRow("first of one") << false << 0 << 1 << SourceKind::Camera << QString();
        // The count is what is already published and must be below the limit: 1 of 2 passes, while
        // 1 of 1 in the next row is refused.
        QTest::newRow("second of two") << false << 1 << 2 << SourceKind::Screen << QString();
        QTest::newRow("one of one already") << false << 1 << 1 << SourceKind::Camera << limit;
        QTest::newRow("more than the limit") << false << 3 << 2 << SourceKind::Screen << limit;
        QTest::newRow("limit zero") << false << 0 << 0 << SourceKind::Screen << limit;
        QTest::newRow("negative limit") << false << 0 << -1 << SourceKind::Camera << limit;
        // A camera in flight holds the slot for screens too, and the busy
        // slot is told before the limit.
        QTest::newRow("screen while a camera runs") << true << 0 << 1 << SourceKind::Screen << busy;
        QTest::newRow("busy over the limit") << true << 5 << 1 << SourceKind::Camera << busy;
    }
    void begin()
    {
        QFETCH(bool, busy);
        QFETCH(int, count);
        QFETCH(int, limit);
        QFETCH(SourceKind, kind);
        QFETCH(QString, refusal);

        SourcePublicationGate gate;
        // Zero of one fits, so this takes the slot and the call under test meets a busy gate.
        if (busy)
            gate.begin(0, 1, SourceKind::Camera);
        QCOMPARE(gateRefusal(gate, count, limit, kind), refusal);
        // An accepted publication occupies the gate with its own kind. Refused rows skip this,
        // since their gate may be empty.
        if (refusal.isEmpty())
            QCOMPARE(gate.active()->kind, kind);
    }

    void ticketStaysCurrent_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("slotFree");

        QTest::newRow("nothing") << u"nothing"_s << true << false;
        // Cancelling makes the ticket stale but does not free the slot. The publication in flight
        // still has to call finish before another can begin.
        QTest::newRow("its kind cancelled") << u"cancel camera"_s << false << false;
        QTest::newRow("the other kind cancelled") << u"cancel screen"_s << true << false;
        QTest::newRow("finished") << u"finish"_s << false << true;
        // A later publication of the same generation is not the old one.
        QTest::newRow("finished and begun again") << u"again"_s << false << false;
    }
    void ticketStaysCurrent()
    {
        QFETCH(QString, after);
        QFETCH(bool, current);
        QFETCH(bool, slotFree);

        SourcePublicationGate gate;
        const SourcePublicationTicket ticket = gate.begin(0, 1, SourceKind::Camera);
        if (after == u"cancel camera")
            gate.cancel(SourceKind::Camera);
        else if (after == u"cancel screen")
            gate.cancel(SourceKind::Screen);
        else if (after == u"finish")
            gate.finish(ticket);
        else if (after == u"again") {
            // The slot must be freed first, or the begin on the next line would throw as busy.
            gate.finish(ticket);
            QVERIFY(gate.current(gate.begin(0, 1, SourceKind::Camera)));
        }
        QCOMPARE(gate.current(ticket), current);
        QCOMPARE(!gate.active().has_value(), slotFree);
    }

    void cancelRaisesOnlyItsKind()
    {
        SourcePublicationGate gate;
        // cancel returns the new generation of that kind. Counting starts at zero and needs no
        // publication in flight: two calls for the screen give 1 and 2, and the camera's own
        // counter then gives 1.
        QCOMPARE(gate.cancel(SourceKind::Screen), 1u);
        QCOMPARE(gate.cancel(SourceKind::Screen), 2u);
        QCOMPARE(gate.cancel(SourceKind::Camera), 1u);
        // A ticket taken after a cancel carries the new generation.
        const SourcePublicationTicket screen = gate.begin(0, 1, SourceKind::Screen);
        // Two screen cancels came before, so the ticket carries 2 and is current. Older cancels do
        // not invalidate a publication that begins after them.
        QCOMPARE(screen.generation, 2u);
        QVERIFY(gate.current(screen));
    }

    void aStaleFinishLeavesTheRunningOneAlone()
    {
        SourcePublicationGate gate;
        const SourcePublicationTicket first = gate.begin(0, 1, SourceKind::Screen);
        gate.finish(first);
        // No cancel came in between, so both tickets share kind and generation. Something else in
        // the ticket has to tell them apart.
        const SourcePublicationTicket second = gate.begin(0, 1, SourceKind::Screen);
        // Finishing twice with an old ticket is harmless to the newer publication: it stays
        // current, and the slot stays busy for the camera below.
        gate.finish(first);
        QVERIFY(gate.current(second));
        QCOMPARE(gateRefusal(gate, 0, 1, SourceKind::Camera), u"Publication already in progress"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(SourcePublicationGateTest)
#include "tst_source_publication_gate.moc"
