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
// or the app going away discards what it holds.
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
    // or a call began, then rebuilds.
    void follow();
    void rebuild();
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
    QWidget *_body = nullptr;
};

} // namespace plimor
