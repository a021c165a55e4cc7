/*
 * Chooses and draws the end mark of a sidebar row, and lays out and paints the row itself.
 * sidebarMark() turns a channel and its read state into one mark; a NavRow then holds that mark in
 * its options next to the icon and label. labelRect() is the centre of the layout: it subtracts
 * markWidth() from the row, and both the row's height and the painting start from its result.
 * Because of that, markWidth() and paintEvent() have to agree on the size of each mark. A trailing
 * child view is owned by the row and placed again on resize, on a change of appearance and in
 * setMarks().
 */
#include "ui/shell/sidebar/nav_row.h"

#include "core/json/readers.h"
#include "state/chat/unread_state.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/voice/voice_occupancy.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t navRowDotGlyph = 59665;
constexpr qreal navRowLabelSize = 16.07142857142857;
constexpr qreal navRowIconSize = 20;

// A number the service sent, in the form it sent it: 120 stays "120".
QString navRowCountText(const Json &count)
{
    // A whole number held as a fraction, such as 120.0, is written without its decimals, while 2.5
    // goes on to string() below. The finite check comes first because infinity equals its own
    // trunc() and would reach the integer conversion.
    if (count.isFractional() && std::isfinite(count.toNumber()) && count.toNumber() == std::trunc(count.toNumber()))
        return QString::number(truncatedToInteger(count.toNumber()));
    return string(count);
}

// Badges made at a fixed size give no size hint.
QSize navRowTrailingSize(const QWidget *trailing)
{
    const QSize hint = trailing->sizeHint();
    return hint.isValid() ? hint : trailing->size();
}

} // namespace

// The order of the tests is the priority. A voice channel with mentions shows the badge in the
// narrow layout but its occupancy in the wide one, since the voice test stands before the mention
// pill.
SidebarMark sidebarMark(const Channel &channel, const ReadState &readState, bool narrow, int members)
{
    const JsonMap &record = channel.record();
    const Json &mentions = readState.mentionCount;
    // A count that is missing or not a number is treated as zero, so it gives neither badge nor
    // pill.
    const double mentionCount = mentions.isNumber() ? mentions.toNumber() : 0;
    // Limited before the cast, because converting a double beyond the range of int is undefined:
    // 3e9 becomes 1000000000.
    if (narrow && mentionCount > 0)
        return {SidebarMark::Kind::countBadge, {}, int(std::min<double>(mentionCount, 1e9))};
    if (channel.voice())
        return {SidebarMark::Kind::occupancy, voiceOccupancy(members, record[u"user_limit"]), 0};
    if (mentionCount > 0)
        return {SidebarMark::Kind::mentions, navRowCountText(mentions), 0};
    // A narrow row gets no dot; labelFont() shows unread there with weight 700 instead.
    if (readState.unread && !narrow)
        return {SidebarMark::Kind::unreadDot, {}, 0};
    return {};
}

