/*
 * Draws one menu row and turns pointer and keyboard input into a tap or a submenu. Widths and
 * heights come from the same text-breaking helpers that painting uses, so the space asked for and
 * the text drawn follow the same line breaks. Hover and focus events feed `updateActive()`, which
 * fades `_activeness`, and painting uses that value as the strength of the highlight. Clicks and
 * keys both end in `activate()`, which runs the row's callback or asks the enclosing `PMenuHost`
 * to open the submenu. The host is looked up at each use and may be null, so a row also works
 * outside a menu.
 */
#include "ui/kit/menus/p_menu_item.h"

#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace plimor {

namespace {

constexpr char32_t checkGlyph = 59659;
constexpr char32_t chevronGlyph = 59663;
constexpr qreal paddingX = 8;
constexpr qreal paddingY = 6;
constexpr qreal spacing = 8;
constexpr qreal leadingBox = 20;
constexpr qreal glyphSize = 18;
constexpr qreal checkSize = 18;
constexpr qreal chevronSize = 16;
constexpr qreal captionGap = 2;
constexpr std::chrono::milliseconds highlightDuration{60};

// Falls back to the main text colour when the theme gives no valid variant colour, so captions and
// muted rows still get a usable colour.
QColor secondaryText(const PlimorContext &context)
{
    const QColor variant = context.colors().onSurfaceVariant;
    return variant.isValid() ? variant : context.colors().onSurface;
}

// `text` broken into at most `maxLines` lines of `width` (no limit when
// `maxLines` is 0), the last one cut with an ellipsis when text is left over.
QStringList lines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList result;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width is kept at 1 or more, here and in the elision below, because a very narrow row
        // can leave no room for text.
        line.setLineWidth(std::max(1.0, width));
        // On the last allowed line everything still unplaced is taken, not just what the layout
        // put there, so the ellipsis appears only when the remainder is too wide. With `maxLines`
        // 2 the first line breaks normally and the second gets the rest; `simplified()` turns line
        // breaks in it into spaces, since it is drawn as a single line.
        if (maxLines > 0 && result.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            result.append(QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, std::max(1.0, width)));
            break;
        }
        result.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // Callers multiply the number of lines by a line height, so there is at least one entry and a
    // row with an empty label keeps its height.
    if (result.isEmpty())
        result.append(QString());
    return result;
}

// The two fonts with their line heights in whole pixels. Measuring and painting both take them
// from `fontsOf()`, which keeps the two in step.
struct TextFonts {
    QFont label;
    QFont caption;
    qreal labelLine;
    qreal captionLine;
};

TextFonts fontsOf(const PlimorContext &context)
{
    const PTextStyle base = context.theme().text.bodyMedium;
    TextFonts fonts{context.font(base.withSize(14).withWeight(500)), context.font(base.withSize(12).withWeight(400)), 0,
                    0};
    // Line heights 1.25 and 1.3 of the drawn size.
    fonts.labelLine = std::ceil(fonts.label.pixelSize() > 0 ? fonts.label.pixelSize() * 1.25
                                                            : QFontMetricsF(fonts.label).height() * 1.1);
    fonts.captionLine = std::ceil(fonts.caption.pixelSize() > 0 ? fonts.caption.pixelSize() * 1.3
                                                                : QFontMetricsF(fonts.caption).height() * 1.1);
    // The font's own height is the lower limit: a font taller than the chosen ratio would
    // otherwise have its lines overlap. At 14 pixels the ratio gives 17.5, rounded up to 18, and a
    // font 20 high raises that to 20.
    fonts.labelLine = std::max(fonts.labelLine, std::ceil(QFontMetricsF(fonts.label).height()));
    fonts.captionLine = std::max(fonts.captionLine, std::ceil(QFontMetricsF(fonts.caption).height()));
    return fonts;
}

} // namespace

