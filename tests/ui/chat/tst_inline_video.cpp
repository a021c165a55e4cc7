/*
 * Takes the inline video widget from its play button through loading to playback or failure, with
 * a small WebM file as the real case. A press runs the loader, the bytes are copied to a file in a
 * temporary folder, and a QMediaPlayer plays that copy. init() points TMPDIR at a folder of the
 * test's own, so leftOver() can count the copies and show that none outlives its view or a failed
 * load. A manual clock and a settable application state stand in for waiting and for leaving the
 * foreground.
 */
#include "core/async/clock.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attachments/inline_video.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtMultimedia/QMediaPlayer>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives an empty array; the playback test checks for that first, so a
// missing file is not mistaken for a player that fails.
QByteArray inlineVideoBytes()
{
    QFile file(QStringLiteral(PLIMOR_SOURCE_DIR "/tests/ui/chat/data/tiny.webm"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class InlineVideoTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // Every temporary folder of a test goes here, so that what is left over
    // can be seen.
    std::unique_ptr<QTemporaryDir> _temp;
    // Null means TMPDIR was not set at all, which is different from set but empty; cleanup() uses
    // that to unset it again.
    QByteArray _previousTemp;

    QStringList leftOver() const
    {
        return QDir(_temp->path()).entryList({u"plimor-chat-media-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Adding the widget to the layout makes the window its parent, so it goes with the window
    // unless the test deletes it sooner. One round of events lets the layout settle before a
    // click.
    ChatInlineVideo *shown(ChatInlineVideo::Options options)
    {
        auto *video = new ChatInlineVideo(*_context, std::move(options));
        _window->layout()->addWidget(video);
        video->show();
        QCoreApplication::processEvents();
        return video;
    }

    static ChatInlineVideo::Options bytesOptions(QByteArray bytes, QString mime = u"video/webm"_s)
    {
        ChatInlineVideo::Options options;
        options.loader = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
        options.mimeType = mime;
        return options;
    }

    static void press(ChatInlineVideo *video)
    {
        auto *play = video->findChild<QWidget *>(u"inline-video-play"_s);
        // Returns from this helper alone; the calling test is marked as failed but carries on.
        QVERIFY(play);
        QTest::mouseClick(play, Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        _temp = std::make_unique<QTemporaryDir>();
        QVERIFY(_temp->isValid());
        _previousTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", _temp->path().toUtf8());
        // Makes sure Qt really took the new folder. Otherwise leftOver() would look in the wrong
        // place and find nothing whatever the widget left behind. Canonical paths keep a symbolic
        // link in the temporary path from spoiling the comparison.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(_temp->path()).canonicalPath());
        QVERIFY(_fixture.start());
        _context = test::stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        // The window owns the layout; shown() relies on its being there.
        new QVBoxLayout(_window.get());
        _window->resize(480, 320);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // A test can stop while the state is inactive, and the next one would then begin in the
        // background.
        AppLifecycle::application().setState(Qt::ApplicationActive);
        _window.reset();
        _context.reset();
        _fixture.stop();
        if (_previousTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _previousTemp);
        // Last, because the window has to release its copy inside this folder first.
        _temp.reset();
    }

    void theCopyIsNamedByItsType_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("name");
        QTest::newRow("webm") << u"video/webm"_s << u"video.webm"_s;
        QTest::newRow("quicktime") << u"video/quicktime"_s << u"video.mov"_s;
        QTest::newRow("mp4") << u"video/mp4"_s << u"video.mp4"_s;
        // Types without a name of their own fall back to mp4. The match is exact, so WebM with a
        // codecs parameter ends there too.
        QTest::newRow("anything else") << u"video/x-matroska"_s << u"video.mp4"_s;
        QTest::newRow("with a parameter") << u"video/webm; codecs=vp8"_s << u"video.mp4"_s;
    }
    void theCopyIsNamedByItsType()
    {
        QFETCH(QString, mime);
        QFETCH(QString, name);
        ChatVideoSource source = openVideoSource("bytes", mime);
        const QFileInfo file(source.file);
        QCOMPARE(file.fileName(), name);
        QVERIFY(file.dir().dirName().startsWith(u"plimor-chat-media-"_s));
        // The copy sits in a folder of its own directly below the temporary root, not loose in the
        // root.
        QCOMPARE(QDir(file.dir().absolutePath() + u"/.."_s).canonicalPath(), QDir(_temp->path()).canonicalPath());
        QFile copy(source.file);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("bytes"));
        QCOMPARE(leftOver().size(), 1);
        closeVideoSource(source);
        // Closing clears the player in the source it is given and removes the folder together with
        // the file.
        QVERIFY(!source.player);
        QVERIFY(leftOver().isEmpty());
    }

    void aMissingTemporaryFolderIsAFailure()
    {
        // The folder named here does not exist, so no temporary folder can be made inside it.
        qputenv("TMPDIR", (_temp->path() + u"/missing"_s).toUtf8());
        QVERIFY_THROWS_EXCEPTION(std::exception, openVideoSource("bytes", u"video/mp4"_s));
        QVERIFY(leftOver().isEmpty());
        // QDir() is the working directory, where a fallback to a relative path would have left its
        // folder.
        QVERIFY(QDir().entryList({u"plimor-chat-media-*"_s}, QDir::Dirs).isEmpty());
    }

    void initialisingGivesUpAfterFifteenSeconds()
    {
        ManualClock clock;
        // Must be installed before the wait below starts, so that its timer belongs to the manual
        // clock.
        ScopedClock installed(clock);
        // Without media the player never gets ready.
        QMediaPlayer player;
        bool finished = false;
        bool failed = false;
        runInBackground(
            [](QMediaPlayer *waited, bool *done, bool *failure) -> QCoro::Task<> {
                try {
                    co_await initialiseVideo(waited, ChatInlineVideo::initialiseTimeout);
                } catch (const std::exception &) {
                    *failure = true;
                }
                *done = true;
            }(&player, &finished, &failed),
            u"initialise"_s);
        // One millisecond short of the limit nothing may have happened; the next step makes it
        // 15000 and the wait gives up.
        clock.advance(std::chrono::milliseconds(14999));
        QCoreApplication::processEvents();
        QVERIFY(!finished);
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(finished);
        // The timeout reaches the caller as an exception, not as a normal return.
        QVERIFY(failed);
        // Giving up must not leave a timer behind in the clock.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void theVideoPlaysPausesAndGoesWithItsView()
    {
        const QByteArray bytes = inlineVideoBytes();
        QVERIFY(!bytes.isEmpty());
        // The test deletes the widget itself at the end, so the pointer has to notice that.
        QPointer<ChatInlineVideo> video = shown(bytesOptions(bytes));
        QCOMPARE(int(video->phase()), int(ChatInlineVideo::Phase::idle));
        // Sixteen by nine.
        QCOMPARE(video->heightForWidth(480), 270);
        press(video);
        // No events are processed in between: the press itself moves the phase to loading.
        QCOMPARE(int(video->phase()), int(ChatInlineVideo::Phase::loading));
        QVERIFY(video->findChild<QWidget *>(u"inline-video-spinner"_s));
        // The media backend starts in its own time, so these waits get 15 seconds in place of the
        // default five.
        QTRY_COMPARE_WITH_TIMEOUT(int(video->phase()), int(ChatInlineVideo::Phase::player), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(video->player()->playbackState(), QMediaPlayer::PlayingState, 15000);
        QCOMPARE(leftOver().size(), 1);
        QVERIFY(QFile::exists(video->file()));
        QTRY_VERIFY(video->slider()->isEnabled());
        QVERIFY(video->slider()->maximum() > 1);
        // The slider counts in the player's milliseconds, so a handle position is also a position
        // to seek to.
        QCOMPARE(video->slider()->maximum(), int(video->player()->duration()));
        // 59778 is the icon while playing; once paused, the toggle is expected to show 59713.
        QCOMPARE(video->toggle()->icon().codePoint, char32_t(59778));

        // Leaving the foreground pauses; coming back does not play again.
        AppLifecycle::application().setState(Qt::ApplicationInactive);
        QTRY_COMPARE(video->player()->playbackState(), QMediaPlayer::PausedState);
        AppLifecycle::application().setState(Qt::ApplicationActive);
        // Gives a mistaken resume the chance to happen before the state is checked.
        QCoreApplication::processEvents();
        QCOMPARE(video->player()->playbackState(), QMediaPlayer::PausedState);
        QTRY_COMPARE(video->toggle()->icon().codePoint, char32_t(59713));
        // Moving the handle seeks there.
        video->slider()->triggerAction(QAbstractSlider::SliderToMaximum);
        // The seek may land up to 100 milliseconds short of the end.
        QTRY_VERIFY(video->player()->position() >= video->player()->duration() - 100);

        // Played to its end, the next press starts from the beginning.
        video->toggle()->click();
        QTRY_COMPARE_WITH_TIMEOUT(video->player()->mediaStatus(), QMediaPlayer::EndOfMedia, 15000);
        QTRY_VERIFY(video->player()->playbackState() != QMediaPlayer::PlayingState);
        video->toggle()->click();
        QTRY_COMPARE(video->player()->playbackState(), QMediaPlayer::PlayingState);
        // Still at the end, the position would equal the duration; a smaller one shows that
        // playback started over.
        QVERIFY(video->player()->position() < video->player()->duration());

        // The copy must be gone when the destructor returns: no events are processed before the
        // check.
        delete video.data();
        QVERIFY(leftOver().isEmpty());
    }

    void everyFailureLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("the download fails") << u"download"_s;
        QTest::newRow("the bytes are no video") << u"garbage"_s;
        QTest::newRow("the view goes while loading") << u"gone"_s;
    }
    void everyFailureLeavesNothingBehind()
    {
        QFETCH(QString, failure);
        auto gate = std::make_shared<DialogResultRelay>();
        DialogResultRelay *release = gate.get();
        ChatInlineVideo::Options options = bytesOptions(inlineVideoBytes());
        if (failure == u"download") {
            options.loader = []() -> QCoro::Task<QByteArray> {
                throw std::runtime_error("refused");
                co_return QByteArray();
            };
        } else if (failure == u"garbage") {
            // Here the loader succeeds with 4096 bytes that are no video, so the failure comes
            // after the download.
            options = bytesOptions(QByteArray(4096, 'x'));
        } else {
            options.loader = [gate]() -> QCoro::Task<QByteArray> {
                co_await qCoro(gate.get(), &DialogResultRelay::finished);
                co_return QByteArray("late");
            };
        }
        QPointer<ChatInlineVideo> video = shown(options);
        press(video);
        if (failure == u"gone") {
            // The view goes while its loader is still waiting, and the signal then lets the loader
            // finish. The late bytes must not create a folder for a view that no longer exists.
            // The local gate keeps the relay alive for the signal.
            delete video.data();
            Q_EMIT release->finished(QVariant());
            QCoreApplication::processEvents();
            QVERIFY(leftOver().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(video->phase()), int(ChatInlineVideo::Phase::failed), 15000);
        // Carries out pending deleteLater() calls, since a play button merely marked for deletion
        // would still be found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *panel = video->findChild<QWidget *>(u"inline-video-failure"_s);
        QVERIFY(panel);
        auto *text = panel->findChild<QLabel *>();
        QCOMPARE(text->text(), _context->t(u"chatPreviewUnavailable"_s));
        // Plain text keeps a label given by the caller from being read as markup.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QVERIFY(!video->findChild<QWidget *>(u"inline-video-play"_s));
        QVERIFY(leftOver().isEmpty());
    }

    void aGateCanRefuseAndLabelsCanBeGiven()
    {
        int asked = 0;
        int loads = 0;
        ChatInlineVideo::Options options;
        options.loader = [&loads]() -> QCoro::Task<QByteArray> {
            ++loads;
            throw std::runtime_error("refused");
            co_return QByteArray();
        };
        // Refuses the first press, as 1 > 1 is false, and lets the second through with 2 > 1.
        options.playGate = [&asked] { return ++asked > 1; };
        options.playLabel = u"<b>Watch</b>"_s;
        options.failureText = u"<b>No luck</b>"_s;
        // Made without a parent or an object name. The check below finds it under the video by
        // name, so the widget must both adopt and name it.
        options.poster = [](PlimorContext &) -> QWidget * { return new QLabel(u"poster"_s, nullptr); };
        ChatInlineVideo *video = shown(options);
        QVERIFY(video->findChild<QLabel *>(u"inline-video-poster"_s));
        QCOMPARE(video->findChild<QWidget *>(u"inline-video-play"_s)->accessibleName(), u"<b>Watch</b>"_s);
        press(video);
        QCOMPARE(asked, 1);
        QCOMPARE(int(video->phase()), int(ChatInlineVideo::Phase::idle));
        press(video);
        QTRY_COMPARE(int(video->phase()), int(ChatInlineVideo::Phase::failed));
        // One load for two presses: the refused press did not reach the loader.
        QCOMPARE(loads, 1);
        QCOMPARE(video->findChild<QWidget *>(u"inline-video-failure"_s)->findChild<QLabel *>()->text(),
                 u"<b>No luck</b>"_s);
    }
};

PLIMOR_UI_TEST_MAIN(InlineVideoTest)
#include "tst_inline_video.moc"
