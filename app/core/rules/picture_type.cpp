/*
 * Recognises a picture by comparing the first bytes of its data with known signatures, and names
 * the media type and file extension for the result. pictureTypeOf tries the fixed signatures in
 * turn and leaves the ISO container, whose brands need a small scan, to the end. The two naming
 * functions look the type up in one shared table, so they agree on which types have names.
 */
#include "core/rules/picture_type.h"

#include <algorithm>
#include <cstring>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The size test comes first and guards the memcmp, so data shorter than the signature is a plain
// mismatch, not a read past the end.
bool opensWith(const QByteArray &bytes, qsizetype at, const char *text, qsizetype length)
{
    return bytes.size() >= at + length && std::memcmp(bytes.constData() + at, text, size_t(length)) == 0;
}

template <qsizetype N>
bool opensWith(const QByteArray &bytes, qsizetype at, const char (&text)[N])
{
    // N counts the literal's closing zero, which is not part of the signature: "GIF87a" has N = 7
    // and compares 6 bytes.
    return opensWith(bytes, at, text, N - 1);
}

// An ISO base media file ("....ftyp") whose major or compatible brands name
// a still or sequence picture; video files share the box and name others.
PictureType isoPictureType(const QByteArray &bytes)
{
    if (!opensWith(bytes, 4, "ftyp"))
        return PictureType::none;
    // The match at offset 4 proves that at least 8 bytes exist, so these four reads are in range.
    // The uchar casts keep a byte of 0x80 or more from being sign-extended over the other bits.
    const quint32 boxSize = quint32(uchar(bytes.at(0))) << 24 | quint32(uchar(bytes.at(1))) << 16 |
                            quint32(uchar(bytes.at(2))) << 8 | quint32(uchar(bytes.at(3)));
    const qsizetype end = std::min<qsizetype>(bytes.size(), qsizetype(boxSize));
    bool heif = false;
    // The major brand at 8, its version at 12, compatible brands from 16.
    for (qsizetype at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const QByteArray brand = bytes.mid(at, 4);
        if (brand == "avif" || brand == "avis")
            return PictureType::avif;
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "heim" ||
            brand == "heis" || brand == "mif1" || brand == "msf1")
            heif = true;
    }
    // An AVIF brand returns at once while a HEIF brand is only remembered, because a file may list
    // both: "mif1" at 8 followed by "avif" at 16 is avif.
    return heif ? PictureType::heif : PictureType::none;
}

} // namespace

PictureType pictureTypeOf(const QByteArray &bytes)
{
    if (opensWith(bytes, 0, "\xFF\xD8\xFF"))
        return PictureType::jpeg;
    if (opensWith(bytes, 0, "\x89PNG\r\n\x1A\n"))
        return PictureType::png;
    if (opensWith(bytes, 0, "GIF87a") || opensWith(bytes, 0, "GIF89a"))
        return PictureType::gif;
    if (opensWith(bytes, 0, "RIFF") && opensWith(bytes, 8, "WEBP"))
        return PictureType::webp;
    // Two letters are a weak signature that ordinary text can open with, hence the added minimum
    // length.
    if (opensWith(bytes, 0, "BM") && bytes.size() >= 26)
        return PictureType::bmp;
    if (opensWith(bytes, 0, "II*\0", 4) || opensWith(bytes, 0, "MM\0*", 4))
        return PictureType::tiff;
    // Reserved zero, then 1 for an icon or 2 for a cursor, then a count.
    if ((opensWith(bytes, 0, "\0\0\1\0", 4) || opensWith(bytes, 0, "\0\0\2\0", 4)) && bytes.size() >= 22 &&
        (bytes.at(4) != 0 || bytes.at(5) != 0))
        return PictureType::icon;
    if (opensWith(bytes, 0, "\xFF\x0A") || opensWith(bytes, 0, "\0\0\0\x0CJXL \r\n\x87\n", 12))
        return PictureType::jpegXl;
    return isoPictureType(bytes);
}

namespace {

// Each kind's media type and the extension a file of it is given.
struct PictureNames {
    PictureType type;
    QStringView mime;
    QStringView extension;
};

constexpr PictureNames pictureNames[] = {
    {PictureType::jpeg, u"image/jpeg", u"jpg"},
    {PictureType::png, u"image/png", u"png"},
    {PictureType::gif, u"image/gif", u"gif"},
    {PictureType::webp, u"image/webp", u"webp"},
    {PictureType::bmp, u"image/bmp", u"bmp"},
    {PictureType::tiff, u"image/tiff", u"tiff"},
    {PictureType::icon, u"image/vnd.microsoft.icon", u"ico"},
    {PictureType::heif, u"image/heif", u"heic"},
    {PictureType::avif, u"image/avif", u"avif"},
    {PictureType::jpegXl, u"image/jxl", u"jxl"},
};

const PictureNames *namesOf(PictureType type)
{
    const auto found = std::find_if(std::begin(pictureNames), std::end(pictureNames),
                                    [type](const PictureNames &names) { return names.type == type; });
    // The pointer leads into a constant table and stays valid; PictureType::none has no row and
    // gives null.
    return found == std::end(pictureNames) ? nullptr : found;
}

} // namespace

QString pictureMimeType(PictureType type)
{
    const PictureNames *names = namesOf(type);
    return names ? names->mime.toString() : QString();
}

QString pictureExtension(PictureType type)
{
    const PictureNames *names = namesOf(type);
    return names ? names->extension.toString() : QString();
}

} // namespace plimor
