#include "ui/shell/main_shell.h"

#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/server_rail.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "ui/chat/chat_page.h"
#include "ui/community/channel_info_page.h"
#include "ui/community/forum_page.h"
#include "ui/cosmetics/cosmetic_collection.h"
#include "ui/discovery/discovery_page.h"
#include "ui/discovery/discovery_sidebar.h"
#include "ui/discovery/guild_access_preview_page.h"
#include "ui/events/events_page.h"
#include "ui/home/home_hero.h"
#include "ui/home/home_page.h"
#include "ui/invites/social_invitations_page.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/view_registry.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/view_look.h"
#include "ui/learning/learn_page.h"
#include "ui/learning/learning_observed.h"
#include "ui/learning/missions_page.h"
#include "ui/onboarding/guild_onboarding_prompt.h"
#include "ui/profile/profile_page.h"
#include "ui/safety/family_page.h"
#include "ui/safety/safety_page.h"
#include "ui/servers/guild_create_page.h"
#include "ui/servers/guild_overview_page.h"
#include "ui/servers/guild_settings_page.h"
#include "ui/settings/app_info.h"
#include "ui/settings/client_update.h"
#include "ui/settings/settings_content.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/header/channel_header.h"
#include "ui/shell/mobile_header.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/rail/server_rail.h"
#include "ui/shell/settings_camera_preview.h"
#include "ui/shell/shell_notices.h"
#include "ui/shell/sidebar/channel_sidebar.h"
#include "ui/shell/user_footer.h"
#include "ui/shell/window_bar.h"
#include "ui/social/friends_page.h"
#include "ui/social/inbox_page.h"
#include "ui/social/news_page.h"
#include "ui/social/search_page.h"
#include "ui/support/help_page.h"
#include "ui/voice/call_dock.h"
#include "ui/voice/call_page.h"
#include "ui/voice/voice_connection.h"
#include "ui/voice/voice_page.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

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

constexpr char32_t shellCloseGlyph = 59737;

// Each page key and the view that shows it; the pages arrive with their
// own screens, each in its slot.
const QHash<QString, QString> &pageViews()
{
    static const QHash<QString, QString> views{
        {u"voice"_s, u"VoicePage"_s},
        {u"home"_s, u"HomePage"_s},
        {u"promote"_s, u"PromotePage"_s},
        {u"freeLibrary"_s, u"StorePage"_s},
        {u"store"_s, u"CosmeticCollection"_s},
        {u"orvane"_s, u"StorePage"_s},
        {u"pyrels"_s, u"StorePage"_s},
        {u"gifts"_s, u"StorePage"_s},
        {u"receipts"_s, u"StorePage"_s},
        {u"createServer"_s, u"GuildCreatePage"_s},
        {u"joinServer"_s, u"GuildCreatePage"_s},
        {u"events"_s, u"EventsPage"_s},
        {u"admin"_s, u"AdminPage"_s},
        {u"explore"_s, u"DiscoveryPage"_s},
        {u"liveStudio"_s, u"LiveHub"_s},
        {u"liveDiscover"_s, u"LiveHub"_s},
        {u"liveViewer"_s, u"LiveViewerPage"_s},
        {u"guildOverview"_s, u"GuildOverviewPage"_s},
    };
    return views;
}

// The views of the page table that later features bring; until then their
// pages are slots.
const QSet<QString> &slotViews()
{
    static const QSet<QString> views{u"StorePage"_s, u"AdminPage"_s, u"LiveHub"_s, u"LiveViewerPage"_s,
                                     u"PromotePage"_s};
    return views;
}

} // namespace

bool shellPages::unbuilt(const QString &key)
{
    return slotViews().contains(pageViews().value(key));
}

QStringList shellPages::pageKeys()
{
    QStringList keys = pageViews().keys();
    keys.sort();
    return keys;
}

