/*
 * Turns a captured screen frame into a small PNG, packs such an image with its screen id into a
 * payload and back, and holds images for a limited time. captureScreenPreview() asks the program
 * for a frame and compresses it on a worker thread, while ScreenPreview::encode() and decode()
 * handle the payload. ScreenPreviewCache keeps images by owner and screen and judges their age by
 * its clock. All of these go through validPng(), so the same limits hold when an image is made,
 * packed, unpacked and stored.
 */
#include "services/screen_preview.h"

#include "core/argument_error.h"
#include "core/format_error.h"
#include "services/webrtc_binding.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringDecoder>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <cstring>
#include <limits>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char payloadMagic = 0x50;
constexpr char payloadVersion = 1;
// Two magic bytes, the version and the length of the id, one byte each.
constexpr qsizetype payloadHeaderBytes = 4;
constexpr qsizetype longestScreenIdBytes = 128;
constexpr qsizetype smallestPngBytes = 33;
constexpr qsizetype largestPngBytes = 12288;
constexpr quint32 largestPngSide = 256;
constexpr qint64 freshForMs = 90'000;
constexpr qint64 acceptEveryMs = 30'000;
constexpr qsizetype largestCacheKeys = 32;

constexpr int previewTrySides[] = {256, 192, 128, 96, 64};

// The id must survive the trip unchanged: a lossy decoding (a replacement
// character, a byte-order mark taken away) would store the image under a
// screen the sender never named.
std::optional<QString> strictScreenId(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it. Stateless makes a sequence cut off at the end an error instead of a wait for more bytes.
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

// What the worker hands back: an exception would reach the event loop
// wrapped beyond recognition.
struct PreviewCompression {
    std::optional<QByteArray> png;
    // Set when no image came out of the frame; an empty png without it means that no size passed.
    bool unreadable = false;
};

// The empty result of a failed write needs no check of its own: validPng() refuses it as too
// short.
QByteArray previewPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // For PNG the quality runs against the effort: 0 packs tightest, and
    // smaller files let the larger sizes pass.
    writer.setQuality(0);
    if (!writer.write(image))
        return {};
    return bytes;
}

QImage decodedPreviewFrame(const QByteArray &encoded)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return reader.read();
}

// One frame as the program answers: encoded image bytes, or raw pixels
// with their size.
struct PreviewFrame {
    QByteArray bytes;
    // Invalid for an encoded image.
    QSize rawSize;
};

// A raw frame has "width" and "height" above 0 as integers and "rgba" of
// exactly their product times four bytes. Any other answer is no frame.
std::optional<PreviewFrame> previewFrameOf(const QVariant &reply)
{
    if (reply.typeId() == QMetaType::QByteArray)
        return PreviewFrame{reply.toByteArray(), {}};
    if (reply.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = reply.toMap();
    // Gives 0 for a missing key, a wrong type or a number outside 1 to the int maximum, so one
    // test against 0 covers them all.
    const auto side = [&map](const QString &key) -> qint64 {
        const QVariant value = map.value(key);
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const qint64 number = value.toLongLong();
            return number > 0 && number <= std::numeric_limits<int>::max() ? number : 0;
        }
        default:
            return 0;
        }
    };
    const qint64 width = side(u"width"_s);
    const qint64 height = side(u"height"_s);
    const QVariant rgba = map.value(u"rgba"_s);
    if (width == 0 || height == 0 || rgba.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QByteArray pixels = rgba.toByteArray();
    // Both sides fit an int, so the product fits 64 bits.
    if (qint64(pixels.size()) != width * height * 4)
        return std::nullopt;
    return PreviewFrame{std::move(pixels), QSize(int(width), int(height))};
}

QImage previewFrameImage(const PreviewFrame &frame)
{
    if (!frame.rawSize.isValid())
        return decodedPreviewFrame(frame.bytes);
    QImage image(frame.rawSize, QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    // Source rows follow each other without gaps: in a frame 100 pixels wide, row 2 starts at byte
    // 800.
    const qsizetype row = qsizetype(frame.rawSize.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), frame.bytes.constData() + y * row, size_t(row));
    return image;
}

} // namespace

