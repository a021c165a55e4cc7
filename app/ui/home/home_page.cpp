/*
 * Builds the home page: a scrolled column holding a tour banner, a greeting, the hero and a body
 * of cards arranged in one or two columns by width. Two shared sessions feed it, one for the feed
 * (news and plan) and one for the pulse. bindSessions attaches them and must come before
 * rebuildBody, which does nothing without both. Signals and context watches then lead to a change
 * handler, which compares what is on screen with a stored flag, tuple or hash and swaps single
 * cards where it can, or rebuilds the body where it can't. Pressing a news entry starts a
 * coroutine that makes its server current and then selects its channel. Pulling the list past its
 * top on phones reloads both sessions.
 */
#include "ui/home/home_page.h"

#include "core/json/readers.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/discovery/discovery_card.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_hero.h"
#include "ui/home/home_pulse_session.h"
#include "ui/home/pulse_sections.h"
#include "ui/home/pulse_views.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/learning/learning_controls.h"
#include "ui/learning/mission_tasks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t homeNewsGlyph = 0xE931;
constexpr char32_t homeMissionsGlyph = 0xE90D;
constexpr char32_t homeOrvaneGlyph = 0xE94F;
constexpr char32_t homePromotionGlyph = 0xE931;
constexpr char32_t homeFeaturedGlyph = 0xE913;
// The content stops widening here, however wide the window gets.
constexpr int homeMaximumContentWidth = 1560;
constexpr int homeGap = 16;

QVBoxLayout *homeStack(QWidget *owner, int spacing = homeGap)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Null entries are skipped, so a caller can list an optional card without testing for it. The
// closing stretch takes the spare height, which keeps the cards together at the top.
QWidget *homeColumnOf(const QList<QWidget *> &items)
{
    auto *column = new QWidget;
    QVBoxLayout *layout = homeStack(column);
    for (QWidget *item : items)
        if (item)
            layout->addWidget(item);
    layout->addStretch(1);
    return column;
}

// The missions' progress: a thin bar with round ends.
class homeProgress : public QWidget {
public:
    // The value is a share from 0 to 1, clamped so that the fill never runs past the track. With
    // 0.25 on a bar 200 wide the fill is 50 wide.
    homeProgress(PlimorContext &context, qreal value) : _context(context), _value(std::clamp(value, 0.0, 1.0))
    {
        // The radius of 3 used in painting is half this height, which is what makes the ends fully
        // round; change the two together.
        setFixedHeight(6);
        setObjectName(u"home-missions-progress"_s);
    }
    qreal value() const { return _value; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_context.surfaces().highest);
        painter.drawRoundedRect(rect(), 3, 3);
        painter.setBrush(_context.colors().primary);
        painter.drawRoundedRect(QRectF(0, 0, width() * _value, height()), 3, 3);
    }

private:
    PlimorContext &_context;
    qreal _value;
};

