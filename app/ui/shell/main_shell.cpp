#include "ui/shell/main_shell.h"

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "ui/design/plimor_context.h"
#include "ui/design/route_icon.h"
#include "ui/kit/layouting.h"
#include "ui/page/empty_state.h"
#include "ui/page/motions.h"
#include "ui/shell/shell_notices.h"
#include "ui/shell/shell_slot.h"
#include "ui/shell/window_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace shellPages {

bool overlay(const QString &key)
{
    return key == u"settings" || key == u"createServer" || key == u"joinServer";
}

bool live(const QString &key)
{
    return key == u"liveStudio" || key == u"liveDiscover" || key == u"liveViewer";
}

bool withoutChannelHeader(const QString &key)
{
    static const QStringList keys{u"home"_s,         u"missions"_s,   u"explore"_s, u"liveStudio"_s,
                                  u"liveDiscover"_s, u"liveViewer"_s, u"orvane"_s,  u"store"_s,
                                  u"pyrels"_s,       u"gifts"_s,      u"receipts"_s};
    return keys.contains(key);
}

bool onboardingWrapped(const QString &key)
{
    return key == u"chat" || key == u"voice" || key == u"guildOverview";
}

} // namespace shellPages

namespace {

// Each page key and the view that shows it; the pages arrive with their
// own screens, each in its slot.
const QHash<QString, QString> &pageViews()
{
    static const QHash<QString, QString> views{
        {u"voice"_s, u"VoicePage"_s},
        {u"call"_s, u"CallPage"_s},
        {u"home"_s, u"HomePage"_s},
        {u"learn"_s, u"LearnPage"_s},
        {u"friends"_s, u"FriendsPage"_s},
        {u"promote"_s, u"PromotePage"_s},
        {u"inbox"_s, u"InboxPage"_s},
        {u"invitations"_s, u"SocialInvitationsPage"_s},
        {u"help"_s, u"HelpPage"_s},
        {u"appInfo"_s, u"AppInfoPage"_s},
        {u"safety"_s, u"SafetyPage"_s},
        {u"family"_s, u"FamilyPage"_s},
        {u"settings"_s, u"SettingsPage"_s},
        {u"missions"_s, u"MissionsPage"_s},
        {u"channelInfo"_s, u"ChannelInfoPage"_s},
        {u"freeLibrary"_s, u"StorePage"_s},
        {u"store"_s, u"StorePage"_s},
        {u"orvane"_s, u"StorePage"_s},
        {u"pyrels"_s, u"StorePage"_s},
        {u"gifts"_s, u"StorePage"_s},
        {u"receipts"_s, u"StorePage"_s},
        {u"createServer"_s, u"GuildCreatePage"_s},
        {u"joinServer"_s, u"GuildCreatePage"_s},
        {u"serverSettings"_s, u"GuildSettingsPage"_s},
        {u"search"_s, u"SearchPage"_s},
        {u"events"_s, u"EventsPage"_s},
        {u"admin"_s, u"AdminPage"_s},
        {u"news"_s, u"NewsPage"_s},
        {u"explore"_s, u"DiscoveryPage"_s},
        {u"liveStudio"_s, u"LiveHub"_s},
        {u"liveDiscover"_s, u"LiveHub"_s},
        {u"liveViewer"_s, u"LiveViewerPage"_s},
        {u"guildPreview"_s, u"GuildAccessPreviewPage"_s},
        {u"guildOverview"_s, u"GuildOverviewPage"_s},
    };
    return views;
}

QWidget *pageView(PlimorContext &context, const QString &key)
{
    PlimorState *state = context.app();
    auto slot = [&context, &key](const QString &view) {
        return new ShellSlot(context, view, ShellSlot::Surface::page, routeIcon(key));
    };
    if (key == u"chat") {
        const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
        if (!channel)
            return slot(u"FriendsPage"_s);
        if (channel->forum()) {
            ShellSlot *forum = slot(u"ForumPage"_s);
            forum->setProperty("channelId", channel->id());
            return forum;
        }
        ShellSlot *chat = slot(u"ChatPage"_s);
        chat->setProperty("embedded", false);
        return chat;
    }
    if (key == u"profile" || key == u"linkedProfile") {
        const std::optional<User> user = state ? state->session().user() : std::nullopt;
        if (!user)
            return nullptr;
        // The linked profile is shown by the area that links it; until then the
        // signed-in user's own.
        ShellSlot *profile = slot(u"ProfilePage"_s);
        profile->setProperty("userId", user->id());
        profile->setProperty("initialTab", u"profileMain"_s);
        if (key == u"linkedProfile")
            profile->setProperty("viewKey", u"linked-profile-"_s + user->id());
        return profile;
    }
    const QString view = pageViews().value(key);
    if (view.isEmpty())
        return nullptr;
    ShellSlot *page = slot(view);
    if (view == u"StorePage")
        page->setProperty("section", key);
    else if (view == u"GuildCreatePage")
        page->setProperty("join", key == u"joinServer");
    else if (view == u"LiveHub")
        page->setProperty("discover", key == u"liveDiscover");
    else if (view == u"CallPage")
        page->setProperty("incoming", false);
    else if (view == u"InboxPage")
        page->setProperty("popover", false);
    return page;
}

// A black veil over the body with the overlay page in it.
class Scrim : public QWidget {
public:
    Scrim(qreal opacity, QWidget *child, QMargins inset) : _opacity(opacity)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(inset);
        column->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor veil(Qt::black);
        veil.setAlphaF(_opacity);
        painter.fillRect(rect(), veil);
    }

private:
    qreal _opacity;
};