QByteArray ScreenPreview::encode() const
{
    // The limit counts UTF-8 bytes, not characters, because the length has to fit the payload's
    // single length byte.
    const QByteArray id = screenId.toUtf8();
    if (id.isEmpty() || id.size() > longestScreenIdBytes || !validPng(image))
        throw ArgumentError(u"preview"_s, u"Invalid screen thumbnail"_s);
    QByteArray payload;
    payload.reserve(payloadHeaderBytes + id.size() + image.size());
    payload.append(payloadMagic);
    payload.append(payloadMagic);
    payload.append(payloadVersion);
    payload.append(char(id.size()));
    payload.append(id);
    payload.append(image);
    return payload;
}

std::optional<ScreenPreview> ScreenPreview::decode(const QByteArray &payload)
{
    // The shortest payload is 4 + 1 + 33 = 38 bytes, the longest 4 + 128 + 12288 = 12420. This
    // check comes first because the next ones read bytes 0 to 3.
    const qsizetype size = payload.size();
    if (size < payloadHeaderBytes + 1 + smallestPngBytes ||
        size > payloadHeaderBytes + longestScreenIdBytes + largestPngBytes)
        return std::nullopt;
    if (payload[0] != payloadMagic || payload[1] != payloadMagic || payload[2] != payloadVersion)
        return std::nullopt;
    // Read as unsigned, since a length of 128 would be negative in a signed char. The stated
    // length then tightens the size check: 38 bytes that claim an id of 10 would need 47, and are
    // refused before sliced() could run past the end.
    const qsizetype idBytes = quint8(payload[3]);
    if (idBytes < 1 || idBytes > longestScreenIdBytes || size < payloadHeaderBytes + idBytes + smallestPngBytes)
        return std::nullopt;
    std::optional<QString> id = strictScreenId(QByteArrayView(payload).sliced(payloadHeaderBytes, idBytes));
    if (!id)
        return std::nullopt;
    const qsizetype imageAt = payloadHeaderBytes + idBytes;
    // A deep copy: the payload may be a view of the channel's buffer.
    QByteArray image(payload.constData() + imageAt, size - imageAt);
    if (!validPng(image))
        return std::nullopt;
    return ScreenPreview{std::move(*id), std::move(image)};
}

