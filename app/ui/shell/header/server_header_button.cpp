/*
 * Shows a server's name as a clickable bar and runs the dropdown that opens below it. A click
 * starts showMenu(), which collects the entries through actions(), marks the button open, waits
 * for the menu to close and marks it closed again. The entries are the rail's server menu,
 * filtered and reordered by orderedActions() and joined by a few rows made here; buildDropdown()
 * turns them into widgets. Hovering and being open share one background tint, which animateTint()
 * moves and paintEvent() reads. A small accessibility class reports the open state to assistive
 * technology.
 */
#include "ui/shell/header/server_header_button.h"

#include "ui/shell/rail/server_menu.h"

#include "core/async/async.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/server_rail.h"
#include "ui/events/event_dialog.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/servers/server_dialogs.h"
#include "ui/settings/notification_preferences.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t serverHeaderOverviewGlyph = 59689;
constexpr char32_t serverHeaderBoostGlyph = 59738;
constexpr char32_t serverHeaderAddChannelGlyph = 59715;
constexpr char32_t serverHeaderCalendarGlyph = 59657;
constexpr char32_t serverHeaderMarkReadGlyph = 59660;
constexpr char32_t serverHeaderBellGlyph = 59653;
constexpr char32_t serverHeaderOnboardingGlyph = 59733;
constexpr char32_t serverHeaderInviteGlyph = 59733;
constexpr char32_t serverHeaderSettingsGlyph = 59721;
constexpr char32_t serverHeaderChevronDownGlyph = 59662;
constexpr char32_t serverHeaderChevronUpGlyph = 59664;

// Assistive technology hears one button that says whether its menu is open.
class ServerHeaderAccessible : public QAccessibleWidget {
public:
    explicit ServerHeaderAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        // The cast holds because serverHeaderAccessible() creates this interface only for objects
        // matched as ServerHeaderButton.
        state.expanded = static_cast<ServerHeaderButton *>(widget())->isOpen();
        return state;
    }
};

QAccessibleInterface *serverHeaderAccessible(const QString &className, QObject *object)
{
    // Qt offers a factory the class names of many objects, so anything but this button gets
    // nullptr, which leaves the search to other factories.
    if (className == QLatin1String(ServerHeaderButton::staticMetaObject.className()) && object->isWidgetType())
        return new ServerHeaderAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

MenuAction plainEntry(const QString &id, char32_t glyph, std::function<void()> action)
{
    MenuAction entry;
    entry.id = id;
    entry.icon = PGlyph::line(glyph);
    entry.onSelected = std::move(action);
    return entry;
}

} // namespace

ServerHeaderButton::ServerHeaderButton(PlimorContext &context, Guild guild, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _guild(std::move(guild)),
      _tintAnimation(new QVariantAnimation(this))
{
    // The static initialiser runs once per process, so the factory is installed a single time
    // however many buttons are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(serverHeaderAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(u"server-header"_s);
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    const bool official = _guild.verifiedOfficial();
    const QString badgeLabel = _context.t(u"officialCommunity"_s);
    setAccessibleName(official ? _guild.name() + u" · "_s + badgeLabel : _guild.name());

    auto *name = new OfficialGuildName(_context, _guild.name(), badgeLabel, official,
                                       _context.theme().text.titleMedium.withSize(16).withWeight(700), 1);
    name->setObjectName(u"server-header-name"_s);
    // The name label covers much of the bar; letting the mouse through means that a press on the
    // text still clicks the button.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(this);
    // The right margin of 42 is the chevron's 16 px distance from the edge, its 18 px width and an
    // 8 px gap, so a long name never runs under it. The bottom 1 px is left for the line.
    row->setContentsMargins(16, 0, 16 + 18 + 8, 1);
    row->addWidget(name, 1, Qt::AlignLeft | Qt::AlignVCenter);

    _tintAnimation->setStartValue(0.0);
    _tintAnimation->setEndValue(1.0);
    _context.followTickers(_tintAnimation);
    // The animation only moves _tint and asks for a repaint; paintEvent() does the blending.
    connect(_tintAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _tint = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] { runInBackground(showMenu(), u"server-dropdown"_s); });
}

