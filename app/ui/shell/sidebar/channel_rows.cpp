/*
 * Provides the sidebar's channel rows and category headers and keeps a row's marks in line with
 * the read state. A channel row turns its channel, the read state and the number of people in
 * voice into options for the NavRow it derives from. Later it is updated in place: a fresh record
 * or an unread change recomputes the mark, and only a difference is passed on. A category header
 * paints itself in one of two layouts fixed at construction. It has no way to change its fold
 * state, so folding takes a new header.
 */
#include "ui/shell/sidebar/channel_rows.h"

#include "core/async/async.h"
#include "core/models/permissions.h"
#include "state/chat/unread_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_states_state.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/server_dialogs.h"

#include <QPainter>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t channelRowStageGlyph = 59699;
constexpr char32_t channelRowForumGlyph = 59655;
constexpr char32_t channelRowVoiceGlyph = 59736;
constexpr char32_t channelRowAnnouncementGlyph = 59697;
constexpr char32_t channelRowTextGlyph = 59681;
// The number 59662 appears in both pairs with opposite meaning: open in the wide layout, collapsed
// in the narrow one.
constexpr char32_t categoryWideCollapsedGlyph = 59663;
constexpr char32_t categoryWideOpenGlyph = 59662;
constexpr char32_t categoryNarrowCollapsedGlyph = 59662;
constexpr char32_t categoryNarrowOpenGlyph = 59661;
constexpr char32_t categoryNewChannelGlyph = 59715;

QWidget *channelRowBadge(PlimorContext &context, const SidebarMark &mark)
{
    return mark.kind == SidebarMark::Kind::countBadge ? new MobileBadge(context, mark.count) : nullptr;
}

// Gives 0 for a channel that is not voice and for a voice channel without an entry in the state's
// table, so callers need no special case.
int channelRowMembers(PlimorContext &context, const Channel &channel)
{
    PlimorState *state = context.app();
    if (!state || !channel.voice())
        return 0;
    const QHash<QString, JsonList> &states = state->voiceStates().voiceStates();
    const auto found = states.constFind(channel.id());
    return found == states.cend() ? 0 : int(found->size());
}

ReadState channelRowReadState(PlimorContext &context, const Channel &channel)
{
    PlimorState *state = context.app();
    return state ? state->unread().readState(channel) : channelRecordReadState(channel.record());
}

NavRow::Options channelRowOptions(PlimorContext &context, const Channel &channel, bool narrow, bool selected)
{
    const ReadState readState = channelRowReadState(context, channel);
    NavRow::Options options;
    options.icon = ChannelRow::icon(channel);
    options.label = channel.name();
    options.selected = selected;
    options.unread = readState.unread;
    options.narrow = narrow;
    options.mark = sidebarMark(channel, readState, narrow, channelRowMembers(context, channel));
    options.trailing = channelRowBadge(context, options.mark);
    return options;
}

} // namespace

PGlyph ChannelRow::icon(const Channel &channel)
{
    const QString type = channel.type();
    if (type == u"stage")
        return PGlyph::line(channelRowStageGlyph);
    if (type == u"forum")
        return PGlyph::line(channelRowForumGlyph);
    if (type == u"voice")
        return PGlyph::line(channelRowVoiceGlyph);
    if (type == u"announcement")
        return PGlyph::line(channelRowAnnouncementGlyph);
    return PGlyph::line(channelRowTextGlyph);
}

// The options are worked out from `channel` while the base class is initialised, before the member
// takes the record by move. Bases come before members whatever the order written here, so the
// record is still whole at that point.
ChannelRow::ChannelRow(PlimorContext &context, Channel channel, bool narrow, bool selected, Action onTap,
                       QWidget *parent)
    : NavRow(context, channelRowOptions(context, channel, narrow, selected), std::move(onTap), parent),
      _channel(std::move(channel)),
      _narrow(narrow)
{
    // Reached by pointer and by the channel keys, not by Tab: a server of
    // hundreds of channels would trap the focus.
    setFocusPolicy(Qt::ClickFocus);
    setObjectName(u"channel-row-"_s + _channel.id());
}

void ChannelRow::setChannel(Channel channel)
{
    _channel = std::move(channel);
    refreshMarks();
}

void ChannelRow::refreshMarks()
{
    const ReadState readState = channelRowReadState(context(), _channel);
    const SidebarMark mark = sidebarMark(_channel, readState, _narrow, channelRowMembers(context(), _channel));
    // An unread signal reaches all the listed rows, and this check stops those whose mark and
    // unread flag are the same as before.
    if (mark == this->mark() && readState.unread == unread())
        return;
    // If only the unread flag changed, the badge widget already in the row is handed back; a
    // changed mark gets a new badge, or null when it is no longer a count.
    setMarks(readState.unread, mark, mark == this->mark() ? trailing() : channelRowBadge(context(), mark));
}

