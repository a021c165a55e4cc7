#include "services/media_compression.h"

#include "core/rules/media_rules.h"
#include "core/rules/picture_type.h"
#include "core/system/system_library.h"
#include "services/picture_rebuild.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Anything larger is refused from its header: decoding it would hold
// hundreds of megabytes for a picture that leaves at 2048 pixels anyway.
constexpr qint64 largestDecodedPixels = 40'000'000;
constexpr int jpegQuality = 85;

QString withoutExtension(const QString &filename)
{
    static const QRegularExpression lastExtension(u"\\.[^.]+$"_s);
    QString name = filename;
    name.replace(lastExtension, QString());
    return name;
}

// The name, its extension made that of the content when it names another.
QString nameForType(const QString &filename, PictureType type)
{
    const QString extension = filename.mid(filename.lastIndexOf(u'.') + 1).toLower();
    const bool fits = filename.contains(u'.') &&
                      (extension == pictureExtension(type) || (type == PictureType::jpeg && extension == u"jpeg"));
    return fits ? filename : withoutExtension(filename) + u'.' + pictureExtension(type);
}

// Whether a decoder takes the bytes, told by their content.
bool decodable(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.canRead() ? reader.size() : QSize();
    return size.width() > 0 && size.height() > 0;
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

// libjpeg comes with the first picture sent, not with the sign-in screen.
struct Libjpeg {
    decltype(&jpeg_std_error) stdError = nullptr;
    decltype(&jpeg_CreateCompress) createCompress = nullptr;
    decltype(&jpeg_destroy_compress) destroyCompress = nullptr;
    decltype(&jpeg_mem_dest) memDest = nullptr;
    decltype(&jpeg_set_defaults) setDefaults = nullptr;
    decltype(&jpeg_set_quality) setQuality = nullptr;
    decltype(&jpeg_start_compress) startCompress = nullptr;
    decltype(&jpeg_write_scanlines) writeScanlines = nullptr;
    decltype(&jpeg_finish_compress) finishCompress = nullptr;

    bool complete() const
    {
        return stdError && createCompress && destroyCompress && memDest && setDefaults && setQuality && startCompress &&
               writeScanlines && finishCompress;
    }
};

const Libjpeg &libjpeg()
{
    static const Libjpeg api = [] {
        static SystemLibrary library(QStringLiteral(PLIMOR_LIBJPEG_FILE));
        const auto bind = [](auto &function, const char *name) {
            function = library.find<std::remove_pointer_t<std::remove_reference_t<decltype(function)>>>(name);
        };
        Libjpeg found;
        bind(found.stdError, "jpeg_std_error");
        bind(found.createCompress, "jpeg_CreateCompress");
        bind(found.destroyCompress, "jpeg_destroy_compress");
        bind(found.memDest, "jpeg_mem_dest");
        bind(found.setDefaults, "jpeg_set_defaults");
        bind(found.setQuality, "jpeg_set_quality");
        bind(found.startCompress, "jpeg_start_compress");
        bind(found.writeScanlines, "jpeg_write_scanlines");
        bind(found.finishCompress, "jpeg_finish_compress");
        return found;
    }();
    return api;
}

// Between setjmp and a jump back only plain C state lives here, so that a
// failure skips no destructor.
bool encodeJpegRows(const QImage &rgba, bool jfifHeader, JpegOutput *output)
{
    const Libjpeg &api = libjpeg();
    if (!api.complete())
        return false;
    jpeg_compress_struct info;
    JpegFailure failure;
    info.err = api.stdError(&failure.manager);
    failure.manager.error_exit = leaveJpeg;
    failure.manager.emit_message = quietJpeg;
    if (setjmp(failure.jump)) {
        api.destroyCompress(&info);
        return false;
    }
    api.createCompress(&info, JPEG_LIB_VERSION, sizeof(info));
    api.memDest(&info, &output->buffer, &output->size);
    info.image_width = JDIMENSION(rgba.width());
    info.image_height = JDIMENSION(rgba.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    api.setDefaults(&info);
    info.write_JFIF_header = jfifHeader ? TRUE : FALSE;
    api.setQuality(&info, jpegQuality, TRUE);
    // Full-resolution colour: the default halves it, which smears red text
    // and thin coloured lines in screenshots.
    for (int component = 0; component < info.num_components; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }
    info.optimize_coding = TRUE;
    api.startCompress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgba.constScanLine(int(info.next_scanline)));
        api.writeScanlines(&info, &row, 1);
    }
    api.finishCompress(&info);
    api.destroyCompress(&info);
    return true;
}

