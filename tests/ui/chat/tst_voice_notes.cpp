// Voice notes in the conversation: tap and hold, the minute's end, starts
// given up, owners that change (and a renewed token that is no change), a
// failed upload kept for a retry, and the note's folder on every road.
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_conversation.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_field.h"
#include "ui/chat/voice_note_button.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The program's recorder as the conversation sees it over the channel: it
// writes a short note at the path it is given, and can hold a start back.
class ScriptedRecorder : public QObject {
    Q_OBJECT

public:
    bool permission = true;
    // While true, a start suspends before it touches the disk, which opens the window in which a
    // test can give the start up.
    bool holdStarts = false;
    // Looked at after the hold and before the file is opened, so a start that fails this way
    // writes nothing and leaves path and running as they were.
    bool failStarts = false;
    // 100 bytes, 4 of RIFF and 96 of filler; the tests compare the uploaded body with them.
    QByteArray bytes = QByteArray("RIFF") + QByteArray(96, 'n');
    // Method names in order of arrival, noted before a start can suspend, so a test can wait for a
    // start that is still held back.
    QStringList calls;
    // Target of the last start that wrote its file. Neither stop nor cancel clears it, so a test
    // can still look for leftovers there.
    QString path;
    bool running = false;

    // The arguments come by value so that the coroutine's frame owns them while a held start is
    // suspended. A failure is thrown as PlatformError and reaches whoever awaits the task.
    QCoro::Task<QVariant> call(QString method, QVariant arguments)
    {
        calls.append(method);
        if (method == u"hasPermission")
            co_return permission;
        if (method == u"start") {
            const QString target = arguments.toMap().value(u"path"_s).toString();
            if (holdStarts)
                co_await qCoro(this, &ScriptedRecorder::startsReleased);
            if (failStarts)
                throw PlatformError(u"startFailed"_s, u"no microphone"_s);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                throw PlatformError(u"startFailed"_s, u"cannot write"_s);
            file.write(bytes);
            path = target;
            running = true;
            co_return QVariant();
        }
        if (method == u"stop") {
            // std::exchange reads and clears the flag in one step, so a second stop answers with a
            // null path. The file stays on disk after a stop, for the caller to upload and remove.
            const bool was = std::exchange(running, false);
            co_return QVariantMap{{u"path"_s, was ? QVariant(path) : QVariant()}};
        }
        // The method is tested first, so that a call of another name does not reach the exchange
        // and clear the flag. A cancel with nothing running removes no file.
        if (method == u"cancel" && std::exchange(running, false))
            QFile::remove(path);
        co_return QVariant();
    }

    void releaseStarts()
    {
        // Cleared before the signal goes out, so a start that arrives from here on does not wait
        // for a signal it has already missed.
        holdStarts = false;
        Q_EMIT startsReleased();
    }

Q_SIGNALS:
    void startsReleased();
};

} // namespace

