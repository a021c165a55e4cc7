#pragma once

// Pictures are re-encoded before they leave, to the size their purpose needs
// and without the metadata (place, camera, comments) that would leave with
// them. Decoding happens off the event loop.

#include <QByteArray>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

namespace plimor {

// What to upload: the bytes and the name to send them under. When nothing
// changed, the caller's own buffer and name.
struct CompressedMedia {
    QByteArray bytes;
    QString filename;
};

// One re-encoding job, handed to a worker as one value.
struct CompressionRequest {
    QByteArray bytes;
    QString filename;
    QString purpose;
};

// Pure and synchronous; never throws and never returns more bytes than it
// was given. Pictures it cannot or should not improve come back with their
// pixels and name untouched (only their metadata is stripped).
CompressedMedia compressImageBytes(const QByteArray &bytes, const QString &filename, const QString &purpose) noexcept;
CompressedMedia compressMediaRequest(const CompressionRequest &request) noexcept;

// The picture with its pixels and animation as they are, less what would
// leave with it unseen: EXIF (the orientation stays), XMP, IPTC and
// comments. A GIF comes back unchanged. Nothing when the bytes are no JPEG,
// PNG, WebP or GIF, or could not be cleaned. Pure and synchronous.
std::optional<QByteArray> pictureWithoutMetadata(const QByteArray &bytes) noexcept;

// A baseline JPEG at quality 85 with full-resolution colour (4:4:4) and no
// metadata beyond the JFIF header; alpha is dropped. Empty on failure.
QByteArray encodeRgbaJpeg(const QImage &image);

// Qt refuses to decode anything whose 32-bit pixels pass its process-wide
// allocation limit (128 MiB: about 33.5 MP), below the 40 MP the re-encoder
// takes. Raises it to fit; call once at start-up, before any worker decodes.
void allowUploadSizedPictures();

// `compressMediaRequest` on a short-lived worker thread; the event loop goes
// on meanwhile.
QCoro::Task<CompressedMedia> compressMediaInBackground(CompressionRequest request);

} // namespace plimor
