#pragma once

#include "core/json/json.h"
#include "ui/kit/controls/glyph.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plimor {

class PlimorContext;
class PlimorState;

namespace voice_glyphs {
inline constexpr char32_t microphone = 59699;
inline constexpr char32_t microphoneOff = 59700;
inline constexpr char32_t headphonesOff = 59683;
inline constexpr char32_t camera = 59735;
inline constexpr char32_t screen = 59704;
inline constexpr char32_t hangUp = 59711;
inline constexpr char32_t voiceConnected = 59725;
} // namespace voice_glyphs

using VoiceTranslate = std::function<QString(const QString &key)>;

// One mark of a member's voice state: its icon and the text key that names it.
struct VoiceIndicator {
    char32_t glyph = 0;
    QString key;
    bool operator==(const VoiceIndicator &) const = default;
};

// The five flags of a member's voice state, as the small views show them.
struct VoiceStatus {
    bool muted = false;
    bool deafened = false;
    bool video = false;
    bool screen = false;
    bool live = false;

    // Only a real true counts: a record that says "true" as text is not on.
    static VoiceStatus fromState(const JsonMap &record);
    // The microphone mark always comes first, on or off, so that a reader
    // hears every member's microphone.
    QList<VoiceIndicator> indicators() const;
    QString describe(const QString &name, const VoiceTranslate &translate) const;

    bool operator==(const VoiceStatus &) const = default;
};

// The icons of a status, wrapping when narrow, with the live badge last.
class VoiceStatusIcons : public QWidget {
    Q_OBJECT

public:
    VoiceStatusIcons(PlimorContext &context, VoiceStatus status, VoiceTranslate translate, qreal size, bool showMic,
                     QWidget *parent = nullptr);

    const VoiceStatus &status() const { return _status; }
    // Nothing to show: an unmuted member without marks, the microphone hidden.
    bool empty() const { return _empty; }

private:
    VoiceStatus _status;
    bool _empty = true;
};

// Where the user's voice is: the channel, and the server when it is known.
QString voiceLocation(PlimorState &state, const QString &separator = QStringLiteral(" / "));

// Brings the user back to the voice room: switches to its server, then
// opens the channel, unless the user left or moved on meanwhile.
QCoro::Task<> returnToServerVoice(PlimorContext *context);

// Both bars: connected only once the join ended and the engine agrees.
bool voiceBarConnected(PlimorState &state);
QColor voiceBarColour(const PlimorContext &context, bool connected);
// The location line of a bar, hidden while the window is captured in
// streamer mode.
QString voiceBarLocation(PlimorContext &context, const QString &separator);

// How a voice connection or a call stands, over where it is, beside its
// glyph: the row of the sidebar's voice panel and of the call's bar, laid
// out in `into`.
void layOutConnection(QWidget *into, PlimorContext &context, bool phone, char32_t glyph, const QString &status,
                      const QColor &colour, const QString &place, const QString &statusName, const QString &placeName);

// A press that runs `action` on the state, with `owner`'s progress and
// failure toasts, and nothing once the owner is gone.
std::function<void()> stateAction(QWidget *owner, PlimorContext &context,
                                  std::function<QCoro::Task<>(PlimorState &)> action, QString what);

} // namespace plimor
