/*
 * Joins the message history, the composer and the voice note recorder into one view, and passes
 * dropped files to the composer. A voice note goes from permission to recording, stopping, upload
 * and a message of its own; a failed upload is kept with its folder for a retry. These steps are
 * coroutines that share the recording flags. After a wait they compare the work counter and the
 * owner they began with to the present ones, and give up if either changed. The temporary folder
 * is handed from step to step, so the step that drops it deletes the file.
 */
#include "ui/chat/chat_conversation.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "core/platform_error.h"
#include "data/http/http_api.h"
#include "services/audio_recorder.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_attachments.h"
#include "ui/chat/conversation_selection.h"
#include "ui/chat/voice_note_button.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/phone/mobile_panel_host.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int conversationDropBorder = 2;
// The name the service sees for every note; the folder around it is what
// keeps notes apart.
const QString conversationVoiceNoteName = u"plimor-voice.wav"_s;
constexpr Milliseconds conversationRecordingTick{1000};

// A private folder below the temporary folder with a random name: no other
// user can see into it and no name in it can be guessed ahead.
std::unique_ptr<QTemporaryDir> conversationVoiceNoteFolder()
{
    // QTemporaryDir replaces the X's with random characters and removes the folder with its
    // contents when destroyed, so owning this object means owning the file.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/plimor-voice-XXXXXX"_s);
    // Null tells the caller that no folder could be made; `startRecording` turns it into an error
    // text.
    if (!folder->isValid())
        return nullptr;
    // On a directory the execute right is what lets the owner enter it.
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

// The frame that shows where dropped files go; the rows and the composer
// fill the conversation, so the frame lies over them and lets every press
// through.
class ConversationDropFrame : public QWidget {
public:
    ConversationDropFrame(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(_context.colors().secondary, conversationDropBorder));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path: moving the 2 pixel border in by 1 keeps its whole width
        // inside the widget.
        const qreal inset = conversationDropBorder / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

private:
    PlimorContext &_context;
};

} // namespace

// Holds all that a retry needs. Owning the folder keeps the file on disk until the note is sent
// again or discarded.
struct ChatConversation::FailedVoiceNote {
    std::unique_ptr<QTemporaryDir> folder;
    QString path;
    RecordingOwner owner;
};

// Whatever is missing, such as a user or an open channel, leaves its field empty.
ChatOwner ChatOwner::current(PlimorState &state)
{
    ChatOwner owner;
    if (const std::optional<User> &user = state.session().user())
        owner.userId = user->id();
    if (const std::optional<Channel> &channel = state.navigation().channel())
        owner.channelId = channel->id();
    owner.sessionFamily = state.session().sessionFamily().value_or(QString());
    return owner;
}

// Joins the user id, the draft generation and the channel id with line breaks, so user 7,
// generation 2 and channel 9 give 7, 2 and 9 on three lines. The separators keep ids such as 1 and
// 23 apart from 12 and 3. Without app state the key is empty.
QString ChatConversation::keyOf(PlimorState *state)
{
    if (!state)
        return {};
    const std::optional<User> &user = state->session().user();
    const std::optional<Channel> &channel = state->navigation().channel();
    return (user ? user->id() : QString()) + u'\n' + QString::number(state->chat().textDrafts().generation()) + u'\n' +
           (channel ? channel->id() : QString());
}

