#pragma once

#include "core/async/clock.h"
#include "ui/chat/chat_owner.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace plimor {

class AudioRecorder;
class ChatHistory;
class Composer;
class ConversationSelection;
class PlimorContext;
class PButton;
class PlimorState;

// A voice note is only sent while its owner is still signed in, in the
// same channel.
using RecordingOwner = ChatOwner;

// One open channel: the message list over the composer. A conversation
// belongs to one (user, drafts generation, channel); the page makes a new
// one when `keyOf` changes, so its draft keys and paging stay its own.
class ChatConversation : public QWidget {
    Q_OBJECT

public:
    // Below this many logical pixels the desktop column is narrow.
    static constexpr int narrowBelow = 400;

    static QString keyOf(PlimorState *state);

    // `embedded`: beside a voice room; `narrow`: a desktop column narrower
    // than `narrowBelow`.
    ChatConversation(PlimorContext &context, bool embedded, bool narrow, QWidget *parent = nullptr);
    ~ChatConversation() override;

    const QString &key() const { return _key; }
    bool embedded() const { return _embedded; }
    bool narrow() const { return _narrow; }
    void setNarrow(bool narrow);

    ChatHistory *history() const { return _history; }
    Composer *composer() const { return _composer; }
    ConversationSelection *selection() const { return _selection; }

    // Voice notes. A tap starts and a second tap stops and sends; a held
    // press records while held and sends on release; a press the system
    // takes away throws the note away; after a minute the note stops and is
    // sent by itself. Every step checks that the owner that started it is
    // still the one signed in here. The note is written into a private
    // folder of its own, which goes with the note on every road.
    static constexpr Milliseconds longestRecording{60'000};

    // Made on first use, released when the conversation goes.
    AudioRecorder &recorder();
    bool recording() const { return _recording; }
    bool startingRecording() const { return _startingRecording; }
    bool recordRequested() const { return _recordRequested; }
    bool recordPressed() const { return _recordPressed; }
    // Stopped and on its way: uploaded, then sent; or waiting for the
    // composer's own upload or send to end first.
    bool sendingVoiceNote() const { return _sendingVoiceNote || _waitingNote; }
    // Milliseconds of the running recording.
    qint64 recordingElapsed() const;
    // The folder of the note recorded, sent or waiting for a retry; empty
    // when there is none.
    QString voiceNoteFolder() const;

    QCoro::Task<> toggleRecording();
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording(bool discard = false);
    // Throws away whatever recording is running or starting; a note being
    // sent ends without being sent.
    void cancelRecording();
    // The record button's held press: its start, and its end, which sends
    // on a release and discards when the system took the press away.
    void pressRecord();
    void endRecordPress(bool discard);

    // A note whose upload failed waits with its file for a retry, which
    // sends the same file again, or for the user to throw it away.
    bool hasFailedVoiceNote() const { return _failedNote != nullptr; }
    QCoro::Task<> retryVoiceNote();
    void discardFailedVoiceNote();
    QWidget *failedVoiceNoteBanner() const { return _failedBanner; }
    PButton *voiceNoteRetryButton() const { return _failedRetry; }
    PButton *voiceNoteDiscardButton() const { return _failedDiscard; }

    // Increases whenever recording work in flight must see itself stale.
    int recordingWork() const { return _recordingWork; }

    bool dropHover() const { return _dropHover; }

Q_SIGNALS:
    // A recording, a start or a note on its way was thrown away.
    void recordingCancelled();
    // Any of the recording flags, the elapsed time or the failed note changed.
    void recordingChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct FailedVoiceNote;

    void checkRecordingOwner();
    bool ownerCurrent(const RecordingOwner &owner) const;
    // Whether anything of a voice note needs its owner watched.
    bool voiceNoteInFlight() const;
    bool recordingRefused() const;
    QCoro::Task<> sendVoiceNote(std::unique_ptr<FailedVoiceNote> note, int work);
    void resumeWaitingNote();
    void keepFailedVoiceNote(std::unique_ptr<QTemporaryDir> folder, QString path, RecordingOwner owner);
    void runRecordingAction(std::function<QCoro::Task<>()> action);
    void recordingTick();
    void recordingUpdated();
    void refreshFailedBanner();
    void setDropHover(bool hover);

    PlimorContext &_context;
    QString _key;
    bool _embedded;
    bool _narrow;
    ChatHistory *_history;
    Composer *_composer;
    ConversationSelection *_selection;
    QWidget *_dropFrame;
    std::shared_ptr<AudioRecorder> _recorder;
    std::optional<RecordingOwner> _recordingOwner;
    int _recordingWork = 0;
    bool _recording = false;
    bool _startingRecording = false;
    bool _recordRequested = false;
    bool _recordPressed = false;
    bool _sendingVoiceNote = false;
    qint64 _recordingStartedAt = 0;
    TimerHandle _recordingTimer;
    TimerHandle _recordingTicker;
    std::unique_ptr<QTemporaryDir> _recordingFolder;
    // The folder of the note on its way, for `voiceNoteFolder`.
    QString _sendingFolder;
    std::unique_ptr<FailedVoiceNote> _failedNote;
    std::unique_ptr<FailedVoiceNote> _waitingNote;
    QWidget *_failedBanner = nullptr;
    PButton *_failedRetry = nullptr;
    PButton *_failedDiscard = nullptr;
    bool _dropHover = false;
};

} // namespace plimor
