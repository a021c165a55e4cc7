/*
 * Shows the sounds that can be played in the current voice channel, grouped by server, and plays
 * the one tapped. Loading, searching, filtering, switching tabs and changing preferences all end
 * in a full rebuild of the body from the sheet's fields, so whatever must survive belongs in those
 * fields and not in the tiles. Requests run as coroutines that hold the sheet through a QPointer
 * and check it before touching it again after a wait. Server sections far down start as
 * placeholders that scrolling or a tab jump fills in. The sheet's action menu sits outside it, in
 * a slot of the title row.
 */
#include "ui/voice/soundboard_sheet.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "data/http/api_error.h"
#include "data/repositories/soundboard_requests.h"
#include "services/adaptive_voice.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/soundboard_state.h"
#include "ui/kit/brand/plimor_mascot_scene.h"
#include "ui/kit/controls/call_fonts.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/people/community_text.h"
#include "ui/voice/sound_submission.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t lockGlyph = 59777;
constexpr char32_t favoriteGlyph = 59753;
constexpr char32_t muteGlyph = 59736;
constexpr char32_t mutedGlyph = 59755;
constexpr char32_t mutedPeopleGlyph = 59734;
constexpr char32_t moreGlyph = 59701;
// Counts sounds that passed the filters. It matches the three columns of a section's grid, so the
// popular section is one row at most.
constexpr int popularLimit = 3;

// A missing field or one of another type becomes an empty map, so a malformed catalogue entry
// shows as nothing instead of stopping the rebuild.
JsonMap mapOf(const Json &value)
{
    return value.isMap() ? value.toMap() : JsonMap();
}

// The list counterpart of mapOf: anything that is not a list reads as one without entries, and the
// loops over it simply do not run.
JsonList listOf(const Json &value)
{
    return value.isList() ? value.toList() : JsonList();
}

QFont emojiFont(const PlimorContext &context, qreal size)
{
    QFont font = context.font(context.theme().text.bodyLarge.withSize(size));
    // Emoji first in the call face, then the kit's CJK and emoji faces.
    font.setFamilies({callEmojiFamily(), u"NotoSansJP"_s, u"NotoSansSC"_s, u"NotoSansKR"_s, u"Noto Color Emoji"_s});
    return font;
}

