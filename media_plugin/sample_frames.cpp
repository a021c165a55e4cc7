/*
 * Turns a pulled GStreamer sample into a picture that borrows the sample's pixels, handing the
 * buffer mapping and the sample's reference to the image's cleanup function.
 */
#include "media_plugin/sample_frames.h"

#include <gst/gst.h>

namespace plimor {

std::optional<VideoFrame> frameFromSample(GstSample *sample)
{
    if (!sample)
        return std::nullopt;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const GstStructure *structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0;
    int height = 0;
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    auto *map = new GstMapInfo;
    // The tests run left to right, so mapping is tried only for a present buffer with a real size.
    // The product is taken in gsize; 1920 by 1080 needs 8294400 bytes.
    if (!buffer || width <= 0 || height <= 0 || !gst_buffer_map(buffer, map, GST_MAP_READ) ||
        map->size < gsize(width) * gsize(height) * 4) {
        delete map;
        gst_sample_unref(sample);
        return std::nullopt;
    }
    struct Held {
        GstSample *sample;
        GstMapInfo *map;
    };
    VideoFrame frame;
    frame.image = QImage(
        static_cast<const uchar *>(map->data), width, height, width * 4, QImage::Format_ARGB32,
        [](void *info) {
            auto *held = static_cast<Held *>(info);
            // The unmapping comes before the unref, because the sample keeps the buffer alive.
            gst_buffer_unmap(gst_sample_get_buffer(held->sample), held->map);
            delete held->map;
            gst_sample_unref(held->sample);
            delete held;
        },
        new Held{sample, map});
    // Nanoseconds become whole microseconds, so 33333333 gives 33333; -1 marks a buffer without a
    // timestamp.
    frame.timestampUs = GST_BUFFER_PTS_IS_VALID(buffer) ? qint64(GST_BUFFER_PTS(buffer) / GST_USECOND) : -1;
    return frame;
}

} // namespace plimor
