/*
 * Turns picture bytes into an image no larger than its box needs. decodeSizedImage picks the
 * sizing rule from the fit and the physical pixel targets. The rule's key names the result for
 * caching, and decode() reads the header, asks decodeSize() for the target and only then reads the
 * pixels. The rules are immutable and decode() keeps its reader local, so a shared rule can serve
 * worker threads.
 */
#include "ui/kit/images/image_decode.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

std::optional<int> clampTarget(std::optional<int> target)
{
    if (!target || *target <= 0)
        return std::nullopt;
    return std::clamp(*target, 1, maxDecodeSide);
}

QString sideKey(std::optional<int> side)
{
    return side ? QString::number(*side) : u"-"_s;
}

// What a full decode of `size` would allocate, against the reader's limit
// (0 means none).
bool passesAllocationLimit(QSize size)
{
    // At 4 bytes a pixel and a limit of 256 MiB, 8192 x 8192 comes to exactly the limit and
    // passes. The 64-bit product keeps large header sizes from overflowing an int.
    const qint64 limitMiB = QImageReader::allocationLimit();
    if (limitMiB <= 0)
        return true;
    const qint64 bytes = qint64(size.width()) * qint64(size.height()) * 4;
    return bytes <= limitMiB * 1024 * 1024;
}

} // namespace

DecodedPicture SizedImageSource::decode(const QByteArray &bytes) const
{
    DecodedPicture picture;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize intrinsic = reader.size();
    if (!intrinsic.isValid() || intrinsic.isEmpty()) {
        picture.error = reader.canRead() ? u"The picture has no size"_s : reader.errorString();
        return picture;
    }
    if (!passesAllocationLimit(intrinsic)) {
        picture.error = u"The picture is too large to show"_s;
        return picture;
    }
    // A format that supports animation but cannot tell its frame count reports 0, which counts as
    // animated here too.
    picture.animated = reader.supportsAnimation() && reader.imageCount() != 1;
    const QSize target = decodeSize(intrinsic);
    if (target != intrinsic)
        reader.setScaledSize(target);
    if (!reader.read(&picture.image)) {
        // A failed read may leave part of a picture behind; clearing it keeps a half-decoded image
        // from being shown.
        picture.image = QImage();
        picture.error = reader.errorString();
    }
    return picture;
}

CoverDecodedImage::CoverDecodedImage(QString innerKey, int width, int height)
    : _inner(std::move(innerKey)),
      _width(width),
      _height(height)
{}

QSize CoverDecodedImage::coverSize(int intrinsicWidth, int intrinsicHeight, int targetWidth, int targetHeight)
{
    if (intrinsicWidth < 1 || intrinsicHeight < 1)
        return {intrinsicWidth, intrinsicHeight};
    // The larger ratio makes both sides reach the box. For 801 x 400 in 100 x 100 the ratios are
    // about 0.125 and 0.25, so 0.25 gives 201 x 100; rounding up keeps a side from ending a pixel
    // short.
    const double scale = std::max(double(targetWidth) / intrinsicWidth, double(targetHeight) / intrinsicHeight);
    if (scale >= 1)
        return {intrinsicWidth, intrinsicHeight};
    return {std::max(1, int(std::ceil(intrinsicWidth * scale))), std::max(1, int(std::ceil(intrinsicHeight * scale)))};
}

QSize CoverDecodedImage::decodeSize(QSize intrinsic) const
{
    return coverSize(intrinsic.width(), intrinsic.height(), _width, _height);
}

QString CoverDecodedImage::key() const
{
    // The inner key goes in last, so a "%1" inside a URL is not taken for a place marker.
    return u"cover:%1x%2:%3"_s.arg(_width).arg(_height).arg(_inner);
}

BoundedDecodedImage::BoundedDecodedImage(QString innerKey, std::optional<int> width, std::optional<int> height)
    : _inner(std::move(innerKey)),
      _width(width),
      _height(height)
{}

QSize BoundedDecodedImage::decodeSize(QSize intrinsic) const
{
    if (intrinsic.width() < 1 || intrinsic.height() < 1)
        return intrinsic;
    // With neither bound the width alone is capped: 4096 x 1000 decodes at 2048 x 500.
    const std::optional<int> width = _width || _height ? _width : std::optional<int>(maxDecodeSide);
    double scale = 1;
    if (width)
        scale = std::min(scale, double(*width) / intrinsic.width());
    if (_height)
        scale = std::min(scale, double(*_height) / intrinsic.height());
    if (scale >= 1)
        return intrinsic;
    // The lower clamp keeps thin pictures alive: 4000 x 1 bound to width 100 would round to a
    // height of 0, and becomes 100 x 1.
    return {std::clamp(int(std::lround(intrinsic.width() * scale)), 1, intrinsic.width()),
            std::clamp(int(std::lround(intrinsic.height() * scale)), 1, intrinsic.height())};
}

QString BoundedDecodedImage::key() const
{
    return u"fit:%1x%2:%3"_s.arg(sideKey(_width), sideKey(_height), _inner);
}

std::shared_ptr<const SizedImageSource>
decodeSizedImage(const QString &sourceKey, BoxFit fit, std::optional<int> targetWidth, std::optional<int> targetHeight)
{
    const std::optional<int> width = clampTarget(targetWidth);
    const std::optional<int> height = clampTarget(targetHeight);
    // Covering needs both sides; a cover fit with one side missing falls through to the bounded
    // rule and gets a "fit:" key.
    if (fit == BoxFit::cover && width && height)
        return std::make_shared<CoverDecodedImage>(sourceKey, *width, *height);
    return std::make_shared<BoundedDecodedImage>(sourceKey, width, height);
}

} // namespace plimor
