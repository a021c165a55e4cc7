/*
 * Rebuilds JPEG, PNG, GIF and WebP files from the parts that draw them, without decoding pixels.
 * One walker per format steps through the container by its length fields, copies the listed parts
 * and gives nothing when the structure breaks or no image was found. What is left behind can still
 * leave a trace in the result: orientation, own colours, and whether the picture may move. Only
 * the JPEG walker writes the orientation back into the bytes; PNG and WebP report it beside them.
 * The walkers step over the file signature without comparing it, so the caller must pass the right
 * type.
 */
#include "services/picture_rebuild.h"

#include <QtEndian>

#include <cstring>

namespace plimor {

namespace {

// Plain char may be signed, and 0xFF would then compare as -1; every marker test and shift here
// relies on the unsigned value. The caller checks the bounds.
uchar byteAt(const QByteArray &bytes, qsizetype at)
{
    return static_cast<uchar>(bytes.at(at));
}

quint16 bigEndian16(const QByteArray &bytes, qsizetype at)
{
    return quint16(byteAt(bytes, at) << 8 | byteAt(bytes, at + 1));
}

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(bigEndian16(bytes, at)) << 16 | bigEndian16(bytes, at + 2);
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(byteAt(bytes, at)) | quint32(byteAt(bytes, at + 1)) << 8 | quint32(byteAt(bytes, at + 2)) << 16 |
           quint32(byteAt(bytes, at + 3)) << 24;
}

QByteArray littleEndianBytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The length comes from strlen, so the text must not contain a zero byte; a position too near the
// end is simply no match.
bool holds(const QByteArray &bytes, qsizetype at, const char *text)
{
    const auto length = qsizetype(std::strlen(text));
    return at >= 0 && bytes.size() >= at + length && std::memcmp(bytes.constData() + at, text, size_t(length)) == 0;
}

// Six bytes with the two zeros. It is compared with an explicit length, because strlen would stop
// after four.
constexpr char exifHeader[] = "Exif\0\0";

// Segments a decoder reads: frames, tables, restart interval, scans. Every
// application segment and comment is left behind, and so is whatever
// follows the end of the image (a second picture, an appended archive).
std::optional<RebuiltPicture> rebuiltJpeg(const QByteArray &bytes)
{
    RebuiltPicture picture;
    QByteArray kept;
    bool frame = false;
    bool scan = false;
    // Starts past the two-byte start-of-image marker, which is written anew at the end.
    qsizetype at = 2;
    while (at + 2 <= bytes.size()) {
        if (byteAt(bytes, at) != 0xFF)
            return std::nullopt;
        const uchar marker = byteAt(bytes, at + 1);
        // A marker may be preceded by fill bytes of 0xFF; moving on by one lets the second 0xFF
        // start the next marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            if (!frame || !scan)
                return std::nullopt;
            // The orientation segment has to be built here, at the end, since Exif data may come
            // after segments already kept; it goes right behind the start marker.
            QByteArray rebuilt("\xFF\xD8", 2);
            if (picture.orientation != 1)
                rebuilt += orientationSegment(picture.orientation);
            picture.bytes = rebuilt + kept + QByteArray("\xFF\xD9", 2);
            return picture;
        }
        // These markers stand alone, with no length field to read.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > bytes.size())
            return std::nullopt;
        // The length counts its own two bytes but not the marker: at position 20 with length 16,
        // the segment ends at 38. Below 2 it could not even cover itself.
        const qsizetype length = bigEndian16(bytes, at + 2);
        const qsizetype end = at + 2 + length;
        if (length < 2 || end > bytes.size())
            return std::nullopt;
        const qsizetype body = at + 4;
        // Length 8 is the length field plus the six-byte header; what remains after them is the
        // TIFF data. The first orientation other than 1 wins.
        if (marker == 0xE1 && length >= 8 && std::memcmp(bytes.constData() + body, exifHeader, 6) == 0) {
            if (picture.orientation == 1)
                picture.orientation = exifOrientation(bytes.mid(body + 6, length - 8));
        } else if (marker == 0xE2 && holds(bytes, body, "ICC_PROFILE")) {
            picture.ownColours = true;
        } else if (marker == 0xEE && holds(bytes, body, "Adobe")) {
            // Its transform flag decides how the components read as colour.
            picture.ownColours = true;
        }
        // The range C0 to CF holds the frame headers, except C4 (Huffman tables), C8 (reserved)
        // and CC (arithmetic coding conditions).
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // Two length bytes, precision, height, width and the component count make 8, so the
            // count at body + 5 lies inside the segment.
            if (length < 8)
                return std::nullopt;
            const uchar components = byteAt(bytes, body + 5);
            // One component is grey and three are the usual colour; another count, such as the
            // four of CMYK, needs its own colour handling.
            if (components != 1 && components != 3)
                picture.ownColours = true;
            frame = true;
        }
        const bool needed =
            startOfFrame || marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD || marker == 0xDA;
        if (needed)
            kept += bytes.mid(at, end - at);
        at = end;
        if (marker == 0xDA) {
            if (!frame)
                return std::nullopt;
            scan = true;
            // Coded data runs to the next marker other than a stuffed zero
            // or a restart.
            qsizetype next = at;
            // Given 12 FF 00 34 FF D9, the search steps over 12, the pair FF 00 and 34, then stops
            // at FF D9 and keeps four bytes. The outer loop reads the marker found, which in a
            // progressive file may open more tables or another scan.
            while (next + 1 < bytes.size()) {
                if (byteAt(bytes, next) == 0xFF) {
                    const uchar following = byteAt(bytes, next + 1);
                    if (following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                        next += 2;
                        continue;
                    }
                    break;
                }
                ++next;
            }
            // The search ran out of bytes without finding a marker, so the image has no proper
            // end.
            if (next + 1 >= bytes.size())
                return std::nullopt;
            kept += bytes.mid(at, next - at);
            at = next;
        }
    }
    return std::nullopt;
}

