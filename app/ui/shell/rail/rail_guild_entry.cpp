/*
 * Works out what a server's rail entry shows and keeps one entry widget in step with the state.
 * railGuildLook builds the whole look afresh from the guild and the state, for the constructor and
 * for refresh alike, while the picture is handled apart because it costs more to replace. The
 * RailItem sits in a drag source where dragging is wanted, and that in the context region that
 * fills the entry. Press, drag and menu callbacks read the entry's members when they run, so
 * refresh has to store the new guild for them to act on.
 */
#include "ui/shell/rail/rail_guild_entry.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/event_recurrence.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_states_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/rail/rail_guild_icon.h"
#include "ui/shell/rail/server_menu.h"

#include <QTimeZone>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t railEntryVoiceGlyph = 59736;
constexpr char32_t railEntryEventGlyph = 59657;

} // namespace

// The label takes its parts in a fixed order and names one count at most: a pinned server with 3
// mentions and 10 unread reads name, pinned text, mention text, and the 10 goes only into
// unreadCount. Without an app state the counts are zero and the entry is neither selected nor
// live, but the label is still made.
RailItemLook railGuildLook(PlimorContext &context, const Guild &guild, bool pinned, const QDate &today)
{
    RailItemLook look;
    PlimorState *state = context.app();
    const auto [mentions, unread] = state ? state->rail().guildUnread(guild) : ServerRail::Totals{0, 0};
    QStringList parts{guild.name()};
    if (guild.verifiedOfficial())
        parts << context.t(u"officialCommunity"_s);
    if (pinned)
        parts << context.t(u"pinnedServer"_s);
    if (mentions > 0)
        parts << context.t(u"mentionCount"_s, mentions);
    else if (unread > 0)
        parts << context.t(u"unreadCount"_s, unread);
    look.label = parts.join(u" · "_s);
    if (state) {
        const std::optional<Guild> &open = state->navigation().guild();
        look.selected = open && open->id() == guild.id();
        look.live = state->soundboard().liveForGuild(guild.id()).has_value();
        const QHash<QString, JsonList> &voice = state->voiceStates().voiceStates();
        bool talking = false;
        for (const Channel &channel : guild.channels()) {
            const auto found = voice.constFind(channel.id());
            // A channel can have an entry whose list is empty, so finding the key is not enough to
            // count as talking.
            talking = talking || (found != voice.constEnd() && !found->isEmpty());
        }
        if (talking) {
            look.activityIcon = PGlyph::line(railEntryVoiceGlyph);
        } else {
            // Events are looked at only when nobody is in voice, since there is room for one
            // activity glyph. The first event that falls on `today` in the system's time zone
            // settles it.
            const QTimeZone zone = QTimeZone::systemTimeZone();
            for (const Json &event : objects(guild.record()[u"events"]))
                if (eventOccursOnDay(object(event), today, zone)) {
                    look.activityIcon = PGlyph::line(railEntryEventGlyph);
                    break;
                }
        }
    }
    // Mentions alone also make the entry unread: 2 mentions with 0 unread still give RailItem its
    // resting pill.
    look.unread = unread >= 1 || mentions > 0;
    look.mentions = mentions;
    look.unreadCount = unread;
    look.official = guild.verifiedOfficial();
    look.pinned = pinned;
    return look;
}

void openGuildFromRail(PlimorContext &context, QWidget *from, const QString &guildId)
{
    PlimorState *state = context.app();
    if (!state)
        return;
    MobilePanels *panels = MobilePanels::maybeOf(from);
    // The panels can go away between the press and the moment the action runs, so they are held
    // weakly and tested inside the coroutine. The id is captured as a copy for a like reason: the
    // caller's string belongs to an entry that may be refreshed or deleted meanwhile.
    QPointer<MobilePanels> keeper(panels);
    const ActionFactory action = [state, guildId, keeper]() -> QCoro::Task<> {
        if (!keeper) {
            co_await state->rail().openGuildFromRail(guildId);
            co_return;
        }
        // A lambda coroutine reads its captures from the lambda object, not from its own frame. As
        // a named local, `open` lives until the awaited call has finished.
        const std::function<QCoro::Task<>()> open = [state, guildId]() -> QCoro::Task<> {
            co_await state->rail().openGuildFromRail(guildId);
        };
        co_await keeper->keepingListWhile(open);
    };
    runInBackground(perform(from, &context, action), u"open server from rail"_s);
}

RailGuildEntry::RailGuildEntry(PlimorContext &context, Guild guild, int colorIndex, bool pinned, bool draggable,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _guild(std::move(guild)),
      _colorIndex(colorIndex),
      _pinned(pinned)
{
    setObjectName(u"rail-guild-%1"_s.arg(colorIndex));
    const QDate today = QDate::currentDate();
    // The callbacks below are held by other objects, so each tests this pointer first; once the
    // entry is gone a press does nothing, the drag gets no picture and the menu is empty.
    QPointer<RailGuildEntry> self(this);
    // Reads `_guild`, not the parameter, whose contents were moved into the member above.
    _item = new RailItem(context, railGuildLook(context, _guild, pinned, today),
                         railGuildIcon(context, _guild, colorIndex), [self] {
                             if (self)
                                 openGuildFromRail(self->_context, self, self->_guild.id());
                         });
    QWidget *inner = _item;
    if (draggable) {
        const RailDragSource::Feedback feedback = [self]() -> QWidget * {
            return self ? railGuildIcon(self->_context, self->_guild, self->_colorIndex) : nullptr;
        };
        // The drag carries the id given here and refresh does not renew it, so an entry has to
        // stay with one server for life. Whether it can be dragged is settled here too.
        _source = new RailDragSource(context, RailDrag::guild(_guild.id()), feedback, _item);
        inner = _source;
    }
    // The menu is read when it opens, so it always matches the state.
    _region = new ContextRegion(
        context, true,
        [self]() -> QList<MenuAction> {
            if (!self)
                return {};
            return serverMenu(self->_context, self, self->_guild);
        },
        inner);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_region);
}

void RailGuildEntry::refresh(const Guild &guild, int colorIndex, bool pinned, const QDate &today)
{
    // The keys are compared before the members below are overwritten, as they hold what the
    // present picture was made from. A server without a picture that moves from colour index 1 to
    // 4 keeps its widget, since both give the same tint, yet its object name still changes.
    const int size = railIconSize(_context);
    // A picture is made again only when what it shows changes: a loaded
    // network picture stays through every unread change.
    if (railGuildIconKey(guild, colorIndex, size) != railGuildIconKey(_guild, _colorIndex, size))
        _item->setIcon(railGuildIcon(_context, guild, colorIndex));
    _guild = guild;
    _pinned = pinned;
    if (colorIndex != _colorIndex) {
        _colorIndex = colorIndex;
        setObjectName(u"rail-guild-%1"_s.arg(colorIndex));
    }
    _item->setLook(railGuildLook(_context, guild, pinned, today));
}

} // namespace plimor

#include "moc_rail_guild_entry.cpp"
