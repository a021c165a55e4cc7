// Pictures of the attention strip, the announcement form and receipt, the
// group settings menu, sheet and dialogs and the group invite band: both
// themes, three languages, two text sizes, and the narrow forms.
#include "core/json/readers.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attention_strip.h"
#include "ui/community/chat_group_settings.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/shell/chat_group_invite_banner.h"

#include <QApplication>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Menus, sheets and dialogs are looked for from the window down. Hidden widgets of the same name
// are passed over, and the result is null if none is visible, which lets spinUntil() poll it.
template <typename T>
T *shownChild(QWidget *window, const QString &name)
{
    for (T *found : window->findChildren<T *>(name))
        if (found->isVisible())
            return found;
    return nullptr;
}

// One row's world: a signed-in user with their server channel open.
struct GalleryWorld {
    // Members are destroyed in reverse order, so the window goes first, then the context and at
    // last the fixture. That matches stop() and covers a check that fails before stop() is
    // reached.
    StateFixture fixture;
    FakeSeededAccount account;
    QString channelId;
    std::unique_ptr<PlimorContext> context;
    std::unique_ptr<QWidget> window;

    // The steps build on each other: the service has to run before the account is seeded, and the
    // guilds have to be loaded before one can be looked up and opened. The context comes last
    // because it is made from the finished state. False means that the world cannot be used.
    bool start(bool dark, const QString &language, bool large)
    {
        if (!fixture.start())
            return false;
        account = fixture.service->seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        PlimorState &state = *fixture.state;
        const QString guildId = account.guildIds.first();
        state.navigation().setGuild(state.guilds().guild(guildId));
        channelId = account.channelIds.value(guildId).first();
        FakeRecords &records = fixture.service->records();
        // Awaited, so that the channel is selected before any widget is built over it.
        await(state.chat().selectChannel(Channel(records.channelFor(account.userId, records.channel(channelId)))));
        context = galleryContext(dark, language, large, &state);
        return context != nullptr;
    }

    QWidget *makeWindow(QSize size)
    {
        // Needs the context from start() for the background colour. The window stays owned by this
        // struct, and callers get a plain pointer that is good until stop() or the next call.
        window.reset(galleryWindow(size, context->theme().scaffoldBackground));
        return window.get();
    }

    bool showWindow()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // A group of the user (its admin), the friend and the member, opened.
    void openGroup()
    {
        FakeRecords &records = fixture.service->records();
        JsonMap group = records.addConversation({account.userId, account.friendId, account.memberId});
        group.insert(u"name"_s, u"Saturday hike"_s);
        group.insert(u"icon_url"_s, u"https://cdn.example/hike.png"_s);
        // Every recipient gets the flag, but it is true for the user's own entry alone, which
        // makes the user the group's admin.
        for (const Json &entry : group[u"recipients"].toList())
            entry.toMap().insert(u"group_admin"_s, string(entry.toMap()[u"id"]) == account.userId);
        fixture.state->navigation().setChannel(Channel(records.channelFor(account.userId, group), account.userId));
        // One of the two friends is already in the group and this one is not, so the dialog for
        // adding people has both cases to deal with.
        records.addUser(u"7008"_s, u"olga.marques"_s);
        fixture.state->directMessages().setRelationships(
            JsonList{JsonMap{{u"type"_s, u"friend"_s}, {u"user"_s, records.user(u"7008"_s).copy()}},
                     JsonMap{{u"type"_s, u"friend"_s}, {u"user"_s, records.user(account.friendId).copy()}}});
    }

    void stop()
    {
        // The widgets use the context and the context uses the state, so they are taken down in
        // that order, users first.
        window.reset();
        context.reset();
        fixture.stop();
    }
};

} // namespace

// Each shoot function builds its own world, opens one surface and saves one picture. A failed
// QVERIFY returns from the shoot function alone, so the slot goes on to its next picture, though
// the row still counts as failed.
class AttentionGalleryTest : public QObject {
    Q_OBJECT