// The pull-to-refresh mark: an arc while refreshing or pulled.
class homePullMark : public QWidget {
public:
    explicit homePullMark(PlimorContext &context) : _context(context)
    {
        setFixedSize(32, 32);
        setObjectName(u"home-pull"_s);
        // The mark lies over the scrolled list, so the pointer has to pass through it for a pull
        // to go on reaching the viewport.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setProgress(qreal progress)
    {
        _progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_context.colors().primary, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: the arc starts at twelve o'clock, and
        // the negative span runs it clockwise. Progress is held between 0.1 and 0.9, so even a
        // tiny pull shows 36 degrees and a long one never closes the circle; 0.5 gives 180
        // degrees.
        painter.drawArc(QRectF(4, 4, 24, 24), 90 * 16, -int(360 * 16 * std::clamp(_progress, 0.1, 0.9)));
    }

private:
    PlimorContext &_context;
    qreal _progress = 0;
};

// The featured servers, which the pulse session asks for once per
// identity: a body built again for a width or a language shows what came.
class homeFeaturedGuilds : public QWidget {
public:
    homeFeaturedGuilds(PlimorContext &context, std::shared_ptr<HomePulseSession> pulse)
        : _context(context),
          _pulse(std::move(pulse)),
          _layout(homeStack(this, 8))
    {
        setObjectName(u"home-featured"_s);
        // Connected before loadFeatured is called, so that no change it brings about is missed.
        // The first fill shows what the session already holds.
        connect(_pulse.get(), &HomePulseSession::featuredChanged, this, [this] { fill(); });
        fill();
        _pulse->loadFeatured();
    }
    bool loading() const { return _pulse->featuredLoading(); }
    int count() const { return int(_pulse->featuredGuilds().size()); }

private:
    // Empties the widget and lays it out again from the session's present state. The loading bar
    // and the strip depend on that state, while the explore button is added every time, so the
    // card offers a way on even with no servers.
    void fill()
    {
        // Every child goes, those of the explore button's row too: a row
        // is a layout item with no widget, and its button stayed over the
        // strip once the servers came.
        retireChildren(this);
        // takeAt hands over ownership of the layout item, so each one is deleted here. The widgets
        // are not the items' to delete and were dealt with just above.
        while (QLayoutItem *item = _layout->takeAt(0))
            delete item;
        if (_pulse->featuredLoading()) {
            auto *bar = new QProgressBar;
            bar->setObjectName(u"home-featured-loading"_s);
            // An empty range puts the bar in its busy state, as there is no known amount of work
            // to show.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedHeight(4);
            bar->setAccessibleName(_context.t(u"loading"_s));
            _layout->addWidget(bar);
        }
        const QList<JsonMap> &guilds = _pulse->featuredGuilds();
        if (!guilds.isEmpty()) {
            auto *row = new QWidget;
            auto *cards = new QHBoxLayout(row);
            cards->setContentsMargins(0, 0, 0, 0);
            cards->setSpacing(12);
            for (const JsonMap &server : guilds) {
                // The press handler needs the card, but is made before the card exists. It shares
                // this holder, which is filled in right after the construction; being a QPointer,
                // it reads null once the card is gone.
                auto holder = std::make_shared<QPointer<QWidget>>();
                PlimorContext *plimor = &_context;
                auto *card = new DiscoveryGuildCard(
                    _context, server,
                    [plimor, server, holder](const QRectF &anchor) {
                        runInBackground(openDiscoveryGuild(*holder, plimor, server, anchor), u"home featured"_s);
                    },
                    false);
                *holder = card;
                card->setFixedWidth(240);
                cards->addWidget(card);
            }
            cards->addStretch(1);
            auto *area = new QScrollArea;
            area->setFrameShape(QFrame::NoFrame);
            area->setWidgetResizable(true);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            themeScrollBars(area, _context);
            area->viewport()->setAutoFillBackground(false);
            row->setAutoFillBackground(false);
            area->setWidget(row);
            // The strip has a fixed height, so it must grow by hand with the user's text size. If
            // 16 scales to 20, grown is 4 and the height is 270 + 24 = 294. Text scaled below 16
            // leaves it at 270.
            const qreal grown = std::max<qreal>(0, _context.textScaler().scale(16) - 16);
            area->setFixedHeight(int(270 + 6 * grown));
            area->setObjectName(u"home-featured-strip"_s);
            _layout->addWidget(area);
        }
        PlimorContext *plimor = &_context;
        auto *explore = new PButton(
            _context, u"explore"_s,
            [plimor] {
                // The state is asked for at the press and not captured, since the context may have
                // none by then.
                if (PlimorState *app = plimor->app())
                    app->navigation().open(u"explore"_s);
            },
            std::nullopt, true);
        explore->setObjectName(u"home-featured-explore"_s);
        auto *line = new QHBoxLayout;
        line->addWidget(explore);
        line->addStretch(1);
        _layout->addLayout(line);
    }

