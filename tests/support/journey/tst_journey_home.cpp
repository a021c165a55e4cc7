// The home page as a person uses it: its empty texts while the service
// fails and the reload after, reached from the sidebar, its hero rotating
// and under the pointer, its options, a news row's preview and join, a voice
// room's join, and its texts in another language.

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/fake_service/fake_faults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class HomeJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *home() { return _journey.window().findChild<QWidget *>(u"HomePage"_s); }
    // A part of the page by its object name, once it is shown.
    QWidget *part(const QString &name)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                QWidget *page = home();
                found = page ? page->findChild<QWidget *>(name) : nullptr;
                return found && found->isVisible();
            },
            Journey::scaled(Journey::defaultTimeoutMs));
        return found;
    }
    bool openHome()
    {
        // From a server, the rail's conversations entry shows the home's
        // sidebar first.
        if (!_journey.shows(u"Home"_s))
            _journey.click(u"Direct messages"_s);
        return _journey.click(u"Home"_s) && QTest::qWaitFor([this] { return home() && home()->isVisible(); },
                                                            Journey::scaled(Journey::defaultTimeoutMs));
    }
    // The visible widget of the window named `key`, scrolled into sight.
    QWidget *named(const QString &key)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (QWidget *widget : _journey.window().findChildren<QWidget *>(key))
                    if (widget->isVisible())
                        found = widget;
                return found != nullptr;
            },
            Journey::scaled(Journey::defaultTimeoutMs));
        for (QWidget *up = found ? found->parentWidget() : nullptr; up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(found, 40, 40);
                QCoreApplication::processEvents();
            }
        return found;
    }
    bool clickNamed(const QString &key)
    {
        QWidget *control = named(key);
        return control && _journey.click(control);
    }
    // Scrolls the page until `widget` is in view.
    static void bringIntoView(QWidget *widget)
    {
        if (!widget)
            return;
        for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
                area->verticalScrollBar()->setValue(std::max(0, top - 120));
                break;
            }
        QTest::qWait(100);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // Two friends sit in the user's first voice room, as the pulse says;
        // the window learns it from the room's states too.
        FakeRecords &records = _journey.service().records();
        const QString user = _journey.seed().account.userId;
        QString room;
        QString server;
        for (const JsonMap &guild : records.guildsOf(user)) {
            for (const JsonMap &channel : records.channelsOf(plimor::string(guild[u"id"])))
                if (plimor::string(channel[u"type"]) == u"voice") {
                    room = plimor::string(channel[u"id"]);
                    server = plimor::string(guild[u"id"]);
                    break;
                }
            break;
        }
        QVERIFY(!room.isEmpty());
        QList<JsonMap> people;
        for (const JsonMap &relationship : records.relationships.value(user))
            if (plimor::string(relationship[u"type"]) == u"friend" && relationship[u"user"].isMap() &&
                people.size() < 2) {
                const JsonMap person = *relationship[u"user"].asMap();
                people.append(JsonMap{{u"user_id"_s, plimor::string(person[u"id"])},
                                      {u"channel_id"_s, room},
                                      {u"guild_id"_s, server},
                                      {u"user"_s, person}});
            }
        records.voiceStates.insert(room, people);
        // The first feed and pulse the window asks for fail.
        _journey.service().armFault("GET", u"/home/feed"_s, FakeFault::Status500);
        _journey.service().armFault("GET", u"/home/pulse"_s, FakeFault::Status500);
        QVERIFY(_journey.signIn());
    }

    // While the service fails the page says it has nothing, not an error;
    // coming back to it asks again and shows what came.
    void failuresShowTheEmptyTextsAndAReturnReloads()
    {
        QVERIFY(openHome());
        bringIntoView(part(u"home-news"_s));
        QVERIFY(_journey.waitForText(u"No news yet."_s));
        QVERIFY(_journey.waitForText(u"Could not load this. Try again later."_s));
        _journey.picture(u"home-failed"_s);
        QCOMPARE(_journey.service().armedFaults("GET", u"/home/feed"_s), 0);
        // Away to a server and back home.
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        QVERIFY(QTest::qWaitFor([this] { return !home() || !home()->isVisible(); },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(openHome());
        bringIntoView(part(u"home-news"_s));
        QVERIFY(_journey.waitUntilGone(u"No news yet."_s));
        QVERIFY(_journey.waitForText(u"New roles for moderators"_s));
        QVERIFY(part(u"home-hero-focus"_s));
    }

    void opensHomeFromTheRail()
    {
        QVERIFY(openHome());
        bringIntoView(part(u"home-hero-focus"_s));
        QVERIFY(_journey.waitForText(u"Live now"_s));
        bringIntoView(part(u"home-news"_s));
        QVERIFY(_journey.waitForText(u"News"_s));
        bringIntoView(part(u"home-hero-focus"_s));
        QVERIFY(part(u"home-hero-focus"_s));
        _journey.picture(u"home"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
    }

    // Each of the hero's cards, chosen by its dot: the paid plan is offered
    // once among them.
    void theHeroOffersThePlanOnce()
    {
        QVERIFY(openHome());
        bringIntoView(part(u"home-hero-focus"_s));
        QVERIFY(part(u"home-hero-dot-0"_s));
        int cards = 0;
        while (home()->findChild<QWidget *>(u"home-hero-dot-"_s + QString::number(cards)))
            ++cards;
        QVERIFY(cards >= 3);
        QStringList seen;
        for (int dot = 0; dot < cards; ++dot) {
            QVERIFY(_journey.click(part(u"home-hero-dot-"_s + QString::number(dot))));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QWidget *now = part(u"home-hero-focus"_s);
                    return now && now->accessibleName().contains(QString::number(dot + 1) + u" of "_s);
                },
                Journey::scaled(Journey::defaultTimeoutMs)));
            seen.append(part(u"home-hero-focus"_s)->accessibleName());
        }
        // The demo account holds the plan, which may leave its offer out:
        // what must never happen is the offer twice.
        QVERIFY(seen.filter(u"Orvane"_s).size() <= 1);
    }

    // Left alone, the hero moves on to its next card; under the pointer it
    // stays.
    void theHeroRotates()
    {
        QVERIFY(openHome());
        QWidget *frame = part(u"home-hero-focus"_s);
        QVERIFY(frame);
        bringIntoView(frame);
        QVERIFY(_journey.hover(u"Home"_s));
        const QString first = frame->accessibleName();
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *now = part(u"home-hero-focus"_s);
                return now && now->accessibleName() != first;
            },
            12'000));
        QWidget *shown = part(u"home-hero-focus"_s);
        QVERIFY(_journey.hover(shown));
        const QString held = shown->accessibleName();
        QTest::qWait(9000);
        QWidget *still = part(u"home-hero-focus"_s);
        QVERIFY(still);
        QCOMPARE(still->accessibleName(), held);
    }

    // The options menu turns the data saver on, then hides the hero, and
    // "Show" brings it back.
    void hidesAndShowsTheHero()
    {
        QVERIFY(_journey.hover(part(u"home-hero-focus"_s)));
        QVERIFY(_journey.click(part(u"home-hero-more"_s)));
        QVERIFY(_journey.click(u"Data saver"_s));
        QVERIFY(_journey.click(part(u"home-hero-more"_s)));
        QVERIFY(_journey.find(u"✓ Data saver"_s));
        // The demo account holds the plan, whose holders hide the cards
        // for good rather than for a week.
        QVERIFY(_journey.click(u"Hide featured cards"_s));
        QVERIFY(_journey.waitForText(u"Featured cards are hidden."_s));
        QVERIFY(_journey.click(part(u"home-show"_s)));
        QVERIFY(_journey.waitUntilGone(u"Featured cards are hidden."_s));
    }

    // A news row of a server the person is not in shows its preview; its
    // join enters the server and opens the news channel.
    void joinsFromANewsRow()
    {
        QVERIFY(openHome());
        QWidget *row = part(u"home-news-0"_s);
        QVERIFY(row);
        const QString server = row->accessibleName().section(u',', 0, 0).trimmed();
        bringIntoView(row);
        QVERIFY(_journey.click(row));
        QWidget *preview = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (QWidget *found = top->findChild<QWidget *>(u"discovery-preview"_s); found && found->isVisible())
                        return (preview = found) != nullptr;
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"home-news-preview"_s);
        QVERIFY(_journey.click(u"Join"_s, preview));
        // The server the row named is current, with a channel of its own open.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const plimor::NavigationState &navigation = _journey.state().navigation();
                return navigation.guild() && navigation.guild()->name() == server && navigation.channel() &&
                       navigation.channel()->guildId() == navigation.guild()->id();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"home-news-joined"_s);
    }

    // A voice room's join from the live card lands in the room.
    void joinsAVoiceRoom()
    {
        QVERIFY(openHome());
        QWidget *join = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget *one : home()->findChildren<QWidget *>())
                    if (one->objectName().startsWith(u"pulse-join-"_s) && one->isVisible())
                        return (join = one) != nullptr;
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        bringIntoView(join);
        QVERIFY(_journey.click(join));
        QVERIFY(QTest::qWaitFor(
            [this] {
                QWidget *page = _journey.window().findChild<QWidget *>(u"VoicePage"_s);
                return page && page->isVisible();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"home-voice-joined"_s);
    }

    // In Portuguese, the home's own texts and the feed follow.
    void followsTheLanguage()
    {
        QVERIFY(openHome());
        QVERIFY(clickNamed(u"footer-settings"_s));
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        // In simple mode the language sits among the sections shown on ask.
        const auto shown = [this](const QString &key) -> QWidget * {
            for (QWidget *one : _journey.window().findChildren<QWidget *>(key))
                if (one->isVisible())
                    return one;
            return nullptr;
        };
        QWidget *section = nullptr;
        QWidget *toggle = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                section = shown(u"settings-section-language"_s);
                toggle = shown(u"learning-advanced-toggle"_s);
                return section || toggle;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        if (!section) {
            QAbstractButton *button = toggle->findChild<QAbstractButton *>();
            QVERIFY(_journey.click(button ? static_cast<QWidget *>(button) : toggle));
        }
        QVERIFY(clickNamed(u"settings-section-language"_s));
        QWidget *choice = named(u"settings-language"_s);
        QVERIFY(choice);
        QComboBox *box = choice->findChild<QComboBox *>();
        QVERIFY(box);
        QVERIFY(_journey.click(box));
        QVERIFY(_journey.type(u"Portu"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Idioma"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"SettingsPage"_s));
        if (!_journey.shows(u"Início"_s))
            _journey.click(u"Mensagens diretas"_s);
        QVERIFY(_journey.click(u"Início"_s));
        QVERIFY(QTest::qWaitFor([this] { return home() && home()->isVisible(); },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        bringIntoView(part(u"home-news"_s));
        QVERIFY(_journey.waitForText(u"Novidades"_s));
        QVERIFY(_journey.waitForText(u"Novos cargos para moderadores"_s));
        QCOMPARE(_journey.service().records().homeFeedLocales.last(), u"pt"_s);
        _journey.picture(u"home-pt"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
    }
};

PLIMOR_JOURNEY_MAIN(HomeJourneys)
#include "tst_journey_home.moc"
