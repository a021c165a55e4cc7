/*
 * Lists the cameras a capturer can open and picks the format and rate to open one with. Camera
 * listing starts in captureDevices, which takes either the test cameras of the options or the V4L2
 * devices of the device monitor; on both ways the GStreamer caps are flattened by formatsOf into
 * plain CameraFormat values. The selection functions then work on those values alone, and capsText
 * turns the chosen one back into caps for the pipeline. No list is kept here between calls, so
 * callers get copies they own.
 */
#include "media_plugin/camera_devices.h"

#include "media_plugin/device_monitor.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"

#include <QDir>
#include <QFileInfo>

#include <gst/gst.h>

#include <climits>
#include <cstdlib>

namespace plimor {

namespace {

QString deviceText(const char *text)
{
    return QString::fromLatin1(text);
}

// The largest of an integer, a range or a list of them; 0 for anything else.
int largestInt(const GValue *value)
{
    if (!value)
        return 0;
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value);
    if (GST_VALUE_HOLDS_INT_RANGE(value))
        return gst_value_get_int_range_max(value);
    if (GST_VALUE_HOLDS_LIST(value)) {
        // Starting from 0 means an empty list, or one without usable integers, ends as 0, which
        // formatsOf rejects as a size.
        int best = 0;
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            best = std::max(best, largestInt(gst_value_list_get_value(value, i)));
        return best;
    }
    return 0;
}

// The highest rate of a fraction, a range or a list of them.
std::pair<int, int> largestFraction(const GValue *value)
{
    if (!value)
        return {0, 1};
    if (GST_VALUE_HOLDS_FRACTION(value))
        return {gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value))
        return largestFraction(gst_value_get_fraction_range_max(value));
    if (GST_VALUE_HOLDS_LIST(value)) {
        std::pair<int, int> best{0, 1};
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const auto candidate = largestFraction(gst_value_list_get_value(value, i));
            // Cross-multiplying compares the fractions exactly, in 64 bits so that the products
            // cannot overflow: for 30000/1001 against 30/1 it is 30000 against 30030, so 30/1
            // stays. A candidate with a zero or negative denominator is passed over.
            if (candidate.second > 0 && qint64(candidate.first) * best.second > qint64(best.first) * candidate.second)
                best = candidate;
        }
        return best;
    }
    return {0, 1};
}

// Raw caps may name one format or a list; an empty result makes formatsOf add nothing for the
// structure. JPEG caps need no format field, so they get the fixed name that CameraFormat
// documents.
QStringList pixelFormats(const GstStructure *structure)
{
    if (gst_structure_has_name(structure, "image/jpeg"))
        return {deviceText("MJPG")};
    const GValue *value = gst_structure_get_value(structure, "format");
    if (!value)
        return {};
    if (G_VALUE_HOLDS_STRING(value))
        return {QString::fromUtf8(g_value_get_string(value))};
    QStringList formats;
    if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue *item = gst_value_list_get_value(value, i);
            if (G_VALUE_HOLDS_STRING(item))
                formats.append(QString::fromUtf8(g_value_get_string(item)));
        }
    }
    return formats;
}

QList<CameraFormat> formatsOf(const GstCaps *caps)
{
    QList<CameraFormat> formats;
    // Null arrives here when formatsFromCaps is given text that does not parse; ANY caps name no
    // size to choose from.
    if (!caps || gst_caps_is_any(caps))
        return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *structure = gst_caps_get_structure(caps, i);
        const GstCapsFeatures *features = gst_caps_get_features(caps, i);
        // Only frames in ordinary memory reach the capture chain.
        if (features && !gst_caps_features_is_any(features) &&
            !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
            continue;
        const bool raw = gst_structure_has_name(structure, "video/x-raw");
        if (!raw && !gst_structure_has_name(structure, "image/jpeg"))
            continue;
        const int width = largestInt(gst_structure_get_value(structure, "width"));
        const int height = largestInt(gst_structure_get_value(structure, "height"));
        if (width <= 0 || height <= 0)
            continue;
        const auto rate = largestFraction(gst_structure_get_value(structure, "framerate"));
        // One structure gives one entry for each pixel format, all with the same size and rate:
        // format={YUY2,NV12} at 640 x 480 becomes two entries. Their order follows the caps, which
        // matters for ties in selectFormatForDevice.
        for (const QString &pixelFormat : pixelFormats(structure)) {
            CameraFormat format;
            format.mediaType = QString::fromUtf8(gst_structure_get_name(structure));
            format.pixelFormat = pixelFormat;
            format.width = width;
            format.height = height;
            format.fpsNumerator = rate.first;
            // Keeps the denominator positive, so that capsText never writes a fraction over zero.
            format.fpsDenominator = rate.second > 0 ? rate.second : 1;
            formats.append(format);
        }
    }
    return formats;
}

