/*
 * Assembles the phone header in one pass from the constructor, top to bottom: banner, title block,
 * fan community label and action row. The builder methods read the server copy in _guild and
 * return widgets that the constructor puts into its layouts. Nothing here updates those widgets
 * later, so a changed server record shows only in a newly made header. Presses leave through
 * callbacks, which either open a page in the navigation state or start a sheet or dialog as a
 * background coroutine.
 */
#include "ui/servers/mobile_server_header.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/invites/invite_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t headerTitleChevronGlyph = 59662;
// The person with a plus and the calendar of the line font, as the wide
// sidebar's invite and events buttons draw them: in the filled font's
// numbering 59730 is a camera and 59739 a refresh arrow.
constexpr char32_t headerInviteGlyph = 59733;
constexpr char32_t headerEventsGlyph = 59657;
// Shared by the title's chevron and the square buttons, so changing it resizes both.
constexpr qreal headerIconSize = 22;

// The banner's strip: its picture fills it, rounded only at the top, where
// the header's box begins.
class TopRoundedStrip : public QWidget {
public:
    TopRoundedStrip(QWidget *child, int height) : _child(child)
    {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Parenting hands the child's lifetime to the strip. No layout is installed, so the
        // child's size comes from resizeEvent alone.
        child->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override { _child->setGeometry(rect()); }

private:
    QWidget *_child;
};

} // namespace

// _guild and _previewVoice must be filled before the body runs, because banner(), titleBlock() and
// actionRow() read the members and not the parameters, which have been moved from.
MobileServerHeader::MobileServerHeader(PlimorContext &context, Guild guild, VoicePreviewOpener previewVoice,
                                       QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guild(std::move(guild)),
      _previewVoice(std::move(previewVoice))
{
    setObjectName(u"mobile-server-header"_s);
    auto *column = new QVBoxLayout(this);
    // No side or top margin here, so the banner reaches the header's edges; the inset of 16
    // belongs to the body layout below it.
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    if (QWidget *strip = banner())
        column->addWidget(strip);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 0);
    body->setSpacing(6);
    body->addWidget(titleBlock());
    if (_guild.fanCommunity()) {
        QLabel *fan = plainLabel(_context, _context.t(u"fanCommunity"_s), _context.theme().text.labelSmall,
                                 _context.colors().secondary);
        fan->setObjectName(u"mobile-server-fan-community"_s);
        body->addWidget(fan);
    }
    // Adds to the column's own spacing of 6, so the buttons sit 10 pixels below the block above
    // them.
    body->addSpacing(4);
    body->addWidget(actionRow());
    column->addLayout(body);
}

// Returns null when the record's "banner_url" reads as empty, and the constructor then starts the
// column with the title, leaving no blank strip.
QWidget *MobileServerHeader::banner()
{
    const QString url = string(_guild.record()[u"banner_url"]);
    if (url.isEmpty())
        return nullptr;
    // Both colours are worked out now and captured by value, since the painter callback runs after
    // this method has returned.
    const QColor from = [this] {
        QColor colour = _context.colors().secondary;
        colour.setAlphaF(0.25);
        return colour;
    }();
    const QColor to = _context.surfaces().low;
    // The gradient lies under the picture: it is what shows while the
    // picture loads, or when it cannot.
    const RoundedPicture::Painter gradient = [from, to](QPainter &painter, const QRectF &box) {
        // The flat fill has to come first: the wash starts at a quarter opacity, and without a
        // ground under it whatever lies behind the picture would show through at the top.
        painter.fillRect(box, to);
        QLinearGradient wash(box.topLeft(), box.bottomLeft());
        wash.setColorAt(0, from);
        wash.setColorAt(1, to);
        painter.fillRect(box, wash);
    };
    auto *picture = new RoundedPicture(_context, url, bannerRadius, gradient);
    picture->setObjectName(u"mobile-server-banner-picture"_s);
    picture->setSquareBottom(true);
    // The strip sizes a single child, so for an official server that child is the badge wrapped
    // around the picture, otherwise the picture itself.
    QWidget *shown = picture;
    if (_guild.verifiedOfficial())
        shown = new OfficialBannerBadge(_context, _context.t(u"officialCommunity"_s), picture, true);
    auto *strip = new TopRoundedStrip(shown, bannerHeight);
    strip->setObjectName(u"mobile-server-banner"_s);
    return strip;
}

// Joins the parts that exist, so the separator appears only with a count: with English words a
// "member_count" of 1234 gives "1234 members • community", a missing one just "community". A count
// of 0 is still a number and is shown.
QString MobileServerHeader::subtitle(const PlimorContext &context, const Guild &guild)
{
    QStringList parts;
    const Json count = guild.record()[u"member_count"];
    if (count.isNumber())
        parts << QString::number(truncatedToInteger(count.toNumber())) + u' ' + context.t(u"members"_s);
    parts << context.t(u"community"_s);
    return parts.join(u" • "_s);
}

