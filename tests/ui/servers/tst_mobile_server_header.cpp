// The phone layout's server header and the server's directory sheet: what
// the header shows of the server, where its buttons lead, the guide and the
// channels-and-roles forms, where a channel row leads, and the count badge.
#include "server_test.h"

#include "state/chat/community_live_state.h"
#include "state/voice/voice_room.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/phone/mention_badge.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/onboarding/welcome_wizard.h"
#include "ui/servers/mobile_server_directory.h"
#include "ui/servers/mobile_server_header.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Exercises the phone header and its directory sheet with real mouse clicks, then reads the
// outcome from widgets, the navigation state and preview callbacks. Most tests build a server as
// JSON, often a copy of the fixture's guild with keys added, and pass it to showHeader() or
// straight to the directory, then find the parts by object name. The directory appears in a sheet
// over the window some time after the press, so tests go through directory(), which waits for it.
// Records changed in the service reach the app's state only after a load, so those tests edit
// first, load next and build widgets last.
class MobileServerHeaderTest : public ServerTestBase {
    Q_OBJECT

    QList<Channel> _previewed;

    // Makes the server the current one before building the header, so that navigation and the
    // widget start from the same record. The preview callback just notes its channel in _previewed
    // instead of opening anything.
    MobileServerHeader *showHeader(const JsonMap &record)
    {
        state().navigation().setGuild(Guild(record));
        return place(new MobileServerHeader(*context, Guild(record),
                                            [this](QWidget *, const Channel &channel) { _previewed << channel; }));
    }

    // Gives null while no sheet is up, which is what tests wait for when they check that a press
    // has closed it.
    MobileSheetRoute *sheet() { return MobileSheetRoute::current(window.get()); }

    // Waits until a sheet is up and a directory is inside it, then looks it up afresh. A wait that
    // runs out gives null, so callers check the result before they use it.
    MobileServerDirectory *directory()
    {
        return spinUntil([&] { return sheet() && sheet()->findChild<MobileServerDirectory *>(); })
                   ? sheet()->findChild<MobileServerDirectory *>()
                   : nullptr;
    }

