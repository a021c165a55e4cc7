#pragma once

#include "state/state_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class NoisePreviewSession;
class PlimorContext;

// The private before-and-after preview of the voice settings: three seconds
// of the microphone, heard as recorded and as the engine leaves them. A
// change of the configuration or of the microphone, a call, a voice channel
// or the app going away discards what it holds. Away means out of sight: the
// app hidden or suspended, or the preview's window minimised or hidden; the
// focus moving to another program or another control keeps the recording.
class NoiseVoicePreview : public QWidget {
    Q_OBJECT

public:
    explicit NoiseVoicePreview(PlimorContext &context, QWidget *parent = nullptr);
    ~NoiseVoicePreview() override;

    // None until the first recording.
    NoisePreviewSession *session() const { return _session.get(); }

private:
    NoisePreviewSession &ensureSession();
    // Reads the state: discards the preview when its configuration changed
    // or a call began, then shows where it stands.
    void follow();
    // Makes the controls (once, and again in a new look).
    void build();
    // Shows the session's step in the controls where they are: the button a
    // person just pressed keeps the focus.
    void refresh();
    void clearRecording();
    void watchWindow();
    bool holding() const;
    bool inCallOrVoice() const;
    QString inputDevice() const;
    void clearAfterFrame();
    void run(const QString &name, std::function<QCoro::Task<>(NoisePreviewSession &)> step);
    static QCoro::Task<> release(std::unique_ptr<NoisePreviewSession> session,
                                 std::shared_ptr<StateServices::NoisePreviewPlatform> platform);

    PlimorContext &_context;
    std::shared_ptr<StateServices::NoisePreviewPlatform> _platform;
    std::unique_ptr<NoisePreviewSession> _session;
    int _sessionListener = -1;
    std::optional<QString> _signature;
    bool _clearPending = false;
    bool _recordFocusHeld = false;
    QWidget *_body = nullptr;
    QPointer<QWidget> _status;
    QPointer<QWidget> _record;
    QPointer<QWidget> _before;
    QPointer<QWidget> _after;
    QPointer<QWidget> _stop;
    QPointer<QWidget> _watchedWindow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
};

} // namespace plimor
