// The invite sheet while it makes a link, with its link and friends (one
// sent, one under way), editing and choosing a server; the phone sheet; the
// QR dialog; the settings' invite rows; and all of it again in streamer
// mode, in both brightnesses, three languages and two text sizes. Saves
// each as a PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_list_item.h"
#include "ui/invites/invite_tools.h"
#include "ui/invites/mobile_invite_sheet.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// One fixture serves the whole run, unlike the per-test one in tst_invite_sheet.cpp. Whatever a
// row changes is still there for the next, so each row sets streamer mode itself and lets its
// stalled requests finish.
class InviteSheetGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeRecords &records() { return _fixture.service->records(); }
    QString generalId() const { return _account.channelIds.value(_account.guildIds.first()).first(); }
    Channel general() { return Channel(records().channelFor(_account.userId, records().channel(generalId()))); }
    // Replaces a single key in a copy of the settings. It takes off as well as on, because the
    // state outlives the row.
    void setStreamer(bool on)
    {
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"streamer_mode"_s, on);
        state().settings().setSettings(settings);
    }
    // Fixed code and server name, and an expiry six days ahead on the fixture's clock, so the
    // pictures do not depend on what the double generates.
    JsonMap shownInvite()
    {
        return JsonMap{{u"code"_s, u"night-owls-club"_s},
                       {u"expires_at"_s, FakeRecords::timestamp(_fixture.clock->now().addDays(6))},
                       {u"guild"_s, JsonMap{{u"name"_s, u"Ana's Corner"_s}}}};
    }
    // Wraps the sheet in the panel it has when anchored; 456 is the width that dialogForms in
    // tst_invite_sheet.cpp expects.
    QWidget *card(PlimorContext &context, MobileInviteSheet *sheet) { return new PMenuPanel(context, {sheet}, 456); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        state().navigation().setGuild(state().guilds().guild(_account.guildIds.first()));
        records().addUser(u"3003"_s, u"carla"_s);
        // A long name, to show how a friend row copes when the text does not fit.
        records().addUser(u"3004"_s, u"dora.with.a.rather.long.name"_s);
        JsonList relationships;
        for (const QString &id : {_account.friendId, u"3003"_s, u"3004"_s})
            relationships.append(
                JsonMap{{u"id"_s, id}, {u"type"_s, u"friend"_s}, {u"user"_s, records().user(id).copy()}});
        // Put into the state only; the double does not learn of these friendships.
        state().directMessages().setRelationships(relationships);
        // Sends to Carla wait on the clock: her row shows one under way.
        _fixture.service->route("POST", u"/invites/{code}/send"_s, [](const FakeRequest &request) {
            // Reports everyone asked for as sent, so the double's own check for friendship does
            // not turn anyone down here.
            return FakeReply::json(JsonMap{{u"sent"_s, request.json().toMap()[u"user_ids"]}});
        });
    }
    void cleanupTestCase() { _fixture.stop(); }

    // Two streamer settings, two brightnesses, three languages and two sizes make 24 rows, named
    // like "dark-pt-large-streamer". The rows with streamer mode come last.
    void sheets_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("streamer");
        for (bool streamer : {false, true})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s%s", dark ? "dark" : "light", language, large ? "large" : "normal",
                                      streamer ? "-streamer" : "")
                            << dark << QString::fromLatin1(language) << large << streamer;
    }
    void sheets()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(bool, streamer);
        // Declared before the window, so that on an early return the window and its sheets are
        // destroyed while the context still exists.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        setStreamer(streamer);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(1960, 1340), context.surfaces().base));
        auto *grid = new QVBoxLayout(window.get());
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setSpacing(24);
        auto *top = new QHBoxLayout;
        top->setSpacing(24);
        grid->addLayout(top);

        // Making its first link: the creation waits on the clock.
        _fixture.service->armFault("POST", u"/channels/{id}/invites"_s, FakeFault::Stall);
        // The only one of the four with a channel and no invite, so it is the one that starts a
        // creation and meets the stall armed above.
        auto *creating = new MobileInviteSheet(context, general(), std::nullopt);
        auto *linked = new MobileInviteSheet(context, general(), shownInvite());
        auto *editing = new MobileInviteSheet(context, general(), shownInvite());
        editing->setEditing(true);
        // With neither channel nor invite the sheet opens on the server chooser.
        auto *chooser = new MobileInviteSheet(context, std::nullopt, std::nullopt);
        for (MobileInviteSheet *sheet : {creating, linked, editing, chooser})
            top->addWidget(card(context, sheet), 0, Qt::AlignTop);
        top->addStretch();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The stalled creation must have begun before the picture is taken, or this card would not
        // show its busy state.
        QVERIFY(spinUntil([&] { return creating->busy(); }));
        runInBackground(linked->send(_account.friendId), u"sent"_s);
        QVERIFY(spinUntil([&] { return linked->sentIds().contains(_account.friendId); }));
        // Armed after the first send has finished, so that one shows as sent and the next one
        // hangs as pending. Armed earlier, it would catch the first send instead.
        _fixture.service->armFault("POST", u"/invites/{code}/send"_s, FakeFault::Stall);
        runInBackground(linked->send(u"3003"_s), u"pending"_s);
        QVERIFY(spinUntil([&] { return linked->pendingIds().contains(u"3003"_s); }));

        // The settings' rows: valid with a long label, limited, revoked.
        auto *bottom = new QHBoxLayout;
        bottom->setSpacing(24);
        grid->addLayout(bottom);
        auto *rows = new QVBoxLayout;
        rows->setSpacing(12);
        const JsonMap creator = records().user(_account.friendId).copy();
        // An unlimited link (max_uses of 0) whose revoked_at is present but null, which has to
        // read as not revoked.
        rows->addWidget(
            new InviteListItem(context,
                               JsonMap{{u"code"_s, u"anas-corner"_s},
                                       {u"uses"_s, 12},
                                       {u"max_uses"_s, 0},
                                       {u"creator"_s, creator},
                                       {u"label"_s, u"Stream night with the whole book club and friends of friends"_s},
                                       {u"revoked_at"_s, nullptr}},
                               [] {}));
        // Limited in both ways: 7 of 25 uses taken, and six days left on the fixture's clock.
        rows->addWidget(
            new InviteListItem(context,
                               JsonMap{{u"code"_s, u"stream-night"_s},
                                       {u"uses"_s, 7},
                                       {u"max_uses"_s, 25},
                                       {u"expires_at"_s, FakeRecords::timestamp(_fixture.clock->now().addDays(6))},
                                       {u"creator"_s, creator}},
                               [] {}));
        // Here revoked_at holds a time, which marks the row as revoked even though only 3 of 10
        // uses are taken. It also has no creator.
        rows->addWidget(new InviteListItem(context,
                                           JsonMap{{u"code"_s, u"old-flyer"_s},
                                                   {u"uses"_s, 3},
                                                   {u"max_uses"_s, 10},
                                                   {u"revoked_at"_s, u"2026-01-01T00:00:00Z"_s}},
                                           [] {}));
        auto *rowColumn = new QWidget;
        // A fixed width makes the long label deal with limited room instead of widening the
        // column.
        rowColumn->setFixedWidth(520);
        rowColumn->setLayout(rows);
        bottom->addWidget(rowColumn, 0, Qt::AlignTop);
        // The QR dialog, opened from a control as the sheet opens it.
        auto *anchor = new QWidget;
        // Just large enough to open the dialog from, without leaving a visible mark in the
        // picture.
        anchor->setFixedSize(1, 1);
        bottom->addWidget(anchor, 0, Qt::AlignTop);
        bottom->addStretch();
        grid->addStretch(1);
        // Lets the new row be laid out first, so that the anchor has its place when the dialog
        // opens from it.
        QCoreApplication::processEvents();
        // The task is kept because it stays unfinished while the dialog is open; the last line of
        // the test waits for it.
        auto qr = showInviteQr(anchor, &context, shownInvite());
        // Looks inside the window, since the picture is taken of that window and the code has to
        // be part of it.
        QVERIFY(spinUntil([&] { return window->findChild<QrCodeView *>() != nullptr; }));
        QTest::qWait(20);
        QVERIFY(saveGalleryShot(window.get(), u"invite-sheets-"_s + (streamer ? u"streamer-"_s : QString()) +
                                                  gallerySuffix(dark, language, large)));
        // Let the held requests go before the next row.
        _fixture.clock->advance(std::chrono::minutes(5));
        // Both the creation and the send to 3003 are waited for, so that neither is still running
        // when the sheets are destroyed or spills into the next row.
        QVERIFY(spinUntil([&] { return !creating->busy() && linked->pendingIds().isEmpty(); }));
        // Destroying the window takes the dialog with it, and that is what lets the task from
        // showInviteQr end.
        window.reset();
        QVERIFY(spinUntil([&] { return qr.isReady(); }));
    }

    void phoneSheet_data() { addGalleryRows(); }
    void phoneSheet()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The last rows of sheets leave streamer mode on in the shared state, which would mask the
        // link here.
        setStreamer(false);
        const QHash<QString, QString> texts = galleryTexts(language);
        // The state has its own language besides the texts given to the context, so both are set
        // to keep the picture in one language.
        await(state().chooseLanguage(language));
        const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, language, true);
        applyApplicationTheme(theme);
        // Built by hand to get the phone theme. The lookup holds its own copy of the texts and
        // shows the key itself where one is missing.
        PlimorContext context(
            &state(), [texts](const QString &key) { return texts.value(key, key); }, &theme);
        context.setAnimationsDisabled(true);
        context.setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());
        // Declared after the context, so it is destroyed first, along with the sheet that uses the
        // context.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(390, 760), context.surfaces().base));
        auto *column = new QVBoxLayout(window.get());
        // No margins and no panel around the sheet, so it fills the phone-sized window from edge
        // to edge.
        column->setContentsMargins(0, 0, 0, 0);
        auto *sheet = new MobileInviteSheet(context, general(), shownInvite());
        column->addWidget(sheet);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(20);
        QVERIFY(saveGalleryShot(window.get(), u"invite-sheet-phone-"_s + gallerySuffix(dark, language, large)));
    }
};

PLIMOR_UI_TEST_MAIN(InviteSheetGalleryTest)
#include "tst_invite_sheet_gallery.moc"