namespace {

// The views lower features show but cannot name, registered once.
void registerLowerViews()
{
    static const bool registered = [] {
        // The explore page ends with the home's one-card hero.
        registerView(u"ExploreSpotlightCard"_s,
                     [](PlimorContext &where) -> QWidget * { return new ExploreSpotlightCard(where); });
        // So does the missions page with the hero of its own placement.
        registerView(u"HomeHero:missions"_s,
                     [](PlimorContext &where) -> QWidget * { return new HomeHero(where, false, u"missions"_s); });
        // And the narrow voice page outside its room, with the phone
        // channel list.
        registerView(u"ChannelSidebar:phone"_s,
                     [](PlimorContext &where) -> QWidget * { return new ChannelSidebar(where, true); });
        // The settings' sections that are pages of the features built on
        // them. The profile section is the desktop editor, on a phone the
        // profile itself.
        registerView(u"ProfilePage"_s,
                     [](PlimorContext &where) -> QWidget * { return settingsProfilePage(where, nullptr); });
        registerView(u"ProfilePage:phone"_s, [](PlimorContext &where) -> QWidget * {
            PlimorState *state = where.app();
            const std::optional<User> user = state ? state->session().user() : std::nullopt;
            return new ProfilePage(where, user ? *user : User(JsonMap()), false, false);
        });
        registerView(u"FamilyPage"_s, [](PlimorContext &where) -> QWidget * { return new FamilyPage(where); });
        registerView(u"SafetyPage"_s, [](PlimorContext &where) -> QWidget * { return new SafetyPage(where); });
        registerView(u"HelpPage"_s, [](PlimorContext &where) -> QWidget * { return new HelpPage(where); });
        registerView(u"NewsPage"_s, [](PlimorContext &where) -> QWidget * { return new NewsPage(where); });
        // The voice section's camera preview in the calls' video view.
        registerSettingsCameraPreview();
        return true;
    }();
    Q_UNUSED(registered);
}

QWidget *pageView(PlimorContext &context, const QString &key)
{
    registerLowerViews();
    PlimorState *state = context.app();
    auto slot = [&context, &key](const QString &view) {
        return new ShellSlot(context, view, ShellSlot::Surface::page, routeIcon(key));
    };
    if (key == u"chat") {
        const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
        if (!channel)
            return new FriendsPage(context);
        if (channel->forum())
            return new ForumPage(context, *channel);
        return new ChatPage(context, false);
    }
    if (key == u"profile" || key == u"linkedProfile") {
        std::optional<User> user = state ? state->session().user() : std::nullopt;
        if (!user)
            return nullptr;
        // A profile link opens the user it names; without one, the signed-in
        // user's own.
        if (key == u"linkedProfile" && state->notifications().profileLinkUser())
            user = state->notifications().profileLinkUser();
        auto *profile = new ProfilePage(context, *user, false, false, u"profileMain"_s);
        // Another linked user makes a fresh page (the body keys its page by
        // the linked user).
        if (key == u"linkedProfile")
            profile->setProperty("viewKey", u"linked-profile-"_s + user->id());
        return profile;
    }
    if (key == u"friends")
        return new FriendsPage(context);
    if (key == u"channelInfo")
        return new ChannelInfoPage(context);
    if (key == u"settings")
        return new SettingsPage(context, {[](PlimorState &app) { return unreadCount(app); }});
    if (key == u"voice")
        return new VoicePage(context);
    if (key == u"call")
        return new CallPage(context, false);
    if (key == u"serverSettings")
        return new GuildSettingsPage(context);
    if (key == u"guildOverview")
        return new GuildOverviewPage(context);
    if (key == u"explore")
        return new DiscoveryPage(context);
    if (key == u"home")
        return new HomePage(context);
    if (key == u"events")
        return new EventsPage(context);
    if (key == u"guildPreview")
        return new GuildAccessPreviewPage(context);
    if (key == u"invitations")
        return new SocialInvitationsPage(context);
    if (key == u"missions")
        return new MissionsPage(context);
    if (key == u"learn")
        return new LearnPage(context);
    if (key == u"inbox")
        return new InboxPage(context, false);
    if (key == u"search")
        return new SearchPage(context);
    if (key == u"family")
        return new FamilyPage(context);
    if (key == u"help")
        return new HelpPage(context);
    if (key == u"safety")
        return new SafetyPage(context);
    if (key == u"news")
        return new NewsPage(context);
    if (key == u"appInfo")
        return new AppInfoPage(context);
    if (key == u"store") {
        // Until the store page arrives, its "store" section is the page the
        // store keeps for the cosmetic collection; its other sections stay
        // the store's slot.
        // The section's own title heads the page; the frame's would repeat it.
        PageFrame::Options options;
        options.showTitle = false;
        options.children = {new CosmeticCollection(context)};
        auto *frame = new PageFrame(context, u"cosmeticCollection"_s, options);
        frame->setObjectName(u"cosmetic-collection-page"_s);
        return frame;
    }
    const QString view = pageViews().value(key);
    if (view.isEmpty())
        return nullptr;
    if (view == u"GuildCreatePage")
        return new GuildCreatePage(context, key == u"joinServer");
    ShellSlot *page = slot(view);
    if (view == u"StorePage")
        page->setProperty("section", key);
    else if (view == u"LiveHub")
        page->setProperty("discover", key == u"liveDiscover");
    return page;
}

using detail::ScrollPlace;
using ScrollPlaces = QList<ScrollPlace>;

ScrollPlaces scrollPlaces(QWidget *view)
{
    ScrollPlaces places;
    QHash<QString, int> seen;
    for (QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>()) {
        const int index = seen[area->objectName()]++;
        if (const int offset = area->verticalScrollBar()->value(); offset > 0)
            places.append({area->objectName(), index, offset});
    }
    return places;
}

// Puts the lists of a view made again back where they stood. A view's lists
// may come later and change length as their content arrives and is laid out
// (a list cut short meanwhile keeps the shorter offset): each is held at its
// place for a short while, until the person scrolls it.
void restoreScrollPlaces(QWidget *view, const ScrollPlaces &places)
{
    if (places.isEmpty())
        return;
    struct Held {
        ScrollPlace place;
        QPointer<QScrollBar> bar;
        bool released = false;
    };
    auto held = std::make_shared<QList<Held>>();
    for (const ScrollPlace &place : places)
        held->append({place, nullptr, false});
    auto *holding = new QTimer(view);
    auto ticks = std::make_shared<int>(0);
    const auto hold = [view, holding, held, ticks] {
        QHash<QString, int> seen;
        for (QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>()) {
            const int index = seen[area->objectName()]++;
            for (qsizetype at = 0; at < held->size(); ++at) {
                Held &one = (*held)[at];
                if (one.released || one.place.name != area->objectName() || one.place.index != index)
                    continue;
                QScrollBar *bar = area->verticalScrollBar();
                if (one.bar != bar) {
                    one.bar = bar;
                    // A scroll of the person's own (wheel, keys, drag) lets go.
                    const auto release = [held, at] { (*held)[at].released = true; };
                    QObject::connect(bar, &QScrollBar::actionTriggered, holding, release);
                    QObject::connect(bar, &QScrollBar::sliderPressed, holding, release);
                }
                if (bar->value() != one.place.offset)
                    bar->setValue(one.place.offset);
            }
        }
        const bool released = std::all_of(held->cbegin(), held->cend(), [](const Held &one) { return one.released; });
        if (released || ++*ticks >= 40)
            holding->deleteLater();
    };
    QObject::connect(holding, &QTimer::timeout, holding, hold);
    holding->start(50);
}

// A black veil over the body with the overlay page in it. Escape or a press
// on the veil outside the page closes the overlay, so that a page that has no
// way out of its own never locks the window.
class Scrim : public QWidget {
public:
    Scrim(qreal opacity, QWidget *child, QMargins inset, std::function<void()> dismiss, QWidget *page = nullptr)
        : _opacity(opacity),
          _dismiss(std::move(dismiss)),
          _page(page ? page : child)
    {
        setFocusPolicy(Qt::StrongFocus);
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
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint();
        if (_page && _page->rect().contains(_page->mapFrom(this, at))) {
            QWidget::mousePressEvent(event);
            return;
        }
        event->accept();
        _dismiss();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() != Qt::Key_Escape) {
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
        _dismiss();
    }

private:
    qreal _opacity;
    std::function<void()> _dismiss;
    QPointer<QWidget> _page;
};

// The rail and sidebar column with the user footer floating over its foot.
class RailColumn : public QWidget {
public:
    // `shadow` is the room the footer keeps around its card for the shadow.
    RailColumn(QWidget *content, QWidget *footer, int footerRoom, QMargins shadow)
        : _footer(footer),
          _footerRoom(footerRoom),
          _shadow(shadow)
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
        const QRect card(8, this->height() - 8 - height, width() - 16, height);
        _footer->setGeometry(card.marginsAdded(_shadow));
        _footer->raise();
    }

private:
    QWidget *_footer;
    int _footerRoom;
    QMargins _shadow;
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
        view = new GuildOnboardingPrompt(context, view);
    auto *observed = new LearningObserved(context, key, QString(), view);
    observed->setProperty("page", key);
    return observed;
}