// Each test drives a real conversation widget with mouse events, against a fake service for
// uploads and messages and the scripted recorder for sound. Time for holds and for the length of a
// note comes from the fixture's clock, which the tests advance by hand; spinUntil covers the work
// that finishes asynchronously.
class VoiceNotesTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // Shared with the recorderChannel function installed in init, so a call made through the
    // channel still finds a live recorder.
    std::shared_ptr<ScriptedRecorder> _recorder;
    // The window owns the conversation. This pointer turns null when the window is destroyed,
    // which settled and the teardown roads rely on.
    QPointer<ChatConversation> _conversation;
    // The notes' folders are counted in a temporary folder of this program's
    // own: other programs record beside it in the shared one.
    QTemporaryDir _temporary;
    // Read when the test object is built, before initTestCase replaces the variable. A null array
    // means it was not set, which is different from set but empty.
    QByteArray _sharedTemporary = qgetenv("TMPDIR");

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    // The index counts within the first seeded guild and must be in range; the tests use 0, where
    // they start, and 1 for a change of channel.
    QString channel(int index) const { return _account.channelIds.value(_account.guildIds.first()).at(index); }

    // The channel must be readable by the signed-in account, as the lookup's result is
    // dereferenced unchecked.
    void open(const QString &channelId)
    {
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
        state().notifyListeners();
    }

    // Needs the context made in init. A second call in one test would destroy the former window
    // together with its conversation.
    ChatConversation &conversation()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(900, 700);
        auto *column = new QVBoxLayout(_window.get());
        _conversation = new ChatConversation(*_context, false, false, _window.get());
        column->addWidget(_conversation);
        _window->show();
        return *_conversation;
    }

    VoiceNoteButton *button() { return _conversation->composer()->voiceNoteButton(); }

    // Press and release follow each other with the fixture's clock standing still. A hold is made
    // instead by a press and an advance of 500 milliseconds.
    void tap() { QTest::mouseClick(button(), Qt::LeftButton); }

    // Starts a note by a tap and waits until it records.
    QString record()
    {
        tap();
        // An empty string tells the caller that recording did not begin in time, so callers check
        // the folder before they go on.
        if (!spinUntil([&] { return _conversation->recording(); }))
            return {};
        // Callers keep this copy of the path, because they look for the folder on disk after the
        // conversation has let go of the note.
        return _conversation->voiceNoteFolder();
    }

    // Looks at the first channel even when a test has moved on to another, so it shows whether a
    // note reached the channel it was recorded in.
    QList<FakeRequest> sentMessages()
    {
        return service().requestsTo("POST", u"/channels/%1/messages"_s.arg(channel(0)));
    }

    // Everything the conversation started has come to rest.
    bool settled()
    {
        // A conversation already destroyed counts as at rest, and the null check must come first.
        // A failed note waiting for its retry is at rest too, so tests ask about that separately.
        return spinUntil([&] {
            return !_conversation || (!_conversation->startingRecording() && !_conversation->recording() &&
                                      !_conversation->sendingVoiceNote() && !_conversation->composer()->sending());
        });
    }