bool ScreenPreview::validPng(const QByteArray &bytes)
{
    static constexpr unsigned char signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
    static constexpr unsigned char header[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (bytes.size() < smallestPngBytes || bytes.size() > largestPngBytes)
        return false;
    if (std::memcmp(bytes.constData(), signature, sizeof signature) != 0 ||
        std::memcmp(bytes.constData() + 8, header, sizeof header) != 0)
        return false;
    // PNG stores its sides big-endian, here behind the 8-byte signature and the chunk's length and
    // type. The minimum size checked above keeps both reads in bounds.
    const quint32 width = qFromBigEndian<quint32>(bytes.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(bytes.constData() + 20);
    return width >= 1 && width <= largestPngSide && height >= 1 && height <= largestPngSide;
}

// An image stored at 0 is still served at 89,999 ms and is stale at exactly 90,000.
bool ScreenPreviewCache::stale(const Entry &entry) const
{
    return _clock->elapsed() - entry.storedAt >= freshForMs;
}

// A stale entry is only hidden here, as the method is const; accept() and retain() remove it.
std::optional<QByteArray> ScreenPreviewCache::get(const QString &owner, const QString &screenId) const
{
    const auto found = _entries.constFind(Key(owner, screenId));
    if (found == _entries.cend() || stale(*found))
        return std::nullopt;
    return found->image;
}

bool ScreenPreviewCache::accept(const QString &owner, const ScreenPreview &preview, bool announced)
{
    if (!announced || owner.isEmpty())
        return false;
    if (!ScreenPreview::validPng(preview.image))
        return false;
    const Key key(owner, preview.screenId);
    const qint64 now = _clock->elapsed();
    const auto held = _entries.constFind(key);
    // Throttles each owner and screen: after an image stored at 0, a new one is refused at 29,999
    // ms and taken at 30,000. A refusal leaves storedAt as it was.
    if (held != _entries.cend() && now - held->storedAt < acceptEveryMs)
        return false;
    // Stale entries go before the count, so that they take up no places. `held` must not be used
    // from here on, as the removal may invalidate it. A key still present can be replaced even
    // when all 32 places are taken.
    _entries.removeIf([this](const auto &entry) { return stale(entry.value()); });
    if (!_entries.contains(key) && _entries.size() >= largestCacheKeys)
        return false;
    // A copy of our own: the caller's bytes may still change under it.
    _entries.insert(key, Entry{now, QByteArray(preview.image.constData(), preview.image.size())});
    return true;
}

void ScreenPreviewCache::retain(const std::function<bool(const QString &, const QString &)> &keep)
{
    // keep() is asked only about entries that are still fresh, with the owner first and the screen
    // id second.
    _entries.removeIf(
        [&](const auto &entry) { return stale(entry.value()) || !keep(entry.key().first, entry.key().second); });
}

void ScreenPreviewCache::removeOwner(const QString &owner)
{
    _entries.removeIf([&owner](const auto &entry) { return entry.key().first == owner; });
}

// Brings the longer side down to `side` in proportion and never enlarges: 1920x1080 at 256 gives
// 256x144, while 100x50 stays as it is. The shorter side is held at 1 or more, since 4000x1 at 64
// would otherwise round to a height of 0.
QSize screenPreviewSize(QSize frame, int side)
{
    const int width = frame.width();
    const int height = frame.height();
    if (width >= height) {
        if (side >= width)
            return frame;
        return {side, std::max(1, int(std::lround(double(height) * side / width)))};
    }
    if (side >= height)
        return frame;
    return {std::max(1, int(std::lround(double(width) * side / height))), side};
}

std::optional<QByteArray> compressScreenPreview(const QImage &frame)
{
    if (frame.isNull())
        return std::nullopt;
    // Goes from the largest side down and returns the first PNG that passes, so a frame that packs
    // badly gets a smaller preview. If 64 fails too, there is none.
    for (const int side : previewTrySides) {
        const QSize size = screenPreviewSize(frame.size(), side);
        // Screens have no transparency: three channels keep the file small.
        QImage scaled =
            size == frame.size() ? frame : frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray png = previewPng(scaled.convertToFormat(QImage::Format_RGB888));
        if (ScreenPreview::validPng(png))
            return png;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> captureScreenPreview(Messenger &media, QString trackId)
{
    return captureScreenPreview(WebRtcBinding(media), std::move(trackId));
}

QCoro::Task<std::optional<QByteArray>> captureScreenPreview(WebRtcBinding binding, QString trackId)
{
    QVariantMap arguments;
    arguments.insert(u"trackId"_s, trackId);
    arguments.insert(u"preview"_s, true);
    QCoro::Task<QVariant> capture = binding.call(u"captureFrameMemory"_s, arguments);
    QVariant reply = co_await std::move(capture);
    std::optional<PreviewFrame> frame = previewFrameOf(reply);
    // Drops the coroutine's own hold on the frame, which would otherwise last while the worker
    // runs.
    reply = QVariant();
    if (!frame)
        co_return std::nullopt;
    // Decoding and the five encodings of a full frame are too slow for the
    // event loop; the frame's pixels live only on the worker.
    QFuture<PreviewCompression> work = QtConcurrent::run([held = std::move(*frame)]() {
        PreviewCompression outcome;
        const QImage image = previewFrameImage(held);
        if (image.isNull())
            outcome.unreadable = true;
        else
            outcome.png = compressScreenPreview(image);
        return outcome;
    });
    frame.reset();
    PreviewCompression outcome = co_await work;
    // Thrown only after the worker is done, so that the caller gets the FormatError itself. An
    // empty result without it means no frame, or no size that passed.
    if (outcome.unreadable)
        throw FormatError("Screen preview frame unreadable");
    co_return std::move(outcome.png);
}

} // namespace plimor