// The key is taken once, so it names the conversation this view was built for, even after the open
// channel changes.
ChatConversation::ChatConversation(PlimorContext &context, bool embedded, bool narrow, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _key(keyOf(context.app())),
      _embedded(embedded),
      _narrow(narrow)
{
    setObjectName(u"chat-conversation"_s);
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _history = new ChatHistory(context, embedded);
    _selection = new ConversationSelection(context, _history, this);
    // Horizontal drags over the messages move the phone layout's panels.
    column->addWidget(new MobilePanelSwipe(context, _history), 1);

    // The composer takes its draft keys now: they stay this conversation's.
    _composer = new Composer(context, ComposerPlacement{embedded, narrow});
    column->addWidget(_composer);
    _dropFrame = new ConversationDropFrame(context, this);

    // Watched rather than owned, as the history's callback could otherwise reach a composer
    // already destroyed.
    QPointer<Composer> composer = _composer;
    _history->onReply = [composer](const Message &message) {
        if (composer)
            composer->setReplyTo(message);
    };
    connect(_composer, &Composer::messageSent, _history, &ChatHistory::showNewest);
    // The callbacks below are stored in other objects and may run when this view is gone, so each
    // checks this pointer first.
    QPointer<ChatConversation> self(this);
    // Busy spans the whole way from the start request to the end of sending, while the next
    // callback reports only the time in which sound is really recorded.
    _composer->attachments().recordingBusy = [self] {
        return self && (self->_recording || self->_startingRecording || self->_sendingVoiceNote);
    };
    _composer->attachments().voiceNoteRecording = [self] { return self && self->_recording; };
    _composer->attachments().toggleVoiceNote = [self]() -> QCoro::Task<> {
        if (self)
            co_await self->toggleRecording();
    };
    _composer->voiceNoteLook = [self] {
        Composer::VoiceNoteLook look;
        if (!self)
            return look;
        look.recording = self->_recording;
        // A failed note also counts as busy: a new one cannot begin until it is sent again or
        // discarded.
        look.busy = self->_sendingVoiceNote || self->_failedNote;
        look.elapsedMs = self->recordingElapsed();
        return look;
    };
    VoiceNoteButton *button = _composer->voiceNoteButton();
    button->onTap = [self] {
        // Checked again inside, because the action is a separate step that need not run at the
        // moment of the tap.
        if (self)
            self->runRecordingAction([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->toggleRecording();
            });
    };
    button->onHoldStart = [self] {
        if (self)
            self->pressRecord();
    };
    // Letting go ends the hold and keeps the note for sending; cancelling the hold, below, throws
    // it away.
    button->onHoldEnd = [self] {
        if (self)
            self->endRecordPress(false);
    };
    button->onHoldCancel = [self] {
        if (self)
            self->endRecordPress(true);
    };
    // Every change of the recording flags reaches the composer through this one signal.
    connect(this, &ChatConversation::recordingChanged, _composer, &Composer::refreshVoiceNote);
    _composer->refreshVoiceNote();

    _failedBanner = new QWidget(this);
    _failedBanner->setObjectName(u"voice-note-failed"_s);
    QLabel *failedText = plainLabel(context, context.t(u"voiceNoteUploadFailed"_s), context.theme().text.bodySmall,
                                    context.colors().error);
    failedText->setObjectName(u"voice-note-failed-text"_s);
    _failedRetry = new PButton(context, u"retry"_s, [self] {
        if (self)
            self->runRecordingAction([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->retryVoiceNote();
            });
    });
    _failedRetry->setObjectName(u"voice-note-retry"_s);
    _failedDiscard = new PButton(
        context, u"cancel"_s,
        [self] {
            if (self)
                self->discardFailedVoiceNote();
        },
        std::nullopt, true);
    _failedDiscard->setObjectName(u"voice-note-discard"_s);
    layout::Row{layout::Expanded{failedText}, _failedRetry, _failedDiscard}
        .spacing(8)
        .padding(QMargins(20, 6, 20, 0))
        .attachTo(_failedBanner);
    // Inserting at the composer's index puts the banner directly above it.
    column->insertWidget(column->indexOf(_composer), _failedBanner);
    _failedBanner->hide();

    // The watched value is the present owner only while a note exists and a constant otherwise, so
    // switching channels without a note does not trigger the check.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state && voiceNoteInFlight() ? RecordingOwner::current(*state) : RecordingOwner{};
        },
        [this] { checkRecordingOwner(); });
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        // A recording never runs on behind a hidden or suspended window.
        if (!AppLifecycle::active(state))
            cancelRecording();
    });
}

ChatConversation::~ChatConversation()
{
    // Work in flight sees itself stale; the recorder cancels what it records
    // and is then released; the note's folder goes with the members.
    ++_recordingWork;
    _recordRequested = false;
    // The scheduled callbacks use this object directly and must not fire after it is gone.
    _recordingTimer.cancel();
    _recordingTicker.cancel();
    // The recorder is a parameter, not a capture: a coroutine's parameters live in its own frame,
    // whereas the captures of this temporary lambda would be gone after the statement.
    if (std::shared_ptr<AudioRecorder> recorder = std::move(_recorder))
        runInBackground(
            [](std::shared_ptr<AudioRecorder> released) -> QCoro::Task<> { co_await released->dispose(); }(recorder),
            u"voice note recorder release"_s);
}