QWidget *MobileServerHeader::titleBlock()
{
    const ColorScheme &colours = _context.colors();
    const PTextStyle nameStyle = _context.theme().text.titleLarge.withSize(21).withWeight(700);
    auto *name = new OfficialGuildName(_context, _guild.name(), _context.t(u"officialCommunity"_s),
                                       _guild.verifiedOfficial(), nameStyle, 2);
    name->setObjectName(u"mobile-server-name"_s);
    auto *chevron = new GlyphView(PGlyph::fill(headerTitleChevronGlyph), headerIconSize, colours.onSurfaceVariant);
    QLabel *line =
        plainLabel(_context, subtitle(_context, _guild), _context.theme().text.bodySmall, colours.onSurfaceVariant);
    line->setObjectName(u"mobile-server-subtitle"_s);
    line->setWordWrap(true);
    // The name keeps to its own width, so that the chevron follows it.
    auto *nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(4);
    nameRow->addWidget(name, 0, Qt::AlignLeft | Qt::AlignVCenter);
    nameRow->addWidget(chevron, 0, Qt::AlignVCenter);
    // Takes up the width left over, which keeps the name and chevron together at the left.
    nameRow->addStretch(1);
    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(4, 4, 4, 4);
    contentColumn->setSpacing(2);
    contentColumn->addLayout(nameRow);
    contentColumn->addWidget(line);
    // Turns null once the header is destroyed, so a late press returns early instead of reading
    // _guild and _previewVoice from a dead object.
    QPointer<MobileServerHeader> self(this);
    PlimorContext *plimor = &_context;
    auto *title = new MobilePressable(
        _context, content,
        [self, plimor] {
            if (!self)
                return;
            runInBackground(showMobileServerDirectory(self.data(), plimor, self->_guild, false, self->_previewVoice),
                            u"server guide"_s);
        },
        12, QColor(Qt::transparent));
    title->setObjectName(u"mobile-server-title"_s);
    // The pressable holds several child widgets, so it is given the server's name as the one name
    // assistive tools announce.
    title->setAccessibleName(_guild.name());
    return title;
}

QWidget *MobileServerHeader::actionRow()
{
    PlimorContext *plimor = &_context;
    QPointer<MobileServerHeader> self(this);
    MobileSearchField::Options options;
    // The field serves as a button here: it takes no typing, and a tap opens the search page.
    options.readOnly = true;
    options.height = buttonSize;
    // Captures the context and not the header, as nothing of the header is needed; the context
    // must therefore outlive the field. Without an app state the tap does nothing.
    options.onTap = [plimor] {
        if (PlimorState *state = plimor->app())
            state->navigation().open(u"search"_s);
    };
    auto *search = new MobileSearchField(_context, _context.t(u"search"_s), options);
    search->setObjectName(u"mobile-server-search"_s);
    // Unlike the search tap this needs the header itself, which is handed to the dialog, hence the
    // guarded pointer.
    MobilePressable *invite = headerButton(_context, PGlyph::line(headerInviteGlyph), u"invite"_s, [self, plimor] {
        if (self)
            runInBackground(inviteDialog(self.data(), plimor), u"inviteDialog"_s);
    });
    invite->setObjectName(u"mobile-server-invite"_s);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The stretch gives the field what the fixed buttons leave. In a header 360 wide the row has
    // 328, so the field gets 276 beside the invite button and 224 once the events button joins.
    row->addWidget(search, 1);
    row->addWidget(invite);
    // Checked once while building: a missing, non-list or empty "events" leaves the button out,
    // and events arriving later do not add it to this header.
    const Json events = _guild.record()[u"events"];
    if (events.isList() && !events.toList().isEmpty()) {
        MobilePressable *calendar = headerButton(_context, PGlyph::line(headerEventsGlyph), u"events"_s, [plimor] {
            if (PlimorState *state = plimor->app())
                state->navigation().open(u"events"_s);
        });
        calendar->setObjectName(u"mobile-server-events"_s);
        row->addWidget(calendar);
    }
    auto *holder = new QWidget;
    // Installing the layout makes the holder the parent of the field and buttons, so they are
    // destroyed along with it.
    holder->setLayout(row);
    return holder;
}

// Static and fed entirely by its arguments, so it also serves callers without a header. An
// `action` that uses a widget must guard it itself, as the invite button's does.
MobilePressable *MobileServerHeader::headerButton(PlimorContext &context, PGlyph icon, const QString &key,
                                                  std::function<void()> action)
{
    auto *glyph = new GlyphView(icon, headerIconSize, context.colors().onSurface);
    auto *holder = layout::Column{layout::Aligned{glyph, Qt::AlignCenter}}.emerge();
    auto *button = new MobilePressable(context, holder, std::move(action), 12);
    button->setFixedSize(buttonSize, buttonSize);
    // The button shows only a glyph, so one translated text serves as both its accessible name and
    // its tip.
    const QString label = context.t(key);
    button->setAccessibleName(label);
    plainToolTip(button, label);
    return button;
}

} // namespace plimor

#include "moc_mobile_server_header.cpp"
