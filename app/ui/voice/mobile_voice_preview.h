#pragma once

#include "core/models/channel.h"
#include "services/noise_policy.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;

namespace plimor {

class MobilePressable;
class MobileSheetRoute;
class PlimorContext;
class PlimorState;

// True while the phone's join sheet of `state` is open.
bool mobileVoicePreviewActive(PlimorState &state);

// How the user chose to leave the join sheet.
struct MobileVoiceChoice {
    bool join = false;
    bool muted = false;
    bool deafened = false;
};

// The phone's join sheet of a voice channel: who is in the room and how to
// enter it. Its choices start from the state's own flags and are applied
// only by a join; it follows the state while it is open.
class MobileVoicePreview : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal initialSize = 0.42;
    static constexpr qreal minimumSize = 0.3;
    static constexpr qreal maximumSize = 0.92;

    MobileVoicePreview(PlimorContext &context, Channel channel, QWidget *parent = nullptr);

    const Channel &channel() const { return _channel; }
    bool muted() const { return _muted; }
    bool deafened() const { return _deafened; }
    // The bar under the list: "watch" and the microphone, join and chat
    // buttons. The sheet places it outside the scrolling list.
    QWidget *footer() const { return _footer; }
    // Opens the sheet fully.
    void expand();

Q_SIGNALS:
    void chosen(bool join, bool muted, bool deafened);

private:
    void rebuildList();
    void rebuildFooter();
    void replaceMic();
    static QCoro::Task<> chooseNoise(QPointer<MobileVoicePreview> self, NoiseMode mode);
    void choose(bool join, bool muted, bool deafened);

    PlimorContext &_context;
    Channel _channel;
    bool _muted = false;
    bool _deafened = false;
    bool _noiseBusy = false;
    QWidget *_list = nullptr;
    QWidget *_footer = nullptr;
    QWidget *_watchRow = nullptr;
    MobilePressable *_micButton = nullptr;
    QBoxLayout *_bar = nullptr;
};

// Shows the join sheet for `channel` and then selects it and joins it or
// opens its chat, as chosen. Never fails: a refused channel sets the state's
// channel notice, a failed join shows a toast and puts the user's own mute
// and deafen flags back.
QCoro::Task<> showMobileVoicePreview(QPointer<QWidget> context, PlimorContext *plimor, Channel channel);

// The join sheet's output picker: the default entry and every output
// device; a choice is stored in the voice settings and closes the picker.
QCoro::Task<> showMobileAudioOutput(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