    PlimorContext &_context;
    std::shared_ptr<HomePulseSession> _pulse;
    QVBoxLayout *_layout;
};

// False as well when no server is current.
bool guildIsCurrent(PlimorState &state, const QString &guildId)
{
    const std::optional<Guild> &current = state.navigation().guild();
    return current && current->id() == guildId;
}

// How long a join begun in the preview may take to make its server current
// before the news it was opened for is let go.
constexpr Milliseconds newsJoinWait{30'000};

// Waits until the server `guildId` is the current one: true once it is,
// false when the state goes or the join takes too long.
QCoro::Task<bool> untilGuildCurrent(PlimorContext *plimor, QString guildId)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return false;
    if (guildIsCurrent(*state, guildId))
        co_return true;
    Completion<bool> arrived;
    // Serves as the receiver of both connections. It lives in the coroutine's frame, so they are
    // cut when the wait ends and can't fire into a finished wait.
    auto watcher = std::make_unique<QObject>();
    QObject::connect(plimor, &PlimorContext::stateChanged, watcher.get(), [plimor, guildId, arrived]() mutable {
        PlimorState *app = plimor->app();
        if (!app)
            arrived.setValue(false);
        else if (guildIsCurrent(*app, guildId))
            arrived.setValue(true);
    });
    QObject::connect(plimor, &QObject::destroyed, watcher.get(), [arrived]() mutable { arrived.setValue(false); });
    // A clock supplied by the services takes precedence over the global one, so the limit follows
    // whatever time the services run on.
    Clock &clock = state->services().clock ? *state->services().clock : Clock::instance();
    TimerHandle limit = clock.schedule(newsJoinWait, [arrived]() mutable { arrived.setValue(false); });
    const bool current = co_await arrived;
    limit.cancel();
    co_return current;
}

// A server the user is not in is previewed first, never joined at once; the
// news channel opens once the server the preview joined is the current one.
QCoro::Task<> openNewsEntry(PlimorContext *plimor, QString guildId, QString channelId, QPointer<QWidget> row)
{
    PlimorState *state = plimor->app();
    if (!state)
        co_return;
    if (state->guilds().guild(guildId)) {
        // Named before the await: g++ 12 copies a temporary made inside a
        // co_await expression bitwise and destroys it twice, which frees the
        // records its captures share.
        const ActionFactory enter = [plimor, guildId]() -> QCoro::Task<> {
            PlimorState *app = plimor->app();
            if (!app)
                throw std::runtime_error("no state");
            co_await app->guildEntry().selectGuild(guildId);
        };
        co_await perform(row, plimor, enter);
    } else {
        // Noted before the preview so that its outcome can be told afterwards: if the generation
        // is 7 now and still 7 when the preview closes, no navigation was begun and the function
        // stops instead of waiting out the limit.
        const qint64 before = state->navigation().navigationGeneration();
        // Measured before the request, since the row may be gone once the answer arrives. A row
        // already gone gives an empty rectangle.
        const QRectF anchor = row ? anchorRectOf(row) : QRectF();
        // The preview shows the server's own record (its name, picture and
        // counts); only when that cannot be had does the id stand alone.
        JsonMap server;
        const std::shared_ptr<HttpApi> api = state->services().api;
        try {
            if (api)
                server = object(co_await api->request(HttpMethod::Get, apiPathOf(u"guilds"_s, guildId, u"preview"_s)));
        } catch (...) {
            // A failed request is not reported: the empty record fails the id check below and is
            // replaced by one holding the id alone.
            server = JsonMap();
        }
        state = plimor->app();
        if (!state)
            co_return;
        // Catches a failed request, a missing api and an answer for some other server alike, so
        // the preview is always opened with the id the news entry named.
        if (string(server[u"id"]) != guildId)
            server = JsonMap{{u"id"_s, guildId}};
        co_await openDiscoveryGuild(row, plimor, server, anchor);
        state = plimor->app();
        // Closed without a join: nothing was begun, nothing to wait for.
        if (!state || state->navigation().navigationGeneration() == before)
            co_return;
    }
    // The context may be destroyed during the wait, which also ends it. This guard is tested
    // before the raw pointer is used again.
    const QPointer<PlimorContext> alive(plimor);
    if (!co_await untilGuildCurrent(plimor, guildId) || !alive)
        co_return;
    state = plimor->app();
    if (!state)
        co_return;
    // The channel is looked up in the server as it is now, and held by
    // value: the record the navigation held may be replaced meanwhile.
    const std::optional<Guild> current = state->navigation().guild();
    if (!current || current->id() != guildId)
        co_return;
    std::optional<Channel> news;
    for (const Channel &channel : current->channels())
        if (channel.id() == channelId)
            news = channel;
    // The channel may be absent from the server's list, for instance when it was removed after the
    // entry was published; the server then stays open without a channel being chosen.
    if (!news)
        co_return;
    // Named before the await, as above: a channel captured in a temporary
    // of the await was released twice and freed the record its server's
    // channel list still held.
    const ActionFactory open = [plimor, channel = *news]() -> QCoro::Task<> {
        PlimorState *app = plimor->app();
        if (!app)
            throw std::runtime_error("no state");
        co_await app->chat().selectChannel(channel);
    };
    co_await perform(row, plimor, open);
}

} // namespace

// Gives whole units, rounded down: 59 minutes stay minutes, 60 become 1 hour, 150 become 2 hours,
// 1439 are 23 hours and 1440 become 1 day. A missing or invalid time gives an empty string.
QString homeRelativeDate(const PlimorContext &context, const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return {};
    // A time in the future, as from a clock that runs ahead, counts as 0 minutes. The upper bound
    // keeps the figure to 6944 days at most.
    const qint64 minutes = std::clamp<qint64>(time->msecsTo(pulse::now(context)) / 60000, 0, 10'000'000);
    if (minutes < 60)
        return pulse::fill(context, u"homeMinutesAgo"_s, minutes, {{u"n"_s, QString::number(minutes)}});
    if (minutes < 1440)
        return pulse::fill(context, u"homeHoursAgo"_s, minutes / 60, {{u"n"_s, QString::number(minutes / 60)}});
    return pulse::fill(context, u"homeDaysAgo"_s, minutes / 1440, {{u"n"_s, QString::number(minutes / 1440)}});
}

// Each threshold belongs to the larger layout: 749 is single, 750 is split, 1099 is still split,
// 1100 is wide and 1400 is wider.
HomePage::Layout HomePage::layoutFor(int width)
{
    if (width >= 1400)
        return Layout::wider;
    if (width >= 1100)
        return Layout::wide;
    if (width >= 750)
        return Layout::split;
    return Layout::single;
}

// Used by the two wide layouts only; split shares its width evenly between both columns instead.
int HomePage::sideWidth(Layout layout)
{
    return layout == Layout::wider ? 400 : 340;
}

