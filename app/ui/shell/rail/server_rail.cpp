/*
 * Builds the server rail: fixed entries at the top, below them the pins, folders and servers that
 * follow the state, and a foot that depends on the window's form. The constructor creates the
 * fixed parts once and watches a tuple of ids and revisions; a change there runs refresh. refresh
 * gives each changing widget a string key, reuses the widget _entries holds under it, creates what
 * is new and retires what is left over. The layout is filled again only when the order of the keys
 * changes, so ordinary updates leave the widgets in place.
 */
#include "ui/shell/rail/server_rail.h"

#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/server_rail.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "state/voice/voice_states_state.h"
#include "ui/community/server_search.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/layout_context.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/text_scale.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/rail/rail_drag.h"
#include "ui/shell/rail/rail_folder.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/rail_item.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t railHomeGlyph = 59698;
constexpr char32_t railExploreGlyph = 59758;
constexpr char32_t railCreateGlyph = 59715;
constexpr char32_t railAppInfoGlyph = 59768;
constexpr char32_t railHelpGlyph = 59685;
constexpr char32_t railLiveGlyph = 59717;
// Comes on top of the 4 that each entry keeps above and below its tile, so two fixed tiles stand 4
// + 8 + 4 = 16 apart.
constexpr int railFixedGap = 8;

// A fixed entry's picture: one glyph, centred.
class RailGlyphIcon : public QWidget {
public:
    RailGlyphIcon(PlimorContext &context, PGlyph glyph, qreal size, bool accent)
        : _context(context),
          _glyph(std::move(glyph)),
          _size(size),
          _accent(accent)
    {
        // Lets clicks and hover reach the RailItem underneath, which handles them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read on each paint rather than kept, so a new theme needs no more than a repaint.
        const ColorScheme &colors = _context.colors();
        paintGlyph(painter, QRectF(rect()), _glyph, _size, _accent ? colors.primary : colors.onSurface);
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
    qreal _size;
    bool _accent;
};

// The 1 px line between the rail's sections.
class RailDivider : public QWidget {
public:
    explicit RailDivider(PlimorContext &context) : _context(context)
    {
        // 21 high puts the 1 px line in the middle, with 10 above and 10 below.
        setFixedSize(railWidth, 21);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // 68 - 36 = 32 wide, from x = 18 to 50, which leaves 18 free on both sides.
        painter.fillRect(QRect(18, 10, railWidth - 36, 1), _context.surfaces().outlineVariant);
    }

private:
    PlimorContext &_context;
};

// A widget rather than layout spacing, so it can serve as a slot's child at the rail's end and
// have its height changed at the foot. It has no parent until it is placed.
QWidget *railGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedSize(railWidth, height);
    gap->setAttribute(Qt::WA_TransparentForMouseEvents);
    return gap;
}

// The scrolling list's content: the rail's surface shows through.
class RailContent : public QWidget {
public:
    RailContent() { setAttribute(Qt::WA_NoSystemBackground); }
};

} // namespace

