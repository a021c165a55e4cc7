// The account's own pages in the real window: a message found from the
// channel header's search box and opened in its conversation, the inbox
// under the window bar read and cleared, help with an article rated and a
// ticket filed and answered with a picture, the family page as the demo
// teen's guardian, and a legal document from the safety page.

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/journey/journey.h"

#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QUrl>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Drives one signed-in session through slots that Qt Test runs in the order they stand here. They
// share `_journey`, so a slot begins with the window, the fake service's data and its request log
// as the earlier ones left them; the ticket reply, for one, needs the conversation the help slot
// leaves open. Input goes through the window, and its effect is then read from the widgets, from
// the navigation state or from the requests the service recorded. Effects that arrive later are
// waited for by polling, with time limits scaled by `Journey::scaled`.
class SocialJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    // Several widgets may carry one object name, hidden ones among them, so this polls until a
    // visible one turns up and returns the first. It gives null once the time is up and fails
    // nothing itself: the caller has to check. The pointer isn't owned and may go stale when a
    // page is rebuilt, so look the widget up again after such a change.
    QWidget *named(const QString &objectName)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *widget : _journey.window().findChildren<QWidget *>(objectName))
                    if (widget->isVisible()) {
                        found = widget;
                        return true;
                    }
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs));
        return found;
    }
    // Looked up without waiting, unlike `named`, so the window must already have its sidebar.
    QWidget *sidebar() { return _journey.window().findChild<QWidget *>(u"ChannelSidebar"_s); }
    // Waits for the route only. The page's content may still be loading, which is why callers go
    // on to wait for a text or a widget.
    bool onPage(const QString &page)
    {
        return QTest::qWaitFor([&] { return _journey.state().navigation().page() == page; },
                               Journey::scaled(Journey::defaultTimeoutMs));
    }

