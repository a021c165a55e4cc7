#pragma once

// The one view that shows pictures: built-in artwork ("asset:" URLs) and
// network pictures fetched through the state's REST client, cached per client
// and user, decoded off the event loop at the size they are shown at (a view
// given no size waits for the one its layout gives it), and animations frame
// by frame on a worker.

#include "ui/kit/images/image_caches.h"
#include "ui/kit/images/image_decode.h"
#include "ui/kit/layout/round_clip.h"

#include <QColor>
#include <QImage>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class AnimationPlayer;
class PlimorContext;

class PlimorImage : public QWidget {
    Q_OBJECT

public:
    // The view shown when loading or decoding fails; null for the default.
    using ErrorBuilder = std::function<QWidget *(PlimorContext &context, const QString &error)>;
    // The view shown while the bytes are loading; null for the default.
    using PlaceholderBuilder = std::function<QWidget *(PlimorContext &context)>;

    struct Options {
        QString url;
        std::optional<qreal> width;
        std::optional<qreal> height;
        BoxFit fit = BoxFit::cover;
        ErrorBuilder errorBuilder;
        PlaceholderBuilder placeholder;
        bool thumbnail = false;
        bool animateOnHover = false;
        // One more place this view's pictures may come from, which its
        // caller vetted (ImageBytesCache::load).
        QString trusted;
        // The picture shown inside the ellipse of the box (or a box with
        // corners of `cornerRadius`) with smooth edges, over `ground` (for
        // pictures with clear parts), from a copy clipped once per picture
        // and size: a view over it that repaints often (an avatar's moving
        // frame) costs one copy to the screen.
        bool round = false;
        std::optional<qreal> cornerRadius;
        // Which corners of that box are rounded.
        RoundCorners corners = RoundCorners::all;
        QColor ground;
        // Moves the picture within its box, asked again at every paint with
        // the box: a caller whose picture moves in a loop repaints this view
        // alone on each step, and loading, vetting and decoding stay here.
        std::function<QTransform(const QRectF &box)> paintTransform;
    };

    enum class Phase { loading, loaded, failed };

    PlimorImage(PlimorContext &context, Options options, QWidget *parent = nullptr);
    ~PlimorImage() override;

    // A rebuild: loads again when the URL, `thumbnail` or `animateOnHover`
    // changed.
    void setOptions(Options options);
    const Options &options() const { return _options; }

    Phase phase() const { return _phase; }
    // What is on screen now: the last decoded picture (or animation frame).
    QImage image() const { return _image; }
    QString error() const { return _error; }
    // The URL asked for, after the thumbnail rule; empty for an asset.
    QString requestedUrl() const { return _requestedUrl; }
    bool isAnimating() const;
    // The error or placeholder view now shown, if any.
    QWidget *overlay() const { return _overlay; }

    // The URL to download: `url` itself, or its still thumbnail where motion
    // is not wanted and the service's file store offers one. Other query
    // items are kept as they were encoded.
    static QString effectiveUrl(const QString &url, bool thumbnail, bool animateOnHover, bool hovered,
                                bool reduceMotion);
    // The resource path of an "asset:" URL; empty when the name could leave
    // the program's resources or names nothing there. A ".webp" name finds
    // the SVG drawing of the same name.
    static QString assetPath(const QString &url);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The phase or the picture changed.
    void updated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Ticket;

    void load();
    void loadAsset();
    void bytesArrived(const ImageRequest &request);
    void decode(QByteArray bytes, QString sourceKey);
    // The same bytes again, for a new box.
    void decodeAgain();
    // A view given no size decodes at the box its layout gave it, and
    // waits for that box when the layout bounds neither side.
    bool placed() const;
    bool waitsForItsBox() const;
    void boxChanged();
    void decoded(quint64 generation, const QString &cacheKey, const QByteArray &bytes, const DecodedPicture &picture);
    void fail(const QString &error);
    void setOverlay(QWidget *overlay);
    std::optional<int> devicePixels(std::optional<qreal> length) const;
    std::shared_ptr<const SizedImageSource> sizedSource(const QString &sourceKey) const;
    void startAnimation(const QByteArray &bytes, QSize size);
    void stopAnimation();
    QImage roundPicture(const QRectF &target, qreal scale);

    PlimorContext &_context;
    Options _options;
    bool _hovered = false;
    bool _reduceMotion = false;
    Phase _phase = Phase::loading;
    QString _requestedUrl;
    ImageRequest _request;
    std::shared_ptr<ImageCaches> _caches;
    QImage _image;
    QString _error;
    QWidget *_overlay = nullptr;
    AnimationPlayer *_animation = nullptr;
    // The decode shown or on its way; empty while none was started.
    QString _decodeKey;
    // Bytes arrived before the layout gave an unsized view its box.
    bool _waitingForBox = false;
    bool _boxChangeQueued = false;
    // Raised by every load: a decode finished for an older load is dropped.
    quint64 _generation = 0;
    std::shared_ptr<Ticket> _ticket;
    // The round copy of `_image` last painted, and the picture it was made of.
    QImage _rounded;
    qint64 _roundedFrom = 0;
};

} // namespace plimor