ServerRailView::ServerRailView(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ServerRail"_s);
    setFixedWidth(railWidth);
    auto *content = new RailContent;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // Comes before _dynamic is added, so the fixed entries stand above the servers and scroll with
    // them.
    buildFixed(list);
    // A layout of its own for the keyed widgets, so refresh can empty it without touching the
    // fixed entries.
    _dynamic = new QVBoxLayout;
    _dynamic->setContentsMargins(0, 0, 0, 0);
    _dynamic->setSpacing(0);
    list->addLayout(_dynamic);
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    list->addStretch(1);

    _scroll = new RailAutoScroll(context, content);
    _help = new PIcon(context, PGlyph::line(railHelpGlyph), u"help"_s, [this] { openPage(u"help"_s); });
    _appInfo = new PIcon(context, PGlyph::fill(railAppInfoGlyph), u"appInfo"_s, [this] {
        if (PlimorState *state = _context.app()) {
            // Cleared before openPage, whose notification then covers the server, the channel and
            // the page together.
            state->navigation().setGuild(std::nullopt);
            state->navigation().setChannel(std::nullopt);
        }
        openPage(u"appInfo"_s);
    });
    _appInfo->setObjectName(u"rail-app-info"_s);
    _help->setObjectName(u"rail-help"_s);
    _helpRoom = railGap(14);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(12);
    // The only part of the column that stretches. The icons below it are outside the scroll area
    // and stay at the foot.
    column->addWidget(_scroll, 1);
    column->addSpacing(10);
    column->addWidget(_help, 0, Qt::AlignHCenter);
    column->addWidget(_appInfo, 0, Qt::AlignHCenter);
    column->addWidget(_helpRoom);

    // One selection: the unread counter (raised by every unread, mention and
    // rail change) and the values the entries show besides.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // A lambda has one return type, so these types have to match the tuple below element
            // by element; a value added there needs its type added here.
            if (!state)
                return std::tuple<qint64, qint64, QString, QString, qint64, qint64, qint64, qint64, qint64, qint64>();
            const std::optional<Guild> &guild = state->navigation().guild();
            // Whatever the rail shows has to be covered by one of these values, or it stays out of
            // date until something else changes. A new kind of mark needs its revision here.
            return std::tuple(
                state->batcher().unreadSignal(), state->texts().languageRevision(), guild ? guild->id() : QString(),
                state->navigation().page(), state->guilds().guildsRevision(), state->voiceStates().liveRevision(),
                state->voiceStates().voiceStatesRevision(), state->directMessages().relationshipsRevision(),
                state->settings().settingsRevision(), state->unread().railRevision());
        },
        [this] { refresh(); });
    // The foot follows the window the rail is shown in.
    _form = new ShownForm(this);
    connect(_form, &ShownForm::formChanged, this, [this] { updateHelp(); });
    // The first fill. It has to come after _form is created, because refresh calls updateHelp,
    // which reads it.
    refresh();
}

ServerRailView::~ServerRailView() = default;

// The entries start with an empty look; updateFixed gives them their labels and selection on each
// refresh.
void ServerRailView::buildFixed(QVBoxLayout *column)
{
    _home = new RailItem(_context, RailItemLook(), new RailGlyphIcon(_context, PGlyph::line(railHomeGlyph), 27, false),
                         [this] {
                             PlimorState *state = _context.app();
                             if (!state)
                                 return;
                             // Kept as a callable so that the same steps can run directly or be
                             // handed to MobilePanels. The notification comes after all three
                             // changes.
                             const auto home = [state] {
                                 state->navigation().setGuild(std::nullopt);
                                 state->navigation().setChannel(std::nullopt);
                                 state->navigation().open(u"home"_s);
                                 state->notifyListeners();
                             };
                             if (MobilePanels *panels = MobilePanels::maybeOf(this))
                                 panels->keepingList(home);
                             else
                                 home();
                         });
    _home->setObjectName(u"rail-home"_s);
    column->addWidget(_home);
    column->addWidget(railGap(railFixedGap));

    // The live pages are not here yet: the tile shows its glyph and says so.
    auto *signal = new ShellSlot(_context, u"LiveRailSignal"_s, ShellSlot::Surface::none, PGlyph::line(railLiveGlyph));
    _live = new RailItem(_context, RailItemLook(), signal, [this] { sayNotAvailableYet(this, _context); });
    keepFocusOnClick(_live);
    _live->setObjectName(u"rail-live"_s);
    column->addWidget(_live);
    column->addWidget(new RailDivider(_context));

    _explore =
        new RailItem(_context, RailItemLook(), new RailGlyphIcon(_context, PGlyph::line(railExploreGlyph), 24, false),
                     [this] { openPage(u"explore"_s); });
    _explore->setObjectName(u"rail-explore"_s);
    column->addWidget(_explore);
    column->addWidget(railGap(railFixedGap));

    _create =
        new RailItem(_context, RailItemLook(), new RailGlyphIcon(_context, PGlyph::line(railCreateGlyph), 24, true),
                     [this] { openPage(u"createServer"_s); });
    _create->setObjectName(u"rail-create"_s);
    column->addWidget(_create);
    column->addWidget(railGap(railFixedGap));

    column->addWidget(new RailServerSearch(_context), 0, Qt::AlignHCenter);
}

// Does not clear the open server itself; a caller that wants it closed does so first, as the app
// info icon does.
void ServerRailView::openPage(const QString &page)
{
    if (PlimorState *state = _context.app()) {
        state->navigation().open(page);
        state->notifyListeners();
    }
}

