// A participant's connection: the panel's lines, its reading cycle in
// virtual time (covered, hidden, stale), the signal bars and their live tip,
// the quality line of the pages, and where the panel opens.
#include "../call_page/call_page_support.h"
#include "state/session/session_state.h"
#include "state/voice/media_sessions.h"
#include "support/state_context.h"
#include "support/state_doubles.h"
#include "support/ui_test.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/voice/connection_details.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The same id is registered and signed in by init(), listed as a participant in the calls, and
// given to the badge that must count as the user's own.
const QString viewerId = u"1"_s;

// Loss is a fraction, not a percentage: 0.0812 stands for 8.12%. Passing nullopt leaves that
// figure unmeasured, which is different from a measured zero.
ConnectionSnapshot snapshotOf(std::optional<double> rtt, std::optional<double> loss, std::optional<double> jitter)
{
    ConnectionSnapshot made;
    made.rttMs = rtt;
    made.loss = loss;
    made.jitterMs = jitter;
    return made;
}

// The fallback text differs from the dash of a row without a value, so a row that is missing
// altogether cannot pass for an empty one.
QString valueOf(const QList<ConnectionRow> &rows, const QString &key)
{
    for (const ConnectionRow &row : rows)
        if (row.labelKey == key)
            return row.value;
    return u"(none)"_s;
}

// A reading whose sent bytes grow by 3000 every call: 8000 b/s over 3 s.
struct GrowingReader {
    // Counts every request, answered or not, so tests can wait on it even when no reading comes
    // back. It also sets the byte counter.
    int calls = 0;
    // When false, next() reports that there is no reading. It may be switched between two calls.
    bool answer = true;

    // The returned function holds a pointer to this object, so no reading may be requested through
    // it once the object is gone.
    ConnectionReader reader()
    {
        return [this]() -> QCoro::Task<std::optional<ConnectionReading>> { return next(); };
    }

    // The first call reports 3000 bytes and the second 6000. The stat keeps its id and type from
    // one reading to the next and only the counter moves, which gives two readings that can be
    // compared.
    QCoro::Task<std::optional<ConnectionReading>> next()
    {
        ++calls;
        if (!answer)
            co_return std::nullopt;
        ConnectionStat sent;
        sent.id = u"out-1"_s;
        sent.type = u"outbound-rtp"_s;
        sent.values.insert(u"bytesSent"_s, 3000.0 * calls);
        ConnectionReading reading;
        reading.stats = {sent};
        reading.route = u"sfu"_s;
        reading.server = u"relay.plimor.test"_s;
        co_return reading;
    }
};

// Gives an empty string when the panel has no status label, so a comparison fails with a readable
// message instead of a crash.
QString statusOf(QWidget *panel)
{
    auto *label = panel->findChild<QLabel *>(u"connection-status"_s);
    return label ? label->text() : QString();
}

} // namespace