// The rail and sidebar column with the user footer floating over its foot.
class RailColumn : public QWidget {
public:
    RailColumn(QWidget *content, QWidget *footer, int footerRoom) : _footer(footer), _footerRoom(footerRoom)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(content);
        footer->setParent(this);
        footer->raise();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int height = std::max(0, _footerRoom - 16);
        _footer->setGeometry(8, this->height() - 8 - height, width() - 16, height);
        _footer->raise();
    }

private:
    QWidget *_footer;
    int _footerRoom;
};

// The sidebar panel's right edge.
class SidebarPanel : public QWidget {
public:
    explicit SidebarPanel(PlimorContext &context) : _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.surfaces().low);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), _context.theme().dividerColor);
    }

private:
    PlimorContext &_context;
};

} // namespace

QWidget *routePage(PlimorContext &context, std::optional<QString> page)
{
    PlimorState *state = context.app();
    const QString key = page ? *page : (state ? state->navigation().page() : QString());
    QWidget *view = pageView(context, key);
    if (!view) {
        view =
            new EmptyState(context, u"emptyTitle"_s, u"emptyBody"_s, nullptr, false, u"empty-inbox"_s, u"thinking"_s);
        view->setObjectName(u"route-empty"_s);
    }
    if (shellPages::onboardingWrapped(key))
        view = ShellSlot::around(context, u"GuildOnboardingPrompt"_s, view);
    ShellSlot *observed = ShellSlot::around(context, u"LearningObserved"_s, view);
    observed->setProperty("page", key);
    return observed;
}

namespace detail {

MainShellBody::MainShellBody(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"main-shell-body"_s);
    auto *holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    _wide = width() >= wideFrom;
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), QString(), QString(), false, false);
            const std::optional<Channel> &channel = state->navigation().channel();
            return std::tuple(state->texts().languageRevision(), state->navigation().page(),
                              channel ? channel->id() : QString(), state->offlineNotice(),
                              state->settings().welcomeCommunity());
        },
        [this] { rebuild(); });
}

QString MainShellBody::routedKey() const
{
    PlimorState *state = _context.app();
    const QString current = state ? state->navigation().page() : QString();
    return shellPages::overlay(current) ? _basePage : current;
}

bool MainShellBody::overlayOpen() const
{
    PlimorState *state = _context.app();
    return state && shellPages::overlay(state->navigation().page());
}

void MainShellBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layouts swap only when the width crosses the breakpoint.
    const bool wide = width() >= wideFrom;
    if (wide != _wide) {
        _wide = wide;
        rebuild();
    }
}

void MainShellBody::rebuild()
{
    PlimorState *state = _context.app();
    const QString current = state ? state->navigation().page() : QString();
    if (!shellPages::overlay(current))
        _basePage = current;
    QWidget *old = _frame;
    // A page with the same key and channel keeps its state: it moves into the
    // new frame instead of being built again.
    const QPointer<QWidget> previous = _page;
    if (previous)
        previous->setParent(nullptr);
    _frame = _wide ? buildWide() : buildNarrow();
    layout()->addWidget(_frame);
    retireWidget(old);
    if (previous && previous != _page)
        delete previous.data();
}

QWidget *MainShellBody::buildNarrow()
{
    _mainRow = nullptr;
    auto *panels = new ShellSlot(_context, u"MobilePanels"_s, ShellSlot::Surface::page);
    // The narrow layout routes its own page; no page area is kept here.
    _page = nullptr;
    _pageKey.clear();
    return layout::Column{new ShellNotices(_context), layout::Expanded{panels}}.emerge();
}

QWidget *MainShellBody::pageFor(const QString &routed)
{
    PlimorState *state = _context.app();
    const std::optional<Channel> &channel = state ? state->navigation().channel() : std::nullopt;
    const QString key = routed + u':' + (channel ? channel->id() : QString());
    if (_page && _pageKey == key)
        return _page;
    // A new key makes a new entrance; the old page goes with the old frame.
    _pageKey = key;
    _page = new PEntrance(_context, routePage(_context, routed));
    _page->setObjectName(u"page-area"_s);
    return _page;
}

