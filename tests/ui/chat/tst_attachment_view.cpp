/*
 * Builds attachment views from small JSON records inside a real window and checks what each one
 * turns into: its kind, its blur, its buttons and the dialogs it opens. Before each test a fake
 * service starts, a viewer signs in, relationships are seeded and a context and window are made
 * from that state. A test passes its record to shown(), which puts the view in the window, and
 * then finds the parts it checks by type or object name. Preview and picture dialogs are reached
 * through DialogRoute, save dialogs through the application's top-level widgets. Loads and dialogs
 * finish on the event loop, so their results are waited for rather than read at once.
 */
#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/fake_service/fake_service.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/attachments/attachment_actions.h"
#include "ui/chat/attachments/attachment_view.h"
#include "ui/chat/attachments/file_preview.h"
#include "ui/chat/attachments/inline_video.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/theme/plimor_context.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The viewer is the account signed in by setViewer(); the other two ids appear as users in the
// relationship list that init() seeds.
const QString attachmentViewerId = u"100"_s;
const QString attachmentFriendId = u"200"_s;
const QString attachmentStrangerId = u"300"_s;

// A record written with single quotes for readability.
JsonMap attachmentRecord(const QString &text)
{
    // Every single quote becomes a double quote, so {'a':'b'} is decoded as {"a":"b"}. A value
    // therefore cannot contain an apostrophe; values that are only known at run time, such as
    // service addresses, are inserted into the map afterwards.
    QString json = text;
    json.replace(u'\'', u'"');
    return object(decodeJson(json.toUtf8()));
}