HomePage::HomePage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"HomePage"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea;
    _scroll->setObjectName(u"home-scroll"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always scrollable, so that the pull past the top works on a short page.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    themeScrollBars(_scroll, context);
    _scroll->viewport()->setAutoFillBackground(false);
    // The filter is what notices the pull, so it sits on the viewport, where the mouse events of
    // the scrolled area arrive.
    _scroll->viewport()->installEventFilter(this);
    auto *centre = new QWidget;
    centre->setAutoFillBackground(false);
    auto *centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    _content = new QWidget;
    _content->setMaximumWidth(homeMaximumContentWidth);
    centreRow->addWidget(_content, 1);
    _column = homeStack(_content, 0);
    _scroll->setWidget(centre);
    outer->addWidget(_scroll, 1);

    // The tour's step card stands over the page while the tour asks for it.
    _column->addWidget(new LearningBanner(context));
    // The sections built at the end of this constructor are handed the sessions, so these have to
    // be attached first.
    bindSessions();
    _hero = new HomeHero(context, false, u"home"_s);
    // The hero keeps its card's height: the stretch under its card would
    // otherwise make it take the page's spare height as a band under it.
    _hero->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _column->addSpacing(homeGap);
    const int heroAt = _column->count();
    _column->addWidget(_hero);
    _column->addSpacing(homeGap);
    Q_UNUSED(heroAt);
    // The spare height of a short page lies under its last section.
    _column->addStretch(1);
    _pullMark = new homePullMark(context);
    // A child of the page itself and in no layout, so it floats over the scrolled content;
    // resizeEvent keeps it centred.
    _pullMark->setParent(this);
    _pullMark->hide();

    // A new language, another user or a changed plan touches text all over the page, so everything
    // is rebuilt. The sessions are bound again first, since they may differ for the new state.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), QString(), false);
            const std::optional<User> &user = state->session().user();
            return std::tuple(qint64(state->texts().languageRevision()), user ? user->id() : QString(),
                              user && user->orvane());
        },
        [this] {
            bindSessions();
            rebuildBody();
        });
    // Servers and relationships change more often and bear on the missions and promotion cards
    // alone, so this watch goes through sideChanged, which leaves the rest of the page standing.
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return std::tuple(qint64(0), qint64(0));
            return std::tuple(state->guilds().guildsRevision(), state->directMessages().relationshipsRevision());
        },
        [this] { sideChanged(); });
    _layout = layoutFor(pageWidth());
    rebuildBody();
}

// A refresh may still be waiting when the page goes. It holds its own share of the flag cleared
// here and stops on seeing it, before it touches any member.
HomePage::~HomePage()
{
    *_alive = false;
    disconnect(_feedLink);
    disconnect(_pulseLink);
    // Set only once watch has been called, so each unwatch answers exactly one watch.
    if (_watched)
        _watched->unwatch();
}

// Before the first layout the width is 0; 1000 is assumed then, which gives the split layout. A
// real width that calls for another one is caught by resizeEvent.
int HomePage::pageWidth() const
{
    return width() > 0 ? width() : 1000;
}

// Can be called again at any time: a session that is still the same keeps its connection and its
// watch, and without a state the old ones stay in place.
void HomePage::bindSessions()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    std::shared_ptr<HomeFeedSession> feed = homeFeedSession(*state);
    if (feed != _feed) {
        disconnect(_feedLink);
        _feed = std::move(feed);
        _feedLink = connect(_feed.get(), &HomeFeedSession::changed, this, [this] { feedChanged(); });
    }
    std::shared_ptr<HomePulseSession> pulse = homePulseSession(*state);
    if (pulse != _pulse) {
        disconnect(_pulseLink);
        // The old session is released before the new one is taken, otherwise it would go on
        // counting this page as a watcher.
        if (_watched)
            _watched->unwatch();
        _watched.reset();
        _pulse = std::move(pulse);
        _pulseLink = connect(_pulse.get(), &HomePulseSession::changed, this, [this] { pulseChanged(); });
        // Watched from the loop's next turn: a page made and dropped in one
        // turn (a route passed through) asks nothing.
        std::weak_ptr<HomePulseSession> wanted = _pulse;
        // The timer is tied to the page and dies with it. The weak pointer keeps a replaced
        // session from being held alive, and the comparison with _pulse makes a late turn do
        // nothing if yet another session was bound in between.
        QTimer::singleShot(0, this, [this, wanted] {
            std::shared_ptr<HomePulseSession> now = wanted.lock();
            if (!now || now != _pulse || _watched == now)
                return;
            _watched = now;
            _watched->watch();
        });
    }
}

// What the greeting and the global section were built from, in a form cheap to compare. Needs
// _pulse to be set.
std::tuple<bool, bool, size_t> HomePage::pulseShown() const
{
    return std::tuple(_pulse->loading(), _pulse->pulse().has_value(), _pulse->contentHash());
}

