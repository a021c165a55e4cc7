#include "core/json/json.h"
#include "core/json/readers.h"
#include "services/audio_clip_player.h"
#include "services/media_soundboard_player.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/audio/chat_audio.h"
#include "ui/chat/audio/waveform.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The token renewal test issues its new token for this same id, so that only the token changes and
// not the account.
const QString chatAudioUserId = u"100"_s;

// A voice-note player whose every step the test decides.
class ScriptedClipPlayer final : public AudioClipPlayer {
    Q_OBJECT

public:
    // "play <mime> <size>" and "stop", in the order they reached the player.
    QStringList journal;
    // Read once, when play() runs, so it must be set before the view starts the player.
    bool holdPlay = false;
    // Looked at after the hold, so a held start can still fail once it is released.
    bool failPlay = false;
    // Zero means play() reports no length, and the view keeps the one it had.
    qint64 reportedDuration = 0;

    // Runs in up to three steps: journal the call, wait if held, then fail or report "playing". A
    // journal with only the first entry therefore means a start that is still under way.
    QCoro::Task<> play(QByteArray bytes, QString mimeType) override
    {
        journal.append(u"play %1 %2"_s.arg(mimeType).arg(bytes.size()));
        // Only an emission made while the coroutine waits here wakes it. Tests wait for the first
        // journal entry before they call release(), because an earlier signal would be lost.
        if (holdPlay)
            co_await qCoro(this, &ScriptedClipPlayer::released);
        // Thrown before "playing" is journalled, so that entry stands for a start that succeeded.
        if (failPlay)
            throw std::runtime_error("cannot decode");
        journal.append(u"playing"_s);
        if (reportedDuration > 0)
            Q_EMIT durationChanged(reportedDuration);
    }
    // Completes without suspending and does not end a held play(). If a stop has to wait for a
    // start, that order comes from the view and not from this player.
    QCoro::Task<> stop() override
    {
        journal.append(u"stop"_s);
        co_return;
    }
    void setVolume(double) override {}
    qint64 durationMs() const override { return reportedDuration; }
    qint64 positionMs() const override { return 0; }

    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// Lets table rows write JSON with single quotes. All of them are turned into double quotes, so a
// row's text can't hold an apostrophe.
JsonMap chatAudioRecord(const QString &text)
{
    QString json = text;
    json.replace(u'\'', u'"');
    return object(decodeJson(json.toUtf8()));
}

// Gives empty bytes when the file can't be opened. Callers check for that first, so a missing data
// file is not taken for a playback failure.
QByteArray chatAudioOgg()
{
    QFile file(QStringLiteral(PLIMOR_SOURCE_DIR "/tests/ui/chat/data/tiny.ogg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QtTest runs init() and cleanup() around every data row but keeps this one object for all of
// them, so fields carry over unless they are reset.
class ChatAudioTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // The view's side owns the player; this only watches it and turns null when the player is
    // destroyed. Tests that run before a player exists must check it first.
    QPointer<ScriptedClipPlayer> _player;
    // Copied into the player at the moment the factory makes it. Tests set it before the press, as
    // later changes do not reach a player already made.
    bool _holdPlay = false;
    bool _failPlay = false;

    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }

    // Adds a view to the test window and returns it. The window owns it through the layout, so
    // callers must not delete it, and it goes when cleanup() resets the window.
    ChatAudio *shown(const JsonMap &item, bool librarySound = false, bool realPlayer = false)
    {
        // Left empty for realPlayer, so the view gets no scripted player and has to use its own.
        ChatAudio::ClipPlayerFactory factory;
        if (!realPlayer)
            factory = [this]() -> std::unique_ptr<AudioClipPlayer> {
                auto player = std::make_unique<ScriptedClipPlayer>();
                player->holdPlay = _holdPlay;
                player->failPlay = _failPlay;
                // Taken before the return gives ownership away.
                _player = player.get();
                return player;
            };
        auto *view = new ChatAudio(*_context, item, librarySound, std::move(factory));
        _window->layout()->addWidget(view);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // A voice note of the double's file store.
    ChatAudio *note(const QByteArray &bytes = QByteArray(64, 'a'))
    {
        // The size matters to callers: the default 64 bytes appear in the journal as "play
        // audio/ogg 64". The item's duration of 4 seconds is the 4000 ms that later checks expect.
        test::addFakeFile(*_fixture.service, u"note.ogg"_s, bytes, "audio/ogg");
        return shown(JsonMap{{u"id"_s, u"n1"_s},
                             {u"url"_s, fileUrl(u"note.ogg"_s)},
                             {u"content_type"_s, u"audio/ogg"_s},
                             {u"duration"_s, 4}});
    }

    // A real click, which a disabled button ignores. Tests that must get past a disabled button
    // call toggle() instead.
    static void press(ChatAudio *view) { QTest::mouseClick(view->button(), Qt::LeftButton); }

    // Spins the event loop, since the download and the start finish in later events. The result
    // must be checked: false means the time ran out.
    bool playingSoon(ChatAudio *view)
    {
        return test::spinUntil([view] { return view->playing(); });
    }

    // Reads the toasts of the test window only, in the order the host lists them.
    QStringList toastTexts()
    {
        QStringList texts;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            texts << toast->message;
        return texts;
    }

    // A user can be deafened in two places, the voice room's own state or the summary of a call.
    // This sets one of them and then notifies, as the view learns of the change through the
    // state's listeners.
    void setDeafened(bool inRoom)
    {
        if (inRoom) {
            _fixture.state->voice().setSelfDeaf(true);
        } else {
            // Replaces the function the state asks for its call summary, so no real call has to be
            // set up.
            _fixture.state->callSummary = [] {
                PlimorState::CallSummary summary;
                summary.deafened = true;
                return summary;
            };
        }
        _fixture.state->notifyListeners();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        // Left over from the previous row otherwise, where a held start would make the next test
        // hang until its wait runs out.
        _holdPlay = false;
        _failPlay = false;
        // A failed check here makes QtTest skip the test function, so tests can rely on a running
        // service and a shown window.
        QVERIFY(_fixture.start());
        _fixture.signIn(chatAudioUserId);
        _context = test::stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        column->setAlignment(Qt::AlignTop);
        // Wide enough for the desktop layout, where failures are toasts.
        _window->resize(960, 200);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // The lifecycle object is shared by the whole program. A row that ends inactive, such as
        // "in the background", would otherwise keep the next test's sounds from playing.
        AppLifecycle::application().setState(Qt::ApplicationActive);
        // Destroys the views before the context, which they were given by reference.
        _window.reset();
        // The players go after the view's last queued step.
        QCoreApplication::processEvents();
        _context.reset();
        _fixture.stop();
    }

    // Rows pin the rounding: part seconds are cut off, so 999 ms is still 0:00. Minutes run on
    // past an hour: 3725000 ms is 3725 s, which is 62 * 60 + 5 and shows as 62:05. Negative times
    // show as zero.
    void theTimeCountsWholeMinutes_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << u"0:00"_s;
        QTest::newRow("under a second") << qint64(999) << u"0:00"_s;
        QTest::newRow("seconds take two digits") << qint64(7000) << u"0:07"_s;
        QTest::newRow("minutes are not wrapped into hours") << qint64(3725000) << u"62:05"_s;
        QTest::newRow("75 minutes") << qint64(75 * 60000) << u"75:00"_s;
        QTest::newRow("below zero") << qint64(-5000) << u"0:00"_s;
    }
    void theTimeCountsWholeMinutes()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(ChatAudio::time(milliseconds), text);
    }

    // A note gives seconds under "duration", a library sound milliseconds under "duration_ms".
    // Both are rounded to the nearest millisecond: 2.0006 s is 2000.6 ms and becomes 2001.
    // Anything that is not a number counts as 0.
    void theItemGivesTheFirstLength_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("librarySound");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("a note's seconds") << u"{'duration':3725}"_s << false << qint64(3725000);
        QTest::newRow("a note's fraction, rounded") << u"{'duration':2.0006}"_s << false << qint64(2001);
        QTest::newRow("a sound's milliseconds") << u"{'duration_ms':1234.6}"_s << true << qint64(1235);
        QTest::newRow("a sound reads only its own key") << u"{'duration':3}"_s << true << qint64(0);
        QTest::newRow("text is no length") << u"{'duration':'12'}"_s << false << qint64(0);
        QTest::newRow("missing") << u"{}"_s << false << qint64(0);
    }
    void theItemGivesTheFirstLength()
    {
        QFETCH(QString, item);
        QFETCH(bool, librarySound);
        QFETCH(qint64, duration);
        QCOMPARE(ChatAudio::itemDuration(chatAudioRecord(item), librarySound), duration);
    }

