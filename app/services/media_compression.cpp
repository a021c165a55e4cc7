#include "services/media_compression.h"

#include "core/rules/media_rules.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exiv2/exiv2.hpp>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <sodium.h>

#include <memory>
#include <optional>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Anything larger is refused from its header: decoding it would hold
// hundreds of megabytes for a picture that leaves at 2048 pixels anyway.
constexpr qint64 largestDecodedPixels = 40'000'000;
constexpr int jpegQuality = 85;

QString compressionExtension(const QString &fileName)
{
    return fileName.mid(fileName.lastIndexOf(u'.') + 1).toLower();
}

bool startsWith(const QByteArray &bytes, qsizetype at, const char *text)
{
    return bytes.mid(at, qsizetype(std::strlen(text))) == text;
}

// GIF, and WebP whose extended header carries the animation flag: both may
// move, and a still re-encoding would freeze them.
bool movingPicture(const QByteArray &bytes)
{
    if (bytes.size() >= 6 && startsWith(bytes, 0, "GIF"))
        return true;
    return bytes.size() >= 21 && startsWith(bytes, 0, "RIFF") && startsWith(bytes, 12, "VP8X") &&
           (static_cast<unsigned char>(bytes.at(20)) & 0x02) != 0;
}

// libjpeg decodes a cut-off JPEG by filling the missing part with grey, and
// Qt takes that for success; a picture half grey is not worth sending. The
// scan ends with the end-of-image marker, which coded data cannot contain.
bool jpegIsComplete(const QByteArray &bytes)
{
    const auto at = [&bytes](qsizetype index) { return static_cast<unsigned char>(bytes.at(index)); };
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return true;
    qsizetype index = 2;
    while (index + 4 <= bytes.size()) {
        if (at(index) != 0xFF)
            return false;
        const unsigned char marker = at(index + 1);
        if (marker == 0xFF) {
            ++index;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            index += 2;
            continue;
        }
        if (marker == 0xD9)
            return false;
        const qsizetype length = qsizetype(at(index + 2)) << 8 | at(index + 3);
        if (marker == 0xDA)
            return bytes.indexOf("\xFF\xD9", index + 2 + length) >= 0;
        index += 2 + length;
    }
    return false;
}

// exiv2 is not safe to use from several threads until its XMP toolkit is
// set up; its warnings about broken files are noise here.
void prepareExiv2()
{
    static const bool ready = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        return true;
    }();
    Q_UNUSED(ready);
}

const char *const orientationKey = "Exif.Image.Orientation";

// What exiv2 makes of the container: the orientation to apply to the pixels
// and whether anything besides it would leave with the file.
struct PictureMetadata {
    std::unique_ptr<Exiv2::Image> image;
    int orientation = 1;
    bool removable = false;
};

std::optional<PictureMetadata> readPictureMetadata(const QByteArray &bytes)
{
    prepareExiv2();
    try {
        PictureMetadata metadata;
        metadata.image.reset(
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()))
                .release());
        if (!metadata.image)
            return std::nullopt;
        metadata.image->readMetadata();
        const Exiv2::ExifData &exif = metadata.image->exifData();
        for (const Exiv2::Exifdatum &datum : exif) {
            if (datum.key() == orientationKey) {
                if (datum.count() > 0)
                    metadata.orientation = int(datum.toLong());
            } else {
                metadata.removable = true;
            }
        }
        if (!metadata.image->xmpData().empty() || !metadata.image->iptcData().empty() ||
            !metadata.image->comment().empty() || !metadata.image->xmpPacket().empty())
            metadata.removable = true;
        return metadata;
    } catch (...) {
        return std::nullopt;
    }
}

// The container rewritten without the place, camera and comments; the
// orientation stays, so that it still shows upright. Nothing when exiv2
// could not write it.
std::optional<QByteArray> strippedContainer(PictureMetadata &metadata)
{
    try {
        Exiv2::Image &image = *metadata.image;
        Exiv2::ExifData kept;
        const Exiv2::ExifData &exif = image.exifData();
        const auto orientation = exif.findKey(Exiv2::ExifKey(orientationKey));
        if (orientation != exif.end())
            kept.add(*orientation);
        // Not clearMetadata: that drops the colour profile too, and the
        // untouched pixels still need it to show their colours.
        image.clearExifData();
        image.clearIptcData();
        image.clearXmpPacket();
        image.clearXmpData();
        image.clearComment();
        image.setExifData(kept);
        image.writeMetadata();

        Exiv2::BasicIo &io = image.io();
        if (io.open() != 0)
            return std::nullopt;
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(io.size());
        io.close();
        if (written.size_ <= 0)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char *>(written.pData_), written.size_);
    } catch (...) {
        return std::nullopt;
    }
}

// The picture left as it is, but without the place, camera and comments
// that would otherwise leave with it. Never longer than the input.
CompressedMedia withoutMetadata(const QByteArray &bytes, const QString &filename,
                                std::optional<PictureMetadata> &metadata)
{
    if (!metadata || !metadata->removable)
        return CompressedMedia{bytes, filename};
    const std::optional<QByteArray> written = strippedContainer(*metadata);
    if (!written || written->size() >= bytes.size())
        return CompressedMedia{bytes, filename};
    return CompressedMedia{*written, filename};
}

// EXIF orientations 2 to 8 as the transformation that brings the stored
// pixels upright.
QImage upright(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

bool hasTransparentPixel(const QImage &rgba)
{
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            if (line[x * 4 + 3] != 255)
                return true;
        }
    }
    return false;
}

