/*
 * Builds the pieces of a profile card from a user's JSON record: free functions pull out the
 * accent colour, the decoration and the role names, and small widgets paint text, mutual avatars,
 * tab chips and the header. CardText measures and paints from the same laid-out lines, so the
 * height it reports matches what it draws. MutualRow and CardHeader build their texts on it.
 * CardHeader places its children by hand rather than through a layout: its constructor, setStatus
 * and resizeEvent all end in place(), which also sets the header's height.
 */
#include "ui/people/profile_card_parts.h"

#include "core/json/readers.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/round_clip.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/card_avatar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <optional>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The band's own fill: the accent at 55 %, seen where no picture covers it
// (no banner, or a banner that could not be shown), in the card's rounded
// top corners. The band and its picture each cut their own corners, the
// picture once per picture or frame, so that nothing clips the band again
// whenever a part of it (the moving art of a theme) repaints.
class CardBand : public QWidget {
public:
    CardBand(QColor fill, qreal corners, QWidget *parent) : QWidget(parent), _fill(std::move(fill)), _corners(corners)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Without a radius a plain rectangle is enough, so neither antialiasing nor a path is set
        // up.
        if (_corners <= 0) {
            painter.fillRect(rect(), _fill);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedBox(QRectF(rect()), _corners, RoundCorners::top), _fill);
    }

private:
    QColor _fill;
    qreal _corners;
};

// The bubble behind the custom status.
class CardBubble : public QWidget {
public:
    CardBubble(QColor fill, QWidget *parent) : QWidget(parent), _fill(std::move(fill)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), 9, 9);
    }

private:
    QColor _fill;
};

// place() takes these off the bubble's width to get the text's width and adds them to the text's
// height to get the bubble's: 16 px across, 10 px down.
constexpr QMargins cardBubblePadding(8, 5, 8, 5);

// An empty text counts as no number, so a bare "#" ends in the fallback colour. QChar::isDigit
// also takes decimal digits of other scripts, so a text that passes here can still fail to
// convert.
bool cardHexDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

} // namespace

QColor profileAccentColour(const User &user, const QColor &fallback)
{
    QString text = string(user.record()[u"accent_color"]);
    // Only the first "#" goes, wherever it stands; a second one stays in the text and fails the
    // digit check.
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0)
        text.remove(hash, 1);
    if (!cardHexDigits(text))
        return fallback;
    // Only the low 24 bits count: an alpha byte written in front is ignored,
    // so longer values keep their last six digits.
    bool ok = false;
    // "80FF8800" becomes FF8800. Shorter values are not expanded: "F80" reads as 0x000F80, which
    // is red 0, green 15, blue 128.
    const quint32 value = text.right(6).toUInt(&ok, 16);
    if (!ok)
        return fallback;
    return QColor::fromRgb(QRgb(0xFF000000u | (value & 0xFFFFFFu)));
}

QString cardDecorationReference(const User &user)
{
    const JsonMap decorations = object(user.record()[u"decorations"]);
    if (!decorations[u"frame"].isMissing())
        return string(decorations[u"frame"]);
    return string(decorations[u"effect"]);
}

QStringList memberRoleIds(const JsonMap &member)
{
    QStringList ids;
    for (const Json &role : member[u"roles"].toList()) {
        if (role.isMap())
            ids.append(string(role.toMap()[u"id"]));
        else
            ids.append(string(role));
    }
    return ids;
}

// Walks the server's roles rather than `ids`, which is what gives the result the server's order.
// An id without a matching role adds nothing, and an id listed twice still gives its role's name
// once.
QStringList shownRoleNames(const JsonList &guildRoles, const QStringList &ids)
{
    QStringList names;
    for (const Json &entry : guildRoles) {
        const JsonMap role = object(entry);
        if (ids.contains(string(role[u"id"])))
            names.append(string(role[u"name"]));
    }
    return names;
}