// The by-id link of a device node, which stays the same when the camera is
// plugged into another port or the nodes are numbered afresh.
QString stableId(const QString &devicePath)
{
    // Resolves symlinks, so node and link can be compared by their final target. It is empty when
    // the path does not exist, and the check in the loop keeps a dangling link, also empty, from
    // matching it.
    const QString node = QFileInfo(devicePath).canonicalFilePath();
    const QDir links(deviceText("/dev/v4l/by-id"));
    // QDir::System is needed because the links lead to device nodes, not regular files. Sorting by
    // name gives the same pick each time when several links lead to one node.
    for (const QFileInfo &link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!node.isEmpty() && link.canonicalFilePath() == node)
            return link.absoluteFilePath();
    }
    return devicePath;
}

QList<CameraDevice> v4l2Devices()
{
    QList<CameraDevice> cameras;
    GList *devices = DeviceMonitor::instance().devices("Video/Source");
    for (GList *item = devices; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        GstStructure *properties = gst_device_get_properties(device);
        // PipeWire and libcamera list the same cameras again, some with the
        // same api name; only the V4L2 provider's own devices are opened
        // directly, by their node.
        const bool fromV4l2 = qstrcmp(G_OBJECT_TYPE_NAME(device), "GstV4l2Device") == 0;
        // The string belongs to the properties structure, so it is copied into the camera before
        // that is freed at the end of the pass.
        const char *path = properties ? gst_structure_get_string(properties, "device.path") : nullptr;
        if (fromV4l2 && path) {
            CameraDevice camera;
            camera.devicePath = QString::fromUtf8(path);
            camera.uniqueId = stableId(camera.devicePath);
            gchar *name = gst_device_get_display_name(device);
            camera.label = QString::fromUtf8(name);
            g_free(name);
            GstCaps *caps = gst_device_get_caps(device);
            camera.formats = formatsOf(caps);
            if (caps)
                gst_caps_unref(caps);
            cameras.append(camera);
        }
        if (properties)
            gst_structure_free(properties);
    }
    // The list and a reference to each device in it are ours to release.
    g_list_free_full(devices, gst_object_unref);
    return cameras;
}

} // namespace

// Gives, for example, "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1". Motion JPEG
// gets no format field, since MJPG is only a label here, and a rate of 0/1 is left out even when
// asked for.
QString CameraFormat::capsText(bool withRate) const
{
    QString text = mediaType;
    if (!isMotionJpeg())
        text += deviceText(",format=") + pixelFormat;
    text += deviceText(",width=%1,height=%2").arg(width).arg(height);
    if (withRate && fpsNumerator > 0)
        text += deviceText(",framerate=%1/%2").arg(fpsNumerator).arg(fpsDenominator);
    return text;
}

QList<CameraFormat> formatsFromCaps(const QString &caps)
{
    // GStreamer has to be initialised before caps text can be parsed.
    ensureGStreamer();
    GstCaps *parsed = gst_caps_from_string(caps.toUtf8().constData());
    QList<CameraFormat> formats = formatsOf(parsed);
    if (parsed)
        gst_caps_unref(parsed);
    return formats;
}

QList<CameraDevice> captureDevices(const MediaPluginOptions &options)
{
    // A list that is set but empty still replaces the real cameras, so the result is then empty.
    if (!options.cameras)
        return v4l2Devices();
    QList<CameraDevice> cameras;
    for (const TestCamera &test : *options.cameras) {
        CameraDevice camera;
        camera.uniqueId = test.uniqueId;
        camera.label = test.label;
        camera.testSource = test.source;
        camera.formats = formatsFromCaps(test.caps);
        cameras.append(camera);
    }
    return cameras;
}

std::optional<TestCamera> stillTestCamera(const QString &path)
{
    // The path goes between double quotes in the bin description below, where a quote or backslash
    // would change how the rest is parsed.
    if (path.isEmpty() || !QFileInfo(path).isFile() || path.contains(QLatin1Char('"')) ||
        path.contains(QLatin1Char('\\')))
        return std::nullopt;
    return TestCamera{QStringLiteral("still-camera"), QStringLiteral("Still test camera"),
                      QStringLiteral("video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1"),
                      QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze is-live=true ! videoconvert ! "
                                     "videoscale add-borders=true ! videorate")
                          .arg(path)};
}

std::optional<CameraFormat> selectFormatForDevice(const CameraDevice &device, int targetWidth, int targetHeight)
{
    std::optional<CameraFormat> chosen;
    qint64 best = INT_MAX;
    for (const CameraFormat &format : device.formats) {
        const qint64 distance =
            std::llabs(qint64(format.width) - targetWidth) + std::llabs(qint64(format.height) - targetHeight);
        // For a target of 1280 x 720, 1280 x 960 is 240 away and beats 1024 x 576, which is 256 +
        // 144 = 400 away. Without formats the result stays empty.
        if (distance < best || (distance == best && format.pixelFormat == QLatin1String(preferredPixelFormat))) {
            chosen = format;
            best = distance;
        }
    }
    return chosen;
}

int selectFpsForFormat(const CameraFormat &format, int targetFps)
{
    // The fraction is cut off, so 30000/1001 gives 29. A camera that names no rate gives 0
    // whatever the target, and the capturer then adds no rate limit.
    const int cameraFps = int(format.maxFps());
    if (targetFps <= 0)
        return cameraFps;
    return std::min(cameraFps, targetFps);
}

} // namespace plimor
