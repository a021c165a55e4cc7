#pragma once

#include "services/age_camera.h"
#include "services/age_verification.h"

#include <QByteArray>
#include <QPointer>
#include <QPropertyNotifier>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QVBoxLayout;

namespace plimor {

class AgeMemoryPreview;
class AppLifecycle;
class PlimorContext;
class TextureRegistry;

// The settings section "age_verification": consent, the store signal, then a
// document photograph and a selfie, and the outcome. One action runs at a
// time; every photograph is zero-filled once it is sent, replaced or left
// behind, and also when the app is hidden or suspended. A page out of sight
// keeps no camera open.
class AgeVerificationPage : public QWidget {
    Q_OBJECT

public:
    // What a test puts in place; empty members take the program's own.
    struct Options {
        // The media plugin for the camera; without one (and without the
        // state's) the camera reads as unavailable.
        AgeCamera::MediaCall media;
        AgeImageSender sendImages;
        // Asks for the image file to use; empty for a cancel.
        std::function<QCoro::Task<QString>()> chooseFile;
        AppLifecycle *lifecycle = nullptr;
        // Where the camera's renderer puts its frames; without (and without
        // the state's) the live picture stays empty.
        TextureRegistry *textures = nullptr;
    };
    using Step = std::function<QCoro::Task<>()>;

    explicit AgeVerificationPage(PlimorContext &context, QWidget *parent = nullptr);
    AgeVerificationPage(PlimorContext &context, Options options, QWidget *parent = nullptr);
    ~AgeVerificationPage() override;

    // The page's operations, as the buttons run them.
    QCoro::Task<> load();
    QCoro::Task<> action(Step step);
    QCoro::Task<> accept();
    QCoro::Task<> use();
    QCoro::Task<> finish(QString outcome);
    QCoro::Task<> retry();
    void clearImages();
    void close();
    void familyCenter();

    AgeCamera &cameraControl() { return *_camera; }
    // None without a state.
    AgeVerificationController *controller() { return _controller.get(); }
    const std::optional<QString> &result() const { return _result; }
    bool started() const { return _started; }
    bool selfieStep() const { return _selfieStep; }
    bool busy() const { return _busy; }
    bool loading() const { return _loading; }
    const QByteArray &documentImage() const { return _documentImage; }

protected:
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool shown() const;
    void leaveScreen();
    void rebuild();
    QWidget *consentStep();
    QWidget *captureStep();
    QWidget *resultPanel();
    QWidget *pictureBox();
    QWidget *button(const QString &key, const QString &name, std::function<void()> pressed, bool filled, bool enabled);
    void run(Step step);

    PlimorContext &_context;
    Options _options;
    std::unique_ptr<AgeVerificationController> _controller;
    std::unique_ptr<AgeCamera> _camera;
    QString _userId;
    std::optional<QString> _family;
    bool _started = false;
    bool _selfieStep = false;
    bool _busy = false;
    bool _loading = true;
    bool _disposed = false;
    std::optional<QString> _result;
    QByteArray _documentImage;
    QProgressBar *_progress;
    QVBoxLayout *_body;
    QPointer<QWidget> _content;
    QPropertyNotifier _visibleWatch;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace plimor