namespace detail {

MainShellBody::MainShellBody(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _parking(std::make_unique<QWidget>())
{
    setObjectName(u"main-shell-body"_s);
    auto *holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    _wide = width() >= wideFrom;
    if (testAttribute(Qt::WA_Resized))
        rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), QString(), QString(), QString(), false, false, false, QString(), QString(),
                                  QString());
            const std::optional<Channel> &channel = state->navigation().channel();
            const std::optional<Guild> &guild = state->navigation().guild();
            const std::optional<User> &linked = state->notifications().profileLinkUser();
            return std::tuple(state->texts().languageRevision(), state->navigation().page(),
                              guild ? guild->id() : QString(), channel ? channel->id() : QString(),
                              state->offlineNotice(), state->settings().welcomeCommunity(), state->hidePrivateContent(),
                              linked ? linked->id() : QString(), state->links().pendingInvite().value_or(QString()),
                              state->navigation().settingsSection());
        },
        [this] {
            if (_built)
                rebuild();
        });
    _look = viewLook(_context);
    connect(&_context, &PlimorContext::appearanceChanged, this, &MainShellBody::followSwitch);
    _context.watchLanguage(this, [this] { followSwitch(); });
}

void MainShellBody::followSwitch()
{
    // A switch arrives as several signals in a row (another language brings
    // its theme's fonts, then its texts, then the palette): the pages are
    // made again once, after the last, so that none is made in a half-switched
    // look.
    if (_switchPending)
        return;
    _switchPending = true;
    QWidget *shown = _wide ? _page.data() : _narrowFrame.data();
    _switchPlaces = shown ? scrollPlaces(shown) : ScrollPlaces();
    QTimer::singleShot(0, this, [this] {
        _switchPending = false;
        const QString look = viewLook(_context);
        if (look != _look) {
            _look = look;
            if (_built)
                rebuild();
        }
        _switchPlaces.clear();
    });
}

