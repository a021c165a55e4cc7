// Creating and joining a server against the double: what a typed code
// previews, replies that belong to someone or something else, invite links,
// the name and icon sent, and what a press too many does.
#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "services/upload_cleaning.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/invites/invite_card.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/guild_create_page.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The account init() signs in. It owns "Home" and starts outside "Hikers", which belongs to
// ownerId, so a preview of "Hikers" is one for a stranger unless a test adds the membership.
const QString viewerId = u"100"_s;
const QString ownerId = u"200"_s;

// A JPEG carrying a place in an application segment, as a camera writes it.
QByteArray jpegWithPlace()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "JPEG", 90);
    // The explicit size of 6 keeps the two zero bytes after "Exif"; built from the bare literal,
    // the array would end at the first of them. With the 26 characters of text the payload is 32
    // bytes long.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + "GPS where I live 38/1 42/1";
    QByteArray segment("\xFF\xE1", 2);
    // A JPEG segment's length counts its own two bytes but not the marker, and is written high
    // byte first: 32 + 2 = 34 goes out as 0x00 0x22. A wrong length would make a reader lose its
    // place in the rest of the picture.
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // The first two bytes are the start marker, which has to stay in front. The new segment goes
    // straight after it and the encoder's own bytes follow unchanged, so the file still decodes as
    // a picture.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

// One object runs all the tests here, so what a test changes lives on until init() or cleanup()
// resets it. The state, the service double and the clock come from the fixture; the window and the
// context are made anew for each run.
class GuildCreatePageTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Pages are built on a reference to this context, so it has to outlive them; cleanup() deletes
    // the window first for that reason.
    std::unique_ptr<PlimorContext> _context;
    // Owned by hand: made in init(), deleted in cleanup(). The page a test shows becomes its child
    // through the layout and goes with it, so tests don't delete pages.
    QWidget *_window = nullptr;
    QTemporaryDir _files;
    QString _guildId;
    // Counts the calls of the closing callback that showPage() hands to the page. The callback
    // does no more than count, so the page stays alive after it has asked to be closed.
    int _closed = 0;

    test::FakeService &service() { return *_fixture.service; }
    PlimorState &state() { return *_fixture.state; }

    // The window gets its width before the page is made, 1100 for the desktop form and 700 for the
    // narrow one, and a round of events lets the layout settle. Tests look up widgets by name
    // straight afterwards, and the two forms name some of them differently.
    GuildCreatePage *showPage(bool join, bool wide = true)
    {
        _window->resize(wide ? 1100 : 700, 800);
        auto *page = new GuildCreatePage(*_context, join, [this] { ++_closed; });
        _window->layout()->addWidget(page);
        page->show();
        QCoreApplication::processEvents();
        return page;
    }
    // Sends real key presses, because setting the text from code would not count as editing by the
    // user: QLineEdit emits textEdited for typing alone. The field's editor must be a QLineEdit,
    // as the result of the cast is used unchecked.
    void type(PField *field, const QString &text)
    {
        auto *editor = qobject_cast<QLineEdit *>(field->editor());
        editor->clear();
        QTest::keyClicks(editor, text);
    }
    PField *inviteField(GuildCreatePage *page) { return page->findChild<PField *>(u"guild-create-invite"_s); }
    PField *nameField(GuildCreatePage *page) { return page->findChild<PField *>(u"guild-create-name"_s); }
    PButton *button(GuildCreatePage *page, const QString &name) { return page->findChild<PButton *>(name); }
    // Returns as soon as the button is clicked. The reply comes later through the event loop, so
    // callers wait for previewBusy() to fall or for a card to appear before they look at the
    // result.
    void preview(GuildCreatePage *page, const QString &text)
    {
        type(inviteField(page), text);
        QTest::mouseClick(button(page, u"guild-create-preview"_s), Qt::LeftButton);
    }
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }
    // Gives an empty string both when there is no preview and when the preview has no reason.
    // Tests that must tell the two apart ask currentPreview() as well.
    QString reasonOf(GuildCreatePage *page) const
    {
        const std::optional<JsonMap> shown = page->currentPreview();
        return shown ? string((*shown)[u"reason"]) : QString();
    }
    // The page opens the picker itself and hands out no pointer to it, so it is searched for among
    // the top-level windows by object name until it is visible. The result is false if it doesn't
    // show in time; true says that a path was accepted, not that the page has taken it over, which
    // customise() waits for separately.
    bool pickFile(const QString &path)
    {
        QFileDialog *picker = nullptr;
        if (!test::spinUntil([&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *dialog = qobject_cast<QFileDialog *>(top);
                        dialog && dialog->isVisible() && dialog->objectName() == u"server-icon-picker")
                        picker = dialog;
                return picker != nullptr;
            }))
            return false;
        // "fileNameEdit" is the name line inside Qt's own file dialog. It exists when Qt draws the
        // dialog with widgets, so this step depends on the picker not being the platform's native
        // one.
        picker->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(path);
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // class compiles and, being virtual, still runs the file dialog's own handling of the
        // typed name.
        static_cast<QDialog *>(picker)->accept();
        return true;
    }
    // The file is flushed and closed when the local QFile goes out of scope, so the path can be
    // read as soon as it is returned. A second write under the same name replaces the first.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // Names the server and picks `path` as its icon on the desktop card.
    GuildCreatePage *customise(const QString &name, const QString &path = {})
    {
        GuildCreatePage *page = showPage(false);
        QTest::mouseClick(page->findChild<QWidget *>(u"guild-create-template-music"_s), Qt::LeftButton);
        if (!path.isEmpty()) {
            QTest::mouseClick(button(page, u"guild-create-upload"_s), Qt::LeftButton);
            // Failure is passed on as a null page, because QVERIFY leaves with a plain return and
            // can't be used in a function that has a result. Callers that give a path must check
            // the pointer; without a path this branch isn't entered.
            if (!pickFile(path))
                return nullptr;
            if (!test::spinUntil([&] { return page->pickedIcon() == path; }))
                return nullptr;
        }
        type(nameField(page), name);
        return page;
    }
    // Keeps the order of the state's list, which matters to the tests that ask which server is
    // first or last.
    QStringList guildIds() const
    {
        QStringList ids;
        for (const Guild &guild : _fixture.state->guilds().guilds())
            ids.append(guild.id());
        return ids;
    }

