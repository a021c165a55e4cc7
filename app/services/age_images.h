#pragma once

// The two photographs of the document check: each one becomes a small
// upright JPEG without metadata, decoded and encoded off the event loop, and
// every buffer that held its pixels or bytes is zero-filled once used.
// Nothing here writes to disk.

#include "services/age_verification.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include <functional>

#include <QCoro/QCoroTask>

namespace plimor {

// Encoded bytes accepted from a chosen file or a captured frame.
inline constexpr qint64 largestAgeImageBytes = 20 * 1024 * 1024;
inline constexpr qint64 largestAgeImagePixels = 40'000'000;
inline constexpr int ageImageLongestSide = 1600;

// `eraseAgeBytes` for a picture's pixels: in place, for every holder.
void eraseAgeImage(QImage &image) noexcept;

// A frame the media plugin answers with as pixels: rows of width × 4 bytes,
// red, green, blue, alpha.
struct AgeRawFrame {
    QByteArray rgba;
    int width = 0;
    int height = 0;
};

// The frame of a plugin reply map; a missing or non-integer size is 0.
AgeRawFrame ageRawFrameFrom(const QVariantMap &reply);

// PNG bytes of a raw frame. Throws FormatError "capture_unavailable" when
// the size is not positive, above the pixel cap, or the buffer is shorter
// than width × height × 4. Zero-fills frame.rgba on every path.
QByteArray _memoryPng(AgeRawFrame &frame);

// A baseline JPEG at quality 85, 4:4:4, upright, its longer side at most
// 1600 pixels, with no EXIF, ICC or text. Only JPEG and PNG are decoded,
// told apart by content; the size is read from the header and anything
// above 40 MP refused before any pixel is decoded. Throws FormatError
// "image". Zero-fills `bytes` and every pixel buffer it made, on every path.
QByteArray _resizeAgeImage(QByteArray &bytes);

// `_resizeAgeImage` on a short-lived worker. Takes the only holder of the
// bytes (move them in); more than 20 MiB is refused before decoding.
QCoro::Task<QByteArray> prepareAgeImage(QByteArray bytes);

// The media plugin as the page reaches it: a method name and its arguments.
using AgeMediaCall = std::function<QCoro::Task<QVariant>(QString, QVariant)>;

// Encoded bytes of one frame of a local video track through the plugin's
// "captureFrameMemory". A raw frame is turned into PNG on a worker and its
// pixels zero-filled; any other reply throws FormatError
// "capture_unavailable". Channel errors pass through.
QCoro::Task<QByteArray> captureAgeFrame(AgeMediaCall plugin, QString trackId);

} // namespace plimor
