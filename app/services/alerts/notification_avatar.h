#pragma once

// The pictures a notification shows: the sender's disc with their picture or
// initials, and a live stream's preview.

#include <QByteArray>
#include <QString>

#include <optional>

namespace plimor {

// Sender pictures longer than this are not decoded.
inline constexpr qint64 notificationPictureLimit = 2 * 1024 * 1024;
// Neither is a picture whose header declares more pixels than this: a small
// file can declare a canvas that takes gigabytes to decode.
inline constexpr qint64 notificationPixelLimit = 40'000'000;

// Up to two upper-case initials: the first code point of each of the first
// two words.
QString senderInitials(const QString &name);

// The 128 by 128 PNG of a sender: their picture clipped round, else their
// initials ("P" for an empty name) on the brand's disc. Throws
// PlatformError "avatar_png" when the encoder gives nothing. It paints on an
// image only, so it may run on a worker thread.
QByteArray renderNotificationAvatar(const std::optional<QByteArray> &bytes, const QString &name);

// A live preview's first frame scaled to 640 pixels wide (never enlarged),
// as PNG; empty when it does not decode.
QByteArray scaledLivePreview(const QByteArray &bytes);

} // namespace plimor
