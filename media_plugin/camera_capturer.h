#pragma once

#include "media_plugin/camera_devices.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace plimor {

class VideoProcessingAdapter;

// Runs one camera into a processing adapter: the camera in its chosen
// format, decoded when it sends motion JPEG, slowed when the target rate is
// lower, converted to BGRA. One per camera track; the plugin keeps at most
// one running. Opening and stopping a camera can take seconds, so they run
// on a worker that every capturer of the plugin shares, one after the
// other: a camera is released before the next opens, and the event loop
// never waits for one. The methods and answers are on the main thread.
class CameraCapturer {
public:
    // Empty once the first picture came, else why none will.
    using Started = std::function<void(const QString &error)>;

    CameraCapturer(std::shared_ptr<VideoProcessingAdapter> delegate, QThreadPool &worker, int startLimitMs);
    // Stops the camera without waiting for it.
    ~CameraCapturer();
    CameraCapturer(const CameraCapturer &) = delete;
    CameraCapturer &operator=(const CameraCapturer &) = delete;

    // Stops whatever runs and starts the camera. `started` hears once: at
    // the first picture, or with the reason none came (an error, the end,
    // nothing within the start limit, a stop or another start first); a
    // camera that failed is released.
    void start(const CameraDevice &device, const CameraFormat &format, int fps, Started started);
    // No picture is handed on once this returns; `stopped` runs when the
    // camera is released.
    void stop(std::function<void()> stopped = {});

    // The camera of the last start, also after a stop.
    const std::optional<CameraDevice> &device() const;
    // Its first picture came, and it has not stopped since.
    bool running() const;

    // The clockwise turn the camera's orientation tag asks for.
    static int rotationFromOrientation(const QString &orientation);

private:
    struct State;
    std::shared_ptr<State> _state;
};

// The torch of a V4L2 camera: its flash control in torch mode. A camera
// without a device node (a test camera) has none.
bool cameraHasTorch(const CameraDevice &device);
// Empty on success, else why it failed.
QString setCameraTorch(const CameraDevice &device, bool on);

} // namespace plimor
