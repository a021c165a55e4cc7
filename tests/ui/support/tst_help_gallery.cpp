// Pictures of help: the hero over the article list, an article, the ticket
// list, the new-ticket form and a ticket's conversation with a file waiting
// to go, and that conversation as its dialog opens it; both themes, three languages, two text sizes, narrow where the
// page has a narrow form.
#include "state/plimor_state.h"
#include "support/demo_service/demo_social_pages.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/support/help_page.h"
#include "ui/support/ticket_conversation.h"

#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Renders the help page, ticket form and ticket conversation to image files from seeded demo data.
// Unlike a fixture local to a test, the one here is a member: each test body starts it and cleanup
// stops it after the row, so the window and context have to be gone by the end of the body. One
// test puts a view straight into a window at a chosen width, and the other opens the conversation
// as a dialog and also checks the background its page paints.
class HelpGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Assigned anew for each row in start(), since each row seeds a newly started service.
    FakeSeededAccount _account;
    // Lives as long as the test object, so the attached picture's path stays valid while a
    // conversation uses it; later rows overwrite the same file.
    QTemporaryDir _files;

    // The order matters: the service has to run before it can be seeded, the demo pages are filled
    // in for the seeded account, and the sign-in uses that account's id.
    void start()
    {
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        seedDemoSocialPages(*_fixture.service, _account);
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}, {u"email"_s, u"ana@example.com"_s}});
    }

    // Returns a widget without a parent; the caller's layout hands it to the window, which then
    // owns it. A name that matches none of the tests falls through to the conversation.
    QWidget *viewFor(const QString &view, PlimorContext &context)
    {
        if (view == u"hero" || view == u"article" || view == u"tickets") {
            auto *page = new HelpPage(context);
            if (view == u"article")
                page->selectArticle(u"microphone-cuts-out"_s);
            else if (view == u"tickets")
                page->setTicketView(true);
            return page;
        }
        if (view == u"ticket-dialog")
            return new TicketDialog(context, [] {});
        JsonMap ticket{{u"id"_s, u"ticket-demo-1"_s},
                       {u"subject"_s, u"My microphone cuts out in voice rooms"_s},
                       {u"status"_s, u"respondida"_s}};
        auto *conversation = new TicketConversation(context, ticket, [] {});
        // A plain coloured picture is written to disk because the conversation attaches files by
        // path. The attach is awaited, so the waiting file is in place before the widget is shown.
        QImage picture(200, 120, QImage::Format_RGB32);
        picture.fill(QColor(0x88, 0x44, 0x22));
        const QString path = _files.filePath(u"voice-settings.png"_s);
        picture.save(path);
        await(conversation->attachFile(path));
        return conversation;
    }

private Q_SLOTS:
    void cleanup() { _fixture.stop(); }

    void help_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        // Six view and width pairs times two themes, three languages and two text sizes make 72
        // rows. "hero" appears at 1000 and 420, so the width has to be part of the row name, as in
        // "hero-420-dark-en-normal".
        for (const auto &[view, width] :
             {std::pair("hero", 1000), std::pair("hero", 420), std::pair("article", 1000), std::pair("tickets", 1000),
              std::pair("ticket-dialog", 560), std::pair("conversation", 620)})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%d-%s-%s-%s", view, width, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << QString::fromLatin1(view) << width << dark << QString::fromLatin1(language) << large;
    }
    void help()
    {
        QFETCH(QString, view);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Called from the body and not from init, so the fixture starts once the row's values have
        // been fetched.
        start();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        // These two views appear inside a dialog in use, so they get the raised surface colour and
        // a lower window, 620 instead of 760.
        const bool card = view == u"ticket-dialog" || view == u"conversation";
        std::unique_ptr<QWidget> window(galleryWindow(
            QSize(width, card ? 620 : 760), card ? context->surfaces().raised : context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        // The form stands at its own height in its card, as in the dialog.
        const bool form = view == u"ticket-dialog";
        column->setContentsMargins(form ? QMargins(24, 24, 24, 24) : QMargins());
        // A stretch of 0 followed by an empty stretch keeps the form at its natural height; with 1
        // the other views fill the whole window.
        column->addWidget(viewFor(view, *context), form ? 0 : 1);
        if (form)
            column->addStretch(1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The articles, tickets and messages come from the double.
        QTest::qWait(400);
        // The width is in the file name too, otherwise the narrow hero picture would overwrite the
        // wide one.
        QVERIFY(saveGalleryShot(window.get(), u"help-"_s + view + u'-' + QString::number(width) + u'-' +
                                                  gallerySuffix(dark, language, large)));
        // The window goes before the context its widgets refer to, and both go before cleanup
        // stops the fixture behind them.
        window.reset();
        context.reset();
    }
    // The conversation as it opens, a dialog over the window: its page
    // paints its own ground.
    void conversationDialog_data() { addGalleryRows(); }
    void conversationDialog()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        start();
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(900, 700), context->theme().scaffoldBackground));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const JsonMap ticket{{u"id"_s, u"ticket-demo-1"_s},
                             {u"subject"_s, u"My microphone cuts out in voice rooms"_s},
                             {u"status"_s, u"respondida"_s}};
        // The task stays in a local while the dialog is open; the test does not wait for it to
        // finish but polls the window for the result.
        QCoro::Task<> opening = ticketConversation(window.get(), context.get(), ticket);
        // Both conditions are polled together, since the conversation must exist and the route
        // must be current before its page can be taken.
        QTRY_VERIFY(window->findChild<TicketConversation *>() && DialogRoute::current(window.get()));
        QTest::qWait(400);
        QWidget *page = DialogRoute::current(window.get())->page();
        QVERIFY(page);
        // The image needs an alpha channel and a transparent start, so that a page painting no
        // background leaves a centre pixel that cannot equal the dialog colour.
        QImage alone(page->size(), QImage::Format_ARGB32_Premultiplied);
        alone.fill(Qt::transparent);
        // Only the background flag is passed, without the one for children, so messages or fields
        // over the centre cannot hide what the page itself paints.
        page->render(&alone, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        QCOMPARE(alone.pixelColor(alone.width() / 2, alone.height() / 2), context->theme().dialog.color);
        QVERIFY(saveGalleryShot(window.get(), u"help-conversation-dialog-"_s + gallerySuffix(dark, language, large)));
        window.reset();
        context.reset();
    }
};

PLIMOR_UI_TEST_MAIN(HelpGalleryTest)
#include "tst_help_gallery.moc"