private Q_SLOTS:
    // Runs before each test and each data row. The order counts: the session and the records have
    // to be there before the server list is loaded from them, and the state has to be filled
    // before the context and the window are built on it.
    void init()
    {
        QVERIFY(_fixture.start());
        QVERIFY(_files.isValid());
        _closed = 0;
        _fixture.signIn(viewerId);
        // As the program sends every file: through the cleaning it does.
        state().services().api->setCompressMedia(cleanUpload);
        test::FakeRecords &records = service().records();
        records.addUser(viewerId, u"viewer"_s);
        records.addUser(ownerId, u"owner"_s);
        records.addGuild(u"Home"_s, viewerId);
        _guildId = string(records.addGuild(u"Hikers"_s, ownerId)[u"id"]);
        records.invites.insert(u"trail"_s, _guildId);
        // "trail" and "old" lead to the same server. What sets "old" apart is the expiry date in
        // its details below, long past, so the two codes differ in the invite and not in the
        // server.
        records.invites.insert(u"old"_s, _guildId);
        records.inviteDetails.insert(u"old"_s,
                                     JsonMap{{u"code"_s, u"old"_s}, {u"expires_at"_s, u"2020-01-01T00:00:00.000Z"_s}});
        _fixture.loadGuildsOf(viewerId);
        state().navigation().open(u"joinServer"_s);
        _context = test::stateContext(_fixture.state.get());
        _window = new QWidget;
        new QVBoxLayout(_window);
        _window->resize(1100, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    // Takes things down in the reverse of the order they depend on each other: the page in the
    // window refers to the context, and the context was made from the fixture's state. The window
    // pointer is cleared so that it can't be deleted twice.
    void cleanup()
    {
        delete _window;
        _window = nullptr;
        _context.reset();
        _fixture.stop();
    }

    // A status of 0 leaves the double to answer from its records; another value makes the route
    // fail with that status and code. The rows separate two outcomes: an invite that can't be used
    // still gives a preview, with a reason, while a failed request gives a toast and no preview.
    // The first two rows expect the reason without a request being sent.
    void aTypedCodePreviews_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("toast");
        QTest::newRow("empty") << QString() << 0 << QString() << false << u"invite_not_found"_s << false;
        QTest::newRow("unparsable") << u"not a code!"_s << 0 << QString() << false << u"invite_not_found"_s << false;
        QTest::newRow("404") << u"gone"_s << 0 << QString() << true << u"invite_not_found"_s << false;
        QTest::newRow("expired") << u"old"_s << 0 << QString() << true << u"invite_expired"_s << false;
        QTest::newRow("500") << u"trail"_s << 500 << u"server_error"_s << true << QString() << true;
        QTest::newRow("403 forbidden") << u"trail"_s << 403 << u"forbidden"_s << true << QString() << true;
        QTest::newRow("valid") << u"https://plimor.app/i/trail"_s << 0 << QString() << true << QString() << false;
    }
    void aTypedCodePreviews()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, requested);
        QFETCH(QString, reason);
        QFETCH(bool, toast);
        service().setStrict(false);
        // "trail" is a good code in the records, so in the 500 and 403 rows the failure comes from
        // this route alone.
        if (status)
            service().route("GET", u"/invites/{code}"_s, [status, code](const test::FakeRequest &) {
                return test::FakeReply::error(status, code, u"No"_s);
            });
        GuildCreatePage *page = showPage(true);
        preview(page, typed);
        QVERIFY(test::spinUntil([&] { return !page->previewBusy(); }));
        // Some of the checks below are for things that must be absent, so a late request or toast
        // gets a moment to turn up first.
        QTest::qWait(30);
        // Works out the code the page should ask for: the part after the last slash, so
        // ".../i/trail" gives "trail" and "gone" stays "gone". Text with a space can't be a code
        // and gives an empty string, for which the count below has to be zero.
        const QString sent = typed.isEmpty() || typed.contains(u' ') ? QString() : typed.section(u'/', -1);
        QCOMPARE(service().count("GET", u"/invites/"_s + sent) > 0, requested);
        QCOMPARE(toasts().isEmpty(), !toast);
        if (toast) {
            QVERIFY(!page->currentPreview());
            QVERIFY(!page->findChild<InviteCard *>());
        } else if (!reason.isEmpty()) {
            QCOMPARE(reasonOf(page), reason);
        } else {
            QVERIFY(page->currentPreview());
            QCOMPARE(string(object((*page->currentPreview())[u"guild"])[u"name"]), u"Hikers"_s);
        }
    }

    // Typing while a preview loads drops its reply and ends the loading.
    void typingDropsTheLoadingPreview()
    {
        service().armFault("GET", u"/invites/{code}"_s, test::FakeFault::Stall);
        GuildCreatePage *page = showPage(true);
        preview(page, u"trail"_s);
        // The request must have reached the service before the key is pressed. Otherwise there
        // would be no loading preview to drop, and the test would pass without trying anything.
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/invites/trail"_s) == 1; }));
        QVERIFY(page->previewBusy());
        QTest::keyClick(inviteField(page)->editor(), Qt::Key_X);
        QVERIFY(!page->previewBusy());
        // A minute on the fixture's clock and then a little real time give the stalled request the
        // chance to end. If its outcome were still listened to, it would show up here as a preview
        // or a card.
        _fixture.clock->advance(Milliseconds(60000));
        QTest::qWait(100);
        QVERIFY(!page->currentPreview());
        QVERIFY(!page->findChild<InviteCard *>());
    }

    // A link to a server the user is in takes them there; typed, the same
    // code shows its card.
    void aLinkOfAJoinedServerOpensIt_data()
    {
        QTest::addColumn<bool>("fromLink");
        QTest::newRow("from a link") << true;
        QTest::newRow("typed") << false;
    }
    void aLinkOfAJoinedServerOpensIt()
    {
        QFETCH(bool, fromLink);
        // init() loaded the list while the viewer was not yet a member, so it is loaded again
        // after the membership is added. Without that the state would still treat the invite as
        // one to a strange server.
        service().records().addMember(_guildId, viewerId);
        _fixture.loadGuildsOf(viewerId);
        GuildCreatePage *page = showPage(true);
        if (fromLink) {
            test::await(state().links().handleLink(u"https://plimor.app/i/trail"_s, LinkSource::text));
            _fixture.clock->advance(Milliseconds(0));
            QVERIFY(test::spinUntil(
                [&] { return state().navigation().guild() && state().navigation().guild()->id() == _guildId; }));
            // The link has been used up by opening the server, so no invite is left waiting for
            // the page to show.
            QVERIFY(!state().links().pendingInvite());
            QTest::qWait(300);
        } else {
            preview(page, u"trail"_s);
            QVERIFY(test::spinUntil([&] { return page->findChild<InviteCard *>() != nullptr; }));
            // A typed code asks for a look at the server, so the card appears and the user stays
            // where they were.
            QVERIFY(!state().navigation().guild() || state().navigation().guild()->id() != _guildId);
        }
    }

    // The number counts the requests of the whole test. With 1, just the typed preview was asked
    // for and it is gone for good; with 2, the page asked again by itself and shows the answer.
    // The second happens when the user is the same and merely the record object is new.
    void aPreviewBelongsToItsViewer_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("requests");
        QTest::newRow("another user") << u"user"_s << 1;
        QTest::newRow("a new session family") << u"family"_s << 1;
        QTest::newRow("the same user's record replaced") << u"record"_s << 2;
    }
    void aPreviewBelongsToItsViewer()
    {
        QFETCH(QString, change);
        QFETCH(int, requests);
        GuildCreatePage *page = showPage(true);
        preview(page, u"trail"_s);
        // The first preview has to be complete before the session changes, or its own reply could
        // be mistaken for the repeated one.
        QVERIFY(test::spinUntil([&] { return page->currentPreview().has_value() && !page->previewBusy(); }));
        SessionState &session = state().session();
        if (change == u"user") {
            _fixture.signIn(u"300"_s);
        } else if (change == u"family") {
            session.setSessionFamily(u"family-again"_s);
        } else {
            // The copy has the same contents, id included, so what changes is which record object
            // the session holds.
            session.setUser(User(session.user()->record().copy()));
        }
        state().notifyListeners();
        // Checked before the event loop runs again: the old preview goes at the notice itself in
        // all three rows, also in the one that loads it anew afterwards.
        QVERIFY(!page->currentPreview());
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(100);
        // The second round leaves time for a repeated request to be sent and answered. Checking
        // sooner could let a wrong second request go unseen in the rows that expect one.
        _fixture.clock->advance(Milliseconds(0));
        QTest::qWait(100);
        QCOMPARE(service().count("GET", u"/invites/trail"_s), requests);
        QCOMPARE(page->currentPreview().has_value(), requests == 2);
    }

    // An empty "sent" means that no server may be made. Blank names are tried in both forms
    // because they stop them in different places: the desktop button is disabled, the narrow one
    // can be pressed.
    void theNameIsSentTrimmedOnce_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("desktop, padded") << true << u"  Trail crew  "_s << u"Trail crew"_s;
        QTest::newRow("desktop, blank") << true << u"   "_s << QString();
        QTest::newRow("narrow, padded") << false << u" Trail crew "_s << u"Trail crew"_s;
        QTest::newRow("narrow, blank") << false << u"  "_s << QString();
    }
    void theNameIsSentTrimmedOnce()
    {
        QFETCH(bool, wide);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        GuildCreatePage *page = showPage(false, wide);
        if (wide)
            QTest::mouseClick(page->findChild<QWidget *>(u"guild-create-template-study"_s), Qt::LeftButton);
        else
            QTest::mouseClick(page->findChild<QWidget *>(u"guild-create-chip-study"_s), Qt::LeftButton);
        type(nameField(page), typed);
        PButton *create = button(page, u"guild-create-create"_s);
        // On the desktop form the button follows the trimmed name, so three spaces leave it
        // disabled. On the narrow form it is enabled for two spaces as well, and there the press
        // itself has to come to nothing.
        QCOMPARE(create->isEnabled(), !wide || !sent.isEmpty());
        // A second press while the first create runs makes nothing more.
        QTest::mouseClick(create, Qt::LeftButton);
        QTest::mouseClick(create, Qt::LeftButton);
        // Real time for a wrong request to arrive, be it a second create or one with a blank name,
        // before the requests are counted.
        QTest::qWait(150);
        if (sent.isEmpty()) {
            QCOMPARE(service().count("POST", u"/guilds"_s), 0);
            return;
        }
        QVERIFY(test::spinUntil([&] { return state().navigation().guild().has_value(); }));
        QCOMPARE(service().count("POST", u"/guilds"_s), 1);
        const JsonMap body = decodeJson(service().requestsTo("POST", u"/guilds"_s).first().body).toMap();
        QCOMPARE(string(body[u"name"]), sent);
        QCOMPARE(string(body[u"template"]), u"study"_s);
        QCOMPARE(state().navigation().guild()->name(), sent);
        // The server can be open while the page is still finishing. Waiting shows that the busy
        // state ends, and keeps cleanup() from deleting the page in the middle of it.
        QVERIFY(test::spinUntil([&] { return !page->creating(); }));
    }

    // The service's new server replaces a listed one of its id, and ends
    // up once, last.
    void aListedIdEndsUpOnceLast()
    {
        // With "Home" there are now two servers, so the first in the list is not also the last.
        // With a single one the wait for the last id below would be met before anything was
        // created.
        service().records().addGuild(u"Other"_s, viewerId);
        _fixture.loadGuildsOf(viewerId);
        const QString listed = guildIds().first();
        service().route("POST", u"/guilds"_s, [listed](const test::FakeRequest &) {
            return test::FakeReply::json(JsonMap{{u"id"_s, listed}, {u"name"_s, u"Again"_s}});
        });
        service().setStrict(false);
        GuildCreatePage *page = customise(u"Again"_s);
        QTest::mouseClick(button(page, u"guild-create-create"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return guildIds().last() == listed; }));
        QCOMPARE(guildIds().count(listed), 1);
        // Two before and two after: the entry moved from first to last. Adding the reply without
        // removing the old entry would give three.
        QCOMPARE(guildIds().size(), 2);
        QVERIFY(test::spinUntil([&] { return !page->creating(); }));
    }

    // A server made is listed and opened even when its icon fails, so that
    // trying again never makes a second one.
    void aFailedIconStillListsTheServer()
    {
        // Replaces the icon route alone. Creating the server still goes through the double as
        // usual, so the failure strikes after the server exists.
        service().route("POST", u"/guilds/{id}/icon"_s, [](const test::FakeRequest &) {
            return test::FakeReply::error(500, u"server_error"_s, u"No"_s);
        });
        GuildCreatePage *page = customise(u"Crew"_s, writeFile(u"icon.png"_s, jpegWithPlace()));
        QVERIFY(page);
        QTest::mouseClick(button(page, u"guild-create-create"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        QVERIFY(toasts().first()->error);
        QVERIFY(test::spinUntil([&] { return state().navigation().guild().has_value(); }));
        const QString made = state().navigation().guild()->id();
        QCOMPARE(guildIds().last(), made);
        // The icon's failure must not send the create request again.
        QCOMPARE(service().count("POST", u"/guilds"_s), 1);
        QVERIFY(test::spinUntil([&] { return !page->creating(); }));
    }

    // A picked icon leaves as its pixels, whatever its name says; what is
    // no picture is refused before anything is made.
    void thePickedIconIsCleanedByItsBytes_data()
    {
        // The names are chosen to mislead: the first holds JPEG bytes under another picture type's
        // ending, the second plain text under a picture's. A check by name would get the second
        // one wrong.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a JPEG named .gif") << u"x.gif"_s << jpegWithPlace() << true;
        QTest::newRow("text named .png") << u"notes.png"_s << QByteArray("where I live, in plain text") << false;
    }
    void thePickedIconIsCleanedByItsBytes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sent);
        GuildCreatePage *page = customise(u"Crew"_s, writeFile(name, bytes));
        QVERIFY(page);
        QTest::mouseClick(button(page, u"guild-create-create"_s), Qt::LeftButton);
        if (!sent) {
            QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
            QCOMPARE(toasts().first()->message, _context->t(u"chatGroupPhotoUnsafe"_s));
            // The refusal has to come before the create request. Checked later, it would leave a
            // server behind that the user was told had failed.
            QCOMPARE(service().count("POST", u"/guilds"_s), 0);
            return;
        }
        QVERIFY(test::spinUntil([&] { return state().navigation().guild().has_value(); }));
        const QString made = state().navigation().guild()->id();
        // The upload's path contains the new server's id, so it can't be looked up until the
        // server is open.
        const QList<test::FakeRequest> uploads = service().requestsTo("POST", u"/guilds/"_s + made + u"/icon"_s);
        QCOMPARE(uploads.size(), 1);
        // Both phrases come from the segment jpegWithPlace() adds. Finding either in the request
        // would mean that the segment went out with the picture.
        QVERIFY(!uploads.first().body.contains("where I live"));
        QVERIFY(!uploads.first().body.contains("GPS"));
        QVERIFY(!string(state().guilds().guild(made)->record()[u"icon_url"]).isEmpty());
        QVERIFY(test::spinUntil([&] { return !page->creating(); }));
    }

    // An icon held for review is said so, never "saved".
    void aHeldIconIsSaidToBePending()
    {
        service().records().heldUploads.insert(u"held"_s);
        GuildCreatePage *page = customise(u"Crew"_s, writeFile(u"held.jpg"_s, jpegWithPlace()));
        QVERIFY(page);
        QTest::mouseClick(button(page, u"guild-create-create"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        QCOMPARE(toasts().first()->message, _context->t(u"serverImagePending"_s));
        QVERIFY(test::spinUntil([&] { return state().navigation().guild().has_value(); }));
        // The server itself is made and opened as usual; just its icon is missing from the record
        // while the upload is held.
        QVERIFY(string(state().navigation().guild()->record()[u"icon_url"]).isEmpty());
        QVERIFY(test::spinUntil([&] { return !page->creating(); }));
    }

    void escapeClosesTheCard()
    {
        GuildCreatePage *page = showPage(false);
        // The key is sent to the page itself, so the focus is put there first and not left in a
        // text field.
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(_closed, 1);
    }
};

PLIMOR_UI_TEST_MAIN(GuildCreatePageTest)
#include "tst_guild_create_page.moc"
