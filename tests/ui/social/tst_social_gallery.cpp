// Pictures of the friends page (each tab, the form, nobody listed, the
// narrow width without the active column), its header with a pending
// count, the group picker (and with twenty friends, anchored and as a
// dialog) and the group's member column: both themes, three languages, two
// text sizes.
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/members/member_list.h"
#include "ui/shell/header/desktop_friends_header.h"
#include "ui/social/friends_page.h"
#include "ui/social/new_group.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Renders social widgets in plain windows and saves a picture for each data row. Each test calls
// start(), which brings up the service and state and seeds the account, relationships and
// presences; the test may then replace those lists. It builds a context for the row's theme,
// language and text size, puts the widgets in a gallery window, waits for exposure and a short
// pause, and saves a shot named after the row. The window is destroyed before the context its
// widgets were built with, and cleanup() stops the fixture last, because the context points at its
// state.
class SocialGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled by start(). Its userId is the signed-in user and also a member in groupMembers().
    FakeSeededAccount _account;

    // Called by the tests themselves after they fetch their row. It seeds three friends, one
    // incoming and one outgoing request and one blocked user, so that the tabs have somebody to
    // list.
    void start()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}});
        PlimorState &state = *_fixture.state;
        // The username is the name in lower case and the display name keeps it as written: "Bruno"
        // gives "bruno" and "Bruno".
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
        // The friends differ in presence: 601 is online with an activity, 602 is idle with a
        // status text, and 603 gets no entry.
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
        // Six pairs, two themes, three languages and two text sizes make 72 rows. std::pair turns
        // each literal into a const char pointer, so names of different lengths fit one list.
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
        // "blocked-empty" is not a tab but a marker: the seeded people are removed and the real
        // tab name takes its place. The picture is then named friends-blocked, which no other row
        // uses.
        if (tab == u"blocked-empty") {
            state.directMessages().replaceRelationships(JsonList());
            tab = u"blocked"_s;
        }
        state.notifications().pickFriendsTab(tab);
        state.notifications().askPendingFriends();
        // The row's tab is picked again after askPendingFriends(), so that it is the last choice
        // made. For the pending row the ask itself stands last.
        if (tab != u"pending")
            state.notifications().pickFriendsTab(tab);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, &state);
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 560), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        // Without margins or spacing the header and the page touch; the page's stretch gives it
        // the height the header leaves of the 560.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new DesktopFriendsHeader(*context));
        column->addWidget(new FriendsPage(*context), 1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(150);
        // The width is part of the name because the "all" tab is shot at both 1100 and 759;
        // without it one picture would overwrite the other.
        QVERIFY(saveGalleryShot(window.get(), u"friends-"_s + tab + u'-' + QString::number(width) + u'-' +
                                                  gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }

    // addGalleryRows() has to supply the dark, language and large columns that the test fetches.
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
        // The picker is built directly and laid out like any widget, with a callback that does
        // nothing. groupMany() is where it is opened through newGroup().
        column->addWidget(new detail::GroupDialog(*context, true, [] {}));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        QVERIFY(saveGalleryShot(window.get(), u"group-picker-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }

    // Twenty friends, past what the picker once stacked without a scroll:
    // anchored to its control on a wide window, a dialog on a narrower one.
    void groupMany_data()
    {
        QTest::addColumn<bool>("anchored");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // 24 rows: two ways of opening, two themes, three languages and two text sizes.
        for (bool anchored : {true, false})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", anchored ? "anchored" : "dialog", dark ? "dark" : "light",
                                      language, large ? "large" : "normal")
                            << anchored << dark << QString::fromLatin1(language) << large;
    }
    void groupMany()
    {
        QFETCH(bool, anchored);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        JsonList friends;
        for (int index = 0; index < 20; ++index)
            friends.append(JsonMap{{u"type"_s, u"friend"_s},
                                   {u"user"_s, JsonMap{{u"id"_s, QString::number(700 + index)},
                                                       {u"username"_s, u"friend%1"_s.arg(index + 1)}}}});
        // Replaces the friends from start(). The new ones have ids 700 to 719, usernames friend1
        // to friend20 and no display name.
        _fixture.state->directMessages().replaceRelationships(friends);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(
            galleryWindow(anchored ? QSize(1100, 800) : QSize(760, 640), context->theme().scaffoldBackground));
        // Stands in for the control that opens the picker, near the top right: x is 1040 in the
        // wide window and 700 in the other. Made before show(), it is shown together with its
        // window.
        auto *anchor = new QWidget(window.get());
        anchor->setGeometry(window->width() - 60, 10, 40, 40);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Kept in a local and not awaited, as the test has to look at the picker while it is open.
        QCoro::Task<> opening = newGroup(anchor, context.get());
        detail::GroupDialog *dialog = nullptr;
        // The lookup is inside the retried condition, so each try searches again and dialog ends
        // up as the picker that was found visible.
        QTRY_VERIFY((dialog = window->findChild<detail::GroupDialog *>()) && dialog->isVisible());
        QTest::qWait(400);
        QList<QCheckBox *> boxes = dialog->findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 20);
        // findChildren() follows the object tree, not the screen. y() is relative to the parent,
        // so sorting by it, and the overlap check below, need the boxes to share one.
        std::sort(boxes.begin(), boxes.end(), [](QCheckBox *a, QCheckBox *b) { return a->y() < b->y(); });
        // Each row keeps its height and its own place.
        for (int index = 0; index < boxes.size(); ++index) {
            QVERIFY2(boxes.at(index)->height() >= boxes.at(index)->minimumHeight(),
                     qPrintable(boxes.at(index)->text()));
            // QRect's bottom() is the last row of pixels inside: a box at 0 with height 40 has
            // bottom 39, and the next one at 40 passes.
            if (index > 0)
                QVERIFY2(boxes.at(index)->y() >= boxes.at(index - 1)->geometry().bottom(),
                         qPrintable(boxes.at(index)->text()));
        }
        // The whole picker is in the window, and a scroll reaches the last
        // friend.
        QVERIFY(window->rect().contains(QRect(dialog->mapTo(window.get(), QPoint(0, 0)), dialog->size())));
        QScrollArea *scroll = nullptr;
        // Climbs from the last box to the nearest scroll area and stops at the dialog, so one that
        // merely surrounds the picker does not count.
        for (QWidget *up = boxes.last()->parentWidget(); up && up != dialog && !scroll; up = up->parentWidget())
            scroll = qobject_cast<QScrollArea *>(up);
        QVERIFY(scroll);
        scroll->ensureWidgetVisible(boxes.last(), 0, 0);
        // Compared in the viewport's own coordinates: the whole box must fit, not just a part of
        // it.
        QVERIFY(scroll->viewport()->rect().contains(
            QRect(boxes.last()->mapTo(scroll->viewport(), QPoint(0, 0)), boxes.last()->size())));
        // Back to the top, so the picture starts with the first friend.
        scroll->verticalScrollBar()->setValue(0);
        if (!anchored) {
            // The dialog's page paints its own ground under the picker.
            DialogRoute *route = DialogRoute::current(window.get());
            QVERIFY(route && route->page());
            QImage alone(route->page()->size(), QImage::Format_ARGB32_Premultiplied);
            alone.fill(Qt::transparent);
            // The flags leave out DrawChildren, so the picker is not painted. The image starts
            // transparent, and the colour at its centre can only come from the page itself.
            route->page()->render(&alone, QPoint(), QRegion(), QWidget::DrawWindowBackground);
            QCOMPARE(alone.pixelColor(alone.width() / 2, alone.height() / 2), context->theme().dialog.color);
        }
        QVERIFY(saveGalleryShot(window.get(), u"group-many-"_s + (anchored ? u"anchored-"_s : u"dialog-"_s) +
                                                  gallerySuffix(dark, language, large)));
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
        // With no guild open, the members set below are shown as a group's.
        state.navigation().setGuild(std::nullopt);
        JsonList members;
        // The first letters are lower case, capital and accented, and one entry is the signed-in
        // user, so the picture shows how the column treats each.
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
        // The stretch takes the spare width and pushes the member column to the right edge.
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
