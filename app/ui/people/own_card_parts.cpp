/*
 * Draws the pieces of the user's own profile card: the banner, the status bubble with its trail of
 * dots, a text link and the collection row. The banner settles on one kind of fill when it is
 * built and paints only the gradient itself, leaving a picture or theme to a child widget. The
 * bubble places its pressable surface by hand, so its size methods and resizeEvent have to use the
 * same dotsLeft and dotsTop offsets. The pressable parts are QAbstractButtons that paint
 * themselves and pass clicks to a callback, which may be empty.
 */
#include "ui/people/own_card_parts.h"

#include "ui/kit/controls/glyph_view.h"

#include "core/json/readers.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/round_clip.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal ownCardBubbleRadius = 12;

// The banner's colour where its picture cannot be shown, in the banner's
// rounded top corners.
class BannerFill : public QWidget {
public:
    explicit BannerFill(QColor colour) : _colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The same radius and corners as the banner's picture and gradient, so the outline does
        // not change with the fill.
        painter.fillPath(roundedBox(QRectF(rect()), CardBanner::corners, RoundCorners::top), _colour);
    }

private:
    QColor _colour;
};
constexpr char32_t ownCardPlusGlyph = 59716;
constexpr char32_t ownCardCollectionGlyph = 59676;

// A theme may leave onSurfaceVariant unset, which shows as an invalid QColor; the plain text
// colour then stands in.
QColor ownCardMuted(const PlimorContext &context)
{
    const QColor variant = context.colors().onSurfaceVariant;
    return variant.isValid() ? variant : context.colors().onSurface;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.4 ends at 0.2.
QColor ownCardWithOpacity(QColor colour, qreal opacity)
{
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

// The bubble itself: the pressable rounded surface holding the text.
class BubbleSurface : public QAbstractButton {
public:
    BubbleSurface(PlimorContext &context, QColor colour, QWidget *parent = nullptr)
        : QAbstractButton(parent),
          _context(context),
          _colour(colour)
    {
        setObjectName(u"own-profile-bubble"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the surface when the pointer enters or leaves; without it the
        // underMouse() tint below could appear late or linger.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), ownCardBubbleRadius, ownCardBubbleRadius);
        painter.fillPath(path, _colour);
        // One tint serves hover and keyboard focus at 5 %, and a press doubles it to 10 %. The
        // tint lies over the bubble's colour, so it works with any colour passed in.
        if (underMouse() || isDown() || hasFocus())
            painter.fillPath(path, ownCardWithOpacity(_context.colors().onSurface, isDown() ? 0.10 : 0.05));
    }
    // The surface is a plain push target, so a click changes no checked state; clicked is still
    // emitted.
    void nextCheckState() override {}

private:
    PlimorContext &_context;
    QColor _colour;
};

} // namespace

QString statusPlaceholderText(const QString &prompt)
{
    // Anchored to the start, so "+ Add a status" becomes "Add a status" while a plus further in
    // stays. Being static, the pattern is built once.
    static const QRegularExpression leadingPlus(u"^\\+\\s*"_s);
    QString text = prompt;
    return text.remove(leadingPlus);
}

ThoughtDot::ThoughtDot(qreal size, QColor colour, QWidget *parent) : QWidget(parent), _colour(colour)
{
    // Rounded up so that a fractional size is not cut: 6.5 gives a 7 by 7 widget.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    // The dots lie above the bubble's surface where they overlap it, so presses there must pass
    // through to it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ThoughtDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour);
    painter.drawEllipse(QRectF(rect()));
}

// A picture wins over the profile theme, which is tried only when banner_url is empty. If there is
// no theme either, the layout stays without a child.
CardBanner::CardBanner(PlimorContext &context, const User &user, QColor accent, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _accent(accent)
{
    setObjectName(u"own-profile-banner"_s);
    auto *layer = new QHBoxLayout(this);
    layer->setContentsMargins(0, 0, 0, 0);
    const QString picture = string(user.record()[u"banner_url"]);
    if (!picture.isEmpty()) {
        // Stays so even if loading fails: paintEvent then still draws no gradient, and the flat
        // colour from the error builder is what shows.
        _fill = Fill::picture;
        // Worked out here and captured by value, because the error builder can run after the
        // constructor's parameters are gone.
        const QColor failed = ownCardWithOpacity(accent, 0.4);
        PlimorImage::ErrorBuilder onError = [failed](PlimorContext &, const QString &) -> QWidget * {
            return new BannerFill(failed);
        };
        layer->addWidget(new PlimorImage(context, {.url = picture,
                                                   .fit = BoxFit::cover,
                                                   .errorBuilder = onError,
                                                   .round = true,
                                                   .cornerRadius = corners,
                                                   .corners = RoundCorners::top}));
    } else if (QWidget *theme = profileThemeBanner(context, user.record()[u"decorations"], nullptr, corners)) {
        _fill = Fill::theme;
        layer->addWidget(theme);
    }
}

void CardBanner::paintEvent(QPaintEvent *)
{
    if (_fill != Fill::gradient)
        return;
    QPainter painter(this);
    // Runs from the top left to the bottom right corner and is built on each paint, so it follows
    // the current size.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0, ownCardWithOpacity(_accent, 0.55));
    gradient.setColorAt(1, ownCardWithOpacity(_context.colors().secondary, 0.35));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedBox(QRectF(rect()), corners, RoundCorners::top), gradient);
}

StatusBubble::StatusBubble(PlimorContext &context, const QString &text, bool placeholder, QColor colour,
                           std::function<void()> onTap, QWidget *parent)
    : QWidget(parent),
      _placeholder(placeholder),
      _surface(new BubbleSurface(context, colour, this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    new ThoughtDot(7, colour, this);
    auto *near = new ThoughtDot(12, colour, this);
    // The smaller dot stays at the widget's top left corner. This one, 12 wide, starts 4 left of
    // and 2 above the surface, so it reaches 8 into it sideways and 10 downwards.
    near->move(dotsLeft - 4, dotsTop - 2);
    // The nearer dot of the thought trail touches the bubble by design.
    markOverlay(near);
    _surface->setAccessibleName(placeholder ? statusPlaceholderText(text) : text);
    auto *row = new QHBoxLayout(_surface);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(4);
    const QColor muted = ownCardMuted(context);
    PTextStyle style = context.theme().text.bodyMedium.withSize(13);
    // The plus is drawn as a glyph here, which is why the text and the accessible name have their
    // leading plus removed.
    if (placeholder) {
        row->addWidget(new GlyphView(PGlyph::line(ownCardPlusGlyph), 14, muted), 0, Qt::AlignTop);
        style.italic = true;
    }
    _text = new CardText(context, placeholder ? statusPlaceholderText(text) : text, style,
                         placeholder ? muted : context.colors().onSurface, 2, 1.3);
    _text->setObjectName(u"own-profile-bubble-text"_s);
    row->addWidget(_text, 1);
    connect(_surface, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
}

int StatusBubble::heightForWidth(int width) const
{
    // The text wraps in what is left beside the dots, so the offset comes off the width before the
    // surface's layout is asked, and dotsTop is added to its answer.
    return dotsTop + _surface->layout()->heightForWidth(std::max(0, width - dotsLeft));
}

QSize StatusBubble::sizeHint() const
{
    const QSize inner = _surface->layout()->sizeHint();
    return {inner.width() + dotsLeft, inner.height() + dotsTop};
}

void StatusBubble::resizeEvent(QResizeEvent *)
{
    // The bubble has no layout of its own, so this is what gives the surface its place. The clamps
    // keep a bubble smaller than the offsets from asking for a negative size.
    _surface->setGeometry(dotsLeft, dotsTop, std::max(0, width() - dotsLeft), std::max(0, height() - dotsTop));
}

TextLink::TextLink(PlimorContext &context, QString label, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent),
      _context(context)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Lets the link shrink but not grow past its hint, so the clickable area ends with the text.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
}

// Shared by sizeHint and paintEvent so that measured and drawn text agree. Hover changes only the
// underline, so the enter and leave handlers ask for a repaint and not for a new layout.
QFont TextLink::labelFont() const
{
    QFont font = _context.font(_context.theme().text.bodyMedium.withSize(12).withWeight(700));
    font.setUnderline(_hovered || hasFocus());
    return font;
}

QSize TextLink::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // Rounded up with one spare pixel, since the text is drawn without eliding: an advance of 50.2
    // gives 52, where plain truncation would give 50 and cut the last letter.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 1, int(std::ceil(metrics.height()))};
}

void TextLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(labelFont());
    painter.setPen(_context.colors().onSurface);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void TextLink::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TextLink::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

CollectionRow::CollectionRow(PlimorContext &context, QColor colour, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _colour(colour)
{
    setObjectName(u"own-profile-collection"_s);
    setText(context.t(u"profileCollectionRow"_s));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
}

QSize CollectionRow::sizeHint() const
{
    const QFontMetricsF metrics(_context.font(_context.theme().text.bodyMedium.withSize(12).withWeight(700)));
    // Mirrors the boxes in paintEvent: 24 is the 12 margin on both sides, 30 the 22 glyph and the
    // 8 gap. An advance of 100.4 gives 101 + 54 = 155; there the glyph starts at 121 and the text
    // box is 101 wide, so nothing is elided.
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 24 + 30, 40};
}

void CollectionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = _colour;
    if (_hovered || hasFocus()) {
        // Mixes 4 % white into the fill and keeps its alpha: a channel at 0.5 becomes 0.52, and
        // one at 1 stays 1, so the result cannot leave the valid range.
        fill = QColor::fromRgbF(fill.redF() * 0.96f + 0.04f, fill.greenF() * 0.96f + 0.04f,
                                fill.blueF() * 0.96f + 0.04f, fill.alphaF());
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
    const QRectF glyphBox(width() - 12 - 22, (height() - 22) / 2.0, 22, 22);
    painter.setFont(_context.font(_context.theme().text.bodyMedium.withSize(12).withWeight(700)));
    painter.setPen(_context.colors().onSurface);
    // In a very narrow row the subtraction goes below zero (a width of 40 gives 6 - 20 = -14), so
    // the box is held at zero width.
    const QRectF textBox(12, 0, std::max(0.0, glyphBox.left() - 8 - 12), height());
    // Measures with the painter's font, so setFont has to come before this line.
    const QString shown = QFontMetricsF(painter.font()).elidedText(text(), Qt::ElideRight, textBox.width());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    paintGlyph(painter, glyphBox, PGlyph::line(ownCardCollectionGlyph), 22, _context.colors().primary);
}

void CollectionRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CollectionRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace plimor

#include "moc_own_card_parts.cpp"
