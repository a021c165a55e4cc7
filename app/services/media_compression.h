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

// One cleaning job, handed to a worker as one value.
struct CompressionRequest {
    QByteArray bytes;
    QString filename;
    QString purpose;
};

// What may leave of a file about to be uploaded, whatever its name: a
// picture (told by its content) as its pixels and orientation only, rebuilt
// from the segments or chunks that draw it or re-encoded (upright, in sRGB,
// sized for `purpose`), whichever is smaller; an empty purpose keeps the
// size and prefers the rebuilt copy. Anything else comes back as it is.
// Nothing when a picture could not be cleaned: then it must not leave at
// all. Pure and synchronous; never throws.
std::optional<CompressedMedia> cleanForUpload(const QByteArray &bytes, const QString &filename,
                                              const QString &purpose) noexcept;
std::optional<CompressedMedia> cleanRequest(const CompressionRequest &request) noexcept;

// `cleanForUpload` at the stored size, for bytes that must be a picture:
// nothing when they are none or could not be cleaned.
std::optional<CompressedMedia> pictureWithoutMetadata(const QByteArray &bytes, const QString &filename) noexcept;

// A baseline JPEG at quality 85 with full-resolution colour (4:4:4) and no
// metadata beyond the JFIF header; alpha is dropped. Empty on failure.
QByteArray encodeRgbaJpeg(const QImage &image);

// Qt refuses to decode anything whose 32-bit pixels pass its process-wide
// allocation limit (128 MiB: about 33.5 MP), below the 40 MP the re-encoder
// takes. Raises it to fit; call once at start-up, before any worker decodes.
void allowUploadSizedPictures();

// `cleanRequest` on a short-lived worker thread; the event loop goes on
// meanwhile.
QCoro::Task<std::optional<CompressedMedia>> cleanInBackground(CompressionRequest request);

} // namespace plimor