// Chunks that draw the picture or its animation; text, EXIF, time, colour
// and every private chunk stay behind, as does anything after IEND.
std::optional<RebuiltPicture> rebuiltPng(const QByteArray &bytes)
{
    RebuiltPicture picture;
    QByteArray rebuilt = bytes.left(8);
    bool header = false;
    bool data = false;
    qsizetype at = 8;
    // Length, type and checksum take 12 bytes, the size of an empty chunk.
    while (at + 12 <= bytes.size()) {
        const quint32 length = bigEndian32(bytes, at);
        // The unsigned comparison comes first, so that a huge length is refused before it becomes
        // a signed size, which could turn negative where that is 32 bits wide.
        if (length > quint32(bytes.size()) || at + 12 + qsizetype(length) > bytes.size())
            return std::nullopt;
        const QByteArray type = bytes.mid(at + 4, 4);
        const qsizetype end = at + 12 + qsizetype(length);
        // IHDR must be the first chunk, and a second one is refused below.
        if (!header && type != "IHDR")
            return std::nullopt;
        if (type == "IHDR") {
            if (header)
                return std::nullopt;
            header = true;
        } else if (type == "IDAT") {
            data = true;
        } else if (type == "acTL") {
            picture.moving = true;
        } else if (type == "eXIf") {
            if (picture.orientation == 1)
                picture.orientation = exifOrientation(bytes.mid(at + 8, qsizetype(length)));
        } else if (type == "iCCP" || type == "cHRM" || type == "gAMA" || type == "cICP" || type == "mDCv") {
            // The colour chunks themselves are dropped, so this flag is the only sign that the
            // pixels were meant for other colours.
            picture.ownColours = true;
        }
        const bool needed = type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND" ||
                            type == "acTL" || type == "fcTL" || type == "fdAT";
        // Chunks are copied whole with their checksum, which covers just type and data and so
        // stays valid wherever the chunk lands.
        if (needed)
            rebuilt += bytes.mid(at, end - at);
        if (type == "IEND") {
            if (!data)
                return std::nullopt;
            picture.bytes = rebuilt;
            return picture;
        }
        at = end;
    }
    return std::nullopt;
}