// Each test starts from a signed-in user and a context made by init(). Tests of the panel feed it
// a GrowingReader and move the fixture's clock by hand, then compare the number of readings asked
// for with the cycle they expect. Other tests call the formatting functions directly or build the
// bars, the indicator and the badge. Whatever is put on screen goes through shown() and lives in
// one window until cleanup().
class ConnectionDetailsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    // Owns the widget last passed to shown(). Another call to shown() replaces the window and
    // deletes that widget.
    std::unique_ptr<QWidget> _window;
    // Handed to the panels so a test can hide the application for them alone. It outlives the
    // single test, which is why init() sets it back to active.
    AppLifecycle _lifecycle;

    PlimorState &state() { return *_fixture.state; }

    // Tells the state's listeners to look again, then runs the events this has queued. Tests call
    // it after covering or uncovering the window, before they move the clock.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Takes ownership of the widget by laying it out in a new window. The result is null when the
    // window never gets exposed, so callers check it before use. The alignment and the stretch
    // keep the widget from being spread over the whole window.
    template <typename T>
    T *shown(T *widget, QSize size = QSize(1100, 760))
    {
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        column->addWidget(widget, 0, Qt::AlignTop | Qt::AlignLeft);
        column->addStretch();
        _window->resize(size);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        settle();
        return widget;
    }

    // The translation function returns the key it is given, so the tests compare the panel's texts
    // with keys and do not depend on a language.
    ConnectionDetails *panel(GrowingReader &reader)
    {
        return shown(new ConnectionDetails(
            *_context, reader.reader(), u"Bruno"_s, [](const QString &key) { return key; }, &_lifecycle));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        // The user's record has to exist before the sign-in that refers to it.
        _fixture.service->records().addUser(viewerId, u"Me"_s);
        _fixture.signIn(viewerId);
        _context = test::stateContext(_fixture.state.get());
        _lifecycle.setState(Qt::ApplicationActive);
    }
    void cleanup()
    {
        // Goes in the reverse order of init(): the widgets use the context, and the context was
        // made from the state that the fixture stops.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    void rowsAreWrittenInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<ConnectionSnapshot>("snapshot");
        QTest::addColumn<QString>("value");
        // Three rows read this snapshot. 0.0812 becomes 8.12 and is written as 8.1%, with a comma
        // in Portuguese; 12.4 ms drops to 12; 3.5 ms goes up to 4.
        ConnectionSnapshot loss = snapshotOf(12.4, 0.0812, 3.5);
        QTest::newRow("loss en") << u"en"_s << u"connectionLoss"_s << loss << u"8.1%"_s;
        QTest::newRow("loss pt") << u"pt"_s << u"connectionLoss"_s << loss << u"8,1%"_s;
        QTest::newRow("latency rounds") << u"en"_s << u"connectionLatency"_s << loss << u"12 ms"_s;
        QTest::newRow("jitter rounds half up") << u"en"_s << u"connectionJitter"_s << loss << u"4 ms"_s;
        ConnectionSnapshot rates;
        // 1234567 b/s divided by 1000 is 1234.567, written as 1234.6 without a thousands
        // separator. 999 b/s is 0.999 and rounds to 1.0. The latency was never set here, so that
        // row shows the dash.
        rates.sendBps = 1234567;
        rates.receiveBps = 999;
        QTest::newRow("send, no grouping") << u"en"_s << u"connectionSend"_s << rates << u"1234.6 kb/s"_s;
        QTest::newRow("send pt") << u"pt"_s << u"connectionSend"_s << rates << u"1234,6 kb/s"_s;
        QTest::newRow("receive") << u"ja"_s << u"connectionReceive"_s << rates << u"1.0 kb/s"_s;
        QTest::newRow("missing latency") << u"en"_s << u"connectionLatency"_s << rates << u"\u2014"_s;
        ConnectionSnapshot route;
        route.route = u"turn"_s;
        QTest::newRow("turn in capitals") << u"en"_s << u"connectionRoute"_s << route << u"TURN"_s;
        // A row copies its snapshot when it is added, so changing the variable afterwards leaves
        // the earlier rows as they were. The word for an unknown route is replaced by the dash,
        // not put in capitals like the others.
        route.route = u"unknown"_s;
        QTest::newRow("unknown route") << u"en"_s << u"connectionRoute"_s << route << u"\u2014"_s;
        route.server = u""_s;
        QTest::newRow("empty server") << u"en"_s << u"connectionServer"_s << route << u"\u2014"_s;
        ConnectionSnapshot media;
        // A missing part gets its own dash and the rest of the line stays: the screen has a height
        // but no width or frame rate. The camera's 29.6 frames round to 30.
        media.media = {{u"camera"_s, 1280, 720, 29.6}, {u"screen"_s, std::nullopt, 1080, std::nullopt}};
        QTest::newRow("camera") << u"en"_s << u"connection_camera"_s << media << u"1280 \u00d7 720 \u00b7 30 fps"_s;
        QTest::newRow("screen, missing parts")
            << u"en"_s << u"connection_screen"_s << media << u"\u2014 \u00d7 1080 \u00b7 \u2014 fps"_s;
    }
    void rowsAreWrittenInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(ConnectionSnapshot, snapshot);
        QFETCH(QString, value);
        QCOMPARE(valueOf(connectionRows(snapshot, language), key), value);
    }

    void withoutASnapshotEveryValueIsADash()
    {
        const QList<ConnectionRow> rows = connectionRows(std::nullopt, u"en"_s);
        // The number of rows is checked as well, because the loop below would pass on an empty
        // list.
        QCOMPARE(rows.size(), 7);
        for (const ConnectionRow &row : rows)
            QCOMPARE(row.value, u"\u2014"_s);
    }

    // One figure over its limit is enough, whatever the others are. The limits are a loss of 0.08,
    // a round trip of 400 ms and a jitter of 50 ms.
    void theUnstableTipNeedsAFigureAboveItsLimit_data()
    {
        QTest::addColumn<ConnectionSnapshot>("snapshot");
        QTest::addColumn<bool>("unstable");
        QTest::newRow("loss 8.12%") << snapshotOf(20, 0.0812, 2) << true;
        // Sitting exactly on all three limits is still stable, so the comparison has to be strict.
        QTest::newRow("all at their limits") << snapshotOf(400, 0.08, 50) << false;
        QTest::newRow("round trip above") << snapshotOf(401, 0, 0) << true;
        QTest::newRow("jitter above") << snapshotOf(0, 0, 50.5) << true;
        // A figure that was not measured never counts as above its limit.
        QTest::newRow("nothing measured") << snapshotOf(std::nullopt, std::nullopt, std::nullopt) << false;
    }
    void theUnstableTipNeedsAFigureAboveItsLimit()
    {
        QFETCH(ConnectionSnapshot, snapshot);
        QFETCH(bool, unstable);
        QCOMPARE(connectionUnstable(snapshot), unstable);
    }

    // The first reading has no rates to measure against; the one 3 s later
    // has them, and the panel shows both in its rows.
    void ratesComeFromTheSecondReading()
    {
        GrowingReader reader;
        ConnectionDetails *details = panel(reader);
        QVERIFY(details);
        QTRY_COMPARE(reader.calls, 1);
        QVERIFY(details->snapshot());
        QVERIFY(!details->snapshot()->sendBps);
        QCOMPARE(statusOf(details), u"connectionMeasuredHere"_s);
        // Stops one millisecond short of the interval to show that no reading comes early; the
        // next millisecond completes it.
        _fixture.clock->advance(ConnectionDetails::refreshInterval - 1ms);
        QCOMPARE(reader.calls, 1);
        _fixture.clock->advance(1ms);
        QTRY_COMPARE(reader.calls, 2);
        QVERIFY(details->snapshot() && details->snapshot()->sendBps);
        // The counter went from 3000 to 6000 bytes in 3 seconds: 3000 * 8 / 3 = 8000 b/s, which
        // the row writes as 8.0 kb/s.
        QCOMPARE(*details->snapshot()->sendBps, 8000.0);
        auto *send = details->findChild<QWidget *>(u"connection-row-connectionSend"_s);
        QVERIFY(send);
        QVERIFY(send->findChild<QLabel *>(u"connection-value"_s));
        QCOMPARE(send->findChild<QLabel *>(u"connection-value"_s)->text(), u"8.0 kb/s"_s);
    }

    // Covered, nothing is read; uncovered, a reading comes at once and has
    // no rates, since the counters before the pause were forgotten.
    void coveringStopsSamplingAndUncoveringReadsAtOnce()
    {
        GrowingReader reader;
        ConnectionDetails *details = panel(reader);
        QVERIFY(details);
        QTRY_COMPARE(reader.calls, 1);
        // The layer is a child of the same window and fills it, so the panel is covered without
        // being hidden itself. It is marked as opaque before it is shown.
        auto *layer = new QWidget(_window.get());
        TickerWatch::markOpaqueLayer(layer);
        layer->setGeometry(_window->rect());
        layer->show();
        settle();
        // Ten seconds would hold three intervals of 3 seconds, so a cycle still running would have
        // raised the count.
        _fixture.clock->advance(10s);
        QCOMPARE(reader.calls, 1);
        layer->hide();
        settle();
        // The clock has not moved since the layer went away, so this reading is caused by the
        // uncovering and not by the cycle.
        QTRY_COMPARE(reader.calls, 2);
        QVERIFY(details->snapshot());
        QVERIFY(!details->snapshot()->sendBps);
    }

    // Same expectation as for a covered panel, but here the window stays in view and only the
    // lifecycle object given to the panel changes.
    void aHiddenApplicationStopsSampling()
    {
        GrowingReader reader;
        ConnectionDetails *details = panel(reader);
        QVERIFY(details);
        QTRY_COMPARE(reader.calls, 1);
        _lifecycle.setState(Qt::ApplicationHidden);
        _fixture.clock->advance(10s);
        QCOMPARE(reader.calls, 1);
        // No time passes after this line, so the second reading can only come from the return to
        // the active state.
        _lifecycle.setState(Qt::ApplicationActive);
        QTRY_COMPARE(reader.calls, 2);
    }

    // No reading: the panel says so, and keeps trying on its cycle.
    void noReadingShowsUnavailableAndTheCycleGoesOn()
    {
        GrowingReader reader;
        reader.answer = false;
        ConnectionDetails *details = panel(reader);
        QVERIFY(details);
        // The count rises although nothing was answered, which shows that the panel did ask.
        QTRY_COMPARE(reader.calls, 1);
        QVERIFY(details->unavailable());
        QCOMPARE(statusOf(details), u"connectionUnavailable"_s);
        // Switched on before the clock moves, so the next turn of the cycle gets a reading and the
        // panel has to leave its unavailable state without being rebuilt.
        reader.answer = true;
        _fixture.clock->advance(ConnectionDetails::refreshInterval);
        QTRY_COMPARE(reader.calls, 2);
        QVERIFY(!details->unavailable());
        QCOMPARE(statusOf(details), u"connectionMeasuredHere"_s);
    }

    // A reader made in one call answers nothing once the call is over or
    // another account is signed in.
    void aReaderNeverReportsOnALaterContext_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("hung up") << u"hang up"_s;
        QTest::newRow("another account") << u"account"_s;
        QTest::newRow("media moved") << u"media"_s;
    }
    void aReaderNeverReportsOnALaterContext()
    {
        QFETCH(QString, change);
        QVERIFY(test::answerCall(
            _fixture, {{u"2"_s, u"Bruno"_s, u"bruno"_s, u"joined"_s}, {viewerId, u"Me"_s, u"me"_s, u"ringing"_s}}));
        // Made once, while the call is up, and used again after the change: it is this older
        // reader that has to fall silent.
        const ConnectionReader reader = connectionLoader(state(), u"2"_s);
        // A reading must succeed first; otherwise the empty answer at the end would prove nothing
        // about the change.
        QVERIFY(test::await(reader()).has_value());
        // Each branch breaks one condition only. In the last one the user neither hangs up nor
        // signs out, but the media now belongs to another device.
        if (change == u"hang up")
            test::await(state().calls().hangUp());
        else if (change == u"account")
            _fixture.signIn(u"9"_s);
        else
            state().media().setMediaOwnershipId(u"another-device"_s);
        QVERIFY(!test::await(reader()).has_value());
    }

    void nothingOpensSignedOut()
    {
        // init() has signed the user in, so the session is emptied here before the attempt.
        state().session().setUser(std::nullopt);
        auto *anchor = shown(new QWidget);
        QVERIFY(anchor);
        anchor->setFixedSize(40, 40);
        test::await(showCallConnection(anchor, _context.get()));
        // Checked in two ways: no menu route is current, and the anchor's window holds no panel.
        QVERIFY(!AnchoredMenuRoute::current());
        QVERIFY(!_window->findChild<ConnectionDetails *>());
    }

    void barsFollowTheWordAndTheTheme_data()
    {
        // The colour column holds either a name, resolved against the theme inside the test, or a
        // literal in Qt's #AARRGGBB form.
        QTest::addColumn<QString>("quality");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("lit");
        QTest::addColumn<QString>("colour");
        QTest::newRow("excellent") << u"excellent"_s << true << 3 << u"success"_s;
        QTest::newRow("medium dark") << u"medium"_s << true << 2 << u"#fff3c969"_s;
        QTest::newRow("medium light") << u"medium"_s << false << 2 << u"#ff785600"_s;
        QTest::newRow("lost") << u"lost"_s << false << 1 << u"error"_s;
        QTest::newRow("poor") << u"poor"_s << true << 1 << u"error"_s;
        // A word outside the known ones lights no bar at all here, whereas ConnectionIndicator
        // still lights one for the same word.
        QTest::newRow("unrecognised") << u"fine"_s << true << 0 << u"variant"_s;
        QTest::newRow("empty") << QString() << false << 0 << u"variant"_s;
    }
    void barsFollowTheWordAndTheTheme()
    {
        QFETCH(QString, quality);
        QFETCH(bool, dark);
        QFETCH(int, lit);
        QFETCH(QString, colour);
        // The theme is set before the bars are built and before the expected colour is read, so
        // both sides use the same one.
        _context->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        ConnectionSignal bars(*_context, quality, u"Bruno"_s, {}, false, {});
        QCOMPARE(bars.litBars(), lit);
        QColor expected;
        // The success colour comes from PlimorSurfaces and the error and variant ones from the
        // context's colours; anything else is parsed as a literal.
        if (colour == u"success")
            expected = PlimorSurfaces::of(*_context).success;
        else if (colour == u"error")
            expected = _context->colors().error;
        else if (colour == u"variant")
            expected = _context->colors().onSurfaceVariant;
        else
            expected = QColor(colour);
        QCOMPARE(bars.barColour(), expected);
    }

    // Several words share a result. Excellent and good both read as good with three bars, and the
    // paths sfu, turn and relay all read as the server.
    void theIndicatorLightsABarForEveryWord_data()
    {
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("lit");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("pathLabel");
        QTest::addColumn<QString>("colour");
        QTest::newRow("excellent is good, light")
            << u"excellent"_s << u"p2p"_s << false << 3 << u"callGood"_s << u"callDirect"_s << u"#ff176440"_s;
        QTest::newRow("good dark") << u"good"_s << u"sfu"_s << true << 3 << u"callGood"_s << u"callServer"_s
                                   << u"#ff53c48b"_s;
        QTest::newRow("medium light") << u"medium"_s << u"turn"_s << false << 2 << u"callMedium"_s << u"callServer"_s
                                      << u"#ff775500"_s;
        QTest::newRow("medium dark") << u"medium"_s << u"connecting"_s << true << 2 << u"callMedium"_s
                                     << u"callConnecting"_s << u"#ffe5ba54"_s;
        QTest::newRow("lost is bad") << u"lost"_s << u"sfu"_s << true << 1 << u"callBad"_s << u"callServer"_s
                                     << u"error"_s;
        // An unknown or unrecognised quality keeps one bar lit, in the neutral colour and with the
        // connecting label, so it can be told from a bad connection, which has one bar in the
        // error colour.
        QTest::newRow("unknown") << u"unknown"_s << u"p2p"_s << true << 1 << u"callConnecting"_s << u"callDirect"_s
                                 << u"variant"_s;
        QTest::newRow("unrecognised") << u"fine"_s << u"relay"_s << false << 1 << u"callConnecting"_s << u"callServer"_s
                                      << u"variant"_s;
    }
    void theIndicatorLightsABarForEveryWord()
    {
        QFETCH(QString, quality);
        QFETCH(QString, path);
        QFETCH(bool, dark);
        QFETCH(int, lit);
        QFETCH(QString, label);
        QFETCH(QString, pathLabel);
        QFETCH(QString, colour);
        _context->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        auto *indicator = shown(new ConnectionIndicator(*_context, quality, path));
        QVERIFY(indicator);
        QCOMPARE(indicator->litBars(), lit);
        QCOMPARE(indicator->accessibleName(), _context->t(label));
        QColor expected = colour == u"error"     ? _context->colors().error
                          : colour == u"variant" ? _context->colors().onSurfaceVariant
                                                 : QColor(colour);
        QCOMPARE(indicator->colour(), expected);
        // The path line does not exist until the first click; that click creates it and the second
        // one removes it.
        QVERIFY(!indicator->findChild<QLabel *>(u"connection-indicator-path"_s));
        QTest::mouseClick(indicator, Qt::LeftButton);
        auto *line = indicator->findChild<QLabel *>(u"connection-indicator-path"_s);
        QVERIFY(line);
        QCOMPARE(line->text(), _context->t(pathLabel));
        // New words from the page keep it open.
        indicator->setConnection(u"bad"_s, path);
        QVERIFY(indicator->findChild<QLabel *>(u"connection-indicator-path"_s));
        QTest::mouseClick(indicator, Qt::LeftButton);
        QVERIFY(!indicator->findChild<QLabel *>(u"connection-indicator-path"_s));
    }

    // The badge's tip is a live panel: built when the tip shows, gone when
    // it hides, so nothing samples behind a closed tip.
    void theBadgeTipIsALivePanelOnlyWhileShown()
    {
        // The participant's connection is read from a running call, so one is set up before the
        // badge is built.
        QVERIFY(test::answerCall(
            _fixture, {{u"2"_s, u"Bruno"_s, u"bruno"_s, u"joined"_s}, {viewerId, u"Me"_s, u"me"_s, u"ringing"_s}}));
        auto *badge = shown(new CallConnectionBadge(*_context, u"2"_s, u"Bruno"_s, u"good"_s));
        QVERIFY(badge);
        QCOMPARE(badge->signal()->accessibleName(), u"Bruno · "_s + _context->t(u"connectionDetails"_s));
        QVERIFY(badge->signal()->tip());
        QVERIFY(!badge->signal()->tip()->bubble());
        // The pointer's arrival is sent as an event straight to the signal, so the test does not
        // depend on where the real cursor is.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(badge->signal(), &enter);
        // Polled instead of checked once, since the bubble need not be there as soon as the event
        // has been delivered.
        QTRY_VERIFY(badge->signal()->tip()->bubble());
        auto *details = badge->signal()->tip()->bubble()->findChild<ConnectionDetails *>();
        QVERIFY(details);
        QCOMPARE(details->accessibleName(), u"Bruno"_s);
        // A QPointer turns null when its object is destroyed, so it can be tested after the panel
        // is gone, where the plain pointer could not.
        QPointer<ConnectionDetails> held(details);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(badge->signal(), &leave);
        // Checked right after the leave event with no event loop in between, so the panel must be
        // destroyed while that event is handled; putting off its deletion would fail here.
        QVERIFY(!held);
    }

    void theOwnBadgeNamesTheUsersConnection()
    {
        // The badge gets the id of the signed-in user, and its accessible name must then begin
        // with the wording for the user's own connection instead of the name passed in.
        auto *badge = shown(new CallConnectionBadge(*_context, viewerId, u"Me"_s, u"good"_s));
        QVERIFY(badge);
        QVERIFY(badge->signal()->accessibleName().startsWith(_context->t(u"yourConnection"_s)));
    }
};

PLIMOR_UI_TEST_MAIN(ConnectionDetailsTest)
#include "tst_connection_details.moc"
