#pragma once

// The camera and the still image of one verification page: a live picture
// from the media plugin, one frame captured in memory or a chosen file, and
// the prepared JPEG the page shows and sends. The page owns one and runs its
// actions one at a time; `stopCamera` is also called on finish, failure,
// lifecycle changes and disposal.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace plimor {

class AgeCamera {
public:
    // The media plugin channel as `WebRtcBinding::call` reaches it.
    using MediaCall = std::function<QCoro::Task<QVariant>(QString method, QVariantMap arguments)>;

    AgeCamera(MediaCall media, std::function<bool()> isShown);
    ~AgeCamera();
    AgeCamera(const AgeCamera &) = delete;
    AgeCamera &operator=(const AgeCamera &) = delete;

    // Opens the camera facing the user in the selfie step, else the scene.
    // A refused, missing or failing camera sets `result` to
    // "camera_unavailable"; it never throws.
    QCoro::Task<> camera(bool selfieStep);
    // Closes the camera; failures of the plugin are ignored.
    QCoro::Task<> stopCamera();
    // One frame of the open camera becomes the current image and the camera
    // closes. Nothing without an open camera. Failures reach the caller.
    QCoro::Task<> capture();
    // The file's bytes become the current image. Reads at most 20 MiB and one
    // byte, so a file that grew since it was chosen is refused (FormatError
    // "image").
    QCoro::Task<> choose(QString filePath);

    bool cameraOpen() const { return !_streamId.isEmpty(); }
    // The renderer showing the live picture; empty without one.
    const QString &rendererId() const { return _rendererId; }
    int generation() const { return _generation; }
    const QByteArray &currentImage() const { return _currentImage; }
    // Hands the current image over (the caller wipes it) and keeps none.
    QByteArray takeCurrentImage();
    // Wipes the current image.
    void eraseCurrentImage();
    const std::optional<QString> &result() const { return _result; }
    void clearResult() { _result.reset(); }

private:
    void replaceCurrentImage(QByteArray jpeg);

    MediaCall _media;
    std::function<bool()> _isShown;
    QString _streamId;
    QStringList _trackIds;
    QString _rendererId;
    int _generation = 0;
    QByteArray _currentImage;
    std::optional<QString> _result;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace plimor