// Sub-blocks from `at` up to and with their zero terminator; the end, or
// none when the file ends first.
std::optional<qsizetype> gifSubBlocksEnd(const QByteArray &bytes, qsizetype at)
{
    while (at < bytes.size()) {
        const uchar size = byteAt(bytes, at);
        // The size byte does not count itself. From 10, the bytes 02 AA BB 00 lead to 13 and then
        // to 14, which is returned. A size that reaches past the file ends the loop and gives
        // none.
        at += 1 + size;
        if (size == 0)
            return at;
    }
    return std::nullopt;
}

// Header, colour tables, frames with their timing, and the loop count;
// comments, plain text and every other application block stay behind.
std::optional<RebuiltPicture> rebuiltGif(const QByteArray &bytes)
{
    // Six bytes of signature and version plus seven of screen descriptor.
    if (bytes.size() < 13)
        return std::nullopt;
    RebuiltPicture picture;
    // Frames are not counted, so a GIF with a single frame is marked as moving too.
    picture.moving = true;
    const uchar screenFlags = byteAt(bytes, 10);
    // The low three bits give the table's size as a power of two: flags 0xF7 mean 2 << 7 = 256
    // colours, 768 bytes, and the blocks start at 781.
    qsizetype at = 13 + ((screenFlags & 0x80) ? 3 * (qsizetype(2) << (screenFlags & 7)) : 0);
    if (at > bytes.size())
        return std::nullopt;
    QByteArray rebuilt = bytes.left(at);
    bool image = false;
    while (at < bytes.size()) {
        const uchar block = byteAt(bytes, at);
        if (block == 0x3B) {
            if (!image)
                return std::nullopt;
            picture.bytes = rebuilt + char(0x3B);
            return picture;
        }
        if (block == 0x2C) {
            // Separator, eight bytes of position and size, and the flags make ten; the eleventh is
            // the code size when there is no local table.
            if (at + 11 > bytes.size())
                return std::nullopt;
            const uchar flags = byteAt(bytes, at + 9);
            const qsizetype table = (flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0;
            // Descriptor, local table, then the code size before the data.
            const std::optional<qsizetype> end = gifSubBlocksEnd(bytes, at + 10 + table + 1);
            if (!end)
                return std::nullopt;
            rebuilt += bytes.mid(at, *end - at);
            image = true;
            at = *end;
            continue;
        }
        // Only an extension may stand here; any other byte has no known length to step over.
        if (block != 0x21 || at + 2 > bytes.size())
            return std::nullopt;
        const uchar label = byteAt(bytes, at + 1);
        // An extension's fixed fields begin with their own size byte, so they are walked as the
        // first sub-block.
        const std::optional<qsizetype> end = gifSubBlocksEnd(bytes, at + 2);
        if (!end)
            return std::nullopt;
        // The leading 0x0B is the sub-block's size, eleven characters of name. The second literal
        // is split because the A of ANIMEXTS would otherwise be read as part of the hex escape.
        const bool loop = label == 0xFF && (holds(bytes, at + 2, "\x0BNETSCAPE2.0") || holds(bytes, at + 2,
                                                                                             "\x0B"
                                                                                             "ANIMEXTS1.0"));
        // Label F9 is the graphic control block, which holds a frame's delay, disposal and
        // transparent colour.
        if (label == 0xF9 || loop)
            rebuilt += bytes.mid(at, *end - at);
        at = *end;
    }
    return std::nullopt;
}

// Offsets count from the start of the whole file, also for chunks nested in a frame; size leaves
// out the pad byte.
struct RiffChunk {
    QByteArray fourcc;
    qsizetype body = 0;
    qsizetype size = 0;
    qsizetype end = 0; // past the pad byte
};

// Reads the chunk header at a position and gives none if header or body would cross the limit,
// which is the end of the enclosing chunk or file.
std::optional<RiffChunk> riffChunkAt(const QByteArray &bytes, qsizetype at, qsizetype limit)
{
    if (at + 8 > limit)
        return std::nullopt;
    RiffChunk chunk;
    chunk.fourcc = bytes.mid(at, 4);
    const quint32 size = littleEndian32(bytes, at + 4);
    if (size > quint32(limit))
        return std::nullopt;
    chunk.body = at + 8;
    chunk.size = qsizetype(size);
    chunk.end = chunk.body + chunk.size + (chunk.size & 1);
    // The pad byte is not checked: a five-byte body at 20 with limit 25 passes and gives end 26.
    // Callers loop while the position is below the limit, so they just stop there.
    if (chunk.body + chunk.size > limit)
        return std::nullopt;
    return chunk;
}

// The length field holds the unpadded size; an odd body gets one zero after it, so that the next
// chunk starts at an even offset.
QByteArray riffChunk(const QByteArray &fourcc, const QByteArray &body)
{
    QByteArray chunk = fourcc + littleEndianBytes(quint32(body.size())) + body;
    if (body.size() & 1)
        chunk += '\0';
    return chunk;
}

bool webpImageChunk(const QByteArray &fourcc)
{
    return fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH";
}

// A frame's header and the chunks that draw it; anything else inside goes.
std::optional<QByteArray> rebuiltWebpFrame(const QByteArray &bytes, const RiffChunk &frame)
{
    // The frame's position, size, duration and flags fill these 16 bytes; its own chunks follow.
    if (frame.size < 16)
        return std::nullopt;
    QByteArray body = bytes.mid(frame.body, 16);
    const qsizetype limit = frame.body + frame.size;
    bool image = false;
    for (qsizetype at = frame.body + 16; at < limit;) {
        const std::optional<RiffChunk> chunk = riffChunkAt(bytes, at, limit);
        if (!chunk)
            return std::nullopt;
        if (webpImageChunk(chunk->fourcc)) {
            body += riffChunk(chunk->fourcc, bytes.mid(chunk->body, chunk->size));
            // ALPH carries transparency alone, so a frame with nothing else has no picture.
            image = image || chunk->fourcc != "ALPH";
        }
        at = chunk->end;
    }
    if (!image)
        return std::nullopt;
    // The chunk is written afresh because its length shrinks when inner chunks are dropped.
    return riffChunk("ANMF", body);
}

// The extended header (its profile, EXIF and XMP flags cleared), the
// animation's header and frames, and the image chunks; nothing past the
// length the RIFF header gives.
std::optional<RebuiltPicture> rebuiltWebp(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return std::nullopt;
    // The declared length leaves out the first eight bytes and includes the four of WEBP. Declared
    // 100 in a file of 150 bytes sets the limit at 108, and the last 42 are ignored.
    const quint32 declared = littleEndian32(bytes, 4);
    if (declared < 4 || qint64(declared) + 8 > bytes.size())
        return std::nullopt;
    const qsizetype limit = qsizetype(declared) + 8;
    RebuiltPicture picture;
    QByteArray chunks;
    bool extended = false;
    bool image = false;
    for (qsizetype at = 12; at < limit;) {
        const std::optional<RiffChunk> chunk = riffChunkAt(bytes, at, limit);
        if (!chunk)
            return std::nullopt;
        const QByteArray &fourcc = chunk->fourcc;
        // The extended header counts only as the first chunk. Without it, animation chunks are
        // skipped and the first image chunk ends the walk.
        if (at == 12 && fourcc == "VP8X") {
            if (chunk->size < 10)
                return std::nullopt;
            extended = true;
            QByteArray header = bytes.mid(chunk->body, 10);
            picture.moving = (byteAt(header, 0) & 0x02) != 0;
            // The flags must match the chunks that remain. Profile, EXIF and XMP bits go while
            // alpha and animation stay: 0x3E becomes 0x12.
            header[0] = char(byteAt(header, 0) & ~(0x20 | 0x08 | 0x04));
            chunks += riffChunk(fourcc, header);
        } else if (fourcc == "ICCP") {
            picture.ownColours = true;
        } else if (fourcc == "EXIF") {
            // The data is accepted with or without the six-byte Exif header in front of the TIFF.
            const QByteArray exif = bytes.mid(chunk->body, chunk->size);
            if (picture.orientation == 1)
                picture.orientation = exifOrientation(exif.startsWith(QByteArray(exifHeader, 6)) ? exif.mid(6) : exif);
        } else if (fourcc == "ANIM" && extended) {
            chunks += riffChunk(fourcc, bytes.mid(chunk->body, chunk->size));
        } else if (fourcc == "ANMF" && extended) {
            const std::optional<QByteArray> frame = rebuiltWebpFrame(bytes, *chunk);
            if (!frame)
                return std::nullopt;
            chunks += *frame;
            image = true;
        } else if (webpImageChunk(fourcc)) {
            chunks += riffChunk(fourcc, bytes.mid(chunk->body, chunk->size));
            image = image || fourcc != "ALPH";
            // A simple file is its one image chunk.
            if (!extended && fourcc != "ALPH")
                break;
        }
        at = chunk->end;
    }
    if (!image)
        return std::nullopt;
    // The new length counts WEBP and the chunks: 30 bytes of chunks give 34, in a file of 42.
    picture.bytes = "RIFF" + littleEndianBytes(quint32(chunks.size() + 4)) + "WEBP" + chunks;
    return picture;
}

} // namespace

