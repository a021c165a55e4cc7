#pragma once

// Decoding a picture at the size it is shown at. Every decode reads the
// header first: the decode size follows from the picture's own size, and a
// picture whose full size would pass the reader's allocation limit is refused
// before a single pixel is allocated, however small its file (a record's
// picture is anyone's upload).

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

// How a picture fills its box.
enum class BoxFit { cover, contain };

// A decoded still, or the first frame of an animation, or why there is none.
struct DecodedPicture {
    QImage image;
    // The bytes hold more than one frame (GIF, WebP): a movie plays them.
    bool animated = false;
    QString error;

    bool ok() const { return error.isEmpty() && !image.isNull(); }
};

// The sized decode of a picture: the rule that turns the picture's own size
// into the size it is decoded at. Safe to use from any thread.
class SizedImageSource {
public:
    virtual ~SizedImageSource() = default;

    // The decode size for a picture of `intrinsic` size; never larger.
    virtual QSize decodeSize(QSize intrinsic) const = 0;
    // Tells decodes of one picture at different sizes apart.
    virtual QString key() const = 0;

    DecodedPicture decode(const QByteArray &bytes) const;
};

// The cache key of a cover decode: equal when the inner key and both
// numbers are.
struct CoverKey {
    QString inner;
    int width = 0;
    int height = 0;

    friend bool operator==(const CoverKey &a, const CoverKey &b) = default;
    friend size_t qHash(const CoverKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.inner, key.width, key.height);
    }
};

// Decodes at the smallest size that still covers a box of `width` by
// `height` physical pixels, never upscaled.
class CoverDecodedImage : public SizedImageSource {
public:
    CoverDecodedImage(QString innerKey, int width, int height);

    static QSize coverSize(int intrinsicWidth, int intrinsicHeight, int targetWidth, int targetHeight);

    QSize decodeSize(QSize intrinsic) const override;
    QString key() const override;
    CoverKey coverKey() const { return {_inner, _width, _height}; }

private:
    QString _inner;
    int _width;
    int _height;
};

// Decodes to fit inside the bounds that are given, keeping the aspect ratio;
// with neither, at most `maxSide` wide.
class BoundedDecodedImage : public SizedImageSource {
public:
    BoundedDecodedImage(QString innerKey, std::optional<int> width, std::optional<int> height);

    QSize decodeSize(QSize intrinsic) const override;
    QString key() const override;

private:
    QString _inner;
    std::optional<int> _width;
    std::optional<int> _height;
};

// No side is decoded larger than this.
inline constexpr int maxDecodeSide = 2048;

// The sized decode of the picture `sourceKey` names for a box of the given
// physical pixels; a missing, zero or negative target counts as absent.
std::shared_ptr<const SizedImageSource>
decodeSizedImage(const QString &sourceKey, BoxFit fit, std::optional<int> targetWidth, std::optional<int> targetHeight);

} // namespace plimor
