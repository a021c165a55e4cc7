/*
 * Draws the official seal and the holders that place it on an avatar's corner, beside a name or on
 * a banner. OfficialBadge is the seal itself, a fixed square that paints through SealPainter and
 * carries its label as accessible name and tip. The holders create a badge only when the official
 * flag is set, so their sizing and resize code tests for null. The avatar and banner holders
 * position their parts by hand in resizeEvent, while the name uses a row layout.
 */
#include "ui/kit/controls/official_badge.h"

#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace plimor {

namespace {

const QColor sealInk(0xFF10152B);

QAccessibleInterface *sealAccessible(const QString &className, QObject *object)
{
    // Assistive technology reads the seal as a picture, not as a pane.
    if (className == QLatin1String(OfficialBadge::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    // Null passes the object on to Qt's other factories.
    return nullptr;
}

// Plain text that wraps to its width and ends in an ellipsis on its last
// allowed line.
class ElidedName : public QWidget {
public:
    ElidedName(PlimorContext &context, QString text, PTextStyle style, int maxLines)
        : _context(context),
          _text(std::move(text)),
          _style(std::move(style)),
          _maxLines(std::max(1, maxLines))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAccessibleName(_text);
        // Font and colour both come from the context, so a change of appearance can alter the size
        // as well as the look; the layout is told first, then a repaint is asked for.
        connect(&context, &PlimorContext::appearanceChanged, this, [this] {
            updateGeometry();
            update();
        });
    }

    // Hides QWidget::font, so measuring and painting here use the theme's font and not the one set
    // on the widget.
    QFont font() const { return _context.font(_style); }

    QStringList lines(int width) const
    {
        QStringList shown;
        if (_text.isEmpty() || width <= 0)
            return shown;
        const QFontMetricsF metrics(font());
        QTextLayout layout(_text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (int n = 0; n < _maxLines; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The last allowed line receives all the remaining text, and elidedText returns it
            // uncut if it fits. With a limit of 1 the first line is already the last, so the whole
            // name is elided at once.
            if (n == _maxLines - 1) {
                const QString rest = _text.mid(line.textStart());
                shown << metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
                break;
            }
            shown << _text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return shown;
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // One pixel over the advance: the line breaker measures the shaped
        // run, which can come out a fraction wider, and a name given exactly
        // its advance would wrap before its last word.
        return {int(std::ceil(metrics.horizontalAdvance(_text))) + 1, int(std::ceil(metrics.height()))};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // The name may shrink until only the ellipsis is left.
        return {int(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))), int(std::ceil(metrics.height()))};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QFontMetricsF metrics(font());
        // Rounded up so that the last line is not clipped: two lines at a spacing of 17.6 need
        // 35.2 and get 36. Empty text still takes one line.
        return int(std::ceil(std::max<qsizetype>(1, lines(width).size()) * metrics.lineSpacing()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        // The style's own colour wins; the fallback is read at each paint and so follows the
        // theme.
        painter.setPen(_style.color.isValid() ? _style.color : _context.colors().onSurface);
        const QFontMetricsF metrics(font());
        qreal y = 0;
        for (const QString &line : lines(width())) {
            painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
    }

private:
    PlimorContext &_context;
    QString _text;
    PTextStyle _style;
    int _maxLines;
};

// The dark rounded ground that keeps the seal readable on any banner.
class SealPill : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor ground = sealInk;
        ground.setAlphaF(0.9f);
        painter.setBrush(ground);
        // Capped at half the shorter side: a pill 30 pixels high gets a radius of 15, fully round
        // ends, and only one over 40 both ways keeps the full 20.
        const qreal radius = std::min<qreal>(20, std::min(width(), height()) / 2.0);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

} // namespace

// Everything below is laid out on a 24 by 24 grid and scaled to the box, pen widths included: at
// 48 pixels the 1.2 outline comes out 2.4 wide. A box that is not square stretches the seal.
void detail::SealPainter::paint(QPainter &painter, const QSizeF &box)
{
    static const QPolygonF outline{
        {12, 1.5},   {15.2, 3.1},  {18.8, 3.5},  {20.3, 6.8}, {22.5, 9.6}, {21.7, 13.1}, {22, 16.7},
        {19, 18.7},  {16.8, 21.5}, {13.2, 21.5}, {9.8, 22.5}, {6.9, 20.3}, {3.5, 19},    {3, 15.4},
        {1.5, 12.2}, {3, 8.9},     {3.5, 5.3},   {6.9, 4},    {9.8, 1.8},
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(box.width() / 24, box.height() / 24);

    QPainterPath seal;
    seal.addPolygon(outline);
    // The list does not repeat its first point, so without this the stroked outline would have a
    // gap between the last point and the first.
    seal.closeSubpath();
    // Grid coordinates again, so the gradient runs from corner to corner at any size.
    QLinearGradient sheen(QPointF(0, 0), QPointF(24, 24));
    sheen.setColorAt(0, QColor(0xFF8CE9E0));
    sheen.setColorAt(1, QColor(0xFFEFFF91));
    sheen.setSpread(QGradient::PadSpread);
    painter.fillPath(seal, sheen);
    painter.strokePath(seal, QPen(sealInk, 1.2));

    QPainterPath check(QPointF(7.5, 12));
    check.lineTo(10.7, 15.2);
    check.lineTo(16.7, 8.9);
    painter.strokePath(check, QPen(sealInk, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

OfficialBadge::OfficialBadge(PlimorContext &context, QString label, int size, QWidget *parent)
    : QWidget(parent),
      _size(size)
{
    // Runs at the first badge only; installing the factory per badge would be needless work, as
    // one answers for them all.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sealAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFixedSize(size, size);
    // Must stay ahead of the tip below, which moves the label away.
    setAccessibleName(label);
    new PTip(context, this, std::move(label), std::nullopt, true);
}

void OfficialBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    detail::SealPainter::paint(painter, QSizeF(size()));
}

OfficialAvatarBadge::OfficialAvatarBadge(PlimorContext &context, bool official, QString label, QWidget *child,
                                         QWidget *parent)
    : QWidget(parent),
      _child(child)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The child now belongs to this widget and is deleted with it. A null child is allowed and
    // leaves the seal alone.
    if (_child)
        _child->setParent(this);
    if (official) {
        _badge = new OfficialBadge(context, std::move(label), sealSize, this);
        // The seal sits on the icon's corner by design.
        markOverlay(_badge);
        // Keeps the seal above the child where the two overlap.
        _badge->raise();
    }
}

QSize OfficialAvatarBadge::sizeHint() const
{
    // A plain widget without a layout gives an invalid hint, so its minimum size is taken where
    // larger: a child fixed at 40 by 40 counts as 40 by 40.
    const QSize inner = _child ? _child->sizeHint().expandedTo(_child->minimumSize()) : QSize(sealSize, sealSize);
    return _badge ? inner + QSize(overhang, overhang) : inner;
}

void OfficialAvatarBadge::resizeEvent(QResizeEvent *)
{
    // The same overhang that sizeHint added is taken off again, so a 40-pixel child with an
    // overhang of, say, 4 asks for 44 and is given 40.
    const int extra = _badge ? overhang : 0;
    if (_child)
        _child->setGeometry(0, 0, width() - extra, height() - extra);
    if (_badge)
        _badge->move(width() - sealSize, height() - sealSize);
}

OfficialGuildName::OfficialGuildName(PlimorContext &context, QString name, QString label, bool official,
                                     PTextStyle style, int maxLines, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    _name = new ElidedName(context, std::move(name), std::move(style), maxLines);
    // The name takes all the stretch, while the badge keeps its fixed size when the row gets
    // narrow.
    row->addWidget(_name, 1);
    if (official) {
        _badge = new OfficialBadge(context, std::move(label), sealSize);
        row->addWidget(_badge, 0, Qt::AlignVCenter);
    }
    // Maximum stops the row from growing past its hint, which keeps the seal next to the name
    // instead of at the far end of a wide parent. It can still shrink, and the name then wraps or
    // is cut.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QStringList OfficialGuildName::shownLines() const
{
    // The cast relies on the constructor having made _name an ElidedName. The lines follow the
    // name's current width, so they are meaningful once the layout has placed it.
    return static_cast<const ElidedName *>(_name)->lines(_name->width());
}

OfficialBannerBadge::OfficialBannerBadge(PlimorContext &context, QString label, QWidget *child, bool official,
                                         QWidget *parent)
    : QWidget(parent),
      _child(child)
{
    if (_child)
        _child->setParent(this);
    // The child is adopted either way; without the flag there is no pill and the widget just holds
    // the banner.
    if (!official)
        return;
    _pill = new SealPill(this);
    _pill->setFixedSize(sealSize + 2 * pillPadding, sealSize + 2 * pillPadding);
    // The badge is a child of the pill, so moving the pill on a resize carries the seal along.
    _badge = new OfficialBadge(context, std::move(label), sealSize, _pill);
    _badge->move(pillPadding, pillPadding);
    _pill->raise();
}

QSize OfficialBannerBadge::sizeHint() const
{
    // The seal adds nothing, since it lies within the banner. Without a child the size is invalid,
    // which layouts read as no preference.
    return _child ? _child->sizeHint() : QSize();
}

void OfficialBannerBadge::resizeEvent(QResizeEvent *)
{
    if (_child)
        _child->setGeometry(rect());
    // Measured from the bottom right corner: at a width of 400, with an inset of, say, 8 and a
    // pill of 24, the pill starts at 368.
    if (_pill)
        _pill->move(width() - inset - _pill->width(), height() - inset - _pill->height());
}

} // namespace plimor

#include "moc_official_badge.cpp"