NavRow::NavRow(PlimorContext &context, Options options, Action onTap, QWidget *parent)
    : PControl(context, std::move(onTap), parent),
      _options(std::move(options))
{
    setAccessibleName(_options.label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Taking the view as a child also makes the row its owner.
    if (_options.trailing)
        _options.trailing->setParent(this);
}

qreal NavRow::scale() const
{
    return PDesktopMetrics::scale(context());
}

QFont NavRow::labelFont() const
{
    const PTextStyle &base = context().theme().text.bodyLarge;
    int weight = 500;
    if (_options.narrow)
        weight = _options.selected || _options.unread ? 700 : 400;
    return context().font(base.withSize(navRowLabelSize).withWeight(weight));
}

QColor NavRow::labelColour() const
{
    const ColorScheme &colors = context().colors();
    return _options.selected || _options.unread ? colors.onSurface : colors.onSurfaceVariant;
}

// The width kept free at the row's end, gap included. Each case repeats the measurements
// paintEvent() uses, so a font or padding changed in one place must change in the other, or the
// label runs under the mark. At scale 1 a mention text 5 wide needs max(18, 17) + 6 = 24, and one
// 10 wide needs 22 + 6 = 28.
int NavRow::markWidth() const
{
    const qreal s = scale();
    if (_options.trailing)
        return navRowTrailingSize(_options.trailing).width() + int(std::ceil(6 * s));
    switch (_options.mark.kind) {
    case SidebarMark::Kind::none:
    case SidebarMark::Kind::countBadge:
        return 0;
    case SidebarMark::Kind::unreadDot:
        return int(std::ceil(12 * s));
    case SidebarMark::Kind::occupancy: {
        const QFontMetricsF metrics(context().font(context().theme().text.bodySmall.withSize(12)));
        return int(std::ceil(metrics.horizontalAdvance(_options.mark.text) + 6 * s));
    }
    case SidebarMark::Kind::mentions: {
        const QFontMetricsF metrics(context().font(context().theme().text.labelSmall.withSize(11).withWeight(700)));
        return int(std::ceil(std::max(18.0, metrics.horizontalAdvance(_options.mark.text) + 12) + 6 * s));
    }
    }
    return 0;
}

// At scale 1 the label starts at 9 + 20 + 9 = 38. A row 230 wide without a mark leaves it 183, and
// with the unread dot's 12 it leaves 171. A row too narrow for its mark gives a width of zero, not
// a negative one.
QRectF NavRow::labelRect(int width) const
{
    const qreal s = scale();
    const qreal left = 9 * s + navRowIconSize * s + 9;
    const qreal right = width - 9 * s - markWidth();
    const QFontMetricsF metrics(labelFont());
    const qreal lineHeight = std::ceil(metrics.height());
    qreal height = lineHeight;
    if (_options.wrap) {
        // The height of 1e6 lets the text wrap without a limit, and the width of at least 1 keeps
        // the rectangle usable in very narrow rows.
        const QRectF bounds =
            metrics.boundingRect(QRectF(0, 0, std::max(1.0, right - left), 1e6), Qt::TextWordWrap, _options.label);
        height = std::max(lineHeight, std::ceil(bounds.height()));
    }
    return QRectF(left, 6 * s, std::max(0.0, right - left), height);
}

// The taller of label and trailing view decides, each with 6 above and below, but never under 32
// times the scale. At scale 1 a 19 high label gives 31 and so 32; a 24 high badge next to it
// raises the row to 36.
int NavRow::heightForWidth(int width) const
{
    const qreal s = scale();
    const QRectF label = labelRect(width);
    qreal height = label.height() + 12 * s;
    if (_options.trailing)
        height = std::max<qreal>(height, navRowTrailingSize(_options.trailing).height() + 12 * s);
    return int(std::ceil(std::max(32 * s, height)));
}

QSize NavRow::sizeHint() const
{
    // A nominal width only; a layout that honours height for width asks again with the real one.
    const int width = 230;
    return {width, heightForWidth(width)};
}

QSize NavRow::minimumSizeHint() const
{
    return {int(std::ceil(60 * scale())), heightForWidth(230)};
}

// Leaving out `trailing` removes the present badge, so a caller that wants to keep it must pass
// the same pointer again.
void NavRow::setMarks(bool unread, SidebarMark mark, QWidget *trailing)
{
    const bool sameTrailing = trailing == _options.trailing;
    if (unread == _options.unread && mark == _options.mark && sameTrailing)
        return;
    _options.unread = unread;
    _options.mark = std::move(mark);
    if (!sameTrailing) {
        // The old view is deleted at once; pointers to it that callers kept are invalid from here
        // on.
        delete _options.trailing;
        _options.trailing = trailing;
        if (trailing) {
            trailing->setParent(this);
            // Qt hides a widget when its parent changes, and a row already on screen does not show
            // a later child by itself.
            trailing->show();
        }
    }
    placeTrailing();
    update();
}

// At scale 1 a badge of 20 by 16 in a row of 230 by 32 lands at x 201 and y 8.
void NavRow::placeTrailing()
{
    if (!_options.trailing)
        return;
    const QSize size = navRowTrailingSize(_options.trailing);
    const int right = int(std::round(9 * scale()));
    _options.trailing->setGeometry(width() - right - size.width(), (height() - size.height()) / 2, size.width(),
                                   size.height());
}

void NavRow::resizeEvent(QResizeEvent *event)
{
    PControl::resizeEvent(event);
    placeTrailing();
}

void NavRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    Q_EMIT approached();
    PControl::enterEvent(event);
}

void NavRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    PControl::leaveEvent(event);
}

void NavRow::focusInEvent(QFocusEvent *event)
{
    Q_EMIT approached();
    PControl::focusInEvent(event);
}

void NavRow::appearanceChanged()
{
    // The end margin follows the scale, which can change without the row being resized.
    placeTrailing();
    PControl::appearanceChanged();
}

void NavRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PlimorContext &plimor = context();
    const ColorScheme &colors = plimor.colors();
    const qreal s = scale();
    const QRectF body = QRectF(rect());

    // Selection is tested before hover in both layouts, so a selected row keeps its fill under the
    // pointer.
    QColor fill = Qt::transparent;
    if (_options.narrow) {
        if (_options.selected)
            fill = withOpacity(colors.primary, 0.10);
        else if (_hovered || isDown())
            fill = stateLayer(colors.onSurface, _hovered, isDown());
    } else if (_options.selected) {
        fill = plimor.surfaces().accentContainer;
    } else if (_hovered || isDown()) {
        fill = plimor.surfaces().highest;
    }
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(body, 6, 6);
        painter.fillPath(path, fill);
    }

    const QRectF label = labelRect(width());
    // Centred on the label, not on the row, so the icon stays level with the text.
    const QRectF iconBox(9 * s, label.center().y() - navRowIconSize * s / 2, navRowIconSize * s, navRowIconSize * s);
    if (_options.icon.isValid())
        paintGlyph(painter, iconBox, _options.icon, navRowIconSize * s,
                   _options.selected ? colors.primary : colors.onSurfaceVariant);

    painter.setFont(labelFont());
    painter.setPen(labelColour());
    if (_options.wrap) {
        painter.drawText(label, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, _options.label);
    } else {
        const QString shown = QFontMetricsF(painter.font()).elidedText(_options.label, Qt::ElideRight, label.width());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

    // The same end margin that labelRect() subtracts.
    const qreal right = body.right() - 9 * s;
    switch (_options.mark.kind) {
    case SidebarMark::Kind::unreadDot: {
        const QRectF dot(right - 5, body.center().y() - 2.5, 5, 5);
        paintGlyph(painter, dot, PGlyph::line(navRowDotGlyph), 5, colors.onSurface);
        break;
    }
    case SidebarMark::Kind::occupancy: {
        painter.setFont(plimor.font(plimor.theme().text.bodySmall.withSize(12)));
        painter.setPen(colors.onSurfaceVariant);
        // The space between the label and the margin is what markWidth() reserved, so
        // right-aligned text fits without touching the label.
        painter.drawText(QRectF(label.right(), 0, right - label.right(), body.height()),
                         Qt::AlignRight | Qt::AlignVCenter, _options.mark.text);
        break;
    }
    case SidebarMark::Kind::mentions: {
        const QFont font = plimor.font(plimor.theme().text.labelSmall.withSize(11).withWeight(700));
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(_options.mark.text);
        // At least as wide as it is high, which makes a short count a circle of 18 and a longer
        // one a pill.
        const qreal pillWidth = std::max(18.0, textWidth + 12);
        const QRectF pill(right - pillWidth, body.center().y() - 9, pillWidth, 18);
        QPainterPath path;
        path.addRoundedRect(pill, 9, 9);
        painter.fillPath(path, colors.errorContainer);
        painter.setFont(font);
        painter.setPen(colors.onErrorContainer);
        painter.drawText(pill, Qt::AlignCenter, _options.mark.text);
        break;
    }
    // The count badge is drawn by a trailing view, so nothing is painted for it here and
    // markWidth() reserves nothing for its kind.
    case SidebarMark::Kind::none:
    case SidebarMark::Kind::countBadge:
        break;
    }
    if (hasFocus())
        paintFocusRing(painter, this, body, 6, plimor);
}

} // namespace plimor

#include "moc_nav_row.cpp"
