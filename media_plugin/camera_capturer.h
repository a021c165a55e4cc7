#pragma once

#include "media_plugin/camera_devices.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace plimor {

class VideoProcessingAdapter;

// Runs one camera into a processing adapter: the camera in its chosen
// format, decoded when it sends motion JPEG, slowed when the target rate is
// lower, converted to BGRA. One per camera track; the plugin keeps at most
// one running. Start and stop run on the main thread.
class CameraCapturer {
public:
    explicit CameraCapturer(std::shared_ptr<VideoProcessingAdapter> delegate);
    ~CameraCapturer();
    CameraCapturer(const CameraCapturer &) = delete;
    CameraCapturer &operator=(const CameraCapturer &) = delete;

    // Stops whatever runs and starts the camera; false with the reason when
    // the camera did not open or refused the format.
    bool start(const CameraDevice &device, const CameraFormat &format, int fps, QString *error);
    // Returns once the camera is released.
    void stop();

    // The camera of the last start, also after a stop.
    const std::optional<CameraDevice> &device() const { return _device; }
    bool running() const { return _pipeline != nullptr; }

    // The clockwise turn the camera's orientation tag asks for.
    static int rotationFromOrientation(const QString &orientation);

private:
    struct Stream;
    std::shared_ptr<VideoProcessingAdapter> _delegate;
    std::optional<CameraDevice> _device;
    GstElement *_pipeline = nullptr;
    std::shared_ptr<Stream> _stream;
};

// The torch of a V4L2 camera: its flash control in torch mode. A camera
// without a device node (a test camera) has none.
bool cameraHasTorch(const CameraDevice &device);
// Empty on success, else why it failed.
QString setCameraTorch(const CameraDevice &device, bool on);

} // namespace plimor
