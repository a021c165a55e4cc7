/*
 * Checks a picked picture, cuts and shrinks it to its crop and encodes it as PNG, or as GIF when
 * more than one frame was decoded. ProfileMedia::prepare() runs prepareProfileMedia() on a worker
 * thread through prepareInWorker(), which turns exceptions into a refusal key, and throws that key
 * again for its own caller. In between, profileMediaCropRect() picks the area from the first
 * decoded frame, and every frame is cut to it before encoding. A GIF is written through giflib
 * into a byte array, each frame with its own colour map.
 */
#include "ui/profile/profile_media.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The map has 256 entries, but the quantizer gets only 255 of them, 0 to 254, so index 255 stays
// free for transparent pixels.
constexpr int gifColours = 256;
constexpr int gifTransparentIndex = 255;

// What the worker sends back: the picture, or the reason it was refused.
struct PreparedMedia {
    QByteArray bytes;
    QString fileName;
    // Empty on success; prepare() tells the two outcomes apart by this alone.
    QString refusal;
};

// giflib's output callback; UserData is the first argument given to EGifOpen(). The full length is
// returned because giflib takes a smaller count as a failed write.
int gifWrite(GifFileType *file, const GifByteType *data, int length)
{
    auto *out = static_cast<QByteArray *>(file->UserData);
    out->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// The frame in 255 colours of its own, the transparent pixels on the last
// index; false when giflib refuses.
bool quantizeFrame(const QImage &frame, std::vector<GifByteType> &indices, ColorMapObject *map)
{
    // ARGB32 guarantees 32-bit pixels without premultiplied colour, so the lines can be read as
    // QRgb and half-transparent colours aren't darkened.
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    const int height = argb.height();
    const size_t count = size_t(width) * size_t(height);
    std::vector<GifByteType> red(count), green(count), blue(count);
    bool transparent = false;
    for (int row = 0; row < height; ++row) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(row));
        for (int column = 0; column < width; ++column) {
            const size_t at = size_t(row) * size_t(width) + size_t(column);
            red[at] = GifByteType(qRed(line[column]));
            green[at] = GifByteType(qGreen(line[column]));
            blue[at] = GifByteType(qBlue(line[column]));
            // GIF has no partial transparency, so alpha is cut in the middle: 127 becomes
            // transparent, 128 opaque.
            transparent = transparent || qAlpha(line[column]) < 128;
        }
    }
    indices.assign(count, 0);
    // giflib reads the wanted number of colours from this variable and writes the number it used
    // back into it.
    int size = gifTransparentIndex;
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &size, red.data(), green.data(), blue.data(),
                          indices.data(), map->Colors) == GIF_ERROR) {
        indices.clear();
        return false;
    }
    // Done after quantizing, which gives every pixel a colour index, including the transparent
    // ones.
    if (transparent)
        for (int row = 0; row < height; ++row) {
            const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(row));
            for (int column = 0; column < width; ++column)
                if (qAlpha(line[column]) < 128)
                    indices[size_t(row) * size_t(width) + size_t(column)] = gifTransparentIndex;
        }
    return true;
}