    // The strip over a channel with two decisions and three announcements,
    // and a receipt under it, at a desktop and a phone width.
    void shootStrip(bool dark, const QString &language, bool large, int width, const QString &name)
    {
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        FakeRecords &records = world.fixture.service->records();
        JsonList announcements;
        // The first text is long enough to need shortening or wrapping in the narrow strip, and it
        // holds a mention and a hidden word; the other two are short.
        for (const QString &text :
             {u"@everyone The server meetup moves to ||Friday|| at 7 pm, bring snacks and a friend who "
              u"has never been before"_s,
              u"New rules for the voice rooms"_s, u"Welcome to the new members"_s})
            announcements.append(records.addMessage(world.channelId, world.account.userId, text).copy());
        const JsonMap record{
            {u"pending_count"_s, 2},
            {u"refresh_in_seconds"_s, 60},
            {u"next"_s, records.addMessage(world.channelId, world.account.friendId, u"Pick a date"_s).copy()},
            {u"announcements"_s, announcements}};
        // The answer has to be seeded before the load below asks for it. The load is awaited, so
        // the strip finds its record in the state when it is built.
        world.fixture.service->seed("GET", u"/channels/"_s + world.channelId + u"/attention"_s,
                                    FakeReply::json(record));
        await(world.fixture.state->chatAttention().loadChatAttention(world.channelId));
        QWidget *window = world.makeWindow(QSize(width, 260));
        auto *column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new ChatAttentionStrip(*world.context, world.channelId));
        // A copy, so that the receipt's fields do not end up in the announcement the strip shows.
        JsonMap tile = announcements.at(0).toMap().copy();
        tile.insert(u"announcement"_s, JsonMap{{u"read_count"_s, 12}, {u"me"_s, false}});
        auto *receipt = new AnnouncementReceipt(*world.context, Message(tile));
        column->addSpacing(12);
        auto *padded = new QHBoxLayout;
        padded->setContentsMargins(16, 0, 16, 0);
        padded->addWidget(receipt);
        column->addLayout(padded);
        // Copied once more, so the first receipt keeps its own numbers. The pair shows one
        // announcement before and after the user reads it: 12 readers without them, then 13 with
        // them.
        tile = tile.copy();
        tile.insert(u"announcement"_s, JsonMap{{u"read_count"_s, 13}, {u"me"_s, true}});
        auto *read = new AnnouncementReceipt(*world.context, Message(tile));
        auto *paddedRead = new QHBoxLayout;
        paddedRead->setContentsMargins(16, 0, 16, 0);
        paddedRead->addWidget(read);
        column->addLayout(paddedRead);
        column->addStretch(1);
        QVERIFY(world.showWindow());
        QTest::qWait(30);
        // Content with too large a minimum width would push the window wider, and the picture
        // would no longer show the narrow form.
        QCOMPARE(window->width(), width);
        QVERIFY(saveGalleryShot(window, name + gallerySuffix(dark, language, large)));
        world.stop();
    }

    // The announcement form opened from a control near the bottom; with
    // `failed`, after a publish refused because the channel changed.
    void shootEditor(bool dark, const QString &language, bool large, QSize size, bool failed, const QString &name)
    {
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        QWidget *window = world.makeWindow(size);
        auto *anchor = new QWidget(window);
        // At a height of 820 this puts the anchor at y 764, with its lower edge 24 pixels above
        // the bottom, so the form has little room below it.
        anchor->setGeometry(24, size.height() - 56, 32, 32);
        QVERIFY(world.showWindow());
        // The lambda captures nothing and takes its values as parameters, which are kept in the
        // coroutine's frame and so survive its suspension. The host is a guarded pointer, as the
        // anchor could go first.
        auto open = [](QPointer<QWidget> host, PlimorContext *context, QRectF at) -> QCoro::Task<> {
            co_await showAnnouncementEditor(host, context, at);
        };
        // Started in the background, so the test can fill in the form while it is open.
        runInBackground(open(anchor, world.context.get(), anchorRectOf(anchor)), u"editor"_s);
        AnnouncementEditor *editor = nullptr;
        QVERIFY(spinUntil([&] { return (editor = window->findChild<AnnouncementEditor *>()) != nullptr; }));
        editor->setText(u"Doors open at six. Bring your own cup!"_s);
        if (failed) {
            // The form was opened over the first channel. Moving to the second before publishing
            // makes the form refuse and show its error, which is awaited below.
            const QString other = world.account.channelIds.value(world.account.guildIds.first()).at(1);
            FakeRecords &records = world.fixture.service->records();
            world.fixture.state->navigation().setChannel(
                Channel(records.channelFor(world.account.userId, records.channel(other))));
            editor->publishButton()->click();
            QVERIFY(spinUntil([&] { return !editor->errorText().isEmpty(); }));
        }
        QTest::qWait(60);
        QVERIFY(saveGalleryShot(window, name + gallerySuffix(dark, language, large)));
        world.stop();
    }

    // The group button's menu or sheet, and with `action` the dialog that
    // action opens.
    void shootGroup(bool dark, const QString &language, bool large, QSize size, const QString &action,
                    const QString &name)
    {
        GalleryWorld world;
        QVERIFY(world.start(dark, language, large));
        world.openGroup();
        QWidget *window = world.makeWindow(size);
        // The channel is dereferenced here, so openGroup() has to come first.
        auto *button = new ChatGroupSettings(*world.context, *world.fixture.state->navigation().channel(), window);
        button->move(size.width() - 48, 12);
        QVERIFY(world.showWindow());
        button->click();
        // From 900 pixels the button opens a menu, below that a sheet, and their entries are named
        // accordingly: a width of 1000 looks for "group-menu-" and 400 for "group-sheet-".
        const QString prefix = size.width() >= 900 ? u"group-menu-"_s : u"group-sheet-"_s;
        QWidget *item = nullptr;
        // The leave entry appearing is the sign that the menu or sheet is open; without an action
        // the picture is taken of just that.
        QVERIFY(spinUntil([&] { return (item = shownChild<QWidget>(window, prefix + u"chatGroupLeave"_s)); }));
        if (!action.isEmpty()) {
            auto *entry = shownChild<QAbstractButton>(window, prefix + action);
            QVERIFY(entry);
            entry->click();
            QVERIFY(spinUntil([&] { return shownChild<QWidget>(window, u"plimor-alert-dialog"_s) != nullptr; }));
        }
        QTest::qWait(80);
        QVERIFY(saveGalleryShot(window, name + gallerySuffix(dark, language, large)));
        world.stop();
    }