void ChatConversation::setNarrow(bool narrow)
{
    if (narrow == _narrow)
        return;
    _narrow = narrow;
    _composer->setPlacement(ComposerPlacement{_embedded, narrow});
}

// Creates the recorder on first use and keeps it for later notes. Without app state it gets an
// empty channel.
AudioRecorder &ChatConversation::recorder()
{
    if (!_recorder) {
        PlimorState *state = _context.app();
        _recorder = std::make_shared<AudioRecorder>(state ? state->services().recorderChannel : AudioRecorder::Call());
    }
    return *_recorder;
}

qint64 ChatConversation::recordingElapsed() const
{
    PlimorState *state = _context.app();
    // A recording started at clock value 5000 and read at 8200 has run for 3200 milliseconds.
    // Outside a recording the result is 0, so an old start time is never used.
    return _recording && state ? state->services().clock->elapsed() - _recordingStartedAt : 0;
}

// Follows the note through its stages: recorded, being sent, failed. The result is empty when no
// stage holds a folder.
QString ChatConversation::voiceNoteFolder() const
{
    if (_recordingFolder)
        return _recordingFolder->path();
    if (!_sendingFolder.isEmpty())
        return _sendingFolder;
    return _failedNote ? _failedNote->folder->path() : QString();
}

bool ChatConversation::ownerCurrent(const RecordingOwner &owner) const
{
    PlimorState *state = _context.app();
    // An empty user id is refused even if both sides are equal, so a signed-out state never counts
    // as the owner of a note.
    return state && !owner.userId.isEmpty() && RecordingOwner::current(*state) == owner;
}

bool ChatConversation::voiceNoteInFlight() const
{
    // The owner is set from the start request until sending ends; after a failed upload the kept
    // note takes over.
    return _recordingOwner.has_value() || _failedNote;
}

bool ChatConversation::recordingRefused() const
{
    PlimorState *state = _context.app();
    const ComposerAttachments &attachments = _composer->attachments();
    // Refuses while another note is at any stage, while the composer is sending, uploading or
    // holding something unfinished, and without the right both to attach and to send.
    // `_startingRecording` keeps two starts from overlapping, and `_recordRequested` catches a
    // press that ended before its action ran.
    return !state || _recording || _startingRecording || !_recordRequested || _sendingVoiceNote || _failedNote ||
           _composer->sending() || attachments.uploading() || attachments.pendingPhotoMessage() ||
           _composer->failedDraft() || !state->guilds().can(Permissions::attach) ||
           !state->guilds().can(Permissions::send);
}

// The way in for taps, holds and timers, which cannot wait for a coroutine themselves.
void ChatConversation::runRecordingAction(std::function<QCoro::Task<>()> action)
{
    runInBackground(perform(QPointer<QWidget>(this), &_context, std::move(action)), u"voice note"_s);
}

void ChatConversation::recordingUpdated()
{
    Q_EMIT recordingChanged();
}

void ChatConversation::recordingTick()
{
    PlimorState *state = _context.app();
    // Ends the chain of ticks: each one schedules the next, so returning here is enough to stop
    // them.
    if (!_recording || !state)
        return;
    recordingUpdated();
    _recordingTicker = state->services().clock->schedule(conversationRecordingTick, [this] { recordingTick(); });
}

QCoro::Task<> ChatConversation::toggleRecording()
{
    if (_recording) {
        _recordRequested = false;
        co_await stopRecording();
        co_return;
    }
    // A tap while a start is under way abandons that start.
    _recordRequested = !_startingRecording;
    // With a start under way this call is refused at once, and the pending start finds its request
    // withdrawn when it next checks `wanted`.
    co_await startRecording();
}

void ChatConversation::pressRecord()
{
    // Pairs the release with its press. Cancelling clears this flag, so letting go afterwards does
    // nothing.
    _recordPressed = true;
    _recordRequested = true;
    QPointer<ChatConversation> self(this);
    runRecordingAction([self]() -> QCoro::Task<> {
        if (self)
            co_await self->startRecording();
    });
}