CategoryHeader::CategoryHeader(PlimorContext &context, Channel category, bool narrow, bool collapsed, Action onToggle,
                               QWidget *parent)
    : PControl(context, std::move(onToggle), parent),
      _category(std::move(category)),
      _narrow(narrow),
      _collapsed(collapsed)
{
    setObjectName(u"category-"_s + _category.id());
    setAccessibleName(_category.name());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    PlimorState *state = context.app();
    // The right to manage channels is read once, here. Gaining or losing it later does not add or
    // remove the button in an existing header.
    if (!narrow && state && state->guilds().can(Permissions::manageChannels)) {
        PlimorContext *plimor = &context;
        QPointer<CategoryHeader> self(this);
        const QString id = _category.id();
        _newChannel = new PIcon(
            context, PGlyph::line(categoryNewChannelGlyph), u"newChannel"_s,
            [plimor, self, id] {
                if (self)
                    runInBackground(createChannelDialog(self.data(), plimor, id), u"createChannelDialog"_s);
            },
            false, std::nullopt, 14 * PDesktopMetrics::scale(context), this);
        _newChannel->setObjectName(u"category-new-channel"_s);
    }
}

qreal CategoryHeader::scale() const
{
    return PDesktopMetrics::scale(context());
}

QFont CategoryHeader::nameFont() const
{
    const PTextStyle &base = context().theme().text.labelLarge;
    if (_narrow)
        return context().font(base.withSize(13.5).withWeight(700));
    PTextStyle style = base.withSize(12.857142857142858).withWeight(700);
    style.letterSpacing = 1;
    return context().font(style);
}

QSize CategoryHeader::sizeHint() const
{
    if (_narrow) {
        // The chevron needs at least 14, and 12 is added as room: a font 17 high gives 29, one 12
        // high gives 26.
        const qreal height = std::max(QFontMetricsF(nameFont()).height(), 14.0) + 12;
        return {200, int(std::ceil(height))};
    }
    return {200, int(std::ceil(std::max(24 * scale(), QFontMetricsF(nameFont()).height())))};
}

void CategoryHeader::resizeEvent(QResizeEvent *event)
{
    PControl::resizeEvent(event);
    if (_newChannel) {
        // Placed by hand, 4 from the right edge and centred in height. At scale 1, a header 200
        // wide and 24 high has the button 20 square at x = 176, y = 2.
        const int side = int(std::round(20 * scale()));
        _newChannel->setGeometry(width() - side - 4, (height() - side) / 2, side, side);
    }
}

void CategoryHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = context().colors();
    const QColor ink = underMouse() ? colors.onSurface : colors.onSurfaceVariant;
    const QString name = _category.name().toUpper();
    painter.setFont(nameFont());
    const QFontMetricsF metrics(painter.font());
    const qreal mid = height() / 2.0;
    if (_narrow) {
        // The 30 covers the left margin of 8, a gap of 4, the chevron's 14 and 4 at the end. At a
        // width of 200 the name gets up to 170 and the chevron then spans 182 to 196; behind a
        // shorter name it moves in.
        const qreal textWidth = std::min(metrics.horizontalAdvance(name), width() - 30.0);
        painter.setPen(ink);
        painter.drawText(QRectF(8, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(name, Qt::ElideRight, textWidth));
        const PGlyph chevron = PGlyph::fill(_collapsed ? categoryNarrowCollapsedGlyph : categoryNarrowOpenGlyph);
        paintGlyph(painter, QRectF(8 + textWidth + 4, mid - 7, 14, 14), chevron, 14, ink);
    } else {
        const qreal side = 12 * scale();
        const PGlyph chevron = PGlyph::line(_collapsed ? categoryWideCollapsedGlyph : categoryWideOpenGlyph);
        paintGlyph(painter, QRectF(2, mid - side / 2, side, side), chevron, side, ink);
        const qreal left = 2 + side + 5;
        // The name stops 4 before the button, or 4 before the edge without one. Where no room is
        // left, the width becomes 0 instead of negative.
        const qreal right = _newChannel ? _newChannel->x() - 4 : width() - 4;
        painter.setPen(ink);
        painter.drawText(QRectF(left, 0, std::max(0.0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(name, Qt::ElideRight, std::max(0.0, right - left)));
    }
    if (hasFocus())
        paintFocusRing(painter, this, QRectF(rect()), 4, context());
}

} // namespace plimor

#include "moc_channel_rows.cpp"