private Q_SLOTS:
    // The shared rows supply the dark, language and large columns that each slot here fetches.
    void strip_data() { addGalleryRows(); }
    void strip()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        shootStrip(dark, language, large, 640, u"attention-strip-"_s);
        shootStrip(dark, language, large, 360, u"attention-strip-narrow-"_s);
    }

    void editor_data() { addGalleryRows(); }
    void editor()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        shootEditor(dark, language, large, QSize(1000, 820), false, u"announcement-editor-"_s);
        // Same size as the shot before, so the two pictures differ by the error alone.
        shootEditor(dark, language, large, QSize(1000, 820), true, u"announcement-editor-error-"_s);
        shootEditor(dark, language, large, QSize(400, 760), false, u"announcement-editor-narrow-"_s);
    }

    void groupSettings_data() { addGalleryRows(); }
    void groupSettings()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const QSize desktop(1000, 600);
        // An empty action leaves the menu itself in the picture; the calls with an action show the
        // dialog it opens.
        shootGroup(dark, language, large, desktop, {}, u"group-settings-menu-"_s);
        shootGroup(dark, language, large, QSize(400, 760), {}, u"group-settings-sheet-"_s);
        shootGroup(dark, language, large, desktop, u"chatGroupAdd"_s, u"group-settings-add-"_s);
        shootGroup(dark, language, large, desktop, u"chatGroupLeave"_s, u"group-settings-leave-"_s);
        shootGroup(dark, language, large, desktop, u"chatGroupInviteLink"_s, u"group-settings-invite-"_s);
    }

    void inviteBand_data() { addGalleryRows(); }
    void inviteBand()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        for (const int width : {900, 360}) {
            // A new world for each width, so nothing carries over from the wide picture to the
            // narrow one.
            GalleryWorld world;
            QVERIFY(world.start(dark, language, large));
            // The invite is set before the banner is built, so the band has something to show from
            // its first layout.
            world.fixture.state->links().setGroupInvite(QString(43, u'k'));
            QWidget *window = world.makeWindow(QSize(width, 160));
            auto *column = new QVBoxLayout(window);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new ChatGroupInviteBanner(*world.context));
            column->addStretch(1);
            QVERIFY(world.showWindow());
            QTest::qWait(30);
            const QString name = width >= 900 ? u"group-invite-band-"_s : u"group-invite-band-narrow-"_s;
            QVERIFY(saveGalleryShot(window, name + gallerySuffix(dark, language, large)));
            world.stop();
        }
    }
};

PLIMOR_UI_TEST_MAIN(AttentionGalleryTest)
#include "tst_attention_gallery.moc"