void ChatConversation::endRecordPress(bool discard)
{
    if (!_recordPressed)
        return;
    _recordPressed = false;
    _recordRequested = false;
    QPointer<ChatConversation> self(this);
    // If the recorder is still starting, `stopRecording` finds nothing to stop and returns; the
    // pending start then gives up because the request was cleared above.
    runRecordingAction([self, discard]() -> QCoro::Task<> {
        if (self)
            co_await self->stopRecording(discard);
    });
}

QCoro::Task<> ChatConversation::startRecording()
{
    if (recordingRefused())
        co_return;
    PlimorState *state = _context.app();
    const RecordingOwner owner = RecordingOwner::current(*state);
    // Remembered to detect a cancel during the waits, as `cancelRecording` raises the counter.
    const int work = _recordingWork;
    _startingRecording = true;
    // Set before the first wait, so that a change of user or channel is noticed even while
    // permission is being asked for.
    _recordingOwner = owner;
    recordingUpdated();
    QPointer<ChatConversation> self(this);
    // Runs on every way out, errors included. The owner is kept if recording took hold, since it
    // belongs to the note until that is sent or dropped.
    const auto ended = qScopeGuard([self] {
        if (!self)
            return;
        self->_startingRecording = false;
        if (!self->_recording && !self->_sendingVoiceNote)
            self->_recordingOwner.reset();
        self->recordingUpdated();
    });
    // True only while the view exists, nothing cancelled the work, the request stands and the same
    // owner is current. It is asked after each wait, before members are touched.
    const auto wanted = [self, work, owner] {
        return self && self->_recordingWork == work && self->_recordRequested && self->ownerCurrent(owner);
    };
    // The recorder outlives this conversation while it is being released.
    recorder();
    const std::shared_ptr<AudioRecorder> audio = _recorder;

    const bool allowed = co_await audio->hasPermission();
    if (!allowed || !wanted())
        co_return;
    // Made only after permission is given, so a refusal leaves no folder behind.
    std::unique_ptr<QTemporaryDir> folder = conversationVoiceNoteFolder();
    if (!folder)
        throw ApiErrorDisplay(_context.t(u"voiceNoteUploadFailed"_s));
    const QString path = folder->filePath(conversationVoiceNoteName);
    co_await audio->start(path);
    if (wanted()) {
        _recording = true;
        _recordingFolder = std::move(folder);
        _recordingStartedAt = state->services().clock->elapsed();
        // Ends the recording at the longest length allowed, through the same `stopRecording` call
        // as a second tap.
        _recordingTimer = state->services().clock->schedule(longestRecording, [this] {
            QPointer<ChatConversation> timed(this);
            runRecordingAction([timed]() -> QCoro::Task<> {
                if (timed)
                    co_await timed->stopRecording();
            });
        });
        _recordingTicker = state->services().clock->schedule(conversationRecordingTick, [this] { recordingTick(); });
        co_return;
    }
    // Given up while the recorder started: nothing of it stays.
    try {
        // The local folder is removed on leaving the function, after the recorder has let go of
        // its file.
        co_await audio->cancel();
    } catch (const PlatformError &) {
        // A recorder already released has cancelled it.
    }
}

QCoro::Task<> ChatConversation::stopRecording(bool discard)
{
    // A tap, a release and the length timer can all ask to stop. The flag is cleared before the
    // first wait, so the first one wins and the others end here.
    if (!_recording)
        co_return;
    PlimorState *state = _context.app();
    const int work = _recordingWork;
    const RecordingOwner owner = _recordingOwner.value_or(RecordingOwner());
    _recordingTimer.cancel();
    _recordingTicker.cancel();
    // Both flags change before any wait, which leaves no gap in which a new recording could begin.
    _recording = false;
    _sendingVoiceNote = true;
    // The folder goes when this step ends, unless the note moves on.
    std::unique_ptr<QTemporaryDir> folder = std::move(_recordingFolder);
    // The folder is now a local, so its path is noted for `voiceNoteFolder` to go on reporting it.
    _sendingFolder = folder ? folder->path() : QString();
    recordingUpdated();
    QPointer<ChatConversation> self(this);
    // Once true, `sendVoiceNote` does the resetting. Without it this guard would reset the state a
    // second time and send one more change signal.
    bool handedOn = false;
    const auto ended = qScopeGuard([self, &handedOn] {
        if (!self || handedOn)
            return;
        self->_sendingVoiceNote = false;
        self->_sendingFolder.clear();
        self->_recordingOwner.reset();
        self->recordingUpdated();
    });
    // A copy of its own keeps the recorder alive through the wait if the view is destroyed
    // meanwhile.
    const std::shared_ptr<AudioRecorder> audio = _recorder;
    const std::optional<QString> path = co_await audio->stop();
    // Tested after the stop, so a discarded recording is ended properly too before its folder is
    // removed.
    if (!path || discard || !self || !state || self->_recordingWork != work || !self->ownerCurrent(owner))
        co_return;
    // Only the file asked for leaves: the recorder names nothing else.
    if (!folder || *path != folder->filePath(conversationVoiceNoteName))
        co_return;
    handedOn = true;
    co_await sendVoiceNote(std::move(folder), *path, owner, work);
}