    // The directory's rows and labels top to bottom, by object name.
    static QStringList shownParts(MobileServerDirectory *shown)
    {
        QList<QWidget *> parts;
        // Direct children only: the role pills carry the same prefix but sit deeper, so the list
        // has their container "role-pills" and not each pill.
        for (QWidget *child : shown->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->objectName().startsWith(u"mobile-directory-"))
                parts << child;
        // Child order is the order of creation, which need not be the order on screen, hence the
        // sort by position. Siblings share one coordinate system, so their y values compare
        // directly, but the layout must have run first.
        std::sort(parts.begin(), parts.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        QStringList names;
        // Cuts the shared prefix, so "mobile-directory-channel-t1" is compared as "channel-t1".
        for (QWidget *part : parts)
            names << part->objectName().mid(QStringLiteral("mobile-directory-").size());
        return names;
    }

    // The name follows from the id: "c1" is called "room-c1", which the guide test expects in
    // capitals. An empty topic leaves the key out altogether instead of storing an empty text.
    JsonMap channelRecord(const QString &id, const QString &type, const QString &topic = {})
    {
        JsonMap channel{{u"id"_s, id}, {u"name"_s, u"room-"_s + id}, {u"type"_s, type}, {u"guild_id"_s, guildId}};
        if (!topic.isEmpty())
            channel.insert(u"topic"_s, topic);
        return channel;
    }

    // Works on a copy, so the channel list goes into the returned record and leaves the fixture's
    // guild as it was.
    JsonMap withChannels(JsonList channels)
    {
        JsonMap record = guild().copy();
        record.insert(u"channels"_s, std::move(channels));
        return record;
    }

    // The click returns before the sheet need be there; callers follow it with directory().
    void pressTitle(MobileServerHeader *header)
    {
        QTest::mouseClick(header->findChild<QWidget *>(u"mobile-server-title"_s), Qt::LeftButton);
    }

private Q_SLOTS:
    // Qt Test runs this before each data row as well, so rows share neither previews nor service
    // records. A failed check here keeps the test function from running.
    void init()
    {
        _previewed.clear();
        QVERIFY(startServer(420));
    }
    void cleanup() { stopServer(); }

    void whatTheHeaderShows_data()
    {
        // The three inputs are Json rather than plain types so that a row can tell a missing key,
        // a null, an empty value and a value of the wrong type apart.
        QTest::addColumn<Json>("banner");
        QTest::addColumn<Json>("memberCount");
        QTest::addColumn<Json>("events");
        QTest::addColumn<bool>("bannerShown");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("eventsShown");
        // Absent means the key is left out of the record; the last row's Json(nullptr) stores a
        // real null instead.
        const Json none = Json::absent();
        const Json event = JsonList{JsonMap{{u"id"_s, u"e1"_s}}};
        QTest::newRow("bare") << none << none << none << false << u"Community"_s << false;
        // An empty address counts as no banner and an empty list as no events. A count of 1 still
        // reads "1 Members", as there is no singular form.
        QTest::newRow("empty banner, empty events")
            << Json(u""_s) << Json(1) << Json(JsonList{}) << false << u"1 Members • Community"_s << false;
        // The count arrives as a double; 1234.0 must show as "1234", without decimals or grouping.
        QTest::newRow("banner, fractional count, events") << Json(u"https://cdn.plimor.app/b.png"_s) << Json(1234.0)
                                                          << event << true << u"1234 Members • Community"_s << true;
        // A count sent as text is ignored, not parsed, so the subtitle falls back to the community
        // word alone. The events button does not depend on it.
        QTest::newRow("count as text") << none << Json(u"1234"_s) << event << false << u"Community"_s << true;
        QTest::newRow("count null") << none << Json(nullptr) << none << false << u"Community"_s << false;
    }
    void whatTheHeaderShows()
    {
        QFETCH(Json, banner);
        QFETCH(Json, memberCount);
        QFETCH(Json, events);
        QFETCH(bool, bannerShown);
        QFETCH(QString, subtitle);
        QFETCH(bool, eventsShown);
        JsonMap record = guild().copy();
        // Inserts just the values a row provides; skipping the absent ones keeps those keys out of
        // the record.
        for (const auto &[key, value] : {std::pair(u"banner_url"_s, banner), std::pair(u"member_count"_s, memberCount),
                                         std::pair(u"events"_s, events)})
            if (!value.isAbsent())
                record.insert(key, value);
        MobileServerHeader *header = showHeader(record);
        QWidget *strip = header->findChild<QWidget *>(u"mobile-server-banner"_s);
        QCOMPARE(bool(strip), bannerShown);
        QWidget *title = header->findChild<QWidget *>(u"mobile-server-title"_s);
        if (strip) {
            QCOMPARE(strip->height(), MobileServerHeader::bannerHeight);
            // bottom() of a rectangle is y + height - 1, so a strip of height 100 at y 0 ends at
            // 99, and a title starting at 100, right beneath it, passes.
            QVERIFY(strip->geometry().bottom() < title->mapTo(header, QPoint(0, 0)).y());
        } else {
            // Without a banner the title comes first: no empty band above it.
            QVERIFY(title->mapTo(header, QPoint(0, 0)).y() <= 16);
        }
        const QString expected = QString(subtitle)
                                     .replace(u"Members"_s, context->t(u"members"_s))
                                     .replace(u"Community"_s, context->t(u"community"_s));
        QCOMPARE(header->findChild<QLabel *>(u"mobile-server-subtitle"_s)->text(), expected);
        QCOMPARE(bool(header->findChild<QWidget *>(u"mobile-server-events"_s)), eventsShown);
        // Checked in every row: the invite button depends on none of the three inputs.
        QVERIFY(header->findChild<QWidget *>(u"mobile-server-invite"_s));
    }

    // Sets both flags at once, so that neither mark may push the other out. The official mark is
    // looked for twice, on the banner and beside the name, while the fan community gets a text
    // label.
    void marksOfOfficialAndFanServers()
    {
        JsonMap record = guild().copy();
        record.insert(u"banner_url"_s, u"https://cdn.plimor.app/b.png"_s);
        record.insert(u"verified_official"_s, true);
        record.insert(u"fan_community"_s, true);
        MobileServerHeader *header = showHeader(record);
        QVERIFY(header->findChild<OfficialBannerBadge *>());
        QVERIFY(header->findChild<OfficialGuildName *>(u"mobile-server-name"_s)->badge());
        QCOMPARE(header->findChild<QLabel *>(u"mobile-server-fan-community"_s)->text(), context->t(u"fanCommunity"_s));
    }

    // Tries the button factory on its own, without a header. One text key feeds both the
    // accessible name and the tooltip, so an icon without words is still named for screen readers
    // and for the pointer.
    void headerButtonsAreNamedSquares()
    {
        bool pressed = false;
        MobilePressable *button =
            MobileServerHeader::headerButton(*context, PGlyph::fill(59730), u"invite"_s, [&] { pressed = true; });
        place(button);
        QCOMPARE(button->size(), QSize(44, 44));
        QCOMPARE(button->accessibleName(), context->t(u"invite"_s));
        QCOMPARE(plainToolTipText(button), context->t(u"invite"_s));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(pressed);
    }

    void searchAndEventsOpenTheirPages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::newRow("search") << u"mobile-search-button"_s << u"search"_s;
        QTest::newRow("events") << u"mobile-server-events"_s << u"events"_s;
    }
    void searchAndEventsOpenTheirPages()
    {
        QFETCH(QString, button);
        QFETCH(QString, page);
        JsonMap record = guild().copy();
        // The events button exists only when the server has an event, so one is given. The search
        // row uses the same record and does not need it.
        record.insert(u"events"_s, JsonList{JsonMap{{u"id"_s, u"e1"_s}}});
        MobileServerHeader *header = showHeader(record);
        QTest::mouseClick(header->findChild<QWidget *>(button), Qt::LeftButton);
        // Read straight after the click, without waiting: the page has to change while the press
        // is being handled.
        QCOMPARE(state().navigation().page(), page);
    }

