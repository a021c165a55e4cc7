/*
 * Turns the signed-in user's record into a list of badges and shows it as a two-pane dialog, with
 * held and locked tiles on the left and the badge on show at the right. The panel keeps just the
 * list and the chosen key. A tile's click queues a selection, which stores the key and builds the
 * whole widget tree again from the session's current user. Unlocking closes the enclosing dialog,
 * then opens a page through the navigation state.
 */
#include "ui/people/badges_panel.h"

#include "ui/kit/controls/glyph_view.h"

#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// The detail pane gets what the left pane leaves, 680 - 264 = 416 pixels; the close icon is placed
// by the same sum, so these widths count in two places.
constexpr int badgesPanelWidth = 680;
constexpr int badgesPanelHeight = 460;
constexpr int badgesLeftWidth = 264;
constexpr int badgesTileSide = 48;
constexpr char32_t badgesCloseGlyph = 59737;

// Falls back to the plain surface text colour when the theme gives no variant, as an invalid
// QColor names no colour to paint with.
QColor badgesMuted(const PlimorContext &context)
{
    const QColor variant = context.colors().onSurfaceVariant;
    return variant.isValid() ? variant : context.colors().onSurface;
}

// A badge's square on the left pane; outlined while it is the one shown.
class BadgeTile : public QAbstractButton {
public:
    BadgeTile(PlimorContext &context, BadgeEntry entry, bool selected, QWidget *parent = nullptr)
        : QAbstractButton(parent),
          _context(context),
          _entry(std::move(entry)),
          _selected(selected)
    {
        // Reads _entry rather than entry, which the initialiser list has already moved from.
        setObjectName(u"badge-"_s + _entry.key);
        setAccessibleName(context.t(_entry.key));
        plainToolTip(this, context.t(_entry.key));
        setFixedSize(badgesTileSide, badgesTileSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The checked state mirrors the selection for assistive technology; painting goes by
        // _selected.
        setCheckable(true);
        setChecked(selected);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixel inset centres the 1 pixel pen on whole pixels: on a 48 pixel tile the
        // path runs from 0.5 to 47.5, so the stroke fills the outermost pixels and none of it is
        // cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, PMenuColors::of(_context).secondary);
        // Keyboard focus draws the same outline as selection, since this paintEvent replaces the
        // style's own focus mark.
        if (_selected || hasFocus()) {
            painter.setPen(QPen(_context.colors().secondary, 1));
            painter.drawPath(path);
        }
        paintGlyph(painter, QRectF(rect()), _entry.glyph, 24, _entry.held ? _entry.colour : badgesMuted(_context));
    }
    // A click on a checkable button would toggle it; doing nothing here keeps the checked state
    // equal to _selected until the rebuild brings new tiles. The clicked signal is still sent.
    void nextCheckState() override {}

private:
    PlimorContext &_context;
    BadgeEntry _entry;
    bool _selected;
};

// The left pane's ground: the menu panel colour.
class BadgesSidePane : public QWidget {
public:
    BadgesSidePane(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The pane runs down the dialog card's left edge, inside its
        // outline: its outer corners follow the card's. (A clipping effect
        // on the card would be replaced by the dialog's opening fade.)
        const qreal radius = _context.theme().dialog.radius;
        QPainterPath outline;
        // The right edge is pushed past the widget so that only the left corners look round. With
        // a radius of 16 and a width of 264 the path ends at 280 and its right corners start at
        // 265, outside the painted area.
        outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, radius, -1), radius - 1, radius - 1);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outline, PMenuColors::of(_context).panel);
    }

private:
    PlimorContext &_context;
};

// The dialog's card around the panel.
class BadgesDialogSurface : public DialogCard {
public:
    BadgesDialogSurface(PlimorContext &context, QWidget *content) : DialogCard(context)
    {
        setObjectName(u"badges-dialog"_s);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(content);
    }
};

// The box comes back without a parent, so the caller must put it in a layout. An empty list gives
// an empty box.
QWidget *badgesWrap(PlimorContext &context, const QList<BadgeEntry> &entries, const QString &selectedKey,
                    const QString &name, const std::function<void(const QString &)> &select)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, box);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const BadgeEntry &entry : entries) {
        auto *tile = new BadgeTile(context, entry, entry.key == selectedKey);
        // Copied, because the closure outlives the list that entry refers to.
        const QString key = entry.key;
        QObject::connect(tile, &QAbstractButton::clicked, tile, [select, key] { select(key); });
        wrap->addWidget(tile);
    }
    return box;
}

} // namespace