QByteArray attachmentPng(QSize size = QSize(40, 20))
{
    // A new QImage of a given size holds uninitialised pixels, so it is filled before it is
    // encoded.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns null while no save dialog is on screen, so callers poll it with spinUntil. The
// visibility check skips a dialog that has been closed but not yet deleted, which could otherwise
// be picked up by the next data row.
QFileDialog *openSaveDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class AttachmentViewTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Built from the fixture's state and handed by reference to the views in the window, so it has
    // to be destroyed after the window and before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;

    // Matches the path under which the fake service counts requests: the name clip.mp4 is
    // requested as /files/clip.mp4. The service must be running, because its base address is read
    // on each call.
    QString fileUrl(const QString &name) const { return _fixture.service->baseUrl() + u"/files/"_s + name; }

    // The window's layout reparents the view, so the window owns it and the returned pointer is
    // good until cleanup(). The author id and the own flag are passed separately and the caller
    // has to keep them consistent where both matter.
    AttachmentView *shown(const JsonMap &attachment, const QString &authorId, bool own)
    {
        auto *view = new AttachmentView(*_context, attachment, authorId, own);
        _window->layout()->addWidget(view);
        view->show();
        // Runs the pending layout work so that a caller can read sizes and children straight away.
        QCoreApplication::processEvents();
        return view;
    }

    // Signs the viewer in with an age group and stores the filter setting. An empty filter leaves
    // the key out altogether, which is how the rows called default stand for a viewer who has
    // chosen nothing. Call it before shown(), so that the view is built under these settings.
    void setViewer(bool teen, const QString &filter)
    {
        _fixture.signIn(attachmentViewerId, JsonMap{{u"age_group"_s, teen ? u"teen"_s : u"adult"_s}});
        JsonMap settings;
        if (!filter.isEmpty())
            settings.insert(u"sensitive_filter"_s, filter);
        _fixture.state->settings().setSettings(settings);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row, so no row sees the
    // state of another. The order is fixed: the state exists once the fixture has started, the
    // context is made from the state, and views need both the context and the window.
    void init()
    {
        QVERIFY(_fixture.start());
        setViewer(false, QString());
        // The stranger is in the list too, but with an outgoing request. The blur rows thus show
        // that only the friend type counts, and that merely being listed does not.
        _fixture.state->directMessages().replaceRelationships(
            JsonList{JsonMap{{u"id"_s, attachmentFriendId},
                             {u"type"_s, u"friend"_s},
                             {u"user"_s, JsonMap{{u"id"_s, attachmentFriendId}}}},
                     JsonMap{{u"id"_s, attachmentStrangerId},
                             {u"type"_s, u"outgoing"_s},
                             {u"user"_s, JsonMap{{u"id"_s, attachmentStrangerId}}}}});
        _context = test::stateContext(_fixture.state.get());
        _window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(_window.get());
        // Packs the content at the top at its preferred height. Without this a lone view would be
        // stretched over the 700 pixel window, and the check for a height of 0 would measure the
        // window instead.
        column->setAlignment(Qt::AlignTop);
        _window->resize(640, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    void cleanup()
    {
        // The reverse of init(): the views go with the window while the context they refer to is
        // still alive, and the context goes before the state it was made from.
        _window.reset();
        _context.reset();
        _fixture.stop();
    }

    // The text column holds a translation key, or a key followed by a separator and a file name;
    // empty means that no label is checked. The x.test addresses are never waited for, as only the
    // choice of kind matters here.
    void theFirstRuleThatAppliesDecides_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");

        const int expired = int(AttachmentView::Kind::expired);
        // All four conditions are true in this record, so it fixes expiry as the first rule to be
        // tried.
        QTest::newRow("expired wins over hidden, review and blur")
            << u"{'expired':true,'hidden':true,'moderation':'restricted','sensitive':true, 'content_type':'image/png','url':'https://x.test/a.png','filename':'a.png'}"_s
            << true << expired << u"fileExpired · a.png"_s;
        // There is no expired flag here, so the date alone has to decide. Without a file name the
        // separator and its trailing space remain, and the label must match them exactly.
        QTest::newRow("a past expiry date is expired too, with no name")
            << u"{'expires_at':'2001-01-01T00:00:00Z','content_type':'text/plain','url':'https://x.test/a'}"_s << false
            << expired << u"fileExpired · "_s;
        // Being the author would give a review notice for the restricted state, so this row places
        // the hidden rule ahead of moderation.
        QTest::newRow("hidden for safety, even for its author")
            << u"{'hidden':true,'moderation':'restricted','content_type':'image/png','url':'https://x.test/a.png'}"_s
            << true << int(AttachmentView::Kind::hidden) << u"fileHiddenSafety"_s;
        QTest::newRow("a held picture is a review notice for its author")
            << u"{'moderation':'restricted','content_type':'image/png','url':'https://x.test/a.png'}"_s << true
            << int(AttachmentView::Kind::review) << u"attachmentReview"_s;
        QTest::newRow("a held video says so")
            << u"{'moderation':'restricted','content_type':'video/mp4','url':'https://x.test/a.mp4'}"_s << true
            << int(AttachmentView::Kind::review) << u"videoReview"_s;
        // The record is the one from the held picture row; only the own flag differs, which turns
        // the notice into nothing.
        QTest::newRow("a held file is nothing for anyone else")
            << u"{'moderation':'restricted','content_type':'image/png','url':'https://x.test/a.png'}"_s << false
            << int(AttachmentView::Kind::none) << QString();
        QTest::newRow("a rejected file is nothing, even for its author")
            << u"{'moderation':'rejected','content_type':'image/png','url':'https://x.test/a.png'}"_s << true
            << int(AttachmentView::Kind::none) << QString();
        // The type alone is not enough to play inline: with an empty address the record falls
        // through to the file card.
        QTest::newRow("a video without an address is a file card")
            << u"{'content_type':'video/mp4','url':'','filename':'clip.mp4'}"_s << false
            << int(AttachmentView::Kind::file) << QString();
        QTest::newRow("a video plays inline") << u"{'content_type':'video/webm','url':'https://x.test/v.webm'}"_s
                                              << false << int(AttachmentView::Kind::video) << QString();
        QTest::newRow("audio plays in the voice-note player")
            << u"{'content_type':'audio/ogg','url':'https://x.test/a.ogg'}"_s << false
            << int(AttachmentView::Kind::audio) << QString();
        // The asset: prefix decides before the content type is looked at, which here would not
        // suggest a picture.
        QTest::newRow("a built-in picture whatever its type")
            << u"{'content_type':'application/octet-stream','url':'asset:assets/brand/orvane-mascot.svg'}"_s << false
            << int(AttachmentView::Kind::picture) << QString();
    }
    void theFirstRuleThatAppliesDecides()
    {
        QFETCH(QString, record);
        QFETCH(bool, own);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The author id is the stranger's even in rows where own is true, so these results hang on
        // the flag and not on the id.
        AttachmentView *view = shown(attachmentRecord(record), attachmentStrangerId, own);
        QCOMPARE(int(view->kind()), kind);
        // Nothing shown takes no space at all.
        QCOMPARE(view->content() == nullptr, kind == int(AttachmentView::Kind::none));
        if (!view->content())
            QCOMPARE(view->height(), 0);
        // Only what is shown as itself has a menu.
        const bool menu = view->findChild<QWidget *>(u"attachment-region"_s) != nullptr;
        // Relies on the order of the enumerators: the empty kind and the notices come before
        // picture, and everything shown as itself comes from picture onwards. A new kind has to be
        // placed on the correct side.
        QCOMPARE(menu, kind >= int(AttachmentView::Kind::picture));
        if (text.isEmpty())
            return;
        // Turns the key into the label's words. "fileExpired · a.png" contains a space, so only
        // its first part is translated and the name stays; "videoReview" has none, so the whole
        // string is looked up as a key.
        QString expected = text;
        expected.replace(u"fileExpired"_s, _context->t(u"fileExpired"_s));
        if (!expected.contains(u' '))
            expected = _context->t(expected);
        QStringList texts;
        for (QLabel *label : view->findChildren<QLabel *>()) {
            // Checked on every label in the view, since file names come from the record and must
            // not be read as markup.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            texts << label->text();
        }
        QVERIFY2(texts.contains(expected), qPrintable(texts.join(u" | "_s)));
    }

    // An empty filter means the setting is absent. For an adult that blurs sensitive pictures from
    // strangers only; blur_all adds friends and the viewer's own, and off blurs none. A teen gets
    // the strictest result whatever the filter says.
    void theBlurFollowsTheViewersFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("teen");
        QTest::addColumn<QString>("author");
        QTest::addColumn<bool>("sensitive");
        QTest::addColumn<bool>("blurred");
        const QString self = u"self"_s;
        const QString friendly = u"friend"_s;
        const QString stranger = u"stranger"_s;
        QTest::newRow("default, own picture") << QString() << false << self << true << false;
        QTest::newRow("default, a friend's") << QString() << false << friendly << true << false;
        QTest::newRow("default, a stranger's") << QString() << false << stranger << true << true;
        QTest::newRow("strangers, a stranger's") << u"blur_strangers"_s << false << stranger << true << true;
        QTest::newRow("all, own picture") << u"blur_all"_s << false << self << true << true;
        QTest::newRow("all, a friend's") << u"blur_all"_s << false << friendly << true << true;
        QTest::newRow("off, a stranger's") << u"off"_s << false << stranger << true << false;
        // The off setting would show this picture to an adult; the teen age group overrides it,
        // even for a friend.
        QTest::newRow("teen with off, a friend's") << u"off"_s << true << friendly << true << true;
        QTest::newRow("teen, own picture") << QString() << true << self << true << true;
        // Every other condition asks for a blur here, so the row proves that a picture not marked
        // sensitive is left alone.
        QTest::newRow("not sensitive, teen, a stranger's") << u"blur_all"_s << true << stranger << false << false;
        // An empty author id matches no friend and is treated like a stranger.
        QTest::newRow("no author to trust") << QString() << false << QString() << true << true;
    }
    void theBlurFollowsTheViewersFilter()
    {
        QFETCH(QString, filter);
        QFETCH(bool, teen);
        QFETCH(QString, author);
        QFETCH(bool, sensitive);
        QFETCH(bool, blurred);
        setViewer(teen, filter);
        const bool own = author == u"self";
        // Only "self" sets the own flag as well as the id. The last branch takes whatever is left,
        // so a misspelt author in a row would silently count as the stranger.
        const QString authorId = own                   ? attachmentViewerId
                                 : author == u"friend" ? attachmentFriendId
                                 : author.isEmpty()    ? QString()
                                                       : attachmentStrangerId;
        JsonMap record = attachmentRecord(u"{'content_type':'image/png','url':'https://x.test/a.png'}"_s);
        record.insert(u"sensitive"_s, sensitive);
        AttachmentView *view = shown(record, authorId, own);
        QCOMPARE(view->blurred(), blurred);
        auto *picture = view->findChild<AttachmentPicture *>();
        QVERIFY(picture);
        // The cover exists exactly when the view reports a blur, which shows that the decision
        // reaches the picture itself.
        QCOMPARE(picture->cover() != nullptr, blurred);
    }

    // Two clicks on the same point do different things: the first only removes the cover, the
    // second opens the picture in a dialog.
    void aTapRevealsABlurredPictureBeforeItOpens()
    {
        test::addFakeFile(*_fixture.service, u"secret.png"_s, attachmentPng(QSize(300, 150)), "image/png");
        JsonMap record = attachmentRecord(u"{'content_type':'image/png','sensitive':true}"_s);
        record.insert(u"url"_s, fileUrl(u"secret.png"_s));
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        auto *picture = view->findChild<AttachmentPicture *>();
        QVERIFY(picture);
        // The blurred copy is null until it has been made from the loaded picture, so the test
        // waits for it before measuring.
        QVERIFY(test::spinUntil([&] { return !picture->blurredCopy().isNull(); }));
        // Fitted inside its box at its own shape, never scaled up.
        QTRY_COMPARE(picture->picture()->size(), QSize(300, 150));
        // The cover must lie exactly over the picture; a smaller one would leave a sharp edge
        // visible.
        QCOMPARE(picture->cover()->geometry(), picture->picture()->geometry());
        const QPoint middle = picture->picture()->geometry().center();
        QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
        QVERIFY(!picture->cover());
        QVERIFY(!picture->shownBlurred());
        QVERIFY(!DialogRoute::current(_window.get()));
        QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
        QTRY_VERIFY(DialogRoute::current(_window.get()));
        QWidget *page = DialogRoute::current(_window.get())->page();
        QCOMPARE(page->objectName(), u"attachment-picture-dialog"_s);
        QVERIFY(page->width() <= 950 && page->height() <= 650);
        auto *close = page->findChild<PIcon *>(u"attachment-picture-close"_s);
        QVERIFY(close);
        QCOMPARE(close->geometry().top(), 8);
        // QRect::right() is left plus width minus one, hence the extra 1. An icon 24 wide at x 568
        // on a page 600 wide has its right at 591, and 600 - 591 - 1 gives the gap of 8.
        QCOMPARE(page->width() - close->geometry().right() - 1, 8);
        close->click();
        QTRY_VERIFY(!DialogRoute::current(_window.get()));
    }

    // Follows the request count through two presses: after the first it is still 0, after the
    // second it is 1. The served bytes are not a video, so playback has to end in the failed
    // phase.
    void aBlurredVideosFirstPressOnlyReveals()
    {
        test::addFakeFile(*_fixture.service, u"clip.mp4"_s, QByteArray("not a video"), "video/mp4");
        JsonMap record = attachmentRecord(u"{'content_type':'video/mp4','sensitive':true}"_s);
        record.insert(u"url"_s, fileUrl(u"clip.mp4"_s));
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        QCOMPARE(int(view->kind()), int(AttachmentView::Kind::video));
        auto *video = view->findChild<ChatInlineVideo *>();
        QVERIFY(video);
        auto *poster = video->findChild<QLabel *>(u"inline-video-poster"_s);
        QVERIFY(poster);
        QCOMPARE(poster->text(), _context->t(u"sensitive"_s));
        auto *play = video->findChild<QWidget *>(u"inline-video-play"_s);
        QVERIFY(play);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY(view->revealed());
        // Gives the event loop another turn before the count is read, so that a request queued by
        // the reveal is not missed.
        QCoreApplication::processEvents();
        QCOMPARE(test::fakeFileRequests(*_fixture.service, u"/files/clip.mp4"_s), 0);
        // Revealed, without a thumbnail there is no poster at all.
        video = nullptr;
        // The player is looked up afresh, because revealing may put a new one in place while the
        // old one, hidden, still waits to be deleted.
        for (auto *candidate : view->findChildren<ChatInlineVideo *>())
            if (candidate->isVisible())
                video = candidate;
        QVERIFY(video);
        QVERIFY(!video->findChild<QWidget *>(u"inline-video-poster"_s));
        QCOMPARE(int(video->phase()), int(ChatInlineVideo::Phase::idle));
        QTest::mouseClick(video->findChild<QWidget *>(u"inline-video-play"_s), Qt::LeftButton);
        QTRY_COMPARE(test::fakeFileRequests(*_fixture.service, u"/files/clip.mp4"_s), 1);
        // Not a video: the view says so.
        QTRY_COMPARE_WITH_TIMEOUT(int(video->phase()), int(ChatInlineVideo::Phase::failed), 15000);
    }

    // The tooltip column is a translation key. A known type gives the preview tooltip, an address
    // enables the open button, and the download button needs both.
    void aFileCardOffersPreviewOnlyForKnownKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("download");
        const QString url = u"https://x.test/f"_s;
        QTest::newRow("pdf") << u"application/pdf"_s << url << u"chatOpenPreview"_s << true << true;
        QTest::newRow("zip") << u"application/zip"_s << url << u"chatOpenPreview"_s << true << true;
        QTest::newRow("xlsx") << u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s << url
                              << u"chatOpenPreview"_s << true << true;
        QTest::newRow("glb") << u"model/gltf-binary"_s << url << u"chatOpenPreview"_s << true << true;
        // The type is compared as a whole and by case: a parameter or a capital letter is enough
        // to lose the preview, as this row and the next show.
        QTest::newRow("pdf with a parameter")
            << u"application/pdf; charset=binary"_s << url << u"attach"_s << true << false;
        QTest::newRow("upper case") << u"Application/PDF"_s << url << u"attach"_s << true << false;
        QTest::newRow("plain text") << u"text/plain"_s << url << u"attach"_s << true << false;
        // The known type keeps its preview tooltip, but with nothing to fetch the button is
        // disabled and the download button is left out.
        QTest::newRow("pdf without an address")
            << u"application/pdf"_s << QString() << u"chatOpenPreview"_s << false << false;
        QTest::newRow("video without an address") << u"video/mp4"_s << QString() << u"attach"_s << false << false;
    }
    void aFileCardOffersPreviewOnlyForKnownKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, url);
        QFETCH(QString, tooltip);
        QFETCH(bool, enabled);
        QFETCH(bool, download);
        // The tags have to appear letter for letter in the card. The name has no slash, because a
        // closing tag would be cut as a path, as the save dialog rows show.
        const JsonMap record{{u"content_type"_s, type}, {u"url"_s, url}, {u"filename"_s, u"<b>report<br>.bin"_s}};
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        QCOMPARE(int(view->kind()), int(AttachmentView::Kind::file));
        auto *open = view->findChild<PIcon *>(u"attachment-open"_s);
        QVERIFY(open);
        QCOMPARE(open->accessibleName(), _context->t(tooltip));
        QCOMPARE(open->isEnabled(), enabled);
        // The button is absent rather than disabled when it does not apply, so its presence is
        // what gets compared.
        QCOMPARE(view->findChild<PIcon *>(u"attachment-download"_s) != nullptr, download);
        auto *name = view->findChild<QLabel *>(u"attachment-name"_s);
        QCOMPARE(name->text(), u"<b>report<br>.bin"_s);
        QCOMPARE(name->textFormat(), Qt::PlainText);
    }

    void aFileCardOpensItsPreview()
    {
        QByteArray pdf;
        {
            // The inner block destroys the painter and then the writer before the bytes are used;
            // the PDF is only complete once painting has ended.
            QBuffer buffer(&pdf);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(QPointF(100, 100), u"Minutes"_s);
        }
        test::addFakeFile(*_fixture.service, u"minutes.pdf"_s, pdf, "application/pdf");
        JsonMap record = attachmentRecord(u"{'content_type':'application/pdf','filename':'minutes.pdf'}"_s);
        record.insert(u"url"_s, fileUrl(u"minutes.pdf"_s));
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        view->findChild<PIcon *>(u"attachment-open"_s)->click();
        QTRY_VERIFY(DialogRoute::current(_window.get()));
        // The cast gives null for a dialog page of another type, so the next check also proves
        // that the file preview was opened and not the picture dialog.
        auto *page = qobject_cast<FilePreviewPage *>(DialogRoute::current(_window.get())->page());
        QVERIFY(page);
        QVERIFY(page->findChild<PIcon *>(u"file-preview-download"_s));
        QTRY_COMPARE(int(page->phase()), int(FilePreviewPage::Phase::shown));
        // The writer never started a new page, so the document has exactly one.
        QCOMPARE(page->pdfPages(), 1);
        page->findChild<PIcon *>(u"file-preview-close"_s)->click();
        QTRY_VERIFY(!DialogRoute::current(_window.get()));
    }

    // Only the first address may load. An unknown name, a path that climbs with dots and an
    // absolute path must all end in the broken picture placeholder.
    void anUnknownBuiltInPictureShowsThePlaceholder_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loads");
        QTest::newRow("listed") << u"asset:assets/brand/orvane-mascot.svg"_s << true;
        QTest::newRow("not listed") << u"asset:assets/brand/none.png"_s << false;
        QTest::newRow("climbing out") << u"asset:assets/../../etc/passwd"_s << false;
        QTest::newRow("absolute") << u"asset:/etc/passwd"_s << false;
    }
    void anUnknownBuiltInPictureShowsThePlaceholder()
    {
        QFETCH(QString, url);
        QFETCH(bool, loads);
        AttachmentView *view = shown(JsonMap{{u"url"_s, url}}, attachmentStrangerId, false);
        auto *picture = view->findChild<AttachmentPicture *>();
        QVERIFY(picture);
        // Waits for loading to end either way and compares afterwards; waiting for loaded alone
        // would time out in the rows that are meant to fail.
        QTRY_VERIFY(picture->picture()->phase() != PlimorImage::Phase::loading);
        QCOMPARE(picture->picture()->phase() == PlimorImage::Phase::loaded, loads);
        QCOMPARE(view->findChild<QWidget *>(u"attachment-picture-broken"_s) != nullptr, !loads);
    }

    void theMenuCopiesTheAddressAndSaves()
    {
        const JsonMap record{{u"url"_s, u"https://x.test/files/a.txt"_s}, {u"content_type"_s, u"text/plain"_s}};
        const QList<MenuAction> actions = attachmentActions(*_context, _window.get(), record);
        // Checked before the list is indexed: QCOMPARE leaves the test on failure, so a shorter
        // list cannot be read past its end.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0].id, u"copy"_s);
        QCOMPARE(actions[0].icon.codePoint, char32_t(59668));
        QCOMPARE(actions[1].id, u"attach"_s);
        QCOMPARE(actions[1].icon.codePoint, char32_t(59748));
        actions[0].onSelected();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"https://x.test/files/a.txt"_s);
    }

    // Both kinds of slash separate parts, so ../../x/evil.sh gives evil.sh and a Windows path
    // gives its last name. A name of dots alone leaves nothing and falls back to "attachment".
    void theSaveDialogProposesOnlyTheLastPart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("climbing") << u"../../x/evil.sh"_s << u"evil.sh"_s;
        QTest::newRow("windows path") << u"C:\\Users\\x\\notes.txt"_s << u"notes.txt"_s;
        QTest::newRow("only dots") << u".."_s << u"attachment"_s;
        QTest::newRow("plain") << u"report.pdf"_s << u"report.pdf"_s;
    }
    void theSaveDialogProposesOnlyTheLastPart()
    {
        QFETCH(QString, name);
        QFETCH(QString, proposed);
        // The outer optional tells whether the coroutine has finished, the inner one whether a
        // location was chosen. Cancelling therefore ends as a set outer value around an empty
        // inner one.
        std::optional<std::optional<QString>> chosen;
        // The lambda takes parameters instead of captures because a coroutine keeps its parameters
        // in its own frame, while captures would die with the temporary lambda at the end of this
        // statement. The result is written through a pointer to a local, so the test waits for the
        // coroutine before returning.
        runInBackground(
            [](QPointer<QWidget> parent, QString suggested, auto *out) -> QCoro::Task<> {
                *out = co_await chooseAttachmentLocation(parent, suggested);
            }(_window.get(), name, &chosen),
            u"choose"_s);
        QFileDialog *dialog = nullptr;
        QVERIFY(test::spinUntil([&] { return (dialog = openSaveDialog()) != nullptr; }));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // value(0) gives an empty string when nothing is selected, so a missing proposal fails the
        // comparison instead of reading outside the list.
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), proposed);
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // The event loop kept running while the dialog was open.
        QVERIFY(!chosen);
        dialog->reject();
        QVERIFY(test::spinUntil([&] { return chosen.has_value(); }));
        QVERIFY(!chosen->has_value());
    }

    // The name on the card and the proposed one must agree, so that the reader sees what will be
    // saved.
    void theFileCardShowsTheNameTheSaveDialogProposes_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("name");
        // The override character makes the text after it display from right to left, so this name
        // would look like invoicepotksed.pdf. With the character removed, the real ending .desktop
        // is seen.
        QTest::newRow("right-to-left override") << u"invoice\u202Efdp.desktop"_s << u"invoicefdp.desktop"_s;
        QTest::newRow("a path to a hidden file") << u"../../.bashrc"_s << u"bashrc"_s;
        // Drawn with its line breaks, the .sh would sit on a lower line; joined up, the true
        // ending stands next to the rest.
        QTest::newRow("a line break") << u"minutes.pdf\n\n\n.sh"_s << u"minutes.pdf.sh"_s;
        // The override, the dot and the space are all dropped. The fallback name then gets its
        // .pdf ending, which the record's content type supplies.
        QTest::newRow("nothing left") << u"\u202E. "_s << u"attachment.pdf"_s;
    }
    void theFileCardShowsTheNameTheSaveDialogProposes()
    {
        QFETCH(QString, filename);
        QFETCH(QString, name);
        const JsonMap record{
            {u"content_type"_s, u"application/pdf"_s}, {u"url"_s, u"https://x.test/f"_s}, {u"filename"_s, filename}};
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        QCOMPARE(view->findChild<QLabel *>(u"attachment-name"_s)->text(), name);
        view->findChild<PIcon *>(u"attachment-download"_s)->click();
        QFileDialog *dialog = nullptr;
        QVERIFY(test::spinUntil([&] { return (dialog = openSaveDialog()) != nullptr; }));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), name);
        // Hides the dialog, so that openSaveDialog() in the next row cannot find this one.
        dialog->reject();
    }

    void theDownloadButtonSavesWhereTheUserChose()
    {
        // These bytes need not be a readable PDF; they are only compared with what is written to
        // disk.
        const QByteArray bytes("%PDF-1.4 pretend");
        test::addFakeFile(*_fixture.service, u"paper.pdf"_s, bytes, "application/pdf");
        JsonMap record = attachmentRecord(u"{'content_type':'application/pdf','filename':'../paper.pdf'}"_s);
        record.insert(u"url"_s, fileUrl(u"paper.pdf"_s));
        AttachmentView *view = shown(record, attachmentStrangerId, false);
        view->findChild<PIcon *>(u"attachment-download"_s)->click();
        QFileDialog *dialog = nullptr;
        QVERIFY(test::spinUntil([&] { return (dialog = openSaveDialog()) != nullptr; }));
        // The folder is deleted when this object goes out of scope, so the saved file has to be
        // checked before the test returns.
        QTemporaryDir target;
        const QString path = target.filePath(u"saved.pdf"_s);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object,
        // as if the user had pressed Save.
        QMetaObject::invokeMethod(dialog, "accept");
        // The file is opened and read again on each turn: it may not exist yet or be only partly
        // written, and only the full content counts.
        QVERIFY(test::spinUntil([&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
        }));
    }
};

PLIMOR_UI_TEST_MAIN(AttachmentViewTest)
#include "tst_attachment_view.moc"
