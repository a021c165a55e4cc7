#pragma once

#include "ui/voice/mobile_call.h"

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "services/voice/voice_records.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/voice/connection_details.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class ChatPage;
class PlimorContext;
class PlimorState;
class ShownForm;
class StreamGallery;
class VoicePreviewView;
class VoiceStageControls;

// The user behind a participant: the open server's member record when there
// is one, the signed-in user for the own participant, else a user made of
// the participant's id and name.
User userFor(PlimorState &state, const VoicePerson &participant);

// What the voice page shows, read from the state in one pass. The shown
// channel is the open channel when that is a voice or stage channel, else
// the room the user is in.
struct VoicePageFacts {
    std::optional<Channel> shown;
    // The shown channel is the user's room...
    bool inShownRoom = false;
    // ...and the room is up.
    bool connectedHere = false;
    JsonList roomStates;
    QList<VoicePerson> participants;
    // The first of the room's states that is streaming live.
    std::optional<JsonMap> liveState;
    // Whose stream the report button names: the first participant with a
    // screen, else the live state's owner.
    std::optional<QString> streamOwnerId;
    // The user is reading older messages of the shown channel.
    bool browsing = false;
    QString ownId;

    static VoicePageFacts read(PlimorState &state);
};

// The room chat panel's width on a page `width` wide: 0.38 of it, kept
// between 280 and 360.
int roomChatPanelWidth(int width);

// The page of one voice or stage channel. Wide windows get the room itself
// (stage card, preview or participants, the control bar) with an optional
// chat panel on the right; narrow windows get the phone form.
class VoicePage : public QWidget {
    Q_OBJECT

public:
    // `list`: the phone channel list of a narrow page outside the room.
    enum class Body { empty, preview, joining, connected, narrow, chat, list };

    explicit VoicePage(PlimorContext &context, QWidget *parent = nullptr);
    ~VoicePage() override;

    Body body() const { return _body; }
    bool roomChatOpen() const { return _chatOpen; }
    const std::optional<QString> &autoSelectionKey() const { return _autoSelectionKey; }

    // Null while not shown.
    QWidget *roomColumn() const;
    QWidget *chatPanel() const;
    QWidget *controlBar() const { return _controlBar; }
    VoiceStageControls *stageControls() const;
    // The phone call screen of the narrow form; null otherwise.
    MobileCall *narrowCall() const { return _body == Body::narrow ? _narrowCall.data() : nullptr; }
    VoicePreviewView *preview() const { return _preview; }
    // Null unless connected here.
    StreamGallery *gallery() const { return _gallery; }

    // Makes the shown channel the open one, then opens or closes the chat
    // panel (wide) or opens the chat page (narrow).
    void openRoomChat();

    // The framed video of one publication, keyed "media-" + person id +
    // "-" + publication id: a screen starts whole, the user's own camera
    // may be mirrored.
    static QWidget *videoFrame(PlimorContext &context, const VoicePerson &participant,
                               const VoicePublication &publication, bool self);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void buildDesktop(PlimorState &state, const VoicePageFacts &facts);
    QWidget *roomBody(PlimorState &state, const VoicePageFacts &facts, QWidget *keep);
    QWidget *connectedRoom(PlimorState &state, const VoicePageFacts &facts);
    QWidget *buildControlBar(PlimorState &state, const VoicePageFacts &facts);
    // What the bar shows, as one text: the bar is kept while it holds.
    QString controlBarKey(PlimorState &state, const VoicePageFacts &facts) const;
    void showSpeaking();
    void autoSelect(PlimorState &state, const VoicePageFacts &facts);
    void setChatOpen(bool open);
    void syncChatPanel(const std::optional<Channel> &shown);
    void setNarrow(QWidget *view, Body body);
    // The phone form: the channel list, the joining room or the call screen.
    void buildNarrow(PlimorState &state, const VoicePageFacts &facts);
    MobileCall::Config narrowConfig(PlimorState &state, const VoicePageFacts &facts);
    // A voice channel opened for preview on the phone: the join sheet, and
    // back to the chat when it closed without a join.
    static QCoro::Task<> previewNarrow(QPointer<VoicePage> page, PlimorContext *plimor, Channel shown);
    void arrange();
    // Each false until the page is shown in its window: nothing that
    // depends on the form is built before.
    bool wide() const;
    bool narrow() const;
    static QCoro::Task<> runOpenRoomChat(QPointer<VoicePage> page, PlimorContext *plimor, Channel shown);

    PlimorContext &_context;
    Body _body = Body::empty;
    bool _chatOpen = false;
    // The user was in the shown room when the page was made or in the
    // narrow form.
    bool _narrowInRoom = false;
    bool _lastBrowsing = false;
    std::optional<QString> _autoSelectionKey;
    std::optional<qint64> _lastScreenAudio;
    QWidget *_room = nullptr;
    QWidget *_roomContent = nullptr;
    QWidget *_chat = nullptr;
    QWidget *_narrow = nullptr;
    QPointer<MobileCall> _narrowCall;
    QPointer<VoiceStageControls> _narrowStage;
    // Puts out the rings that only the room's states give, when their time
    // is up.
    TimerHandle _speakingExpiry;
    QWidget *_controlBar = nullptr;
    QWidget *_barHolder = nullptr;
    QString _controlBarKey;
    VoiceStageControls *_stage = nullptr;
    VoicePreviewView *_preview = nullptr;
    StreamGallery *_gallery = nullptr;
    // What the kept preview was built for (its channel and whether it
    // offers to watch), so that a rebuild hands it new states instead.
    QString _previewKey;
    ShownForm *_form = nullptr;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::VoicePage::Body)