// The first two badges are listed whether held or not; the rest join only when the user has them,
// so only the first two can be locked. The order here is the order of the tiles.
QList<BadgeEntry> badgeEntries(const PlimorContext &context, const User &user)
{
    const QColor primary = context.colors().primary;
    const QColor secondary = context.colors().secondary;
    const bool pyrel = object(user.record()[u"flags"])[u"pyrel"].isTrue();
    QList<BadgeEntry> entries{
        {u"orvane"_s, PGlyph::line(59727), primary, user.orvane(), u"badgeOrvaneHint"_s},
        {u"pyrels"_s, PGlyph::line(59738), QColor::fromRgba(0xFFFF9BD2), pyrel, u"badgePyrelHint"_s},
    };
    if (user.owner())
        entries.append({u"owner"_s, PGlyph::line(59652), primary, true, u"badgeOwnerHint"_s});
    if (user.staff())
        entries.append({u"staffBadge"_s, PGlyph::line(59723), secondary, true, u"badgeStaffHint"_s});
    if (user.gm())
        entries.append({u"gameMaster"_s, PGlyph::line(59675), secondary, true, u"badgeGmHint"_s});
    return entries;
}

// Keeps the order of badgeEntries: an owner with no other badge has three entries there and gets
// just the owner one here.
QList<BadgeEntry> heldBadges(const PlimorContext &context, const User &user)
{
    QList<BadgeEntry> held;
    for (const BadgeEntry &entry : badgeEntries(context, user))
        if (entry.held)
            held.append(entry);
    return held;
}

BadgesPanel::BadgesPanel(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"badges-panel"_s);
    setFixedSize(badgesPanelWidth, badgesPanelHeight);
    rebuild();
}

// The chosen badge wins, then the first held one, then the first of the list. A chosen key that is
// no longer listed falls through to the same defaults. The result is a copy, so it stays valid
// when _entries is cleared.
std::optional<BadgeEntry> BadgesPanel::selected() const
{
    if (_entries.isEmpty())
        return std::nullopt;
    if (_selectedKey)
        for (const BadgeEntry &entry : _entries)
            if (entry.key == *_selectedKey)
                return entry;
    for (const BadgeEntry &entry : _entries)
        if (entry.held)
            return entry;
    return _entries.first();
}

// Rebuilding retires the tiles, so a tile's click handler must reach this through the event queue.
void BadgesPanel::select(const QString &key)
{
    _selectedKey = key;
    rebuild();
}

void BadgesPanel::unlock()
{
    const std::optional<BadgeEntry> entry = selected();
    if (!entry || entry->held)
        return;
    // State and page are both fetched before the dialog closes, so nothing after the close reads
    // this panel.
    PlimorState *state = _context.app();
    const QString page = entry->key == u"pyrels" ? u"pyrels"_s : u"orvane"_s;
    for (QWidget *at = parentWidget(); at; at = at->parentWidget()) {
        if (auto *route = qobject_cast<DialogRoute *>(at)) {
            route->close();
            break;
        }
    }
    if (state)
        state->navigation().open(page);
}