// The accessible name holds the whole text, so what the ellipsis cuts from the drawing can still
// be read there. The size policy announces height-for-width, in step with hasHeightForWidth().
CardText::CardText(PlimorContext &context, QString text, PTextStyle style, QColor colour, int maxLines,
                   qreal lineHeight, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(std::move(text)),
      _style(std::move(style)),
      _colour(std::move(colour)),
      _maxLines(maxLines),
      _lineHeight(lineHeight)
{
    setAccessibleName(_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont CardText::font() const
{
    return _context.font(_style);
}

// The distance from one line's top to the next, shared by heightForWidth() and paintEvent(). With
// a 12 px font and a factor of 1.5 it is 18, unless the font itself is taller. A font sized in
// points reports a pixel size of -1, and then the font's own height wins.
qreal CardText::lineStep() const
{
    const QFont shown = font();
    const QFontMetricsF metrics(shown);
    // A line height is a factor of the font's size, never less than the
    // font's own line.
    if (_lineHeight > 0)
        return std::max(metrics.height(), _lineHeight * shown.pixelSize());
    return metrics.lineSpacing();
}

// The font is compared along with the width, so a changed theme font lays the text out anew. Text
// and line limit are not part of the match because they stay as constructed; a setter for either
// would have to clear `_laid`.
QStringList CardText::lines(int width) const
{
    const QFont shown = font();
    for (qsizetype at = 0; at < _laid.size(); ++at)
        if (_laid[at].width == width && _laid[at].font == shown) {
            // A hit moves to the front, so the entry dropped from a full list is the one unused
            // for longest.
            if (at > 0)
                _laid.move(at, 0);
            return _laid.first().lines;
        }
    constexpr qsizetype widthsKept = 4;
    if (_laid.size() == widthsKept)
        _laid.removeLast();
    _laid.prepend(Laid{width, shown, layLines(width, shown)});
    return _laid.first().lines;
}

QStringList CardText::layLines(int width, const QFont &shown) const
{
    // A widget not yet sized may ask with width 0; the layout still gets one pixel to wrap in.
    const qreal room = std::max(1, width);
    const QFontMetricsF metrics(shown);
    QTextOption option;
    // Breaks inside a word only when the word alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QStringList paragraphs = _text.split(u'\n');
    QStringList result;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        QTextLayout layout(paragraph, shown);
        layout.setTextOption(option);
        layout.beginLayout();
        bool cut = false;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(room);
            // The last allowed line takes everything from its start to the paragraph's end, not
            // just what wrapped onto it, so that elidedText has an overflow to cut. With a limit
            // of 2 and text wrapping to three lines, the first is added as it is, and the second
            // and third are joined and elided.
            if (_maxLines > 0 && result.size() == _maxLines - 1) {
                QString rest = paragraph.mid(line.textStart()).simplified();
                // More paragraphs follow: the ellipsis says so even when
                // this one's end fits.
                if (p + 1 < paragraphs.size())
                    rest += u'…';
                result.append(metrics.elidedText(rest, Qt::ElideRight, room));
                cut = true;
                break;
            }
            result.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (paragraph.isEmpty() && !cut)
            result.append(QString());
        if (cut)
            break;
    }
    return result;
}

// Wide enough for the first paragraph on one line; longer paragraphs after it wrap at that width.
// The extra pixel keeps rounding from wrapping the first one too.
QSize CardText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int natural = int(std::ceil(metrics.horizontalAdvance(_text.section(u'\n', 0, 0)))) + 1;
    return QSize(natural, heightForWidth(natural));
}

// Width 0 lets a layout squeeze the text as far as it likes, while one line's height stays
// reserved.
QSize CardText::minimumSizeHint() const
{
    return QSize(0, int(std::ceil(lineStep())));
}

int CardText::heightForWidth(int width) const
{
    // Rounds the sum, not the single lines: three lines of 17.5 give 53, not 54.
    return int(std::ceil(lines(width).size() * lineStep()));
}

void CardText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(_colour);
    const qreal step = lineStep();
    const QFontMetricsF metrics(font());
    // Centres the font's own height within the step: a step of 18 and a height of 14 leave 2 px
    // above the text.
    const qreal lead = (step - metrics.height()) / 2;
    qreal y = 0;
    for (const QString &line : lines(width())) {
        painter.drawText(QRectF(0, y + lead, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

MutualRow::MutualRow(PlimorContext &context, const JsonList &entries, bool guilds, QWidget *parent) : QWidget(parent)
{
    _avatarCount = int(std::min<qsizetype>(shownAvatars, entries.size()));
    _box = new QWidget(this);
    _box->setObjectName(u"mutual-avatars"_s);
    // The last avatar shows whole and those before it show one step each: four need 4 * 18 + 8 =
    // 80 px, the same as 3 * 18 + 26. The 8 must change along with `avatarSize` or `step`.
    _box->setFixedSize(_avatarCount * step + 8, avatarSize);
    for (int index = 0; index < _avatarCount; ++index) {
        const JsonMap entry = object(entries[index]);
        const QString name =
            guilds ? string(entry[u"name"]) : string(entry[u"display_name"], string(entry[u"username"]));
        const QString image = string(entry[guilds ? u"icon_url" : u"avatar_url"]);
        auto *avatar = new Avatar(context, {.name = name, .imageUrl = image, .size = avatarSize}, _box);
        avatar->setGeometry(index * step, 0, avatarSize, avatarSize);
        // Each avatar overlaps the one before it by design: a stacked group.
        if (index > 0)
            markOverlay(avatar);
    }
    // Counts all the entries, not just the avatars shown: twelve entries give four avatars and
    // "12".
    _count = QString::number(entries.size());
    auto *count = new CardText(context, _count, context.theme().text.bodySmall.withSize(12), context.colors().onSurface,
                               1, 0, this);
    count->setObjectName(u"mutual-count"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(_box, 0, Qt::AlignVCenter);
    row->addWidget(count, 1, Qt::AlignVCenter);
}

CardTabChip::CardTabChip(PlimorContext &context, QString tab, QString label, bool selected,
                         std::function<void()> onPressed, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _tab(std::move(tab)),
      _label(std::move(label)),
      _selected(selected),
      _onPressed(std::move(onPressed))
{
    // Reads the member, since the parameter `tab` has already been moved from.
    setObjectName(u"card-tab-"_s + _tab);
    setAccessibleName(_label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont CardTabChip::font() const
{
    // Both sizeHint() and paintEvent() measure with this font, so a selected chip asks for the
    // width of its bold label.
    return _context.font(_context.theme().text.labelLarge.withSize(12).withWeight(_selected ? 700 : 400));
}

QSize CardTabChip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(_label))) + 20, int(std::ceil(metrics.height())) + 10);
}

void CardTabChip::press()
{
    if (_onPressed)
        _onPressed();
}

void CardTabChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ColorScheme &colours = _context.colors();
    painter.setBrush(_selected ? _context.theme().chipSelectedBackground : _context.theme().chipBackground);
    // Half a pixel in on each side keeps the antialiased edge inside the widget; half the height
    // as radius makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (hasFocus()) {
        painter.setPen(QPen(_context.theme().focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 px pen reaches 1 px to both sides of its path, so moving the path in by 1 makes
        // the ring end at the chip's edge. The radius shrinks by the same 1 to keep the curves
        // parallel.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
    painter.setFont(font());
    painter.setPen(_selected ? colours.onSurface : colours.onSurfaceVariant);
    painter.drawText(rect(), Qt::AlignCenter, _label);
}

void CardTabChip::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the chip before release does nothing.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
        press();
}

void CardTabChip::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        press();
        return;
    }
    QWidget::keyPressEvent(event);
}

// `_decoration` is read from `_user`, not from the moved-from parameter, and so relies on `_user`
// being declared before it.
CardHeader::CardHeader(PlimorContext &context, User user, Look look, QString status, QString statusText,
                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _look(std::move(look)),
      _decoration(cardDecorationReference(_user))
{
    setObjectName(u"card-header"_s);
    QColor fill = _look.accent;
    fill.setAlphaF(0.55f);
    _band = new CardBand(fill, _look.radius, this);
    _band->setObjectName(u"card-banner"_s);
    const QString bannerUrl = string(_user.record()[u"banner_url"]);
    // No radius means no rounding for the picture, matching the square band that CardBand paints
    // in that case.
    const std::optional<qreal> corners = _look.radius > 0 ? std::optional<qreal>(_look.radius) : std::nullopt;
    QWidget *picture = nullptr;
    if (!bannerUrl.isEmpty()) {
        // A banner that cannot be shown leaves the band's accent fill.
        PlimorImage::ErrorBuilder empty = [](PlimorContext &, const QString &) { return new QWidget; };
        picture = new PlimorImage(context,
                                  {.url = bannerUrl,
                                   .fit = BoxFit::cover,
                                   .errorBuilder = empty,
                                   .round = corners.has_value(),
                                   .cornerRadius = corners,
                                   .corners = RoundCorners::top},
                                  _band);
    } else {
        // The theme's banner is asked for only when the record has no banner address; without a
        // picture the accent fill is all that shows.
        picture = profileThemeBanner(context, _user.record()[u"decorations"], _band, corners);
    }
    if (picture)
        picture->setObjectName(u"card-banner-picture"_s);
    // The bubble exists only when there is text at construction, and setStatus() does not touch
    // it.
    if (!statusText.isEmpty()) {
        _bubble = new CardBubble(_look.bubble, this);
        _bubble->setObjectName(u"card-status"_s);
        _bubbleText = new CardText(context, statusText, context.theme().text.bodySmall.withSize(12),
                                   context.colors().onSurface, 2, 0, _bubble);
    }
    // Comes last because it makes the avatar and runs place(), which needs the band and the
    // bubble. Being the newest child, the avatar also stacks above both.
    setStatus(status);
}

void CardHeader::setStatus(const QString &status)
{
    // Deletes at once, so a pointer taken earlier from avatar() is dead after this call. On the
    // first call it is null, which delete accepts.
    delete _avatar;
    _avatar = new CardAvatar(_context, _user, status, _look.ring, _decoration, this);
    // A child added to a parent already on screen stays hidden until shown.
    _avatar->show();
    place();
}

void CardHeader::resizeEvent(QResizeEvent *)
{
    place();
}

void CardHeader::place()
{
    _band->setGeometry(0, 0, width(), bandHeight);
    // The band's direct children are stretched over it, so anything else put straight into the
    // band would be stretched as well.
    for (QWidget *picture : _band->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        picture->setGeometry(_band->rect());
    if (_avatar)
        _avatar->move(12, _decoration.isEmpty() ? 48 : 38);
    // This is the class constant 144, which hides QWidget::height() here.
    int bottom = height;
    if (_bubble) {
        const int left = 110;
        const int bubbleWidth = std::max(0, width() - left - 12);
        const int textWidth = std::max(1, bubbleWidth - cardBubblePadding.left() - cardBubblePadding.right());
        // Measured at the very width set below, so the bubble fits the lines that get painted. In
        // a header 300 px wide the bubble is 178 and its text 162.
        const int textHeight = _bubbleText->heightForWidth(textWidth);
        const int bubbleHeight = textHeight + cardBubblePadding.top() + cardBubblePadding.bottom();
        _bubble->setGeometry(left, 100, bubbleWidth, bubbleHeight);
        _bubbleText->setGeometry(cardBubblePadding.left(), cardBubblePadding.top(), textWidth, textHeight);
        // Text 32 px high gives a bubble of 42 and 100 + 42 + 2 = 144, just the usual height; text
        // 40 px high raises the header to 152.
        bottom = std::max(bottom, 100 + bubbleHeight + 2);
    }
    // A large text size may need more than the usual height; the bubble
    // is never cut.
    if (minimumHeight() != bottom)
        setFixedHeight(bottom);
}

} // namespace plimor

#include "moc_profile_card_parts.cpp"
