/*
 * Shows a picture from a service URL or an "asset:" name, decoded to suit its box. load() finds
 * the bytes, decode() picks a size and tries the decoded cache before using a worker thread, and
 * decoded() or fail() ends the attempt by setting the image, phase and overlay. A generation
 * counter, raised when the wanted picture or size changes, discards late decodes, and a shared
 * ticket tells a finished worker whether the view still lives. A view with no set dimensions may
 * hold its decode back until it has a box. Apart from the pool decode, the work stays on the event
 * loop.
 */
#include "ui/kit/images/plimor_image.h"

#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/images/animation_player.h"
#include "ui/kit/layout/round_clip.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QUrl>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t brokenPictureGlyph = 59687;
constexpr qreal placeholderGlyphSize = 18;
constexpr int defaultPlaceholderHeight = 80;
const QString assetScheme = u"asset:"_s;

} // namespace

// Handed to decodes on worker threads; read and cleared only on the event
// loop, so a decode that ends after its view went away finds no view.
struct PlimorImage::Ticket {
    PlimorImage *view = nullptr;
};

PlimorImage::PlimorImage(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options)),
      _ticket(std::make_shared<Ticket>())
{
    _ticket->view = this;
    // The signal also covers changes that do not concern motion; only a flip of that setting since
    // the last load matters here.
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        if (_reduceMotion != _context.animationsDisabled())
            load();
    });
    // This can end at once, for example on an invalid URL, and then updated() is emitted before a
    // caller could connect; read the state after construction as well.
    load();
}

PlimorImage::~PlimorImage()
{
    // Results already queued on the event loop then find a null view and are dropped.
    _ticket->view = nullptr;
}

void PlimorImage::setOptions(Options options)
{
    // These comparisons need the old options, so they come before the move below.
    const bool reload = options.url != _options.url || options.thumbnail != _options.thumbnail ||
                        options.animateOnHover != _options.animateOnHover;
    const bool resized =
        options.width != _options.width || options.height != _options.height || options.fit != _options.fit;
    _options = std::move(options);
    // The reuse test in roundPicture() does not look at the corner radius, corners or ground, so
    // changed options must discard the stored picture here.
    _rounded = QImage();
    if (reload) {
        load();
    } else if (resized) {
        decodeAgain();
    }
    updateGeometry();
    update();
}

bool PlimorImage::isAnimating() const
{
    return _animation && _animation->isRunning();
}

QString PlimorImage::effectiveUrl(const QString &url, bool thumbnail, bool animateOnHover, bool hovered,
                                  bool reduceMotion)
{
    // A thumbnail is wanted by option or because motion is reduced. Hovering lifts the first
    // reason but not the second, and URLs whose path lacks "/files/" are left alone.
    const bool unchanged = (!thumbnail && !reduceMotion) || (animateOnHover && hovered && !reduceMotion) ||
                           !QUrl(url).path().contains(u"/files/"_s);
    if (unchanged)
        return url;
    // The query is edited as text: a round trip through a decoded form would
    // re-encode the other items ("%2B" would come back as "+", another value).
    const qsizetype hash = url.indexOf(u'#');
    const QString head = hash < 0 ? url : url.left(hash);
    const QString fragment = hash < 0 ? QString() : url.mid(hash);
    const qsizetype mark = head.indexOf(u'?');
    const QString path = mark < 0 ? head : head.left(mark);
    // Existing thumbnail items are dropped so that one remains: "/files/a?x=1&thumbnail=false#f"
    // becomes "/files/a?x=1&thumbnail=true#f".
    QStringList items;
    if (mark >= 0)
        for (const QString &item : head.mid(mark + 1).split(u'&', Qt::SkipEmptyParts))
            if (item.section(u'=', 0, 0) != u"thumbnail")
                items.append(item);
    items.append(u"thumbnail=true"_s);
    return path + u'?' + items.join(u'&') + fragment;
}

QString PlimorImage::assetPath(const QString &url)
{
    // An empty result covers both a refused name and one that does not exist; loadAsset() treats
    // them alike.
    if (!url.startsWith(assetScheme))
        return {};
    const QString name = url.mid(assetScheme.size());
    // Names come from service records too: only plain relative names inside
    // the resources are taken, never a way out of them.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(u':'))
        return {};
    // Empty segments also rule out doubled and trailing slashes.
    for (const QString &segment : name.split(u'/'))
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return {};
    const QString path = u":/"_s + name;
    if (QFile::exists(path))
        return path;
    // The program's own artwork is drawn as SVG; the names its records and
    // screens use still say ".webp".
    if (name.endsWith(u".webp"_s)) {
        // Five characters are the length of ".webp", so ":/a/b.webp" is looked up as ":/a/b.svg".
        const QString drawn = path.chopped(5) + u".svg"_s;
        if (QFile::exists(drawn))
            return drawn;
    }
    return {};
}