void BadgesPanel::rebuild()
{
    // A widget takes no second layout while it has one, so the old one goes first. Deleting it
    // leaves its widgets as children, hence the separate step for them.
    delete layout();
    retireChildren(this);
    _entries.clear();
    // Without a session user the list stays empty: nothing is selected and the detail pane holds
    // only the close icon.
    if (PlimorState *state = _context.app(); state && state->session().user())
        _entries = badgeEntries(_context, *state->session().user());
    // Must follow the filling of _entries, which selected() searches.
    const std::optional<BadgeEntry> shown = selected();
    const QString shownKey = shown ? shown->key : QString();
    QList<BadgeEntry> held;
    QList<BadgeEntry> locked;
    for (const BadgeEntry &entry : _entries)
        (entry.held ? held : locked).append(entry);

    const PlimorTheme &theme = _context.theme();
    const QColor muted = badgesMuted(_context);
    QPointer<BadgesPanel> self(this);
    // Queued: the tile that asks is among the widgets the rebuild retires.
    const auto choose = [self](const QString &key) {
        // Tested here for the click and again inside the queued call, since the panel may be
        // destroyed between the two.
        if (self)
            QMetaObject::invokeMethod(
                self, [self, key] { self ? self->select(key) : void(); }, Qt::QueuedConnection);
    };

    auto *side = new BadgesSidePane(_context);
    side->setObjectName(u"badges-side"_s);
    side->setFixedWidth(badgesLeftWidth);
    auto *sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(20, 20, 12, 20);
    sideColumn->setSpacing(0);
    auto *title = plainLabel(_context, _context.t(u"yourBadges"_s), theme.text.bodyMedium.withSize(20).withWeight(700),
                             _context.colors().onSurface);
    sideColumn->addWidget(title);
    sideColumn->addSpacing(6);
    sideColumn->addWidget(plainLabel(_context, _context.t(u"yourBadgesHint"_s), theme.text.bodyMedium, muted));
    sideColumn->addSpacing(16);
    sideColumn->addWidget(badgesWrap(_context, held, shownKey, u"badges-held"_s, choose));
    if (!locked.isEmpty()) {
        sideColumn->addSpacing(12);
        sideColumn->addWidget(plainLabel(_context, _context.t(u"availableToUnlock"_s),
                                         theme.text.bodyMedium.withWeight(700), _context.colors().onSurface));
        sideColumn->addSpacing(10);
        sideColumn->addWidget(badgesWrap(_context, locked, shownKey, u"badges-locked"_s, choose));
    }
    sideColumn->addStretch(1);

    auto *detail = new QWidget;
    detail->setObjectName(u"badges-detail"_s);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(32, 32, 32, 32);
    detailColumn->setSpacing(0);
    detailColumn->addStretch(1);
    if (shown) {
        detailColumn->addWidget(new GlyphView(shown->glyph, 96, shown->held ? shown->colour : muted), 0,
                                Qt::AlignHCenter);
        detailColumn->addSpacing(16);
        auto *name = plainLabel(_context, _context.t(shown->key), theme.text.bodyMedium.withSize(24).withWeight(800),
                                _context.colors().onSurface);
        name->setObjectName(u"badges-name"_s);
        name->setAlignment(Qt::AlignCenter);
        detailColumn->addWidget(name);
        detailColumn->addSpacing(8);
        auto *hint = plainLabel(_context, _context.t(shown->hintKey), theme.text.bodyMedium, muted);
        hint->setObjectName(u"badges-hint"_s);
        hint->setAlignment(Qt::AlignCenter);
        detailColumn->addWidget(hint);
        if (!shown->held) {
            detailColumn->addSpacing(18);
            auto *unlockButton = new PButton(_context, u"unlock"_s, [self] {
                if (self)
                    self->unlock();
            });
            unlockButton->setObjectName(u"badges-unlock"_s);
            detailColumn->addWidget(unlockButton, 0, Qt::AlignHCenter);
        }
    }
    detailColumn->addStretch(1);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(side);
    row->addWidget(detail, 1);

    auto *close = new PIcon(_context, PGlyph::lineOnly(badgesCloseGlyph), u"close"_s, [self] {
        if (!self)
            return;
        for (QWidget *at = self->parentWidget(); at; at = at->parentWidget())
            if (auto *route = qobject_cast<DialogRoute *>(at)) {
                route->close();
                return;
            }
    });
    close->setObjectName(u"badges-close"_s);
    close->setParent(detail);
    // No layout manages the icon, so it needs its size set before width() is read below.
    close->adjustSize();
    // Worked out from the constants because the detail pane has not been laid out yet. An icon 32
    // pixels wide lands at 680 - 264 - 8 - 32 = 376 and ends 8 pixels short of the pane's 416.
    close->move(badgesPanelWidth - badgesLeftWidth - 8 - close->width(), 8);
    close->raise();
}

// The raw plimor pointer is used when the builder runs, so it must stay valid until then; the task
// completes after the awaited dialog call does.
QCoro::Task<> showBadgesDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise.
    const DialogBuilder builder = [plimor](DialogRoute &) -> QWidget * {
        return new BadgesDialogSurface(*plimor, new BadgesPanel(*plimor));
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor

#include "moc_badges_panel.cpp"