// Each look is built from scratch, so a field not set here falls back to its default instead of
// keeping its last value. Without a state the page is empty and no server counts as open, which
// selects home.
void ServerRailView::updateFixed()
{
    PlimorState *state = _context.app();
    const QString page = state ? state->navigation().page() : QString();
    const bool guildOpen = state && state->navigation().guild().has_value();
    RailItemLook home;
    home.label = _context.t(u"directMessages"_s);
    // Home stands for the pages without an open server, except those whose name starts with
    // "live".
    home.selected = !guildOpen && !page.startsWith(u"live"_s);
    // Incoming friend requests are counted as mentions.
    home.mentions = state ? qint64(state->invites().incomingFriendRequests()) : 0;
    _home->setLook(home);
    RailItemLook live;
    live.label = _context.t(u"goLive"_s);
    live.selected = page == u"liveStudio" || page == u"liveDiscover";
    _live->setLook(live);
    RailItemLook explore;
    explore.label = _context.t(u"explore"_s);
    explore.selected = page == u"explore";
    _explore->setLook(explore);
    RailItemLook create;
    create.label = _context.t(u"createServer"_s);
    _create->setLook(create);
}

void ServerRailView::updateHelp()
{
    // The footer that the desktop frame lays over the rail's bottom needs
    // room; the narrow layout has its own.
    if (!_form->known())
        return;
    // Exactly one of the two icons is visible: app info in the wide form, help in the narrow one.
    const bool desktop = _form->wide();
    _help->setVisible(!desktop);
    _appInfo->setVisible(desktop);
    // At a scale of 1 the room is 68 high, at 1.25 it is 85. Rounding comes before the cast, which
    // would otherwise cut 74.8 (a scale of 1.1) down to 74.
    _helpRoom->setFixedHeight(desktop ? int(std::round(68 * PDesktopMetrics::scale(_context))) : 14);
}

void ServerRailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().lowest);
}

// Enters a new line in _entries at once, unlike the other widgets. The caller still has to put it
// in `kept`, or the same refresh retires it at its end.
QWidget *ServerRailView::divider(const QString &key)
{
    QWidget *line = _entries.value(key);
    if (!line) {
        line = new RailDivider(_context);
        line->setObjectName(key);
        _entries.insert(key, line);
    }
    return line;
}

// Tries the pin first, then the server's own slot, then the folders. A missing key gives a null
// pointer, which qobject_cast passes through. The result lasts only until a refresh retires the
// entry, so look it up again rather than keep it.
RailGuildEntry *ServerRailView::guildEntry(const QString &guildId) const
{
    if (auto *pinned = qobject_cast<RailGuildEntry *>(_entries.value(u"rail-pin-"_s + guildId)))
        return pinned;
    if (auto *slot = qobject_cast<RailSlot *>(_entries.value(u"rail-slot-"_s + guildId)))
        return qobject_cast<RailGuildEntry *>(slot->child());
    // Folder keys carry the folder's id, not those of its servers, so each folder has to be asked.
    for (QWidget *widget : _entries)
        if (auto *folder = qobject_cast<RailFolderView *>(widget))
            if (RailGuildEntry *entry = folder->entry(guildId))
                return entry;
    return nullptr;
}

RailFolderView *ServerRailView::folderView(const QString &folderId) const
{
    return qobject_cast<RailFolderView *>(_entries.value(u"rail-folder-view-"_s + folderId));
}

