// The invitations page in each of its states (the list, empty, the friend
// requests' tile, one invitation, one gone, a failed list) and the banner,
// in both brightnesses, three languages and two text sizes; saves each as a
// PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/servers/social_invitations_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/social_invitations_page.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// This id is used both to sign in and as the key of the invitations the fake holds, so the two
// must stay the same for the list to show any.
const QString galleryUserId = u"100"_s;
const QString galleryListPath = u"/users/@me/invitations"_s;

} // namespace

class SocialInvitationsGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    PlimorState &state() { return *_fixture.state; }
    SocialInvitationsState &invitations() { return state().socialInvitations(); }
    test::FakeService &service() { return *_fixture.service; }
    // Hands out a reference, so assigning to it or clearing it changes the records the fake
    // service holds for the signed-in account, not a copy of them.
    QList<JsonMap> &held() { return service().records().socialInvitations[galleryUserId]; }

    JsonMap invitation(const QString &id, const QString &kind, const QString &originKind, const QString &originName,
                       const QString &senderId, int days)
    {
        test::FakeRecords &records = service().records();
        // The expiry is counted from the fake records' own time, the same source for each
        // invitation. A days value of 2 gives a timestamp two days after records.now().
        return JsonMap{{u"id"_s, id},
                       {u"kind"_s, kind},
                       {u"origin"_s, JsonMap{{u"kind"_s, originKind}, {u"name"_s, originName}}},
                       {u"sender"_s, records.user(senderId).copy()},
                       {u"expires_at"_s, test::FakeRecords::timestamp(records.now().addDays(days))}};
    }
    void holdAll()
    {
        // One invitation for each origin kind used here. The contact has an empty origin name, and
        // the group's name is far longer than the others. The senders 201 to 204 must already be
        // in the records, which initTestCase sees to, and invite-1 is the one the detail picture
        // opens.
        held() = {invitation(u"invite-1"_s, u"invite"_s, u"guild"_s, u"Book club"_s, u"201"_s, 2),
                  invitation(u"invite-2"_s, u"invite"_s, u"group_dm"_s, u"Weekend hike to the waterfall and back"_s,
                             u"202"_s, 6),
                  invitation(u"contact-3"_s, u"contact"_s, u"relationship"_s, QString(), u"203"_s, 14),
                  invitation(u"invite-4"_s, u"invite"_s, u"team"_s, u"Design crew"_s, u"204"_s, 10)};
    }
    void friendRequests(int count)
    {
        // The list built here replaces the relationships as a whole, so a count of 0 clears what
        // an earlier picture set. A count of 2 gives incoming requests with the ids 300 and 301.
        JsonList relationships;
        for (int index = 0; index < count; ++index)
            relationships.append(JsonMap{{u"id"_s, QString::number(300 + index)}, {u"type"_s, u"incoming"_s}});
        state().directMessages().setRelationships(relationships);
    }
    // The state of one picture, reached as the page reaches it.
    void reach(const QString &mode)
    {
        // All pictures share one state and one service, so each starts by undoing the last one's
        // data. Without this the two requests of "pending" would still be there for "retry".
        friendRequests(0);
        held().clear();
        invitations().openSocialInvitations();
        // Back at the list, which reloads on its own: the picture's own
        // answer comes after.
        QVERIFY(test::spinUntil([&] { return !invitations().socialInvitationsLoading(); }));
        // Filled before the refresh below, which is what brings these four into the state. The
        // other modes go on with nothing held.
        if (mode == u"list" || mode == u"detail")
            holdAll();
        if (mode == u"pending") {
            friendRequests(2);
            // Queued only once the automatic reload is over, otherwise that reload could use up
            // the 404 meant for the refresh below.
            service().enqueue("GET", galleryListPath, test::FakeReply::error(404, u"not_found"_s, u"Unknown"_s));
        }
        if (mode == u"retry")
            service().armFault("GET", galleryListPath, test::FakeFault::Status500);
        // Awaited so that the list has settled before a single invitation is opened on top of it.
        test::await(invitations().refreshSocialInvitations());
        if (mode == u"detail")
            test::await(invitations().openSocialInvitation(u"invite-1"_s));
        // No invitation with the id invite-99 is ever held, so opening it gives the picture of one
        // that is gone.
        if (mode == u"unavailable")
            test::await(invitations().openSocialInvitation(u"invite-99"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the pictures, as none can be drawn without the
        // service.
        QVERIFY(_fixture.start());
        _fixture.signIn(galleryUserId);
        test::FakeRecords &records = service().records();
        records.addUser(u"201"_s, u"eva"_s);
        records.addUser(u"202"_s, u"felipe"_s);
        records.addUser(u"203"_s, u"gabi.rocha"_s);
        records.addUser(u"204"_s, u"bruno"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void page_data() { addGalleryRows(); }
    void page()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The six modes run on one context and one state, which is why reach has to reset both the
        // requests and the held invitations each time round.
        for (const QString &mode : {u"list"_s, u"empty"_s, u"pending"_s, u"retry"_s, u"detail"_s, u"unavailable"_s}) {
            reach(mode);
            // The window owns the page through its layout, so both are freed at the end of each
            // round, before the context they were built with.
            std::unique_ptr<QWidget> window(galleryWindow(QSize(760, 620), context.surfaces().base));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new SocialInvitationsPage(context));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QCoreApplication::processEvents();
            // The mode is part of the file name, so the six pictures of a row do not overwrite
            // each other, and it is also the message that tells which one failed.
            QVERIFY2(
                saveGalleryShot(window.get(), u"invitations-"_s + mode + u'-' + gallerySuffix(dark, language, large)),
                qPrintable(mode));
        }
    }

    void banner_data() { addGalleryRows(); }
    void banner()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The banner is put straight into the state and announced before the widget is built, so
        // the widget finds it in place from the start. No request to the service is involved.
        invitations().setSocialInvitationBanner(
            JsonMap{{u"invite_id"_s, u"invite-1"_s}, {u"author"_s, service().records().user(u"201"_s).copy()}});
        state().notifyListeners();
        std::unique_ptr<QWidget> window(galleryWindow(QSize(760, 80), context.surfaces().base));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *banner = new SocialInvitationBanner(context);
        column->addWidget(banner);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // As wide as a window's top: only the height follows the text.
        window->resize(760, banner->hasHeightForWidth() ? banner->heightForWidth(760) : banner->sizeHint().height());
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), u"invitation-banner-"_s + gallerySuffix(dark, language, large)));
        // The state outlives this row, so the banner is taken away again before the next row or
        // test uses it.
        invitations().dismissSocialInvitationBanner();
    }
};

PLIMOR_UI_TEST_MAIN(SocialInvitationsGalleryTest)
#include "tst_social_invitations_gallery.moc"