// Whether the row can be chosen is settled here from `onTap` and `submenu`, and the focus policy
// and cursor follow from it. The leading and trailing widgets become children of the row, which
// then owns them.
PMenuItem::PMenuItem(PlimorContext &context, QString label, Options options, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _label(std::move(label)),
      _options(std::move(options))
{
    setText(_label);
    setAccessibleName(_label);
    const bool enabled = bool(_options.onTap) || bool(_options.submenu);
    setEnabled(enabled);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The button's checked state only mirrors the option. `nextCheckState()` is empty, so a click
    // does not toggle it, and the tick changes through `setTicked()`.
    if (_options.checked.has_value()) {
        setCheckable(true);
        setChecked(*_options.checked);
    }
    for (QWidget *child : {_options.leading, _options.trailing}) {
        if (!child)
            continue;
        child->setParent(this);
        // Changing a widget's parent hides it, so it has to be shown again explicitly.
        child->show();
    }
    // Presses and hover on the leading widget reach the row beneath it. The trailing widget keeps
    // its own mouse input and may be a control of its own.
    if (_options.leading)
        _options.leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    context.followTickers(&_fade);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _activeness = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &PMenuItem::activate);
    // A new appearance can bring other fonts, so the size hints are asked for again as well as the
    // colours repainted.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        updateGeometry();
        update();
    });
}

// An open submenu keeps its row lit after the pointer and focus have moved into the next level.
// The host is asked last, once hover and focus have both failed.
bool PMenuItem::active() const
{
    if (!isEnabled())
        return false;
    if (_hovered || hasFocus())
        return true;
    PMenuHost *host = PMenuHost::of(this);
    return host && host->isOpen(host->levelOf(this), this);
}

QColor PMenuItem::textColour() const
{
    // The secondary text alone is too close to the primary on the dark
    // surface: a row that cannot be chosen must look so in both themes.
    if (!isEnabled()) {
        QColor dim = _context.colors().onSurface;
        dim.setAlphaF(0.38);
        return dim;
    }
    // The first matching rule wins: destructive, then an explicit `textColor`, then muted. A
    // destructive row therefore ignores `textColor`, and a muted row returns to the primary colour
    // while it is active.
    const bool isActive = active();
    if (_options.destructive) {
        if (isActive)
            return Qt::white;
        return _context.theme().isDark() ? QColor::fromRgb(0xF2777A) : QColor::fromRgb(0xC62E39);
    }
    if (_options.textColor)
        return *_options.textColor;
    if (_options.muted && !isActive)
        return secondaryText(_context);
    return _context.colors().onSurface;
}

// The full-strength highlight; painting scales its alpha. Destructive rows keep their red even
// when `highlightColor` is set, because their active text is white.
QColor PMenuItem::backgroundColour() const
{
    if (_options.destructive)
        return QColor::fromRgb(0xD83C3E);
    return _options.highlightColor.value_or(PMenuColors::of(_context).highlight);
}

// Each part beside the text costs its width plus one gap, matching the steps taken in
// `paintEvent()`. A 200 wide row with an icon and a submenu uses 16 + 28 + 24 = 68 and leaves 132
// for text. A new part must be added here, in `placeChildren()` and in `paintEvent()`.
qreal PMenuItem::textWidth(int rowWidth) const
{
    qreal used = 2 * paddingX;
    auto part = [&used](qreal width) { used += width + spacing; };
    if (_options.leading || _options.icon)
        part(leadingBox);
    if (_options.trailing)
        part(_options.trailing->sizeHint().width());
    if (_options.checked.value_or(false))
        part(checkSize);
    if (_options.trailingIcon)
        part(glyphSize);
    if (hasSubmenu())
        part(chevronSize);
    return std::max(1.0, rowWidth - used);
}

// The height of the whole text block at `width`; the width is handed back unchanged, not measured.
// Without `wrap` the label gets one line and the caption at most two.
QSizeF PMenuItem::textSize(qreal width) const
{
    const TextFonts fonts = fontsOf(_context);
    const int labelLines = int(lines(_label, fonts.label, width, _options.wrap ? 0 : 1).size());
    qreal height = labelLines * fonts.labelLine;
    if (_options.caption) {
        const int captionLines = int(lines(*_options.caption, fonts.caption, width, _options.wrap ? 0 : 2).size());
        height += captionGap + captionLines * fonts.captionLine;
    }
    return {width, height};
}

QSize PMenuItem::sizeHint() const
{
    const TextFonts fonts = fontsOf(_context);
    qreal natural = QFontMetricsF(fonts.label).horizontalAdvance(_label);
    if (_options.caption)
        natural = std::max(natural, QFontMetricsF(fonts.caption).horizontalAdvance(*_options.caption));
    // Everything beside the text: padding, icons, check mark, chevron.
    constexpr int probe = 10000;
    // Asking for the text width of a very wide row and subtracting gives the width of everything
    // else without listing the parts again. With an icon and a submenu it is 10000 - 9932 = 68.
    const qreal around = probe - textWidth(probe);
    // One pixel to spare: the lines are broken by a text layout whose
    // widths round differently from the metrics above, and a caption
    // measured exactly would wrap at its own natural width.
    const int width = std::max(32, qCeil(natural + around) + 1);
    return {width, heightForWidth(width)};
}

