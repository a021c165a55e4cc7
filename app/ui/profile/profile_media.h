#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

#include <exception>

namespace plimor {

// Where the crop stands in a picture: its position across the free width
// and height (0 to 1) and how far it is zoomed in (1 to 4).
struct ProfileMediaCrop {
    double x = 0.5;
    double y = 0.5;
    double zoom = 1.0;
};

// A picture refused for a reason the user can read: the message is a
// translation key ("profileImageSize", "profileImageInvalid",
// "animatedOrvaneOnly").
class ProfileMediaError : public std::exception {
public:
    explicit ProfileMediaError(QString key) : _key(std::move(key)), _text(_key.toUtf8()) {}
    const QString &key() const { return _key; }
    const char *what() const noexcept override { return _text.constData(); }

private:
    QString _key;
    QByteArray _text;
};

// A picture made ready to be an avatar or a banner: cropped to its shape,
// scaled down and encoded, as a GIF when it moves and PNG otherwise.
class ProfileMedia {
public:
    static constexpr qint64 byteLimit = 10 * 1024 * 1024;
    static constexpr qint64 framePixelLimit = 40'000'000;
    static constexpr int frameLimit = 120;
    static constexpr qint64 totalPixelLimit = 64'000'000;
    static constexpr int avatarWidth = 512;
    static constexpr int bannerWidth = 1200;

    ProfileMedia(QByteArray bytes, QString fileName) : _bytes(std::move(bytes)), _fileName(std::move(fileName)) {}

    const QByteArray &bytes() const { return _bytes; }
    // "avatar" or "banner", then ".png" or ".gif".
    const QString &fileName() const { return _fileName; }

    // Checks, crops, scales and encodes on a worker of its own, so that the
    // window keeps drawing. Fails with a ProfileMediaError.
    static QCoro::Task<ProfileMedia> prepare(QByteArray bytes, bool banner, bool orvane, ProfileMediaCrop crop = {});

private:
    QByteArray _bytes;
    QString _fileName;
};

// The work `prepare` hands its worker; throws ProfileMediaError.
ProfileMedia prepareProfileMedia(const QByteArray &bytes, bool banner, bool orvane, ProfileMediaCrop crop);

// The rectangle the crop takes of a picture of `size`.
QRect profileMediaCropRect(QSize size, bool banner, ProfileMediaCrop crop);

// One frame of an animation and how long it stands, in milliseconds.
struct AnimationFrame {
    QImage image;
    int delay = 0;
};

// An animated GIF of the frames, each reduced to its own 255 colours and a
// transparent one. `loopCount` as Qt reads it: -1 forever, 0 once, n more.
// Empty when giflib refuses.
QByteArray encodeAnimatedGif(const QList<AnimationFrame> &frames, int loopCount);

} // namespace plimor

// Crops stand in test tables.
Q_DECLARE_METATYPE(plimor::ProfileMediaCrop)
