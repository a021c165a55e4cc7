#pragma once

#include "core/json/json.h"
#include "services/settings_media.h"
#include "services/voice/voice_records.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plimor {

class AdaptiveVoice;
class ChoiceRow;
class PMenuSlider;
class RadioRows;
class PlimorContext;
class ToggleRow;
class PlimorState;
class ShownForm;

// The camera of the preview, opened on a device (the system's when none),
// and the view that shows it. The frame registers the program's (the
// calls' camera in their video view); until then the preview says that no
// camera can be opened.
class CameraPreviewSource {
public:
    virtual ~CameraPreviewSource() = default;
    virtual QCoro::Task<QWidget *> start(std::optional<QString> device) = 0;
    virtual void stop() = 0;
};

using MicrophoneTestFactory = std::function<std::unique_ptr<MicrophoneTestSource>(PlimorState *)>;
using CameraPreviewFactory = std::function<std::unique_ptr<CameraPreviewSource>(PlimorContext &)>;
MicrophoneTestFactory &microphoneTestFactory();
CameraPreviewFactory &cameraPreviewFactory();

// The meter's level for a chunk's level in dBFS: -60 and below 0, 0 full.
double testLevelFor(double decibels);

// The device choices of one kind: the default entry (named by the device
// whose id is "default", when there is one), then the others in order.
QList<std::pair<QString, QString>> deviceOptions(const QList<MediaDevice> &devices, const QString &kind,
                                                 const QString &defaultLabel);

// Devices, volumes, input mode, voice sounds, the microphone test and the
// camera preview, each written to the voice map as it changes.
class VoiceSettings : public QWidget {
    Q_OBJECT

public:
    explicit VoiceSettings(PlimorContext &context, QWidget *parent = nullptr);
    ~VoiceSettings() override;

    bool testing() const { return _testing; }
    bool previewing() const { return _previewing; }
    double testLevel() const { return _testLevel; }
    double sensitivity() const { return _sensitivity; }
    void test();
    void camera();

private:
    void build();
    // What a settings change shows without building the page again: a
    // control replaced mid-drag would drop the drag.
    void refresh();
    // "ptt · " and the recorded key, F13 when none is.
    QString pushToTalkLine(const JsonMap &settings) const;
    void loadDevices(std::shared_ptr<AdaptiveVoice> voice);
    static QCoro::Task<> fetchDevices(VoiceSettings *page, std::shared_ptr<bool> alive,
                                      std::shared_ptr<AdaptiveVoice> voice);
    void change(QString key, Json value);
    // The desktop picker's menu of the devices of `kind`, beside `anchor`.
    void openDeviceMenu(const QString &kind, const QString &key, QWidget *anchor);
    void updateLevel();
    // The microphone test and the camera preview started or stopped, shown
    // in their controls where they are.
    void showTest();
    void showCamera();
    void stopCamera();
    // Opens the preview on `device`, the system's camera when none.
    void startCamera(std::optional<QString> device);

    PlimorContext &_context;
    QList<MediaDevice> _devices;
    bool _devicesLoaded = false;
    bool _testing = false;
    bool _testStarting = false;
    quint64 _cameraGeneration = 0;
    bool _previewing = false;
    double _testLevel = 0;
    double _sensitivity = -50;
    ShownForm *_form = nullptr;
    bool _wide = true;
    bool _disposing = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::unique_ptr<MicrophoneTestSource> _microphone;
    std::unique_ptr<CameraPreviewSource> _camera;
    QWidget *_preview = nullptr;
    // Kept across rebuilds of the page: it holds the recording in progress.
    QPointer<QWidget> _noisePreview;
    QWidget *_body = nullptr;
    QWidget *_meter = nullptr;
    QPointer<QWidget> _testButton;
    QPointer<QWidget> _cameraButton;
    // Where the camera's picture (or what stands in for it) goes.
    QPointer<QWidget> _previewHolder;
    // The controls that follow the settings in place, by their key.
    std::vector<std::pair<QString, QPointer<ChoiceRow>>> _choices;
    QPointer<RadioRows> _modeRadios;
    QPointer<QWidget> _pushToTalkLine;
    std::vector<std::pair<QString, QPointer<ToggleRow>>> _switches;
    // The desktop pickers, by their key and device kind.
    std::vector<std::pair<std::pair<QString, QString>, QPointer<QWidget>>> _pickers;
    QPointer<PMenuSlider> _volume;
};

} // namespace plimor
