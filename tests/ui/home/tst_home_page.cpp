// The home page and its hero in a window: the news card (four rows, the
// empty text, a stranger's server previewed instead of joined), the plan
// and promotion cards, the featured servers after a pulse without trending
// and again after a refresh, and the hero's rotation, hover, keys, dots,
// menu and spotlight, with real pointer and key events on virtual time.

#include "home_test.h"

#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_states_state.h"
#include "support/fake_service/fake_faults.h"
#include "ui/discovery/discovery_card.h"
#include "ui/home/home_feed_session.h"
#include "ui/home/home_hero.h"
#include "ui/home/home_hero_art.h"
#include "ui/home/home_page.h"
#include "ui/home/home_pulse_session.h"
#include "ui/home/pulse_section.h"
#include "ui/home/pulse_sections.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/phone/mobile_sheet.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the home page and the hero with pointer and key events and checks what they show, request
// and keep. Each test gets a new state from init(), sets the double's records and faults, shows
// one widget in _window and waits with loaded() or feedLoaded(). These waits advance the clock by
// zero, so the hero rotates only when a test moves time itself. Whether a widget was kept or built
// again is read from QPointers, which turn null on deletion, and from the sections' build
// counters.
JsonMap heroCard(const QString &id, bool sponsored = false)
{
    return JsonMap{{u"id"_s, id},
                   {u"title"_s, u"Card "_s + id},
                   {u"kind"_s, sponsored ? u"sponsored"_s : u"house"_s},
                   {u"sponsored"_s, sponsored},
                   {u"cta"_s, JsonMap{{u"type"_s, u"route"_s}, {u"route"_s, u"explore"_s}}}};
}

// Builds `count` rows that all point at the same server and channel; zero gives an empty list,
// which is how the empty text is reached.
JsonList newsList(int count, const QString &guildId, const QString &channelId)
{
    JsonList rows;
    for (int index = 0; index < count; ++index)
        rows.append(JsonMap{{u"product_name"_s, u"News "_s + QString::number(index)},
                            {u"guild_id"_s, guildId},
                            {u"channel_id"_s, channelId},
                            {u"excerpt"_s, u"Hello"_s}});
    return rows;
}

} // namespace