// The parked parts go with the body; the parking widget is never shown.
MainShellBody::~MainShellBody() = default;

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
    if (wide != _wide || !_built) {
        _wide = wide;
        rebuild();
    }
}

void MainShellBody::showEvent(QShowEvent *event)
{
    // Shown without a size of its own: the width it has is the one to use.
    if (!_built) {
        _wide = width() >= wideFrom;
        rebuild();
    }
    QWidget::showEvent(event);
}

void MainShellBody::park(QWidget *widget)
{
    if (widget && widget->parentWidget() != _parking.get())
        widget->setParent(_parking.get());
}

void MainShellBody::show(QWidget *frame)
{
    if (_frame == frame)
        return;
    park(_frame);
    _frame = frame;
    layout()->addWidget(frame);
    frame->show();
}

void MainShellBody::rebuild()
{
    _built = true;
    PlimorState *state = _context.app();
    const QString current = state ? state->navigation().page() : QString();
    if (!shellPages::overlay(current))
        _basePage = current;
    if (!_wide) {
        // The narrow layout routes its own page; no page area is kept here.
        // Its panels are made again in another look, where the person was.
        ScrollPlaces places;
        if (_narrowFrame && _narrowLook != _look) {
            places = _switchPending || _switchPlaces.isEmpty() ? scrollPlaces(_narrowFrame) : _switchPlaces;
            if (_frame == _narrowFrame)
                _frame = nullptr;
            retireWidget(_narrowFrame);
            _narrowFrame = nullptr;
        }
        if (!_narrowFrame) {
            auto *panels = new MobilePanels(_context);
            _narrowFrame = layout::Column{new ShellNotices(_context), layout::Expanded{panels}}.emerge();
            _narrowLook = _look;
            restoreScrollPlaces(_narrowFrame, places);
        }
        retireWidget(_page);
        _page = nullptr;
        _pageKey.clear();
        show(_narrowFrame);
        return;
    }
    // The panels go with the narrow layout; a narrower window later starts
    // them afresh on the panel its page calls for.
    if (_narrowFrame) {
        if (_frame == _narrowFrame)
            _frame = nullptr;
        retireWidget(_narrowFrame);
        _narrowFrame = nullptr;
    }
    if (!_wideFrame)
        buildWide();
    updateWide();
    show(_wideFrame);
}

