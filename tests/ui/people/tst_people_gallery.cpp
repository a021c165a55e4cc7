// The follow button and the volume rows as a person's menu shows them, the
// desktop menu a person opens, the report form, and the own profile card with
// its status and accounts menus and the badges dialog, in both brightnesses,
// three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "core/async/async.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/people/badges_panel.h"
#include "ui/people/follow_button.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/person_region.h"
#include "ui/people/report_dialog.h"
#include "ui/people/user_volume.h"

#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// QVERIFY returns only from the function it stands in. A failed save marks the test as failed, but
// the caller carries on with its next step.
void saveSnapshot(QWidget *widget, const QString &name)
{
    QVERIFY(saveGalleryShot(widget, name));
}

} // namespace

// Unlike a suite that starts afresh for each row, this one keeps two signed-in fixtures for the
// whole run and makes only the context and window per row. A row must therefore close the menus
// and dialogs it opened, and anything it changes in the state is still there for the rows after
// it.
class PeopleGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // A moderator in their own server's voice room with another member, who
    // shares a screen there: the longest menu a person opens.
    test::StateFixture _room;
    // Filled by the first init; desktopUserMenu takes the member's id from it.
    test::FakeSeededAccount _account;
    // Shared by the tests that show another person. The service receives a copy() of it, so its
    // records do not work on this map itself.
    const JsonMap _person{
        {u"id"_s, u"300"_s}, {u"display_name"_s, u"Rita"_s}, {u"age_group"_s, u"adult"_s}, {u"follow_allowed"_s, true}};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _fixture.service->records().users.insert(u"300"_s, _person.copy());
        // Awaited, so that the volume is stored before any row draws this person.
        test::await(_fixture.state->voice().setParticipantScreenVolume(u"300"_s, 0.125));
    }
    void cleanupTestCase()
    {
        // The reverse of the order in which the two were started.
        _room.stop();
        _fixture.stop();
    }

    void init()
    {
        // Qt Test calls init before each data row, but the room is built only on the first call;
        // later rows find its state and reuse it.
        if (_room.state)
            return;
        QVERIFY(_room.start());
        _account = _room.service->seedAccount();
        const QString guildId = _account.guildIds.first();
        // Added to the service's records before the guilds are loaded below, so that the loaded
        // guild can include this channel.
        const JsonMap lounge = _room.service->records().addChannel(guildId, u"lounge"_s, u"voice"_s);
        _room.signIn(_account.userId);
        _room.loadGuildsOf(_account.userId);
        _room.state->navigation().setGuild(_room.state->guilds().guild(guildId));
        // Joining needs the signed-in user and the loaded guild, and it must finish before the
        // member's presence in the room is filled in.
        test::await(
            _room.state->voice().joinVoice(Channel(_room.service->records().channelFor(_account.userId, lounge))));
        const QString loungeId = string(lounge[u"id"]);
        _room.state->voiceStates().setChannelStates(
            loungeId,
            JsonList{JsonMap{{u"user_id"_s, _account.memberId}, {u"channel_id"_s, loungeId}, {u"screen"_s, true}}});
        // The member has to be entered twice: in the channel's voice states, which carry the
        // screen flag, and here among the people of the voice room.
        _room.voice->people = {VoicePerson{_account.memberId, u"Member"_s}};
        test::await(_room.state->voice().setParticipantVolume(_account.memberId, 0.8));
    }

    // Saves what `widget` shows under `name` plus the row's suffix.
    static void snapshot(QWidget *widget, const QString &name, bool dark, const QString &language, bool large)
    {
        // The prefixes passed in end in a hyphen, so the suffix for brightness, language and text
        // size can follow directly.
        QVERIFY(saveGalleryShot(widget, name + gallerySuffix(dark, language, large)));
    }

    // The caller owns the returned window and wraps it in a unique_ptr.
    static QWidget *galleryWindow(PlimorContext &context, QSize size)
    {
        // The leading :: is needed: this member hides the free function of the same name, and a
        // plain call would find only the member, whose parameters do not fit.
        return ::galleryWindow(size, context.colors().surface);
    }

    // Supplies the dark, language and large columns that the test fetches; the other galleries
    // here use the same rows.
    void desktopUserMenu_data() { addGalleryRows(); }
    void desktopUserMenu()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Built over the room's state and not the plain fixture's, because the long menu depends
        // on the shared voice room and the moderator's rights there.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _room.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Declared after the context, so it is destroyed first and its widgets never outlive the
        // context they refer to.
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(960, 820)));
        const User member(_room.service->records().user(_account.memberId).copy());
        auto *name = new QLabel(member.name());
        name->setTextFormat(Qt::PlainText);
        auto *region = new PersonRegion(context, member, name, std::nullopt, window.get());
        region->setGeometry(24, 24, 160, 32);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The click goes to the label, not to the region around it, so this also checks that the
        // region reacts to a click on its content.
        QTest::mousePress(name, Qt::RightButton, {}, QPoint(8, 8));
        QTest::mouseRelease(name, Qt::RightButton, {}, QPoint(8, 8));
        // The menu may open only after the click has been handled, so the host is waited for
        // before it is cast.
        QVERIFY(test::spinUntil([] { return currentMenuHost() != nullptr; }));
        auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
        QVERIFY(host);
        // The volume entries are sliders in the desktop menu.
        QCOMPARE(host->window()->findChildren<UserVolumeRow *>().size(), 2);
        QCoreApplication::processEvents();
        snapshot(window.get(), u"people-user-menu-"_s, dark, language, large);
        host->dismiss();
        // The next row waits for a host to exist, and one left over from this row would satisfy
        // that wait at once while its context was already gone.
        QVERIFY(test::spinUntil([] { return currentMenuHost() == nullptr; }));
    }

    // The volume dialog: its slider is the theme's, the value's part of the
    // track in the primary colour and the rest in the outline colour.
    void volumeDialog_data() { addGalleryRows(); }
    void volumeDialog()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(720, 480)));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Not awaited, since the dialog has to be looked at while its task is still pending.
        runInBackground(showUserVolume(window.get(), &context, false, User(_person)), u"volume dialog"_s);
        DialogRoute *route = nullptr;
        // The assignment inside the condition keeps the route that ended the wait, for closing it
        // at the end.
        QVERIFY(test::spinUntil([&] { return (route = DialogRoute::current(window.get())) != nullptr; }));
        auto *slider = window->findChild<QSlider *>(u"user-volume-slider"_s);
        QVERIFY(slider);
        // Before layout the slider may have no width, and a grab of it would leave no columns to
        // sample.
        QVERIFY(test::spinUntil([&] { return slider->isVisible() && slider->width() > 0; }));
        QCoreApplication::processEvents();
        const QImage drawn = slider->grab().toImage();
        // Searches one pixel column from top to bottom, so the height of the track need not be
        // known. Each channel may differ by 2: a red of 100 matches anything from 98 to 102.
        const auto shows = [&drawn](int x, const QColor &colour) {
            for (int y = 0; y < drawn.height(); ++y) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (std::abs(pixel.red() - colour.red()) <= 2 && std::abs(pixel.green() - colour.green()) <= 2 &&
                    std::abs(pixel.blue() - colour.blue()) <= 2)
                    return true;
            }
            return false;
        };
        // Samples 8 pixels in from either end. This holds only while the handle stands between the
        // two points, so a volume close to either end of the range would break one of the checks.
        QVERIFY(shows(8, context.colors().primary));
        QVERIFY(shows(drawn.width() - 8, context.colors().outline));
        snapshot(window.get(), u"people-volume-"_s, dark, language, large);
        route->close();
    }

    void reportForm_data() { addGalleryRows(); }
    void reportForm()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(720, 640)));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Left running like the volume dialog, with the same person's id as the subject of the
        // report.
        runInBackground(reportDialog(window.get(), &context, u"user"_s, u"300"_s), u"report form"_s);
        DialogRoute *route = nullptr;
        QVERIFY(test::spinUntil([&] { return (route = DialogRoute::current(window.get())) != nullptr; }));
        QCoreApplication::processEvents();
        snapshot(window.get(), u"people-report-"_s, dark, language, large);
        // Closed while the window and context still exist, as both are locals of this function.
        route->close();
    }

    void followAndVolumes_data() { addGalleryRows(); }
    void followAndVolumes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        // On the stack and declared after the context, so the children are destroyed before the
        // context.
        QWidget root;
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        root.setPalette(palette);
        // With margins of 12 on both sides, the column is left 280 - 24 = 256 pixels wide.
        root.setFixedWidth(280);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(12, 12, 12, 12);
        auto *follow = new FollowButton(context, User(_person));
        // The left alignment keeps the button at its own width. Without it the layout would
        // stretch the button over the column, and the one-line check below would no longer test
        // the button's natural size.
        column->addWidget(follow, 0, Qt::AlignLeft);
        column->addWidget(new UserVolumeRow(context, false, User(_person)));
        column->addWidget(new UserVolumeRow(context, true, User(_person)));
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The button exists only once the follow state has loaded, so both checks on it come after
        // this wait.
        QVERIFY(test::spinUntil([&] { return follow->loaded(); }));
        QVERIFY(follow->button());
        // The label is never cut, whatever the language and text size.
        QCOMPARE(follow->button()->labelLines(follow->button()->width()), 1);
        // Loading changes what the column contains, so the height is fitted again before the shot;
        // the width stays fixed.
        root.adjustSize();
        QCoreApplication::processEvents();
        saveSnapshot(&root, u"people-"_s + gallerySuffix(dark, language, large));
    }

    void ownCard_data() { addGalleryRows(); }
    // Takes five shots from one window in a fixed order: the card, its status menus, its accounts
    // menu, the badges dialog and a locked badge. Each step starts from what the one before left
    // open.
    void ownCard()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Signs the same user in again with a full record. The long bio makes the card's height
        // depend on wrapping, and the flags leave out "pyrel", so the badge "pyrels" is still
        // locked for the last shot.
        _fixture.signIn(u"100"_s, JsonMap{{u"display_name"_s, u"Ana Sousa"_s},
                                          {u"username"_s, u"ana.sousa"_s},
                                          {u"pronouns"_s, u"she/her"_s},
                                          {u"accent_color"_s, u"#6c5ce7"_s},
                                          {u"status_text"_s, u"Painting the new server banner, back soon"_s},
                                          {u"bio"_s, u"Illustrator and community host. I run the Sunday drawing "
                                                     u"jams and keep the sticker channel tidy. Ask me about "
                                                     u"watercolours, pixel art or the best tea in town."_s},
                                          {u"flags"_s, JsonMap{{u"orvane"_s, true}, {u"staff"_s, true}}}});
        const QString suffix = gallerySuffix(dark, language, large);

        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window.setPalette(palette);
        window.resize(1000, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Where the user footer's avatar sits.
        const QRectF anchor(window.mapToGlobal(QPointF(16, 848)), QSizeF(36, 36));
        // The menu builds the card through this function, which holds the context by reference, so
        // the context must outlive the menu. The anchor ends at 848 + 36 = 884 in a window 900
        // high, hence the placement above it.
        openAnchoredMenu(
            context, &window, anchor, [&context]() -> QWidget * { return new OwnProfileCard(context); },
            AnchoredMenuOptions{.placement = PMenuPlacement::above});
        auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
        QVERIFY(host);
        // The content of level 0 is the card itself, so the rows below are looked up in it.
        auto *card = qobject_cast<OwnProfileCard *>(host->levelContent(0));
        QVERIFY(card);
        QCoreApplication::processEvents();
        // Nothing of the card is cut off.
        QCOMPARE(card->size(), QSize(OwnProfileCard::cardWidth, card->heightForWidth(OwnProfileCard::cardWidth)));
        saveSnapshot(&window, u"own-card-"_s + suffix);

        auto *status = card->findChild<PMenuItem *>(u"own-profile-status"_s);
        QVERIFY(status);
        host->openSubmenu(0, status);
        auto *idle = host->levelContent(1)->findChild<PMenuItem *>(u"status-idle"_s);
        QVERIFY(idle);
        host->openSubmenu(1, idle, true);
        // The card, the status list and the durations of "idle" are open side by side.
        QCOMPARE(host->levelCount(), 3);
        QCoreApplication::processEvents();
        saveSnapshot(&window, u"own-card-status-"_s + suffix);

        auto *accounts = card->findChild<PMenuItem *>(u"own-profile-switch"_s);
        QVERIFY(accounts);
        // Opening another row of level 0 replaces everything deeper, so the count drops from 3 to
        // 2 without closing the status menus first.
        host->openSubmenu(0, accounts);
        QCOMPARE(host->levelCount(), 2);
        QCoreApplication::processEvents();
        saveSnapshot(&window, u"own-card-accounts-"_s + suffix);
        // Closed before the dialog opens, so the dialog's shots do not show the menu as well.
        AnchoredMenuRoute::current()->close();

        // Kept in a variable, unlike the tasks of the other dialogs here, so that its end can be
        // waited for below.
        auto dialog = showBadgesDialog(&window, &context);
        QCoreApplication::processEvents();
        DialogRoute *route = DialogRoute::current(&window);
        QVERIFY(route);
        auto *panel = route->findChild<BadgesPanel *>();
        QVERIFY(panel);
        saveSnapshot(&window, u"badges-dialog-"_s + suffix);
        // A badge still to obtain, with the way to it.
        panel->select(u"pyrels"_s);
        QCoreApplication::processEvents();
        saveSnapshot(&window, u"badges-dialog-locked-"_s + suffix);
        route->close();
        // The task was given pointers to the local window and context, so it has to finish before
        // this function returns and destroys them.
        QVERIFY(test::spinUntil([&] { return dialog.isReady(); }));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output is
// included after it.
PLIMOR_UI_TEST_MAIN(PeopleGalleryTest)
#include "tst_people_gallery.moc"
