#pragma once

#include "core/json/json.h"
#include "services/voice/voice_records.h"
#include "ui/kit/layout/layout_context.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace plimor {

class PIcon;
class PlimorContext;

// The camera the calls use, as stored on this device under "voice" →
// "video_device"; "default" for the system's camera or when nothing is
// stored.
QString cameraChoice(const JsonMap &settings);

// One row of the chooser: the default camera (no device id) first, then the
// machine's cameras in the engine's order.
struct CameraEntry {
    std::optional<QString> deviceId;
    QString label;
    // The id the choice stores and is compared with.
    QString choiceId() const { return deviceId.value_or(QStringLiteral("default")); }
};
QList<CameraEntry> cameraEntries(const QList<MediaDevice> &devices, const QString &defaultLabel);

// A camera control with the chooser's chevron beside it on wide windows;
// narrow windows show the control alone.
class CameraDeviceControl : public QWidget {
    Q_OBJECT

public:
    CameraDeviceControl(PlimorContext &context, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    PIcon *chevron() const { return _chevron; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followWindow();

    PlimorContext &_context;
    QWidget *_child;
    PIcon *_chevron;
    QPointer<QWidget> _followed;
    QPointer<LayoutContext> _layout;
};

// Opens the camera chooser for `context`'s window: an anchored menu on wide
// windows, a dialog on narrow ones. Completes when it closes.
QCoro::Task<> cameraDeviceDialog(QPointer<QWidget> context, PlimorContext *plimor);

} // namespace plimor
