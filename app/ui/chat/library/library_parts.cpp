/*
 * Supplies the painted pieces the library views are built from: a choice chip, a picture control
 * and a card background, plus the rule for an item's display name. The chip and the picture build
 * on PControl, which receives their press action. The picture hands loading to a child image and
 * paints its own placeholder when there is nothing to show.
 */
#include "ui/chat/library/library_parts.h"

#include "core/json/readers.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t libraryPartsPictureGlyph = 59687;
constexpr qreal libraryPartsCardRadius = 10;

} // namespace

LibraryChip::LibraryChip(PlimorContext &context, QString label, bool selected, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _label(std::move(label)),
      _selected(selected)
{
    setAccessibleName(_label);
    // The highlight comes from _selected, so the control's own checked state stays out of use.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measuring and painting both use this font; if they differed, a selected label at weight 700
// could outgrow its chip.
QFont LibraryChip::labelFont() const
{
    return context().font(context().theme().text.labelLarge.withSize(12).withWeight(_selected ? 700 : 500));
}

QSize LibraryChip::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // Fractions round up before padding is added: text 40.3 wide and 14.2 high gives 65 by 27.
    return QSize(qCeil(metrics.horizontalAdvance(_label)) + 24, qCeil(metrics.height()) + 12);
}

void LibraryChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintChoiceChip(painter, this, context(), _selected, false, labelFont(), _label);
}

LibraryArt::LibraryArt(PlimorContext &context, QString url, QString name, Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent)
{
    // A picture that cannot be chosen still shows.
    setEnabled(true);
    setAccessibleName(name);
    setAccessibleDescription(u"image"_s);
    if (onPressed)
        setCursor(Qt::PointingHandCursor);
    if (url.isEmpty())
        return;
    PlimorImage::Options options;
    options.url = url;
    options.fit = BoxFit::contain;
    // A failed image shows an empty widget, which leaves the placeholder painted underneath
    // visible.
    options.errorBuilder = [](PlimorContext &, const QString &) -> QWidget * {
        auto *blank = new QWidget;
        blank->setAttribute(Qt::WA_TransparentForMouseEvents);
        return blank;
    };
    _image = new PlimorImage(context, options, this);
    // Clicks pass through the image to this control.
    _image->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(_image, &PlimorImage::updated, this, [this] {
        update();
        // The handler runs last because it may retire this widget.
        if (_image && _image->phase() == PlimorImage::Phase::failed && _onFailed)
            _onFailed();
    });
}

// False while the image is still loading, so the glyph appears only for an empty url or a failure.
bool LibraryArt::placeholder() const
{
    return !_image || _image->phase() == PlimorImage::Phase::failed;
}

void LibraryArt::resizeEvent(QResizeEvent *event)
{
    if (_image)
        _image->setGeometry(rect());
    PControl::resizeEvent(event);
}

void LibraryArt::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() && property("plimorKeyboardFocus").toBool()) {
        // The 2 pixel pen is centred on a rectangle inset by 1, which keeps the ring inside the
        // widget.
        painter.setPen(QPen(context().theme().focusColor, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    if (!placeholder())
        return;
    // Half the shorter side, capped at 32: a 40 by 50 box gives 20, a 240 by 180 box gives 32.
    const qreal side = std::min<qreal>(32, std::min(width(), height()) * 0.5);
    paintGlyph(painter, QRectF(rect()), PGlyph::line(libraryPartsPictureGlyph), side,
               context().colors().onSurfaceVariant);
}

LibraryCard::LibraryCard(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context) {}

void LibraryCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset lets the 1 pixel outline fill whole pixels instead of being cut at the
    // edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), libraryPartsCardRadius, libraryPartsCardRadius);
    painter.fillPath(path, _context.surfaces().card);
    painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
    painter.drawPath(path);
}

// Falls back to the title when the name is empty; the result is empty if both are.
QString libraryItemName(const JsonMap &item)
{
    const QString name = string(item[u"name"]);
    return name.isEmpty() ? string(item[u"title"]) : name;
}

} // namespace plimor

#include "moc_library_parts.cpp"
