// The follow button and the volume rows as a person's menu shows them, the
// desktop menu a person opens and the report form, in both brightnesses,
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
#include "ui/design/p_button.h"
#include "ui/kit/plimor_dialog.h"
#include "ui/menus/anchored_menus.h"
#include "ui/menus/p_menu_host.h"
#include "ui/people/follow_button.h"
#include "ui/people/person_region.h"
#include "ui/people/report_dialog.h"
#include "ui/people/user_volume.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

class PeopleGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // A moderator in their own server's voice room with another member, who
    // shares a screen there: the longest menu a person opens.
    test::StateFixture _room;
    test::FakeSeededAccount _account;
    const JsonMap _person{
        {u"id"_s, u"300"_s}, {u"display_name"_s, u"Rita"_s}, {u"age_group"_s, u"adult"_s}, {u"follow_allowed"_s, true}};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(u"100"_s);
        _fixture.service->records().users.insert(u"300"_s, _person.copy());
        test::await(_fixture.state->voice().setParticipantScreenVolume(u"300"_s, 0.125));
    }
    void cleanupTestCase()
    {
        _room.stop();
        _fixture.stop();
    }

    void init()
    {
        if (_room.state)
            return;
        QVERIFY(_room.start());
        _account = _room.service->seedAccount();
        const QString guildId = _account.guildIds.first();
        const JsonMap lounge = _room.service->records().addChannel(guildId, u"lounge"_s, u"voice"_s);
        _room.signIn(_account.userId);
        _room.loadGuildsOf(_account.userId);
        _room.state->navigation().setGuild(_room.state->guilds().guild(guildId));
        test::await(
            _room.state->voice().joinVoice(Channel(_room.service->records().channelFor(_account.userId, lounge))));
        const QString loungeId = string(lounge[u"id"]);
        _room.state->voiceStates().setChannelStates(
            loungeId,
            JsonList{JsonMap{{u"user_id"_s, _account.memberId}, {u"channel_id"_s, loungeId}, {u"screen"_s, true}}});
        _room.voice->people = {VoicePerson{_account.memberId, u"Member"_s}};
        test::await(_room.state->voice().setParticipantVolume(_account.memberId, 0.8));
    }

    // Saves what `widget` shows under `name` plus the row's suffix.
    static void snapshot(QWidget *widget, const QString &name, bool dark, const QString &language, bool large)
    {
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (snapshots.isEmpty())
            return;
        QDir().mkpath(snapshots);
        QVERIFY(widget->grab().save(QDir(snapshots).filePath(name + gallerySuffix(dark, language, large))));
    }

    static QWidget *galleryWindow(PlimorContext &context, QSize size)
    {
        auto *window = new QWidget;
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        window->setPalette(palette);
        window->resize(size);
        return window;
    }

    void desktopUserMenu_data() { addGalleryRows(); }
    void desktopUserMenu()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> texts = galleryContext(dark, language, large);
        QVERIFY(texts);
        PlimorContext context(_room.state.get(), texts->translator(), &texts->theme());
        context.setAnimationsDisabled(true);
        context.setTextScaler(texts->textScaler());
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(960, 820)));
        const User member(_room.service->records().user(_account.memberId).copy());
        auto *name = new QLabel(member.name());
        name->setTextFormat(Qt::PlainText);
        auto *region = new PersonRegion(context, member, name, std::nullopt, window.get());
        region->setGeometry(24, 24, 160, 32);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mousePress(name, Qt::RightButton, {}, QPoint(8, 8));
        QTest::mouseRelease(name, Qt::RightButton, {}, QPoint(8, 8));
        QVERIFY(test::spinUntil([] { return currentMenuHost() != nullptr; }));
        auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
        QVERIFY(host);
        // The volume entries are sliders in the desktop menu.
        QCOMPARE(host->window()->findChildren<UserVolumeRow *>().size(), 2);
        QCoreApplication::processEvents();
        snapshot(window.get(), u"people-user-menu-"_s, dark, language, large);
        host->dismiss();
        QVERIFY(test::spinUntil([] { return currentMenuHost() == nullptr; }));
    }

    void reportForm_data() { addGalleryRows(); }
    void reportForm()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> texts = galleryContext(dark, language, large);
        QVERIFY(texts);
        PlimorContext context(_fixture.state.get(), texts->translator(), &texts->theme());
        context.setAnimationsDisabled(true);
        context.setTextScaler(texts->textScaler());
        std::unique_ptr<QWidget> window(galleryWindow(context, QSize(720, 640)));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        runInBackground(reportDialog(window.get(), &context, u"user"_s, u"300"_s), u"report form"_s);
        DialogRoute *route = nullptr;
        QVERIFY(test::spinUntil([&] { return (route = DialogRoute::current(window.get())) != nullptr; }));
        QCoreApplication::processEvents();
        snapshot(window.get(), u"people-report-"_s, dark, language, large);
        route->close();
    }

    void followAndVolumes_data() { addGalleryRows(); }
    void followAndVolumes()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> texts = galleryContext(dark, language, large);
        QVERIFY(texts);
        PlimorContext context(_fixture.state.get(), texts->translator(), &texts->theme());
        context.setAnimationsDisabled(true);
        context.setTextScaler(texts->textScaler());

        QWidget root;
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        palette.setColor(QPalette::Window, context.colors().surface);
        root.setPalette(palette);
        root.setFixedWidth(280);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(12, 12, 12, 12);
        auto *follow = new FollowButton(context, User(_person));
        column->addWidget(follow, 0, Qt::AlignLeft);
        column->addWidget(new UserVolumeRow(context, false, User(_person)));
        column->addWidget(new UserVolumeRow(context, true, User(_person)));
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(test::spinUntil([&] { return follow->loaded(); }));
        QVERIFY(follow->button());
        // The label is never cut, whatever the language and text size.
        QCOMPARE(follow->button()->labelLines(follow->button()->width()), 1);
        root.adjustSize();
        QCoreApplication::processEvents();
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            QDir().mkpath(snapshots);
            QVERIFY(root.grab().save(QDir(snapshots).filePath(u"people-"_s + gallerySuffix(dark, language, large))));
        }
    }
};

PLIMOR_UI_TEST_MAIN(PeopleGalleryTest)
#include "tst_people_gallery.moc"