// libjpeg ends the process on an error unless its error handler leaves by
// itself; this one jumps back to `encodeJpeg`.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leaveJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure *>(info->err)->jump, 1);
}

void quietJpeg(j_common_ptr, int) {}

struct JpegOutput {
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
};

// Between setjmp and a jump back only plain C state lives here, so that a
// failure skips no destructor.
bool encodeJpegRows(const QImage &rgba, JpegOutput *output)
{
    jpeg_compress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = leaveJpeg;
    failure.manager.emit_message = quietJpeg;
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output->buffer, &output->size);
    info.image_width = JDIMENSION(rgba.width());
    info.image_height = JDIMENSION(rgba.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, jpegQuality, TRUE);
    // Full-resolution colour: the default halves it, which smears red text
    // and thin coloured lines in screenshots.
    for (int component = 0; component < info.num_components; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgba.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

QByteArray encodeJpeg(const QImage &rgba)
{
    JpegOutput output;
    const bool encoded = encodeJpegRows(rgba, &output);
    QByteArray bytes;
    if (encoded && output.buffer)
        bytes = QByteArray(reinterpret_cast<const char *>(output.buffer), qsizetype(output.size));
    // The encoded picture may be an identity document: libjpeg's own copy
    // goes back to the allocator blank.
    if (output.buffer)
        sodium_memzero(output.buffer, output.size);
    std::free(output.buffer);
    return bytes;
}

QByteArray encodePng(const QImage &rgba)
{
    // A bare view of the pixels: Qt's PNG writer would otherwise carry the
    // decoded text chunks and colour profile over.
    const QImage bare(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine(), QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(bare))
        return {};
    return bytes;
}

// The picture decoded, turned upright, sized and encoded again; none when
// it is to stay as it is.
std::optional<CompressedMedia> reencoded(const QByteArray &bytes, const QString &filename, const QString &purpose,
                                         int orientation)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return std::nullopt;
    const QSize stored = reader.size();
    if (stored.width() < 1 || stored.height() < 1 || qint64(stored.width()) * stored.height() > largestDecodedPixels)
        return std::nullopt;
    if (reader.imageCount() > 1 || !jpegIsComplete(bytes))
        return std::nullopt;

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Pixels in another colour space are brought to sRGB before the profile
    // is dropped, so that they keep their colours.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    image = upright(image, orientation);

    const QSize target = usefulImageSize(image.width(), image.height(), purpose);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const bool mayBeTransparent = image.hasAlphaChannel();
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;

    const bool png = mayBeTransparent && hasTransparentPixel(image);
    const QByteArray encoded = png ? encodePng(image) : encodeJpeg(image);
    if (encoded.isEmpty() || encoded.size() >= bytes.size())
        return std::nullopt;
    static const QRegularExpression lastExtension(u"\\.[^.]+$"_s);
    QString name = filename;
    name.replace(lastExtension, QString());
    return CompressedMedia{encoded, name + (png ? u".png"_s : u".jpg"_s)};
}

} // namespace

CompressedMedia compressImageBytes(const QByteArray &bytes, const QString &filename, const QString &purpose) noexcept
{
    try {
        const QString extension = compressionExtension(filename);
        if (extension != u"jpg" && extension != u"jpeg" && extension != u"png" && extension != u"webp" &&
            extension != u"gif")
            return CompressedMedia{bytes, filename};
        std::optional<PictureMetadata> metadata = readPictureMetadata(bytes);
        if (!movingPicture(bytes)) {
            std::optional<CompressedMedia> result =
                reencoded(bytes, filename, purpose, metadata ? metadata->orientation : 1);
            if (result)
                return *std::move(result);
        }
        return withoutMetadata(bytes, filename, metadata);
    } catch (...) {
        return CompressedMedia{bytes, filename};
    }
}

std::optional<QByteArray> pictureWithoutMetadata(const QByteArray &bytes) noexcept
{
    try {
        if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
            return bytes;
        std::optional<PictureMetadata> metadata = readPictureMetadata(bytes);
        if (!metadata)
            return std::nullopt;
        const std::string type = metadata->image->mimeType();
        if (type != "image/jpeg" && type != "image/png" && type != "image/webp")
            return std::nullopt;
        if (!metadata->removable)
            return bytes;
        std::optional<QByteArray> written = strippedContainer(*metadata);
        if (!written)
            return std::nullopt;
        // Trust the result only when a fresh read finds nothing left.
        const std::optional<PictureMetadata> again = readPictureMetadata(*written);
        if (!again || again->removable)
            return std::nullopt;
        return written;
    } catch (...) {
        return std::nullopt;
    }
}

CompressedMedia compressMediaRequest(const CompressionRequest &request) noexcept
{
    return compressImageBytes(request.bytes, request.filename, request.purpose);
}

QByteArray encodeRgbaJpeg(const QImage &rgba)
{
    return encodeJpeg(rgba.convertToFormat(QImage::Format_RGBA8888));
}

void allowUploadSizedPictures()
{
    const int neededMiB = int((largestDecodedPixels * 4 + 1024 * 1024 - 1) / (1024 * 1024));
    if (QImageReader::allocationLimit() > 0 && QImageReader::allocationLimit() < neededMiB)
        QImageReader::setAllocationLimit(neededMiB);
}

QCoro::Task<CompressedMedia> compressMediaInBackground(CompressionRequest request)
{
    QFuture<CompressedMedia> work = QtConcurrent::run([job = std::move(request)] { return compressMediaRequest(job); });
    co_return co_await work;
}

} // namespace plimor