    // Without an open channel the sheet is for the server's first text
    // channel, not for a voice channel listed before it.
    void theInviteButtonOpensTheSheetForTheServer()
    {
        // The voice channel is added first on purpose. A header that simply took the first channel
        // would pick "Lounge" and fail the id check at the end.
        records().addChannel(guildId, u"Lounge"_s, u"voice"_s);
        const QString general = string(records().addChannel(guildId, u"general"_s)[u"id"]);
        // Brings the two new channels from the service into the state; the header below is built
        // from that loaded record, not from the fixture's own.
        fixture.loadGuildsOf(serverViewerId);
        // Loading may leave a channel open, and the case under test is the one without any.
        state().navigation().setChannel(std::nullopt);
        MobileServerHeader *header = showHeader(state().guilds().guild(guildId)->record());
        QTest::mouseClick(header->findChild<QWidget *>(u"mobile-server-invite"_s), Qt::LeftButton);
        QVERIFY(spinUntil([&] { return findShown<MobileInviteSheet>(u"invite-sheet"_s); }));
        const std::optional<Channel> &channel = findShown<MobileInviteSheet>(u"invite-sheet"_s)->channel();
        QVERIFY(channel);
        QCOMPARE(channel->id(), general);
    }

    void theTitleOpensTheGuide()
    {
        // A category followed by a text channel, so that both kinds of row appear and their order
        // can be checked.
        JsonMap record = withChannels({channelRecord(u"c1"_s, u"category"_s), channelRecord(u"t1"_s, u"text"_s)});
        // The tags are there to show that a description is printed as it was typed; the check for
        // plain text format further down relies on them.
        record.insert(u"description"_s, u"Trails <b>every</b> weekend"_s);
        records().onboarding.insert(
            guildId,
            JsonMap{{u"enabled"_s, true},
                    {u"questions"_s,
                     JsonList{JsonMap{{u"id"_s, u"q1"_s}, {u"title"_s, u"Pace?"_s}, {u"options"_s, JsonList{}}}}}});
        // Putting the questions into the service is not enough; they have to be loaded into the
        // state before the guide opens, or it has no onboarding row to show.
        await(state().communityLive().loadOnboarding(guildId));
        pressTitle(showHeader(record));
        MobileServerDirectory *guide = directory();
        QVERIFY(guide);
        QCOMPARE(guide->objectName(), u"mobile-server-guide"_s);
        QVERIFY(sheet()->findChild<QLabel *>(u"mobile-directory-name"_s));
        // Compares the whole list, so an extra or misplaced part fails as surely as a missing one.
        QCOMPARE(shownParts(guide),
                 (QStringList{u"name"_s, u"description"_s, u"onboarding"_s, u"category-c1"_s, u"channel-t1"_s}));
        auto *description = guide->findChild<QLabel *>(u"mobile-directory-description"_s);
        QCOMPARE(description->textFormat(), Qt::PlainText);
        // The category's name is "room-c1"; its label shows it in capitals.
        QCOMPARE(guide->findChild<QLabel *>(u"mobile-directory-category-c1"_s)->text(), u"ROOM-C1"_s);
        bool titled = false;
        // Looks through the labels of the whole sheet, since the title need not belong to the
        // directory widget itself.
        for (QLabel *label : sheet()->findChildren<QLabel *>())
            titled = titled || label->text() == context->t(u"serverGuide"_s);
        QVERIFY(titled);

        // The onboarding row closes the guide and shows the questions.
        QTest::mouseClick(guide->findChild<QWidget *>(u"mobile-directory-onboarding"_s), Qt::LeftButton);
        // Once the sheet is gone the guide pointer must not be used again, as the guide lived
        // inside it.
        QVERIFY(spinUntil([&] { return !sheet(); }));
        QVERIFY(spinUntil([&] { return findShown<WelcomeWizard>({}); }));
    }