QCoro::Task<> ChatConversation::sendVoiceNote(std::unique_ptr<QTemporaryDir> folder, QString path, RecordingOwner owner,
                                              int work)
{
    QPointer<ChatConversation> self(this);
    QPointer<Composer> composer = _composer;
    // Set here as well because a retry arrives with these fields cleared; after `stopRecording`
    // they merely keep their values.
    _sendingVoiceNote = true;
    _sendingFolder = folder->path();
    _recordingOwner = owner;
    recordingUpdated();
    const auto ended = qScopeGuard([self] {
        if (!self)
            return;
        self->_sendingVoiceNote = false;
        self->_sendingFolder.clear();
        self->_recordingOwner.reset();
        self->recordingUpdated();
    });
    const auto current = [self, work, owner] {
        return self && self->_recordingWork == work && self->ownerCurrent(owner);
    };

    // Used to find the note's record afterwards: with 2 attachments before and 3 after the upload,
    // the last, at index 2, is the note.
    const qsizetype before = _composer->pendingAttachments().size();
    try {
        const AttachmentFile file = AttachmentFile::fromPath(path);
        co_await _composer->attachments().upload(file);
    } catch (...) {
        // The note is kept only for the owner who recorded it; in any other case the folder, and
        // with it the file, goes as the function is left. `current` also confirms that this view
        // still exists.
        if (current())
            keepFailedVoiceNote(std::move(folder), path, owner);
        // Passed on so that the action that started the upload learns of the failure too.
        throw;
    }
    if (!composer)
        co_return;
    const JsonList pending = composer->pendingAttachments().copy();
    // A cancelled upload adds nothing: the note is gone with its folder.
    if (pending.size() <= before)
        co_return;
    const Json record = pending.at(pending.size() - 1);
    // The note leaves as a message of its own, not with the composer's.
    composer->removePendingAttachment(record);
    // Comes after the removal on purpose: even if the owner has changed, the note must not remain
    // among the composer's attachments.
    if (!current())
        co_return;
    PlimorState *state = _context.app();
    // Milliseconds become microseconds: 1700000000000 turns into 1700000000000000, which needs the
    // 64-bit type.
    const qint64 micros = state->services().clock->now().toMSecsSinceEpoch() * 1000;
    JsonMap draft;
    draft.insert(u"content"_s, QString());
    draft.insert(u"attachment_ids"_s, JsonList{string(object(record)[u"id"])});
    draft.insert(u"_attachments"_s, JsonList{record});
    // Combines the sender and the time, so user 7 gets "7-1700000000000000".
    draft.insert(u"nonce"_s, owner.userId + u"-"_s + QString::number(micros));
    // The file is no longer needed once the service holds it.
    folder.reset();
    // Cleared with the folder, so `voiceNoteFolder` does not report a path that has been deleted.
    _sendingFolder.clear();
    // The sending flag stays set until this wait ends, which holds back a new recording until the
    // draft has been handled.
    co_await composer->submitDraft(draft);
}

// Takes over the folder, so the file survives the failed step.
void ChatConversation::keepFailedVoiceNote(std::unique_ptr<QTemporaryDir> folder, QString path, RecordingOwner owner)
{
    _failedNote = std::make_unique<FailedVoiceNote>(FailedVoiceNote{std::move(folder), std::move(path), owner});
    refreshFailedBanner();
    recordingUpdated();
}