QByteArray encodeJpeg(const QImage &rgba, bool jfifHeader)
{
    JpegOutput output;
    const bool encoded = encodeJpegRows(rgba, jfifHeader, &output);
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

// The picture decoded, turned upright, brought to sRGB, sized for its
// purpose (none: as stored) and encoded again; none when it cannot be.
// Without a known orientation the reader applies what it finds itself.
std::optional<CompressedMedia> reencoded(const QByteArray &bytes, const QString &filename, const QString &purpose,
                                         std::optional<int> orientation)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(!orientation);
    if (!reader.canRead())
        return std::nullopt;
    const QSize stored = reader.size();
    if (stored.width() < 1 || stored.height() < 1 || qint64(stored.width()) * stored.height() > largestDecodedPixels)
        return std::nullopt;
    if (!jpegIsComplete(bytes))
        return std::nullopt;

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Pixels in another colour space are brought to sRGB before the profile
    // is dropped, so that they keep their colours.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    if (orientation)
        image = upright(image, *orientation);

    const QSize target = purpose.isEmpty() ? image.size() : usefulImageSize(image.width(), image.height(), purpose);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const bool mayBeTransparent = image.hasAlphaChannel();
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;

    const bool png = mayBeTransparent && hasTransparentPixel(image);
    // An upload carries no application segment at all, not even the JFIF
    // header: its density fields say nothing a viewer needs.
    const QByteArray encoded = png ? encodePng(image) : encodeJpeg(image, false);
    if (encoded.isEmpty())
        return std::nullopt;
    return CompressedMedia{encoded, withoutExtension(filename) + (png ? u".png"_s : u".jpg"_s)};
}

} // namespace

std::optional<CompressedMedia> cleanForUpload(const QByteArray &bytes, const QString &filename,
                                              const QString &purpose) noexcept
{
    try {
        const PictureType type = pictureTypeOf(bytes);
        if (type == PictureType::none)
            return CompressedMedia{bytes, filename};
        const std::optional<RebuiltPicture> rebuilt = rebuiltPicture(bytes, type);
        // A still re-encoding would freeze what moves: it leaves rebuilt.
        if (rebuilt && rebuilt->moving) {
            if (!decodable(rebuilt->bytes))
                return std::nullopt;
            return CompressedMedia{rebuilt->bytes, nameForType(filename, type)};
        }
        // A copy keeps the stored pixels, so it may go only when they need
        // no conversion and, but for JPEG, no turning.
        std::optional<CompressedMedia> copy;
        if (rebuilt && !rebuilt->ownColours && (type == PictureType::jpeg || rebuilt->orientation == 1) &&
            decodable(rebuilt->bytes))
            copy = CompressedMedia{rebuilt->bytes, nameForType(filename, type)};
        if (copy && purpose.isEmpty())
            return copy;
        std::optional<CompressedMedia> encoding =
            reencoded(bytes, filename, purpose, rebuilt ? std::optional<int>(rebuilt->orientation) : std::nullopt);
        if (encoding && (!copy || encoding->bytes.size() < copy->bytes.size()))
            return encoding;
        return copy;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CompressedMedia> pictureWithoutMetadata(const QByteArray &bytes, const QString &filename) noexcept
{
    if (pictureTypeOf(bytes) == PictureType::none)
        return std::nullopt;
    return cleanForUpload(bytes, filename, QString());
}

std::optional<CompressedMedia> cleanRequest(const CompressionRequest &request) noexcept
{
    return cleanForUpload(request.bytes, request.filename, request.purpose);
}

QByteArray encodeRgbaJpeg(const QImage &rgba)
{
    return encodeJpeg(rgba.convertToFormat(QImage::Format_RGBA8888), true);
}

void allowUploadSizedPictures()
{
    const int neededMiB = int((largestDecodedPixels * 4 + 1024 * 1024 - 1) / (1024 * 1024));
    if (QImageReader::allocationLimit() > 0 && QImageReader::allocationLimit() < neededMiB)
        QImageReader::setAllocationLimit(neededMiB);
}

QCoro::Task<std::optional<CompressedMedia>> cleanInBackground(CompressionRequest request)
{
    QFuture<std::optional<CompressedMedia>> work =
        QtConcurrent::run([job = std::move(request)] { return cleanRequest(job); });
    co_return co_await work;
}

} // namespace plimor