    void aGuideWithoutDescriptionOrOnboarding_data()
    {
        QTest::addColumn<Json>("onboarding");
        QTest::newRow("never loaded") << Json::absent();
        QTest::newRow("disabled") << Json(JsonMap{{u"enabled"_s, false}, {u"questions"_s, JsonList{}}});
    }
    void aGuideWithoutDescriptionOrOnboarding()
    {
        QFETCH(Json, onboarding);
        // In the "never loaded" row nothing is stored and nothing is fetched, which leaves the
        // state without any answer about onboarding. The other row loads an answer that says it is
        // off.
        if (!onboarding.isAbsent()) {
            records().onboarding.insert(guildId, onboarding.toMap());
            await(state().communityLive().loadOnboarding(guildId));
        }
        JsonMap record = withChannels({channelRecord(u"t1"_s, u"text"_s)});
        // An empty description is stored, not left out; it must hide its row just as a missing one
        // would.
        record.insert(u"description"_s, u""_s);
        pressTitle(showHeader(record));
        QVERIFY(directory());
        QCOMPARE(shownParts(directory()), (QStringList{u"name"_s, u"channel-t1"_s}));
    }

    void theChannelsFormListsChannelsAndRoles()
    {
        // One channel of each kind, the private one with a topic. All six must be listed, in the
        // order of the record.
        JsonMap record =
            withChannels({channelRecord(u"c1"_s, u"category"_s), channelRecord(u"t1"_s, u"text"_s, u"Say hi"_s),
                          channelRecord(u"v1"_s, u"voice"_s, u"Hang out"_s), channelRecord(u"s1"_s, u"stage"_s),
                          channelRecord(u"f1"_s, u"forum"_s), channelRecord(u"d1"_s, u"dm"_s, u"private words"_s)});
        record.insert(u"description"_s, u"Not in this form"_s);
        // The first role's name holds markup that must show literally. The second has no name and
        // still gets a pill, with empty text.
        record.insert(u"roles"_s, JsonList{JsonMap{{u"name"_s, u"<i>Guides</i>"_s}}, JsonMap{{u"id"_s, u"r2"_s}}});
        state().navigation().setGuild(Guild(record));
        // Opened directly instead of through the title, because pressing the title leads to the
        // guide; the last flag asks for the other form. It runs in the background so that the test
        // can go on to inspect the sheet.
        runInBackground(showMobileServerDirectory(window.get(), context.get(), Guild(record), true), u"test"_s);
        MobileServerDirectory *shown = directory();
        QVERIFY(shown);
        QCOMPARE(shown->objectName(), u"mobile-server-channels"_s);
        QCOMPARE(shownParts(shown),
                 (QStringList{u"name"_s, u"category-c1"_s, u"channel-t1"_s, u"channel-v1"_s, u"channel-s1"_s,
                              u"channel-f1"_s, u"channel-d1"_s, u"roles"_s, u"role-pills"_s}));
        QStringList pills;
        for (MobilePill *pill : shown->findChildren<MobilePill *>(u"mobile-directory-role"_s)) {
            auto *label = pill->findChild<QLabel *>();
            QCOMPARE(label->textFormat(), Qt::PlainText);
            pills << label->text();
        }
        QCOMPARE(pills, (QStringList{u"<i>Guides</i>"_s, QString()}));
    }