class HomePageTest : public HomeTestBase {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    // Puts the view into a new window, which owns it from then on through the layout; an earlier
    // window and its view are destroyed. Returns null if the window isn't exposed in time, so
    // callers check the pointer before using it.
    template <typename View>
    View *show(View *view, int width, int height = 900)
    {
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        _window->resize(width, height);
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        return view;
    }
    // Waits for feed and pulse, then settles so that the widgets can build from what came. The
    // result is the wait's own: false means a session was still loading when spinUntil gave up.
    bool loaded()
    {
        const bool done = spinUntil([this] {
            clock().advance(Milliseconds(0));
            return !homeFeedSession(state())->loading() && !homePulseSession(state())->loading();
        });
        settle();
        return done;
    }
    // For tests that show only the hero or the spotlight: the feed alone counts, and a pulse still
    // on its way doesn't hold the test up.
    bool feedLoaded()
    {
        const bool done = spinUntil([this] {
            clock().advance(Milliseconds(0));
            return !homeFeedSession(state())->loading();
        });
        settle();
        return done;
    }
    // Replaces feed and pulse together, so a test that wants another pulse sets it after this
    // call. The 8 seconds given here are the 8000 ms period the rotation tests count in.
    void setFeed(JsonList hero, JsonList news = {})
    {
        records().homeFeed = JsonMap{{u"hero"_s, hero},
                                     {u"news"_s, news},
                                     {u"rotate_seconds"_s, 8},
                                     {u"ads"_s, JsonMap{{u"sponsored"_s, true}}}};
        // No local cards: the pulse says nothing of lives or events.
        records().homePulse = JsonMap{{u"ttl"_s, 300}};
    }
    // Collects object names, not visible texts. isVisibleTo(root) asks whether a tile would show
    // if the root did, so the window's own state doesn't matter. The names sort as text:
    // "home-news-10" would come before "home-news-2".
    QStringList titles(QWidget *root, const QString &prefix)
    {
        QStringList found;
        for (PlimorTile *tile : root->findChildren<PlimorTile *>())
            if (tile->objectName().startsWith(prefix) && tile->isVisibleTo(root))
                found.append(tile->objectName());
        found.sort();
        return found;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(startHome());
        state().navigation().open(u"home"_s);
        // startHome signed the user in without flags; this second sign-in makes them a plan
        // holder, so tests about the plan or sponsored cards sign in once more with what they
        // need.
        fixture.signIn(homeUserId, JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, true}}}});
    }
    void cleanup()
    {
        // The widgets use the context, which stopHome destroys, so the window has to go first.
        _window.reset();
        stopHome();
    }

    void newsRows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        // Six rows of news go in and four come out: the card has a limit. With none, the empty
        // text takes their place.
        QTest::newRow("six") << 6 << 4;
        QTest::newRow("none") << 0 << 0;
    }
    void newsRows()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        // The server and channel ids are only filler, because no row is tapped in this test.
        setFeed({heroCard(u"a"_s)}, newsList(count, u"1"_s, u"2"_s));
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        QCOMPARE(titles(page, u"home-news-"_s).size(), rows);
        auto *empty = page->findChild<QLabel *>(u"home-news-empty"_s);
        // The label must be missing altogether when there are rows; a hidden one would fail the
        // comparison.
        QCOMPARE(empty != nullptr, rows == 0);
    }

    // A news row of a server the user is not in shows its preview; it is
    // never joined by the tap alone.
    void newsOfAStrangerIsPreviewed()
    {
        const QString guild = string(records().addGuild(u"Elsewhere"_s, homeFriendId)[u"id"]);
        const QString channel = string(records().addChannel(guild, u"news"_s)[u"id"]);
        // The friend is added only if creating the server didn't already do so, which keeps a
        // second entry out of the member count compared below.
        if (!records().isMember(guild, homeFriendId))
            records().addMember(guild, homeFriendId);
        listInDiscovery(service(), guild);
        setFeed({heroCard(u"a"_s)}, newsList(1, guild, channel));
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        auto *row = page->findChild<PlimorTile *>(u"home-news-0"_s);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        settle();
        // Either an active popup or a visible widget with "preview" in its name counts, so the
        // wait doesn't depend on how the preview is hosted.
        QVERIFY(spinUntil([this] { return QApplication::activePopupWidget() || findPreview(); }, 2000));
        // The preview names the server and counts its members, from the
        // server's own record.
        OfficialGuildName *name = nullptr;
        QVERIFY(spinUntil([&] {
            clock().advance(Milliseconds(0));
            // The cast gives null both while the widget is missing and if it is of another type,
            // so the loop goes on until the real name widget is visible.
            name = qobject_cast<OfficialGuildName *>(findVisible(u"discovery-preview-name"_s));
            return name != nullptr;
        }));
        // The name may be broken over several lines; joining them gives back the whole word.
        QCOMPARE(name->shownLines().join(QString()), u"Elsewhere"_s);
        auto *counts = qobject_cast<QLabel *>(findVisible(u"discovery-preview-counts"_s));
        QVERIFY(counts);
        const qsizetype members = records().members.value(guild).size();
        // The expected text comes from the page's own formatting function, fed with the member
        // count in the double's records, so the check is on the number and not on the wording.
        QCOMPARE(counts->text(), discoveryCounts(*context, JsonMap{{u"member_count"_s, qint64(members)}}));
        QVERIFY(!records().isMember(guild, homeUserId));
        // The path is the route's pattern with {id}, so joining any server would be counted, not
        // just this one.
        QCOMPARE(service().requestsTo("POST", u"/guilds/{id}/join"_s).size(), 0);
        // Having no server open is fine, and so is another one; only the stranger's server must
        // not be current.
        QVERIFY(state().navigation().guild() == std::nullopt || state().navigation().guild()->id() != guild);
    }

    // Joining from the preview of a news row opens the news channel once the
    // joined server is current; the live card then merges the joined
    // server's rooms from the guild list as it stands.
    void newsJoinOpensTheChannelOnceCurrent()
    {
        const QString guild = string(records().addGuild(u"Elsewhere"_s, homeFriendId)[u"id"]);
        // "general" is created before "news", so opening merely the first channel of the joined
        // server would fail the test.
        records().addChannel(guild, u"general"_s);
        const QString channel = string(records().addChannel(guild, u"news"_s)[u"id"]);
        const QString room = string(records().addChannel(guild, u"Lounge"_s, u"voice"_s)[u"id"]);
        listInDiscovery(service(), guild);
        setFeed({heroCard(u"a"_s)}, newsList(1, guild, channel));
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        auto *row = page->findChild<PlimorTile *>(u"home-news-0"_s);
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QWidget *join = nullptr;
        QVERIFY(spinUntil(
            [&] {
                clock().advance(Milliseconds(0));
                join = findVisible(u"discovery-preview-main"_s);
                return join != nullptr;
            },
            3000));
        QTest::mouseClick(join, Qt::LeftButton);
        // The tap sets off a join, a new guild list and a change of page; the test waits for the
        // last result, the open channel, instead of for each step.
        QVERIFY(spinUntil([&] {
            clock().advance(Milliseconds(0));
            const std::optional<Channel> &open = state().navigation().channel();
            return open && open->id() == channel;
        }));
        QVERIFY(records().isMember(guild, homeUserId));
        QCOMPARE(state().navigation().guild()->id(), guild);

        // Someone speaks in the joined server's room (once the entry has
        // loaded the rooms' states): the live card builds its rooms again
        // from the guilds the join left behind.
        settle();
        auto *live = page->findChild<PulseLiveSection *>();
        QVERIFY(live);
        // The counter is read after settling, so builds that belong to the join itself aren't
        // taken for the one tested here.
        const qint64 builds = live->builds();
        state().voiceStates().setChannelStates(
            room, JsonList{JsonMap{{u"user_id"_s, homeFriendId},
                                   {u"user"_s, JsonMap{{u"id"_s, homeFriendId}, {u"username"_s, u"friend"_s}}}}});
        // Listeners are told explicitly, so the page looks at the new voice states.
        state().notifyListeners();
        settle();
        // Greater, not one more: several notifications may each cause a build.
        QCOMPARE_GT(live->builds(), builds);
        QStringList rooms;
        // The list is computed again from the state and the current pulse, which shows whether the
        // joined server's room is merged in.
        for (const PulseVoice &one : liveVoiceRooms(state(), homePulseSession(state())->pulse()))
            rooms.append(one.channelId);
        QVERIFY2(rooms.contains(room), qPrintable(rooms.join(u", "_s)));
    }

    void planAndPromotion_data()
    {
        QTest::addColumn<bool>("orvane");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("feedPlan");
        QTest::newRow("plan holder, no server") << true << false << false;
        QTest::newRow("no plan, owner") << false << true << false;
        // The user record says nothing; the feed, arriving after the page
        // is built, counts the user as a holder.
        QTest::newRow("plan holder by the feed") << false << false << true;
    }
    void planAndPromotion()
    {
        QFETCH(bool, orvane);
        QFETCH(bool, owner);
        QFETCH(bool, feedPlan);
        // Replaces the plan flag from init() with the row's own value.
        fixture.signIn(homeUserId, JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, orvane}}}});
        if (owner) {
            const QString guild = string(records().addGuild(u"Mine"_s, homeUserId)[u"id"]);
            records().addMember(guild, homeUserId);
            // The guild list is loaded only after the server and its membership are recorded, so
            // that it contains them.
            fixture.loadGuildsOf(homeUserId);
        }
        setFeed({heroCard(u"a"_s)});
        // Only the feed's "ads" entry changes; the user's own flag stays false in this row, so the
        // feed is the one source that can hide the plan card.
        if (feedPlan)
            records().homeFeed->insert(u"ads"_s, JsonMap{{u"sponsored"_s, false}, {u"orvane"_s, true}});
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        // A card that is absent and one that is hidden both count as not shown.
        const auto shown = [page](const QString &name) {
            QWidget *card = page->findChild<QWidget *>(name);
            return card && card->isVisibleTo(page);
        };
        // Either source is enough to hide the plan card. In the third row the flag is false and
        // the feed says true, so the card must not show.
        QCOMPARE(shown(u"home-orvane"_s), !orvane && !feedPlan);
        // The promotion depends on owning a server and on nothing about the plan.
        QCOMPARE(shown(u"home-promotion"_s), owner);
    }

    // A server the user comes to own brings the promotion card in place;
    // the body and the feed's card stay as they are.
    void ownedServerAddsOnlyThePromotion()
    {
        setFeed({heroCard(u"a"_s)}, newsList(2, u"1"_s, u"2"_s));
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        QVERIFY(!page->findChild<QWidget *>(u"home-promotion"_s));
        // These pointers turn null if the page deletes the widgets, so the last check of the test
        // fails when anything was built again.
        const QPointer<QWidget> body = page->findChild<QWidget *>(u"home-body"_s);
        const QPointer<QWidget> news = page->findChild<QWidget *>(u"home-news"_s);
        const QPointer<QWidget> greeting = page->findChild<QWidget *>(u"pulse-greeting-text"_s);
        QVERIFY(body && news && greeting);

        const QString guild = string(records().addGuild(u"Mine"_s, homeUserId)[u"id"]);
        records().addMember(guild, homeUserId);
        fixture.loadGuildsOf(homeUserId);
        // The guilds were changed behind the page's back; the notification makes it compare them
        // with what it shows.
        state().notifyListeners();
        settle();
        auto *promotion = page->findChild<QWidget *>(u"home-promotion"_s);
        QVERIFY(promotion);
        QVERIFY(promotion->isVisibleTo(page));
        QVERIFY(body && news && greeting);
    }

    // Featured servers only once a pulse has come without trending ones;
    // each refresh asks for them again.
    void featuredAfterPulse()
    {
        setFeed({heroCard(u"a"_s)});
        // The fault is armed before the page exists, because the page asks for the pulse as soon
        // as it is shown.
        service().armFault("GET", u"/home/pulse"_s, FakeFault::Stall);
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page);
        QVERIFY(spinUntil([this] { return requestsTo("GET", u"/home/pulse"_s) == 1; }));
        settle();
        QVERIFY(!page->findChild<QWidget *>(u"home-featured-card"_s));
        // While the pulse is pending nobody knows whether trending servers will come, so no
        // request for featured ones may have gone out.
        QCOMPARE(requestsTo("GET", u"/discovery/guilds"_s), 0);
        // loaded() advances by zero only, so the stalled answer needs this step past the stall
        // before it can arrive.
        clock().advance(Milliseconds(3500));
        QVERIFY(loaded());
        QVERIFY(spinUntil([&] { return page->findChild<QWidget *>(u"home-featured-card"_s); }));
        QVERIFY(spinUntil([this] { return requestsTo("GET", u"/discovery/guilds"_s) == 1; }));
        const FakeRequest asked = service().requestsTo("GET", u"/discovery/guilds"_s).first();
        QCOMPARE(asked.query.queryItemValue(u"section"_s), u"featured"_s);
        QCOMPARE(asked.query.queryItemValue(u"limit"_s), u"6"_s);
        // The refresh is a coroutine that may wait on the clock; drive() moves time 250 ms per
        // pass until it is done.
        QVERIFY(drive(page->refresh()));
        QCOMPARE(page->featuredGeneration(), 1);
        // At least two: one request from the first pulse and one from the refresh.
        QVERIFY(spinUntil([this] {
            clock().advance(Milliseconds(0));
            return requestsTo("GET", u"/discovery/guilds"_s) >= 2;
        }));
    }

    // The featured servers are asked for once, whatever widths and language
    // the page is built again for; while they come, a bar that names no
    // share stands for them.
    void featuredAskedOnceAcrossWidths()
    {
        setFeed({heroCard(u"a"_s)});
        // The answer is held back, so the resizes below happen while the only request is still
        // open.
        service().armFault("GET", u"/discovery/guilds"_s, FakeFault::Stall);
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        QVERIFY(spinUntil([this] { return requestsTo("GET", u"/discovery/guilds"_s) == 1; }));
        // Several children can carry the same name, so the first visible one is returned and
        // hidden ones are skipped.
        const auto visible = [page](const QString &name) -> QWidget * {
            for (QWidget *found : page->findChildren<QWidget *>(name))
                if (found->isVisibleTo(page))
                    return found;
            return nullptr;
        };
        auto *bar = qobject_cast<QProgressBar *>(visible(u"home-featured-loading"_s));
        QVERIFY(bar);
        // A QProgressBar whose range is 0 to 0 shows a busy indicator without a percentage.
        QCOMPARE(bar->maximum(), 0);
        // The widths go down, up past the start and back to it, so layouts are both left and
        // entered again.
        for (int width : {800, 600, 1450, 1200}) {
            _window->resize(width, 900);
            settle();
            // The layout is compared for the page's actual width, which the window may have
            // settled differently from the width asked for.
            QCOMPARE(page->layout(), HomePage::layoutFor(page->width()));
            QVERIFY(visible(u"home-featured-card"_s));
        }
        // A raised revision together with the notification makes the page build its texts again,
        // another occasion on which it must not ask twice.
        state().texts().bumpLanguageRevision();
        state().notifyListeners();
        settle();
        QVERIFY(visible(u"home-featured-card"_s));
        // Carries virtual time past the stall, so the held answer can come.
        clock().advance(Milliseconds(3500));
        QVERIFY(spinUntil([&] {
            clock().advance(Milliseconds(0));
            return visible(u"home-featured-explore"_s) && !visible(u"home-featured-loading"_s);
        }));
        // Exactly one request, after four widths and a change of texts.
        QCOMPARE(requestsTo("GET", u"/discovery/guilds"_s), 1);
    }

    // The viewers' pill lets the picture under it show through: its ink at
    // 80 % over white.
    void theViewersPillIsTranslucent()
    {
        setFeed({heroCard(u"a"_s)});
        // This comes after setFeed, which sets a pulse of its own and would overwrite this one.
        records().homePulse =
            JsonMap{{u"ttl"_s, 300},
                    {u"live"_s,
                     JsonList{JsonMap{{u"id"_s, u"l1"_s},
                                      {u"title"_s, u"Live"_s},
                                      {u"viewers"_s, 1200},
                                      {u"user"_s, JsonMap{{u"id"_s, homeFriendId}, {u"username"_s, u"friend"_s}}}}}}};
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        QWidget *pill = nullptr;
        QVERIFY(spinUntil([&] {
            settle(1);
            for (QWidget *found : page->findChildren<QWidget *>(u"pulse-viewers"_s))
                if (found->isVisibleTo(page))
                    pill = found;
            return pill != nullptr;
        }));
        QImage image(pill->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // Empty render flags leave out the window background and the children, so only the pill's
        // own paint lands on the white image.
        pill->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        // The sample lies two pixels in at half height, where the rounded end is widest and
        // already filled.
        const QColor seen = image.pixelColor(2, pill->height() / 2);
        const QColor ink(0x10, 0x15, 0x2B);
        // For the ink's red, 0x10 or 16, this gives 0.8 * 16 + 51 = 63.8, rounded to 64; green
        // gives 68 and blue 85. An opaque pill would show 16 in red and miss the tolerance of 3 by
        // far.
        const auto blended = [](int over) { return qRound(0.8 * over + 0.2 * 255); };
        QVERIFY2(qAbs(seen.red() - blended(ink.red())) <= 3 && qAbs(seen.green() - blended(ink.green())) <= 3 &&
                     qAbs(seen.blue() - blended(ink.blue())) <= 3,
                 qPrintable(seen.name()));
    }

    // A reload that brings the same pulse keeps every row where it stands;
    // one that brings other lists builds the sections again.
    void pulseReloadKeepsRows()
    {
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        const QList<PulseSection *> sections = page->findChildren<PulseSection *>();
        // The comparisons below run in loops over these lists, and an empty list would pass them
        // without checking anything.
        QVERIFY(sections.size() >= 3);
        QList<qint64> builds;
        for (const PulseSection *section : sections)
            builds.append(section->builds());
        // QPointers, because the question is whether these very tiles survive, not whether equal
        // ones exist afterwards.
        QList<QPointer<QWidget>> rows;
        for (PlimorTile *tile : page->findChildren<PlimorTile *>())
            rows.append(tile);
        QVERIFY(!rows.isEmpty());
        const QPointer<QWidget> body = page->findChild<QWidget *>(u"home-body"_s);
        QVERIFY(body);

        const auto reload = [this] {
            // The count before the reload is kept because a session that hasn't started yet isn't
            // fetching either; only a new request together with a finished fetch means the reload
            // is over.
            const qsizetype before = requestsTo("GET", u"/home/pulse"_s);
            std::shared_ptr<HomePulseSession> pulse = homePulseSession(state());
            runInBackground(pulse->load(), u"test pulse reload"_s);
            const bool done = spinUntil([&] {
                clock().advance(Milliseconds(0));
                return requestsTo("GET", u"/home/pulse"_s) > before && !pulse->fetching();
            });
            settle();
            return done;
        };
        QVERIFY(reload());
        QVERIFY(body);
        for (const QPointer<QWidget> &row : std::as_const(rows))
            QVERIFY(row);
        // The rows could survive while a section still did needless work; the unchanged counters
        // rule that out.
        for (qsizetype index = 0; index < sections.size(); ++index)
            QCOMPARE(sections.at(index)->builds(), builds.at(index));

        // A pulse without lists differs from the one the double served before, so every section
        // has a reason to build again.
        records().homePulse = JsonMap{{u"ttl"_s, 300}};
        QVERIFY(reload());
        // The sections are read through the pointers taken before the reload, so the page has to
        // keep the section objects and renew only their content.
        for (qsizetype index = 0; index < sections.size(); ++index)
            QCOMPARE_GT(sections.at(index)->builds(), builds.at(index));
    }

    // A feed reload that brings the same news keeps the page as it stands;
    // other news builds the news card again and nothing else.
    void feedReloadKeepsRows()
    {
        // The double's own pulse, so that the other cards have rows.
        records().homeFeed = JsonMap{{u"hero"_s, JsonList{heroCard(u"a"_s)}}, {u"news"_s, newsList(3, u"1"_s, u"2"_s)}};
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        const QList<PulseSection *> sections = page->findChildren<PulseSection *>();
        QList<qint64> builds;
        for (const PulseSection *section : sections)
            builds.append(section->builds());
        const QPointer<QWidget> body = page->findChild<QWidget *>(u"home-body"_s);
        QPointer<QWidget> news = page->findChild<QWidget *>(u"home-news"_s);
        QVERIFY(body && news);
        // What the feed does not touch: the other cards and the sections.
        QList<QPointer<QWidget>> rows;
        // findChild gives null for a missing name; the loop below catches that before the reload,
        // so a null found later means a deleted widget.
        for (const QString &name : {u"home-missions"_s, u"pulse-greeting-text"_s})
            rows.append(page->findChild<QWidget *>(name));
        for (PulseSection *section : sections)
            rows.append(section);
        for (const QPointer<QWidget> &row : std::as_const(rows))
            QVERIFY(row);
        QList<QPointer<QWidget>> newsRows;
        for (PlimorTile *tile : news->findChildren<PlimorTile *>())
            newsRows.append(tile);
        // Fixes the number before the reload, so the loop over the news rows is known to check
        // three of them.
        QCOMPARE(newsRows.size(), 3);

        const auto reload = [this] {
            // As with the pulse, a greater request count tells the finished reload from a feed
            // that was simply idle.
            const qsizetype before = requestsTo("GET", u"/home/feed"_s);
            std::shared_ptr<HomeFeedSession> feed = homeFeedSession(state());
            runInBackground(feed->load(), u"test feed reload"_s);
            const bool done = spinUntil([&] {
                clock().advance(Milliseconds(0));
                return requestsTo("GET", u"/home/feed"_s) > before && !feed->loading();
            });
            settle();
            return done;
        };
        QVERIFY(reload());
        QVERIFY(body && news);
        for (const QPointer<QWidget> &row : std::as_const(newsRows))
            QVERIFY(row);
        for (const QPointer<QWidget> &row : std::as_const(rows))
            QVERIFY(row);
        for (qsizetype index = 0; index < sections.size(); ++index)
            QCOMPARE(sections.at(index)->builds(), builds.at(index));

        // Four rows instead of three make the news differ; the hero's card in the record stays the
        // same.
        records().homeFeed->insert(u"news"_s, newsList(4, u"1"_s, u"2"_s));
        QVERIFY(reload());
        QVERIFY(body);
        // The old news card must be gone, which proves that a new one was built and not that rows
        // were added to the old.
        QVERIFY(!news);
        QCOMPARE(titles(page, u"home-news-"_s).size(), 4);
        // The missions card, the greeting and the sections are still the same objects after the
        // news has changed.
        for (const QPointer<QWidget> &row : std::as_const(rows))
            QVERIFY(row);
        for (qsizetype index = 0; index < sections.size(); ++index)
            QCOMPARE(sections.at(index)->builds(), builds.at(index));
    }

    // Three cards advance every period while the pointer is away; the
    // pointer or the focus on the hero holds it, leaving waits a full period.
    void rotation()
    {
        // The motion policy's wish: with reduced motion the hero stays.
        context->setAnimationsDisabled(false);
        setFeed({heroCard(u"a"_s), heroCard(u"b"_s), heroCard(u"c"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 500);
        QVERIFY(hero && feedLoaded());
        // The pointer passes over the card and leaves it below.
        QTest::mouseMove(hero->frame(), hero->frame()->rect().center());
        // A point at the window's lower left edge, away from the card; a pointer left on the hero
        // would hold the rotation.
        QTest::mouseMove(_window.get(), QPoint(2, 490));
        hero->frame()->clearFocus();
        settle();
        // Focus and hover each hold the timer, so both have to be ruled out before the periods are
        // counted.
        QVERIFY(!hero->focused() && !hero->hovered());
        QCOMPARE(hero->items().size(), 3);
        QVERIFY(hero->running());
        QCOMPARE(hero->currentIndex(), 0);
        // One period is the feed's 8 seconds. Three of them lead from card 0 over 1 and 2 back to
        // 0.
        clock().advance(Milliseconds(8000));
        QCOMPARE(hero->currentIndex(), 1);
        clock().advance(Milliseconds(8000));
        QCOMPARE(hero->currentIndex(), 2);
        clock().advance(Milliseconds(8000));
        QCOMPARE(hero->currentIndex(), 0);
        QTest::mouseMove(hero->frame(), hero->frame()->rect().center());
        QVERIFY(spinUntil([hero] { return hero->hovered(); }, 1000));
        // Two and a half periods pass under the pointer; a timer that was still running would have
        // moved on twice.
        clock().advance(Milliseconds(20'000));
        QCOMPARE(hero->currentIndex(), 0);
        QVERIFY(hero->previousButton() && hero->previousButton()->isVisible());
        QTest::mouseMove(_window.get(), QPoint(2, 490));
        QVERIFY(spinUntil([hero] { return !hero->hovered(); }, 1000));
        // 7900 and then 100 ms make exactly one period from the moment the pointer left, so the
        // time before the hover doesn't count towards it.
        clock().advance(Milliseconds(7900));
        QCOMPARE(hero->currentIndex(), 0);
        clock().advance(Milliseconds(100));
        QCOMPARE(hero->currentIndex(), 1);
        // Scrolling, reduced motion and a hidden app hold it too.
        context->setAnimationsDisabled(true);
        clock().advance(Milliseconds(20'000));
        QCOMPARE(hero->currentIndex(), 1);
        context->setAnimationsDisabled(false);
        // Disabled tickers are how the context tells the hero that nobody is watching.
        context->setTickersEnabled(false);
        clock().advance(Milliseconds(20'000));
        QCOMPARE(hero->currentIndex(), 1);
        context->setTickersEnabled(true);
        // After the hold a full period is needed again, and it then moves by one card; the held 20
        // seconds are not caught up.
        clock().advance(Milliseconds(8000));
        QCOMPARE(hero->currentIndex(), 2);
    }

    // The service's own feed and pulse, as the demo serves them: the paid
    // plan is offered once, by the card the device makes, and no card is
    // there twice.
    void theServedHeroOffersThePlanOnce()
    {
        // A user without the plan, who is offered it.
        fixture.signIn(homeUserId, JsonMap{{u"flags"_s, JsonMap()}});
        records().addGuild(u"Elsewhere"_s, homeFriendId);
        // With both records unset the double answers with its own feed and pulse.
        records().homeFeed.reset();
        records().homePulse.reset();
        HomePage *page = show(new HomePage(*context), 1200);
        QVERIFY(page && loaded());
        auto *hero = page->findChild<HomeHero *>();
        QVERIFY(hero);
        QStringList ids;
        int plan = 0;
        for (const HomeItem &item : hero->items()) {
            // The plan is counted by the route of the card's action, so it is found whichever
            // source the card came from.
            ids.append(item.id);
            if (string(item.cta[u"route"]) == u"orvane")
                ++plan;
        }
        QVERIFY(ids.size() >= 3);
        QCOMPARE(plan, 1);
        // The "local:" card is the one made on the device, so the single offer is known to be that
        // one.
        QVERIFY(ids.contains(u"local:orvane"_s));
        ids.removeDuplicates();
        // Removing duplicates must not shorten the list; if an id were there twice, the sizes
        // would differ.
        QCOMPARE(ids.size(), hero->items().size());
    }

    // A dialog, a phone sheet or an opaque page over the window holds the
    // rotation while it is open; once it closes the card gets a full period.
    void coveredByALayer_data()
    {
        QTest::addColumn<QString>("layer");
        QTest::newRow("dialog") << u"dialog"_s;
        QTest::newRow("sheet") << u"sheet"_s;
        QTest::newRow("opaque page") << u"page"_s;
    }
    void coveredByALayer()
    {
        QFETCH(QString, layer);
        context->setAnimationsDisabled(false);
        setFeed({heroCard(u"a"_s), heroCard(u"b"_s), heroCard(u"c"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 500);
        QVERIFY(hero && feedLoaded());
        QTest::mouseMove(_window.get(), QPoint(2, 490));
        hero->frame()->clearFocus();
        settle();
        QVERIFY(hero->running() && !hero->coveredByALayer());
        // Half a period passes before the cover comes. If the rotation later went on with the
        // rest, it would move after 4000 ms, and the check at 7900 ms would catch it.
        clock().advance(Milliseconds(4000));

        // A route may delete itself when it closes; the QPointer is null then, and the delete at
        // the end of the test does nothing.
        QPointer<QWidget> cover;
        if (layer == u"dialog")
            cover = new DialogRoute(*context, _window.get(), true);
        else if (layer == u"sheet")
            cover = new MobileSheetRoute(*context, _window.get(), MobileSheetRoute::defaultSize);
        else {
            cover = new QWidget(_window.get());
            cover->setGeometry(_window->rect());
            // A plain widget says nothing about what it hides, so it has to be marked as an opaque
            // layer to be noticed.
            TickerWatch::markOpaqueLayer(cover);
        }
        cover->show();
        // The cover is noticed through the clock and the event loop, so both get a turn before the
        // hero is asked.
        clock().advance(Milliseconds(0));
        settle();
        QVERIFY(hero->coveredByALayer());
        QVERIFY(!hero->running());
        QVERIFY(!hero->timerActive());
        clock().advance(Milliseconds(20'000));
        QCOMPARE(hero->currentIndex(), 0);

        // The two routes are closed the way they close in use; the plain page is only hidden and
        // therefore still has to be deleted below.
        if (auto *dialog = qobject_cast<DialogRoute *>(cover.data()))
            dialog->close();
        else if (auto *sheet = qobject_cast<MobileSheetRoute *>(cover.data()))
            sheet->close();
        else
            cover->hide();
        clock().advance(Milliseconds(0));
        settle();
        QVERIFY(!hero->coveredByALayer());
        QVERIFY(hero->running());
        // Counted from the moment the cover went: nothing at 7900 ms, the next card at 8000.
        clock().advance(Milliseconds(7900));
        QCOMPARE(hero->currentIndex(), 0);
        clock().advance(Milliseconds(100));
        QCOMPARE(hero->currentIndex(), 1);
        delete cover.data();
    }

    // A new card cross-fades in over 180 ms; with the motion off it is
    // shown at once.
    void crossFade_data()
    {
        QTest::addColumn<bool>("motionOff");
        QTest::newRow("motion") << false;
        QTest::newRow("reduced motion") << true;
    }
    void crossFade()
    {
        QFETCH(bool, motionOff);
        setFeed({heroCard(u"a"_s), heroCard(u"b"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 500);
        QVERIFY(hero && feedLoaded());
        // Set only once the first card is there, so the setting applies to the step tested here.
        context->setAnimationsDisabled(motionOff);
        QVERIFY(!hero->fadingOut());
        hero->move(1);
        QCOMPARE(hero->currentIndex(), 1);
        // Without motion there is no outgoing card, so the timing below has nothing to check.
        if (motionOff) {
            QVERIFY(!hero->fadingOut());
            return;
        }
        // This is the old card fading away. The pointer turns null when the hero deletes it, which
        // is how the end of the fade is seen.
        QPointer<QWidget> veil = hero->fadingOut();
        QVERIFY(veil);
        // 170 ms is just inside the 180 ms fade, and the next 30 make 200, just past it.
        clock().advance(Milliseconds(170));
        QVERIFY(veil);
        clock().advance(Milliseconds(30));
        // The deletion may wait for the event loop, so it gets a turn before the pointer is
        // checked.
        settle();
        QVERIFY(!veil);
        // The same card built again (a notification) does not fade.
        hero->choose(1);
        // Index 1 is already current, so choosing it again isn't a change of card.
        QVERIFY(!hero->fadingOut());
    }

    // Arrows wrap both ways; Enter acts only with the hero's own focus.
    void keys()
    {
        setFeed({heroCard(u"a"_s), heroCard(u"b"_s), heroCard(u"c"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 500);
        QVERIFY(hero && feedLoaded());
        hero->frame()->setFocus();
        QVERIFY(spinUntil([hero] { return hero->frame() && hero->frame()->hasFocus(); }, 1000));
        // The focus alone holds the timer, so the index below moves only through the keys.
        QVERIFY(!hero->timerActive());
        // From card 0 the left arrow wraps to the last one, 2, and the right arrow wraps back to
        // 0.
        QTest::keyClick(hero->frame(), Qt::Key_Left);
        QCOMPARE(hero->currentIndex(), 2);
        QTest::keyClick(hero->frame(), Qt::Key_Right);
        QCOMPARE(hero->currentIndex(), 0);
        // A repeat is not a step.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        // sendEvent delivers at once and doesn't take ownership, so the event can live on the
        // stack. Its last argument marks it as an auto-repeat.
        QCoreApplication::sendEvent(hero->frame(), &repeat);
        QCOMPARE(hero->currentIndex(), 0);
        // The frame is asked for again because each step shows another card; the focus has to be
        // on the current frame for Enter to act.
        QVERIFY(spinUntil([hero] { return QApplication::focusWidget() == hero->frame(); }, 1000));
        QTest::keyClick(hero->frame(), Qt::Key_Return);
        settle();
        // "explore" is the route that heroCard gives every card's action.
        QCOMPARE(state().navigation().page(), u"explore"_s);
        // The dots count from zero, so this is the third card's.
        auto *dot = hero->findChild<PIcon *>(u"home-hero-dot-2"_s);
        QVERIFY(dot);
        QTest::mouseClick(dot, Qt::LeftButton);
        QCOMPARE(hero->currentIndex(), 2);
    }

    // The menu holds the rotation; "report" is offered for sponsored cards
    // only, and choosing "hide" turns the hero into its hidden row.
    void optionsMenu_data()
    {
        QTest::addColumn<bool>("sponsored");
        QTest::newRow("house card") << false;
        QTest::newRow("sponsored card") << true;
    }
    void optionsMenu()
    {
        QFETCH(bool, sponsored);
        // Only the first card varies with the row; it is the one shown when the menu opens.
        setFeed({heroCard(u"a"_s, sponsored), heroCard(u"b"_s)});
        // Signs in without the plan flag that init() set.
        fixture.signIn(homeUserId);
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 600);
        QVERIFY(hero && feedLoaded());
        QVERIFY(hero->moreButton());
        QTest::mouseClick(hero->moreButton(), Qt::LeftButton);
        QVERIFY(spinUntil([] { return findMenuItem(u"home-choice-hide"_s); }, 2000));
        QVERIFY(hero->menuOpen());
        QVERIFY(!hero->timerActive());
        // The comparison works both ways: "report" must be there for a sponsored card and missing
        // for a house card.
        QCOMPARE(findMenuItem(u"home-choice-report"_s) != nullptr, sponsored);
        QTest::mouseClick(findMenuItem(u"home-choice-hide"_s), Qt::LeftButton);
        QVERIFY(spinUntil([hero] { return hero->findChild<QWidget *>(u"home-hero-hidden"_s); }, 2000));
        // The row on screen and the session's own state are checked separately, since either could
        // change without the other.
        QVERIFY(homeFeedSession(state())->hidden());
        QVERIFY(!hero->menuOpen());
    }

    // A choice whose write the device refuses says so in a toast, and the
    // rotation the menu held goes on.
    void aRefusedChoiceResumesTheRotation_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("hide") << u"hide"_s;
        QTest::newRow("data saver") << u"data"_s;
    }
    void aRefusedChoiceResumesTheRotation()
    {
        QFETCH(QString, choice);
        context->setAnimationsDisabled(false);
        setFeed({heroCard(u"a"_s), heroCard(u"b"_s), heroCard(u"c"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 600);
        QVERIFY(hero && feedLoaded());
        fixture.preferences->failingKeys = {QString()};
        QTest::mouseClick(hero->moreButton(), Qt::LeftButton);
        QVERIFY(spinUntil([] { return findMenuItem(u"home-choice-hide"_s); }, 2000));
        QVERIFY(hero->menuOpen());
        QTest::mouseClick(findMenuItem(u"home-choice-"_s + choice), Qt::LeftButton);
        // The toast shows that the refusal has been handled, so the checks after it don't run too
        // early.
        QVERIFY(spinUntil([this] { return !toastMessages().isEmpty(); }, 2000));
        QVERIFY(spinUntil([hero] { return !hero->menuOpen(); }, 2000));
        // Neither choice may take effect when its write failed, whichever of the two the row
        // picked.
        QVERIFY(!homeFeedSession(state())->hidden());
        QVERIFY(!homeFeedSession(state())->dataSaver());
        // The click left the pointer and perhaps the focus on the hero, and either would hold the
        // rotation for reasons other than the menu.
        QTest::mouseMove(_window.get(), QPoint(2, 590));
        if (hero->frame())
            hero->frame()->clearFocus();
        settle();
        QVERIFY(hero->running());
        const int before = hero->currentIndex();
        clock().advance(Milliseconds(8000));
        // The start is read and not assumed; with three cards the step after index 2 leads to 0.
        QCOMPARE(hero->currentIndex(), (before + 1) % 3);
    }

    // The explore page's card: the first sponsored card, no dots, no timer,
    // and its close button hides it.
    void spotlight()
    {
        // The sponsored card stands second, so a spotlight that simply took the first card would
        // fail.
        setFeed({heroCard(u"a"_s), heroCard(u"ad"_s, true), heroCard(u"c"_s)});
        fixture.signIn(homeUserId);
        state().navigation().open(u"explore"_s);
        auto *card = show(new ExploreSpotlightCard(*context), 900, 500);
        QVERIFY(card && feedLoaded());
        HomeHero *hero = card->hero();
        QCOMPARE(hero->items().size(), 1);
        QCOMPARE(hero->items().first().id, u"ad"_s);
        QVERIFY(!hero->findChild<PIcon *>(u"home-hero-dot-0"_s));
        QVERIFY(!hero->timerActive());
        // On the spotlight this button hides the card directly; no menu item is chosen in between.
        QTest::mouseClick(hero->moreButton(), Qt::LeftButton);
        QVERIFY(spinUntil([hero] { return hero->findChild<QWidget *>(u"home-hero-hidden"_s); }, 2000));
    }

    // A new language loads the feed once more, in that language.
    void languageReloads()
    {
        setFeed({heroCard(u"a"_s)});
        auto *hero = show(new HomeHero(*context, false, u"home"_s), 1000, 500);
        QVERIFY(hero && feedLoaded());
        QCOMPARE(requestsTo("GET", u"/home/feed"_s), 1);
        // The device's language is changed first, so the notification below finds it already in
        // place.
        fixture.systemLanguages = QStringList{u"pt-BR"_s};
        state().texts().bumpLanguageRevision();
        state().notifyListeners();
        QVERIFY(spinUntil([this] {
            clock().advance(Milliseconds(0));
            return requestsTo("GET", u"/home/feed"_s) == 2;
        }));
        // The count is checked again after settling, which would reveal a third request sent a
        // moment later.
        settle();
        QCOMPARE(requestsTo("GET", u"/home/feed"_s), 2);
        // The regional "pt-BR" reaches the service as "pt".
        QCOMPARE(records().homeFeedLocales.last(), u"pt"_s);
    }

private:
    QStringList toastMessages()
    {
        QStringList messages;
        // Reads the toasts that belong to the test's window, so the window has to exist.
        for (const ToastPointer &toast : PToasts::of(_window.get(), *context)->toasts())
            messages.append(toast->message);
        return messages;
    }
    // Looks at only the first item of that name in each top-level window; if that one is hidden,
    // the search goes on with the next window. Null while the menu is still opening.
    static PMenuItem *findMenuItem(const QString &name)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *item = top->findChild<PMenuItem *>(name); item && item->isVisible())
                return item;
        return nullptr;
    }
    static QWidget *findVisible(const QString &name)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QWidget *child : top->findChildren<QWidget *>(name))
                if (child->isVisible())
                    return child;
        return nullptr;
    }
    // Matches part of the object name in either case, so any visible widget with "preview" in its
    // name will do.
    static bool findPreview()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QWidget *child : top->findChildren<QWidget *>())
                if (child->isVisible() && child->objectName().contains(u"preview"_s, Qt::CaseInsensitive))
                    return true;
        return false;
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included below for
// the slots to be found.
PLIMOR_UI_TEST_MAIN(HomePageTest)
#include "tst_home_page.moc"