std::optional<QByteArray> writeGif(const QList<AnimationFrame> &frames, int loopCount)
{
    if (frames.isEmpty())
        return std::nullopt;
    QByteArray out;
    int error = 0;
    GifFileType *file = EGifOpen(&out, gifWrite, &error);
    if (!file)
        return std::nullopt;
    // Closing also frees giflib's state, so each failure after a successful open has to leave
    // through here.
    const auto fail = [file]() -> std::optional<QByteArray> {
        int closing = 0;
        EGifCloseFile(file, &closing);
        return std::nullopt;
    };
    // Extension blocks belong to GIF89, and the version is written with the screen descriptor, so
    // it is set before that.
    EGifSetGifVersion(file, true);
    const QSize screen = frames.first().image.size();
    // The background is the transparent index, so a cleared frame shows
    // through rather than turning black.
    if (EGifPutScreenDesc(file, screen.width(), screen.height(), 8, gifTransparentIndex, nullptr) == GIF_ERROR)
        return fail();
    // Qt reads -1 for "forever", which the file says as 0; once needs no
    // block at all.
    if (loopCount != 0) {
        const int loops = loopCount < 0 ? 0 : std::min(loopCount, 0xffff);
        const unsigned char netscape[] = "NETSCAPE2.0";
        // The count is stored low byte first: 300 is 0x012C and becomes 0x2C, 0x01. Two bytes hold
        // at most 65535, hence the cap above.
        const unsigned char repeat[] = {1, GifByteType(loops & 0xff), GifByteType((loops >> 8) & 0xff)};
        if (EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(file, 11, netscape) == GIF_ERROR ||
            EGifPutExtensionBlock(file, 3, repeat) == GIF_ERROR || EGifPutExtensionTrailer(file) == GIF_ERROR)
            return fail();
    }
    std::vector<GifByteType> indices;
    for (const AnimationFrame &frame : frames) {
        // Rows are written at the screen's width below, so a frame of another size is scaled to
        // match the first.
        const QImage image = frame.image.size() == screen ? frame.image : frame.image.scaled(screen);
        ColorMapObject *map = GifMakeMapObject(gifColours, nullptr);
        if (!map)
            return fail();
        quantizeFrame(image, indices, map);
        // quantizeFrame() empties the indices when it fails, so this check catches that failure.
        if (indices.empty()) {
            GifFreeMapObject(map);
            return fail();
        }
        GraphicsControlBlock control{};
        // Each frame replaces the last, so a transparent pixel shows what
        // stands behind the picture and not the frame before.
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.UserInputFlag = false;
        // Frame delays are in milliseconds and GIF counts hundredths of a second, so 100 becomes
        // 10 and 45 becomes 4. Negative delays become 0.
        control.DelayTime = std::max(0, frame.delay) / 10;
        // Every frame names the transparent index, used or not: readers
        // clear a replaced frame to it only when the frame names one.
        control.TransparentColor = gifTransparentIndex;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        // The control block applies to the image that follows it, so it has to be written before
        // the image descriptor.
        const bool written = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_ERROR &&
                             EGifPutImageDesc(file, 0, 0, screen.width(), screen.height(), false, map) != GIF_ERROR;
        // giflib keeps its own copy of the map, so this one is freed whether or not the writes
        // succeeded.
        GifFreeMapObject(map);
        if (!written)
            return fail();
        for (int row = 0; row < screen.height(); ++row)
            if (EGifPutLine(file, indices.data() + size_t(row) * size_t(screen.width()), screen.width()) == GIF_ERROR)
                return fail();
    }
    // Closing writes the final trailer byte, so out is complete only after this succeeds.
    if (EGifCloseFile(file, &error) == GIF_ERROR)
        return std::nullopt;
    return out;
}

// Exceptions are caught here because QFuture carries only QException types across threads
// unchanged; the key travels as plain data instead.
PreparedMedia prepareInWorker(QByteArray bytes, bool banner, bool orvane, ProfileMediaCrop crop)
{
    try {
        const ProfileMedia media = prepareProfileMedia(bytes, banner, orvane, crop);
        return PreparedMedia{media.bytes(), media.fileName(), QString()};
    } catch (const ProfileMediaError &error) {
        return PreparedMedia{{}, {}, error.key()};
    } catch (...) {
        return PreparedMedia{{}, {}, u"profileImageInvalid"_s};
    }
}

} // namespace

// The largest area of the wanted shape that fits, divided by the zoom. For a 1600 by 900 banner at
// zoom 1 the base is min(1600, 2700) = 1600, giving 1600 by 533, and y = 0.5 puts the top at 367 *
// 0.5 = 183.5, rounded to 184. An avatar at zoom 2 gives 450 by 450.
QRect profileMediaCropRect(QSize size, bool banner, ProfileMediaCrop crop)
{
    const double shape = banner ? 3.0 : 1.0;
    const double zoom = std::clamp(crop.zoom, 1.0, 4.0);
    const double base = std::min(double(size.width()), double(size.height()) * shape);
    const int width = std::max(1, int(std::floor(base / zoom)));
    const int height = std::max(1, int(std::floor(base / zoom / shape)));
    // std::round takes halves away from zero, as the crop's edges want.
    const int left = int(std::round((size.width() - width) * std::clamp(crop.x, 0.0, 1.0)));
    const int top = int(std::round((size.height() - height) * std::clamp(crop.y, 0.0, 1.0)));
    return QRect(left, top, width, height);
}

