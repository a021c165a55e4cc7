// The connection panel (first reading, with rates, unstable, unavailable),
// the signal bars of every quality and the quality line, folded and open, in
// both brightnesses, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/voice/connection_details.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Readings whose counters grow, with the figures a shaky line gives.
struct ScriptedReader {
    // Counts the readings asked for and also scales the byte counters below, so a test can watch
    // it to learn that a refresh has happened.
    int calls = 0;
    bool answer = true;
    // Seconds and a fraction, the units WebRTC statistics use: 0.048 is a round trip of 48 ms, and
    // a loss of 0.004 is 0.4 %.
    double rtt = 0.048;
    double loss = 0.004;

    // The returned function holds a bare pointer to this object, so the script must outlive the
    // widget that was given it. In panel() the script is declared before the window, so the window
    // and the panel in it are destroyed first.
    ConnectionReader reader()
    {
        return [this]() -> QCoro::Task<std::optional<ConnectionReading>> { return next(); };
    }
    QCoro::Task<std::optional<ConnectionReading>> next()
    {
        ++calls;
        // The call has been counted by now, so a reading without an answer still shows up in
        // calls.
        if (!answer)
            co_return std::nullopt;
        // Byte counters are running totals: 48000 after the first call, 96000 after the second. A
        // rate comes from the difference between two readings, so one reading alone cannot give
        // it.
        ConnectionStat sent{u"out"_s, u"outbound-rtp"_s, {{u"bytesSent"_s, 48000.0 * calls}}, std::nullopt, {}};
        ConnectionStat received{
            u"in"_s, u"inbound-rtp"_s, {{u"bytesReceived"_s, 61000.0 * calls}, {u"jitter"_s, 0.012}}, std::nullopt, {}};
        ConnectionStat remote{u"rin"_s,
                              u"remote-inbound-rtp"_s,
                              {{u"roundTripTime"_s, rtt}, {u"fractionLost"_s, loss}},
                              std::nullopt,
                              {}};
        // A second outbound-rtp entry with its own id and byte counter; the video kind and the
        // frame fields set it apart from the first.
        ConnectionStat camera{u"cam"_s,
                              u"outbound-rtp"_s,
                              {{u"kind"_s, u"video"_s},
                               {u"frameWidth"_s, 1280},
                               {u"frameHeight"_s, 720},
                               {u"framesPerSecond"_s, 29.6},
                               {u"bytesSent"_s, 90000.0 * calls}},
                              u"camera"_s,
                              {}};
        co_return ConnectionReading{{sent, received, remote, camera}, u"sfu"_s, u"relay-sa-east.plimor.test"_s};
    }
};

} // namespace

// One signed-in state serves every row of both tests, while each row builds its own context over
// it. The fixture's clock is shared too and keeps moving forward from row to row, so the tests
// compare counts and not absolute times.
class ConnectionDetailsGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.service->records().addUser(u"100"_s, u"viewer"_s);
        _fixture.signIn(u"100"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void panel_data() { addGalleryRows(); }
    void panel()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        for (const QString &form : {u"first"_s, u"rates"_s, u"unstable"_s, u"unavailable"_s}) {
            ScriptedReader script;
            script.answer = form != u"unavailable";
            if (form == u"unstable") {
                // 460 ms and 8.12 %, against 48 ms and 0.4 % in the other forms.
                script.rtt = 0.46;
                script.loss = 0.0812;
            }
            std::unique_ptr<QWidget> window(galleryWindow(QSize(360, 460), context.surfaces().raised));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            // No parent is passed here; addWidget hands the panel to the window, which deletes it
            // at the end of each turn of the loop.
            auto *details = new ConnectionDetails(context, script.reader(), context.t(u"yourConnection"_s),
                                                  [&context](const QString &key) { return context.t(key); });
            column->addWidget(details);
            column->addStretch(1);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QTRY_VERIFY(script.calls >= 1);
            // The first form stays at a single reading. The others get exactly one more by moving
            // the clock one interval, which gives the growing counters something to be compared
            // with. The count is taken before the clock moves, so the check does not depend on how
            // many readings came earlier.
            if (form != u"first") {
                const int before = script.calls;
                _fixture.clock->advance(ConnectionDetails::refreshInterval);
                QTRY_COMPARE(script.calls, before + 1);
            }
            QCoreApplication::processEvents();
            QCOMPARE(details->unavailable(), form == u"unavailable");
            QVERIFY(saveFaultlessShot(window.get(),
                                      u"connection-panel-"_s + form + u"-"_s + gallerySuffix(dark, language, large)));
        }
    }

    void bars_data() { addGalleryRows(); }
    void bars()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(360, 240), context.surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        // The trailing underscore is needed because Qt defines the plain word as a macro. The row
        // has no parent yet; addLayout later gives it and its widgets to the window.
        auto *signals_ = new QHBoxLayout;
        for (const QString &quality : {u"excellent"_s, u"medium"_s, u"poor"_s, u"unknown"_s})
            signals_->addWidget(new ConnectionSignal(context, quality, quality, {}, false, {}));
        signals_->addStretch(1);
        column->addLayout(signals_);
        for (const QString &quality : {u"good"_s, u"medium"_s, u"bad"_s, u"unknown"_s}) {
            auto *indicator = new ConnectionIndicator(context, quality, u"p2p"_s);
            column->addWidget(indicator, 0, Qt::AlignLeft);
            // One of the four lines gets a click and the rest stay as built, so a single picture
            // shows both the open and the folded form.
            if (quality == u"medium")
                QTest::mouseClick(indicator, Qt::LeftButton);
        }
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        QVERIFY(saveFaultlessShot(window.get(), u"connection-bars-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(ConnectionDetailsGalleryTest)
#include "tst_connection_details_gallery.moc"