// Maps the ids whose label key differs from the id itself; the others pass through, so "invite" is
// looked up as "invite".
QString ServerHeaderButton::labelKey(const QString &id)
{
    if (id == u"pyrels")
        return u"serverPyrels"_s;
    if (id == u"newChannel")
        return u"createChannel"_s;
    if (id == u"notifications")
        return u"notificationSettings"_s;
    return id;
}

// Works from its arguments alone, with permissions and callbacks passed in, so the order does not
// depend on the app state. With an empty server menu and both permissions false the result is
// guildOverview, pyrels and three dividers.
QList<MenuAction> ServerHeaderButton::orderedActions(const QList<MenuAction> &serverMenu, bool manageChannels,
                                                     bool manageServer, std::function<void(const QString &page)> open,
                                                     std::function<void(const QString &dialog)> openDialog)
{
    QHash<QString, MenuAction> byId;
    // If two entries share an id, the later one replaces the earlier.
    for (const MenuAction &entry : serverMenu)
        byId.insert(entry.id, entry);
    QList<MenuAction> actions;
    const auto take = [&](const QString &id) {
        if (byId.contains(id))
            actions.append(byId.value(id));
    };
    actions.append(plainEntry(u"guildOverview"_s, serverHeaderOverviewGlyph, [open] { open(u"guildOverview"_s); }));
    actions.append(plainEntry(u"pyrels"_s, serverHeaderBoostGlyph, [open] { open(u"pyrels"_s); }));
    actions.append(MenuAction::divider());
    take(u"invite"_s);
    take(u"serverSettings"_s);
    take(u"onboarding"_s);
    if (manageChannels)
        actions.append(plainEntry(u"newChannel"_s, serverHeaderAddChannelGlyph,
                                  [openDialog] { openDialog(u"createChannelDialog"_s); }));
    if (manageServer)
        actions.append(plainEntry(u"createEvent"_s, serverHeaderCalendarGlyph,
                                  [openDialog] { openDialog(u"createEventDialog"_s); }));
    actions.append(MenuAction::divider());
    take(u"notifications"_s);
    take(u"markRead"_s);
    actions.append(MenuAction::divider());
    take(u"leaveServer"_s);
    return actions;
}

QList<MenuAction> ServerHeaderButton::actions()
{
    PlimorState *state = _context.app();
    // Without an app state both permissions count as missing, and the rows for new channels and
    // events are left out.
    const bool manageChannels = state && state->guilds().can(manageChannelsBit);
    const bool manageServer = state && state->guilds().can(manageServerBit);
    QPointer<ServerHeaderButton> self(this);
    PlimorContext *context = &_context;
    // Opening a page needs only the context, so that callback works even if the button has gone.
    // The dialogs are opened from the button itself and are skipped once it is destroyed.
    return orderedActions(
        serverMenuEntries(), manageChannels, manageServer,
        [context](const QString &page) {
            if (PlimorState *app = context->app())
                app->navigation().open(page);
        },
        [self, context](const QString &dialog) {
            if (!self)
                return;
            if (dialog == u"createChannelDialog")
                runInBackground(createChannelDialog(self.data(), context), dialog);
            else
                runInBackground(createEventDialog(self.data(), context), dialog);
        });
}

QList<MenuAction> ServerHeaderButton::serverMenuEntries()
{
    // The rail's server menu, leaving and pins included; the dropdown picks
    // and orders what it shows of it.
    return serverMenu(_context, this, _guild);
}

