// Pictures of the events calendar: the month (wide in a tall and a short
// window, narrow with its dots), the week (bands and lanes wide, day lists
// narrow), the list with what is happening now, the empty notices, the
// error panel and the subscription options (also masked for streaming);
// both themes, three languages, two text sizes.

#include "events_test.h"

#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "support/gallery.h"
#include "ui/events/events_page.h"
#include "ui/events/feed_options.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class EventsGalleryTest : public EventsTestBase {
    Q_OBJECT

    // The week of 9 March 2026, at noon on its Tuesday.
    const QDateTime _now{QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()};

    bool start(const QString &language)
    {
        if (!startEvents(_now))
            return false;
        TranslationTables tables = StateTexts::loadBuiltIn();
        tables.insert(u"en"_s, tables.value(language));
        state().texts().setBuiltIn(tables);
        const auto at = [](int day, int hour, int minute = 0) {
            return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
        };
        addEvent(ownGuild, u"Thursday club"_s, at(5, 19), at(5, 21),
                 JsonMap{{u"kind"_s, u"weekly"_s}, {u"rrule"_s, u"FREQ=WEEKLY"_s}, {u"interested"_s, true}});
        addEvent(ownGuild, u"Weekday check-in"_s, at(2, 9), at(2, 9, 30),
                 JsonMap{{u"kind"_s, u"daily"_s}, {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"_s}});
        addEvent(ownGuild, u"Stand-up"_s, at(2, 9, 10), at(2, 9, 40),
                 JsonMap{{u"kind"_s, u"community"_s}, {u"rrule"_s, u"FREQ=DAILY"_s}});
        addEvent(ownGuild, u"Weekend jam"_s, at(13, 0), at(16, 0), JsonMap{{u"kind"_s, u"season"_s}});
        addEvent(ownGuild, u"Spring season"_s, at(6, 0), at(11, 0), JsonMap{{u"kind"_s, u"season"_s}});
        addEvent(ownGuild, u"Monthly swap"_s, at(15, 18), at(15, 20), JsonMap{{u"kind"_s, u"monthly"_s}});
        addEvent(ownGuild, u"Servers update"_s, at(11, 10), at(11, 11),
                 JsonMap{{u"kind"_s, u"update"_s}, {u"source"_s, u"liveops"_s}});
        addEvent(ownGuild, u"Open build session"_s, at(10, 11, 30), at(10, 13),
                 JsonMap{{u"location"_s, u"Main stage"_s}});
        return true;
    }

    bool shoot(PlimorContext &context, const QString &name, QSize size, const QString &view,
               const QString &guildId = QString())
    {
        openGuild(guildId.isEmpty() ? ownGuild : guildId);
        std::unique_ptr<QWidget> window(galleryWindow(size, context.theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *page = new EventsPage(context);
        column->addWidget(page);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        if (!spinUntil([&] { return !page->loading(); }))
            return false;
        page->command(view);
        settle();
        QTest::qWait(40);
        return saveGalleryShot(window.get(), name);
    }

    bool shootFeed(PlimorContext &context, const QString &name, bool streaming)
    {
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, streaming}});
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 460), context.surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(12, 12, 12, 12);
        const JsonMap feed{{u"url"_s, u"https://plimor.example/calendar/1/tok123.ics"_s},
                           {u"webcal"_s, u"webcal://plimor.example/calendar/1/tok123.ics"_s}};
        column->addWidget(new FeedOptions(context, ownGuild, feed));
        column->addStretch(1);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        QTest::qWait(20);
        const bool saved = saveGalleryShot(window.get(), name);
        state().settings().setSettings(JsonMap{{u"streamer_mode"_s, false}});
        return saved;
    }

private Q_SLOTS:
    void cleanup() { stopEvents(); }

    void pages_data() { addGalleryRows(); }
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(start(language));
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);
        const QSize tall(1200, 900);
        const QSize narrow(400, 800);
        QVERIFY(shoot(*context, u"events-month-tall-"_s + suffix, tall, u"month"_s));
        QVERIFY(shoot(*context, u"events-month-short-"_s + suffix, QSize(1200, 560), u"month"_s));
        QVERIFY(shoot(*context, u"events-month-narrow-"_s + suffix, narrow, u"month"_s));
        QVERIFY(shoot(*context, u"events-week-"_s + suffix, tall, u"week"_s));
        QVERIFY(shoot(*context, u"events-week-narrow-"_s + suffix, narrow, u"week"_s));
        QVERIFY(shoot(*context, u"events-list-"_s + suffix, tall, u"list"_s));
        QVERIFY(shoot(*context, u"events-list-narrow-"_s + suffix, narrow, u"list"_s));
        for (const QString &view : {u"month"_s, u"week"_s, u"list"_s})
            QVERIFY(shoot(*context, u"events-empty-"_s + view + u'-' + suffix, tall, view, otherGuild));
        service().enqueue("GET", u"/guilds/"_s + ownGuild + u"/events"_s,
                          FakeReply::error(503, u"unavailable"_s, u"Down"_s));
        QVERIFY(shoot(*context, u"events-error-"_s + suffix, tall, u"month"_s));
        QVERIFY(shootFeed(*context, u"events-feed-"_s + suffix, false));
        QVERIFY(shootFeed(*context, u"events-feed-streaming-"_s + suffix, true));
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(EventsGalleryTest)
#include "tst_events_gallery.moc"