QWidget *MainShellBody::pageFor(const QString &routed, bool hidden)
{
    PlimorState *state = _context.app();
    const std::optional<Channel> &channel = state ? state->navigation().channel() : std::nullopt;
    // Another linked user gets a fresh profile page.
    const std::optional<User> &linked = state ? state->notifications().profileLinkUser() : std::nullopt;
    const QString linkedId = routed == u"linkedProfile" && linked ? linked->id() : QString();
    const QString place =
        routed + u':' + (channel ? channel->id() : QString()) + u':' + linkedId + (hidden ? u":hidden"_s : QString());
    // The page is made again in another theme, language or text size: what a
    // page built once holds (its texts, fonts and colours) stays as built.
    const QString key = place + u'@' + _look;
    if (_page && _pageKey == key)
        return _page;
    // The same page in another look opens where the person was.
    ScrollPlaces places;
    if (_page && _pageKey.section(u'@', 0, 0) == place)
        places = _switchPending || _switchPlaces.isEmpty() ? scrollPlaces(_page) : _switchPlaces;
    // The old page may be running the handler that changed the page (its own
    // button): it leaves the window now and is deleted once that returns.
    retireWidget(_page);
    _pageKey = key;
    QWidget *view;
    if (hidden) {
        QLabel *text = plainLabel(_context, _context.t(u"hiddenPreview"_s), _context.theme().text.bodyLarge,
                                  _context.theme().colors.onSurfaceVariant);
        text->setAlignment(Qt::AlignCenter);
        text->setObjectName(u"hidden-preview"_s);
        view = text;
    } else {
        view = routePage(_context, routed);
    }
    _page = new PEntrance(_context, view);
    _page->setObjectName(u"page-area"_s);
    restoreScrollPlaces(_page, places);
    return _page;
}

void MainShellBody::buildWide()
{
    _wideFrame = new QWidget;
    auto *column = new QVBoxLayout(_wideFrame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new WindowBar(_context));
    column->addWidget(new ShellNotices(_context));
    // The update strip takes no room while no update applies.
    column->addWidget(new ClientUpdateStrip(_context));
    _strips = new QWidget;
    auto *strips = new QVBoxLayout(_strips);
    strips->setContentsMargins(0, 0, 0, 0);
    strips->setSpacing(0);
    column->addWidget(_strips);

    // The rail column: the rail beside the sidebar panel, the footer floating
    // over its foot.
    _rail = new ServerRailView(_context);
    _rail->setFixedWidth(railWidth);
    _sidebarPanel = new SidebarPanel(_context);
    _sidebarPanel->setFixedWidth(sidebarWidth);
    auto *voice = new DesktopVoiceConnection(_context);
    const int footerRoom = qRound(68 * _context.textScaler().scale(15) / 14);
    auto *room = new QWidget;
    room->setFixedHeight(footerRoom);
    auto *panel = new QVBoxLayout(_sidebarPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    panel->addStretch(1);
    panel->addWidget(voice);
    panel->addWidget(room);
    _railRow = new QWidget;
    auto *railRow = new QHBoxLayout(_railRow);
    railRow->setContentsMargins(0, 0, 0, 0);
    railRow->setSpacing(0);
    railRow->addWidget(_sidebarPanel);
    auto *footer = new UserFooter(_context);
    _railColumn = new RailColumn(
        _railRow, footer, footerRoom,
        QMargins(UserFooter::shadowLeft, UserFooter::shadowTop, UserFooter::shadowRight, UserFooter::shadowBottom));
    _railColumn->setFixedWidth(railWidth + sidebarWidth);
    _railColumn->setObjectName(u"rail-column"_s);

    _header = new ChannelHeader(_context);
    _header->setFixedHeight(48);
    _pageColumn = new QWidget;
    auto *pageColumn = new QVBoxLayout(_pageColumn);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);

    _mainRow = new QWidget;
    _mainRow->setObjectName(u"main-row"_s);
    auto *row = new QHBoxLayout(_mainRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_pageColumn, 1);

    _layers = new QWidget;
    layout::stack(_layers, {});
    column->addWidget(new CallDock(_context, _layers), 1);
}

void MainShellBody::updateStrips(const QString &current)
{
    PlimorState *state = _context.app();
    retireChildren(_strips);
    if (state && state->offlineNotice())
        _strips->layout()->addWidget(offlineStrip(_context));
    if (state && state->settings().welcomeCommunity() && current != u"settings")
        _strips->layout()->addWidget(communityWelcomeStrip(_context));
}

