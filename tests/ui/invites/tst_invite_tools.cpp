// The invite link and expiry rules, the settings' invite row with its
// revoke against the double, sharing that falls back to copying, and the QR
// picture as it is saved and read back.
#include "core/build_constants.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/rules/links.h"
#include "state/chat/direct_messages_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_list_item.h"
#include "ui/invites/invite_tools.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <ZXing/ReadBarcode.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Reads a picture's QR code back to its text with ZXing, so the tests compare what a scanner would
// find with the link that was asked for. A picture without a valid code gives a null string, which
// makes the comparison with a link fail.
QString decoded(QImage image)
{
    // The view below is told that each pixel is one brightness byte, so other formats must be
    // converted first. The image came in by value, so the caller's picture keeps its own format.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so image has to live until the read is done. The row
    // length is passed because QImage pads rows to four bytes: a row 510 pixels wide takes 512.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// A missing label and an empty one both read as empty here, so a test that must tell them apart
// has to look for the label itself.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

} // namespace

// Each test function, and each data row of one, runs between init and cleanup with its own
// service, state, context and window. Tests put a widget in the window, press its buttons through
// the helpers, then look at the widget, the toasts, the clipboard or the requests the service saw.
class InviteToolsTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state, so it has to be reset before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    // Owned by the test: cleanup deletes it, and with it the widgets that were placed inside.
    QWidget *_window = nullptr;
    FakeSeededAccount _account;

    PlimorState &state() { return *_fixture.state; }
    FakeRecords &records() { return _fixture.service->records(); }
    // Needs the seeded account from init and at least one guild in it, since first() may not be
    // called on an empty list.
    QString guildId() const { return _account.guildIds.first(); }

    // The layout makes the window the view's parent, so the caller must not delete the view. The
    // same pointer comes back, which lets a test build and place a widget in one expression.
    template <typename View>
    View *place(View *view)
    {
        _window->layout()->addWidget(view);
        view->show();
        return view;
    }
    // Changes one key in a copy of the settings and puts the whole map back, so the other settings
    // stay as they were.
    void setStreamer(bool on)
    {
        JsonMap settings = state().settings().settings().copy();
        settings.insert(u"streamer_mode"_s, on);
        state().settings().setSettings(settings);
    }
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    // Presses the dialog's confirm or cancel once it shows.
    void answerConfirmation(bool confirm)
    {
        // A failed check leaves only this helper, not the test that called it, but it does keep
        // the next line from using a null button.
        QVERIFY(spinUntil([&] { return findButton(confirm ? u"confirm"_s : u"cancel"_s) != nullptr; }));
        findButton(confirm ? u"confirm"_s : u"cancel"_s)->click();
    }
    // Looks through the top-level widgets instead of _window alone, because a dialog can be a
    // window of its own. Hidden buttons with the same label are passed over; null means that none
    // is showing yet, so callers can poll with it.
    PButton *findButton(const QString &label)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (PButton *button : top->findChildren<PButton *>())
                if (button->label() == label && button->isVisible())
                    return button;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // The order matters: the service must run before an account is seeded, the account must
        // exist before it signs in, and the context needs the state that came out of this.
        QVERIFY(_fixture.start());
        _account = _fixture.service->seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        _context = stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _window->resize(900, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window goes first because its widgets were built with the context, then the context,
        // then the state and service below it.
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // A url that is text wins over the code, even when empty. With a null or missing url the link
    // is the web address followed by the percent-encoded code.
    void linkOfAnInvite_data()
    {
        QTest::addColumn<JsonMap>("invite");
        QTest::addColumn<QString>("link");
        // Taken from the build's own host, so the rows hold whichever host the build is set to.
        const QString web = u"https://"_s + build::webHost + u"/i/"_s;
        QTest::newRow("ready-made url") << JsonMap{{u"code"_s, u"abc"_s}, {u"url"_s, u"https://x.test/q"_s}}
                                        << u"https://x.test/q"_s;
        QTest::newRow("empty url stays empty") << JsonMap{{u"code"_s, u"abc"_s}, {u"url"_s, u""_s}} << QString();
        QTest::newRow("null url: the code") << JsonMap{{u"code"_s, u"abc"_s}, {u"url"_s, nullptr}} << web + u"abc"_s;
        QTest::newRow("a space") << JsonMap{{u"code"_s, u"a b"_s}} << web + u"a%20b"_s;
        // These marks stay as they are, as in JavaScript's encodeURIComponent, while the slash and
        // question mark become %2F and %3F. Left bare, they would split the path or begin a query.
        QTest::newRow("marks kept, slash encoded")
            << JsonMap{{u"code"_s, u"a-_.!~*'()/?"_s}} << web + u"a-_.!~*'()%2F%3F"_s;
        // é is U+00E9, which UTF-8 writes as the two bytes C3 A9, hence two escapes for one
        // letter.
        QTest::newRow("non-ASCII as UTF-8") << JsonMap{{u"code"_s, u"café"_s}} << web + u"caf%C3%A9"_s;
        QTest::newRow("no code") << JsonMap() << web;
    }
    void linkOfAnInvite()
    {
        QFETCH(JsonMap, invite);
        QFETCH(QString, link);
        QCOMPARE(inviteUrl(invite), link);
    }

    void expiryText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("expected");
        // The moment is fixed in UTC but the expected texts come from its local time, so the rows
        // pass in any time zone: at UTC+9 this is 02:05 on March 5. A one-digit day and month show
        // whether a format pads them.
        const QDateTime moment = QDateTime(QDate(2026, 3, 4), QTime(17, 5), Qt::UTC);
        const QString iso = moment.toString(Qt::ISODate);
        const QDateTime local = moment.toLocalTime();
        const QString hm = local.toString(u"HH:mm"_s);
        // Never is a marker for expiryText, not the text on screen. A missing, null or unreadable
        // date all count as no expiry.
        QTest::newRow("missing") << u"en"_s << Json() << u"Never"_s;
        QTest::newRow("null") << u"en"_s << Json(nullptr) << u"Never"_s;
        QTest::newRow("not a date") << u"en"_s << Json(u"soon"_s) << u"Never"_s;
        // With the machine on UTC the three languages give 3/4/2026, 04/03/2026 and 2026/3/4, each
        // followed by 17:05.
        QTest::newRow("English") << u"en"_s << Json(iso) << local.toString(u"M/d/yyyy"_s) + u' ' + hm;
        QTest::newRow("Portuguese") << u"pt"_s << Json(iso) << local.toString(u"dd/MM/yyyy"_s) + u' ' + hm;
        QTest::newRow("Japanese") << u"ja"_s << Json(iso) << local.toString(u"yyyy/M/d"_s) + u' ' + hm;
    }
    void expiryText()
    {
        QFETCH(QString, language);
        QFETCH(Json, value);
        QFETCH(QString, expected);
        const PlimorTheme &theme = plimorTheme(Brightness::light, language, false);
        // This context's translator returns the key itself, so the text for no expiry is the bare
        // key "never" in each language. The row's language goes in through the theme.
        PlimorContext context(
            &state(), [](const QString &key) { return key; }, &theme);
        const QString shown = inviteExpiry(context, value);
        if (expected == u"Never")
            QCOMPARE(shown, u"never"_s);
        else
            QCOMPARE(shown, expected);
    }

    void listRow_data()
    {
        QTest::addColumn<JsonMap>("invite");
        QTest::addColumn<bool>("streamer");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("uses");
        QTest::addColumn<bool>("valid");
        const JsonMap creator{{u"id"_s, u"7"_s}, {u"username"_s, u"ana"_s}};
        // Three defaults at once: missing uses count as 0, a max_uses of 0 means no limit, and a
        // null revoked_at leaves the invite valid.
        QTest::newRow("unlimited, uses missing")
            << JsonMap{{u"code"_s, u"abc"_s}, {u"max_uses"_s, 0}, {u"creator"_s, creator}, {u"revoked_at"_s, nullptr}}
            << false << u"abc"_s << u"0 / unlimited"_s << true;
        QTest::newRow("limited") << JsonMap{{u"code"_s, u"abc"_s}, {u"uses"_s, 3}, {u"max_uses"_s, 25}} << false
                                 << u"abc"_s << u"3 / 25"_s << true;
        QTest::newRow("revoked") << JsonMap{{u"code"_s, u"abc"_s}, {u"revoked_at"_s, u"2026-01-01T00:00:00Z"_s}}
                                 << false << u"abc"_s << u"0 / unlimited"_s << false;
        // The label holds markup on purpose, for the plain text check in listRow.
        QTest::newRow("streamer") << JsonMap{{u"code"_s, u"abc"_s}, {u"label"_s, u"<b>Night</b>"_s}} << true
                                  << hiddenInviteText << u"0 / unlimited"_s << true;
    }
    void listRow()
    {
        QFETCH(JsonMap, invite);
        QFETCH(bool, streamer);
        QFETCH(QString, code);
        QFETCH(QString, uses);
        QFETCH(bool, valid);
        setStreamer(streamer);
        auto *row = place(new InviteListItem(*_context, invite, [] {}));
        QCOMPARE(labelText(row, u"invite-row-code"_s), code);
        // The word "unlimited" in the table stands for its translation and is swapped in a copy. A
        // row such as "3 / 25" has nothing to swap and is compared as it is.
        QCOMPARE(labelText(row, u"invite-row-uses"_s),
                 _context->t(u"maxUses"_s) + u": "_s +
                     QString(uses).replace(u"unlimited"_s, _context->t(u"unlimited"_s)));
        // A revoked invite loses both its revoke button and its sharing tools, and gets the
        // invalid label in their place.
        QCOMPARE(row->findChild<PButton *>(u"invite-revoke"_s) != nullptr, valid);
        QCOMPARE(row->findChild<InviteTools *>() != nullptr, valid);
        QCOMPARE(row->findChild<QLabel *>(u"invite-row-invalid"_s) != nullptr, !valid);
        // Only the end is compared, since the words before the colon are translated.
        if (invite.contains(u"creator"))
            QVERIFY(labelText(row, u"invite-row-creator"_s).endsWith(u": ana"_s));
        // Whatever the service wrote shows as it was written.
        for (QLabel *label : row->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        // Nothing on the row prints the code in streamer mode.
        if (streamer)
            for (QLabel *label : row->findChildren<QLabel *>())
                QVERIFY(!label->text().contains(u"abc"_s));
    }

    void revoke_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("cancelled") << u"cancel"_s;
        QTest::newRow("revoked") << u"ok"_s;
        QTest::newRow("already gone") << u"gone"_s;
        QTest::newRow("refused") << u"refused"_s;
    }
    // Presses revoke, answers the confirmation, then checks three things against the outcome: the
    // DELETE request, the change callback and the toasts. An invite that is already gone counts as
    // revoked, so a 404 still runs the callback and shows no toast. A refusal shows a toast and
    // leaves the callback alone.
    void revoke()
    {
        QFETCH(QString, outcome);
        // The slash shows that the code is encoded into one path segment: the request has to
        // arrive as a%2Fb.
        const QString code = u"a/b"_s;
        records().invites.insert(code, guildId());
        if (outcome == u"gone")
            _fixture.service->route("DELETE", u"/invites/{code}"_s, [](const FakeRequest &) {
                return FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s);
            });
        if (outcome == u"refused")
            _fixture.service->route("DELETE", u"/invites/{code}"_s, [](const FakeRequest &) {
                return FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s);
            });
        int changes = 0;
        auto *row = place(new InviteListItem(*_context, JsonMap{{u"code"_s, code}}, [&changes] { ++changes; }));
        row->findChild<PButton *>(u"invite-revoke"_s)->click();
        answerConfirmation(outcome != u"cancel");
        _fixture.clock->advance(Milliseconds(0));
        // That something did not happen cannot be waited for, so a wrongly sent request gets 50 ms
        // to turn up before the cancelled case counts them.
        QTest::qWait(50);
        const QString path = u"/invites/a%2Fb"_s;
        if (outcome == u"cancel") {
            QCOMPARE(_fixture.service->requestsTo("DELETE", path).size(), 0);
            QCOMPARE(changes, 0);
            return;
        }
        QVERIFY(spinUntil([&] { return _fixture.service->requestsTo("DELETE", path).size() == 1; }));
        // Success shows as a callback and refusal as a toast, so either one ends the wait. The
        // next two checks tell which it was.
        QVERIFY(spinUntil([&] { return changes > 0 || !toasts().isEmpty(); }));
        QCOMPARE(changes, outcome == u"refused" ? 0 : 1);
        QCOMPARE(toasts().isEmpty(), outcome != u"refused");
        // Only in this case did the service's own route answer; the replaced routes return an
        // error and leave the record alone.
        if (outcome == u"ok")
            QVERIFY(records().inviteDetails.value(code)[u"revoked_at"].isText());
    }

    void shareFallsBackToCopying_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<bool>("copied");
        QTest::newRow("no share service") << QString() << true;
        QTest::newRow("picker says false") << u"false"_s << true;
        QTest::newRow("picker shown") << u"true"_s << false;
    }
    // The link goes to the share service if there is one. When there is none, or it answers false,
    // the link is copied and one toast says so.
    void shareFallsBackToCopying()
    {
        QFETCH(QString, picker);
        QFETCH(bool, copied);
        QString offered;
        // An empty picker leaves the service unset. The function writes to this test's local
        // offered, so it must not be called after the test has returned.
        if (!picker.isEmpty())
            state().services().share = [&offered, picker](QString text, std::optional<QRectF>,
                                                          QString) -> QCoro::Task<bool> {
                offered = text;
                co_return picker == u"true";
            };
        setStreamer(true);
        // A known text tells an untouched clipboard from a copied link, and clears what an earlier
        // row left there.
        QGuiApplication::clipboard()->setText(u"before"_s);
        const JsonMap invite{{u"code"_s, u"night"_s}};
        auto *tools = place(new InviteTools(*_context, invite));
        tools->findChild<PButton *>(u"invite-share"_s)->click();
        QVERIFY(spinUntil(
            [&] { return copied ? QGuiApplication::clipboard()->text() != u"before" : offered == inviteUrl(invite); }));
        // Gives a wrong copy or toast time to appear after the picker has taken the link.
        QTest::qWait(20);
        // The real link goes out even in streamer mode; no toast prints it.
        if (!picker.isEmpty())
            QCOMPARE(offered, inviteUrl(invite));
        QCOMPARE(QGuiApplication::clipboard()->text(), copied ? inviteUrl(invite) : u"before"_s);
        QCOMPARE(toasts().size(), copied ? 1 : 0);
        if (copied) {
            QCOMPARE(toasts().first()->message, _context->t(u"inviteCopied"_s));
            QVERIFY(!toasts().first()->error);
        }
    }

    void savedPictureReadsBack()
    {
        const QString link = inviteUrl(JsonMap{{u"code"_s, u"night-owls"_s}});
        const QImage picture = inviteQrPicture(link);
        QCOMPARE(picture.size(), QSize(512, 512));
        // The white margin around the 448 square, and the code inside it.
        for (int at = 0; at < 512; at += 7) {
            // The margin is (512 - 448) / 2 = 32 pixels, so 0 to 31 and 480 to 511 are white. The
            // inner and outer edge of each band are probed, and steps of 7 end exactly on 511.
            for (const QPoint point : {QPoint(at, 0), QPoint(at, 31), QPoint(0, at), QPoint(31, at), QPoint(at, 480),
                                       QPoint(at, 511), QPoint(480, at), QPoint(511, at)})
                QCOMPARE(picture.pixelColor(point), QColor(Qt::white));
        }
        // A QR code has a finder pattern with a black rim in three corners, the last pixel being
        // 32 + 448 - 1 = 479. The bottom right corner has none, so its colour depends on the link
        // and is not checked.
        QCOMPARE(picture.pixelColor(32, 32), QColor(Qt::black));
        QCOMPARE(picture.pixelColor(479, 32), QColor(Qt::black));
        QCOMPARE(picture.pixelColor(32, 479), QColor(Qt::black));
        QCOMPARE(decoded(picture), link);
    }

    void savingWritesWholeFiles()
    {
        QTemporaryDir home;
        // Neither folder in this path exists yet, so saving has to create both.
        const QString folder = home.filePath(u"made/Downloads"_s);
        const QString link = inviteUrl(JsonMap{{u"code"_s, u"owls"_s}});
        // The same time twice asks for the same file name twice. The second save must pick another
        // name instead of writing over the first.
        const QString first = saveInviteQr(link, folder, 1700000000123);
        const QString second = saveInviteQr(link, folder, 1700000000123);
        QCOMPARE(QFileInfo(first).fileName(), u"Plimor-QR-1700000000123.png"_s);
        QVERIFY(first != second);
        QVERIFY(QFileInfo(second).fileName().startsWith(u"Plimor-QR-"_s));
        // Exactly two files also means that no half-written or temporary file was left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
        for (const QString &path : {first, second}) {
            const QImage read(path);
            QCOMPARE(read.size(), QSize(512, 512));
            QCOMPARE(decoded(read), link);
        }
        try {
            // An empty folder must end in an exception; a path built from it would lead somewhere
            // other than Downloads.
            saveInviteQr(link, QString(), 1);
            QFAIL("saved without a Downloads folder");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), u"Downloads unavailable"_s);
        }
    }

    void qrDialog_data()
    {
        QTest::addColumn<bool>("streamer");
        QTest::newRow("link below the code") << false;
        QTest::newRow("streamer: the code only") << true;
    }
    void qrDialog()
    {
        QFETCH(bool, streamer);
        setStreamer(streamer);
        const JsonMap invite{{u"code"_s, u"owls"_s}};
        auto *anchor = place(new QWidget);
        anchor->setFixedSize(40, 40);
        // Becomes null by itself if the anchor is deleted while the dialog is still open.
        QPointer<QWidget> at(anchor);
        // The task is kept, not awaited: it ends only when the dialog closes, and the close button
        // is pressed further down.
        auto task = showInviteQr(at, _context.get(), invite);
        QrCodeView *code = nullptr;
        QVERIFY(spinUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if ((code = top->findChild<QrCodeView *>()))
                    return true;
            return false;
        }));
        QCOMPARE(code->text(), inviteUrl(invite));
        // The link label is looked for beside the code, under the same parent.
        QWidget *column = code->parentWidget();
        auto *text = column->findChild<QLabel *>(u"invite-qr-link"_s);
        QCOMPARE(text != nullptr, !streamer);
        if (text)
            QCOMPARE(text->text(), inviteUrl(invite));
        findButton(u"close"_s)->click();
        // Waits for the task to finish, so that cleanup does not delete the context while it is
        // still in use.
        QVERIFY(spinUntil([&] { return task.isReady(); }));
    }
};

PLIMOR_UI_TEST_MAIN(InviteToolsTest)
#include "tst_invite_tools.moc"
