/*
 * Turns picture bytes into PNGs for notifications: a round sender picture that falls back to
 * initials, and a live preview of limited width. Both check the size declared in the picture's
 * header before decoding, and both end in the same PNG encoder. Empty bytes from the encoder mean
 * failure; the avatar turns that into an exception, the preview hands it on.
 */
#include "services/alerts/notification_avatar.h"

#include "core/platform_error.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int avatarSide = 128;

// A reader over `bytes` that refuses pictures too large to decode, by the
// size their header declares.
bool pictureAcceptable(QImageReader &reader)
{
    // The product is taken in 64 bits: 60000 by 60000 is 3.6 billion, more than a 32-bit int
    // holds.
    const QSize size = reader.size();
    return !size.isValid() || qint64(size.width()) * size.height() <= notificationPixelLimit;
}

QByteArray encodedPng(const QImage &image)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The file is read once, from the disk next door: zlib's fastest level
    // is enough.
    writer.setCompression(1);
    if (!writer.write(image))
        return {};
    return encoded;
}

} // namespace

// Takes the first character of the first two words, so "ada maria lopez" gives "AM". A leading
// surrogate pair is kept whole, since half of it is not valid text.
QString senderInitials(const QString &name)
{
    const QStringList words = name.trimmed().split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    QString initials;
    for (qsizetype index = 0; index < words.size() && index < 2; ++index) {
        const QString &word = words[index];
        const qsizetype length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        initials += word.left(length);
    }
    return initials.toUpper();
}

QByteArray renderNotificationAvatar(const std::optional<QByteArray> &bytes, const QString &name)
{
    QImage canvas(avatarSide, avatarSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the corners outside the disc must stay see-through.
    canvas.fill(Qt::transparent);
    QImage picture;
    if (bytes && !bytes->isEmpty() && bytes->size() <= notificationPictureLimit) {
        QByteArray data = *bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (pictureAcceptable(reader)) {
            reader.setScaledSize(QSize(avatarSide, avatarSide));
            picture = reader.read();
        }
    }
    {
        // The enclosing block ends the painter before the canvas is encoded.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFF304067));
        painter.drawEllipse(QPointF(64, 64), 63, 63);
        QPainterPath clip;
        // The disc spans 1 to 127 and this clip 5 to 123, which leaves a ring 4 pixels wide around
        // the picture.
        clip.addEllipse(QRectF(5, 5, 118, 118));
        painter.setClipPath(clip);
        const QRectF target(5, 5, 118, 118);
        if (!picture.isNull()) {
            const int square = std::min(picture.width(), picture.height());
            const QRect source((picture.width() - square) / 2, (picture.height() - square) / 2, square, square);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, picture, source);
        } else {
            QFont font;
            font.setPixelSize(46);
            font.setWeight(QFont::Bold);
            painter.setFont(font);
            painter.setPen(Qt::white);
            const QString initials = senderInitials(name.isEmpty() ? u"Plimor"_s : name);
            const QFontMetricsF metrics(font);
            const qreal height = metrics.height();
            painter.drawText(QRectF(0, (avatarSide - height) / 2, avatarSide, height),
                             Qt::AlignHCenter | Qt::AlignVCenter, initials);
        }
    }
    QByteArray encoded = encodedPng(canvas);
    if (encoded.isEmpty())
        throw PlatformError(u"avatar_png"_s);
    return encoded;
}

QByteArray scaledLivePreview(const QByteArray &bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!pictureAcceptable(reader))
        return {};
    const QSize size = reader.size();
    // Wider frames shrink in proportion, 1280 by 720 to 640 by 360, and others keep their size. A
    // 6400 by 5 strip would come to height 0, so at least 1 is kept.
    if (size.isValid() && size.width() > 640)
        reader.setScaledSize(QSize(640, std::max(1, int(qint64(size.height()) * 640 / size.width()))));
    const QImage frame = reader.read();
    if (frame.isNull())
        return {};
    return encodedPng(frame);
}

} // namespace plimor
