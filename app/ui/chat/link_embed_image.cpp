#include "ui/chat/link_embed_image.h"

#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t linkEmbedBrokenGlyph = 59687;
constexpr qreal linkEmbedCoverOpacity = 0.85;
constexpr qreal linkEmbedPhoneRadius = 8;
// The blur works on a copy this many times smaller than the sigma, which
// keeps its cost small whatever the picture's size.
constexpr qreal linkEmbedBlurSigmaPerPixel = 4;

// One pass of a box blur of `radius` along the rows (or, transposed, the
// columns) of a premultiplied ARGB picture.
void boxBlurPass(QImage &image, int radius, bool vertical)
{
    const int width = image.width();
    const int height = image.height();
    const int length = vertical ? height : width;
    const int lines = vertical ? width : height;
    const int window = 2 * radius + 1;
    std::vector<QRgb> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb & {
            return vertical ? reinterpret_cast<QRgb *>(image.scanLine(i))[l]
                            : reinterpret_cast<QRgb *>(image.scanLine(l))[i];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        int sums[4] = {0, 0, 0, 0};
        const auto add = [&](QRgb pixel, int sign) {
            sums[0] += sign * qAlpha(pixel);
            sums[1] += sign * qRed(pixel);
            sums[2] += sign * qGreen(pixel);
            sums[3] += sign * qBlue(pixel);
        };
        const auto clamped = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
        for (int i = -radius; i <= radius; ++i)
            add(clamped(i), 1);
        for (int i = 0; i < length; ++i) {
            at(i) = qRgba(sums[1] / window, sums[2] / window, sums[3] / window, sums[0] / window);
            add(clamped(i - radius), -1);
            add(clamped(i + radius + 1), 1);
        }
    }
}

} // namespace

QImage blurredPicture(const QImage &source, qreal sigma)
{
    if (source.isNull())
        return QImage();
    const qreal factor = std::max<qreal>(1, sigma / linkEmbedBlurSigmaPerPixel);
    const QSize small(std::max(1, int(std::round(source.width() / factor))),
                      std::max(1, int(std::round(source.height() / factor))));
    QImage image = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes each way come close to a Gaussian of that sigma.
    const qreal scaledSigma = sigma / factor;
    const int radius = std::max(1, int(std::round((std::sqrt(4 * scaledSigma * scaledSigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, radius, false);
        boxBlurPass(image, radius, true);
    }
    return image;
}

// The cover of a picture not yet revealed: the blurred copy under the card
// surface, with the word that says why. One tap takes it away.
class LinkEmbedCover : public QWidget {
public:
    LinkEmbedCover(LinkEmbedImage *owner) : QWidget(owner), _owner(owner)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(owner->_context.t(u"sensitive"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        PlimorContext &context = _owner->_context;
        const QColor surface = context.surfaces().card;
        const QImage &copy = _owner->_blurredCopy;
        if (!copy.isNull()) {
            // Opaque first: a picture with transparent parts must not let
            // the sharp one under it show through.
            painter.fillRect(rect(), surface);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(coverRect(copy.size()), copy);
            painter.fillRect(rect(), withOpacity(surface, linkEmbedCoverOpacity));
        } else if (_owner->_picture->phase() == PlimorImage::Phase::loaded) {
            // Never a glimpse of the sharp picture.
            painter.fillRect(rect(), surface);
        } else {
            painter.fillRect(rect(), withOpacity(surface, linkEmbedCoverOpacity));
        }
        painter.setFont(context.font(context.theme().text.labelLarge));
        painter.setPen(context.colors().onSurface);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, context.t(u"sensitive"_s));
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (rect().contains(event->position().toPoint()))
            _owner->reveal();
    }

private:
    // The picture's rectangle when it covers the view, cropped to fill.
    QRectF coverRect(QSizeF picture) const
    {
        const QSizeF box = size();
        const qreal scale = std::max(box.width() / picture.width(), box.height() / picture.height());
        const QSizeF drawn = picture * scale;
        return QRectF(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    }

    LinkEmbedImage *_owner;
};

LinkEmbedImage::LinkEmbedImage(PlimorContext &context, QString url, bool blurred, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _url(std::move(url)),
      _blurred(blurred)
{
    setFixedHeight(stripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PlimorImage::Options options;
    options.url = _url;
    options.height = stripHeight;
    options.fit = BoxFit::cover;
    options.thumbnail = true;
    options.errorBuilder = [](PlimorContext &ui, const QString &) -> QWidget * {
        auto *holder = new QWidget;
        auto *column = new QVBoxLayout(holder);
        column->addWidget(new PAdaptiveIcon(ui, PGlyph::line(linkEmbedBrokenGlyph), 28, ui.colors().onSurfaceVariant),
                          0, Qt::AlignCenter);
        return holder;
    };
    _picture = new PlimorImage(context, options, this);
    connect(_picture, &PlimorImage::updated, this, &LinkEmbedImage::pictureChanged);
    if (shownBlurred()) {
        _cover = new LinkEmbedCover(this);
        _cover->raise();
    }
    pictureChanged();
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        if (_cover)
            _cover->update();
    });
}

void LinkEmbedImage::pictureChanged()
{
    if (!shownBlurred())
        return;
    const QImage image = _picture->image();
    // Once: the frames of a moving picture are not blurred one by one.
    if (!_blurredCopy.isNull() && _picture->phase() == PlimorImage::Phase::loaded)
        return;
    if (_picture->phase() == PlimorImage::Phase::loaded && !image.isNull()) {
        _blurredCopy = blurredPicture(image, blurSigma * image.devicePixelRatio());
        ++_blurCount;
    } else {
        _blurredCopy = QImage();
    }
    if (_cover)
        _cover->update();
}

void LinkEmbedImage::reveal()
{
    if (_revealed)
        return;
    _revealed = true;
    _blurredCopy = QImage();
    // The tap that reveals comes from the cover itself.
    _cover->hide();
    _cover->deleteLater();
    _cover = nullptr;
    update();
}

QSize LinkEmbedImage::sizeHint() const
{
    return {400, stripHeight};
}

void LinkEmbedImage::resizeEvent(QResizeEvent *)
{
    _picture->setGeometry(rect());
    if (_cover)
        _cover->setGeometry(rect());
    // Square on the desktop; the phone's cards round their pictures.
    if (_context.mobile()) {
        QBitmap shape(size());
        shape.fill(Qt::color0);
        QPainter painter(&shape);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawRoundedRect(QRectF(rect()), linkEmbedPhoneRadius, linkEmbedPhoneRadius);
        painter.end();
        setMask(shape);
    } else {
        clearMask();
    }
}

} // namespace plimor

#include "moc_link_embed_image.cpp"