ProfileMedia prepareProfileMedia(const QByteArray &bytes, bool banner, bool orvane, ProfileMediaCrop crop)
{
    if (bytes.isEmpty() || bytes.size() > ProfileMedia::byteLimit)
        throw ProfileMediaError(u"profileImageSize"_s);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limits are read from the header before any pixel is decoded, so
    // a hostile picture costs nothing to refuse.
    if (reader.format().isEmpty() || !reader.canRead())
        throw ProfileMediaError(u"profileImageInvalid"_s);
    const QSize header = reader.size();
    if (!header.isValid() || header.width() < 1 || header.height() < 1)
        throw ProfileMediaError(u"profileImageInvalid"_s);
    // Multiplied in 64 bits, since two large int sides could overflow.
    const qint64 framePixels = qint64(header.width()) * header.height();
    // imageCount() may be 0 when the count can't be told; that is taken as one frame.
    const int frames = std::max(1, reader.supportsAnimation() ? reader.imageCount() : 1);
    if (framePixels > ProfileMedia::framePixelLimit || frames > ProfileMedia::frameLimit ||
        framePixels * frames > ProfileMedia::totalPixelLimit)
        throw ProfileMediaError(u"profileImageInvalid"_s);
    if (frames > 1 && !orvane)
        throw ProfileMediaError(u"animatedOrvaneOnly"_s);

    reader.setAutoTransform(true);
    const int loopCount = reader.loopCount();
    QList<AnimationFrame> decoded;
    // A frame that can't be read ends the loop, and the frames before it are kept.
    while (decoded.size() < frames) {
        QImage image = reader.read();
        if (image.isNull())
            break;
        decoded.append(AnimationFrame{std::move(image), reader.nextImageDelay()});
    }
    if (decoded.isEmpty())
        throw ProfileMediaError(u"profileImageInvalid"_s);

    // Measured on the decoded frame and not the header, because the automatic transform may have
    // swapped width and height.
    const QRect area = profileMediaCropRect(decoded.first().image.size(), banner, crop);
    // The minimum means a small area keeps its size and is never enlarged. An area of 900 by 300
    // cut down to a width of 600 gets a height of 200.
    const int targetWidth = std::min(area.width(), banner ? ProfileMedia::bannerWidth : ProfileMedia::avatarWidth);
    const int targetHeight = std::max(1, int(std::lround(double(area.height()) * targetWidth / area.width())));
    for (AnimationFrame &frame : decoded) {
        QImage cropped = frame.image.copy(area);
        if (cropped.width() != targetWidth)
            cropped = cropped.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        frame.image = std::move(cropped);
    }

    const QString kind = banner ? u"banner"_s : u"avatar"_s;
    QByteArray encoded;
    QString format;
    // Goes by the frames actually decoded, so an animation with one readable frame becomes a PNG.
    if (decoded.size() > 1) {
        encoded = encodeAnimatedGif(decoded, loopCount);
        format = u"gif"_s;
    } else {
        QBuffer out(&encoded);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "png");
        // Clearing drops a partly written PNG and lets the check below treat it like a failed GIF,
        // which comes back empty.
        if (!writer.write(decoded.first().image))
            encoded.clear();
        format = u"png"_s;
    }
    if (encoded.isEmpty())
        throw ProfileMediaError(u"profileImageInvalid"_s);
    // Checked again because encoding can make the picture larger than the bytes that came in.
    if (encoded.size() > ProfileMedia::byteLimit)
        throw ProfileMediaError(u"profileImageSize"_s);
    return ProfileMedia(encoded, kind + u'.' + format);
}

// A failed write comes back as an empty array, not as an exception.
QByteArray encodeAnimatedGif(const QList<AnimationFrame> &frames, int loopCount)
{
    return writeGif(frames, loopCount).value_or(QByteArray());
}

QCoro::Task<ProfileMedia> ProfileMedia::prepare(QByteArray bytes, bool banner, bool orvane, ProfileMediaCrop crop)
{
    // The worker gets its own copy of everything and shares nothing with
    // the window's thread.
    const PreparedMedia prepared = co_await QtConcurrent::run(prepareInWorker, bytes, banner, orvane, crop);
    // Thrown after the await, so the coroutine awaiting prepare() catches it as a
    // ProfileMediaError, as save() does.
    if (!prepared.refusal.isEmpty())
        throw ProfileMediaError(prepared.refusal);
    co_return ProfileMedia(prepared.bytes, prepared.fileName);
}

} // namespace plimor