QSize PMenuItem::minimumSizeHint() const
{
    return {32, _options.caption ? 44 : 32};
}

// The tallest of text, side widgets and glyph decides, plus the padding, but never less than the
// minimum. A single 18 pixel line gives 18 + 12 = 30 and is raised to 32; with a one-line caption
// of 16 it is 18 + 2 + 16 + 12 = 48.
int PMenuItem::heightForWidth(int width) const
{
    qreal height = textSize(textWidth(width)).height();
    for (QWidget *child : {_options.leading, _options.trailing})
        if (child)
            height = std::max(height, qreal(child->sizeHint().height()));
    height = std::max(height, glyphSize);
    const int minimum = _options.caption ? 44 : 32;
    return std::max(minimum, qCeil(height + 2 * paddingY));
}

// Painting reads the option while the button state is what Qt reports, so both are set. This also
// gives a tick to a row built without `checked`.
void PMenuItem::setTicked(bool ticked)
{
    _options.checked = ticked;
    setCheckable(true);
    setChecked(ticked);
    update();
}

// Adding, removing or rewrapping a caption can change the row's height, so the layout is told
// before the repaint.
void PMenuItem::setCaption(std::optional<QString> caption)
{
    _options.caption = std::move(caption);
    updateGeometry();
    update();
}

void PMenuItem::activate()
{
    if (!isEnabled())
        return;
    PMenuHost *host = PMenuHost::of(this);
    if (!hasSubmenu()) {
        if (!_options.onTap)
            return;
        // The tap may close the menu and so destroy this row: run a copy.
        const auto onTap = _options.onTap;
        // Nothing after this call may touch the row's members, since dismissing can destroy it;
        // only the local copy is used.
        if (_options.closeOnTap && host)
            host->dismiss();
        onTap();
        return;
    }
    // The last argument asks for keyboard focus in the new level, unlike the plain hover report in
    // `enterEvent()`.
    if (host)
        host->openSubmenu(host->levelOf(this), this, true);
}

void PMenuItem::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held Space acts once, while a held Return or Enter acts on each repeat. Repeats of
        // Space are still accepted so that they do not travel on to the parent. The base class is
        // bypassed, so keys do not emit `clicked`.
        if (!event->isAutoRepeat() || event->key() != Qt::Key_Space)
            activate();
        event->accept();
        return;
    default:
        break;
    }
    // The row sits in a scrolling panel, which would take the arrows: the
    // menu's keys go straight to the host.
    if (PMenuHost *host = PMenuHost::of(this); host && host->key(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

// A disabled row records the hover but does not report it to the host.
void PMenuItem::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    updateActive();
    if (PMenuHost *host = PMenuHost::of(this); host && isEnabled())
        host->hovered(host->levelOf(this), this);
    QAbstractButton::enterEvent(event);
}

void PMenuItem::leaveEvent(QEvent *event)
{
    _hovered = false;
    updateActive();
    QAbstractButton::leaveEvent(event);
}

void PMenuItem::focusInEvent(QFocusEvent *event)
{
    updateActive();
    QAbstractButton::focusInEvent(event);
}

void PMenuItem::focusOutEvent(QFocusEvent *event)
{
    updateActive();
    QAbstractButton::focusOutEvent(event);
}

// Called after each change of hover or focus; moves the highlight towards the state `active()`
// gives now.
void PMenuItem::updateActive()
{
    const qreal target = active() ? 1.0 : 0.0;
    const int duration = int(PMotion::of(_context, highlightDuration).count());
    _fade.stop();
    // With no duration or while hidden there is nothing to animate, so the value jumps straight to
    // its target.
    if (duration == 0 || !isVisible()) {
        _activeness = target;
        update();
        return;
    }
    // Starting from the current strength avoids a jump when the pointer leaves halfway through: a
    // row at 0.4 fades from 0.4 to 0.
    _fade.setStartValue(_activeness);
    _fade.setEndValue(target);
    _fade.setDuration(duration);
    _fade.start();
}

void PMenuItem::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeChildren();
}