// Looks up the orientation tag in the first TIFF directory. Every failure, from a short buffer to
// a missing tag, gives 1, the upright orientation, so damaged Exif data does not reject the
// picture.
int exifOrientation(const QByteArray &tiff)
{
    if (tiff.size() < 8)
        return 1;
    const bool little = holds(tiff, 0, "II");
    if (!little && !holds(tiff, 0, "MM"))
        return 1;
    const auto read16 = [&](qsizetype at) {
        return little ? quint16(byteAt(tiff, at) | byteAt(tiff, at + 1) << 8) : bigEndian16(tiff, at);
    };
    const auto read32 = [&](qsizetype at) { return little ? littleEndian32(tiff, at) : bigEndian32(tiff, at); };
    const quint32 directory = read32(4);
    // The offset comes from the file, so it is compared unsigned before it is converted; two more
    // bytes must be there for the entry count.
    if (directory > quint32(tiff.size()) || qsizetype(directory) + 2 > tiff.size())
        return 1;
    const qsizetype entries = read16(directory);
    for (qsizetype entry = 0; entry < entries; ++entry) {
        // Entries are 12 bytes each after the two-byte count: with the directory at 8, the first
        // is at 10 and the second at 22.
        const qsizetype at = qsizetype(directory) + 2 + entry * 12;
        if (at + 12 > tiff.size())
            return 1;
        // A SHORT, one of it, its value in the entry's first two bytes.
        if (read16(at) == 0x0112 && read16(at + 2) == 3 && read32(at + 4) >= 1) {
            const int orientation = read16(at + 8);
            // Values outside 1 to 8, such as 0 or 9, count as 1.
            return orientation >= 1 && orientation <= 8 ? orientation : 1;
        }
    }
    return 1;
}