    // The expected counts follow one bar per 4 px, at least 1 and at most 48: 100 px gives 25, 2
    // px gives 1, and 200 px would give 50 but is held at 48. Heights are the sample times the 36
    // px strip, at least 3 px.
    void barsFollowTheSamples_data()
    {
        QTest::addColumn<QString>("waveform");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("progress");
        // Heights of the first bars, and how many bars there are and played.
        QTest::addColumn<QList<qreal>>("heads");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("played");
        // With 10 samples on 48 bars, bar i takes sample i * 10 / 48 rounded down. Bars 0 to 4 get
        // the first sample, 0.1 * 36 = 3.6, and bar 5 (50 / 48) is the first to get the second,
        // 7.2.
        QTest::newRow("ten samples on 200 px repeat over 48 bars")
            << u"[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1]"_s << 200.0 << 0.0
            << QList<qreal>{3.6, 3.6, 3.6, 3.6, 3.6, 7.2, 7.2} << 48 << 0;
        QTest::newRow("no samples: every bar 0.12 of the height")
            << u"[]"_s << 100.0 << 0.0 << QList<qreal>{4.32, 4.32} << 25 << 0;
        QTest::newRow("300 px is still 48 bars") << u"[1]"_s << 300.0 << 0.0 << QList<qreal>{36} << 48 << 0;
        QTest::newRow("a narrow strip keeps one bar") << u"[0.5]"_s << 2.0 << 0.0 << QList<qreal>{18} << 1 << 0;
        // 0.01 * 36 is 0.36 and is raised to 3, -2 ends at the same minimum, and 7 counts as 1 and
        // fills all 36 px.
        QTest::newRow("quiet samples are 3 px, loud ones clamped")
            << u"[0.01,-2,7]"_s << 12.0 << 0.0 << QList<qreal>{3, 3, 36} << 3 << 0;
        // The strip holds one bar, so its height of 18 shows that 0.5 became the first sample and
        // that the text and the null before it left no gap.
        QTest::newRow("what is not a number is left out")
            << u"[\"loud\",null,0.5,true]"_s << 4.0 << 0.0 << QList<qreal>{18} << 1 << 0;
        // Bar i counts as played when i / 10 is below the progress. At 0.5 those are bars 0 to 4.
        QTest::newRow("half played") << u"[0.5]"_s << 40.0 << 0.5 << QList<qreal>{18} << 10 << 5;
        // Bar 5 starts at 0.5, just below 0.51, so it joins the played ones. Its centre at 0.55 is
        // not what counts.
        QTest::newRow("a bar at the progress is not played yet")
            << u"[0.5]"_s << 40.0 << 0.51 << QList<qreal>{18} << 10 << 6;
    }
    void barsFollowTheSamples()
    {
        QFETCH(QString, waveform);
        QFETCH(qreal, width);
        QFETCH(qreal, progress);
        QFETCH(QList<qreal>, heads);
        QFETCH(int, count);
        QFETCH(int, played);
        // Two steps are tested together: the first drops what is not a number, the second clamps
        // and spreads the samples over the strip.
        const QList<qreal> samples = waveformSamples(decodeJson(waveform.toUtf8()));
        const QSizeF strip(width, Waveform::stripHeight);
        const QList<WaveformBar> bars = waveformBars(samples, progress, strip);
        QCOMPARE(bars.size(), count);
        // Only the listed heads are compared. The count check above returns on a mismatch, so the
        // index stays within the bars as long as a row lists no more heads than its count.
        for (qsizetype i = 0; i < heads.size(); ++i) {
            QVERIFY2(qAbs(bars[i].line.length() - heads[i]) < 1e-9,
                     qPrintable(u"bar %1 is %2 high"_s.arg(i).arg(bars[i].line.length())));
            // Centred on the strip, evenly spaced.
            QCOMPARE(bars[i].line.center().y(), strip.height() / 2);
            // Bars stand in the middle of equal slots: 10 bars on 40 px are at 2, 6, 10 and so on.
            QCOMPARE(bars[i].line.x1(), (i + 0.5) * width / count);
        }
        // QCOMPARE needs the same type on both sides, and the count comes back as qsizetype.
        QCOMPARE(std::count_if(bars.begin(), bars.end(), [](const WaveformBar &bar) { return bar.played; }),
                 qsizetype(played));
    }