QWidget *ServerHeaderButton::buildDropdown(const QList<MenuAction> &entries)
{
    QList<QWidget *> rows;
    for (const MenuAction &entry : entries) {
        if (entry.isDivider()) {
            rows.append(new PMenuDivider(_context));
            continue;
        }
        PMenuItem::Options options;
        options.icon = entry.icon;
        options.destructive = entry.destructive();
        options.closeOnTap = true;
        if (entry.id == u"invite")
            options.textColor = _context.colors().primary;
        // The tap handler needs its own row's position but is made before the row, so both share
        // this pointer, which is filled in once the item exists.
        auto row = std::make_shared<QPointer<PMenuItem>>();
        // A disabled entry, or one without a handler, keeps an empty onTap. When an entry has both
        // handlers, onSelectedAt wins and receives the row's rectangle on screen.
        if (entry.enabled && (entry.onSelectedAt || entry.onSelected)) {
            options.onTap = [row, onSelected = entry.onSelected, onSelectedAt = entry.onSelectedAt] {
                if (onSelectedAt) {
                    // The menu is closing: the row is hidden but still knows
                    // where it was.
                    const QPointer<PMenuItem> item = *row;
                    onSelectedAt(item ? QRectF(item->mapToGlobal(QPointF(0, 0)), QSizeF(item->size())) : QRectF());
                } else {
                    onSelected();
                }
            };
        }
        auto *item = new PMenuItem(_context, _context.t(labelKey(entry.id)), std::move(options));
        *row = item;
        item->setObjectName(u"menu-"_s + entry.id);
        rows.append(item);
    }
    auto *panel = new PMenuPanel(_context, rows, menuWidth);
    panel->setObjectName(u"server-dropdown"_s);
    return panel;
}

QCoro::Task<> ServerHeaderButton::showMenu()
{
    QRectF anchor = anchorRectOf(this);
    // Pulls the anchor in by 10 px on each side: a bar 240 px wide gives an anchor of 220, the
    // same as menuWidth.
    anchor.adjust(10, 0, -10, 0);
    // The entries are read once, before the menu opens, so a permission that changes while it
    // shows takes effect at the next opening.
    const QList<MenuAction> entries = actions();
    QPointer<ServerHeaderButton> self(this);
    PlimorContext *context = &_context;
    setOpen(true);
    const MenuBuilder builder = [self, entries]() -> QWidget * {
        return self ? self->buildDropdown(entries) : nullptr;
    };
    AnchoredMenuOptions options;
    options.placement = PMenuPlacement::below;
    options.gap = 4;
    co_await showAnchoredMenu(anchor, builder, self.data(), context, options);
    // The button may be destroyed while the menu is up, so nothing of it is touched after the wait
    // without this check.
    if (self)
        self->setOpen(false);
}

void ServerHeaderButton::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    animateTint();
}

void ServerHeaderButton::setOpen(bool open)
{
    if (_open == open)
        return;
    // Has to be set before the accessibility event goes out, because a listener that then asks for
    // the state is answered from isOpen().
    _open = open;
    QAccessible::State changed;
    // The event carries which flag changed, not its new value, so expanded is true here for
    // closing as well.
    changed.expanded = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    animateTint();
}

void ServerHeaderButton::animateTint()
{
    // Either reason is enough for the tint: when the pointer leaves while the dropdown is open,
    // the target stays 1.
    const qreal target = (_hovered || _open) ? 1.0 : 0.0;
    _tintAnimation->stop();
    const int duration = PMotion::msOf(_context, 120);
    // With no time to animate, the final tint is set directly and the repaint is requested here,
    // since the animation will not do it.
    if (duration <= 0) {
        _tint = target;
        update();
        return;
    }
    // Starts from the tint now on screen, so a reversal does not jump: leaving when the tint has
    // reached 0.4 fades from 0.4 to 0.
    _tintAnimation->setStartValue(_tint);
    _tintAnimation->setEndValue(target);
    _tintAnimation->setDuration(duration);
    _tintAnimation->start();
}

void ServerHeaderButton::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void ServerHeaderButton::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void ServerHeaderButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (_tint > 0) {
        QColor tint = _context.surfaces().highest;
        // Scales the colour's own alpha instead of replacing it, so a surface with alpha 0.8 at
        // half tint is painted at 0.4.
        tint.setAlphaF(tint.alphaF() * _tint);
        painter.fillRect(rect(), tint);
    }
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.colors().outlineVariant);
    const PGlyph chevron = PGlyph::line(_open ? serverHeaderChevronUpGlyph : serverHeaderChevronDownGlyph);
    QFont font(chevron.family());
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(_context.colors().onSurface);
    // An 18 px square, 16 px from the right edge and centred in height: in the 48 px bar its top
    // is at 15.
    painter.drawText(QRect(width() - 16 - 18, (height() - 18) / 2, 18, 18), Qt::AlignCenter, chevron.text());
}

} // namespace plimor

#include "moc_server_header_button.cpp"
