// The chat page as a person meets it: a channel's history, an empty
// channel, an invite under a message, a window around an old message, a failed send and a
// conversation that takes no messages; desktop and phone, both
// brightnesses, three languages and two text sizes. Saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/demo_service/demo_seed.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/chat_page.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_field.h"
#include "ui/invites/invite_card.h"
#include "ui/kit/page/lazy_rows.h"

#include <QDir>
#include <QLayout>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class ChatPageGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    DemoSeed _seed;
    QString _bench;
    QString _quiet;
    QString _invites;
    QString _firstBenchMessage;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    void open(const QString &channelId, std::optional<QString> around = std::nullopt)
    {
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId), around));
        state().notifyListeners();
    }

    // A page filling a window of the layout's width, settled.
    std::unique_ptr<QWidget> page(PlimorContext &context, bool phone)
    {
        auto window = std::make_unique<QWidget>();
        window->resize(phone ? 390 : 1100, phone ? 760 : 700);
        auto *made = new ChatPage(context, false, window.get());
        made->setObjectName(u"gallery-page"_s);
        made->resize(window->size());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        spinUntil([&] { return made->findChild<ChatHistory *>() != nullptr; });
        QTest::qWait(30);
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start(true, true));
        _seed = seedDemo(service(), u"demo-password-1"_s);
        const QString workshop = _seed.account.guildIds.at(1);
        _quiet = string(service().records().addChannel(workshop, u"quiet-corner"_s)[u"id"]);
        // A message carrying an invite to a server with a banner.
        _invites = string(service().records().addChannel(workshop, u"invites-corner"_s)[u"id"]);
        JsonMap invite = service().records().addMessage(_invites, _seed.account.userId, u"Join us here"_s);
        invite.insert(u"invite"_s, JsonMap{{u"code"_s, u"owls"_s},
                                           {u"guild"_s, JsonMap{{u"id"_s, u"900"_s},
                                                                {u"name"_s, u"Night Owls"_s},
                                                                {u"banner_url"_s, u"https://cdn.invalid/banner.png"_s},
                                                                {u"member_count"_s, 1280},
                                                                {u"online_count"_s, 312}}}});
        const FakeSession session = service().signIn(_seed.account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(_fixture.waitForReady());
        for (const JsonMap &channel : service().records().channels)
            if (string(channel[u"name"]) == u"benchwork")
                _bench = string(channel[u"id"]);
        QVERIFY(!_bench.isEmpty());
        _firstBenchMessage = string(service().records().messages.value(_bench).constFirst()[u"id"]);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void chatPage_data() { addGalleryRows(); }
    void chatPage()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QString suffix = gallerySuffix(dark, language, large);
        for (const bool phone : {false, true}) {
            const QString layout = phone ? u"phone-"_s : u"desktop-"_s;

            // With the member list asked for: a narrow page lists them in
            // the channel's information, and no empty column takes the
            // conversation's room.
            state().navigation().setMembersOpen(true);
            open(_bench);
            std::unique_ptr<QWidget> window = page(context, phone);
            QVERIFY(window);
            for (const QWidget *column : window->findChildren<QWidget *>(u"chat-member-list"_s))
                QVERIFY2(!phone || !column->isVisible() || column->width() == 0,
                         qPrintable(u"an empty member column %1 px wide"_s.arg(column->width())));
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-history-"_s + layout + suffix));

            open(_quiet);
            window = page(context, phone);
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-empty-"_s + layout + suffix));

            // An invite's card is as tall as its own width needs: a height
            // measured at the column's width spreads its rows apart.
            window.reset();
            open(_invites);
            window = page(context, phone);
            InviteCard *card = nullptr;
            const auto shownCard = [&] { return (card = window->findChild<InviteCard *>()) && card->isVisible(); };
            QVERIFY(spinUntil(shownCard));
            QTest::qWait(100);
            // The history may have made its rows anew meanwhile, the card
            // with them.
            QVERIFY(spinUntil(shownCard));
            // Every part of the message is as tall as its own width needs;
            // a card measured at the column's width would lend the rest to
            // the header and the text, gaps a person sees.
            for (QWidget *part : card->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!part->isVisible())
                    continue;
                const int needed =
                    part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->sizeHint().height();
                QVERIFY2(part->height() <= needed,
                         qPrintable(u"%1 %2 tall, needs %3"_s.arg(part->objectName()).arg(part->height()).arg(needed)));
            }
            QLayoutItem *first = card->layout()->itemAt(0);
            QWidget *surface = first ? first->widget() : nullptr;
            QVERIFY(surface);
            QCOMPARE(surface->height(), surface->heightForWidth(surface->width()));
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-invite-"_s + layout + suffix));

            // One history at a time, as in the program: the page still open
            // would take the jump for itself.
            window.reset();
            open(_bench, _firstBenchMessage);
            window = page(context, phone);
            auto *history = window->findChild<ChatHistory *>();
            QVERIFY(spinUntil([&] { return history->rows()->liveRowFor(_firstBenchMessage) != nullptr; }));
            QTest::qWait(30);
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-context-"_s + layout + suffix));

            open(_bench);
            window = page(context, phone);
            auto *composer = window->findChild<Composer *>();
            service().enqueue("POST", u"/channels/%1/messages"_s.arg(_bench),
                              FakeReply::error(500, u"server_error"_s, u"Broken"_s));
            QTest::keyClicks(composer->field(), u"Be right there"_s);
            QTest::keyClick(composer->field(), Qt::Key_Return);
            QVERIFY(spinUntil([&] { return composer->failedDraft().has_value() && !composer->sending(); }));
            QTest::qWait(30);
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-failed-"_s + layout + suffix));

            // The conversation refuses messages: the notice stands in for
            // the composer once a send has learnt so.
            const QString dm = _seed.account.dmId;
            open(dm);
            window = page(context, phone);
            composer = window->findChild<Composer *>();
            if (!composer->privacyNotice()) {
                service().enqueue("POST", u"/channels/%1/messages"_s.arg(dm),
                                  FakeReply::error(403, u"dm_blocked"_s, u"Blocked"_s));
                service().enqueue("GET", u"/channels/%1"_s.arg(dm),
                                  FakeReply::json(JsonMap{{u"id"_s, dm},
                                                          {u"type"_s, u"dm"_s},
                                                          {u"can_send"_s, false},
                                                          {u"dm_send_code"_s, u"dm_blocked"_s}}));
                QTest::keyClicks(composer->field(), u"Still on for Friday?"_s);
                QTest::keyClick(composer->field(), Qt::Key_Return);
            }
            QVERIFY(spinUntil([&] {
                composer = window->findChild<Composer *>();
                return composer && composer->privacyNotice() && !composer->sending();
            }));
            QTest::qWait(30);
            QVERIFY(saveGalleryShot(window.get(), u"chat-page-privacy-"_s + layout + suffix));
            state().chat().textDrafts().clear();
        }
    }
};

PLIMOR_UI_TEST_MAIN(ChatPageGalleryTest)
#include "tst_chat_page_gallery.moc"