// Rebuilds the whole body only when the featured card must appear or go, as that changes the
// arrangement. Otherwise the two widgets that were given the session by reference, the greeting
// and the global section, are replaced; those holding the shared pointer are left alone.
void HomePage::pulseChanged()
{
    if (!_pulse || !_feed)
        return;
    if (!_body || featuredShown() != _featuredBuilt) {
        rebuildBody();
        return;
    }
    if (pulseShown() == _pulseBuilt)
        return;
    _pulseBuilt = pulseShown();
    if (_greeting) {
        QWidget *greeting = new PulseGreeting(_context, *_pulse);
        // replaceWidget returns the old layout item, which the caller owns and deletes. The old
        // widget itself survives that and is retired separately.
        delete _column->replaceWidget(_greeting, greeting);
        retireWidget(_greeting);
        _greeting = greeting;
    }
    if (_global && _global->parentWidget() && _global->parentWidget()->layout()) {
        QWidget *global = new PulseGlobalSection(_context, *_pulse);
        delete _global->parentWidget()->layout()->replaceWidget(_global, global);
        retireWidget(_global);
        _global = global;
    }
}

// A hash of everything the news card displays or acts on, for the first four entries, which are
// all it shows. The relative date is part of it, so an entry passing from one minute count to the
// next also counts as a change. The limit of four must match newsCard.
size_t HomePage::newsShown() const
{
    PlimorState *state = _context.app();
    const QString language = state ? state->texts().language() : u"en"_s;
    QStringList shown{language};
    const QList<HomeNews> news = _feed && _feed->feed() ? _feed->feed()->news : QList<HomeNews>();
    for (qsizetype index = 0; index < std::min<qsizetype>(news.size(), 4); ++index) {
        const HomeNews &entry = news.at(index);
        shown << entry.productName << localizeHomeText(entry.excerpt, language)
              << homeRelativeDate(_context, entry.createdAt) << entry.iconUrl << entry.guildId << entry.channelId;
    }
    return qHash(shown, 1);
}

// Replaces the news card, the plan card, both or neither. Before a body exists, or when the news
// card is in no layout, the whole body is built instead.
void HomePage::feedChanged()
{
    if (!_pulse || !_feed)
        return;
    if (!_body || !_news || !_news->parentWidget() || !_news->parentWidget()->layout()) {
        rebuildBody();
        return;
    }
    if (newsShown() != _newsBuilt)
        replaceCard(_news, newsCard());
    // The feed may say the user holds the plan after the page was built.
    if (_plan && _feed->orvane() == _planBuilt)
        replaceCard(_plan, planCard());
}

// Covers the inputs of both the missions and the promotion card: each task's title and state, and
// whether the user owns a server.
size_t HomePage::sideShown()
{
    QStringList shown;
    for (const MissionTask &task : missionTasks(_context))
        shown << task.titleKey << (task.done ? u"1"_s : u"0"_s);
    shown << (isOwner() ? u"owner"_s : QString());
    return qHash(shown, 1);
}

void HomePage::sideChanged()
{
    if (!_pulse || !_feed)
        return;
    if (!_body || !_missions || !_promotion) {
        rebuildBody();
        return;
    }
    // Many revisions of servers or relationships alter nothing shown here, and the cards then stay
    // untouched.
    if (sideShown() == _sideBuilt)
        return;
    replaceCard(_missions, missionsCard());
    replaceCard(_promotion, promotionCard());
    _sideBuilt = sideShown();
}

// Takes ownership of the new card. The pointer is passed by reference so that the member itself
// ends up naming the card now in the layout.
void HomePage::replaceCard(QWidget *&card, QWidget *with)
{
    QLayout *layout = card && card->parentWidget() ? card->parentWidget()->layout() : nullptr;
    if (!layout) {
        // With no layout to receive it, the new card has no parent that would delete it. The
        // rebuild makes a fresh one in its place.
        delete with;
        rebuildBody();
        return;
    }
    delete layout->replaceWidget(card, with);
    retireWidget(card);
    card = with;
}

// The featured servers stand in for trending ones: they show only when a pulse has arrived and its
// trending list is empty. While no pulse is there the answer is false, so the card doesn't flash
// up during loading.
bool HomePage::featuredShown() const
{
    return _pulse && _pulse->pulse() && _pulse->pulse()->trendingGuilds.isEmpty();
}

