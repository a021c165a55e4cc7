/*
 * Decodes, shrinks and re-encodes pictures on worker threads, and turns raw plugin frames into PNG
 * bytes that `prepareAgeImage` can take like those of a file. A worker hands back bytes or an
 * error text, which the awaiting coroutine throws again as a `FormatError`. Wiping works on shared
 * Qt buffers in place, so the order matters throughout: pixels and bytes are zeroed after their
 * last use and before a kept error is thrown.
 */
#include "services/age_images.h"

#include "core/format_error.h"
#include "services/media_compression.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sodium.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// What a worker hands back: the bytes, or the format error it met (an
// exception would reach the event loop wrapped beyond recognition).
struct AgeWorkResult {
    QByteArray bytes;
    // Empty on success; otherwise the message the waiting side puts into a new `FormatError`.
    QString error;
};

// Shrinks to the longest side and never enlarges. 4000 × 3000 becomes 1600 × 1200, as 3000 × 1600
// / 4000 is 1200. A strip of 8000 × 2 would round to a height of 0, so the shorter side is kept at
// 1 or more.
QSize ageResizedSize(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= ageImageLongestSide)
        return size;
    const auto shorter = [longer](int side) {
        return std::max(1, int(std::lround(double(side) * ageImageLongestSide / longer)));
    };
    if (size.width() >= size.height())
        return {ageImageLongestSide, shorter(size.height())};
    return {shorter(size.width()), ageImageLongestSide};
}

// Every picture the conversion made, wiped in place afterwards: pictures
// here may share one buffer (a conversion to the format they already have),
// and writing through a shared picture's `bits()` would wipe a fresh copy.
void wipeHeldPictures(const QList<QImage> &pictures) noexcept
{
    for (const QImage &picture : pictures) {
        if (!picture.isNull())
            sodium_memzero(const_cast<uchar *>(picture.constBits()), size_t(picture.sizeInBytes()));
    }
}

// Each picture goes into `held` before the next check that may throw, so the caller can wipe them
// after a failure too.
QByteArray resizeAgeImageOrThrow(QByteArray &bytes, QList<QImage> &held)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png")
        throw FormatError("image");
    // The header's size, before a single pixel is held: a small file may
    // claim a picture of gigabytes.
    const QSize header = reader.size();
    // The product is taken in 64 bits: 65,500 × 65,500 is 4,290,250,000, which would overflow an
    // int and could slip under the cap.
    if (!header.isValid() || header.isEmpty() || qint64(header.width()) * header.height() > largestAgeImagePixels)
        throw FormatError("image");
    reader.setAutoTransform(true);
    QImage decoded;
    const bool read = reader.read(&decoded);
    // Held before the result is checked, because a failed read may still have filled part of the
    // picture.
    held.append(decoded);
    if (!read || decoded.isNull())
        throw FormatError("image");
    // The header gives the size before the orientation is applied. A 4000 × 3000 photograph with a
    // quarter turn must decode to 3000 × 4000. The tested bit is also part of the 270 degree turn
    // and the mirrored quarter turns.
    const QSize expected =
        reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? header.transposed() : header;
    if (decoded.size() != expected)
        throw FormatError("image");
    const QSize target = ageResizedSize(decoded.size());
    QImage resized = decoded;
    if (target != decoded.size()) {
        resized = decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        held.append(resized);
    }
    const QImage rgba = resized.convertToFormat(QImage::Format_RGBA8888);
    held.append(rgba);
    QByteArray jpeg = encodeRgbaJpeg(rgba);
    if (jpeg.isEmpty())
        throw FormatError("image");
    return jpeg;
}

} // namespace

void eraseAgeImage(QImage &image) noexcept
{
    // The list holds a copy of the picture that shares its pixels, so the wipe reaches the
    // caller's buffer; `image` keeps its size and turns to zeros.
    wipeHeldPictures({image});
}

AgeRawFrame ageRawFrameFrom(const QVariantMap &reply)
{
    // Accepts integer variants only: a double 640.0 or a text "640" gives 0, which `_memoryPng`
    // then refuses. The upper bound keeps the narrowing to int exact.
    const auto side = [&reply](const QString &key) {
        const QVariant value = reply.value(key);
        bool whole = false;
        const qlonglong number = value.toLongLong(&whole);
        const bool integral = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
                              value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong;
        return integral && whole && number > 0 && number <= largestAgeImagePixels ? int(number) : 0;
    };
    return {reply.value(u"rgba"_s).toByteArray(), side(u"width"_s), side(u"height"_s)};
}