QSize PlimorImage::sizeHint() const
{
    // Each side falls back on its own, and fractions round up: a width of 30.2 with no height
    // hints 31 by 80.
    const int width = _options.width ? int(std::ceil(*_options.width)) : defaultPlaceholderHeight;
    const int height = _options.height ? int(std::ceil(*_options.height)) : defaultPlaceholderHeight;
    return {width, height};
}

std::optional<int> PlimorImage::devicePixels(std::optional<qreal> length) const
{
    if (!length || !std::isfinite(*length) || *length <= 0)
        return std::nullopt;
    // Rounding up keeps the decode from falling short of the pixels shown: 33 at a ratio of 1.5 is
    // 49.5, so 50.
    return int(std::ceil(*length * devicePixelRatioF()));
}

bool PlimorImage::placed() const
{
    // A layout sets the geometry (and with it this attribute) before it
    // shows a view; a view shown without one keeps the size it has.
    return testAttribute(Qt::WA_Resized) || isVisible();
}

bool PlimorImage::waitsForItsBox() const
{
    // One given side is enough to bound the decode.
    if (_options.width || _options.height)
        return false;
    // An empty box would give no bound at all, and the picture its own size.
    if (placed())
        return size().isEmpty();
    // Before placement, a maximum on either side already gives sizedSource() a bound, so only a
    // fully unbounded view waits.
    return maximumWidth() == QWIDGETSIZE_MAX && maximumHeight() == QWIDGETSIZE_MAX;
}

std::shared_ptr<const SizedImageSource> PlimorImage::sizedSource(const QString &sourceKey) const
{
    // Given dimensions win, then the actual box, then the layout's maximums. When just one side is
    // given, the other stays absent and is not filled in from the box.
    std::optional<qreal> width = _options.width;
    std::optional<qreal> height = _options.height;
    if (!width && !height && placed() && !size().isEmpty()) {
        width = this->width();
        height = this->height();
    } else if (!width && !height) {
        // Not placed yet: the largest box the layout allows; an unbounded
        // side gives none.
        if (maximumWidth() < QWIDGETSIZE_MAX)
            width = maximumWidth();
        if (maximumHeight() < QWIDGETSIZE_MAX)
            height = maximumHeight();
    }
    return decodeSizedImage(sourceKey, _options.fit, devicePixels(width), devicePixels(height));
}

void PlimorImage::load()
{
    _reduceMotion = _context.animationsDisabled();
    if (_options.url.startsWith(assetScheme)) {
        loadAsset();
        return;
    }
    const QString url =
        effectiveUrl(_options.url, _options.thumbnail, _options.animateOnHover, _hovered, _reduceMotion);
    // A running or loaded request for the same URL is kept, so repeated hover events cost nothing;
    // a failed one is asked for again.
    if (_request && url == _requestedUrl && _request->status() != ImageByteRequest::Status::failed)
        return;
    // Raised before the outcome is known, so a decode still on the pool for the previous picture
    // cannot overwrite this one.
    ++_generation;
    _requestedUrl = url;
    _request.reset();
    if (url.isEmpty() || !QUrl(url, QUrl::StrictMode).isValid()) {
        fail(u"The picture URL is not valid"_s);
        return;
    }
    PlimorState *state = _context.app();
    // The view shares ownership of the set, so it stays usable here even after being detached from
    // its client.
    _caches = state ? ImageCaches::forState(*state) : nullptr;
    if (!_caches) {
        fail(u"No client to fetch the picture"_s);
        return;
    }
    // With a picture already on show, it stays until the new one arrives, so switching between
    // thumbnail and animation on hover does not flash a placeholder.
    if (_image.isNull()) {
        _phase = Phase::loading;
        setOverlay(_options.placeholder ? _options.placeholder(_context) : nullptr);
        update();
    }
    const ImageRequest request = _caches->bytes->load(url, *state->services().api, _options.trusted);
    // Must be stored before whenDone(), which calls back at once for a finished download;
    // bytesArrived() would otherwise take the request for a stale one and ignore it.
    _request = request;
    request->whenDone(this, [this, request] { bytesArrived(request); });
}

void PlimorImage::loadAsset()
{
    ++_generation;
    // Clearing the network state makes a download still under way fail the check in
    // bytesArrived(), and with no caches a built-in picture stays out of the user's decoded
    // pictures.
    _requestedUrl.clear();
    _request.reset();
    _caches.reset();
    const QString path = assetPath(_options.url);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        fail(u"No such built-in picture"_s);
        return;
    }
    decode(file.readAll(), _options.url);
}