private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the slots below, so they can count on being
    // signed in.
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void searchAndJumpToAMessage()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s));
        // Kept to the sidebar so that the same word elsewhere in the window isn't taken for the
        // channel.
        QVERIFY(_journey.click(u"general"_s, sidebar()));
        QVERIFY(_journey.click(named(u"channel-search"_s)));
        QVERIFY(onPage(u"search"_s));
        // The query field has the keys as the page opens.
        QVERIFY(_journey.type(u"meetup"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        // One result is counted in the singular.
        QVERIFY(_journey.waitForText(u"1 of 1 result"_s));
        _journey.picture(u"search-results"_s);
        // The result's card opens it, wherever it is clicked.
        QWidget *card = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Both kinds of name share the first prefix, so the second test is needed:
                // "search-message-open-7" passes the first and is turned away by the second, while
                // "search-message-7" passes both.
                for (QWidget *widget : named(u"search-page"_s)->findChildren<QWidget *>())
                    if (widget->objectName().startsWith(u"search-message-") &&
                        !widget->objectName().startsWith(u"search-message-open-") && widget->isVisible()) {
                        card = widget;
                        return true;
                    }
                return false;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(_journey.click(card));
        QVERIFY(onPage(u"chat"_s));
        // The route changes before the message need be on screen, so its text is waited for
        // separately.
        QVERIFY(_journey.waitForText(u"The server meetup moves to"_s));
        _journey.picture(u"search-jumped"_s);
    }

    void openAMentionFromTheInbox()
    {
        QVERIFY(_journey.click(u"Inbox"_s));
        QWidget *popover = named(u"inbox-popover"_s);
        QVERIFY(popover);
        QVERIFY(_journey.click(u"Mentions"_s, popover));
        QWidget *list = named(u"inbox-list-mentions-0"_s);
        QVERIFY(list);
        QWidget *row = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The rows are fetched afresh on each poll, and `row` goes back to null when there
                // are none, so a row seen on an earlier poll is never kept by mistake.
                const QList<QWidget *> rows = list->findChildren<QWidget *>(u"inbox-row-content"_s);
                row = rows.isEmpty() ? nullptr : rows.first();
                return row && row->isVisible();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        QVERIFY(_journey.click(row));
        QVERIFY(onPage(u"chat"_s));
        // The conversation opens behind the inbox, which stays for the next
        // entry until it is closed.
        QTest::qWait(200);
        // The same pointer as before the click, so this shows that the popover itself stayed open,
        // not that another was opened in its place.
        QVERIFY(popover->isVisible());
        QVERIFY(_journey.press(Qt::Key_Escape));
        // This button stands in the popover, so its going shows the popover closed. The next slot
        // opens the inbox again from there.
        QVERIFY(_journey.waitUntilGone(u"Mark all read"_s));
    }

    void readAndClearTheInbox()
    {
        QVERIFY(_journey.click(u"Inbox"_s));
        QWidget *popover = named(u"inbox-popover"_s);
        QVERIFY(popover);
        QVERIFY(_journey.click(u"Mentions"_s, popover));
        QWidget *list = named(u"inbox-list-mentions-0"_s);
        QVERIFY(list);
        // The mention reads as the conversation shows it, not as its markup.
        QVERIFY(_journey.find(u"@Ana the new map is up"_s, popover));
        _journey.picture(u"inbox-mentions"_s);
        // Counted before the press, so requests from earlier don't matter: with 0 before, the wait
        // ends at 1.
        const int reads = int(_journey.service().requestsTo("POST", u"/inbox/read-all"_s).size());
        QVERIFY(_journey.click(u"Mark all read"_s, popover));
        QVERIFY(QTest::qWaitFor(
            [&] { return _journey.service().requestsTo("POST", u"/inbox/read-all"_s).size() == reads + 1; },
            Journey::scaled(Journey::defaultTimeoutMs)));
        // The list was named with a 0 before the press; finding it with a 1 shows that the popover
        // changed too, not only that the request went out.
        QVERIFY(named(u"inbox-list-mentions-1"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
    }

    void helpArticleAndATicket()
    {
        // The wide window keeps help in its bar, beside the inbox.
        QVERIFY(_journey.click(named(u"window-bar-help"_s)));
        QVERIFY(onPage(u"help"_s));
        QVERIFY(_journey.waitForText(u"How can we help?"_s));
        QVERIFY(_journey.click(u"My microphone cuts out"_s));
        QVERIFY(_journey.waitForText(u"Automatic gain"_s));
        // The article's picture stands between its steps, so the answer is
        // further down.
        QVERIFY(_journey.scrollTo(u"Yes"_s, named(u"help-article"_s)));
        QVERIFY(_journey.click(named(u"help-yes"_s)));
        // Compared with 1 and not with an earlier count, so no slot before this one may rate the
        // same article.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return _journey.service().requestsTo("POST", u"/help/articles/microphone-cuts-out/feedback"_s).size() ==
                       1;
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        _journey.picture(u"help-article"_s);

        QVERIFY(_journey.scrollTo(u"New ticket"_s, named(u"help-page"_s)));
        QVERIFY(_journey.click(named(u"help-submit-request"_s)));
        QVERIFY(_journey.click(named(u"ticket-subject"_s)));
        QVERIFY(_journey.type(u"Noise in my stream"_s));
        QVERIFY(_journey.click(named(u"ticket-message"_s)));
        QVERIFY(_journey.type(u"There is a hum behind my voice."_s));
        QVERIFY(_journey.click(named(u"ticket-send"_s)));
        // Once the typed message has left the screen the form has been sent, so the requests can
        // be counted below without another wait.
        QVERIFY(_journey.waitUntilGone(u"There is a hum behind my voice."_s));
        QCOMPARE(_journey.service().requestsTo("POST", u"/help/tickets"_s).size(), 1);

        QVERIFY(_journey.click(u"My tickets"_s));
        QVERIFY(_journey.waitForText(u"Noise in my stream"_s));
        // Opens the demo account's older ticket, not the one just filed. The next slot attaches
        // its picture in this conversation.
        QVERIFY(_journey.click(u"My microphone cuts out in voice rooms"_s));
        QVERIFY(_journey.waitForText(u"automatic gain"_s));
        _journey.picture(u"ticket-conversation"_s);
    }

    void answerATicketWithAPicture()
    {
        // A photo that says where it was taken, in its comment.
        QImage photo(400, 300, QImage::Format_RGB32);
        photo.fill(QColor(0x33, 0x88, 0x55));
        photo.setText(u"Description"_s, u"taken at Rua das Flores 12"_s);
        const QString path = _journey.makePicture(u"hum.jpg"_s);
        QVERIFY(photo.save(path, "JPEG"));
        {
            // Reads the file back to prove that the place really was written. Without this, its
            // absence from the request further down would prove nothing. The block closes the file
            // before it is picked.
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY(written.readAll().contains("Rua das Flores"));
        }
        const QString messages = u"/help/tickets/ticket-demo-1/messages"_s;
        QVERIFY(_journey.click(named(u"ticket-attach"_s)));
        QVERIFY(_journey.pickFile(path));
        QVERIFY(_journey.waitForText(u"hum.jpg"_s));
        _journey.picture(u"ticket-pending-file"_s);
        QVERIFY(_journey.click(named(u"ticket-reply"_s)));
        QVERIFY(_journey.type(u"Here is my setup"_s));
        QVERIFY(_journey.click(named(u"ticket-send-reply"_s)));
        QVERIFY(QTest::qWaitFor([&] { return _journey.service().requestsTo("POST", messages).size() == 1; },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        const QByteArray sent = _journey.service().requestsTo("POST", messages).first().body;
        // The file's name shows that the picture is in this body, which gives the next check its
        // meaning: the upload went out, but without the comment.
        QVERIFY(sent.contains("hum.jpg"));
        QVERIFY(!sent.contains("Rua das Flores"));
        QVERIFY(_journey.waitUntilGone(u"Here is my setup"_s, Journey::defaultTimeoutMs) ||
                _journey.waitForText(u"Here is my setup"_s));

        // Queued only after the first reply's request was recorded, so the error meets the second
        // reply.
        _journey.service().enqueue("POST", messages, FakeReply::error(500, u"server_error"_s, u"Down"_s));
        QVERIFY(_journey.click(named(u"ticket-reply"_s)));
        QVERIFY(_journey.type(u"Any news?"_s));
        QVERIFY(_journey.click(named(u"ticket-send-reply"_s)));
        QVERIFY(_journey.waitForText(u"Something went wrong. Try again."_s));
        auto *reply = qobject_cast<QPlainTextEdit *>(named(u"ticket-reply"_s));
        QVERIFY(reply);
        // Compared whole: the refused text is still there to send again, and nothing of the first
        // reply was left in front of it.
        QCOMPARE(reply->toPlainText(), u"Any news?"_s);
        _journey.picture(u"ticket-refused"_s);
        QVERIFY(_journey.click(named(u"ticket-close"_s)));
    }

    void familyAsTheGuardian()
    {
        // No menu leads to the family page until the settings page takes
        // its sections in; the page's own route does.
        _journey.state().navigation().open(u"family"_s);
        QVERIFY(onPage(u"family"_s));
        QVERIFY(_journey.waitForText(u"Lia"_s));
        // The code is typed with no further click, so this press has to leave the keys in the
        // code's field.
        QVERIFY(_journey.click(named(u"family-link-teenager"_s)));
        QVERIFY(_journey.type(u"ABCD-EFGH"_s));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"That code is not valid."_s));
        _journey.picture(u"family-mistyped-code"_s);

        QWidget *controls = named(u"family-controls"_s);
        QVERIFY(controls);
        // The baseline for the wait below, which ends when exactly one more save has been
        // recorded.
        const int saves = int(_journey.service().records().familyControlsPuts.size());
        QVERIFY(_journey.scrollTo(u"Live video allowed"_s, controls));
        QVERIFY(_journey.click(u"Live video allowed"_s, controls));
        // The card's own "Save": the spending caps above it save only the caps.
        QWidget *actions = named(u"family-controls-actions"_s);
        QVERIFY(actions);
        QVERIFY(_journey.scrollTo(u"Save"_s, actions));
        QVERIFY(_journey.click(u"Save"_s, actions));
        QVERIFY(QTest::qWaitFor([&] { return _journey.service().records().familyControlsPuts.size() == saves + 1; },
                                Journey::scaled(Journey::defaultTimeoutMs)));
        // One press has to end in true, so this relies on the switch being off when the page
        // opens.
        QVERIFY(_journey.service().records().familyControlsPuts.last()[u"live_allowed"_s].isTrue());
        _journey.picture(u"family-controls-saved"_s);
    }

    void legalDocumentFromSafety()
    {
        // As with the family page, the safety page has its route only.
        _journey.state().navigation().open(u"safety"_s);
        QVERIFY(onPage(u"safety"_s));
        QVERIFY(_journey.click(u"Terms"_s, named(u"safety-documents"_s)));
        // Any opened link ends this wait, and the checks below read the first one, so no earlier
        // slot may open a link.
        QVERIFY(
            QTest::qWaitFor([&] { return !_journey.opened().isEmpty(); }, Journey::scaled(Journey::defaultTimeoutMs)));
        QCOMPARE(_journey.openedLinks().first().scheme(), u"https"_s);
        QVERIFY(_journey.openedLinks().first().path().contains(u"terms"_s));
        _journey.picture(u"safety"_s);
    }
};

// The moc file is included below because a class with Q_OBJECT declared in a .cpp needs its
// generated code in the same translation unit.
PLIMOR_JOURNEY_MAIN(SocialJourneys)
#include "tst_journey_social.moc"
