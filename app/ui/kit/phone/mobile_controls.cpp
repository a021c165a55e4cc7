/*
 * Provides hand-painted phone controls: a surface that shrinks under a press, an icon button built
 * on it, a search field and a thought bubble. The pressable turns its button signals into a tween
 * whose steps go through setScale, which shows the shrinking with a graphics effect and so leaves
 * layout and hit testing alone. The search field picks one of two forms in its constructor and
 * paints itself only in the editable one. The bubble's size hints, hit area and painting rest on
 * the same text measuring, so their padding numbers have to agree.
 */
#include "ui/kit/phone/mobile_controls.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

namespace plimor {

namespace {

constexpr std::chrono::milliseconds pressDuration(100);

// Draws the control and its children scaled about the centre; input and
// geometry stay as they are.
class ScaleEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setScale(qreal scale)
    {
        _scale = scale;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        // The offset says where the unpadded picture stood, so drawing it there under the scaled
        // painter lines it up with the control.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const QPointF centre = boundingRect().center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the centre to the origin and back keeps it in place while scaling: at 0.94 a
        // control 100 wide is drawn from 3 to 97.
        painter->translate(centre);
        painter->scale(_scale, _scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal _scale = 1;
};

PTextStyle controlTextStyle(const PlimorContext &context, qreal size, int weight = 400)
{
    PTextStyle style = context.theme().text.bodyLarge;
    style.size = size;
    style.weight = weight;
    style.letterSpacing = 0;
    return style;
}

// The glyph and the hint of the read-only search field, centred together;
// the hint shrinks to the room that is left.
class SearchHint : public QWidget {
public:
    SearchHint(PlimorContext &context, QString hint) : _context(context), _hint(std::move(hint))
    {
        // Presses go straight to the pressable that holds this hint.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor muted = _context.colors().onSurfaceVariant;
        const QFont font = _context.font(controlTextStyle(_context, 16));
        const QFontMetricsF metrics(font);
        // Taken off are 12 of padding on each side, the 22 wide glyph and the gap of 8; a field
        // 240 wide leaves 186. The lower bound keeps a very narrow field from asking for a
        // negative width.
        const qreal room = std::max<qreal>(0, width() - 24 - 22 - 8);
        const QString shown = metrics.elidedText(_hint, Qt::ElideRight, room);
        // Glyph, gap and text are centred as one group. In a field 240 wide, a text of 100 puts
        // the glyph at 55 and the text at 85, which is the left + 30 below.
        const qreal left = (width() - (22 + 8 + metrics.horizontalAdvance(shown))) / 2;
        paintGlyph(painter, QRectF(left, (height() - 22) / 2.0, 22, 22), PGlyph::fill(MobileSearchField::searchGlyph),
                   22, muted);
        painter.setFont(font);
        painter.setPen(muted);
        painter.drawText(QRectF(left + 30, 0, width() - left - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    PlimorContext &_context;
    QString _hint;
};

} // namespace

MobilePressable::MobilePressable(PlimorContext &context, QWidget *child, Action onTap, qreal radius,
                                 std::optional<QColor> color, QWidget *parent)
    : PControl(context, std::move(onTap), parent),
      _radius(radius),
      _color(color)
{
    // Adding the child to the layout makes this widget its parent and so its owner. Without a
    // child the subclass paints its own content.
    if (child) {
        auto *box = new QHBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(child);
    }
    // Qt also emits these when a held pointer leaves the button and comes back, so the surface
    // grows again while the finger is off it.
    connect(this, &QAbstractButton::pressed, this, [this] { setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { setPressed(false); });
}

MobilePressable::~MobilePressable() = default;

QColor MobilePressable::fill() const
{
    return _color.value_or(context().surfaces().highest);
}

void MobilePressable::setPressed(bool pressed)
{
    _pressed = pressed;
    update();
    // With animations off the surface keeps its size: a jump to 94 % and
    // back would be motion all the same.
    if (context().animationsDisabled()) {
        setScale(1);
        return;
    }
    // The tween starts from the scale shown now, not from an end value: a release at 0.97 grows
    // back from 0.97 without a jump.
    const qreal from = _scale;
    const qreal to = pressed ? pressedScale : 1.0;
    // The earlier tween goes first, so two of them don't drive the scale at once. On the first
    // press this deletes null, which does nothing.
    delete _tween;
    _tween = new ClockTween(
        PMotion::of(context(), pressDuration), QEasingCurve(QEasingCurve::Linear),
        [this, from, to](qreal t) { setScale(from + (to - from) * t); }, {}, this);
    _tween->followTickers(context());
    _tween->start();
}

void MobilePressable::setScale(qreal scale)
{
    _scale = scale;
    // Back at full size the effect is removed rather than drawn at 1, so a resting control paints
    // directly instead of through a pixmap. Qt deletes the effect it replaces, which is why the
    // code below asks for the current one each time instead of keeping a pointer.
    if (qFuzzyCompare(scale, 1.0)) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = dynamic_cast<ScaleEffect *>(graphicsEffect());
    if (!effect) {
        effect = new ScaleEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setScale(scale);
}

// Takes a painter that is already open, so a subclass can draw the surface and then its own
// content in a single paint event, as MobileCompactButton does.
void MobilePressable::paintSurface(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body(rect());
    QPainterPath path;
    path.addRoundedRect(body, _radius, _radius);
    painter.fillPath(path, fill());
    // The press colour goes over the fill, and the focus ring comes last so that neither covers
    // it.
    if (_pressed)
        painter.fillPath(path, context().surfaces().accentContainer);
    paintFocusRing(painter, this, body, _radius, context());
}

void MobilePressable::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurface(painter);
}

// The colour is for the icon, not the surface, so the base class gets none and keeps its default
// fill. A round button takes half its size as the radius: 36 gives 18.
MobileCompactButton::MobileCompactButton(PlimorContext &context, PGlyph icon, QString label, Action onTap, qreal size,
                                         bool circular, std::optional<QColor> color, QWidget *parent)
    : MobilePressable(context, nullptr, std::move(onTap), circular ? size / 2 : 10, std::nullopt, parent),
      _icon(std::move(icon)),
      _size(size),
      _color(color)
{
    setAccessibleName(label);
    setToolTip(label);
    setFixedSize(QSizeF(size, size).toSize());
}

QColor MobileCompactButton::iconColor() const
{
    // Without an action the muted colour wins, even over a colour passed to the constructor.
    if (!onPressed())
        return context().colors().onSurfaceVariant;
    if (_color)
        return mobileColorInk(context(), *_color);
    return context().theme().iconColor;
}

QSize MobileCompactButton::sizeHint() const
{
    return QSizeF(_size, _size).toSize();
}

void MobileCompactButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurface(painter);
    paintGlyph(painter, QRectF(rect()), _icon, iconSize, iconColor());
}

MobileSearchField::MobileSearchField(PlimorContext &context, QString hint, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _hint(std::move(hint)),
      _options(std::move(options))
{
    setObjectName(QStringLiteral("mobile-search-field"));
    setFixedHeight(qCeil(_options.height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (_options.readOnly) {
        // The whole field is one button that reads as the hint; the glyph and
        // the hint stay above its press highlight.
        auto *label = new SearchHint(context, _hint);
        auto *button = new MobilePressable(context, label, _options.onTap, 12, {}, this);
        button->setObjectName(QStringLiteral("mobile-search-button"));
        button->setAccessibleName(_hint);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto *box = new QHBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(button);
        // The read-only form ends here: a controller or onChanged given along with it is not used.
        return;
    }
    // Either way the edit becomes a child of this field and is deleted with it, so a controller
    // passed in changes owner.
    _edit = _options.controller ? _options.controller : new QLineEdit;
    _edit->setParent(this);
    _edit->setFrame(false);
    _edit->setPlaceholderText(_hint);
    _edit->setAccessibleName(_hint);
    _edit->setFont(context.font(controlTextStyle(context, 16)));
    _edit->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = _edit->palette();
    // A clear base lets the rounded fill from paintEvent show behind the text.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, context.colors().onSurface);
    palette.setColor(QPalette::PlaceholderText, context.colors().onSurfaceVariant);
    _edit->setPalette(palette);
    // textChanged also fires when code sets the text, so onChanged hears those changes as well as
    // typing.
    if (_options.onChanged)
        connect(_edit, &QLineEdit::textChanged, this, [this](const QString &text) { _options.onChanged(text); });
    auto *row = new QHBoxLayout(this);
    // The glyph sits in a slot of its own before the text.
    row->setContentsMargins(12 + 22 + 8, contentPadding(), 12, contentPadding());
    row->addWidget(_edit);
    // Focus given to the field itself lands in the edit.
    setFocusProxy(_edit);
}

int MobileSearchField::contentPadding() const
{
    // The default height of 44 gets 12 above and below, leaving 20 for the text; a height of 40
    // gets 8 and leaves 24.
    return _options.height > 40 ? 12 : 8;
}

QSize MobileSearchField::sizeHint() const
{
    return {240, qCeil(_options.height)};
}

void MobileSearchField::paintEvent(QPaintEvent *)
{
    // The read-only form is painted by its button.
    if (_options.readOnly)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorSurfaces &surfaces = _context.surfaces();
    painter.setPen(QPen(surfaces.outlineVariant, 1));
    painter.setBrush(surfaces.input);
    // The inset of half a pixel puts the 1 wide outline on pixel centres, so it is neither blurred
    // nor cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // The glyph runs from 12 to 34; with the gap of 8 the text starts at 42, the left margin set
    // in the constructor.
    paintGlyph(painter, QRectF(12, (height() - 22) / 2.0, 22, 22), PGlyph::fill(searchGlyph), 22,
               _context.colors().onSurfaceVariant);
}

MobileThoughtBubble::MobileThoughtBubble(PlimorContext &context, QString text, Action onTap, QWidget *parent)
    : PControl(context, std::move(onTap), parent),
      _text(std::move(text))
{
    setAccessibleName(shownText());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text wraps to one or two lines depending on the width, so layouts have to ask for the
    // height through heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The accessible name is a stored copy, and the default prompt is a translation, so the name
    // is set afresh here.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] { setAccessibleName(shownText()); });
}

QString MobileThoughtBubble::shownText() const
{
    return _text.isEmpty() ? context().t(QStringLiteral("gameItemPrompt")) : _text;
}

QFont MobileThoughtBubble::textFont() const
{
    PTextStyle style = controlTextStyle(context(), 16);
    style.italic = true;
    return context().font(style);
}

qreal MobileThoughtBubble::naturalBubbleWidth() const
{
    // The padding is 12 + 16 + 6 + 12 = 46: left edge, glyph, gap and right edge. The extra 1 is
    // slack so that a text that just fits isn't wrapped by rounding; a text 100 wide gives 147.
    return 12 + 16 + 6 + QFontMetricsF(textFont()).horizontalAdvance(shownText()) + 12 + 1;
}

QStringList MobileThoughtBubble::lines(qreal width) const
{
    // At most two lines; the second ends in an ellipsis when text is left.
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    const QString text = shownText();
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList result;
    // createLine returns an invalid line once the text is used up, so a short text leaves the loop
    // with one line.
    while (result.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A bubble narrower than its padding passes a negative width; the layout still gets at
        // least 1.
        line.setLineWidth(std::max<qreal>(1, width));
        if (result.size() == 1) {
            // All the remaining text is handed over, not just what the layout put on this line;
            // otherwise nothing would be too long and no ellipsis would appear.
            result << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        result << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

QRectF MobileThoughtBubble::bubbleRect() const
{
    // The bubble fits its text until the widget runs out of room. In a widget 200 wide, a natural
    // width of 300 is cut to 188, which leaves 142 for the text.
    const qreal width = std::min<qreal>(naturalBubbleWidth(), this->width() - dotsGutter);
    const qreal textWidth = width - 12 - 16 - 6 - 12;
    const qreal lineHeight = QFontMetricsF(textFont()).height();
    // The text block is never lower than the 16 high glyph; the 20 is 10 of padding above and
    // below.
    const qreal height = std::max<qreal>(16, lines(textWidth).size() * lineHeight) + 20;
    return {qreal(dotsGutter), 0, std::max<qreal>(0, width), height};
}

QSize MobileThoughtBubble::sizeHint() const
{
    const qreal width = naturalBubbleWidth() + dotsGutter;
    return {qCeil(width), heightForWidth(qCeil(width))};
}

QSize MobileThoughtBubble::minimumSizeHint() const
{
    // At this width of 132 the bubble is 120 wide and has 74 for the text.
    return {dotsGutter + 120, heightForWidth(dotsGutter + 120)};
}

// Repeats the sums of bubbleRect for the width asked about, because a layout asks before the
// widget has that width. A change of padding in one must be made in the other, or the text is
// measured and painted differently.
int MobileThoughtBubble::heightForWidth(int width) const
{
    const qreal bubble = std::min<qreal>(naturalBubbleWidth(), width - dotsGutter);
    const qreal lineHeight = QFontMetricsF(textFont()).height();
    const qreal textHeight = std::max<qreal>(16, lines(bubble - 46).size() * lineHeight);
    // The lower dot reaches 42 below the bubble's top.
    return qCeil(std::max<qreal>(textHeight + 20, 42));
}

bool MobileThoughtBubble::hitButton(const QPoint &pos) const
{
    // Presses on the gutter, the dots or any space under the bubble don't count as taps.
    return bubbleRect().contains(pos);
}

void MobileThoughtBubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = context().surfaces().highest;
    const QRectF bubble = bubbleRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The dots are painted before the bubble, which covers the part of the larger one that reaches
    // under it. With the bubble at 12, the larger spans 7 to 23 across and the smaller 0 to 10,
    // inside the gutter.
    painter.drawEllipse(QRectF(bubble.left() - 5, 20, 16, 16));
    painter.drawEllipse(QRectF(bubble.left() - 12, 32, 10, 10));
    QPainterPath path;
    path.addRoundedRect(bubble, 24, 24);
    painter.fillPath(path, fill);
    if (isDown())
        painter.fillPath(path, stateLayer(context().colors().onSurface, false, true));
    paintFocusRing(painter, this, bubble, 24, context());
    const QColor ink = context().colors().onSurface;
    const QStringList shown = lines(bubble.width() - 46);
    const qreal lineHeight = QFontMetricsF(textFont()).height();
    const qreal top = bubble.top() + 10;
    paintGlyph(painter,
               QRectF(bubble.left() + 12, top + (std::min<qreal>(lineHeight, bubble.height()) - 16) / 2, 16, 16),
               PGlyph::fill(promptGlyph), 16, ink);
    painter.setFont(textFont());
    painter.setPen(ink);
    // Breaking and eliding are already done, so each line gets its own box. The text starts at 12
    // + 16 + 6 = 34.
    for (int i = 0; i < shown.size(); ++i)
        painter.drawText(QRectF(bubble.left() + 34, top + i * lineHeight, bubble.width() - 46, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, shown[i]);
}

} // namespace plimor

#include "moc_mobile_controls.cpp"