// Retires the greeting and the body and builds both anew, then records what was built so that the
// change handlers can compare against it. The banner and the hero are kept. Until both sessions
// are bound it leaves the page as it is.
void HomePage::rebuildBody()
{
    if (!_pulse || !_feed)
        return;
    // The wider margin starts at the same 750 as the split layout; resizeEvent repeats this rule,
    // so change both together.
    const int margin = pageWidth() >= 750 ? 24 : 16;
    _column->setContentsMargins(margin, margin, margin, margin);
    if (_greeting) {
        _column->removeWidget(_greeting);
        retireWidget(_greeting);
    }
    _greeting = new PulseGreeting(_context, *_pulse);
    _column->insertWidget(1, _greeting);
    if (_body) {
        _column->removeWidget(_body);
        retireWidget(_body);
    }
    _layout = layoutFor(pageWidth());
    QWidget *live = new PulseLiveSection(_context, _pulse);
    QWidget *trending = new PulseTrendingSection(_context, _pulse);
    // Null when not wanted; each arrangement below skips it.
    QWidget *featured = featuredShown() ? featuredCard() : nullptr;
    QWidget *global = new PulseGlobalSection(_context, *_pulse);
    _global = global;
    _featuredBuilt = featuredShown();
    _pulseBuilt = pulseShown();
    QWidget *forYou = new PulseForYouSection(_context, _pulse);
    QWidget *news = newsCard();
    _news = news;
    QWidget *missions = missionsCard();
    _missions = missions;
    QWidget *plan = planCard();
    _plan = plan;
    QWidget *promotion = promotionCard();
    _promotion = promotion;
    _sideBuilt = sideShown();

    _body = new QWidget;
    _body->setObjectName(u"home-body"_s);
    switch (_layout) {
    case Layout::wide:
    case Layout::wider: {
        auto *row = new QHBoxLayout(_body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(homeGap);
        QWidget *main = homeColumnOf({live, trending, featured, global});
        main->setObjectName(u"home-main"_s);
        QWidget *side = homeColumnOf({forYou, news, missions, plan, promotion});
        side->setObjectName(u"home-side"_s);
        side->setFixedWidth(sideWidth(_layout));
        // Top alignment lets each column keep its own height instead of being stretched to match
        // the taller one.
        row->addWidget(main, 1, Qt::AlignTop);
        row->addWidget(side, 0, Qt::AlignTop);
        break;
    }
    case Layout::split: {
        QVBoxLayout *layout = homeStack(_body);
        layout->addWidget(live);
        auto *row = new QHBoxLayout;
        row->setSpacing(homeGap);
        QWidget *left = homeColumnOf({trending, featured, global});
        left->setObjectName(u"home-main"_s);
        QWidget *right = homeColumnOf({forYou, news, missions, plan, promotion});
        right->setObjectName(u"home-side"_s);
        row->addWidget(left, 1, Qt::AlignTop);
        row->addWidget(right, 1, Qt::AlignTop);
        layout->addLayout(row);
        break;
    }
    case Layout::single: {
        QVBoxLayout *layout = homeStack(_body);
        // In one column the order differs from simply stacking the two: the for-you section moves
        // up to second place, right after the live one, while news and the other side cards follow
        // the global section.
        for (QWidget *item : {live, forYou, trending, featured, global, news, missions, plan, promotion})
            if (item)
                layout->addWidget(item);
        break;
    }
    }
    // Goes in just before the closing stretch, so spare height stays under the body.
    _column->insertWidget(_column->count() - 1, _body);
}

// Shows at most four entries, or a line saying there are none, which also appears while no feed
// has arrived. It records _newsBuilt itself, so every caller leaves the hash in step with the
// card.
QWidget *HomePage::newsCard()
{
    auto *body = new QWidget;
    QVBoxLayout *layout = homeStack(body, 0);
    const QList<HomeNews> news = _feed && _feed->feed() ? _feed->feed()->news : QList<HomeNews>();
    if (news.isEmpty()) {
        QLabel *empty = plainLabel(_context, _context.t(u"homeNewsEmpty"_s), _context.theme().text.bodyMedium,
                                   _context.colors().onSurfaceVariant);
        empty->setObjectName(u"home-news-empty"_s);
        layout->addWidget(empty);
    }
    PlimorState *state = _context.app();
    const QString language = state ? state->texts().language() : u"en"_s;
    for (qsizetype index = 0; index < std::min<qsizetype>(news.size(), 4); ++index) {
        const HomeNews &entry = news.at(index);
        PlimorTile::Options options;
        options.dense = !_context.mobile();
        options.contentPadding = QMargins();
        if (!entry.iconUrl.isEmpty()) {
            PlimorImage::Options icon;
            icon.url = entry.iconUrl;
            icon.thumbnail = true;
            icon.width = 32;
            icon.height = 32;
            icon.round = true;
            icon.cornerRadius = 8;
            // When the picture can't be shown, the row falls back to the same glyph that an entry
            // without an icon gets.
            icon.errorBuilder = [](PlimorContext &context, const QString &) -> QWidget * {
                return new GlyphView(PGlyph::line(homeNewsGlyph), 20, context.colors().onSurfaceVariant);
            };
            auto *image = new PlimorImage(_context, icon);
            image->setFixedSize(32, 32);
            options.leading = image;
        } else {
            auto *glyph = new GlyphView(PGlyph::line(homeNewsGlyph), 20, _context.colors().onSurfaceVariant);
            glyph->setFixedSize(32, 32);
            options.leading = glyph;
        }
        options.subtitle =
            localizeHomeText(entry.excerpt, language) + u'\n' + homeRelativeDate(_context, entry.createdAt);
        auto *row = new PlimorTile(_context, entry.productName, options);
        row->setObjectName(u"home-news-"_s + QString::number(index));
        QPointer<QWidget> anchor(row);
        QPointer<HomePage> self(this);
        // Copied out of the entry, which belongs to a local list and is gone by the time the row
        // is pressed.
        const QString guildId = entry.guildId;
        const QString channelId = entry.channelId;
        row->setOnPressed([self, guildId, channelId, anchor] {
            if (self)
                self->openNews(guildId, channelId, anchor);
        });
        layout->addWidget(row);
    }
    auto *card = new PulseCard(_context, _context.t(u"homeNews"_s), PGlyph::line(homeNewsGlyph), body);
    card->setObjectName(u"home-news"_s);
    _newsBuilt = newsShown();
    return card;
}

// The task gets the context and not the page, so it can go on after the page has been left; the
// row is a guarded pointer for the same reason.
void HomePage::openNews(QString guildId, QString channelId, QPointer<QWidget> row)
{
    PlimorContext *plimor = &_context;
    runInBackground(openNewsEntry(plimor, std::move(guildId), std::move(channelId), std::move(row)), u"home news"_s);
}

QWidget *HomePage::missionsCard()
{
    const QList<MissionTask> tasks = missionTasks(_context);
    const int done = missionsDone(tasks);
    auto *body = new QWidget;
    QVBoxLayout *layout = homeStack(body, 0);
    // With no tasks the share is 0, which also avoids dividing by zero. With 2 of 5 done it is
    // 0.4, and the count label reads "2 / 5".
    layout->addWidget(new homeProgress(_context, tasks.isEmpty() ? 0.0 : qreal(done) / tasks.size()));
    for (const MissionTask &task : tasks) {
        // Only the first unfinished task is named: the loop skips those done and breaks after one
        // label. When all are done, no label appears.
        if (task.done)
            continue;
        layout->addSpacing(8);
        QLabel *next = plainLabel(_context, u"○ "_s + _context.t(task.titleKey), _context.theme().text.bodyMedium,
                                  _context.colors().onSurface);
        next->setObjectName(u"home-missions-next"_s);
        // Limits a long title to two lines, with 2 pixels to spare.
        next->setMaximumHeight(next->fontMetrics().lineSpacing() * 2 + 2);
        layout->addWidget(next);
        break;
    }
    layout->addSpacing(8);
    PlimorContext *plimor = &_context;
    auto *view = new PTextButton(_context, u"homeViewMissions"_s, [plimor] {
        if (PlimorState *app = plimor->app())
            app->navigation().open(u"missions"_s);
    });
    view->setObjectName(u"home-missions-view"_s);
    layout->addWidget(view, 0, Qt::AlignLeft);
    QLabel *count = plainLabel(_context, QString::number(done) + u" / "_s + QString::number(tasks.size()),
                               _context.theme().text.bodyMedium.withWeight(700), _context.colors().onSurface);
    count->setWordWrap(false);
    count->setObjectName(u"home-missions-count"_s);
    auto *card = new PulseCard(_context, _context.t(u"missions"_s), PGlyph::line(homeMissionsGlyph), body, count);
    card->setObjectName(u"home-missions"_s);
    return card;
}

QWidget *HomePage::orvaneCard()
{
    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    PlimorImage::Options art;
    art.url = u"asset:assets/home/hero-orvane.webp"_s;
    art.width = 96;
    art.height = 64;
    art.round = true;
    art.cornerRadius = 8;
    auto *image = new PlimorImage(_context, art);
    image->setFixedSize(96, 64);
    image->setAccessibleName(QString());
    row->addWidget(image, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(plainLabel(_context, _context.t(u"pulseHeroOrvaneText"_s),
                               _context.theme().text.bodyMedium.withSize(13), _context.colors().onSurface));
    PlimorContext *plimor = &_context;
    auto *open = new PTextButton(_context, u"pulseOrvaneCard"_s, [plimor] {
        if (PlimorState *app = plimor->app())
            app->navigation().open(u"orvane"_s);
    });
    open->setObjectName(u"home-orvane-open"_s);
    text->addWidget(open, 0, Qt::AlignLeft);
    row->addLayout(text, 1);
    auto *card = new PulseCard(_context, _context.t(u"pulseHeroOrvaneTitle"_s), PGlyph::line(homeOrvaneGlyph), body);
    card->setObjectName(u"home-orvane"_s);
    return card;
}

// Always returns a widget, hidden when the user has the plan, so that _plan keeps a place in the
// layout and feedChanged can swap the card either way without a rebuild. Without a feed the offer
// is shown.
QWidget *HomePage::planCard()
{
    _planBuilt = !_feed || !_feed->orvane();
    if (_planBuilt)
        return orvaneCard();
    auto *none = new QWidget;
    none->setObjectName(u"home-orvane-none"_s);
    none->hide();
    return none;
}

// True when at least one server in the user's list carries the user's id as its owner. Without a
// state or a user it is false.
bool HomePage::isOwner() const
{
    PlimorState *state = _context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    if (!user)
        return false;
    const QList<Guild> &guilds = state->guilds().guilds();
    return std::any_of(guilds.begin(), guilds.end(),
                       [&](const Guild &guild) { return string(guild.record()[u"owner_id"]) == user->id(); });
}

QWidget *HomePage::promotionCard()
{
    if (!isOwner()) {
        // An empty place kept in the column, so that owning a server later
        // swaps in the card without building the others again.
        auto *none = new QWidget;
        none->setObjectName(u"home-promotion-none"_s);
        none->hide();
        return none;
    }
    PlimorContext *plimor = &_context;
    auto *promote = new PButton(
        _context, u"promotionTitle"_s,
        [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"promote"_s);
        },
        std::nullopt, true);
    promote->setObjectName(u"home-promote"_s);
    auto *body = new QWidget;
    auto *line = new QHBoxLayout(body);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(promote);
    line->addStretch(1);
    auto *card = new PulseCard(_context, _context.t(u"promotionTitle"_s), PGlyph::line(homePromotionGlyph), body);
    card->setObjectName(u"home-promotion"_s);
    return card;
}

QWidget *HomePage::featuredCard()
{
    auto *card = new PulseCard(_context, _context.t(u"featuredServers"_s), PGlyph::line(homeFeaturedGlyph),
                               new homeFeaturedGuilds(_context, _pulse));
    card->setObjectName(u"home-featured-card"_s);
    // Marks the card with the number of refreshes done before it was built.
    card->setProperty("generation", _featuredGeneration);
    return card;
}

// Loads both sessions side by side and rebuilds once both are done. Until then _refreshing keeps a
// second pull from starting another run, and the pull mark stays visible.
QCoro::Task<> HomePage::refresh()
{
    const std::shared_ptr<bool> alive = _alive;
    // Held locally so that the sessions being loaded outlive the wait, even if bindSessions
    // attaches others or the page is destroyed.
    std::shared_ptr<HomeFeedSession> feed = _feed;
    std::shared_ptr<HomePulseSession> pulse = _pulse;
    _refreshing = true;
    if (feed && pulse) {
        std::vector<QCoro::Task<>> both;
        both.push_back(feed->load());
        both.push_back(pulse->load());
        co_await whenAll(std::move(both));
    }
    if (!*alive)
        co_return;
    _refreshing = false;
    _pullMark->hide();
    ++_featuredGeneration;
    // A new identity for the featured servers: the card asks again.
    if (_pulse)
        _pulse->renewFeatured();
    rebuildBody();
}

// Rebuilds only when a threshold is crossed. Dragging from 800 to 1000 keeps the split layout and
// a margin of 24, so the cards are merely stretched.
void HomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _pullMark->move((width() - _pullMark->width()) / 2, 8);
    const int margin = pageWidth() >= 750 ? 24 : 16;
    if (layoutFor(pageWidth()) != _layout || _column->contentsMargins().left() != margin)
        rebuildBody();
}

