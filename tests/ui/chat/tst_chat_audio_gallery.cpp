// The voice-note player idle, loading, half-way through and as a library
// sound the soundboard refused, in both brightnesses, three languages and two
// text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "services/audio_clip_player.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/audio/chat_audio.h"
#include "ui/chat/audio/waveform.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Plays at once, or holds its start until the gallery row is done.
class GalleryClipPlayer final : public AudioClipPlayer {
    Q_OBJECT

public:
    // play() reads this once, as it begins, so it has to be set before the view gets the player;
    // the factory in players() does that.
    bool hold = false;

    // With hold off the coroutine ends without suspending, so the start counts as done at once.
    // With hold on it waits for released(), which stop() or the end of the test sends. The bytes
    // and the type are ignored, so a made-up file will do.
    QCoro::Task<> play(QByteArray, QString) override
    {
        if (hold)
            co_await qCoro(this, &GalleryClipPlayer::released);
    }
    // A held play() is resumed here; otherwise a view that stops during its start would leave the
    // coroutine suspended. With nothing waiting, the signal does nothing.
    QCoro::Task<> stop() override
    {
        Q_EMIT released();
        co_return;
    }
    void setVolume(double) override {}
    // Length and position stay at zero, so the test moves the playhead by sending positionChanged
    // itself.
    qint64 durationMs() const override { return 0; }
    qint64 positionMs() const override { return 0; }

Q_SIGNALS:
    void released();
};

// The heights come from a fixed formula, so the picture is the same on each run. They stay between
// 0.15 and 0.95: sample 0 gives 0.15, and sample 4 about 0.87.
JsonList galleryWaveform()
{
    JsonList samples;
    for (int i = 0; i < 60; ++i)
        samples.append(0.15 + 0.8 * std::abs(std::sin(i * 0.37) * std::cos(i * 0.11)));
    return samples;
}

} // namespace

// One service and one state serve all the rows, while each row builds its own context, window and
// four views.
class ChatAudioGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // The address is read from the running service, so this is of use only after initTestCase()
    // has started it.
    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        test::addFakeFile(*_fixture.service, u"note.ogg"_s, QByteArray(32, 'a'), "audio/ogg");
    }
    void cleanupTestCase() { _fixture.stop(); }

    void players_data() { addGalleryRows(); }
    void players()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the window, so the context outlives the views built on it, even when a
        // failed check returns early.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The picture is of the panel alone: the refused sound's toast
        // stands over the window, not in the conversation.
        auto window = std::make_unique<QWidget>();
        window->resize(960, 300);
        auto *panel = new QWidget(window.get());
        // A plain child widget does not paint its own background unless told to, and the picture
        // is taken of this panel.
        panel->setAutoFillBackground(true);
        QPalette palette = panel->palette();
        palette.setColor(QPalette::Window, context.colors().surfaceContainerLow);
        panel->setPalette(palette);
        // Margins of 16 on both sides leave the views 348 of the 380 pixels.
        panel->setGeometry(0, 0, 380, 240);
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        const JsonMap note{{u"id"_s, u"n1"_s},
                           {u"url"_s, fileUrl(u"note.ogg"_s)},
                           {u"content_type"_s, u"audio/ogg"_s},
                           {u"duration"_s, 42},
                           {u"waveform"_s, galleryWaveform()}};
        // The views own their players, so these pointers turn null when a player is deleted and
        // the release loop can skip it.
        QList<QPointer<GalleryClipPlayer>> players;
        // The outer call fixes hold; the inner one is the factory a view calls for its player. The
        // list therefore grows only when a view asks for one.
        const auto player = [&players](bool hold) {
            return [&players, hold]() -> std::unique_ptr<AudioClipPlayer> {
                auto clip = std::make_unique<GalleryClipPlayer>();
                clip->hold = hold;
                players.append(clip.get());
                return clip;
            };
        };
        auto *idle = new ChatAudio(context, note, false, player(false));
        auto *loading = new ChatAudio(context, note, false, player(true));
        auto *playing = new ChatAudio(context, note, false, player(false));
        auto *sound = new ChatAudio(context,
                                    JsonMap{{u"id"_s, u"s1"_s},
                                            {u"url"_s, fileUrl(u"sound.ogg"_s)},
                                            {u"duration_ms"_s, 2400},
                                            {u"waveform"_s, JsonList{0.3, 0.9, 0.5, 0.2}}},
                                    true);
        const QList<ChatAudio *> views{idle, loading, playing, sound};
        for (ChatAudio *view : views)
            column->addWidget(view);
        column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        loading->toggle();
        QVERIFY(test::spinUntil([&players] { return !players.isEmpty(); }));
        playing->toggle();
        QVERIFY(test::spinUntil([playing] { return playing->playing(); }));
        // 21000 ms of the note's 42 seconds is one half, the 0.5 checked below.
        Q_EMIT playing->clipPlayer()->positionChanged(21000);
        // The refusal is switched on just for this one start and off again, because the soundboard
        // is shared with the rows that follow.
        _fixture.librarySoundboard->failPlay = true;
        sound->toggle();
        QVERIFY(test::spinUntil([sound] { return sound->unavailable(); }));
        _fixture.librarySoundboard->failPlay = false;
        // The held view must still be loading after the other two were started.
        QVERIFY(loading->loading());
        QCoreApplication::processEvents();

        for (ChatAudio *view : views) {
            // Nothing is cut: the time fits, the row keeps its height and
            // the button is named for assistive technology.
            QLabel *time = view->timeLabel();
            QVERIFY2(time->width() >= time->sizeHint().width(), qPrintable(time->text()));
            // The views are children of the panel, so their geometry is measured against its
            // height of 240.
            QVERIFY(view->geometry().bottom() < panel->height());
            QVERIFY(!view->button()->accessibleName().isEmpty());
            QVERIFY(!view->waveform()->accessibleName().isEmpty());
            QVERIFY(view->width() <= ChatAudio::maximumWidth);
        }
        QCOMPARE(playing->waveform()->progress(), 0.5);
        QVERIFY(saveGalleryShot(panel, u"chat-audio-"_s + gallerySuffix(dark, language, large)));
        // The held start lets go, so the players go with the views.
        for (const QPointer<GalleryClipPlayer> &clip : players)
            if (clip)
                Q_EMIT clip->released();
        // The views go while the context still stands, and the events left by the release and the
        // deletion are handled before it follows.
        window.reset();
        QCoreApplication::processEvents();
    }
};

PLIMOR_UI_TEST_MAIN(ChatAudioGalleryTest)
#include "tst_chat_audio_gallery.moc"
