#pragma once

#include "core/json/json.h"
#include "services/adaptive_voice.h"
#include "ui/kit/menus/p_menu_panel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

namespace plimor {

class PMenuItem;
class PlimorContext;

// What the device row shows for the selected device id: its label while it
// is connected, else (the default, or a device that was unplugged) the
// system default.
QString deviceLabel(PlimorContext &context, const QString &selected, const QList<MediaDevice> &devices);

// Writes one key of the "voice" settings: the patch carries a copy of the
// whole current map so that the other keys stay as they are. A failure is
// shown as a toast over `view` and the state puts the old value back.
QCoro::Task<> setVoice(QPointer<QWidget> view, PlimorContext *context, QString key, Json value);

// The quick menu of the footer's microphone (`input`) or headphones: the
// device with its submenu, the noise suppression mode (input only), the
// sensitivity or volume slider and the way to the voice settings. It keeps
// no settings of its own and follows every change of the state.
class VoiceMenu : public PMenuPanel {
    Q_OBJECT

public:
    VoiceMenu(PlimorContext &context, bool input, QWidget *parent = nullptr);

    bool input() const { return _input; }
    // Empty until the voice front has answered.
    const QList<MediaDevice> &devices() const { return _devices; }
    // The slider's value while it is dragged.
    std::optional<double> pendingValue() const { return _pending; }
    // "default" stands for the system default device.
    QString selectedDevice() const;
    // What the slider shows before clamping: the pending value, else the
    // stored one or the menu kind's default.
    double sliderValue() const;

    PMenuItem *deviceRow() const { return _deviceRow; }
    // Null in the output menu.
    PMenuItem *noiseRow() const { return _noiseRow; }
    PMenuSlider *slider() const { return _slider; }
    PMenuItem *settingsRow() const { return _settingsRow; }
    // The device submenu as the device row opens it.
    PMenuPanel *buildDeviceMenu();

    // Shows what the state holds now; rows are replaced only when what they
    // show changed, so a drag or an open submenu survives unrelated changes.
    void rebuild();

private:
    struct Shown {
        QString selected;
        QString noiseMode;
        qint64 devicesRevision = 0;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    static QCoro::Task<> loadDevices(QPointer<VoiceMenu> self, std::shared_ptr<AdaptiveVoice> voice);
    static QCoro::Task<> writeSlider(QPointer<VoiceMenu> self, QPointer<QWidget> view, PlimorContext *context,
                                     QString key, double value, qint64 generation);
    Shown shown() const;
    QString deviceKind() const;
    QString deviceKey() const;
    QString sliderKey() const;
    JsonMap voiceSettings() const;
    void addRow(QWidget *row);
    PMenuItem *makeDeviceRow();
    PMenuItem *makeNoiseRow(const QString &mode);
    PMenuSlider *makeSlider();
    PMenuItem *makeSettingsRow();

    PlimorContext &_context;
    bool _input;
    QList<MediaDevice> _devices;
    qint64 _devicesRevision = 0;
    std::optional<double> _pending;
    // Raised by every move and end of a drag.
    qint64 _pendingGeneration = 0;
    std::optional<Shown> _shown;
    PMenuItem *_deviceRow = nullptr;
    PMenuItem *_noiseRow = nullptr;
    PMenuSlider *_slider = nullptr;
    PMenuItem *_settingsRow = nullptr;
};

// Opens the voice menu above `anchor` (global logical pixels) in the window
// of `context`; completes when it closes.
QCoro::Task<> showVoiceMenu(QPointer<QWidget> context, PlimorContext *plimor, QRectF anchor, bool input);

} // namespace plimor