QCoro::Task<> ChatConversation::retryVoiceNote()
{
    // While something else is busy the retry does nothing, and the note and its banner stay for
    // another try.
    if (!_failedNote || _recording || _startingRecording || _sendingVoiceNote || _composer->sending() ||
        _composer->attachments().uploading())
        co_return;
    // A note recorded under another user, channel or session is dropped rather than sent from the
    // present one.
    if (!ownerCurrent(_failedNote->owner)) {
        discardFailedVoiceNote();
        co_return;
    }
    // Moved out first, which hides the banner during the attempt; another failed upload puts the
    // note back through `keepFailedVoiceNote`.
    std::unique_ptr<FailedVoiceNote> note = std::move(_failedNote);
    refreshFailedBanner();
    co_await sendVoiceNote(std::move(note->folder), note->path, note->owner, _recordingWork);
}

void ChatConversation::discardFailedVoiceNote()
{
    if (!_failedNote)
        return;
    // Destroying the note removes its folder and the file in it.
    _failedNote.reset();
    refreshFailedBanner();
    recordingUpdated();
}

void ChatConversation::refreshFailedBanner()
{
    _failedBanner->setVisible(_failedNote != nullptr);
}

void ChatConversation::cancelRecording()
{
    // Makes waiting steps stale: they compare this counter with the value they began with.
    ++_recordingWork;
    // Read before the flags change below, as it decides whether the cancel is announced at the
    // end.
    const bool inFlight = _recording || _startingRecording || _sendingVoiceNote;
    _recordRequested = false;
    _recordPressed = false;
    // Only a note's own upload is cancelled; when no note is being sent, an upload in progress
    // belongs to the composer's attachments.
    if (_sendingVoiceNote)
        _composer->attachments().cancelUpload();
    if (_recording) {
        QPointer<ChatConversation> self(this);
        runInBackground(
            [](QPointer<ChatConversation> conversation) -> QCoro::Task<> {
                // `stopRecording` reads the counter after it was raised, so it would not see
                // itself as stale; the discard argument is what drops this recording.
                if (conversation)
                    co_await conversation->stopRecording(true);
            }(self),
            u"voice note discard"_s);
    }
    if (inFlight)
        Q_EMIT recordingCancelled();
}

void ChatConversation::checkRecordingOwner()
{
    // The kept note and the one in flight carry separate owners, so each is checked against its
    // own.
    if (_failedNote && !ownerCurrent(_failedNote->owner))
        discardFailedVoiceNote();
    if (_recordingOwner && !ownerCurrent(*_recordingOwner))
        cancelRecording();
}

void ChatConversation::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag without URLs is not accepted, so its drop does not arrive here either.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropHover(true);
}

void ChatConversation::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDropHover(false);
}

void ChatConversation::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the frame has to be hidden here.
    setDropHover(false);
    event->acceptProposedAction();
    // A dialog over the conversation owns what is dropped on it.
    if (QApplication::activeModalWidget())
        return;
    QList<AttachmentFile> files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(AttachmentFile::fromPath(url.toLocalFile()));
    QPointer<Composer> composer = _composer;
    const ActionFactory receive = [composer, files]() -> QCoro::Task<> {
        if (!composer)
            co_return;
        // Held in a local because the inner coroutine reads `files` from this closure, which has
        // to live until the wait below is over.
        const AttachmentSource dropped = [files]() -> QCoro::Task<QList<AttachmentFile>> { co_return files; };
        co_await composer->attachments().receiveAttachments(dropped);
    };
    runInBackground(perform(QPointer<QWidget>(this), &_context, receive), u"drop attachments"_s);
}

void ChatConversation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The frame is in no layout, so it has to follow the view's size by hand.
    _dropFrame->setGeometry(rect());
    // Away from the desktop layout, selected text gets its toolbar.
    _selection->setNarrow(!desktopPopovers(this));
}

void ChatConversation::setDropHover(bool hover)
{
    if (hover == _dropHover)
        return;
    _dropHover = hover;
    // The geometry is set again before showing, and raising puts the frame above the history and
    // the composer, which are its siblings.
    _dropFrame->setGeometry(rect());
    _dropFrame->setVisible(hover);
    _dropFrame->raise();
}

} // namespace plimor

#include "moc_chat_conversation.cpp"
