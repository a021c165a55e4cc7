// The conversation's foot while a voice note records (12 seconds in) and
// with a note whose upload failed, on a desktop and a phone width, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "core/platform_error.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_conversation.h"
#include "ui/chat/composer.h"
#include "ui/chat/voice_note_button.h"

#include <QFile>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// One signed-in session and one open channel serve each gallery row. Every shot builds a window
// and conversation of its own, records through mouse clicks, and cancels what is still recording
// before the window goes, so the next shot starts without a running note.
class VoiceNotesGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(true, true));
        _account = _fixture.service->seedAccount();
        const FakeSession session = _fixture.service->signIn(_account.userId);
        await(state().session().acceptSession(_fixture.service->sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        // A recorder that writes a few bytes where it is asked to.
        auto running = std::make_shared<QString>();
        // The path of the running note lives in a shared string, since the function outlasts
        // initTestCase and its calls must see the same value. The body awaits nothing, so a call
        // has done its work by the time it returns its task.
        state().services().recorderChannel = [running](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            if (method == u"start") {
                QFile file(arguments.toMap().value(u"path"_s).toString());
                if (!file.open(QIODevice::WriteOnly))
                    throw PlatformError(u"startFailed"_s);
                file.write("RIFF-gallery-note");
                *running = file.fileName();
            } else if (method == u"stop") {
                // Hands out the path and empties the string, so a second stop gives an empty path.
                co_return QVariantMap{{u"path"_s, std::exchange(*running, QString())}};
            } else if (method == u"hasPermission") {
                co_return true;
            }
            // Start ends here after writing, and so does a cancel, which leaves the file where it
            // is.
            co_return QVariant();
        };
        const QString channelId = _account.channelIds.value(_account.guildIds.first()).first();
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        state().notifyListeners();
    }
    void cleanupTestCase() { _fixture.stop(); }

    void voiceNotes_data() { addGalleryRows(); }
    void voiceNotes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, &state());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Two widths by two states give four shots for each row of brightness, language and text
        // size.
        for (const int width : {360, 960}) {
            for (const bool failed : {false, true}) {
                auto window = std::make_unique<QWidget>();
                window->setAutoFillBackground(true);
                QPalette palette = window->palette();
                // The window is filled with the theme's surface colour, so the picture's
                // background follows the row's brightness.
                palette.setColor(QPalette::Window, context.colors().surface);
                window->setPalette(palette);
                auto *column = new QVBoxLayout(window.get());
                column->setContentsMargins(0, 0, 0, 0);
                auto *conversation = new ChatConversation(context, false, false);
                column->addWidget(conversation);
                window->resize(width, 320);
                window->show();
                QVERIFY(QTest::qWaitForWindowExposed(window.get()));
                // Ordered before the note is sent; the one failure is used up by this shot's
                // upload and does not reach the next.
                if (failed)
                    failFakeUploads(*_fixture.service, 1);
                QTest::mouseClick(conversation->composer()->voiceNoteButton(), Qt::LeftButton);
                QVERIFY(spinUntil([&] { return conversation->recording(); }));
                // Moves the fixture's clock and not real time, so each picture shows the same 12
                // seconds.
                _fixture.clock->advance(Milliseconds(12'000));
                if (failed) {
                    QTest::mouseClick(conversation->composer()->voiceNoteButton(), Qt::LeftButton);
                    // Waits until sending is over as well, so the picture shows the failed note at
                    // rest and not the last moment of its upload.
                    QVERIFY(spinUntil(
                        [&] { return conversation->hasFailedVoiceNote() && !conversation->sendingVoiceNote(); }));
                }
                QCoreApplication::processEvents();
                // At width 360 a failed note is saved under voice-note-failed-phone- followed by
                // the row's suffix.
                QVERIFY(saveGalleryShot(window.get(), u"voice-note-%1-%2-"_s.arg(failed ? u"failed"_s : u"recording"_s,
                                                                                 width < 400 ? u"phone"_s : u"wide"_s) +
                                                          gallerySuffix(dark, language, large)));
                // Ends the note in the recording shots. In the failed shots recording is already
                // over and the wait below passes at once.
                conversation->cancelRecording();
                QVERIFY(spinUntil([&] { return !conversation->recording(); }));
            }
        }
    }
};

PLIMOR_UI_TEST_MAIN(VoiceNotesGalleryTest)
#include "tst_voice_notes_gallery.moc"