void PlimorImage::bytesArrived(const ImageRequest &request)
{
    // A download for a URL this view has since left behind.
    if (request != _request)
        return;
    if (request->status() == ImageByteRequest::Status::failed) {
        fail(request->error());
        return;
    }
    decode(request->bytes(), _requestedUrl);
}

void PlimorImage::decodeAgain()
{
    // Drops a decode at the old size. A download still running needs nothing more, since its bytes
    // are sized when they arrive.
    ++_generation;
    if (_options.url.startsWith(assetScheme))
        loadAsset();
    else if (_request && _request->status() == ImageByteRequest::Status::loaded)
        decode(_request->bytes(), _requestedUrl);
}

void PlimorImage::boxChanged()
{
    // Given dimensions fix the decode size, so the box has no say in it.
    if (_options.width || _options.height || waitsForItsBox())
        return;
    // The first usable box decodes right away because nothing has been decoded for it yet; only
    // later changes are gathered up.
    if (_waitingForBox) {
        _waitingForBox = false;
        decodeAgain();
        return;
    }
    // A resize comes in steps while a window is dragged: one decode for the
    // box it ends the turn at.
    if (_decodeKey.isEmpty() || _phase == Phase::failed || _boxChangeQueued)
        return;
    // Further resizes before the queued call runs return early, and the call then reads the final
    // size.
    _boxChangeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _boxChangeQueued = false;
            const QString sourceKey = _options.url.startsWith(assetScheme) ? _options.url : _requestedUrl;
            // The key stands for the decode size asked for, so a box that returned to its earlier
            // size causes no work.
            if (sizedSource(sourceKey)->key() != _decodeKey)
                decodeAgain();
        },
        Qt::QueuedConnection);
}

void PlimorImage::decode(QByteArray bytes, QString sourceKey)
{
    // The bytes are not kept here: decodeAgain() takes them from the request or reads the asset
    // again.
    if (waitsForItsBox()) {
        _waitingForBox = true;
        return;
    }
    const std::shared_ptr<const SizedImageSource> source = sizedSource(sourceKey);
    const QString cacheKey = source->key();
    // Recorded before the decode ends, so a box change meanwhile is compared with the size already
    // under way.
    _decodeKey = cacheKey;
    if (_caches) {
        const QImage cached = _caches->decoded.find(cacheKey);
        if (!cached.isNull()) {
            // The cache holds stills only, so a hit is known not to be animated. It is delivered
            // synchronously, with the current generation.
            decoded(_generation, cacheKey, bytes, DecodedPicture{cached, false, {}});
            return;
        }
    }
    const quint64 generation = _generation;
    // The event loop never waits for a picture: only the finished image
    // comes back to it.
    QThreadPool::globalInstance()->start([ticket = _ticket, generation, cacheKey, payload = std::move(bytes), source] {
        // Runs on a pool thread with captured copies and the shared source; the view must not be
        // touched here, as it may be gone.
        DecodedPicture picture = source->decode(payload);
        // The application object is the receiver because the view may not outlive the decode. The
        // ticket is then read on the same thread that clears it, so it needs no lock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ticket, generation, cacheKey, payload, result = std::move(picture)] {
                if (ticket->view)
                    ticket->view->decoded(generation, cacheKey, payload, result);
            },
            Qt::QueuedConnection);
    });
}

void PlimorImage::decoded(quint64 generation, const QString &cacheKey, const QByteArray &bytes,
                          const DecodedPicture &picture)
{
    // A newer load or a new size has replaced the one this result was made for.
    if (generation != _generation)
        return;
    if (!picture.ok()) {
        fail(picture.error.isEmpty() ? u"The picture cannot be decoded"_s : picture.error);
        return;
    }
    // Only stills are kept decoded: an animation needs its bytes again.
    if (_caches && !picture.animated)
        _caches->decoded.insert(cacheKey, picture.image);
    // The player's frame handler writes _image, so it goes before the new picture is stored.
    stopAnimation();
    _image = picture.image;
    _error.clear();
    _phase = Phase::loaded;
    // paintEvent() draws nothing while an overlay exists, so the placeholder has to go for the
    // picture to show.
    setOverlay(nullptr);
    // With reduced motion the first frame simply stays. Otherwise the frames are decoded at the
    // size of that first frame.
    if (picture.animated && !_reduceMotion)
        startAnimation(bytes, picture.image.size());
    update();
    Q_EMIT updated();
}

