/*
 * Shows a folder of the rail as a header that opens and closes, with its servers listed below
 * while it is open, and offers a menu to rename, colour or ungroup it. RailFolderView::refresh
 * brings the view in line with the folder and the set of open folders held by the state, reusing
 * the slots it already has. Server ids are resolved through a RailGuildIndex, and ids missing from
 * it are left out of names, counts and lists. Toggling and the menu's edits go to the state's rail
 * as background coroutines, which hold guarded pointers to the view because it may vanish while
 * they wait.
 */
#include "ui/shell/rail/rail_folder.h"

#include "core/async/async.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/shell/rail/rail_guild_entry.h"
#include "ui/shell/rail/rail_guild_icon.h"
#include "ui/shell/rail/rail_item.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t railFolderOpenGlyph = 59756;
constexpr char32_t railFolderRenameGlyph = 59709;
constexpr char32_t railFolderColorGlyph = 59708;
constexpr char32_t railFolderUngroupGlyph = 59743;

// The open folder's glyph in the folder's colour.
class RailFolderGlyph : public QWidget {
public:
    RailFolderGlyph(PlimorContext &context, QColor color) : _context(context), _color(std::move(color))
    {
        const int size = railIconSize(context);
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, QRectF(rect()), PGlyph::line(railFolderOpenGlyph), width() / 2.0, _color);
    }

private:
    PlimorContext &_context;
    QColor _color;
};

// Keeps the order of `ids` and skips those the index does not know: for a, x, b with x unknown the
// result is a, b.
QList<Guild> railFolderGuilds(const QList<QString> &ids, const RailGuildIndex &index)
{
    QList<Guild> found;
    for (const QString &id : ids)
        if (const auto at = index.constFind(id); at != index.constEnd())
            found << *at;
    return found;
}

// Works out what the header says and shows. The spoken label carries the counts whether the folder
// is open or closed; the visible marks are for the closed folder, since an open one shows its
// servers' own entries.
RailItemLook railFolderLook(PlimorContext &context, const RailFolder &folder, bool open, const RailGuildIndex &index)
{
    RailItemLook look;
    PlimorState *state = context.app();
    const QList<Guild> guilds = railFolderGuilds(folder.guilds(), index);
    // The folder's totals are its servers' totals summed.
    qint64 mentions = 0;
    qint64 unread = 0;
    if (state)
        for (const Guild &guild : guilds) {
            const ServerRail::Totals totals = state->rail().guildUnread(guild);
            mentions += totals.first;
            unread += totals.second;
        }
    // The count is of servers found in the index, not of ids in the folder. Mentions take
    // precedence over unread messages: with 2 mentions and 5 unread, the label names just the
    // mentions.
    QStringList parts{railFolderName(context, folder, index), context.t(u"serverFolder"_s),
                      context.t(u"serverCount"_s, guilds.size())};
    if (mentions > 0)
        parts << context.t(u"mentionCount"_s, mentions);
    else if (unread > 0)
        parts << context.t(u"unreadCount"_s, unread);
    look.label = parts.join(u" · "_s);
    bool holdsOpen = false;
    if (state) {
        // No server may be open at all, hence the check before the ids are compared.
        const std::optional<Guild> &current = state->navigation().guild();
        for (const Guild &guild : guilds)
            holdsOpen = holdsOpen || (current && current->id() == guild.id());
    }
    // A closed folder stands in for the open server it holds; once the folder is open, the mark is
    // left to the server's entry.
    look.selected = !open && holdsOpen;
    look.unread = !open && (unread >= 1 || mentions > 0);
    look.mentions = open ? 0 : mentions;
    look.unreadCount = open ? 0 : unread;
    return look;
}

// A text that changes when the header's picture has to. A closed folder without a colour holding
// a, b, c, d, e gives "closed|-1|a|b|c|d", so a change to e rebuilds nothing. Open, the glyph
// depends on the colour alone and the ids are left out.
QString railFolderIconKey(const RailFolder &folder, bool open)
{
    QStringList parts{open ? u"open"_s : u"closed"_s, QString::number(folder.color().value_or(-1))};
    if (!open)
        parts << folder.guilds().mid(0, 4);
    return parts.join(u'|');
}

} // namespace