void ServerRailView::refresh()
{
    updateFixed();
    updateHelp();
    PlimorState *state = _context.app();
    QStringList order;
    // Collects the widgets of this pass and becomes the next _entries. What is missing from it at
    // the end is retired.
    QHash<QString, QWidget *> kept;
    // Taken once, so the entries refreshed in this pass agree on the date even around midnight.
    const QDate today = QDate::currentDate();
    if (state) {
        const OrderedGuilds split = state->rail().railGuilds();
        const Rail rail = state->rail().guildRail();
        if (!split.pinned.isEmpty() || !split.unpinned.isEmpty()) {
            order << u"rail-divider-servers"_s;
            kept.insert(order.last(), divider(order.last()));
        }
        // Runs on through pins, folders and single servers. With two pins (0 and 1) and then a
        // folder of three, the folder starts at 2 and the next server gets 5.
        int colorIndex = 0;
        for (const Guild &guild : split.pinned) {
            // The key names the place as well as the server, so a server that gets pinned moves
            // from "rail-slot-" to "rail-pin-" and is given a new widget.
            const QString key = u"rail-pin-"_s + guild.id();
            auto *entry = qobject_cast<RailGuildEntry *>(_entries.value(key));
            if (entry)
                entry->refresh(guild, colorIndex, true, today);
            else
                entry = new RailGuildEntry(_context, guild, colorIndex, true, false);
            order << key;
            kept.insert(key, entry);
            ++colorIndex;
        }
        // Separates two groups, so it needs something on both sides.
        if (!split.pinned.isEmpty() && !rail.isEmpty()) {
            order << u"rail-divider-pins"_s;
            kept.insert(order.last(), divider(order.last()));
        }
        const RailGuildIndex guilds = railGuildIndex(_context);
        for (qsizetype i = 0; i < rail.size(); ++i) {
            const RailNodePtr &node = rail.at(i);
            if (const RailFolder *folder = node->asFolder()) {
                // The view shares ownership of the folder. The static cast is valid because
                // asFolder() has just returned non-null for this node.
                const RailFolderPtr shared = std::static_pointer_cast<const RailFolder>(node);
                const QString key = u"rail-folder-view-"_s + folder->id();
                auto *view = qobject_cast<RailFolderView *>(_entries.value(key));
                if (view)
                    view->refresh(shared, i, colorIndex, today, guilds);
                else
                    view = new RailFolderView(_context, shared, i, colorIndex);
                order << key;
                kept.insert(key, view);
                colorIndex += int(folder->guilds().size());
                continue;
            }
            // A node whose server is not in the index is skipped and uses up no colour.
            const auto guild = guilds.constFind(node->id());
            if (guild == guilds.constEnd())
                continue;
            RailSpot spot;
            // The position in `rail`, not among the visible entries: if node 1 is skipped, node 2
            // still gets index 2.
            spot.index = i;
            spot.guildId = guild->id();
            const QString key = u"rail-slot-"_s + guild->id();
            auto *slot = qobject_cast<RailSlot *>(_entries.value(key));
            if (slot) {
                slot->setSpot(spot);
                // The cast needs no check, because slots under this kind of key are created only
                // below, with a RailGuildEntry as their child.
                qobject_cast<RailGuildEntry *>(slot->child())->refresh(*guild, colorIndex, false, today);
            } else {
                slot =
                    new RailSlot(_context, spot, true, new RailGuildEntry(_context, *guild, colorIndex, false, true));
                slot->setObjectName(key);
            }
            order << key;
            kept.insert(key, slot);
            ++colorIndex;
        }
        if (!rail.isEmpty()) {
            RailSpot end;
            // One past the last node: with three nodes the end slot has index 3. It names no
            // server.
            end.index = rail.size();
            const QString key = u"rail-end"_s;
            auto *slot = qobject_cast<RailSlot *>(_entries.value(key));
            if (slot) {
                slot->setSpot(end);
            } else {
                slot = new RailSlot(_context, end, false, railGap(railEndSlotHeight));
                slot->setObjectName(key);
            }
            order << key;
            kept.insert(key, slot);
        }
    }
    // Has to run before _entries is replaced, since the old map is what still names the leftover
    // widgets. Without a state `kept` is empty, so all of them go.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        if (!kept.contains(it.key()))
            retireWidget(it.value());
    _entries = kept;
    // Compares keys only, so a changed name, count or colour leaves the layout alone. A retired
    // widget always changes the order, because its key was in the last one, so its layout item is
    // removed here too.
    if (order != _order) {
        ++_rebuilds;
        // Deletes the layout's items, not the widgets they hold; those are added again below.
        while (_dynamic->count() > 0)
            delete _dynamic->takeAt(0);
        for (const QString &key : order) {
            QWidget *widget = _entries.value(key);
            _dynamic->addWidget(widget);
            // Has to follow addWidget, which gives a new widget its parent; shown without one, it
            // would open as a window of its own.
            widget->show();
        }
        _order = order;
    }
}

} // namespace plimor

#include "moc_server_rail.cpp"
