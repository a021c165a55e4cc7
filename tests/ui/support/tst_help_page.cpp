// The help centre: article search and grouping, the ticket list, a new
// ticket, and a ticket's conversation with its attachment rules.
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/ui_test.h"
#include "ui/chat/markdown/markdown_document.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/safety/settle.h"
#include "ui/standing/state_window_test.h"
#include "ui/support/help_page.h"
#include "ui/support/ticket_conversation.h"

#include <QBuffer>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The one id the tests sign in with, file tickets under and expect back in a reply's
// expected_user_id part. Changing it in just one of these places would leave the seeded ticket out
// of the viewer's list.
const QString helpViewerId = u"1001"_s;

// Builds the bare record that groupedArticles reads. The summary may be left out and is then an
// empty string.
JsonMap article(const QString &slug, const QString &title, const QString &category, const QString &summary = {})
{
    return JsonMap{{u"slug"_s, slug}, {u"title"_s, title}, {u"category"_s, category}, {u"summary"_s, summary}};
}

// A JPEG carrying a comment that must not leave with it.
QByteArray jpegWithComment()
{
    // The picture is encoded first and the comment spliced into the finished bytes afterwards, so
    // the rest of the JPEG stays valid.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    const QByteArray secret = "GPS 38.7223 -9.1393 secret-place";
    QByteArray comment("\xFF\xFE", 2);
    // A JPEG segment's length counts its own two bytes but not the marker. The text has 32 bytes,
    // so the length is 34, written high byte first as 0x00 0x22.
    const int length = int(secret.size()) + 2;
    comment.append(char(length >> 8)).append(char(length & 0xFF)).append(secret);
    // Offset 2 is just behind the two-byte start-of-image marker, the earliest place where a
    // segment may stand.
    jpeg.insert(2, comment);
    return jpeg;
}

// The box the first picture of `text` takes when laid out at `width`.
QSizeF pictureBoxAt(const PlimorMarkdown &text, int width)
{
    // Called for the layout it causes, not for its result: the picture's format is read only after
    // the text has been laid out at this width.
    text.heightForWidth(width);
    const MarkdownDocument &document = text.document();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat image = fragment.fragment().charFormat().toImageFormat();
                return {image.width(), image.height()};
            }
    // Without a picture the size is Qt's invalid one, -1 by -1, so a wait for a given height goes
    // on instead of matching by chance.
    return {};
}

} // namespace

// Drives the help page, the new-ticket dialog and the ticket conversation against a fake service.
// Tests put records or files into the service, act on a widget parented to the shared window, then
// read the widget's state and the requests the service recorded. Qt Test runs init before and
// cleanup after each data row, so every row starts with a fresh window and sign-in, while the
// temporary directory lives as long as the test object.
class HelpPageTest : public test::StateWindowTest {
    Q_OBJECT

    QTemporaryDir _files;

    // Returns the path of a file that is complete on disk: the QFile closes, and so flushes, when
    // it goes out of scope. A name used before is overwritten, since opening for writing alone
    // truncates.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(_files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    // Files the ticket under the viewer before the view is built, because the view starts loading
    // its messages from the service. The view belongs to the window, so callers must not delete
    // it.
    TicketConversation *openTicket()
    {
        service().records().helpTickets[helpViewerId] = {
            JsonMap{{u"id"_s, u"t1"_s}, {u"subject"_s, u"Voice"_s}, {u"status"_s, u"aberta"_s}}};
        auto *view =
            new TicketConversation(*_context, JsonMap{{u"id"_s, u"t1"_s}, {u"subject"_s, u"Voice"_s}}, {}, _window);
        _window->show();
        // Waits until the loader has left both idle and loading. A load that failed ends the wait
        // too, so a test that needs messages has to check for them itself.
        test::spinUntil([view] {
            auto *loader = view->findChild<AsyncContent *>(u"ticket-messages-loader"_s);
            return loader && loader->phase() != AsyncContent::Phase::loading &&
                   loader->phase() != AsyncContent::Phase::idle;
        });
        return view;
    }

    // Reads the POSTs the service received for ticket t1, the id openTicket uses. A reply stopped
    // inside the view therefore does not appear here.
    QList<test::FakeRequest> replies() const
    {
        return _fixture.service->requestsTo("POST", u"/help/tickets/t1/messages"_s);
    }

    // Runs a task to its end and turns any exception into false. The task is passed to the inner
    // coroutine as a parameter, not captured, so it lives in the coroutine's own frame across
    // suspension.
    bool tried(QCoro::Task<> task)
    {
        bool failed = false;
        test::await([](QCoro::Task<> inner, bool *out) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                *out = true;
            }
        }(std::move(task), &failed));
        return !failed;
    }