void MainShellBody::updateRailColumn(const QString &routed, bool hideSidebar)
{
    auto *row = static_cast<QHBoxLayout *>(_mainRow->layout());
    if (shellPages::live(routed)) {
        // The live pages show the rail alone, without the sidebar.
        row->insertWidget(0, _rail);
        park(_railColumn);
        return;
    }
    static_cast<QHBoxLayout *>(_railRow->layout())->insertWidget(0, _rail);
    if (_railColumn->parentWidget() != _mainRow) {
        row->insertWidget(0, _railColumn);
        _railColumn->show();
    }
    const QString sidebarView = routed == u"explore" ? u"DesktopDiscoverySidebar"_s : u"ChannelSidebar"_s;
    // Made again in another look too, where its lists stood.
    if (!_sidebar || _sidebar->objectName() != sidebarView || _sidebarLook != _look) {
        const ScrollPlaces places =
            _sidebar && _sidebar->objectName() == sidebarView ? scrollPlaces(_sidebar) : ScrollPlaces();
        _sidebarLook = _look;
        retireWidget(_sidebar);
        QWidget *sidebar = nullptr;
        if (sidebarView == u"ChannelSidebar")
            sidebar = new ChannelSidebar(_context, false);
        else
            sidebar = new DesktopDiscoverySidebar(_context);
        auto *panel = static_cast<QVBoxLayout *>(_sidebarPanel->layout());
        // The sidebar takes the free height over the voice panel and the
        // footer's room.
        delete panel->takeAt(0);
        panel->insertWidget(0, sidebar, 1);
        _sidebar = sidebar;
        restoreScrollPlaces(sidebar, places);
    }
    // A capture in streamer mode shows no conversations list.
    _sidebar->setVisible(!hideSidebar);
}

void MainShellBody::dismissOverlay()
{
    if (PlimorState *state = _context.app())
        state->navigation().open(_basePage);
}

void MainShellBody::updateOverlay(const QString &current)
{
    const QString key = shellPages::overlay(current) ? current : QString();
    // The settings page follows its section itself: one page for the whole
    // visit keeps its search.
    const QString overlayKey = key;
    auto *stack = qobject_cast<QStackedLayout *>(_layers->layout());
    if (_overlay && _overlayKey == overlayKey) {
        stack->setCurrentWidget(_overlay);
        return;
    }
    // The window's focus leaves the overlay before it goes: a window given
    // back its activation would hand the keys to a widget no longer in it.
    if (_overlay && _overlay->isAncestorOf(window()->focusWidget()))
        setFocus(Qt::OtherFocusReason);
    retireWidget(_overlay);
    _overlayKey = overlayKey;
    if (key.isEmpty())
        return;
    const auto dismiss = [this] { dismissOverlay(); };
    Scrim *scrim;
    if (key == u"settings") {
        registerLowerViews();
        auto *framed = new SettingsPage(_context, {[](PlimorState &app) { return unreadCount(app); }});
        scrim = new Scrim(0.55, framed, QMargins(24, 24, 24, 24), dismiss);
        scrim->setObjectName(u"settings-overlay"_s);
    } else {
        // Keyed by the current key: switching between create and join makes
        // a fresh page. An invite link that arrives meanwhile reaches the
        // join page itself.
        QWidget *create = new GuildCreatePage(_context, current == u"joinServer", dismiss);
        auto *holder = new QWidget;
        auto *centre = new QVBoxLayout(holder);
        centre->addWidget(create, 0, Qt::AlignCenter);
        scrim = new Scrim(0.65, holder, QMargins(), dismiss, create);
        scrim->setObjectName(u"create-overlay"_s);
    }
    _overlay = scrim;
    stack->addWidget(scrim);
    stack->setCurrentWidget(scrim);
    scrim->setFocus(Qt::OtherFocusReason);
}