void PlimorImage::fail(const QString &error)
{
    stopAnimation();
    // Without the old picture, the next load() shows its placeholder again.
    _image = QImage();
    _error = error;
    _phase = Phase::failed;
    // Without an error builder, paintEvent() draws the glyph for the failed phase instead.
    setOverlay(_options.errorBuilder ? _options.errorBuilder(_context, error) : nullptr);
    update();
    Q_EMIT updated();
}

void PlimorImage::setOverlay(QWidget *overlay)
{
    // Also keeps the overlay already in place from being deleted and then used.
    if (_overlay == overlay)
        return;
    delete _overlay;
    _overlay = overlay;
    if (_overlay) {
        _overlay->setParent(this);
        _overlay->setGeometry(rect());
        // Qt leaves a child added to a visible parent hidden until it is shown explicitly.
        _overlay->show();
    }
}

void PlimorImage::startAnimation(const QByteArray &bytes, QSize size)
{
    // Replaces the pointer without deleting an earlier player, so stopAnimation() must come first,
    // as it does in decoded().
    _animation = new AnimationPlayer(decodedFrames(bytes, size), this);
    connect(_animation, &AnimationPlayer::frameChanged, this, [this] {
        _image = _animation->currentImage();
        update();
    });
    _animation->start();
}

void PlimorImage::stopAnimation()
{
    delete _animation;
    _animation = nullptr;
}

void PlimorImage::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (!_options.animateOnHover)
        return;
    // Set before load(), which reads it to choose between thumbnail and full picture.
    _hovered = true;
    load();
}

void PlimorImage::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (!_options.animateOnHover)
        return;
    _hovered = false;
    load();
}

void PlimorImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_overlay)
        _overlay->setGeometry(rect());
    boxChanged();
}

void PlimorImage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Being visible counts as placed, so a view shown without a layout gets its held-back decode
    // here.
    boxChanged();
}

void PlimorImage::paintEvent(QPaintEvent *)
{
    if (_overlay)
        return;
    QPainter painter(this);
    const QRectF box = rect();
    if (!_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 200 by 100 picture in a 50 by 50 box becomes 100 by 50 for cover, with 25 cut off left
        // and right by the clip, and 50 by 25 for contain.
        QSizeF shown = QSizeF(_image.size())
                           .scaled(box.size(), _options.fit == BoxFit::cover ? Qt::KeepAspectRatioByExpanding
                                                                             : Qt::KeepAspectRatio);
        QRectF target(QPointF(), shown);
        target.moveCenter(box.center());
        // Set before the transform, so the clip stays on the view's box while the picture moves
        // under it.
        painter.setClipRect(box);
        if (_options.paintTransform)
            painter.setTransform(_options.paintTransform(box), true);
        if (_options.round) {
            // The rounded picture already covers the whole box with the target applied, so it is
            // drawn at the origin.
            painter.drawImage(QPointF(0, 0), roundPicture(target, targetScale(painter)));
            return;
        }
        painter.drawImage(target, _image);
        return;
    }
    const ColorScheme &colours = _context.colors();
    if (_phase == Phase::failed) {
        paintGlyph(painter, box, PGlyph::line(brokenPictureGlyph), PIcon::defaultSize, colours.onSurface);
        return;
    }
    const QColor ink = colours.onSurfaceVariant.isValid() ? colours.onSurfaceVariant : colours.onSurface;
    paintGlyph(painter, box, PGlyph::line(brokenPictureGlyph), placeholderGlyphSize, ink);
}

QImage PlimorImage::roundPicture(const QRectF &target, qreal scale)
{
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    // An animation frame brings a new image key, so it is rounded afresh, while repaints of a
    // still reuse the stored result.
    if (!_rounded.isNull() && _roundedFrom == _image.cacheKey() && _rounded.size() == pixels &&
        _rounded.devicePixelRatio() == scale)
        return _rounded;
    QImage content(pixels, QImage::Format_ARGB32_Premultiplied);
    // The ground shows wherever the picture is transparent or, with contain, does not reach.
    content.fill(_options.ground.isValid() ? _options.ground : QColor(Qt::transparent));
    {
        // The inner block ends this painter before roundClipped() reads the image. The content has
        // no pixel ratio of its own, so the scale call maps logical units to pixels.
        QPainter painter(&content);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        painter.setClipRect(rect());
        painter.drawImage(target, _image);
    }
    _rounded = roundClipped(content, scale, _options.cornerRadius, _options.corners);
    _roundedFrom = _image.cacheKey();
    return _rounded;
}

} // namespace plimor

#include "moc_plimor_image.cpp"