// Maps each server's id to the server, so looking up a folder's ids does not walk the server list
// again for every one. Without a state the index is empty.
RailGuildIndex railGuildIndex(const PlimorContext &context)
{
    RailGuildIndex index;
    if (PlimorState *state = context.app()) {
        const QList<Guild> &guilds = state->guilds().guilds();
        index.reserve(guilds.size());
        for (const Guild &guild : guilds)
            index.insert(guild.id(), guild);
    }
    return index;
}

// The order matters: the colour dialog answers with a position in this list, and
// pickRailFolderColor reads the swatch back by it. An entry without a colour stands for the
// theme's primary colour.
const QList<RailFolderSwatch> &railFolderPalette()
{
    static const QList<RailFolderSwatch> palette{{u"folderColorDefault"_s, std::nullopt},
                                                 {u"folderColorAmber"_s, 0xF3C969},
                                                 {u"folderColorMint"_s, 0x8CE9E0},
                                                 {u"folderColorCoral"_s, 0xFFADA5},
                                                 {u"folderColorMist"_s, 0xC0C7DF}};
    return palette;
}

QColor railFolderColor(const PlimorContext &context, const RailFolder &folder)
{
    if (!folder.color())
        return context.colors().primary;
    // The colour is packed as red, green and blue, a byte each: 0xF3C969 gives 243, 201, 105.
    // Higher bits are ignored.
    const int value = *folder.color();
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QString railFolderName(PlimorContext &context, const RailFolder &folder)
{
    // Builds an index for this one call; when naming several folders, build it once and use the
    // other overload.
    return railFolderName(context, folder, railGuildIndex(context));
}

// A folder's own name comes first. Without one, the first three known servers name it, with an
// ellipsis from the fourth on: A, B, C, D gives "A, B, C…". If no server is known, the general
// word for a folder is used.
QString railFolderName(PlimorContext &context, const RailFolder &folder, const RailGuildIndex &guilds)
{
    if (!folder.name().isEmpty())
        return folder.name();
    QStringList names;
    for (const Guild &guild : railFolderGuilds(folder.guilds(), guilds))
        names << guild.name();
    if (names.isEmpty())
        return context.t(u"serverFolder"_s);
    QString shown = names.mid(0, 3).join(u", "_s);
    if (names.size() >= 4)
        shown += u"…"_s;
    return shown;
}

RailFolderGrid::RailFolderGrid(PlimorContext &context, const RailFolder &folder, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _color(railFolderColor(context, folder))
{
    setObjectName(u"RailFolderGrid"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int s = railIconSize(context);
    setFixedSize(s, s);
    // Two cells of 0.36 a side, a margin of 0.1 and three equal spaces fill the side. For 100
    // pixels the cells are 36, the margin 10 and each space (100 - 20 - 72) / 3 = 2.67, so cells
    // start at 12.67 and 51.33.
    const qreal c = 0.36 * s;
    const qreal pad = 0.1 * s;
    const qreal spare = (s - 2 * pad - 2 * c) / 3;
    // An unknown id among the first four keeps its cell empty.
    const QList<Guild> guilds = railFolderGuilds(folder.guilds().mid(0, 4), railGuildIndex(context));
    _pictures = int(guilds.size());
    // The known servers fill the cells in turn, left to right and then down: k 0 and 1 are the
    // upper row, 2 and 3 the lower. With a, x, b and x unknown, b takes cell 1.
    for (int k = 0; k < _pictures; ++k) {
        QWidget *picture = railGuildIcon(context, guilds[k], k, int(std::round(c)), this);
        const qreal x = pad + spare + (k % 2) * (c + spare);
        const qreal y = pad + spare + (k / 2) * (c + spare);
        picture->move(int(std::round(x)), int(std::round(y)));
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, picture->width(), picture->height()), 0.3 * c, 0.3 * c);
        // The pictures are child widgets that paint themselves, so their corners are cut with a
        // mask rather than by this widget's painter.
        picture->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void RailFolderGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(_color, 0.22));
}

// Builds the actions for one folder, or none without a state or a folder. The actions run later,
// when `from` may be gone, so they hold it through a guarded pointer and carry the id by value.
QList<MenuAction> railFolderMenu(PlimorContext &context, QWidget *from, RailFolderPtr folder)
{
    PlimorState *state = context.app();
    if (!state || !folder)
        return {};
    PlimorContext *plimor = &context;
    QPointer<QWidget> view(from);
    const QString id = folder->id();
    MenuAction rename;
    rename.id = u"folderRename"_s;
    rename.icon = PGlyph::line(railFolderRenameGlyph);
    rename.onSelected = [state, plimor, view, id, name = folder->name()] {
        const ActionFactory ask = [state, plimor, view, id, name]() -> QCoro::Task<> {
            // Accepts any text from empty up to the limit. The option lets the dot match line
            // breaks as well, so they count towards the length like other characters.
            auto *limit = new QRegularExpressionValidator(QRegularExpression(
                u"^.{0,%1}$"_s.arg(railFolderNameLimit), QRegularExpression::DotMatchesEverythingOption));
            const std::optional<QString> text = co_await prompt(view, plimor, u"folderName"_s, name, limit);
            // No text means the prompt was cancelled. The view is checked again because it may
            // have gone while the prompt was open.
            if (!text || !view)
                co_return;
            FolderEdit edit;
            edit.name = *text;
            co_await state->rail().editRailFolder(id, edit);
        };
        runInBackground(perform(view, plimor, ask), u"rename folder"_s);
    };
    MenuAction color;
    color.id = u"folderColor"_s;
    color.icon = PGlyph::line(railFolderColorGlyph);
    color.onSelected = [plimor, view, folder] {
        runInBackground(pickRailFolderColor(view, plimor, folder), u"folder colour"_s);
    };
    MenuAction ungroup;
    ungroup.id = u"folderUngroup"_s;
    ungroup.icon = PGlyph::line(railFolderUngroupGlyph);
    ungroup.onSelected = [state, plimor, view, id] {
        const ActionFactory action = [state, id]() -> QCoro::Task<> { co_await state->rail().ungroupRailFolder(id); };
        // The folder's view goes with it: its window shows a refusal.
        QPointer<QWidget> window(view ? view->window() : nullptr);
        runInBackground(perform(window, plimor, action), u"ungroup folder"_s);
    };
    return {rename, color, ungroup};
}

RailFolderSwatchButton::RailFolderSwatchButton(PlimorContext &context, RailFolderSwatch swatch, bool current,
                                               Action onPressed, QWidget *parent)
    : PControl(context, std::move(onPressed), parent),
      _swatch(std::move(swatch)),
      _current(current)
{
    setObjectName(u"folder-color-"_s + _swatch.key);
    setAccessibleName(context.t(_swatch.key));
    // The checked state marks the current colour for assistive tools, while paintEvent goes by
    // _current, so a press does not move the ring.
    setCheckable(true);
    setChecked(current);
    setFixedSize(36, 36);
}

void RailFolderSwatchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = context().colors();
    const QColor fill = _swatch.color ? QColor::fromRgb(QRgb(*_swatch.color)) : colors.primary;
    const qreal border = _current ? 3 : 1;
    painter.setPen(QPen(_current ? colors.onSurface : context().surfaces().outlineVariant, border));
    painter.setBrush(fill);
    // Drawn in by half the border, so the stroke stays inside the widget: with a border of 3 the
    // ellipse is 33 wide and its outer edge reaches 36.
    painter.drawEllipse(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
    paintFocusRing(painter, this, QRectF(rect()), 18, context());
}

// Asks for a colour and then saves it. `from` is checked again after the dialog, as the view may
// be gone by then, and a dialog closed without a choice changes nothing.
QCoro::Task<> pickRailFolderColor(QPointer<QWidget> from, PlimorContext *context, RailFolderPtr folder)
{
    PlimorState *state = context->app();
    if (!state || !folder)
        co_return;
    const std::optional<int> current = folder->color();
    // Named first: a temporary inside a co_await is freed twice by g++ 12.
    const DialogBuilder builder = [context, current](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        auto *swatches = new QWidget;
        auto *wrap = new WrapLayout(12, 12, WrapLayout::Lines::packed, swatches);
        for (int k = 0; k < railFolderPalette().size(); ++k) {
            const RailFolderSwatch &swatch = railFolderPalette()[k];
            // Two empty colours compare equal, so the default swatch is the current one for a
            // folder without a colour. A colour outside the palette marks no swatch.
            wrap->addWidget(new RailFolderSwatchButton(*context, swatch, swatch.color == current, [target, k] {
                if (target)
                    target->close(k);
            }));
        }
        // Closes without a value, which leaves the answer invalid and ends pickRailFolderColor
        // early.
        auto *cancel = new PButton(
            *context, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
        cancel->setObjectName(u"plimor-dialog-cancel"_s);
        return alertDialog(*context, context->t(u"folderColor"_s), swatches, {cancel});
    };
    const QVariant chosen = co_await plimorDialog(from, context, builder);
    if (!chosen.isValid() || !from)
        co_return;
    const RailFolderSwatch swatch = railFolderPalette().value(chosen.toInt());
    const QString id = folder->id();
    const ActionFactory action = [state, id, swatch]() -> QCoro::Task<> {
        FolderEdit edit;
        // An empty colour by itself does not ask for a reset, as a rename leaves it empty too;
        // clearColor says that the default is wanted.
        edit.clearColor = !swatch.color;
        edit.color = swatch.color;
        co_await state->rail().editRailFolder(id, edit);
    };
    co_await perform(from, context, action);
}

// The header is wrapped from the inside out: the item, the drag source that picks it up, the
// region with its menu, and the slot that takes drops. The slot starts with an empty spot, which
// refresh fills in.
RailFolderView::RailFolderView(PlimorContext &context, RailFolderPtr folder, qsizetype index, int firstColor,
                               QWidget *parent)
    : QWidget(parent),
      _context(context),
      _folder(std::move(folder))
{
    setObjectName(u"rail-folder-view-"_s + _folder->id());
    QPointer<RailFolderView> self(this);
    _header = new RailItem(context, RailItemLook(), nullptr, [self] {
        PlimorState *state = self ? self->_context.app() : nullptr;
        if (!state)
            return;
        const ActionFactory action = [state, id = self->_folder->id()]() -> QCoro::Task<> {
            co_await state->rail().toggleRailFolder(id);
        };
        runInBackground(perform(self.get(), &self->_context, action), u"toggle folder"_s);
    });
    // Called when a drag begins, so the picture shows the folder as it is then. It is the grid
    // even for an open folder, and railFeedback deletes the widget after copying it.
    const RailDragSource::Feedback feedback = [self]() -> QWidget * {
        return self ? new RailFolderGrid(self->_context, *self->_folder) : nullptr;
    };
    _source = new RailDragSource(context, RailDrag::folder(_folder->id()), feedback, _header);
    auto *region = new ContextRegion(
        context, true,
        [self]() -> QList<MenuAction> {
            return self ? railFolderMenu(self->_context, self, self->_folder) : QList<MenuAction>();
        },
        _source);
    _headerSlot = new RailSlot(context, RailSpot(), true, region);
    _headerSlot->setObjectName(u"rail-folder-"_s + _folder->id());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_headerSlot);
    // Comes last, because refresh uses the header, its slot and the layout.
    refresh(_folder, index, firstColor, QDate::currentDate(), railGuildIndex(context));
}

// Null for a server without a slot here or with a hidden one. Visibility is judged relative to
// this view, so the answer holds even before the view itself is shown.
RailGuildEntry *RailFolderView::entry(const QString &guildId) const
{
    RailSlot *slot = _slots.value(guildId);
    return slot && slot->isVisibleTo(this) ? qobject_cast<RailGuildEntry *>(slot->child()) : nullptr;
}

QWidget *RailFolderView::headerIcon() const
{
    if (_open)
        return new RailFolderGlyph(_context, railFolderColor(_context, *_folder));
    return new RailFolderGrid(_context, *_folder);
}

// Called whenever the folder, its place or its servers may have changed. It updates the header,
// reuses or creates a slot per known server, lays the slots out again if the list or the open
// state changed, and removes the slots left over.
void RailFolderView::refresh(RailFolderPtr folder, qsizetype index, int firstColor, const QDate &today,
                             const RailGuildIndex &guildIndex)
{
    _folder = std::move(folder);
    PlimorState *state = _context.app();
    const bool open = state && state->unread().openRailFolders().contains(_folder->id());
    const bool openChanged = open != _open;
    _open = open;
    RailSpot spot;
    spot.index = index;
    spot.folderId = _folder->id();
    spot.open = _open;
    _headerSlot->setSpot(spot);
    _header->setLook(railFolderLook(_context, *_folder, _open, guildIndex));
    // The grid changes only with the colour or the first servers.
    const QString iconKey = railFolderIconKey(*_folder, _open);
    if (iconKey != _iconKey) {
        _iconKey = iconKey;
        _header->setIcon(headerIcon());
    }
    QList<QString> shown;
    if (_open) {
        const QList<Guild> guilds = railFolderGuilds(_folder->guilds(), guildIndex);
        auto *column = static_cast<QVBoxLayout *>(layout());
        for (int j = 0; j < guilds.size(); ++j) {
            const Guild &guild = guilds[j];
            RailSpot inside;
            // A server inside the folder carries the folder's own top-level index; its place
            // within the folder is worked out from its id at the drop.
            inside.index = index;
            inside.guildId = guild.id();
            inside.folderId = _folder->id();
            inside.inFolder = true;
            // An existing slot is kept and refreshed, so its entry lives on when servers are added
            // or reordered. Colours count on from firstColor: with 5, the third server gets 7.
            RailSlot *slot = _slots.value(guild.id());
            if (!slot) {
                auto *entry = new RailGuildEntry(_context, guild, firstColor + j, false, true);
                slot = new RailSlot(_context, inside, false, entry, this);
                slot->setObjectName(u"rail-slot-"_s + guild.id());
                _slots.insert(guild.id(), slot);
            } else {
                slot->setSpot(inside);
                qobject_cast<RailGuildEntry *>(slot->child())->refresh(guild, firstColor + j, false, today);
            }
            shown << guild.id();
        }
        // Item 0 is the header's slot, so clearing starts at 1. Deleting a layout item leaves its
        // widget alive, which lets the slots be added again in the new order.
        if (shown != _shown || openChanged) {
            while (column->count() > 1)
                delete column->takeAt(1);
            for (const QString &id : shown) {
                column->addWidget(_slots.value(id));
                _slots.value(id)->show();
            }
        }
    } else if (openChanged) {
        // Empties the layout; the widgets themselves go in the loop below, where `shown` is empty
        // for a closed folder.
        auto *column = static_cast<QVBoxLayout *>(layout());
        while (column->count() > 1)
            delete column->takeAt(1);
    }
    // Servers no longer shown (gone from the folder, or the folder closed).
    for (auto it = _slots.begin(); it != _slots.end();) {
        if (!shown.contains(it.key())) {
            // Deletion waits for the event loop, so the slot is hidden at once and a drag no
            // longer finds it. Erasing gives the next position, which keeps the loop valid.
            it.value()->hide();
            it.value()->deleteLater();
            it = _slots.erase(it);
        } else {
            ++it;
        }
    }
    _shown = shown;
    // The panel behind the servers depends on the open state and the colour, so it is painted
    // afresh.
    update();
}

void RailFolderView::paintEvent(QPaintEvent *)
{
    if (!_open)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The panel reaches 4 pixels past the icon on either side: with a rail 72 wide and icons of
    // 48, the inset is 12 - 4 = 8 and the panel 56 wide.
    const int inset = (railWidth - railIconSize(_context)) / 2 - 4;
    const QRectF panel = QRectF(rect()).adjusted(inset, railItemOverhang, -inset, -railItemOverhang);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(railFolderColor(_context, *_folder), 0.16));
    painter.drawRoundedRect(panel, 18, 18);
}

} // namespace plimor

#include "moc_rail_folder.cpp"