// Follows one pull from press to release. Events are passed on in every case, so rows can still be
// pressed and the list still scrolls.
bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    // Phones pull the list down past its top to reload it.
    if (watched != _scroll->viewport() || !_context.mobile())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        // A pull counts only if it starts with the list at its very top; otherwise _pullFrom stays
        // unset and the moves that follow are ignored.
        if (_scroll->verticalScrollBar()->value() == 0)
            _pullFrom = static_cast<QMouseEvent *>(event)->position().y();
    } else if (event->type() == QEvent::MouseMove && _pullFrom) {
        _pulled = static_cast<QMouseEvent *>(event)->position().y() - *_pullFrom;
        // Upward movement leaves the mark as it is. Half of pullDistance gives a progress of 0.5,
        // a half circle.
        if (_pulled > 0) {
            _pullMark->show();
            _pullMark->raise();
            static_cast<homePullMark *>(_pullMark)->setProgress(_pulled / pullDistance);
        }
    } else if (event->type() == QEvent::MouseButtonRelease && _pullFrom) {
        // Read before the fields are reset, since the reset clears the distance it depends on.
        const bool far = _pulled >= pullDistance;
        _pullFrom.reset();
        _pulled = 0;
        // After a long enough pull the mark is left showing, and refresh hides it at its end. A
        // short pull hides it at once, unless a refresh is running and still needs it.
        if (far && !_refreshing)
            runInBackground(refresh(), u"home refresh"_s);
        else if (!_refreshing)
            _pullMark->hide();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace plimor

#include "moc_home_page.cpp"