QByteArray _memoryPng(AgeRawFrame &frame)
{
    // Widened before multiplying, as each side alone may be as large as the pixel cap. A frame of
    // 640 × 480 needs at least 1,228,800 bytes; further bytes are ignored.
    const qint64 width = frame.width;
    const qint64 height = frame.height;
    if (width <= 0 || height <= 0 || width * height > largestAgeImagePixels || frame.rgba.size() < width * height * 4) {
        eraseAgeBytes(frame.rgba);
        throw FormatError("capture_unavailable");
    }
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    if (image.isNull()) {
        eraseAgeBytes(frame.rgba);
        throw FormatError("capture_unavailable");
    }
    const qsizetype row = qsizetype(width * 4);
    // Copied by row because the picture decides where its own rows begin, while the source rows
    // follow each other without gaps.
    for (int y = 0; y < int(height); ++y)
        std::memcpy(image.scanLine(y), frame.rgba.constData() + y * row, size_t(row));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.write(image);
    }
    // Both pixel buffers are wiped before the check for an empty PNG, so a failed encoding leaves
    // none of them behind.
    eraseAgeImage(image);
    eraseAgeBytes(frame.rgba);
    if (png.isEmpty())
        throw FormatError("capture_unavailable");
    return png;
}

QByteArray _resizeAgeImage(QByteArray &bytes)
{
    QList<QImage> held;
    std::optional<QByteArray> jpeg;
    std::optional<FormatError> failure;
    try {
        jpeg = resizeAgeImageOrThrow(bytes, held);
    } catch (const FormatError &error) {
        // Kept rather than thrown on the spot: the pictures and the input have to be wiped first.
        failure = error;
    }
    wipeHeldPictures(held);
    eraseAgeBytes(bytes);
    if (failure)
        throw *failure;
    return std::move(*jpeg);
}

QCoro::Task<QByteArray> prepareAgeImage(QByteArray bytes)
{
    if (bytes.size() > largestAgeImageBytes) {
        eraseAgeBytes(bytes);
        throw FormatError("image");
    }
    allowUploadSizedPictures();
    // The bytes move into the task, which leaves no second holder here, and `mutable` lets the
    // worker wipe its own input.
    QFuture<AgeWorkResult> work = QtConcurrent::run([input = std::move(bytes)]() mutable {
        AgeWorkResult result;
        try {
            result.bytes = _resizeAgeImage(input);
        } catch (const FormatError &error) {
            result.error = error.message();
        }
        eraseAgeBytes(input);
        return result;
    });
    AgeWorkResult result = co_await work;
    eraseAgeBytes(bytes);
    if (!result.error.isEmpty())
        throw FormatError(result.error);
    co_return std::move(result.bytes);
}

QCoro::Task<QByteArray> captureAgeFrame(AgeMediaCall plugin, QString trackId)
{
    QVariantMap arguments;
    arguments.insert(u"trackId"_s, trackId);
    QVariant reply = co_await plugin(u"captureFrameMemory"_s, QVariant(arguments));
    // Bytes that arrive already encoded are passed on unchecked; `prepareAgeImage` tests their
    // size and format later.
    if (reply.typeId() == QMetaType::QByteArray)
        co_return reply.toByteArray();
    if (reply.typeId() != QMetaType::QVariantMap)
        throw FormatError("capture_unavailable");
    AgeRawFrame frame = ageRawFrameFrom(reply.toMap());
    // The reply's own holder goes first, so that the wipe after the
    // conversion reaches the pixels rather than a copy.
    reply = QVariant();
    QFuture<AgeWorkResult> work = QtConcurrent::run([raw = std::move(frame)]() mutable {
        AgeWorkResult result;
        try {
            result.bytes = _memoryPng(raw);
        } catch (const FormatError &error) {
            result.error = error.message();
        }
        eraseAgeBytes(raw.rgba);
        return result;
    });
    AgeWorkResult result = co_await work;
    if (!result.error.isEmpty())
        throw FormatError(result.error);
    co_return std::move(result.bytes);
}

} // namespace plimor