    void aVoiceNoteDownloadsItsSourceAndPlays_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("downloaded");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("the playback copy first, with its own type")
            << u"{'playback_url':'play.webm','playback_content_type':'audio/webm','url':'file.wav','content_type':'audio/wav'}"_s
            << u"play.webm"_s << u"audio/webm"_s;
        QTest::newRow("the file with its type")
            << u"{'url':'file.wav','content_type':'audio/wav'}"_s << u"file.wav"_s << u"audio/wav"_s;
        QTest::newRow("no type plays as Ogg") << u"{'url':'file.wav'}"_s << u"file.wav"_s << u"audio/ogg"_s;
        QTest::newRow("the playback copy's type is not taken from the file")
            << u"{'playback_url':'play.webm','url':'file.wav','content_type':'audio/wav'}"_s << u"play.webm"_s
            << u"audio/ogg"_s;
    }
    void aVoiceNoteDownloadsItsSourceAndPlays()
    {
        QFETCH(QString, item);
        QFETCH(QString, downloaded);
        QFETCH(QString, mimeType);
        // The two files differ in size, so the size in the journal tells which one reached the
        // player.
        test::addFakeFile(*_fixture.service, u"play.webm"_s, QByteArray(10, 'p'));
        test::addFakeFile(*_fixture.service, u"file.wav"_s, QByteArray(20, 'f'));
        JsonMap record = chatAudioRecord(item);
        // Rows hold bare file names, because the service's address is known only once it runs.
        // Keys without a name are left alone, so no address is made up for them.
        for (const QString &key : {u"playback_url"_s, u"url"_s})
            if (!string(record[key]).isEmpty())
                record.insert(key, fileUrl(string(record[key])));
        record.insert(u"duration"_s, 3);
        ChatAudio *view = shown(record);
        QCOMPARE(view->timeLabel()->text(), u"0:03"_s);
        press(view);
        QVERIFY(playingSoon(view));
        QVERIFY(_player);
        const int size = downloaded == u"play.webm" ? 10 : 20;
        // Compares the whole journal, which also shows that no stop came before the start.
        QCOMPARE(_player->journal, QStringList({u"play %1 %2"_s.arg(mimeType).arg(size), u"playing"_s}));
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/"_s + downloaded), 1);
        const QString other = downloaded == u"play.webm" ? u"file.wav"_s : u"play.webm"_s;
        // The source not chosen must not be fetched at all, not even as a fallback.
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/"_s + other), 0);
        QVERIFY(view->button()->showsStop());
        QCOMPARE(view->button()->accessibleName(), _context->t(u"libraryStop"_s));
        // Playing shows the position; the player's own events move it.
        QCOMPARE(view->timeLabel()->text(), u"0:00"_s);
        // 1500 ms of the item's 3 s: the label cuts it to 0:01 while the waveform gets the exact
        // half.
        Q_EMIT _player->positionChanged(1500);
        QCOMPARE(view->timeLabel()->text(), u"0:01"_s);
        QCOMPARE(view->waveform()->progress(), 0.5);
        QCOMPARE(view->timeLabel()->textFormat(), Qt::PlainText);
        // The second press stops it.
        press(view);
        QVERIFY(test::spinUntil([this] { return _player->journal.endsWith(u"stop"_s); }));
        QVERIFY(!view->playing());
        // Back to idle the position is cleared, and the label shows the full length again instead
        // of the position.
        QCOMPARE(view->positionMs(), 0);
        QCOMPARE(view->timeLabel()->text(), u"0:03"_s);
    }

    void theDownloadLimitFollowsTheSource_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("plays");
        QTest::newRow("the playback copy may pass 25 MiB") << u"playback_url"_s << true;
        QTest::newRow("the file may not") << u"url"_s << false;
    }
    void theDownloadLimitFollowsTheSource()
    {
        QFETCH(QString, key);
        QFETCH(bool, plays);
        // One byte over the file's limit. The same bytes are offered under both keys, so only the
        // key can decide the outcome.
        test::addFakeFile(*_fixture.service, u"big.ogg"_s, QByteArray(ChatAudio::fileLimit + 1, 'b'));
        ChatAudio *view = shown(JsonMap{{u"id"_s, u"b1"_s}, {key, fileUrl(u"big.ogg"_s)}});
        press(view);
        // Waits for either outcome, so the row that is turned down need not use up the long
        // timeout meant for the big download.
        QVERIFY(test::spinUntil([view] { return view->playing() || view->unavailable(); }, 20000));
        QCOMPARE(view->playing(), plays);
    }

    void thePlayersLengthReplacesTheItems()
    {
        ChatAudio *view = note();
        press(view);
        // The player appears only after the press. Its signal is sent as soon as it exists, which
        // may be before the view counts as playing, and the length must still be kept.
        QVERIFY(test::spinUntil([this] { return bool(_player); }));
        Q_EMIT _player->durationChanged(61000);
        QVERIFY(playingSoon(view));
        QCOMPARE(view->durationMs(), 61000);
        // The accessible name carries position and length: 61000 ms reads as 1:01, not the item's
        // 0:04.
        QCOMPARE(view->waveform()->accessibleName(), _context->t(u"recordVoice"_s) + u" 0:00 / 1:01"_s);
    }

    void loadingDisablesTheButtonAndASecondPressIsIgnored()
    {
        _holdPlay = true;
        ChatAudio *view = note();
        press(view);
        // The journal entry shows that the download is over and the start is held, so the view
        // stays in its loading state until release().
        QVERIFY(test::spinUntil([this] { return _player && !_player->journal.isEmpty(); }));
        QVERIFY(view->loading());
        QVERIFY(!view->button()->isEnabled());
        QVERIFY(view->button()->spinner()->isVisible());
        // Called directly because the button is disabled and would swallow a click. This tests the
        // view's own guard.
        view->toggle();
        QCoreApplication::processEvents();
        // Still the one request of the first press.
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/note.ogg"_s), 1);
        _player->release();
        QVERIFY(playingSoon(view));
        QVERIFY(view->button()->isEnabled());
        QVERIFY(!view->button()->spinner()->isVisible());
    }

    void aStopDuringASlowStartSilencesItAfterwards()
    {
        _holdPlay = true;
        ChatAudio *view = note();
        press(view);
        QVERIFY(test::spinUntil([this] { return _player && !_player->journal.isEmpty(); }));
        bool stopped = false;
        // The values are passed as parameters and not captured: the lambda object is gone after
        // this statement, while the coroutine lives on and keeps its own copies of its parameters.
        [](ChatAudio *audio, bool *done) -> QCoro::Task<> {
            co_await audio->stop();
            *done = true;
        }(view, &stopped);
        // The stop waits for the start in front of it.
        QCoreApplication::processEvents();
        QVERIFY(!stopped);
        // The view is idle for the user at once, although the stop itself is still waiting in the
        // queue.
        QVERIFY(!view->loading());
        QVERIFY(view->button()->isEnabled());
        _player->release();
        QVERIFY(test::spinUntil([&stopped] { return stopped; }));
        // The late start silenced its own player, then the queued stop ran.
        QCOMPARE(_player->journal, QStringList({u"play audio/ogg 64"_s, u"playing"_s, u"stop"_s, u"stop"_s}));
        QVERIFY(!view->playing());
        // A start given up by the user is not a failure, so nothing is announced.
        QVERIFY(toastTexts().isEmpty());
    }

    void aFailedStepHoldsUpNoLaterStep()
    {
        ChatAudio *view = note();
        bool later = false;
        // The co_return after the throw is never reached, but a co_ keyword is needed to make this
        // a coroutine. The exception then arrives when the task is awaited, not at the call.
        ChatAudio::OutputStep failing = []() -> QCoro::Task<> {
            throw std::runtime_error("broken");
            co_return;
        };
        ChatAudio::OutputStep next = [&later]() -> QCoro::Task<> {
            later = true;
            co_return;
        };
        // The caller of the failed step gets its exception; the queue itself must go on to the
        // next step.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(view->serializeOutput(failing)));
        test::await(view->serializeOutput(next));
        QVERIFY(later);
    }

    void anAccountSwitchDuringTheDownloadDropsIt()
    {
        ChatAudio *view = note(QByteArray(4096, 'a'));
        // Holds the answer back, so that the account changes while the download is surely under
        // way.
        test::stallFakeFile(*_fixture.service, u"note.ogg"_s);
        press(view);
        QVERIFY(
            test::spinUntil([this] { return test::fakeFileRequests(*_fixture.service, u"/files/note.ogg"_s) == 1; }));
        QVERIFY(view->loading());
        _fixture.signIn(u"200"_s);
        _fixture.state->notifyListeners();
        // Loading ends while the answer is still held, so it is the switch that ends it and not
        // the download.
        QVERIFY(test::spinUntil([view] { return !view->loading(); }));
        _fixture.service->releaseHeld();
        // Nothing is expected to happen, so there is no state to wait for. The pause gives the
        // late answer time to arrive and do harm.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QVERIFY(!view->playing());
        // The download's bytes never reached a player.
        QVERIFY(!_player || !_player->journal.contains(u"playing"_s));
        QVERIFY(toastTexts().isEmpty());
    }

    void aTokenRenewalKeepsPlaying()
    {
        ChatAudio *view = note();
        press(view);
        QVERIFY(playingSoon(view));
        // A new token for the same user is not a change of owner, so the notification must leave
        // the sound alone.
        _fixture.state->services().api->setAccessToken(_fixture.service->issueAccessToken(chatAudioUserId));
        _fixture.state->notifyListeners();
        QCoreApplication::processEvents();
        QVERIFY(view->playing());
        // A sign-out is another owner.
        _fixture.state->session().setSessionFamily(std::nullopt);
        _fixture.state->notifyListeners();
        QVERIFY(test::spinUntil([view] { return !view->playing(); }));
        QVERIFY(_player->journal.endsWith(u"stop"_s));
    }

    void deafeningStopsAVoiceNote_data()
    {
        QTest::addColumn<bool>("inRoom");
        QTest::newRow("in the voice room") << true;
        QTest::newRow("in a call") << false;
    }
    void deafeningStopsAVoiceNote()
    {
        QFETCH(bool, inRoom);
        ChatAudio *view = note();
        press(view);
        QVERIFY(playingSoon(view));
        // Done while the note plays, through the listeners. The library sound test further down
        // deafens the user before the press instead.
        setDeafened(inRoom);
        QVERIFY(test::spinUntil([view] { return !view->playing(); }));
        QVERIFY(_player->journal.endsWith(u"stop"_s));
    }

    void leavingTheForegroundStops_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("inactive") << int(Qt::ApplicationInactive);
        QTest::newRow("hidden") << int(Qt::ApplicationHidden);
        QTest::newRow("suspended") << int(Qt::ApplicationSuspended);
    }
    void leavingTheForegroundStops()
    {
        QFETCH(int, state);
        ChatAudio *view = note();
        press(view);
        QVERIFY(playingSoon(view));
        // The table stores the state as an int, which is turned back into the enum here.
        AppLifecycle::application().setState(Qt::ApplicationState(state));
        QVERIFY(test::spinUntil([view] { return !view->playing(); }));
        QVERIFY(_player->journal.endsWith(u"stop"_s));
        // Coming back does not start it again.
        AppLifecycle::application().setState(Qt::ApplicationActive);
        QCoreApplication::processEvents();
        QVERIFY(!view->playing());
    }

    void theEndOfTheClipReturnsToIdle()
    {
        ChatAudio *view = note();
        press(view);
        QVERIFY(playingSoon(view));
        // Moves the position away from zero first, as the reset below would otherwise prove
        // nothing.
        Q_EMIT _player->positionChanged(3000);
        Q_EMIT _player->completed();
        // Checked without spinning: the view has to go idle within the completed signal itself.
        QVERIFY(!view->playing());
        QCOMPARE(view->positionMs(), 0);
        QCOMPARE(view->waveform()->progress(), 0.0);
        QCOMPARE(view->button()->accessibleName(), _context->t(u"libraryPlay"_s));
    }

    void aStartThatFailsSaysUnavailable_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("the download fails") << true;
        QTest::newRow("the player cannot play the bytes") << false;
    }
    void aStartThatFailsSaysUnavailable()
    {
        QFETCH(bool, download);
        ChatAudio *view = note();
        // Two places to fail: the service answers 500, or the player throws after a good download.
        // Setting _failPlay after note() is early enough, as the player is made only on the press.
        if (download)
            test::failFakeFile(*_fixture.service, u"note.ogg"_s, 500);
        else
            _failPlay = true;
        press(view);
        QVERIFY(test::spinUntil([view] { return view->unavailable(); }));
        QVERIFY(!view->playing());
        QVERIFY(!view->loading());
        QCOMPARE(view->timeLabel()->text(), _context->t(u"libraryUnavailable"_s));
        QVERIFY(test::spinUntil([this] { return !toastTexts().isEmpty(); }));
        // Comparing the whole list also shows that one failure makes just one toast.
        QCOMPARE(toastTexts(), QStringList{_context->t(u"libraryUnavailable"_s)});
    }

    void theSoundboardStandInSaysUnavailable()
    {
        _fixture.librarySoundboard->failPlay = true;
        ChatAudio *view =
            shown(JsonMap{{u"id"_s, u"s1"_s}, {u"url"_s, fileUrl(u"s.ogg"_s)}, {u"duration_ms"_s, 900}}, true);
        press(view);
        QVERIFY(test::spinUntil([view] { return view->unavailable(); }));
        // The press did reach the soundboard, with the item's address, and the refusal came from
        // there.
        QCOMPARE(_fixture.librarySoundboard->played.size(), 1);
        QCOMPARE(string(_fixture.librarySoundboard->played[0][u"url"_s]), fileUrl(u"s.ogg"_s));
        QCOMPARE(view->timeLabel()->text(), _context->t(u"libraryUnavailable"_s));
        QVERIFY(!view->playing());
        QVERIFY(test::spinUntil([this] { return !toastTexts().isEmpty(); }));
        QCOMPARE(toastTexts(), QStringList{_context->t(u"libraryUnavailable"_s)});
        // Nothing of this view plays, so nothing of the soundboard is stopped.
        view->toggle();
        QVERIFY(test::spinUntil([view] { return !view->loading(); }));
        QCOMPARE(_fixture.librarySoundboard->stops, 0);
    }

    // Deafened, the press is turned down where the user sees it: nothing
    // plays, and the view and a toast say the sound is not available.
    void aDeafenedUserHearsNoLibrarySound_data()
    {
        QTest::addColumn<bool>("inRoom");
        QTest::newRow("deafened in the voice room") << true;
        QTest::newRow("deafened in a call") << false;
    }
    void aDeafenedUserHearsNoLibrarySound()
    {
        QFETCH(bool, inRoom);
        // Set before the view exists, so the view has to look at the current state on the press
        // and can't depend on being told of a change.
        setDeafened(inRoom);
        ChatAudio *view =
            shown(JsonMap{{u"id"_s, u"s1"_s}, {u"url"_s, fileUrl(u"s.ogg"_s)}, {u"duration_ms"_s, 900}}, true);
        press(view);
        QVERIFY(test::spinUntil([view] { return !view->loading(); }));
        // Turned down before the soundboard is asked, unlike the failing sound above, which is
        // passed on and counted.
        QVERIFY(_fixture.librarySoundboard->played.isEmpty());
        QVERIFY(!view->playing());
        QVERIFY(view->unavailable());
        QCOMPARE(view->timeLabel()->text(), _context->t(u"libraryUnavailable"_s));
        QVERIFY(test::spinUntil([this] { return !toastTexts().isEmpty(); }));
        QCOMPARE(toastTexts(), QStringList{_context->t(u"libraryUnavailable"_s)});
    }

    // Library sounds play through the program's soundboard player, one of
    // their own under the view's rule: outside a room or a call as well, and
    // a sound that player turns down never counts as playing.
    void aLibrarySoundPlaysThroughAPlayerOfItsOwn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("plays");
        QTest::newRow("outside a call") << u"outside a call"_s << true;
        QTest::newRow("in the background") << u"background"_s << false;
        QTest::newRow("from a foreign host") << u"foreign"_s << false;
    }
    void aLibrarySoundPlaysThroughAPlayerOfItsOwn()
    {
        QFETCH(QString, how);
        QFETCH(bool, plays);
        const QByteArray ogg = chatAudioOgg();
        QVERIFY(!ogg.isEmpty());
        test::addFakeFile(*_fixture.service, u"chime.ogg"_s, ogg, "audio/ogg");
        // Filled only if the soundboard player asks for a clip player. The factories below write
        // to this local by reference, so none of them may run after this function returns.
        QPointer<AudioClipPlayer> clip;
        StateServices &services = _fixture.state->services();
        services.makeSoundboardPlayer = [api = services.api, &clip]() -> std::shared_ptr<SoundboardPlayer> {
            return std::make_shared<MediaSoundboardPlayer>(*api, SoundboardPlayback::shared(),
                                                           [&clip]() -> std::unique_ptr<AudioClipPlayer> {
                                                               auto made = std::make_unique<MediaClipPlayer>();
                                                               clip = made.get();
                                                               return made;
                                                           });
        };
        // A precondition for all rows: with a room or a call open, playing would not show that the
        // sound works outside of them.
        QVERIFY(!_fixture.state->voice().voiceChannel() && !_fixture.state->calls().activeCall());
        const QString url = how == u"foreign" ? u"https://sounds.example.net/chime.ogg"_s : fileUrl(u"chime.ogg"_s);
        ChatAudio *view = shown(JsonMap{{u"id"_s, u"s1"_s}, {u"url"_s, url}, {u"duration_ms"_s, 5000}}, true);
        if (how == u"background")
            AppLifecycle::application().setState(Qt::ApplicationInactive);
        press(view);
        QVERIFY(test::spinUntil([view] { return !view->loading(); }, 10000));
        QCOMPARE(view->playing(), plays);
        // After loading, a library sound either plays or is marked unavailable, never both or
        // neither.
        QCOMPARE(view->unavailable(), !plays);
        if (!plays) {
            QCOMPARE(view->timeLabel()->text(), _context->t(u"libraryUnavailable"_s));
            // No clip player is left, so the refused sound has nothing that could play it.
            QVERIFY(!clip);
            return;
        }
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/chime.ogg"_s), 1);
        // 20 buffers of 1024 samples at 44.1 kHz, decoded and under way.
        QVERIFY(clip);
        // The length becomes known only once decoding is under way, which can be later than the
        // view's playing state. The pointer is checked each time, as the clip may go in between.
        QVERIFY(test::spinUntil([&clip] { return clip && clip->durationMs() > 0; }, 10000));
        // 20 * 1024 / 44100 s is about 464 ms; the margin of 30 ms allows for what the decoder
        // reports.
        QVERIFY2(qAbs(clip->durationMs() - 464) <= 30, qPrintable(QString::number(clip->durationMs())));
        test::await(view->stop());
    }

    void aLibrarySoundCountsToItsLength_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("ticks");
        // Ticks come every 100 ms: 100 and 200 are below 250, and the third would reach 300, so it
        // stops the sound.
        QTest::newRow("250 ms: two ticks, stopped at the third") << u"{'url':'s.ogg','duration_ms':250}"_s << 2;
        // With a length of 0 the first tick is already past the end.
        QTest::newRow("no length stops at the first tick") << u"{'url':'s.ogg'}"_s << 0;
    }
    void aLibrarySoundCountsToItsLength()
    {
        QFETCH(QString, item);
        QFETCH(int, ticks);
        ChatAudio *view = shown(chatAudioRecord(item), true);
        press(view);
        QVERIFY(playingSoon(view));
        for (int tick = 1; tick <= ticks; ++tick) {
            // Time moves only through the fixture's clock, so the position after a tick is exact
            // and needs no waiting.
            _fixture.clock->advance(ChatAudio::progressInterval);
            QVERIFY(view->playing());
            QCOMPARE(view->positionMs(), tick * 100);
        }
        _fixture.clock->advance(ChatAudio::progressInterval);
        QVERIFY(test::spinUntil([view] { return !view->playing(); }));
        QCOMPARE(view->positionMs(), 0);
        // The soundboard does not end the sound by itself here; the view has to stop it, and just
        // once.
        QCOMPARE(_fixture.librarySoundboard->stops, 1);
    }

    void aNewSourceStopsAndTakesItsLength()
    {
        ChatAudio *view = note();
        press(view);
        QVERIFY(playingSoon(view));
        // The same sources change nothing, even with another length.
        JsonMap same = view->item().copy();
        // Only the length differs. The view compares sources, so it goes on playing and keeps its
        // 4000 ms.
        same.insert(u"duration"_s, 99);
        view->setItem(same);
        QVERIFY(view->playing());
        QCOMPARE(view->durationMs(), 4000);
        // Another address is another sound, so the old one stops and the new length of 9 s
        // applies. The file is not in the fake store, which does no harm as nothing presses play
        // again.
        view->setItem(JsonMap{{u"id"_s, u"n2"_s}, {u"url"_s, fileUrl(u"other.ogg"_s)}, {u"duration"_s, 9}});
        QVERIFY(test::spinUntil([view] { return !view->playing(); }));
        QCOMPARE(view->durationMs(), 9000);
        QCOMPARE(view->button()->objectName(), u"chat-audio-n2"_s);
    }

    void aRealOggPlaysToItsEnd()
    {
        const QByteArray ogg = chatAudioOgg();
        QVERIFY(!ogg.isEmpty());
        test::addFakeFile(*_fixture.service, u"tiny.ogg"_s, ogg, "audio/ogg");
        // The item gives no length, so the one checked below can only come from the real player.
        ChatAudio *view =
            shown(JsonMap{{u"id"_s, u"o1"_s}, {u"url"_s, fileUrl(u"tiny.ogg"_s)}, {u"content_type"_s, u"audio/ogg"_s}},
                  false, true);
        press(view);
        QVERIFY(test::spinUntil([view] { return view->playing(); }, 10000));
        // 20 buffers of 1024 samples at 44.1 kHz.
        QVERIFY2(qAbs(view->durationMs() - 464) <= 30, qPrintable(QString::number(view->durationMs())));
        // Nobody presses stop: the clip has to end by itself and take the view back to idle.
        QVERIFY(test::spinUntil([view] { return !view->playing(); }, 10000));
        QVERIFY(!view->unavailable());
        QVERIFY(toastTexts().isEmpty());
    }
};

// Both Q_OBJECT classes are declared in this .cpp, so their moc output is included at the end,
// after them.
PLIMOR_UI_TEST_MAIN(ChatAudioTest)
#include "tst_chat_audio.moc"