QWidget *MainShellBody::buildRailColumn(const QString &routed)
{
    if (shellPages::live(routed)) {
        auto *rail = new ShellSlot(_context, u"ServerRail"_s, ShellSlot::Surface::lowest);
        rail->setFixedWidth(railWidth);
        return rail;
    }
    auto *rail = new ShellSlot(_context, u"ServerRail"_s, ShellSlot::Surface::lowest);
    rail->setFixedWidth(railWidth);
    auto *panel = new SidebarPanel(_context);
    panel->setFixedWidth(sidebarWidth);
    auto *sidebar = new ShellSlot(_context, routed == u"explore" ? u"DesktopDiscoverySidebar"_s : u"ChannelSidebar"_s,
                                  ShellSlot::Surface::none);
    sidebar->setProperty("standalone", false);
    auto *voice = new ShellSlot(_context, u"DesktopVoiceConnection"_s, ShellSlot::Surface::none);
    voice->setFixedHeight(0);
    const int footerRoom = qRound(68 * _context.textScaler().scale(15) / 14);
    auto *room = new QWidget;
    room->setFixedHeight(footerRoom);
    layout::Column{layout::Expanded{sidebar}, voice, room}.attachTo(panel);
    auto *content = layout::Row{rail, panel}.emerge();
    auto *footer = new ShellSlot(_context, u"UserFooter"_s, ShellSlot::Surface::raised);
    auto *column = new RailColumn(content, footer, footerRoom);
    column->setFixedWidth(railWidth + sidebarWidth);
    column->setObjectName(u"rail-column"_s);
    return column;
}

QWidget *MainShellBody::buildMainRow(const QString &routed, bool overlay)
{
    auto *pageColumn = new QWidget;
    auto *column = new QVBoxLayout(pageColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!shellPages::withoutChannelHeader(routed)) {
        auto *header = new ShellSlot(_context, u"ChannelHeader"_s, ShellSlot::Surface::page);
        header->setProperty("pageKey", routed);
        header->setFixedHeight(48);
        column->addWidget(header);
    }
    column->addWidget(pageFor(routed), 1);
    auto *row = layout::Row{buildRailColumn(routed), layout::Expanded{pageColumn}}.emerge();
    row->setObjectName(u"main-row"_s);
    // Under an overlay the page takes neither the pointer nor the focus.
    row->setEnabled(!overlay);
    _mainRow = row;
    return row;
}

QWidget *MainShellBody::buildWide()
{
    PlimorState *state = _context.app();
    const QString current = state ? state->navigation().page() : QString();
    const QString routed = shellPages::overlay(current) ? _basePage : current;
    const bool overlay = shellPages::overlay(current);

    auto *frame = new QWidget;
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new WindowBar(_context));
    column->addWidget(new ShellNotices(_context));
    // The update strip takes no room while no update applies.
    auto *update = new ShellSlot(_context, u"ClientUpdateStrip"_s, ShellSlot::Surface::none);
    update->setFixedHeight(0);
    column->addWidget(update);
    if (state && state->offlineNotice())
        column->addWidget(offlineStrip(_context));
    if (state && state->settings().welcomeCommunity() && current != u"settings")
        column->addWidget(communityWelcomeStrip(_context));

    QWidget *body;
    if (current == u"admin") {
        _mainRow = nullptr;
        body = pageFor(current);
    } else {
        body = new QWidget;
        QList<QWidget *> layers{buildMainRow(routed, overlay)};
        if (current == u"createServer" || current == u"joinServer") {
            // Keyed by the current key: switching between create and join
            // makes a fresh page.
            QWidget *create = pageView(_context, current);
            create->setMaximumSize(560, 640);
            auto *holder = new QWidget;
            auto *centre = new QVBoxLayout(holder);
            centre->addWidget(create, 0, Qt::AlignCenter);
            auto *scrim = new Scrim(0.65, holder, QMargins());
            scrim->setObjectName(u"create-overlay"_s);
            layers.append(scrim);
        }
        if (current == u"settings") {
            auto *panel = new ShellSlot(_context, u"SettingsPage"_s, ShellSlot::Surface::raised, routeIcon(current));
            auto *scrim = new Scrim(0.55, panel, QMargins(24, 24, 24, 24));
            scrim->setObjectName(u"settings-overlay"_s);
            layers.append(scrim);
        }
        QStackedLayout *stack = nullptr;
        layout::stack(body, {});
        stack = qobject_cast<QStackedLayout *>(body->layout());
        for (QWidget *layer : layers)
            stack->addWidget(layer);
        stack->setCurrentIndex(stack->count() - 1);
    }
    column->addWidget(ShellSlot::around(_context, u"CallDock"_s, body), 1);
    return frame;
}

} // namespace detail

CallOverlay::CallOverlay(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _body(new detail::MainShellBody(context))
{
    setObjectName(u"CallOverlay"_s);
    layout::Column{layout::Expanded{_body}}.attachTo(this);
}

MainShell::MainShell(PlimorContext &context, QWidget *parent) : QWidget(parent), _overlay(new CallOverlay(context))
{
    setObjectName(u"MainShell"_s);
    layout::Column{layout::Expanded{_overlay}}.attachTo(this);
}

} // namespace plimor

#include "moc_main_shell.cpp"