private Q_SLOTS:
    // The window comes first, then the sign-in. If a check fails here, Qt Test skips the test
    // function for this row.
    void init()
    {
        QVERIFY(_files.isValid());
        QVERIFY(openWindow());
        _fixture.signIn(helpViewerId);
    }
    // Loaders must come to rest while the window still exists; closing it first would destroy them
    // with requests under way.
    void cleanup()
    {
        test::loadersSettled(_window);
        // Loaders a rebuild retired may still be waiting for their reply.
        QTest::qWait(250);
        closeWindow();
    }

    // The articles these rows search are a "My microphone is quiet", b "Change the e-mail" and c
    // "Refunds". Only a has a summary, "headset tips", so the row searching for "headset" fails if
    // summaries are ever searched.
    void searchLooksAtTitlesOnly_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("empty keeps all") << QString() << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("capitals find lower case") << u"MICRO"_s << QStringList{u"a"_s};
        QTest::newRow("a summary word finds nothing") << u"headset"_s << QStringList();
        QTest::newRow("spaces count") << u"the "_s << QStringList{u"b"_s};
    }
    void searchLooksAtTitlesOnly()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, kept);
        const QList<JsonMap> articles{article(u"a"_s, u"My microphone is quiet"_s, u"voice"_s, u"headset tips"_s),
                                      article(u"b"_s, u"Change the e-mail"_s, u"account"_s),
                                      article(u"c"_s, u"Refunds"_s, u"billing"_s)};
        // Flattens the groups into slugs in display order. As lists are compared, the order of the
        // groups counts as well as what they hold.
        QStringList found;
        for (const auto &[heading, group] : HelpPage::groupedArticles(*_context, articles, search))
            for (const JsonMap &entry : group)
                found << string(entry[u"slug"]);
        QCOMPARE(found, kept);
    }

    // Articles a and c have no category and b has one, so two groups are expected. The fallback
    // group comes first with two entries, because a, its first article, leads the list.
    void articlesWithoutACategoryStandUnderTheFallback()
    {
        const QList<JsonMap> articles{article(u"a"_s, u"One"_s, QString()), article(u"b"_s, u"Two"_s, u"voice"_s),
                                      article(u"c"_s, u"Three"_s, QString())};
        const auto groups = HelpPage::groupedArticles(*_context, articles, QString());
        const QString fallback = _context->t(u"serverOtherCategory"_s);
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.first().first, fallback);
        QCOMPARE(groups.first().second.size(), 2);
    }

    // The column "loads" says whether the target is accepted as a picture. Both scheme and host
    // count: https on the help host passes, also when written as a relative path, while http on
    // that same host does not.
    void articlePicturesStandInTheText_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("loads");
        const QString help = u"https://"_s + build::helpHost;
        QTest::newRow("help centre") << help + u"/media/step.png"_s << true;
        QTest::newRow("relative on the help centre") << u"/media/step.png"_s << true;
        QTest::newRow("plain http") << u"http://"_s + build::helpHost + u"/media/step.png"_s << false;
        QTest::newRow("another host") << u"https://pictures.example.com/step.png"_s << false;
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s << false;
    }
    void articlePicturesStandInTheText()
    {
        QFETCH(QString, target);
        QFETCH(bool, loads);
        // The pictures are switched on after the text is built and before its document is read,
        // since that call decides which targets become pictures.
        auto *text = new PlimorMarkdown(*_context, u"Before\n\n![Step one]("_s + target + u")\n\nAfter"_s,
                                        u"help:steps"_s, QString(), _window);
        showHelpPictures(*_context, text);
        const MarkdownDocument &document = text->document();
        QCOMPARE(document.pictures().size(), loads ? 1 : 0);
        const QString plain = document.toPlainText();
        // A refused picture reads as its alternative text, in its place.
        QCOMPARE(plain.contains(u"Step one"_s), !loads);
        // Qt's document holds one object replacement character where an inline image stands, which
        // gives the picture a position in the plain text. For a refused picture the index is -1,
        // and the order checks below are skipped.
        const qsizetype picture = plain.indexOf(QChar(QChar::ObjectReplacementCharacter));
        QCOMPARE(picture >= 0, loads);
        if (!loads)
            return;
        QVERIFY(plain.indexOf(u"Before"_s) < picture && picture < plain.indexOf(u"After"_s));
        // Far larger than an emoji, and never wider than the text.
        QVERIFY(text->heightForWidth(600) > 200);
        const QSizeF narrow = pictureBoxAt(*text, 300);
        // At 300 px the picture must shrink to fit, yet keep more than 200 px, so it still fills
        // most of the line.
        QVERIFY2(narrow.width() <= 300 && narrow.width() > 200, qPrintable(QString::number(narrow.width())));
    }

    void aLoadedPictureTakesItsOwnHeight()
    {
        QImage picture(480, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // The file is registered before the text asks for it. The address in the text is built
        // from the service's base URL, so the request ends up at this file.
        test::addFakeFile(service(), u"step.png"_s, png, "image/png");
        auto *column = new QVBoxLayout(_window);
        // Created without a parent: adding it to the window's layout hands it to the window.
        auto *text =
            new PlimorMarkdown(*_context, u"Before\n\n![Step](%1/files/step.png)\n\nAfter"_s.arg(service().baseUrl()),
                               u"help:load"_s, QString());
        showHelpPictures(*_context, text);
        column->addWidget(text);
        // The stretch takes the spare height, so the text's height comes from its content and can
        // fall when the picture arrives.
        column->addStretch();
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        const int before = text->height();
        // Once loaded, the picture's own 200 px replace the box's 360.
        QVERIFY(test::spinUntil([&] { return pictureBoxAt(*text, text->width()).height() == 200; }));
        // Going from 360 to 200 px frees 160. Asking for a drop of more than 100 proves the shrink
        // without pinning the exact layout.
        QVERIFY(test::spinUntil([&] { return text->height() < before - 100; }));
        // The widget must have taken the height its text now needs, with nothing left over from
        // the earlier layout.
        QCOMPARE(text->height(), text->heightForWidth(text->width()));
    }

    // The seeded ticket has an empty status and must still get its tile. The text for a status is
    // checked through the static helper: an empty status gives a dash, a known one the translation
    // under "adminState_" plus its name.
    void aTicketWithoutStatusShowsADash()
    {
        service().records().helpTickets[helpViewerId] = {
            JsonMap{{u"id"_s, u"t1"_s}, {u"subject"_s, u"Voice"_s}, {u"status"_s, u""_s}}};
        auto *page = new HelpPage(*_context, _window);
        page->resize(_window->size());
        _window->show();
        page->setTicketView(true);
        // isVisibleTo asks about the hero's own state relative to the page, so the answer does not
        // depend on whether the window is on screen yet.
        QVERIFY(!page->findChild<QWidget *>(u"help-hero"_s)->isVisibleTo(page));
        PlimorTile *tile = nullptr;
        QVERIFY(
            test::spinUntil([&] { return (tile = page->findChild<PlimorTile *>(u"help-ticket-t1"_s)) != nullptr; }));
        QCOMPARE(HelpPage::ticketStatusText(*_context, QString()), u"\u2014"_s);
        QCOMPARE(HelpPage::ticketStatusText(*_context, u"aplicada"_s), _context->t(u"adminState_aplicada"_s));
    }

    // The column "posts" is both the number of requests expected and, as 0 or 1, whether the
    // dialog closes.
    void aBlankTicketSendsNothingAndSaysWhy_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("posts");
        QTest::newRow("subject of spaces") << u"   "_s << u"Help"_s << 0;
        QTest::newRow("empty message") << u"Voice"_s << QString() << 0;
        QTest::newRow("both") << u"Voice"_s << u"It cuts out"_s << 1;
    }
    void aBlankTicketSendsNothingAndSaysWhy()
    {
        QFETCH(QString, subject);
        QFETCH(QString, message);
        QFETCH(int, posts);
        // Set by the dialog's callback. It must stay false when validation stops the send, or the
        // user would lose the form.
        bool closed = false;
        auto *form = new TicketDialog(
            *_context, [&closed] { closed = true; }, _window);
        _window->show();
        form->subject()->setText(subject);
        form->message()->setText(message);
        test::await(form->send());
        QCOMPARE(int(service().requestsTo("POST", u"/help/tickets"_s).size()), posts);
        QCOMPARE(closed, posts == 1);
        if (posts == 0) {
            // Picks the field that is at fault: spaces alone trim to nothing and point at the
            // subject, otherwise it is the message. That field must then report an error.
            PField *empty = subject.trimmed().isEmpty() ? form->subject() : form->message();
            QVERIFY(empty->validate().has_value());
        } else {
            const JsonMap sent = service().requestsTo("POST", u"/help/tickets"_s).first().json().toMap();
            // The test picks no category, so this is the one the dialog starts with.
            QCOMPARE(string(sent[u"category"]), u"account"_s);
        }
    }

    // A size of -1 means no file. The limit is 5 × 1024 × 1024 = 5,242,880 bytes and is inclusive,
    // so the last two rows stand one byte apart on either side of it.
    void aReplyGoesAsTextOrFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("sent");
        QTest::newRow("spaces alone") << u"   "_s << qint64(-1) << 0;
        QTest::newRow("text") << u" thanks "_s << qint64(-1) << 1;
        QTest::newRow("file with an empty body") << QString() << qint64(10) << 1;
        QTest::newRow("exactly five mebibytes") << QString() << qint64(5'242'880) << 1;
        QTest::newRow("one byte more") << QString() << qint64(5'242'881) << 0;
    }
    void aReplyGoesAsTextOrFile()
    {
        QFETCH(QString, text);
        QFETCH(qint64, fileSize);
        QFETCH(int, sent);
        TicketConversation *view = openTicket();
        view->replyField()->setPlainText(text);
        if (fileSize >= 0) {
            test::await(view->attachFile(writeFile(u"notes.bin"_s, QByteArray(fileSize, 'x'))));
            // Holds for the oversized file too: attaching accepts it, and the limit is applied on
            // sending.
            QVERIFY(view->pending());
        }
        const bool accepted = tried(view->send());
        QCOMPARE(int(replies().size()), sent);
        // Two kinds of refusal differ here. Spaces alone end quietly without an exception, while a
        // file over the limit makes send throw.
        QCOMPARE(accepted, !(fileSize > 5'242'880));
        if (sent) {
            const test::FakeRequest request = replies().first();
            if (fileSize < 0) {
                // A reply without a file goes as JSON with its text trimmed: " thanks " arrives as
                // "thanks".
                QCOMPARE(string(request.json().toMap()[u"body"]), text.trimmed());
            } else {
                QByteArray body;
                QByteArray expected;
                // Starts at -1, which no size can equal, so a form lacking the file part fails the
                // comparison below.
                qsizetype bytes = -1;
                for (const test::FakeFormPart &part : request.formParts()) {
                    if (part.name == "body")
                        body = part.body;
                    if (part.name == "expected_user_id")
                        expected = part.body;
                    if (part.name == "file")
                        bytes = part.body.size();
                }
                QCOMPARE(body, QByteArray());
                QCOMPARE(expected, helpViewerId.toUtf8());
                QCOMPARE(bytes, fileSize);
            }
            QVERIFY(!view->pending());
            // One successful reply reloads the conversation exactly once.
            QCOMPARE(view->reloadCounter(), 1);
        } else if (fileSize > 0) {
            // A file refused for its size stays attached; only a successful send clears it.
            QVERIFY(view->pending());
        }
    }

    void aSecondFileReplacesTheFirst()
    {
        TicketConversation *view = openTicket();
        test::await(view->attachFile(writeFile(u"first.log"_s, "one")));
        test::await(view->attachFile(writeFile(u"second.log"_s, "two")));
        QCOMPARE(view->pending()->name, u"second.log"_s);
        QCOMPARE(view->pending()->bytes, QByteArray("two"));
    }

    // The JPEG is named as a text file, so the cleaning has to go by the bytes and not by the
    // extension. The source is checked for the comment first, as its absence afterwards would
    // otherwise prove nothing.
    void aPictureLeavesWithoutMetadataWhateverItsName()
    {
        TicketConversation *view = openTicket();
        const QByteArray original = jpegWithComment();
        QVERIFY(original.contains("secret-place"));
        test::await(view->attachFile(writeFile(u"notes.txt"_s, original)));
        QVERIFY(view->pending());
        QVERIFY(!view->pending()->bytes.contains("secret-place"));
        // What is left must still decode, so dropping the metadata may not damage the picture.
        QVERIFY(!QImage::fromData(view->pending()->bytes).isNull());
    }

    void aPictureThatCannotBeCleanedIsRefused()
    {
        TicketConversation *view = openTicket();
        // The length is given because the header contains a zero byte, which would otherwise end
        // the string early. The bytes begin like a JPEG, but the filler after them is no picture.
        QByteArray broken("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
        broken.append(QByteArray(20, '\x01'));
        QVERIFY(!tried(view->attachFile(writeFile(u"photo.jpg"_s, broken))));
        QVERIFY(!view->pending());
    }

    // The view belongs to the account that opened it. After another one signs in, send must return
    // without an exception and without a request, so the text cannot go out under the wrong name.
    void anAccountSwitchEmptiesTheDialogAndSendsNothing()
    {
        TicketConversation *view = openTicket();
        view->replyField()->setPlainText(u"hello"_s);
        _fixture.signIn(u"2002"_s);
        state().notifyListeners();
        QVERIFY(!view->ownerSignedIn());
        test::await(view->send());
        QCOMPARE(replies().size(), 0);
    }

    // After a 500 the text is still there and sending is false again, so the user can try once
    // more.
    void aRefusedReplyKeepsTheText()
    {
        TicketConversation *view = openTicket();
        view->replyField()->setPlainText(u"hello"_s);
        service().armFault("POST", u"/help/tickets/{id}/messages"_s, test::FakeFault::Status500);
        QVERIFY(!tried(view->send()));
        QCOMPARE(view->replyField()->toPlainText(), u"hello"_s);
        QVERIFY(!view->sending());
    }
};

PLIMOR_UI_TEST_MAIN(HelpPageTest)
#include "tst_help_page.moc"