void PMenuItem::placeChildren()
{
    const qreal h = height();
    if (_options.leading) {
        // The hint is cut to the box and centred in it: a 16 wide widget starts at 8 + (20 - 16) /
        // 2 = 10.
        const QSize hint = _options.leading->sizeHint().boundedTo(QSize(int(leadingBox), height()));
        _options.leading->setGeometry(
            QRect(QPoint(int(paddingX + (leadingBox - hint.width()) / 2), int((h - hint.height()) / 2)), hint));
    }
    if (_options.trailing) {
        // The trailing widget stands left of the check mark, icon and chevron, so their space is
        // taken off first. In a 200 wide row with a tick and a submenu its right edge is 192 - 26
        // - 24 = 142.
        qreal right = width() - paddingX;
        if (_options.checked.value_or(false))
            right -= checkSize + spacing;
        if (_options.trailingIcon)
            right -= glyphSize + spacing;
        if (hasSubmenu())
            right -= chevronSize + spacing;
        const QSize hint = _options.trailing->sizeHint().boundedTo(QSize(width(), height()));
        _options.trailing->setGeometry(QRect(QPoint(int(right - hint.width()), int((h - hint.height()) / 2)), hint));
    }
}

void PMenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool isActive = active();
    // A submenu can open or close without a hover or focus event on this row, so outside a fade
    // the strength is taken afresh from `active()`.
    if (_fade.state() != QAbstractAnimation::Running)
        _activeness = isActive ? 1.0 : 0.0;
    if (_activeness > 0) {
        QColor background = backgroundColour();
        // Scaling the colour's own alpha keeps a translucent highlight translucent at full
        // strength.
        background.setAlphaF(background.alphaF() * _activeness);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(path, background);
    }
    const QColor colour = textColour();
    const qreal h = height();
    qreal left = paddingX;
    if (_options.leading) {
        left += leadingBox + spacing;
    } else if (_options.icon) {
        paintGlyph(painter, QRectF(left, (h - leadingBox) / 2, leadingBox, leadingBox), *_options.icon, glyphSize,
                   colour);
        left += leadingBox + spacing;
    }
    // The right-hand parts are laid from the edge inwards, and `right` ends as the limit of the
    // text. The order must match `placeChildren()`.
    qreal right = width() - paddingX;
    if (hasSubmenu()) {
        paintGlyph(painter, QRectF(right - chevronSize, (h - chevronSize) / 2, chevronSize, chevronSize),
                   PGlyph::line(chevronGlyph), chevronSize, colour);
        right -= chevronSize + spacing;
    }
    if (_options.trailingIcon) {
        paintGlyph(painter, QRectF(right - glyphSize, (h - glyphSize) / 2, glyphSize, glyphSize),
                   *_options.trailingIcon, glyphSize, colour);
        right -= glyphSize + spacing;
    }
    if (_options.checked.value_or(false)) {
        const QColor primary = _context.colors().primary;
        const QRectF circle(right - checkSize, (h - checkSize) / 2, checkSize, checkSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
        painter.drawEllipse(circle);
        // Black or white is picked by the lightness of the primary colour so the mark stands out
        // on the circle.
        const QColor mark = primary.lightnessF() < 0.5 ? Qt::white : Qt::black;
        paintGlyph(painter, circle, PGlyph::line(checkGlyph), 12, mark);
        right -= checkSize + spacing;
    }
    if (_options.trailing)
        right -= _options.trailing->width() + spacing;

    const TextFonts fonts = fontsOf(_context);
    const qreal textWidthNow = std::max(1.0, right + spacing - left - spacing);
    // Measured at the same width and line limits as the drawing below, so the label and caption
    // are centred as one block.
    const QSizeF text = textSize(textWidthNow);
    qreal y = (h - text.height()) / 2;
    painter.setPen(colour);
    painter.setFont(fonts.label);
    for (const QString &line : lines(_label, fonts.label, textWidthNow, _options.wrap ? 0 : 1)) {
        painter.drawText(QRectF(left, y, textWidthNow, fonts.labelLine), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fonts.labelLine;
    }
    if (_options.caption) {
        y += captionGap;
        // A disabled row dims its caption like its label, and an active destructive row needs
        // white on red.
        painter.setPen(!isEnabled()                       ? colour
                       : _options.destructive && isActive ? QColor(Qt::white)
                                                          : secondaryText(_context));
        painter.setFont(fonts.caption);
        for (const QString &line : lines(*_options.caption, fonts.caption, textWidthNow, _options.wrap ? 0 : 2)) {
            painter.drawText(QRectF(left, y, textWidthNow, fonts.captionLine), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += fonts.captionLine;
        }
    }
}

} // namespace plimor

#include "moc_p_menu_item.cpp"