    // Several types share a glyph: announcement, "dm" and "group_dm" all look like a text channel.
    // Every row has a topic in its record, so a false in the last column means the topic is held
    // back, not missing.
    void channelRowIconsAndTopics_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<uint>("glyph");
        QTest::addColumn<bool>("topicShown");
        QTest::newRow("text") << u"text"_s << 59681u << true;
        QTest::newRow("announcement") << u"announcement"_s << 59681u << true;
        QTest::newRow("voice") << u"voice"_s << 59736u << true;
        QTest::newRow("stage") << u"stage"_s << 59699u << true;
        QTest::newRow("forum") << u"forum"_s << 59655u << true;
        QTest::newRow("dm") << u"dm"_s << 59681u << false;
        QTest::newRow("group dm") << u"group_dm"_s << 59681u << false;
    }
    void channelRowIconsAndTopics()
    {
        QFETCH(QString, type);
        QFETCH(uint, glyph);
        QFETCH(bool, topicShown);
        QCOMPARE(uint(MobileServerDirectory::channelGlyph(type)), glyph);
        const JsonMap record = withChannels({channelRecord(u"x"_s, type, u"Topic words"_s)});
        // Placed in the window without a sheet and with an empty callback, which is enough because
        // no row is pressed here.
        auto *shown = place(new MobileServerDirectory(*context, Guild(record), false, {}));
        auto *row = shown->findChild<MobileGroupRow *>(u"mobile-directory-channel-x"_s);
        QVERIFY(row);
        bool topic = false;
        for (QLabel *label : row->findChildren<QLabel *>())
            topic = topic || label->text() == u"Topic words";
        QCOMPARE(topic, topicShown);
    }

    // Voice and stage channels lead to a preview first. The exception is the room the viewer is
    // already in, which opens at once like a text channel; being in some other room makes no
    // difference.
    void pressingAChannel_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<bool>("previewed");
        QTest::newRow("text channel") << u"text"_s << QString() << false;
        QTest::newRow("voice, not connected") << u"voice"_s << QString() << true;
        QTest::newRow("stage, not connected") << u"stage"_s << QString() << true;
        QTest::newRow("voice, in another") << u"voice"_s << u"other"_s << true;
        QTest::newRow("voice, already in it") << u"voice"_s << u"self"_s << false;
    }
    void pressingAChannel()
    {
        QFETCH(QString, type);
        QFETCH(QString, joined);
        QFETCH(bool, previewed);
        // The viewer's own server: nothing stands between them and a join.
        records().guild(guildId).insert(u"owner_id"_s, serverViewerId);
        const QString id = string(records().addChannel(guildId, u"lounge"_s, type)[u"id"]);
        const QString other = string(records().addChannel(guildId, u"other"_s, u"voice"_s)[u"id"]);
        // The viewer enters the room before the load below, so that the loaded state already knows
        // about it.
        if (!joined.isEmpty())
            fixture.enterVoiceRoom(serverViewerId, joined == u"self" ? id : other);
        fixture.loadGuildsOf(serverViewerId);
        const Guild server = *state().guilds().guild(guildId);
        state().navigation().setGuild(server);
        state().notifyListeners();
        QList<Channel> previews;
        runInBackground(showMobileServerDirectory(window.get(), context.get(), server, false,
                                                  [&](QWidget *, const Channel &channel) { previews << channel; }),
                        u"test"_s);
        QVERIFY(directory());
        // The new channel's id comes from the service, so the row's name is put together here.
        QTest::mouseClick(directory()->findChild<QWidget *>(u"mobile-directory-channel-"_s + id), Qt::LeftButton);
        // The sheet goes first, whatever the channel.
        QVERIFY(spinUntil([&] { return !sheet(); }));
        // The preview names the pressed channel and navigation stays where it was. The short wait
        // gives a wrong move time to happen; without it the last check could pass too early.
        if (previewed) {
            QVERIFY(spinUntil([&] { return !previews.isEmpty(); }));
            QCOMPARE(previews.first().id(), id);
            QTest::qWait(30);
            QVERIFY(!state().navigation().channel() || state().navigation().channel()->id() != id);
        } else {
            QVERIFY(spinUntil(
                [&] { return state().navigation().channel() && state().navigation().channel()->id() == id; }));
            // Checked after the channel has opened, so a preview shown on the way there would be
            // noticed.
            QVERIFY(previews.isEmpty());
        }
    }

    // The two sides of the limit: 99 is the last count shown exactly, and 100 already reads "99+".
    void countBadges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << u"1"_s;
        QTest::newRow("99") << 99 << u"99"_s;
        QTest::newRow("100") << 100 << u"99+"_s;
    }
    void countBadges()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        auto *badge = place(new MentionBadge(*context, count));
        QCOMPARE(badge->text(), text);
        // Under the ordinary theme the badge paints itself and has no inner phone badge; the
        // second half of the test expects the opposite.
        QVERIFY(!badge->phoneBadge());
        QCOMPARE(badge->fill(), context->colors().errorContainer);
        QCOMPARE(badge->ink(), context->colors().onErrorContainer);
        // Six pixels of air each side of the digits.
        QVERIFY(badge->width() >= QFontMetrics(badge->font()).horizontalAdvance(text) + 12);

        // The same widget over the phone theme. It then carries an inner badge, whose text must
        // follow the same limit, so 100 reads "99+" there too.
        const PlimorTheme &phone = plimorTheme(Brightness::dark, u"en"_s, true);
        PlimorContext phoneContext(
            &state(), [this](const QString &key) { return state().t(key); }, &phone);
        auto *phoneBadge = place(new MentionBadge(phoneContext, count));
        QVERIFY(phoneBadge->phoneBadge());
        QCOMPARE(phoneBadge->phoneBadge()->text(), text);
    }
};

PLIMOR_UI_TEST_MAIN(MobileServerHeaderTest)
#include "tst_mobile_server_header.moc"