private Q_SLOTS:
    // QDir::tempPath reads TMPDIR on Unix, so this has to be set before a note makes its folder.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(_temporary.path())); }
    void cleanupTestCase()
    {
        // An unset variable is put back as unset and not as an empty value.
        if (_sharedTemporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _sharedTemporary);
    }

    void init()
    {
        QVERIFY(_fixture.start(true, true));
        _account = _fixture.service->seedAccount();
        const FakeSession session = _fixture.service->signIn(_account.userId);
        await(state().session().acceptSession(_fixture.service->sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        _context = stateContext(&state());
        _recorder = std::make_shared<ScriptedRecorder>();
        // The lambda captures this local share and not the test object, so the recorder lives at
        // least as long as the installed function, even after cleanup resets the member.
        std::shared_ptr<ScriptedRecorder> recorder = _recorder;
        state().services().recorderChannel = [recorder](QString method, QVariant arguments) {
            return recorder->call(std::move(method), std::move(arguments));
        };
        open(channel(0));
    }
    void cleanup()
    {
        // The order matters: the conversation uses the context, and the context was made from the
        // fixture's state, so each goes before what it depends on.
        _window.reset();
        _context.reset();
        _fixture.stop();
        _recorder.reset();
    }

    // The note is written in a private folder of its own, leaves under the
    // one name the service knows, as a message with no text, and the folder
    // goes once the service holds it.
    void aTapRecordsAndASecondTapSendsTheNote()
    {
        ChatConversation &made = conversation();
        // Text already in the composer shows, at the end of the test, that a note neither takes it
        // along nor clears it.
        made.composer()->field()->setPlainText(u"not part of the note"_s);
        const QString folder = record();
        QVERIFY(!folder.isEmpty());
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
        // The temporary path is resolved first, since it may lead through a symbolic link and the
        // note's folder is compared by its real location.
        QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
        // Nobody but its owner sees into it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The mask picks the six group and other bits; the owner's bits are left out of the check.
        QCOMPARE(int(info.permissions() & others), 0);
        QCOMPARE(_recorder->path, folder + u"/plimor-voice.wav"_s);
        QVERIFY(button()->recording());
        // Only the beginning is compared, because the running time follows the word.
        QVERIFY(made.composer()->field()->hint().startsWith(state().t(u"recording"_s)));
        // Too narrow for the hint, the field cuts the word and keeps the time.
        ComposerField *field = made.composer()->field();
        // Half the hint's width plus 40 pixels: a hint 200 pixels wide gets a field of 140, too
        // small for the whole text.
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(field->hint()) / 2 + 40);
        QCoreApplication::processEvents();
        QVERIFY(field->placeholderText().contains(u'…'));
        // Matches a time such as 0:07 at the very end, after a space: minutes, a colon and two
        // digits of seconds.
        QVERIFY2(QRegularExpression(u" \\d+:\\d\\d$"_s).match(field->placeholderText()).hasMatch(),
                 qPrintable(field->placeholderText()));

        tap();
        // The message carries the attachment's id and so follows the upload; once it has arrived,
        // the upload can be examined as well.
        QVERIFY(spinUntil([&] { return sentMessages().size() == 1; }));
        QVERIFY(settled());
        const QList<FakeUpload> uploads = fakeUploads(service());
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().channelId, channel(0));
        // A part without a file name yields an empty array here, so the comparison fails instead
        // of reading a missing value.
        QCOMPARE(uploads.first().part("file")->fileName.value_or(QByteArray()), QByteArray("plimor-voice.wav"));
        QCOMPARE(uploads.first().part("file")->body, _recorder->bytes);
        QCOMPARE(uploads.first().field("expected_user_id"), _account.userId);
        const JsonMap body = sentMessages().first().json().toMap();
        QCOMPARE(string(body[u"content"]), QString());
        const JsonList ids = body[u"attachment_ids"].toList();
        QCOMPARE(ids.size(), 1);
        QCOMPARE(string(ids.at(0)), string(uploads.first().record[u"id"]));
        QVERIFY(body[u"reply_to"].isMissing() || body[u"reply_to"].isNull());
        QVERIFY(!QFileInfo::exists(folder));
        // The composer's own text and attachments stay its own.
        QCOMPARE(made.composer()->text(), u"not part of the note"_s);
        QVERIFY(made.composer()->pendingAttachments().isEmpty());
        QVERIFY(!button()->recording());
        QCOMPARE(made.composer()->field()->hint(), state().t(u"composer"_s));
    }

    // A minute in, the note stops and is sent; the late release finds no
    // recording and sends nothing more.
    void holdingPastAMinuteSendsOnceAndTheReleaseDoesNothing()
    {
        conversation();
        QTest::mousePress(button(), Qt::LeftButton);
        // The press has to last 500 milliseconds on the fixture's clock before it counts as a hold
        // and starts the note.
        _fixture.clock->advance(Milliseconds(500));
        QVERIFY(spinUntil([&] { return _conversation->recording(); }));
        QVERIFY(_conversation->recordPressed());
        _fixture.clock->advance(Milliseconds(30'000));
        QVERIFY(_conversation->recording());
        // The elapsed time is exactly 30,000: the 500 milliseconds of the press before recording
        // began are not part of the note. The next 30,000 bring it to the 60,000 at which it stops
        // by itself.
        QCOMPARE(_conversation->recordingElapsed(), 30'000);
        _fixture.clock->advance(Milliseconds(30'000));
        QVERIFY(spinUntil([&] { return sentMessages().size() == 1; }));
        QVERIFY(settled());
        // The button is still down after the note has gone. Ten more seconds must not start or
        // send another one.
        _fixture.clock->advance(Milliseconds(10'000));
        QTest::mouseRelease(button(), Qt::LeftButton);
        // A real wait, since there is no event to wait for: it gives a wrongly sent second note
        // the chance to show up before the counts are compared.
        QTest::qWait(50);
        QVERIFY(settled());
        QCOMPARE(sentMessages().size(), 1);
        QCOMPARE(fakeUploads(service()).size(), 1);
        QVERIFY(!_conversation->recordPressed());
    }

    // A release before the recorder has started, or a second tap, gives the
    // start up: nothing is recorded, uploaded or left on disk.
    void aStartGivenUpLeavesNothing_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("the hold released") << true;
        QTest::newRow("a second tap") << false;
    }
    void aStartGivenUpLeavesNothing()
    {
        QFETCH(bool, held);
        conversation();
        _recorder->holdStarts = true;
        if (held) {
            QTest::mousePress(button(), Qt::LeftButton);
            _fixture.clock->advance(Milliseconds(500));
        } else {
            tap();
        }
        // The start has reached the recorder and hangs there, so what follows is given up halfway
        // and not before it began.
        QVERIFY(spinUntil([&] { return _recorder->calls.contains(u"start"_s); }));
        QVERIFY(_conversation->startingRecording());
        if (held)
            QTest::mouseRelease(button(), Qt::LeftButton);
        else
            tap();
        // The request is dropped at once, although the recorder's start is still pending and
        // startingRecording may remain true until it returns.
        QVERIFY(!_conversation->recordRequested());
        // The held start now runs to its end and does write its file. The conversation has to stop
        // the recorder and remove the folder after the fact.
        _recorder->releaseStarts();
        QVERIFY(settled());
        QVERIFY(!_conversation->recording());
        QVERIFY(!_recorder->running);
        // The recorder sets path only after writing, so this and the next check look for a file
        // and a folder that did exist for a moment.
        QVERIFY(!QFileInfo::exists(_recorder->path));
        QVERIFY(!QFileInfo::exists(QFileInfo(_recorder->path).absolutePath()));
        QVERIFY(_conversation->voiceNoteFolder().isEmpty());
        QVERIFY(fakeUploads(service()).isEmpty());
        // The second tap cancelled the first start and did not ask for another.
        QCOMPARE(_recorder->calls.count(u"start"_s), 1);
    }

    // On a phone the attach sheet has the voice-note row: it starts a note
    // and, titled "recording" meanwhile, stops and sends it.
    void thePhoneSheetRowRecordsAndSends()
    {
        ChatConversation &made = conversation();
        _window->resize(600, 800);
        QCoreApplication::processEvents();
        // Opens the sheet, checks the row's title, clicks it and waits until the sheet has gone,
        // so that the next call cannot pick up the old one. It reports failure by returning false,
        // since QVERIFY returns without a value and does not fit a lambda that returns bool.
        const auto chooseVoiceRow = [&](const QString &title) {
            made.composer()->attachButton()->click();
            if (!spinUntil([&] { return MobileSheetRoute::current(_window.get()) != nullptr; }))
                return false;
            auto *row =
                MobileSheetRoute::current(_window.get())->findChild<MobileGroupRow *>(u"composer-sheet-recordVoice"_s);
            if (!row || row->accessibleName() != state().t(title))
                return false;
            row->click();
            return spinUntil([&] { return MobileSheetRoute::current(_window.get()) == nullptr; });
        };
        QVERIFY(chooseVoiceRow(u"recordVoice"_s));
        QVERIFY(spinUntil([&] { return made.recording(); }));
        QVERIFY(chooseVoiceRow(u"recording"_s));
        QVERIFY(spinUntil([&] { return sentMessages().size() == 1; }));
        QVERIFY(settled());
        QVERIFY(!made.recording());
    }

    // A change of user, session family or channel (or the app leaving the
    // screen) throws the note away, while recording and while it uploads; a
    // renewed access token is the same session and changes nothing.
    void aNoteGoesWithItsOwner_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("duringUpload");
        QTest::addColumn<bool>("kept");
        // Two stages by five changes make ten rows; the hidden app, tried only while recording,
        // adds the eleventh.
        for (const bool uploading : {false, true}) {
            const char *stage = uploading ? "uploading: " : "recording: ";
            QTest::addRow("%snothing of its own", stage) << u"notify"_s << uploading << true;
            QTest::addRow("%sa renewed token", stage) << u"renewal"_s << uploading << true;
            QTest::addRow("%sanother session family", stage) << u"family"_s << uploading << false;
            QTest::addRow("%sanother channel", stage) << u"channel"_s << uploading << false;
            QTest::addRow("%ssigned out", stage) << u"signOut"_s << uploading << false;
        }
        QTest::addRow("recording: the app hidden") << u"hidden"_s << false << false;
    }
    void aNoteGoesWithItsOwner()
    {
        QFETCH(QString, change);
        QFETCH(bool, duringUpload);
        QFETCH(bool, kept);
        ChatConversation &made = conversation();
        const QString folder = record();
        QVERIFY(!folder.isEmpty());
        if (duringUpload) {
            // Uploads are held before the tap, so the request reaches the service but gets no
            // answer, and the change falls in the middle of the upload.
            holdFakeUploads(service(), true);
            tap();
            QVERIFY(spinUntil([&] { return fakeUploads(service()).size() == 1; }));
            QVERIFY(made.sendingVoiceNote());
        }
        // Kept to prove that the renewal row really changes the access token; otherwise that row
        // would test nothing.
        const QString token = state().services().rest().accessToken().value_or(QString());
        if (change == u"renewal") {
            QVERIFY(await(state().session().refresh()));
            QVERIFY(state().services().rest().accessToken().value_or(QString()) != token);
        } else if (change == u"family") {
            state().session().setSessionFamily(u"another-family"_s);
        } else if (change == u"channel") {
            open(channel(1));
        } else if (change == u"signOut") {
            await(state().logout());
        } else if (change == u"hidden") {
            // The app comes back to the front right away, so the note must be gone because of the
            // hiding itself and must not return with the app.
            AppLifecycle::application().setState(Qt::ApplicationHidden);
            AppLifecycle::application().setState(Qt::ApplicationActive);
        }
        // Listeners are told in each row; for the notify row this is the whole change.
        state().notifyListeners();
        QCoreApplication::processEvents();
        if (duringUpload) {
            holdFakeUploads(service(), false);
            // The held upload is answered only now, after the change. A note that lost its owner
            // must not turn this late success into a message.
            service().releaseHeld();
        } else if (kept) {
            // A kept note is still recording and needs a tap to be sent. A note thrown away gets
            // no tap, as that would start a new one.
            QVERIFY(made.recording());
            tap();
        }
        QVERIFY(settled());
        QCOMPARE(sentMessages().size(), kept ? 1 : 0);
        QVERIFY(!made.recording());
        QVERIFY(!made.hasFailedVoiceNote());
        QVERIFY(!QFileInfo::exists(folder));
        // In the uploading rows the service had listed the upload before the change, so its count
        // says nothing there; the message count decides.
        if (!duringUpload)
            QCOMPARE(fakeUploads(service()).size(), kept ? 1 : 0);
    }

    // A note whose upload fails waits with its file; the retry sends the
    // same bytes and the folder goes after it.
    void aFailedUploadIsKeptForARetryOfTheSameFile()
    {
        ChatConversation &made = conversation();
        // One failure is ordered, which the first upload uses up, so the retry goes through.
        failFakeUploads(service(), 1);
        const QString folder = record();
        tap();
        QVERIFY(spinUntil([&] { return made.hasFailedVoiceNote(); }));
        QVERIFY(settled());
        QVERIFY(fakeUploads(service()).isEmpty());
        QVERIFY(made.failedVoiceNoteBanner()->isVisible());
        QCOMPARE(made.voiceNoteFolder(), folder);
        QVERIFY(QFileInfo::exists(folder + u"/plimor-voice.wav"_s));
        // A new note waits until this one is sent or thrown away.
        QVERIFY(!button()->isEnabled());

        // A renewed session keeps it.
        QVERIFY(await(state().session().refresh()));
        state().notifyListeners();
        QVERIFY(made.hasFailedVoiceNote());

        made.voiceNoteRetryButton()->click();
        QVERIFY(spinUntil([&] { return sentMessages().size() == 1; }));
        QVERIFY(settled());
        // The refused upload was not listed, as checked above, so this single entry is the
        // retry's.
        QCOMPARE(fakeUploads(service()).size(), 1);
        QCOMPARE(fakeUploads(service()).first().part("file")->body, _recorder->bytes);
        QVERIFY(!made.hasFailedVoiceNote());
        QVERIFY(!made.failedVoiceNoteBanner()->isVisible());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(button()->isEnabled());
    }

    // Whatever becomes of a note, its folder does not stay behind.
    void theFolderGoesOnEveryRoad_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("sent") << u"sent"_s;
        QTest::newRow("a held press the system cancels") << u"pressCancelled"_s;
        QTest::newRow("cancelled") << u"cancelled"_s;
        QTest::newRow("the recorder fails to start") << u"failedStart"_s;
        QTest::newRow("the conversation goes while recording") << u"teardown"_s;
        QTest::newRow("a failed note thrown away") << u"failedDiscarded"_s;
        QTest::newRow("a failed note and a sign-out") << u"failedSignOut"_s;
        QTest::newRow("a failed note and the conversation gone") << u"failedTeardown"_s;
    }
    void theFolderGoesOnEveryRoad()
    {
        QFETCH(QString, road);
        ChatConversation &made = conversation();
        QString folder;
        if (road == u"failedStart") {
            // A start that fails gives the test no folder name to look for, so the note folders in
            // the temporary directory are listed before and after and must be the same.
            const QDir temporary(QDir::tempPath());
            const QStringList notes{u"plimor-voice-*"_s};
            const QStringList before = temporary.entryList(notes, QDir::Dirs);
            _recorder->failStarts = true;
            tap();
            QVERIFY(spinUntil([&] { return _recorder->calls.contains(u"start"_s); }));
            QVERIFY(settled());
            QVERIFY(!made.recording());
            QCOMPARE(made.voiceNoteFolder(), QString());
            QCOMPARE(temporary.entryList(notes, QDir::Dirs), before);
            return;
        }
        // The failedStart road has already returned, so the prefix picks the three roads whose
        // upload is to fail. This must be set before the tap that sends.
        if (road.startsWith(u"failed"))
            failFakeUploads(service(), 1);
        // This road needs the button still held down when it is hidden, so it cannot use record,
        // which taps.
        if (road == u"pressCancelled") {
            QTest::mousePress(button(), Qt::LeftButton);
            _fixture.clock->advance(Milliseconds(500));
            QVERIFY(spinUntil([&] { return made.recording(); }));
            folder = made.voiceNoteFolder();
        } else {
            folder = record();
        }
        QVERIFY(!folder.isEmpty());
        QVERIFY(QFileInfo::exists(folder));
        if (road == u"sent" || road.startsWith(u"failed")) {
            tap();
            // Waits for either ending, because the sent road ends in a message and the failed ones
            // in a kept note.
            QVERIFY(spinUntil([&] { return sentMessages().size() == 1 || made.hasFailedVoiceNote(); }));
        } else if (road == u"pressCancelled") {
            // The system takes the press away: the button goes from view.
            made.composer()->hide();
        } else if (road == u"cancelled") {
            made.cancelRecording();
        } else if (road == u"teardown") {
            _window.reset();
        }
        QVERIFY(settled());
        if (road == u"failedDiscarded") {
            // The folder is still there after the failure, so its later absence is the work of the
            // discard and not of the failed upload.
            QVERIFY(QFileInfo::exists(folder));
            made.voiceNoteDiscardButton()->click();
        } else if (road == u"failedSignOut") {
            QVERIFY(QFileInfo::exists(folder));
            await(state().logout());
            state().notifyListeners();
        } else if (road == u"failedTeardown") {
            QVERIFY(QFileInfo::exists(folder));
            _window.reset();
        }
        // Waits instead of checking once, since the removal may come after the step that caused
        // it.
        QVERIFY(spinUntil([&] { return !QFileInfo::exists(folder); }));
        QCOMPARE(sentMessages().size(), road == u"sent" ? 1 : 0);
        // On both teardown roads the conversation no longer exists, so there is nothing to ask.
        if (_conversation)
            QVERIFY(!_conversation->hasFailedVoiceNote());
    }

    // A refused microphone starts nothing and says nothing.
    void aRefusedMicrophoneStartsNothing()
    {
        ChatConversation &made = conversation();
        _recorder->permission = false;
        tap();
        // Waits for the question to the recorder first; settled alone could be true before the tap
        // has led to anything.
        QVERIFY(spinUntil([&] { return _recorder->calls.contains(u"hasPermission"_s); }));
        QVERIFY(settled());
        QVERIFY(!_recorder->calls.contains(u"start"_s));
        QVERIFY(!made.recording());
        QVERIFY(made.voiceNoteFolder().isEmpty());
    }
};

PLIMOR_UI_TEST_MAIN(VoiceNotesTest)
#include "tst_voice_notes.moc"