// One sound's card: its emoji on a circle, the name, a lock when reserved
// to the plan. The whole card is one button for screen readers.
class SoundTile : public QWidget {
public:
    SoundTile(PlimorContext &context, JsonMap sound, bool reacts, std::function<void()> onTap)
        : _context(context),
          _sound(std::move(sound)),
          _reacts(reacts),
          _onTap(std::move(onTap))
    {
        setObjectName(u"sound-tile"_s);
        setFixedHeight(148);
        setMinimumWidth(88);
        setCursor(reacts ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Whether the tile reacts is fixed when it is made. One built while a play request runs
        // takes neither taps nor focus, and works again only because the sheet builds new tiles
        // when the request ends.
        setFocusPolicy(reacts ? Qt::TabFocus : Qt::NoFocus);
        const QString name = string(_sound[u"name"]);
        setAccessibleName(locked() ? name + u" \u00b7 "_s + context.t(u"soundOrvane"_s) : name);
    }

    // Affects only the look and the accessible name. A locked tile still takes taps, and
    // SoundboardSheet::play decides what they lead to.
    bool locked() const { return _sound[u"locked"].toBool(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PlimorSurfaces &surfaces = PlimorSurfaces::of(_context);
        // The bottom inset is one pixel larger to leave room for the shadow, which is the same
        // shape moved down by one. In a tile 148 high the card spans 1 to 146 and the shadow 2 to
        // 147.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 38));
        painter.drawRoundedRect(card.translated(0, 1), 16, 16);
        painter.setBrush(surfaces.card);
        painter.drawRoundedRect(card, 16, 16);
        if (hasFocus()) {
            painter.setPen(QPen(_context.colors().primary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(card, 16, 16);
        }
        painter.setOpacity(locked() ? 0.45 : 1.0);
        // The emoji circle has a radius of 26 and starts 14 below the card's top. With the top at
        // 1, its centre is at 41, it spans 15 to 67, and the name begins 4 below that, at 71. The
        // space left under the name is where tile() lays the favourite button and shortcut.
        const QPointF centre(card.center().x(), card.top() + 14 + 26);
        painter.setPen(Qt::NoPen);
        painter.setBrush(surfaces.highest);
        painter.drawEllipse(centre, 26, 26);
        QString emoji = string(_sound[u"emoji"]);
        if (emoji.isEmpty())
            emoji = u"\u266a"_s;
        painter.setFont(emojiFont(_context, 30));
        painter.setPen(_context.colors().onSurface);
        painter.drawText(QRectF(centre.x() - 26, centre.y() - 26, 52, 52), Qt::AlignCenter, emoji);
        // The name stays at full strength: dimmed to 45 % it falls below a
        // readable contrast, and the lock already says the sound is reserved.
        painter.setOpacity(1.0);
        const QFont nameFont = _context.font(_context.theme().text.bodyLarge.withSize(16).withWeight(600));
        painter.setFont(nameFont);
        const QFontMetricsF metrics(nameFont);
        const QRectF nameBox(card.left() + 8, centre.y() + 26 + 4, card.width() - 16, metrics.height());
        painter.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop,
                         metrics.elidedText(string(_sound[u"name"]), Qt::ElideRight, nameBox.width()));
        painter.setOpacity(1.0);
        if (locked()) {
            const QRectF badge(card.right() - 10 - 20, card.top() + 10, 20, 20);
            painter.setBrush(QColor::fromRgba(0xA6000000));
            painter.drawEllipse(badge);
            paintGlyph(painter, badge.adjusted(2, 2, -2, -2), PGlyph::fill(lockGlyph), 16, Qt::white);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must land inside the tile, so a press can be taken back by dragging off the
        // card before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _reacts && _onTap)
            _onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && _reacts && _onTap)
            return _onTap();
        // Other keys go to the base class, which leaves them unaccepted, so they travel on to the
        // parent widgets.
        QWidget::keyPressEvent(event);
    }

private:
    PlimorContext &_context;
    JsonMap _sound;
    bool _reacts;
    std::function<void()> _onTap;
};

// A white lock in a corner of a server tab.
class LockBadge : public QWidget {
public:
    explicit LockBadge(QWidget *parent) : QWidget(parent)
    {
        // The badge covers a corner of its tab. Without this attribute it would swallow clicks
        // there, and the server could not be chosen from that corner.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintGlyph(painter, QRectF(rect()), PGlyph::fill(lockGlyph), 14, Qt::white);
    }
};

// A round tap area holding a server's picture.
class ServerTab : public QAbstractButton {
public:
    ServerTab(PlimorContext &context, bool selected) : _context(context), _selected(selected)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The picture is a child widget that paints itself. This button draws only the selected
        // background and the focus ring, so with neither there is nothing to do.
        if (!_selected && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(hasFocus() ? QPen(_context.colors().primary, 2) : Qt::NoPen);
        painter.setBrush(_selected ? PlimorSurfaces::of(_context).highest : QColor(Qt::transparent));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 24, 24);
    }

private:
    PlimorContext &_context;
    bool _selected;
};

} // namespace

// Keeps the catalogue's order and drops each sound that fails one of the filters. Both grid() and
// estimatedHeight() go through here, so a placeholder is measured from the same set of sounds that
// is later built into it.
QList<JsonMap> soundboardSounds(const JsonMap &section, const SoundFilter &filter, bool popular)
{
    const QString search = filter.search.toLower();
    QList<JsonMap> shown;
    for (const Json &entry : listOf(section[u"sounds"])) {
        const JsonMap sound = mapOf(entry);
        if (sound[u"adult"].toBool() && !filter.adultAllowed)
            continue;
        if (filter.favoritesOnly && !filter.favorites.contains(string(sound[u"id"])))
            continue;
        // Both sides are lower-cased, so case does not matter. An empty search is contained in any
        // name and lets them all through.
        if (!string(sound[u"name"]).toLower().contains(search))
            continue;
        shown.append(sound);
        // Checked after the filters, so a hidden sound does not use up a place: if the first of
        // five popular sounds is filtered out, the second, third and fourth are shown.
        if (popular && shown.size() == popularLimit)
            break;
    }
    return shown;
}

// Takes a fresh snapshot of the user and favourites on each call, which is why a rebuild after a
// favourite change is enough to update the sections.
SoundFilter soundFilterOf(PlimorState &state, QString search, bool favoritesOnly)
{
    SoundFilter filter;
    const std::optional<User> &user = state.session().user();
    // With no user known, adult sounds stay hidden: permission needs both a user and that user not
    // being a teen.
    filter.adultAllowed = user && !user->teen();
    filter.favoritesOnly = favoritesOnly;
    filter.favorites = state.soundboard().soundboardFavorites();
    filter.search = std::move(search);
    return filter;
}

// A server counts as locked by its own flag, or when every one of its sounds is locked. A single
// unlocked sound is enough to keep the lock off the tab.
bool soundboardTabLocked(const JsonMap &section)
{
    if (section[u"locked"].toBool())
        return true;
    const JsonList sounds = listOf(section[u"sounds"]);
    // Without this check the loop below would find nothing unlocked, and a server with no sounds
    // would be shown as locked.
    if (sounds.isEmpty())
        return false;
    for (const Json &sound : sounds)
        if (!mapOf(sound)[u"locked"].toBool())
            return false;
    return true;
}

// The shortcut follows the position in the favourites, not the sound itself: the first favourite
// gets Ctrl+Alt+1, the second Ctrl+Alt+2. Removing an earlier favourite therefore moves the later
// ones down by one.
QString soundboardShortcut(const QStringList &favorites, const QString &soundId)
{
    const qsizetype at = favorites.indexOf(soundId);
    // indexOf gives -1 for a sound that is no favourite. That case and favourites beyond the last
    // shortcut both return an empty text, which tile() takes as no label to show.
    if (at < 0 || at >= SoundboardState::shortcutCount)
        return {};
    return u"Ctrl+Alt+"_s + QString::number(at + 1);
}

// Turns a caught exception into the translation key for the status line. The pointer must hold an
// exception, since rethrowing a null one is undefined.
QString soundboardFailureKey(std::exception_ptr failure)
{
    try {
        // Rethrowing is how the type held in an exception_ptr can be examined. An ApiError with
        // another status, and any other exception, falls through to the general key below.
        std::rethrow_exception(failure);
    } catch (const ApiError &error) {
        if (error.status == 429)
            return u"soundCooldown"_s;
        if (error.status == 403)
            return u"soundForbidden"_s;
    } catch (...) {}
    return u"error"_s;
}

// ---- SoundboardSheet --------------------------------------------------------

SoundboardSheet::SoundboardSheet(PlimorContext &context, QString channelId, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _channelId(std::move(channelId))
{
    setObjectName(u"soundboard-sheet"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    MobileSearchField::Options search;
    QPointer<SoundboardSheet> self(this);
    search.onChanged = [self](const QString &text) {
        if (!self)
            return;
        self->_search = text;
        self->rebuild();
    };
    search.height = 48;
    // The field belongs to the sheet's own column and not to the body. Each typed letter deletes
    // and rebuilds the body, and a field inside it would lose its focus and cursor in the middle
    // of a word.
    _searchField = new MobileSearchField(context, context.t(u"soundSearch"_s), search);
    _searchField->setObjectName(u"sound-search"_s);
    auto *searchBox = new QVBoxLayout;
    searchBox->setContentsMargins(16, 0, 16, 8);
    searchBox->addWidget(_searchField);
    _column->addLayout(searchBox);
    closeWhenWide(this);
    // Must stay last: a QCoro task runs at once up to its first wait, so loadTask() calls
    // rebuild() before this constructor returns, and that needs the column and the search field.
    load();
}

SoundboardSheet::~SoundboardSheet()
{
    // The menu lives in the title row, outside the sheet's own widgets.
    delete _actionsMenu;
}

// Accepts a null slot, which leaves the sheet without a menu. A slot that is given must already
// have a layout, because refreshHeader() adds the menu through it.
void SoundboardSheet::setHeaderSlot(QWidget *slot)
{
    _headerSlot = slot;
    // A sheet made again for a new look takes over the slot of the old one.
    if (slot)
        qDeleteAll(slot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    delete _actionsMenu;
    refreshHeader();
}

void SoundboardSheet::refreshHeader()
{
    // Made again only when what it offers changes, so that a search or a
    // play leaves the menu, and the focus on it, where they are.
    const bool wanted = _headerSlot && _load == Load::done;
    const QStringList keys = wanted ? actionKeys() : QStringList();
    // Nothing to do when the menu exists exactly if it should and offers the same actions. Going
    // to a server where "soundPending" is not offered changes the keys, so the menu is made again;
    // going between two servers with equal keys keeps it.
    if (wanted == bool(_actionsMenu) && keys == _headerKeys)
        return;
    delete _actionsMenu;
    _headerKeys = keys;
    if (wanted) {
        _actionsMenu = actions();
        _headerSlot->layout()->addWidget(_actionsMenu);
    }
}

void SoundboardSheet::load()
{
    runInBackground(loadTask(), u"soundboard catalogue"_s);
}

// Shows the waiting state, fetches the catalogue and ends in either the sections or the retry
// button. A request that throws leaves `catalogue` unset, so every failure reaches the same end.
QCoro::Task<> SoundboardSheet::loadTask()
{
    QPointer<SoundboardSheet> self(this);
    // Each load takes a new number. If a second load starts while the first still waits, the first
    // wakes up with 1, finds 2 in the field and leaves, so a late old answer cannot replace a
    // newer one.
    const quint64 generation = ++_loadGeneration;
    _load = Load::running;
    rebuild();
    PlimorState *state = _context.app();
    if (!state) {
        _load = Load::failed;
        rebuild();
        co_return;
    }
    // The copy lives in the coroutine's frame, so it stays valid while the request runs even if
    // the sheet and its member are gone.
    const QString channelId = _channelId;
    std::optional<JsonMap> catalogue;
    try {
        catalogue = co_await SoundboardRequests::soundboard(state->services().rest(), channelId);
    } catch (...) {}
    // The sheet must be tested first, because the second half of the condition reads one of its
    // members.
    if (!self || generation != _loadGeneration)
        co_return;
    if (catalogue) {
        showCatalogue(*catalogue);
        co_return;
    }
    _load = Load::failed;
    rebuild();
}

void SoundboardSheet::showCatalogue(JsonMap catalogue)
{
    // Raising the number here as well makes a load that is still waiting give up, so it cannot
    // overwrite a catalogue put in directly.
    ++_loadGeneration;
    _catalogue = std::move(catalogue);
    _load = Load::done;
    rebuild();
}

JsonList SoundboardSheet::sectionList() const
{
    return listOf(_catalogue[u"guilds"]);
}

// The server the action menu works on: the one whose tab is selected, otherwise the first in the
// catalogue. The first also stands in when the popular tab is open or the selected server is no
// longer listed. With no servers the map is empty.
JsonMap SoundboardSheet::targetServer() const
{
    const JsonList sections = sectionList();
    if (_selectedTab)
        for (const Json &entry : sections)
            if (string(mapOf(entry)[u"id"]) == *_selectedTab)
                return mapOf(entry);
    return sections.isEmpty() ? JsonMap() : mapOf(sections.at(0));
}

// These keys serve three purposes: translation keys for the labels, values the menu hands back,
// and the list refreshHeader() compares to see whether the menu is out of date. A new key also
// needs its own branch in the handler in actions().
QStringList SoundboardSheet::actionKeys() const
{
    QStringList keys;
    if (sectionList().isEmpty())
        return keys;
    keys.append(u"soundUpload"_s);
    PlimorState *state = _context.app();
    if (!state)
        return keys;
    // Moderation rights are known for the open server only: offer the
    // pending list only when that is the server the menu acts on.
    const std::optional<Guild> &open = state->navigation().guild();
    const bool same = open && open->id() == string(targetServer()[u"id"]);
    // Either right is enough. Both are read for the open server, so testing them without `same`
    // would offer the pending list of one server on the strength of rights in another.
    if (same && (state->guilds().can(0x8000) || state->guilds().can(0x20000)))
        keys.append(u"soundPending"_s);
    return keys;
}

QWidget *SoundboardSheet::actions()
{
    QList<PMenuOption> options;
    for (const QString &key : actionKeys())
        options.append({key, _context.t(key), std::nullopt});
    QPointer<SoundboardSheet> self(this);
    PlimorContext *plimor = &_context;
    auto *menu = new PSelectionMenuButton(
        _context, _context.t(u"soundMoreActions"_s), options,
        [self, plimor](const QVariant &value) {
            if (!self)
                return;
            // Looked up at the moment of choice and not when the menu is made: refreshHeader()
            // keeps the menu across tabs that offer the same actions, so a stored id could point
            // to the server of an earlier tab.
            const JsonMap target = self->targetServer();
            const QString serverId = string(target[u"id"]);
            if (value.toString() == u"soundUpload")
                runInBackground(showSubmitSound(self.data(), plimor, serverId), u"sound upload"_s);
            else if (value.toString() == u"soundPending")
                runInBackground(showPendingSounds(self.data(), plimor, serverId,
                                                  [self] {
                                                      // A moderation decision can change which sounds
                                                      // exist, so the whole catalogue is fetched again.
                                                      // The sheet may have closed in the meantime, hence
                                                      // the check.
                                                      if (self)
                                                          self->load();
                                                  }),
                                u"pending sounds"_s);
        },
        true, PGlyph::fill(moreGlyph));
    menu->setObjectName(u"sound-actions"_s);
    menu->setFixedSize(32, 32);
    return menu;
}

// Builds the row of filter, mute, muted people and volume. It needs a non-null app(): loadTask()
// without one ends in the failed state, where rebuild() does not come here, but whoever calls
// showCatalogue() directly must provide it.
QWidget *SoundboardSheet::controls()
{
    PlimorState &state = *_context.app();
    QPointer<SoundboardSheet> self(this);
    auto *row = new QWidget;
    row->setObjectName(u"sound-controls"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, row);
    wrap->setContentsMargins(0, 0, 0, 0);

    auto *favorites = new ChoiceChip(_context, u"soundFavorites"_s, _favoritesOnly, [self] {
        if (!self)
            return;
        self->_favoritesOnly = !self->_favoritesOnly;
        self->rebuild();
    });
    favorites->setObjectName(u"sound-favorites-filter"_s);
    wrap->addWidget(favorites);

    const JsonMap preferences = state.soundboard().soundboardPreferences();
    const bool muted = preferences[u"muted"].toBool();
    PlimorState *held = &state;
    auto *mute = new PIcon(
        _context, PGlyph::line(muted ? mutedGlyph : muteGlyph), u"soundMute"_s,
        [self, held, muted]() -> void {
            // The new value comes from the state at build time. Two quick presses before the
            // rebuild send the same change twice instead of undoing each other.
            JsonMap patch{{u"muted"_s, !muted}};
            // The coroutine lambda captures nothing and gets its values as parameters, because
            // parameters are copied into the coroutine's frame. Captures would live in the
            // temporary lambda, which is destroyed at the end of this statement while the
            // coroutine may still be waiting. The same form is used for the other background calls
            // below.
            runInBackground(
                [](QPointer<SoundboardSheet> sheet, PlimorState *target, JsonMap change) -> QCoro::Task<> {
                    co_await target->soundboard().updateSoundboard(change);
                    if (sheet)
                        sheet->rebuild();
                }(self, held, patch),
                u"soundboard mute"_s);
        },
        muted);
    mute->setObjectName(u"sound-mute"_s);
    mute->setChecked(muted);
    wrap->addWidget(mute);

    QList<PMenuOption> people;
    const QSet<QString> mutedUsers = state.soundboard().soundboardMutedUsers();
    // Without a voice service the menu has no entries. Only people in the call are listed, but
    // someone muted earlier stays muted after leaving, since a choice edits the full stored set.
    if (const std::shared_ptr<AdaptiveVoice> &voice = state.services().voice)
        for (const VoicePerson &person : voice->participants())
            people.append({person.id, person.name, mutedUsers.contains(person.id)});
    auto *mutedPeople = new PSelectionMenuButton(
        _context, _context.t(u"soundMutedPeople"_s), people,
        [self, held](const QVariant &value) {
            // Read again at each choice, so that the list sent includes changes made since the
            // menu was built. The patch carries the complete list, not just the person toggled.
            QSet<QString> chosen = held->soundboard().soundboardMutedUsers();
            const QString id = value.toString();
            // A toggle in one step: remove() returns false when the person was not in the set, and
            // only then are they added.
            if (!chosen.remove(id))
                chosen.insert(id);
            JsonList list;
            for (const QString &user : std::as_const(chosen))
                list.append(user);
            JsonMap patch{{u"muted_users"_s, list}};
            runInBackground(
                [](QPointer<SoundboardSheet> sheet, PlimorState *target, JsonMap change) -> QCoro::Task<> {
                    co_await target->soundboard().updateSoundboard(change);
                    if (sheet)
                        sheet->rebuild();
                }(self, held, patch),
                u"soundboard muted people"_s);
        },
        true, PGlyph::line(mutedPeopleGlyph));
    mutedPeople->setObjectName(u"sound-muted-people"_s);
    wrap->addWidget(mutedPeople);

    const Json volumeValue = preferences[u"volume"];
    // A missing or non-numeric volume counts as full, and values outside the slider's range are
    // pulled in: 1.7 becomes 1 and -0.2 becomes 0.
    const double volume = std::clamp(volumeValue.isNumber() ? volumeValue.toNumber() : 1.0, 0.0, 1.0);
    PMenuSlider::Options sliderOptions;
    // Saved when the change ends and not at each step: the rebuild after a save deletes this
    // slider, which in the middle of a drag would take it from under the pointer.
    sliderOptions.onChangeEnd = [self, held](double value) {
        JsonMap patch{{u"volume"_s, value}};
        runInBackground(
            [](QPointer<SoundboardSheet> sheet, PlimorState *target, JsonMap change) -> QCoro::Task<> {
                co_await target->soundboard().updateSoundboard(change);
                if (sheet)
                    sheet->rebuild();
            }(self, held, patch),
            u"soundboard volume"_s);
    };
    auto *slider = new PMenuSlider(_context, _context.t(u"soundVolume"_s), volume, 0, 1, sliderOptions);
    slider->setObjectName(u"sound-volume"_s);
    slider->setFixedWidth(150);
    wrap->addWidget(slider);
    return row;
}

// Lays two widgets over each other in one grid cell: the card, and a row with the favourite button
// and shortcut at its bottom edge. The row is added second and so lies on top, and a click on the
// button toggles the favourite without playing the sound.
QWidget *SoundboardSheet::tile(const JsonMap &sound)
{
    PlimorState &state = *_context.app();
    QPointer<SoundboardSheet> self(this);
    auto *holder = new QWidget;
    auto *stack = new QGridLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    // `_busy` is read only here, at build time. This is why playTask() rebuilds both after setting
    // the flag and after clearing it.
    auto *card = new SoundTile(_context, sound, !_busy, [self, sound] {
        if (self)
            self->play(sound);
    });
    stack->addWidget(card, 0, 0);
    const QStringList favorites = state.soundboard().soundboardFavorites();
    const QString id = string(sound[u"id"]);
    const bool favorite = favorites.contains(id);
    auto *bottom = new QWidget;
    auto *line = new QHBoxLayout(bottom);
    line->setContentsMargins(0, 0, 0, 6);
    line->setSpacing(2);
    line->addStretch();
    PlimorState *held = &state;
    auto *toggle = new PIcon(
        _context, PGlyph::line(favoriteGlyph), u"soundFavorite"_s,
        [self, held, id] {
            runInBackground(
                [](QPointer<SoundboardSheet> sheet, PlimorState *target, QString soundId) -> QCoro::Task<> {
                    co_await target->soundboard().favoriteSound(soundId);
                    if (sheet)
                        sheet->rebuild();
                }(self, held, id),
                u"soundboard favourite"_s);
        },
        favorite, favorite ? std::optional<QColor>(_context.colors().primary) : std::nullopt, 18);
    toggle->setObjectName(u"sound-favorite"_s);
    toggle->setChecked(favorite);
    line->addWidget(toggle);
    const QString shortcut = soundboardShortcut(favorites, id);
    if (!shortcut.isEmpty()) {
        QLabel *keys =
            plainLabel(_context, shortcut, _context.theme().text.labelSmall.withSize(10), _context.colors().onSurface);
        keys->setObjectName(u"sound-shortcut"_s);
        keys->setWordWrap(false);
        line->addWidget(keys);
    }
    line->addStretch();
    stack->addWidget(bottom, 0, 0, Qt::AlignBottom);
    return holder;
}

// Builds one section: a header over rows of three tiles. The 12 pixel margin, the 24 pixel
// picture, the 12 pixel spacing and the 8 pixel grid gaps also appear as numbers in
// estimatedHeight(), and the two must change together.
QWidget *SoundboardSheet::grid(const JsonMap &section, bool popular)
{
    PlimorState &state = *_context.app();
    auto *box = new QWidget;
    box->setObjectName(popular ? u"sound-section-popular"_s : u"sound-section-"_s + string(section[u"id"]));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const PTextStyle titleStyle = _context.theme().text.titleMedium.withSize(16).withWeight(600);
    QString title;
    if (popular) {
        header->addWidget(new CallSymbol(_context, 20, _context.colors().primary));
        title = communityText(_context, u"soundPopular"_s, {{u"server"_s, string(section[u"name"])}});
    } else {
        Avatar::Options avatar;
        avatar.name = string(section[u"name"]);
        avatar.imageUrl = section.contains(u"icon_url") ? string(section[u"icon_url"]) : string(section[u"icon"]);
        avatar.size = 24;
        header->addWidget(new Avatar(_context, avatar));
        title = string(section[u"name"]);
    }
    QLabel *titleLabel = plainLabel(_context, title, titleStyle, _context.colors().onSurface);
    titleLabel->setObjectName(u"sound-section-title"_s);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);
    auto *tiles = new QGridLayout;
    tiles->setSpacing(8);
    const QList<JsonMap> sounds = soundboardSounds(section, soundFilterOf(state, _search, _favoritesOnly), popular);
    // Fills row by row: the fifth sound has index 4 and lands in row 1, column 1, both counted
    // from zero.
    for (int i = 0; i < sounds.size(); ++i)
        tiles->addWidget(tile(sounds[i]), i / 3, i % 3);
    // All three columns get the same stretch even when some are empty, so a section with a single
    // sound shows a card of normal width instead of one across the sheet.
    for (int c = 0; c < 3; ++c)
        tiles->setColumnStretch(c, 1);
    column->addLayout(tiles);
    return box;
}

QWidget *SoundboardSheet::tabs()
{
    PlimorState &state = *_context.app();
    const PlimorSurfaces &surfaces = PlimorSurfaces::of(_context);
    QPointer<SoundboardSheet> self(this);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"sound-tabs"_s);
    scroll->setFixedHeight(64);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    QPalette palette = scroll->palette();
    palette.setColor(QPalette::Window, surfaces.raised);
    scroll->setPalette(palette);
    scroll->setAutoFillBackground(true);
    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    auto *popular = new PIcon(
        _context, PGlyph::fill(0), u"soundPopularTab"_s,
        [self] {
            if (self)
                self->go(std::nullopt);
        },
        !_selectedTab);
    popular->setObjectName(u"sound-tab-popular"_s);
    popular->setFixedSize(48, 48);
    auto *trophy = new CallSymbol(
        _context, 24, _selectedTab ? std::nullopt : std::optional<QColor>(_context.colors().primary), popular);
    trophy->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the symbol by hand, as the button has no layout: (48 - 24) / 2 is 12. The 40 pixel
    // picture of a server tab sits at 4 for the same reason, and its 16 pixel lock at 48 - 16 =
    // 32, in the upper right corner.
    trophy->move(12, 12);
    line->addWidget(popular);
    QHash<QString, QString> ownIcons;
    for (const Guild &guild : state.guilds().guilds())
        ownIcons.insert(guild.id(), string(guild.record()[u"icon_url"]));
    for (const Json &entry : sectionList()) {
        const JsonMap section = mapOf(entry);
        const QString id = string(section[u"id"]);
        Avatar::Options avatar;
        avatar.name = string(section[u"name"]);
        // The first picture that is not empty wins: the catalogue's two fields, then the icon from
        // the user's own record of that server. If all three are empty, the avatar has only the
        // name to go by.
        for (const QString &picture : {string(section[u"icon"]), string(section[u"icon_url"]), ownIcons.value(id)})
            if (!picture.isEmpty()) {
                avatar.imageUrl = picture;
                break;
            }
        avatar.size = 40;
        auto *tab = new ServerTab(_context, _selectedTab == id);
        QObject::connect(tab, &QAbstractButton::clicked, tab, [self, id] {
            if (self)
                self->go(id);
        });
        tab->setObjectName(u"sound-tab"_s);
        tab->setAccessibleName(avatar.name);
        plainToolTip(tab, avatar.name);
        tab->setFixedSize(48, 48);
        auto *picture = new Avatar(_context, avatar, tab);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        picture->move(4, 4);
        if (soundboardTabLocked(section)) {
            auto *lock = new LockBadge(tab);
            lock->setObjectName(u"sound-tab-lock"_s);
            lock->move(32, 0);
        }
        line->addWidget(tab);
    }
    line->addStretch();
    scroll->setWidget(row);
    return scroll;
}

// Throws the body away and builds it from the current fields for one of three states: failed,
// loading or done. Pointers to widgets inside the body do not outlast this call, so callers must
// fetch anchors and the scroll bar afterwards.
void SoundboardSheet::rebuild()
{
    // Read before the body is deleted, because the scroll area goes with it. Without this, marking
    // a favourite far down would send the list back to the top.
    const int scrolled = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    if (_body)
        delete _body;
    refreshHeader();
    _scroll = nullptr;
    _body = new QWidget(this);
    _body->setObjectName(u"soundboard-body"_s);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _searchField->setVisible(_load == Load::done);
    QPointer<SoundboardSheet> self(this);
    if (_load == Load::failed) {
        column->addStretch();
        auto *retry = new PButton(_context, u"retry"_s, [self] {
            if (self)
                self->load();
        });
        retry->setObjectName(u"sound-retry"_s);
        column->addWidget(retry, 0, Qt::AlignCenter);
        column->addStretch();
    } else if (_load == Load::running) {
        column->addStretch();
        QLabel *wait = plainLabel(_context, _context.t(u"loading"_s), _context.theme().text.bodyMedium,
                                  _context.colors().onSurface);
        wait->setObjectName(u"sound-loading"_s);
        wait->setAlignment(Qt::AlignCenter);
        column->addWidget(wait);
        column->addStretch();
    } else {
        auto *top = new QHBoxLayout;
        top->setContentsMargins(16, 0, 16, 0);
        top->addWidget(controls(), 1);
        column->addLayout(top);
        if (!_statusKey.isEmpty()) {
            QLabel *status =
                plainLabel(_context, _context.t(_statusKey), _context.theme().text.bodyMedium, _context.colors().error);
            status->setObjectName(u"sound-status"_s);
            status->setContentsMargins(16, 0, 16, 0);
            column->addWidget(status);
            // The label is new on each rebuild and does not take the focus, so an alert event is
            // raised to let assistive technology announce the failure.
            QAccessibleEvent alert(status, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
        _scroll = new QScrollArea;
        _scroll->setObjectName(u"sound-sections"_s);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setWidgetResizable(true);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget;
        auto *sections = new QVBoxLayout(list);
        sections->setContentsMargins(16, 0, 16, 16);
        sections->setSpacing(0);
        QWidget *popular = grid(mapOf(_catalogue[u"popular"]), true);
        _popularAnchor = popular;
        sections->addWidget(popular);
        // The holders listed here were deleted with the old body. The list is filled again below
        // from the new ones, in catalogue order, which fillNear() relies on.
        _pending.clear();
        int index = 0;
        for (const Json &entry : sectionList()) {
            const JsonMap section = mapOf(entry);
            // Sections far below wait as boxes of their height, so a large
            // catalogue paints its first frame without building every tile.
            auto *holder = new QWidget;
            auto *box = new QVBoxLayout(holder);
            box->setContentsMargins(0, 0, 0, 0);
            if (index++ < eagerSections) {
                box->addWidget(grid(section, false));
            } else {
                // The holder stands at its estimated height, so the scroll bar has about its final
                // range from the start and the sections below are roughly in their places.
                holder->setMinimumHeight(estimatedHeight(section));
                _pending.append({holder, section});
            }
            _anchors.insert(string(section[u"id"]), holder);
            sections->addWidget(holder);
        }
        sections->addStretch();
        _scroll->setWidget(list);
        // The scroll area is the context object, so the connection ends with it. It is a child of
        // the sheet, and the captured `this` cannot be outlived by the connection.
        QObject::connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, _scroll,
                         [this](int) { fillNear(std::nullopt); });
        column->addWidget(_scroll, 1);
        column->addWidget(tabs());
    }
    _column->addWidget(_body, 1);
    _body->show();
    if (_scroll) {
        // The new contents must have their size before the old position is set. Until then the
        // scroll bar has no range, and it would clamp the value to its maximum of 0.
        _body->layout()->activate();
        _scroll->widget()->adjustSize();
        _scroll->verticalScrollBar()->setValue(scrolled);
        // Called directly because valueChanged is not sent when the value stays the same, as it
        // does for a list that was at the top.
        fillNear(std::nullopt);
    }
}

// Predicts the height of grid() without building tiles: margin, header, spacing, then the rows
// with their gaps. Seven sounds make (7 + 2) / 3 = 3 rows, so 48 + 3 * 148 + 2 * 8 = 508. With no
// sounds it is 48, and the max() keeps the gap count from going negative.
int SoundboardSheet::estimatedHeight(const JsonMap &section)
{
    const qsizetype sounds =
        soundboardSounds(section, soundFilterOf(*_context.app(), _search, _favoritesOnly), false).size();
    const qsizetype rows = (sounds + 2) / 3;
    return int(12 + 24 + 12 + rows * 148 + std::max<qsizetype>(0, rows - 1) * 8);
}

// Replaces placeholders with real sections. Without `through` it fills those near the visible
// part; with it, also the waiting ones in catalogue order up to and including that server.
void SoundboardSheet::fillNear(std::optional<QString> through)
{
    if (!_scroll || _pending.isEmpty())
        return;
    // The visible part ends at the scroll value plus one viewport height, so this looks one more
    // screen ahead. At value 300 with a viewport of 400, holders that start above 1100 are filled.
    const int reach = _scroll->verticalScrollBar()->value() + 2 * _scroll->viewport()->height();
    bool filled = false;
    bool past = false;
    // There is no increment in the header because removing an entry moves the next one into place
    // `i`. Only the branch that keeps its entry steps forward.
    for (qsizetype i = 0; i < _pending.size();) {
        PendingSection &pending = _pending[i];
        const bool target = through && string(pending.section[u"id"]) == *through;
        if (!pending.holder) {
            _pending.removeAt(i);
            continue;
        }
        if ((through && !past) || pending.holder->y() < reach) {
            // The estimate has to go once the real section is in, or a section shorter than
            // estimated would keep empty space below it.
            pending.holder->setMinimumHeight(0);
            pending.holder->layout()->addWidget(grid(pending.section, false));
            _pending.removeAt(i);
            filled = true;
        } else {
            ++i;
        }
        // Set only after the target has been handled, so the target itself is still filled. Later
        // entries then have to be within reach to be built.
        if (target)
            past = true;
    }
    // Applies the real heights at once. go() reads a holder's position right after this and would
    // otherwise get the one based on estimates.
    if (filled) {
        _scroll->widget()->layout()->activate();
        _scroll->widget()->adjustSize();
    }
}

void SoundboardSheet::go(std::optional<QString> serverId)
{
    _selectedTab = std::move(serverId);
    // Comes before the anchor lookup because it replaces every holder. It also redraws the tab
    // highlight and updates the action menu, both of which depend on the selected tab.
    rebuild();
    // Everything above the target is built, so that its place is exact.
    if (_selectedTab)
        fillNear(_selectedTab);
    QPointer<QWidget> anchor = _selectedTab ? _anchors.value(*_selectedTab) : _popularAnchor;
    if (!anchor || !_scroll)
        return;
    QScrollBar *bar = _scroll->verticalScrollBar();
    const int from = bar->value();
    // A section near the end cannot reach the top of the view. If it starts at 1800 and the bar
    // ends at 1500, the target is 1500; aiming further would make the movement stop before the
    // animation does.
    const int to = std::min(bar->maximum(), anchor->y());
    const Milliseconds duration = PMotion::of(_context);
    // A zero duration means no animation, so the list jumps straight to its place and no tween is
    // made.
    if (duration.count() == 0) {
        bar->setValue(to);
        return;
    }
    QPointer<QScrollBar> held(bar);
    auto *tween = new ClockTween(
        duration, QEasingCurve::OutCubic,
        [held, from, to](qreal t) {
            // Moves linearly in t between the two positions: from 100 to 500, a t of 0.5 gives
            // 300. The bar is held by QPointer because a rebuild during the movement deletes it.
            if (held)
                held->setValue(int(std::lround(from + (to - from) * t)));
        },
        {}, _scroll);
    if (PlimorState *state = _context.app(); state && state->services().clock)
        tween->setClock(*state->services().clock);
    tween->start();
}

// A locked sound leads to the plan sheet and is never sent to the service. While another play
// request runs, taps on both kinds are dropped.
void SoundboardSheet::play(JsonMap sound)
{
    if (sound[u"locked"].toBool()) {
        if (!_busy)
            openPlanSheet();
        return;
    }
    if (_busy)
        return;
    runInBackground(playTask(std::move(sound)), u"soundboard play"_s);
}

QCoro::Task<> SoundboardSheet::playTask(JsonMap sound)
{
    QPointer<SoundboardSheet> self(this);
    _busy = true;
    _statusKey.clear();
    // Shows the tiles as inactive and removes the last failure before the request begins.
    rebuild();
    PlimorState *state = _context.app();
    QString failure;
    if (!state || !state->soundboard().currentChannelId()) {
        // The user left with the sheet open: nothing is played, and the sheet
        // must say so rather than look as if the sound went out.
        failure = u"error"_s;
    } else {
        try {
            co_await state->soundboard().playSoundboard(sound);
        } catch (...) {
            failure = soundboardFailureKey(std::current_exception());
        }
    }
    // After the wait the sheet may be closed. The outcome is kept in a local variable until this
    // check, so no member is touched too early.
    if (!self)
        co_return;
    // Empty after a success, and rebuild() then shows no status line.
    _statusKey = failure;
    _busy = false;
    rebuild();
}

void SoundboardSheet::openPlanSheet()
{
    QPointer<SoundboardSheet> self(this);
    PlimorContext *plimor = &_context;
    CallSheet plan;
    plan.title = _context.t(u"soundOrvane"_s);
    plan.heightFactor = 0.4;
    plan.closeControl = true;
    plan.body = [](PlimorContext &context, QScrollArea *) -> QWidget * {
        auto *box = new QWidget;
        box->setObjectName(u"sound-plan"_s);
        // The plan sheet opens as a sheet of its own, so it needs its own watch on the window
        // width besides the one the soundboard set up for itself.
        closeWhenWide(box);
        auto *column = new QVBoxLayout(box);
        column->addStretch();
        column->addWidget(new PlimorMascotScene(context, u"orvane"_s, u"happy"_s, 100), 0, Qt::AlignCenter);
        column->addStretch();
        return box;
    };
    plan.footer = [self, plimor](PlimorContext &made) -> QWidget * {
        auto *button = new PButton(made, u"getOrvane"_s);
        QPointer<PButton> held(button);
        // Closes the plan sheet, then the soundboard below it, and only then navigates, so that
        // the new page does not open behind them. Each step checks its own object, since closing
        // one may take others away.
        button->setOnPressed([self, plimor, held] {
            if (held)
                closeCallPresentation(held);
            if (self)
                closeCallPresentation(self);
            if (plimor->app())
                plimor->app()->navigation().open(u"orvane"_s);
        });
        button->setObjectName(u"sound-get-orvane"_s);
        return button;
    };
    runInBackground(
        [](QPointer<SoundboardSheet> sheet, PlimorContext *context, CallSheet made) -> QCoro::Task<> {
            QPointer<QWidget> anchor(sheet.data());
            if (anchor)
                co_await showCallSheet(anchor, context, std::move(made));
        }(self, plimor, std::move(plan)),
        u"soundboard plan"_s);
}

// Opens the soundboard for the channel the user is in and completes when the sheet call does.
// Without a widget, an app state or a current channel it returns quietly and nothing opens.
QCoro::Task<> showSoundboard(QPointer<QWidget> context, PlimorContext *plimor)
{
    if (!context || !plimor || !plimor->app())
        co_return;
    // A failed font still opens the sheet: the emoji take the fallbacks.
    try {
        co_await loadCallEmojiFont();
    } catch (...) {}
    // Checked a second time because the widget or the state can disappear while the font loads.
    // The channel is read only after this wait, so it is the one the user is in when the sheet
    // opens.
    if (!context || !plimor->app())
        co_return;
    const std::optional<QString> channelId = plimor->app()->soundboard().currentChannelId();
    if (!channelId || channelId->isEmpty())
        co_return;
    CallSheet sheet;
    sheet.title = plimor->t(u"soundboard"_s);
    sheet.heightFactor = 0.85;
    sheet.closeControl = true;
    // The title row is made before the body; the sheet fills its box once
    // the catalogue has come.
    auto header = std::make_shared<QPointer<QWidget>>();
    sheet.headerControl = [header](PlimorContext &) -> QWidget * {
        auto *slot = new QWidget;
        slot->setObjectName(u"sound-header"_s);
        slot->setFixedSize(32, 32);
        auto *box = new QHBoxLayout(slot);
        box->setContentsMargins(0, 0, 0, 0);
        *header = slot;
        return slot;
    };
    const QString channel = *channelId;
    sheet.body = [channel, header](PlimorContext &made, QScrollArea *) -> QWidget * {
        auto *board = new SoundboardSheet(made, channel);
        // The constructor has already started loading and drawn its first body without a slot, so
        // no menu exists yet. Setting the slot calls refreshHeader(), and later rebuilds add the
        // menu once the catalogue is there.
        board->setHeaderSlot(*header);
        return board;
    };
    co_await showCallSheet(context, plimor, std::move(sheet));
}

} // namespace plimor