// Builds a complete JPEG application segment whose only content is the orientation, expected to be
// 1 to 8.
QByteArray orientationSegment(int orientation)
{
    // Big-endian TIFF: header, one entry (0x0112, SHORT, 1, value), no
    // further directory.
    QByteArray tiff("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    tiff += char(0);
    tiff += char(orientation);
    // Two zeros fill up the entry's four-byte value field and four say that no directory follows,
    // which makes 26 bytes of TIFF.
    tiff += QByteArray(6, '\0');
    const QByteArray body = QByteArray(exifHeader, 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The length is big-endian and includes its own two bytes: 6 + 26 + 2 = 34, written as 00 22.
    segment += char((body.size() + 2) >> 8);
    segment += char((body.size() + 2) & 0xFF);
    return segment + body;
}

// A type without a walker gives none, the same answer as a broken file, so the caller cannot tell
// the two apart from the result.
std::optional<RebuiltPicture> rebuiltPicture(const QByteArray &bytes, PictureType type)
{
    switch (type) {
    case PictureType::jpeg:
        return rebuiltJpeg(bytes);
    case PictureType::png:
        return rebuiltPng(bytes);
    case PictureType::gif:
        return rebuiltGif(bytes);
    case PictureType::webp:
        return rebuiltWebp(bytes);
    default:
        return std::nullopt;
    }
}

} // namespace plimor