void MainShellBody::updateWide()
{
    PlimorState *state = _context.app();
    const QString current = state ? state->navigation().page() : QString();
    const QString routed = shellPages::overlay(current) ? _basePage : current;
    const bool overlay = shellPages::overlay(current);
    const bool hidePrivate = state && state->hidePrivateContent();
    const std::optional<Guild> &guild = state ? state->navigation().guild() : std::nullopt;
    const std::optional<Channel> &channel = state ? state->navigation().channel() : std::nullopt;
    const bool directConversation = channel && channel->guildId().isEmpty();

    updateStrips(current);
    auto *stack = qobject_cast<QStackedLayout *>(_layers->layout());
    if (current == u"admin") {
        // The admin page fills the body alone: no rail, sidebar or header.
        park(_mainRow);
        QWidget *page = pageFor(current, false);
        if (stack->indexOf(page) < 0)
            stack->insertWidget(0, page);
        stack->setCurrentWidget(page);
    } else {
        updateRailColumn(routed, hidePrivate && !guild);
        auto *pageColumn = static_cast<QVBoxLayout *>(_pageColumn->layout());
        if (shellPages::withoutChannelHeader(routed)) {
            park(_header);
        } else {
            _header->setProperty("pageKey", routed);
            if (auto *header = qobject_cast<ChannelHeader *>(_header))
                header->setPage(routed);
            pageColumn->insertWidget(0, _header);
            _header->show();
        }
        QWidget *page = pageFor(routed, hidePrivate && (!guild || directConversation));
        if (page->parentWidget() != _pageColumn) {
            pageColumn->addWidget(page, 1);
            page->show();
        }
        if (stack->indexOf(_mainRow) < 0)
            stack->insertWidget(0, _mainRow);
        // Under an overlay the page takes neither the pointer nor the focus.
        _mainRow->setEnabled(!overlay);
        stack->setCurrentWidget(_mainRow);
    }
    updateOverlay(current);
}

} // namespace detail

CallOverlay::CallOverlay(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _body(new detail::MainShellBody(context))
{
    setObjectName(u"CallOverlay"_s);
    layout::Column{layout::Expanded{_body}}.attachTo(this);
    PlimorContext *plimor = &context;
    context.watch(
        this,
        [plimor] {
            PlimorState *state = plimor->app();
            return state && state->calls().incomingCall().has_value();
        },
        [this] { follow(); });
    follow();
}

bool CallOverlay::ringingIn(const QWidget *window)
{
    if (!window)
        return false;
    const QList<CallOverlay *> overlays = window->findChildren<CallOverlay *>();
    return std::any_of(overlays.begin(), overlays.end(), [](const CallOverlay *overlay) { return overlay->_ring; });
}

void CallOverlay::follow()
{
    PlimorState *state = _context.app();
    const bool ringing = state && state->calls().incomingCall().has_value();
    if (ringing == (_ring != nullptr))
        return;
    if (ringing) {
        QWidget *focus = QApplication::focusWidget();
        _focusBefore = focus && isAncestorOf(focus) ? focus : nullptr;
        _ring = new CallPage(_context, true, this);
        _ring->setGeometry(rect());
        // Hidden, the shell takes no pointer, key or focus and leaves the
        // accessibility tree; it keeps its pages for when the ring ends.
        _body->hide();
        _ring->show();
        _ring->raise();
        if (QWidget *first = _ring->findChild<QWidget *>(u"call-accept-voice"_s))
            first->setFocus(Qt::OtherFocusReason);
        else
            _ring->setFocus(Qt::OtherFocusReason);
        return;
    }
    CallPage *ring = std::exchange(_ring, nullptr);
    _body->QWidget::show();
    retireWidget(ring);
    if (_focusBefore)
        _focusBefore->setFocus(Qt::OtherFocusReason);
}

void CallOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_ring)
        _ring->setGeometry(rect());
}

bool CallOverlay::focusNextPrevChild(bool next)
{
    if (!_ring)
        return QWidget::focusNextPrevChild(next);
    QList<QWidget *> chain;
    for (QWidget *child : _ring->findChildren<QWidget *>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(_ring) && child->isEnabled())
            chain.append(child);
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

MainShell::MainShell(PlimorContext &context, QWidget *parent) : QWidget(parent), _overlay(new CallOverlay(context))
{
    installProfilePage();
    setObjectName(u"MainShell"_s);
    if (PlimorState *state = context.app()) {
        NavigationState::Hooks &hooks = state->navigation().hooks;
        hooks.pageUnbuilt = [](const QString &page) { return shellPages::unbuilt(page); };
        hooks.sectionUnbuilt = [](const QString &section) { return settingsSectionUnbuilt(section); };
        hooks.toldUnbuilt = [self = QPointer<MainShell>(this), plimor = &context] {
            if (self)
                sayNotAvailableYet(self, *plimor);
        };
    }
    layout::Column{layout::Expanded{_overlay}}.attachTo(this);
}

} // namespace plimor

#include "moc_main_shell.cpp"
