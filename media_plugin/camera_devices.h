#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace plimor {

struct MediaPluginOptions;

// One capture format a camera offers: a size in one pixel format, at the
// highest frame rate the camera gives for it.
struct CameraFormat {
    // "video/x-raw" or "image/jpeg".
    QString mediaType;
    // The raw pixel format ("YUY2", "NV12" ...); "MJPG" for motion JPEG.
    QString pixelFormat;
    int width = 0;
    int height = 0;
    // The highest rate, as the camera states it; 0/1 when it names none.
    int fpsNumerator = 0;
    int fpsDenominator = 1;

    double maxFps() const { return fpsDenominator > 0 ? double(fpsNumerator) / fpsDenominator : 0.0; }
    bool isMotionJpeg() const { return mediaType == QLatin1String("image/jpeg"); }
    // The caps that hold the camera to this format; the rate only when one
    // is given.
    QString capsText(bool withRate) const;
};

// A camera from one listing. Cameras are listed afresh (from the device
// monitor) on every use, so a device is only ever held for the call at hand
// and by the capturer it runs.
struct CameraDevice {
    // Stable across plugs: the /dev/v4l/by-id link when there is one, else
    // the device node.
    QString uniqueId;
    QString label;
    // The device node (v4l2src's "device"); empty for a test camera.
    QString devicePath;
    // A test camera's source: a bin description from the plugin's options,
    // never from a caller.
    QString testSource;
    QList<CameraFormat> formats;
};

// A camera that replaces the machine's own in tests: its formats as caps
// text ("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;
// image/jpeg,...") and the source bin that produces them.
struct TestCamera {
    QString uniqueId;
    QString label;
    QString caps;
    QString source;
};

// Linux tells nothing of where a camera faces.
inline constexpr const char *unspecifiedFacing = "unspecified";

// The raw pixel format the capturer prefers when two formats are as near to
// the target.
inline constexpr const char *preferredPixelFormat = "YUY2";

// Every camera, in the order the system lists them: the options' test cameras
// when they are set, else the V4L2 devices.
QList<CameraDevice> captureDevices(const MediaPluginOptions &options);
// A PNG shown as a 1280 x 720 live camera; none for a path that is no file
// or that would need quoting in a pipeline description.
std::optional<TestCamera> stillTestCamera(const QString &path);

// The formats that caps text describes; sizes or rates given as ranges take
// their largest value.
QList<CameraFormat> formatsFromCaps(const QString &caps);

// The format nearest the target size (width and height differences added);
// of equally near formats a later one wins only in the preferred pixel
// format.
std::optional<CameraFormat> selectFormatForDevice(const CameraDevice &device, int targetWidth, int targetHeight);
// The format's rate, held to the target when one is given. A target of 0 (a
// rate asked for in a form that is not read) keeps the camera's rate.
int selectFpsForFormat(const CameraFormat &format, int targetFps);

} // namespace plimor
