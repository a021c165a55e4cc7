#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class ChatHistory;
class Composer;
class ConversationSelection;
class PlimorContext;
class PlimorState;

// Who a voice note was started by: a recording is only sent while the same
// user is signed in with the same session, in the same channel.
struct RecordingOwner {
    QString userId;
    QString channelId;
    QString accessToken;

    // The owner as the state stands now.
    static RecordingOwner current(PlimorState &state);
    friend bool operator==(const RecordingOwner &, const RecordingOwner &) = default;
};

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

    // The voice-note recorder sets the owner when it starts; any change of
    // user, session or channel afterwards throws the recording away.
    bool recording() const { return _recordingOwner.has_value(); }
    void beginRecording();
    void cancelRecording();
    // Increases whenever recording work in flight must see itself stale.
    int recordingWork() const { return _recordingWork; }

    bool dropHover() const { return _dropHover; }

Q_SIGNALS:
    void recordingCancelled();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void checkRecordingOwner();
    void setDropHover(bool hover);

    PlimorContext &_context;
    QString _key;
    bool _embedded;
    bool _narrow;
    ChatHistory *_history;
    Composer *_composer;
    ConversationSelection *_selection;
    QWidget *_dropFrame;
    std::optional<RecordingOwner> _recordingOwner;
    int _recordingWork = 0;
    bool _dropHover = false;
};

} // namespace plimor
