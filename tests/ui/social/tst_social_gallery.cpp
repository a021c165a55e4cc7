// Pictures of the friends page (each tab, the form, nobody listed, the
// narrow width without the active column), its header with a pending
// count, the group picker and the group's member column: both themes,
// three languages, two text sizes.
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/members/member_list.h"
#include "ui/shell/header/desktop_friends_header.h"
#include "ui/social/friends_page.h"
#include "ui/social/new_group.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class SocialGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    FakeSeededAccount _account;

    void start()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}});
        PlimorState &state = *_fixture.state;
        const auto person = [](const QString &id, const QString &name, const QString &type) {
            return JsonMap{
                {u"type"_s, type},
                {u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name.toLower()}, {u"display_name"_s, name}}}};
        };
        // A name written as markup shows as text.
        state.directMessages().replaceRelationships(
            JsonList{person(u"601"_s, u"Bruno"_s, u"friend"_s), person(u"602"_s, u"<b>Carla</b>"_s, u"friend"_s),
                     person(u"603"_s, u"Elena Marques da Silva Rodrigues"_s, u"friend"_s),
                     person(u"604"_s, u"Dora"_s, u"incoming"_s), person(u"605"_s, u"Gus"_s, u"outgoing"_s),
                     person(u"606"_s, u"Hugo"_s, u"blocked"_s)});
        state.session().presences().insert(
            u"601"_s, JsonMap{{u"status"_s, u"online"_s}, {u"activity"_s, JsonMap{{u"name"_s, u"Chess Arena"_s}}}});
        state.session().presences().insert(
            u"602"_s, JsonMap{{u"status"_s, u"idle"_s}, {u"status_text"_s, u"Back after lunch"_s}});
    }

private Q_SLOTS:
    void cleanup() { _fixture.stop(); }

    void friends_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        for (const auto &[tab, width] :
             {std::pair("online", 1100), std::pair("all", 1100), std::pair("pending", 1100),
              std::pair("addFriend", 1100), std::pair("blocked-empty", 1100), std::pair("all", 759)})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%d-%s-%s-%s", tab, width, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(tab) << width << dark << QString::fromLatin1(language) << large;
    }
    void friends()
    {
        QFETCH(QString, tab);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        PlimorState &state = *_fixture.state;
        if (tab == u"blocked-empty") {
            state.directMessages().replaceRelationships(JsonList());
            tab = u"blocked"_s;
        }
        state.notifications().pickFriendsTab(tab);
        state.notifications().askPendingFriends();
        if (tab != u"pending")
            state.notifications().pickFriendsTab(tab);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 560), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new DesktopFriendsHeader(*context));
        column->addWidget(new FriendsPage(*context), 1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
        QVERIFY(saveGalleryShot(window.get(), u"friends-"_s + tab + u'-' + QString::number(width) + u'-' +
                                                  gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }

    void groupPicker_data() { addGalleryRows(); }
    void groupPicker()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(440, 320), context->surfaces().raised));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new detail::GroupDialog(*context, true, [] {}));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        QVERIFY(saveGalleryShot(window.get(), u"group-picker-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }

    void groupMembers_data() { addGalleryRows(); }
    void groupMembers()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        PlimorState &state = *_fixture.state;
        state.navigation().setGuild(std::nullopt);
        JsonList members;
        for (const auto &[id, name] : {std::pair(u"601"_s, u"bruno"_s), std::pair(u"602"_s, u"Carla"_s),
                                       std::pair(u"607"_s, u"\u00c9lio"_s), std::pair(_account.userId, u"ana"_s)})
            members.append(JsonMap{{u"user"_s, JsonMap{{u"id"_s, id}, {u"username"_s, name}}}});
        state.guilds().setMembers(members);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        // The column is the wide window's: it stands at the side of one.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 360), context->theme().scaffoldBackground));
        auto *column = new QHBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        column->addWidget(new MemberList(*context));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
        QVERIFY(saveGalleryShot(window.get(), u"group-members-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(SocialGalleryTest)
#include "tst_social_gallery.moc"
