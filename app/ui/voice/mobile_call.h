#pragma once

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/voice/call_mosaic.h"
#include "ui/voice/mobile_call_person.h"
#include "ui/voice/stream_gallery.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QScrollArea;
class QVBoxLayout;

namespace plimor {

class ClockTween;
class DraggableSheet;
class PlimorContext;

// A tile of the call screen's header: 48 by 48, the primary colour while
// active, the card surface otherwise.
class HeaderTile : public PControl {
    Q_OBJECT

public:
    HeaderTile(PlimorContext &context, bool active, PGlyph icon, QString tooltip, Action onTap,
               std::optional<QColor> iconColour = {}, QWidget *parent = nullptr);

    bool active() const { return _active; }
    QColor tileColour() const;
    QColor iconColour() const;
    QSize sizeHint() const override { return {48, 48}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _active;
    PGlyph _icon;
    std::optional<QColor> _iconColour;
};

// A round-cornered control of the call tray: a tap, an optional long press,
// and one of four looks.
class CallButton : public PControl {
    Q_OBJECT

public:
    enum class Look { plain, toggled, alert, danger };
    struct Options {
        PGlyph icon;
        QString labelKey;
        // Read as the control's value ("cameraOn").
        QString valueKey;
        Action onTap;
        Action onLongPress;
        bool toggled = false;
        bool alert = false;
        bool danger = false;
    };

    CallButton(PlimorContext &context, Options options, QWidget *parent = nullptr);

    const Options &options() const { return _options; }
    Look look() const;
    QColor fillColour() const;
    QColor iconColour() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Options _options;
};

// The phone layout's screen of a voice room or a private call: a header,
// the audio options, the stage of cameras, screens and person cards, and a
// control tray lying collapsed over the bottom that drags or taps open. It
// holds no state of the call: every value and action comes from the page.
class MobileCall : public QWidget {
    Q_OBJECT

public:
    using UserAction = std::function<void(const QString &userId)>;
    using VolumeAction = std::function<void(const QString &userId, double volume)>;
    using Action = std::function<void()>;

    struct Config {
        QString title;
        QList<MobileCallPerson> people;
        QList<StreamItem> streams;
        bool privateCall = false;
        bool speakerOn = false;
        // The loudspeaker tile shows only where the output can switch.
        bool speakerAvailable = false;
        bool cameraOn = false;
        bool muted = false;
        bool deafened = false;
        bool sharing = false;
        QSet<QString> sharingIds;
        std::optional<QString> errorKey;
        std::optional<QString> auditNotice;
        Action onMinimize, onHeaderTap, onInvite, onMessage, onSpeaker;
        Action onMute, onDeafen, onLeave, onSoundboard, onVoiceSettings, onConnection;
        Action onCamera, onCameraLongPress, onShareScreen, onSwitchCamera;
        VolumeAction onVolume, onScreenVolume;
        UserAction onToggleUserMute;
        std::function<double(const QString &userId)> volumeOf, screenVolumeOf;
        std::function<QWidget *(QWidget *button)> wrapMicrophone;
        std::function<QCoro::Task<>(const StreamItem &item, bool on)> onWatchStream;
        std::function<double(const StreamItem &item)> streamVolumeOf;
        std::function<QCoro::Task<>(const StreamItem &item, double volume)> onStreamVolume;
        std::function<QCoro::Task<>(const QString &personId)> onStopScreen;
    };

    static constexpr int trayStrip = 116;
    static constexpr qreal trayMaximum = 0.84;

    MobileCall(PlimorContext &context, Config config, QWidget *parent = nullptr);
    ~MobileCall() override;

    // New values: the tray keeps its size, the stage its cards.
    void setConfig(Config config);
    // Who speaks and how loud (0 … 1), by person id: the cards change in
    // place, nothing is built again.
    void followVoices(const QHash<QString, std::pair<bool, double>> &voices);
    const Config &config() const { return _config; }

    // The tray's collapsed share of `height`: 116 px, within 0.01 … 0.84.
    static qreal collapsedSize(qreal height);
    // Video only as the settings ask (never in a private call) and whether
    // the user's own camera shows.
    static QList<StreamItem> visibleStreams(const QList<StreamItem> &streams, bool showSelfCamera);
    static bool peopleOnStage(bool videoOnly, const QList<StreamItem> &visible);

    DraggableSheet *tray() const { return _tray; }
    // Opens the tray, or collapses it from half open or more.
    void toggleTray();
    StreamGallery *stage() const { return _stage; }
    // The entry slide's offset now, 12 px down to 0.
    qreal entryOffset() const { return _entryOffset; }

    // The volume sheet a long press on `person`'s card opens.
    CallSheet volumeSheet(const MobileCallPerson &person) const;
    void openVolume(const MobileCallPerson &person);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *header();
    QWidget *audioRow();
    QWidget *moderationChip();
    void updateStage();
    QWidget *addPeopleCard();
    QWidget *trayContent();
    QWidget *trayList(QScrollArea *scroll);
    QWidget *microphone(QWidget *button);
    QWidget *person(const MobileCallPerson &person);
    void place();
    bool videoOnly() const;
    bool showSelfCamera() const;

    PlimorContext &_context;
    Config _config;
    QWidget *_body = nullptr;
    QVBoxLayout *_column = nullptr;
    QList<QWidget *> _above;
    QList<QWidget *> _below;
    StreamGallery *_stage = nullptr;
    DraggableSheet *_tray = nullptr;
    QScrollArea *_trayScroll = nullptr;
    qreal _entryOffset = 12;
    QPointer<ClockTween> _entry;
    bool _entered = false;
    int _trayHeight = -1;
};

} // namespace plimor
