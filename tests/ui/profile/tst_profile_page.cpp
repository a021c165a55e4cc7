// The profile page: its accent colour, decoration art and layout choice,
// the editors' request body, dirty and valid rules and character limits,
// and the saves against the service double (a save during a save, a
// reply for an account no longer signed in, a refused save).
#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "state/change_batcher.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/unread_state.h"
#include "state/realtime/typing_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/fake_service/fake_faults.h"
#include "support/fake_service/fake_profile_routes.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/profile_card_parts.h"
#include "ui/people/status_editor.h"
#include "ui/people/user_profile_card.h"
#include "ui/profile/cosmetic_selection_grid.h"
#include "ui/profile/profile_crop.h"
#include "ui/profile/profile_editor_layout.h"
#include "ui/profile/profile_page.h"
#include "ui/typing_styles/typing_style_editor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Tests the profile page on three levels: plain functions called with table rows, single widgets
// such as the selection grid and the editor layout, and whole pages shown against the service
// double. init() starts the fixture, builds the context and signs in a seeded account, so page
// tests begin with a session user; cleanup() undoes this in reverse. Uploads take their file from
// pickImageSeam(), and a timer from answerCrop() presses the crop dialog's button while the test
// waits. stored() supplies the fixed user for the plain functions, and a key in extra replaces the
// default of the same name.
User stored(JsonMap extra = {})
{
    JsonMap record{{u"id"_s, u"42"_s},
                   {u"username"_s, u"ana"_s},
                   {u"display_name"_s, u"Ana"_s},
                   {u"bio"_s, u"hi"_s},
                   {u"pronouns"_s, u"she"_s}};
    for (const JsonEntry &entry : extra)
        record.insert(entry.key, entry.value);
    return User(record);
}

} // namespace

class ProfilePageTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built on the fixture's state in init() and released in cleanup() before the fixture stops.
    // Pages take a reference to it. They are locals of the tests, so they are gone before it is.
    std::unique_ptr<PlimorContext> _context;
    FakeSeededAccount _account;
    // Parent of the timers that answerCrop() starts. cleanup() deletes its children, so a timer
    // whose dialog did not open cannot press a button in a later test.
    QObject _answers;

    // Valid only between init() and cleanup(), as it dereferences what the fixture holds while it
    // runs. The same goes for service().
    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }

    // Shows the signed-in user in a window 1000 wide, which is above the 900 from which the own
    // profile leaves the phone layout. The result is the full layout, or the desktop editor with
    // settingsEditor. The caller owns the page, and gets null when the window was not exposed in
    // time.
    std::unique_ptr<ProfilePage> ownPage(bool settingsEditor)
    {
        auto page = std::make_unique<ProfilePage>(*_context, *state().session().user(), false, settingsEditor);
        page->resize(1000, 700);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        return page;
    }

    // The own profile as a window of the given width: narrow ones show the
    // phone layout.
    std::unique_ptr<ProfilePage> phonePage(int width = 420, std::optional<User> user = std::nullopt)
    {
        // Without a user the signed-in one is shown. The default width of 420 is well below 900,
        // and neither the overlay nor the settings editor is asked for, so the width and the
        // person alone decide the layout.
        auto page = std::make_unique<ProfilePage>(*_context, user ? *user : *state().session().user(), false, false);
        page->resize(width, 800);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        return page;
    }

    // Signs the seeded account in again with some keys of its record replaced. It has to run
    // before the page is created, because ownPage() and phonePage() read the session's user at
    // that moment. The changes go into a copy, so the record kept by the service stays as seeded.
    void signInWith(JsonMap extra)
    {
        JsonMap record = service().records().user(_account.userId).copy();
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        _fixture.signIn(_account.userId, record);
    }

    // Answers the crop dialog as soon as it opens, as a person would.
    void answerCrop(bool save)
    {
        // A dialog that never opens leaves the timer to the test's end.
        auto *timer = new QTimer(&_answers);
        // The dialog opens while the test is waiting for the upload, when no code of the test body
        // runs. A timer on the event loop can still reach it, and it looks again every 10 ms until
        // a button can be pressed.
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [timer, save] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *button =
                        top->findChild<QAbstractButton *>(save ? u"profile-crop-save"_s : u"profile-crop-cancel"_s)) {
                    // The button can exist before it can be used, and the save button is disabled
                    // while the dialog is busy. Such a button is passed over, and the next tick
                    // tries again.
                    if (!button->isEnabled() || !button->isVisible())
                        continue;
                    button->click();
                    // The timer ends only after a click, so one call of answerCrop() answers one
                    // dialog. It is deleted later and not at once, because this code runs inside
                    // the timer's own signal.
                    timer->deleteLater();
                    timer->stop();
                    return;
                }
        });
        timer->start();
    }

    // Searches the whole tree below the widget and gives null when nothing has the name, which is
    // how the tests check that a part is absent. A widget with the right name but not of type T
    // gives null too.
    template <typename T = QWidget>
    static T *named(QWidget *page, const QString &name)
    {
        return page->findChild<T *>(name);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _context = stateContext(_fixture.state.get());
        _account = service().seedAccount();
        const JsonMap record = service().records().user(_account.userId);
        JsonMap extra;
        // The entries go into a map of their own, so that the record handed to the session is not
        // the very map the service keeps.
        for (const JsonEntry &entry : record)
            extra.insert(entry.key, entry.value);
        _fixture.signIn(_account.userId, extra);
    }
    // The timers go first, so that none can fire while the rest is taken down. The context
    // follows, since it was built on the state, and the fixture that owns the state is stopped
    // last.
    void cleanup()
    {
        qDeleteAll(_answers.children());
        _context.reset();
        _fixture.stop();
    }

    void accentColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("hash and six digits") << u"#E8C766"_s << u"#e8c766"_s;
        QTest::newRow("six digits") << u"112233"_s << u"#112233"_s;
        // The leading 80 is dropped: 80112233 cut to its low 24 bits is 112233. It is not read as
        // an alpha value either, which the check for 255 in the test makes sure of.
        QTest::newRow("eight digits keep the low 24 bits") << u"#80112233"_s << u"#112233"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("not hexadecimal") << u"zz"_s << QString();
    }
    void accentColour()
    {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        const std::optional<QColor> read = profileAccentColour(text);
        // No colour is written as an empty string, so the rows with an empty expectation require
        // an empty optional. QColor::name() gives lower case, which is why E8C766 is expected as
        // e8c766.
        QCOMPARE(read ? read->name() : QString(), colour);
        // name() leaves the alpha out, so a colour that had kept the 80 of the eight-digit row as
        // its alpha would pass the comparison above. This line catches it.
        if (read)
            QCOMPARE(read->alpha(), 255);
    }

    void decorationArt_data()
    {
        QTest::addColumn<Json>("decorations");
        QTest::addColumn<QString>("art");
        QTest::newRow("frame") << Json(JsonMap{{u"frame"_s, u"f"_s}, {u"effect"_s, u"e"_s}}) << u"f"_s;
        QTest::newRow("null frame falls to the effect")
            << Json(JsonMap{{u"frame"_s, Json(nullptr)}, {u"effect"_s, u"e"_s}}) << u"e"_s;
        QTest::newRow("no frame") << Json(JsonMap{{u"effect"_s, u"e"_s}}) << u"e"_s;
        // An empty frame counts as set, so the effect is not used in its place; only a missing or
        // null frame falls through. QCOMPARE takes a null and an empty QString as equal, so this
        // row proves just that e was not chosen.
        QTest::newRow("empty frame is kept") << Json(JsonMap{{u"frame"_s, u""_s}, {u"effect"_s, u"e"_s}}) << QString();
        QTest::newRow("not a map") << Json(u"frame"_s) << QString();
    }
    void decorationArt()
    {
        QFETCH(Json, decorations);
        QFETCH(QString, art);
        // The row's value is put under the key decorations here, so the last row hands over a
        // record whose decorations are a plain string. That has to give an empty result and no
        // failure.
        QCOMPARE(profileDecorationArt(JsonMap{{u"decorations"_s, decorations}}), art);
    }

    void layoutChoice_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("settingsEditor");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<int>("layout");
        const int full = int(ProfileLayout::full);
        const int phone = int(ProfileLayout::phone);
        const int editor = int(ProfileLayout::desktopEditor);
        // Read together, the rows give an order of precedence. Another person gets the full layout
        // whatever the other flags say. For the own profile, narrow means phone unless editing is
        // on, even with the settings editor asked for, and only a wide window leads to the desktop
        // editor.
        QTest::newRow("other, wide") << false << false << false << false << full;
        QTest::newRow("other, narrow") << false << false << true << true << full;
        QTest::newRow("own, narrow") << true << false << false << true << phone;
        QTest::newRow("own, narrow, editing") << true << true << false << true << full;
        QTest::newRow("own, wide, settings") << true << false << true << false << editor;
        QTest::newRow("own, narrow, settings") << true << false << true << true << phone;
        QTest::newRow("own, wide") << true << false << false << false << full;
    }
    void layoutChoice()
    {
        QFETCH(bool, own);
        QFETCH(bool, editing);
        QFETCH(bool, settingsEditor);
        QFETCH(bool, narrow);
        QFETCH(int, layout);
        // The last argument is passed as the opposite of narrow, so the two move together in this
        // table and no row covers them having the same value.
        QCOMPARE(int(profileLayout(own, editing, settingsEditor, narrow, !narrow)), layout);
    }

    void saveBody_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("trim");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("sentName");
        // These three keys are sent even when nothing was changed. Style and colour are added only
        // when they differ from the stored user, and they come after the three, since the test
        // compares the keys in the order of the body.
        const QStringList three{u"display_name"_s, u"bio"_s, u"pronouns"_s};
        QTest::newRow("unchanged: the three texts")
            << u"Ana"_s << u"standard"_s << QString() << false << three << u"Ana"_s;
        QTest::newRow("style changed") << u"Ana"_s << u"strong"_s << QString() << false
                                       << (three + QStringList{u"name_style"_s}) << u"Ana"_s;
        QTest::newRow("colour typed") << u"Ana"_s << u"standard"_s << u"#112233"_s << false
                                      << (three + QStringList{u"accent_color"_s}) << u"Ana"_s;
        QTest::newRow("blank name as typed inline")
            << u"   "_s << u"standard"_s << QString() << false << three << u"   "_s;
        // The same kind of input under both settings: with trim the blanks around the name are
        // removed, so " Ana " is sent as "Ana". Without it, in the row above, three blanks are
        // sent as three blanks.
        QTest::newRow("desktop trims") << u" Ana "_s << u"standard"_s << QString() << true << three << u"Ana"_s;
    }
    void saveBody()
    {
        QFETCH(QString, name);
        QFETCH(QString, style);
        QFETCH(QString, colour);
        QFETCH(bool, trim);
        QFETCH(QStringList, keys);
        QFETCH(QString, sentName);
        // The form and the body both start from stored(), which has neither a style nor a colour.
        // That is why standard and an empty colour count as unchanged in the rows.
        ProfileForm form = ProfileForm::of(stored());
        form.name = name;
        form.nameStyle = style;
        form.accentColour = colour;
        const JsonMap body = profileSaveBody(stored(), form, trim);
        QStringList sent;
        for (const JsonEntry &entry : body)
            sent << entry.key;
        QCOMPARE(sent, keys);
        QCOMPARE(string(body[u"display_name"]), sentName);
    }

    void dirtyAndValid_data()
    {
        QTest::addColumn<QString>("storedColour");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("valid");
        QTest::newRow("untouched") << QString() << u"Ana"_s << QString() << u"standard"_s << false << true;
        QTest::newRow("blank name") << QString() << u"  "_s << QString() << u"standard"_s << true << false;
        // Clearing a colour is a change when one is stored, but the form is then not valid. With
        // none stored, as in the next row, the same empty field is neither a change nor an error.
        QTest::newRow("colour cleared, one stored")
            << u"#112233"_s << u"Ana"_s << QString() << u"standard"_s << true << false;
        QTest::newRow("colour cleared, none stored")
            << QString() << u"Ana"_s << QString() << u"standard"_s << false << true;
        QTest::newRow("strong then standard again")
            << QString() << u"Ana"_s << QString() << u"standard"_s << false << true;
        // Two digits are too few for a valid form, although the text is hexadecimal. The name is
        // fine in this row, so the colour alone makes the form invalid.
        QTest::newRow("bad colour") << QString() << u"Ana"_s << u"#12"_s << u"standard"_s << true << false;
    }
    void dirtyAndValid()
    {
        QFETCH(QString, storedColour);
        QFETCH(QString, name);
        QFETCH(QString, colour);
        QFETCH(QString, style);
        QFETCH(bool, dirty);
        QFETCH(bool, valid);
        const User user = stored(storedColour.isEmpty() ? JsonMap() : JsonMap{{u"accent_color"_s, storedColour}});
        ProfileForm form = ProfileForm::of(user);
        form.name = name;
        form.accentColour = colour;
        // Every row passes through strong on the way to its own style. What counts is the value at
        // the time of the call, so a form that is back at standard is not dirty.
        form.nameStyle = u"strong"_s;
        form.nameStyle = style;
        QCOMPARE(profileDirty(user, form), dirty);
        QCOMPARE(profileValid(user, form), valid);
    }

    void graphemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QString emoji;
        // Each round adds a woman, a joiner and a laptop, which show as one sign but take 2 + 1 +
        // 2 = 5 UTF-16 units. The row therefore has 955 units and 191 graphemes, and counting
        // units would give a wrong number.
        for (int index = 0; index < 191; ++index)
            emoji += u"\U0001F469\u200D\U0001F4BB"_s;
        QTest::newRow("191 joined emoji") << emoji << 191;
        QTest::newRow("combining accent") << u"e\u0301"_s << 1;
        QTest::newRow("plain") << u"abc"_s << 3;
    }
    void graphemes()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QCOMPARE(graphemeCount(text), count);
        const QString cut = graphemePrefix(text, bioLimit);
        // A text within the limit must come back whole, and a longer one with exactly bioLimit
        // graphemes. With the next check, that the result is an unchanged beginning of the text,
        // this shows that the cut falls between two graphemes and not inside one.
        QCOMPARE(graphemeCount(cut), std::min(count, bioLimit));
        QVERIFY(text.startsWith(cut));
    }

    void saveDuringASaveIsIgnored()
    {
        auto page = ownPage(true);
        QVERIFY(page);
        QCOMPARE(page->layoutShown(), ProfileLayout::desktopEditor);
        ProfileForm form = page->form();
        form.name = u"New name"_s;
        page->setForm(form);
        // The call runs as far as its first wait and hands back the unfinished task, so saving()
        // is already true on the next line. The second save then starts while the first is still
        // open.
        QCoro::Task<> first = page->saveDesktop();
        QVERIFY(page->saving());
        await(page->saveDesktop());
        await(std::move(first));
        // Exactly one request shows that the second call returned without sending. Its await would
        // pass either way, so the number of requests is the real check.
        QCOMPARE(service().requestsTo("PATCH", u"/users/@me"_s).size(), 1);
        QCOMPARE(state().session().user()->name(), u"New name"_s);
        QVERIFY(!page->saving());
        // The page has taken the saved user over as its own, so the form and the user agree again
        // and the editor has nothing left to save.
        QVERIFY(!profileDirty(page->user(), page->form()));
    }

    void replyForAnotherAccountIsDropped_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::newRow("inline") << false;
        QTest::newRow("desktop") << true;
    }
    // Runs the same race for both ways to save. The inline editor has to be opened first, while
    // the desktop page holds its form from the start.
    void replyForAnotherAccountIsDropped()
    {
        QFETCH(bool, desktop);
        auto page = ownPage(desktop);
        QVERIFY(page);
        if (!desktop)
            page->startEditing();
        ProfileForm form = page->form();
        form.name = u"Mine"_s;
        page->setForm(form);
        // The save is started but not awaited, so that the account can change while the request is
        // open. The await further down then brings in the reply, which must neither fail nor touch
        // the new user.
        QCoro::Task<> saving = desktop ? page->saveDesktop() : page->saveInline();
        // Someone else signs in on this device before the reply lands.
        _fixture.signIn(_account.friendId);
        await(std::move(saving));
        QCOMPARE(state().session().user()->id(), _account.friendId);
        QVERIFY(state().session().user()->name() != u"Mine"_s);
        // Ending the inline editing belongs to a reply that is accepted. As this one is dropped,
        // the editor stays open.
        if (!desktop)
            QVERIFY(page->editing());
    }

    void refusedSaveKeepsTheFields()
    {
        // The reply is queued before the page exists and is used for the next PATCH to this path,
        // in place of what the double would normally answer.
        service().enqueue("PATCH", u"/users/@me"_s, FakeReply::error(400, u"bad_request"_s, u"No"_s));
        auto page = ownPage(false);
        QVERIFY(page);
        page->startEditing();
        ProfileForm form = page->form();
        form.bio = u"typed"_s;
        page->setForm(form);
        bool failed = false;
        // A refusal leaves saveInline() as an exception that await() throws here. The flag makes
        // sure it was really thrown, as the two checks after it could also hold for a save that
        // had not finished.
        try {
            await(page->saveInline());
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(page->editing());
        QCOMPARE(page->form().bio, u"typed"_s);
    }

    void moderationLine_data()
    {
        QTest::addColumn<JsonMap>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("approved") << JsonMap{{u"moderation"_s, u"approved"_s}} << u"saved"_s;
        // A reply that says nothing about moderation is treated as still waiting and not as
        // approved, so the user is not told that the picture is saved too early.
        QTest::newRow("no moderation waits for review") << JsonMap() << u"profileImageReview"_s;
        QTest::newRow("rejected without a reason")
            << JsonMap{{u"moderation"_s, u"rejected"_s}} << u"profileImageRejected"_s;
        QTest::newRow("an English-only reason in Japanese")
            << JsonMap{{u"moderation"_s, u"rejected"_s}, {u"reason"_s, JsonMap{{u"en"_s, u"Nudity"_s}}}}
            << u"profileImageRejected Nudity"_s;
        // Both languages are present, and the test asks for ja, so the Japanese reason is taken.
        // In the row above only en exists and is used instead of leaving the reason out.
        QTest::newRow("the shown language wins")
            << JsonMap{{u"moderation"_s, u"rejected"_s},
                       {u"reason"_s, JsonMap{{u"en"_s, u"Nudity"_s}, {u"ja"_s, u"不適切"_s}}}}
            << u"profileImageRejected 不適切"_s;
        QTest::newRow("a plain reason") << JsonMap{{u"moderation"_s, u"rejected"_s}, {u"reason"_s, u"Blurry"_s}}
                                        << u"profileImageRejected Blurry"_s;
    }
    void moderationLine()
    {
        QFETCH(JsonMap, reply);
        QFETCH(QString, line);
        // The translation function returns the key itself, so the expected lines are made of keys.
        // A reason follows the key after one blank, and without a reason there is no blank at the
        // end.
        QCOMPARE(profileModerationLine(reply, u"ja"_s, [](const QString &key) { return key; }), line);
    }

    void uploadSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        // The two rows stand on either side of the limit: a file of exactly profileImageLimit
        // bytes is still accepted, and the first byte above it is refused.
        QTest::newRow("exactly 10 MiB") << profileImageLimit << true;
        QTest::newRow("one byte more") << profileImageLimit + 1 << false;
    }
    void uploadSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture.png"_s);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(path, "PNG"));
        // Padding after the picture's end keeps it readable at any length.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.resize(size));
        file.close();
        ProfilePage::pickImageSeam() = [path] { return path; };
        // The seam is shared by all pages of the process. The guard clears it even when a check
        // fails and the test returns early; otherwise a later test would be handed a path inside a
        // folder that is already deleted.
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        auto page = ownPage(false);
        QVERIFY(page);
        // Armed for both rows and before the upload starts, because the await below does not
        // return until an open dialog is answered. If none opens, cleanup() removes the timer.
        answerCrop(true);
        QString code;
        // A refusal by size arrives as an ApiError. Its code is kept so that one comparison serves
        // both rows, with an empty code standing for an upload that went through.
        try {
            await(page->avatar());
        } catch (const ApiError &error) {
            code = error.code;
        }
        QCOMPARE(service().requestsTo("POST", u"/users/@me/avatar"_s).size(), sent ? 1 : 0);
        QCOMPARE(code, sent ? QString() : u"profileImageSize"_s);
        if (sent) {
            // What goes is the prepared picture, not the padded file.
            const FakeRequest request = service().requestsTo("POST", u"/users/@me/avatar"_s).first();
            QCOMPARE(request.formParts().first().fileName.value_or(QByteArray()), QByteArray("avatar.png"));
            // The picked file has been stretched to the full limit, while an 8 by 8 picture
            // encoded again stays below 1000 bytes. The size therefore tells which of the two was
            // sent.
            QVERIFY(request.formParts().first().body.size() < 1000);
            QVERIFY(state().session().user()->avatar().contains(u"/files/"_s));
            QCOMPARE(*page->mediaStatus(), state().t(u"saved"_s));
        } else {
            // A file refused for its size leaves no status line. The error code is the only thing
            // the caller gets.
            QVERIFY(!page->mediaStatus());
        }
    }

    void animatedNeedsThePlan()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"moving.gif"_s);
        // Two frames of a GIF: Qt reads them but writes none, so the bytes
        // are written by hand.
        const QByteArray gif =
            QByteArray::fromHex("47494638396101000100800000000000ffffff21ff0b4e45545343415045322e300301000000"
                                "21f90400000000002c00000000010001000002024401003b");
        QByteArray twoFrames = gif;
        // The last byte ends the file, so it is taken off before a second frame is added. The
        // added bytes bring an ending of their own.
        twoFrames.chop(1);
        twoFrames += QByteArray::fromHex("21f90400000000002c000000000100010000020244010"
                                         "03b");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(twoFrames);
        file.close();
        ProfilePage::pickImageSeam() = [path] { return path; };
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        auto page = ownPage(false);
        QString code;
        try {
            // No answerCrop() comes before this. The refusal has to arrive without any dialog
            // being answered, or the await would not return.
            await(page->avatar());
        } catch (const ApiError &error) {
            code = error.code;
        }
        QCOMPARE(code, u"animatedOrvaneOnly"_s);
        // The seeded account lacks the plan, and the upload is stopped on the client: the service
        // must not have seen a request.
        QVERIFY(service().requestsTo("POST", u"/users/@me/avatar"_s).isEmpty());
    }

    // The upload outlasts a change of account: the reply is not laid over
    // whoever is signed in now.
    void uploadForAnotherAccountIsDropped()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture.png"_s);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(path, "PNG"));
        ProfilePage::pickImageSeam() = [path] { return path; };
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        auto page = ownPage(false);
        answerCrop(true);
        // Only started here. The timer can press the dialog's button once the event loop runs,
        // which is in the await below, so the other account is signed in before the picture goes
        // out.
        QCoro::Task<> upload = page->avatar();
        _fixture.signIn(_account.friendId);
        await(std::move(upload));
        QCOMPARE(state().session().user()->id(), _account.friendId);
        // The friend's record must not have picked up the address that the service gave the
        // uploaded picture.
        QVERIFY(!state().session().user()->avatar().contains(u"/files/avatar-"_s));
    }

    // A cancelled crop leaves everything as it was.
    void cropCancelledSendsNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture.png"_s);
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QVERIFY(picture.save(path, "PNG"));
        ProfilePage::pickImageSeam() = [path] { return path; };
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        auto page = ownPage(false);
        QVERIFY(page);
        const QString before = state().session().user()->avatar();
        answerCrop(false);
        // Cancelling is an ordinary end and not an error, so this await returns without an
        // exception. The address noted before it shows that the user was left alone.
        await(page->avatar());
        QVERIFY(service().requestsTo("POST", u"/users/@me/avatar"_s).isEmpty());
        QCOMPARE(state().session().user()->avatar(), before);
        QVERIFY(!page->mediaStatus());
    }

    // An upload that takes long reads "in review" from its third second on,
    // on the injected clock, and "saved" once the approval arrives.
    void reviewLineAfterThreeSeconds()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture.png"_s);
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::cyan);
        QVERIFY(picture.save(path, "PNG"));
        ProfilePage::pickImageSeam() = [path] { return path; };
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        // The stall is measured on the fixture's clock. The three steps below add up to it
        // exactly, 2999 + 1 + 7000 = 10000, so the reply is released by the last one and no real
        // time has to pass.
        service().setStallTime(Milliseconds(10000));
        service().armFault("POST", u"/users/@me/avatar"_s, FakeFault::Stall);
        auto page = ownPage(false);
        QVERIFY(page);
        answerCrop(true);
        QCoro::Task<> upload = page->avatar();
        // The clock may be moved only after the request has reached the service. Moving it earlier
        // would use up time before the stall had begun, and the steps below would no longer meet
        // it.
        QVERIFY(spinUntil([this] { return service().requestsTo("POST", u"/users/@me/avatar"_s).size() == 1; }));
        // Reads the line as a person would see it. A label that is missing or hidden gives an
        // empty text, so a status that was set but not shown does not pass.
        const auto line = [&page] {
            auto *label = page->findChild<QLabel *>(u"profile-media-status"_s);
            return label && label->isVisible() ? label->text() : QString();
        };
        QCOMPARE(page->mediaStatus().value_or(QString()), state().t(u"uploadingProfileImage"_s));
        // One millisecond before the change. The events are processed so that a timer due too
        // early would have its chance to run before the old text is checked.
        _fixture.clock->advance(Milliseconds(2999));
        QCoreApplication::processEvents();
        QCOMPARE(page->mediaStatus().value_or(QString()), state().t(u"uploadingProfileImage"_s));
        _fixture.clock->advance(Milliseconds(1));
        QTRY_COMPARE(line(), state().t(u"profileImageReview"_s));
        _fixture.clock->advance(Milliseconds(7000));
        await(std::move(upload));
        // The approval replaces the review line. mediaStatus() holds the new text at once, while
        // the label is given time to follow.
        QCOMPARE(page->mediaStatus().value_or(QString()), state().t(u"saved"_s));
        QTRY_COMPARE(line(), state().t(u"saved"_s));
    }

    // The desktop editor takes a new record of the user in place: the
    // section chosen, the upload's line and what is typed stay.
    void desktopEditorKeepsItsPlaceWhenTheUserChanges()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"picture.png"_s);
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QVERIFY(picture.save(path, "PNG"));
        ProfilePage::pickImageSeam() = [path] { return path; };
        const auto restore = qScopeGuard([] { ProfilePage::pickImageSeam() = nullptr; });
        auto page = ownPage(true);
        QVERIFY(page);
        QCOMPARE(page->layoutShown(), ProfileLayout::desktopEditor);
        auto *chip = named(page.get(), u"profile-section-avatar"_s);
        QVERIFY(chip);
        // The chip is pressed with the mouse, as a user would, so that the choice made by the page
        // itself is tested and not a call of select(). avatar is also the first section, and the
        // check below confirms that it is the current one.
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        // A QPointer turns null if the page deletes the layout. The layout is looked up again
        // after the change of user, so the test holds whether it was kept or replaced.
        QPointer<ProfileEditorLayout> editor = page->findChild<ProfileEditorLayout *>();
        QVERIFY(editor);
        QTRY_COMPARE(editor->currentId(), u"avatar"_s);
        ProfileForm form = page->form();
        // A colour typed halfway. It is not valid and not stored anywhere, so it can survive the
        // new user record only if the page keeps its form.
        form.accentColour = u"#12ab"_s;
        page->setForm(form);

        answerCrop(true);
        await(page->avatar());
        QVERIFY(state().session().user()->avatar().contains(u"/files/"_s));
        QCoreApplication::processEvents();
        // Another device renames the user meanwhile.
        JsonMap record = state().session().user()->record().copy();
        record.insert(u"display_name"_s, u"Renamed"_s);
        // setUser() alone does not announce the change, so the listeners are notified by hand. The
        // events processed next give the page its turn to take the new record.
        state().session().setUser(User(record));
        state().notifyListeners();
        QCoreApplication::processEvents();

        editor = page->findChild<ProfileEditorLayout *>();
        QVERIFY(editor);
        QCOMPARE(editor->currentId(), u"avatar"_s);
        auto *status = page->findChild<QLabel *>(u"profile-media-status"_s);
        QVERIFY(status);
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), state().t(u"saved"_s));
        QCOMPARE(page->form().accentColour, u"#12ab"_s);
        // The name comes from the new record while the typed colour above stayed. The page has
        // thus taken over the user without resetting the form.
        QCOMPARE(page->user().name(), u"Renamed"_s);
        // The preview shows the new picture.
        bool shown = false;
        // The card may hold several avatars, and one visible avatar with the user's present
        // picture is enough. Visibility is asked relative to the page, so one inside a hidden part
        // of the card does not count.
        for (auto *avatar : named(page.get(), u"profile-editor-card"_s)->findChildren<Avatar *>())
            shown = shown || (avatar->isVisibleTo(page.get()) && avatar->options().imageUrl == page->user().avatar());
        QVERIFY(shown);
    }

    // A refused save keeps the dialog open with the user's values and the
    // reason under the limits; the sliders read as percentages.
    void cropRefusalKeepsTheDialog()
    {
        auto page = ownPage(false);
        QVERIFY(page);
        const QByteArray moving =
            QByteArray::fromHex("47494638396101000100800000000000ffffff21ff0b4e45545343415045322e300301000000"
                                "21f90400000000002c00000000010001000002024401"
                                "0021f90400000000002c000000000100010000020244010"
                                "03b");
        // The last argument is false, and with it the animated picture is refused on save with the
        // code checked below. The task is kept open, since it ends only when the dialog closes.
        QCoro::Task<std::optional<ProfileMedia>> cropping =
            cropProfileMedia(page.get(), _context.get(), moving, false, false);
        ProfileCrop *crop = nullptr;
        QTRY_VERIFY((crop = page->findChild<ProfileCrop *>()));
        // The values are horizontal 0.25, vertical 1 and zoom 2. The sliders have to describe them
        // as 25% and 200%, so the numbers are multiplied by 100 for reading aloud.
        crop->setCrop(ProfileMediaCrop{0.25, 1, 2});
        auto *zoom = crop->findChild<QWidget *>(u"profile-crop-cropZoom"_s);
        QCOMPARE(zoom->accessibleDescription(), u"200%"_s);
        QCOMPARE(crop->findChild<QWidget *>(u"profile-crop-cropHorizontal"_s)->accessibleDescription(), u"25%"_s);
        // What the dialog offers while it prepares is read when it starts:
        // the worker may be done before save() returns.
        QList<bool> phases;
        bool lockedWhileBusy = false;
        // The signal reports each change of the busy state, and the controls are looked at inside
        // the handler, while the state still holds. Checking after the await would find them
        // enabled again.
        connect(crop, &ProfileCrop::busyChanged, crop, [&](bool busy) {
            phases.append(busy);
            if (busy)
                lockedWhileBusy = crop->busy() && !crop->saveButton()->isEnabled() &&
                                  !crop->cancelButton()->isEnabled() && !zoom->isEnabled();
        });
        // The refusal does not come out of save() as an exception. It ends up in the dialog's
        // error(), and the dialog stays usable.
        await(crop->save());
        // Exactly one start and one end: a busy state that was not cleared, or was entered twice,
        // would give a different list.
        QCOMPARE(phases, (QList<bool>{true, false}));
        QVERIFY(lockedWhileBusy);
        QVERIFY(!crop->busy());
        QCOMPARE(crop->error().value_or(QString()), u"animatedOrvaneOnly"_s);
        QCOMPARE(crop->crop().zoom, 2.0);
        QVERIFY(crop->saveButton()->isEnabled());
        qobject_cast<QAbstractButton *>(crop->cancelButton())->click();
        // After the refusal the dialog can still be cancelled, and only then does the task end,
        // without a picture.
        QVERIFY(!await(std::move(cropping)));
    }

    // The full profile's header and name row, for the user and for others.
    void fullProfileParts_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<JsonMap>("extra");
        QTest::addColumn<bool>("withoutStore");
        QTest::addColumn<bool>("decorated");
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("badgeTipTwice");
        const JsonMap frame{{u"decorations"_s, JsonMap{{u"frame"_s, u"frame-aurora"_s}}}};
        const JsonMap staff{{u"flags"_s, JsonMap{{u"staff"_s, true}}}};
        QTest::newRow("own") << true << JsonMap() << false << false << false << false;
        QTest::newRow("another person") << false << JsonMap() << false << false << false << false;
        QTest::newRow("staff") << false << staff << false << false << true << false;
        QTest::newRow("decorated") << false << frame << false << true << false << false;
        // Without preferences there is nowhere to note that the badge tip was shown, so a second
        // page shows it again. With them, as in the first row, it appears once.
        QTest::newRow("own, no store yet") << true << JsonMap() << true << false << false << true;
    }
    void fullProfileParts()
    {
        QFETCH(bool, own);
        QFETCH(JsonMap, extra);
        QFETCH(bool, withoutStore);
        QFETCH(bool, decorated);
        QFETCH(bool, staff);
        QFETCH(bool, badgeTipTwice);
        // Has to happen before the first page opens, because opening it is what marks the tip as
        // shown.
        if (withoutStore)
            state().services().preferences.reset();
        JsonMap record = service().records().user(own ? _account.userId : _account.friendId).copy();
        for (const JsonEntry &entry : extra)
            record.insert(entry.key, entry.value);
        // The own record is signed in as well as passed to the page, so the session and the page
        // agree on the user. For another person the session stays with the seeded account.
        if (own)
            _fixture.signIn(_account.userId, record);
        const auto open = [&] {
            // A dialog's page in a wide window: the full profile.
            auto page = std::make_unique<ProfilePage>(*_context, User(record), true, false);
            page->resize(1000, 700);
            page->show();
            return QTest::qWaitForWindowExposed(page.get()) ? std::move(page) : nullptr;
        };
        auto page = open();
        QVERIFY(page);
        QCOMPARE(page->layoutShown(), ProfileLayout::full);
        QWidget *header = named(page.get(), u"profile-header"_s);
        QVERIFY(header);
        QVERIFY(named(header, u"profile-brand"_s));
        // The close icon keeps the top right corner.
        QWidget *close = named(header, u"profile-close"_s);
        QVERIFY(close);
        // The right edge of the icon has to lie within 16 pixels of the header's own right edge.
        QVERIFY(close->geometry().right() > header->width() - 16);
        QWidget *avatar = named(header, u"profile-avatar"_s);
        QVERIFY(avatar);
        // Two different widgets carry the name profile-avatar. With a frame it is a UserAvatar,
        // without one a LiveAvatarMark, and the pair of checks makes sure it is exactly the one
        // that fits.
        QCOMPARE(qobject_cast<UserAvatar *>(avatar) != nullptr, decorated);
        QCOMPARE(qobject_cast<LiveAvatarMark *>(avatar) != nullptr, !decorated);
        // Only the own profile offers the status beside the avatar and on
        // the name.
        QCOMPARE(named(header, u"profile-status-bubble"_s) != nullptr, own);
        QCOMPARE(named(page.get(), u"profile-name-status"_s) != nullptr, own);
        QCOMPARE(named(page.get(), u"profile-status-tile"_s) != nullptr, own);
        QCOMPARE(named(page.get(), u"profile-staff"_s) != nullptr, staff);
        QCOMPARE(page->badgeTipShown(), own);
        if (own) {
            // The first page is still open at this point. That the tip is missing on the second
            // follows from what was stored and not from the first page closing.
            auto again = open();
            QVERIFY(again);
            QCOMPARE(again->badgeTipShown(), badgeTipTwice);
        }
    }

    // Another person's dot follows their presence.
    void aPresenceChangeMovesTheDot()
    {
        const User person(service().records().user(_account.friendId));
        auto page = std::make_unique<ProfilePage>(*_context, person, true, false);
        page->resize(480, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // Looks the avatar up on each call, so it also works when the page replaces the widget. A
        // missing avatar or presence gives an empty text, which matches neither offline nor dnd.
        const auto dot = [&]() -> QString {
            QWidget *avatar = named(page.get(), u"profile-avatar"_s);
            auto *picture = avatar ? avatar->findChild<Avatar *>() : nullptr;
            return picture && picture->presence() ? picture->presence()->status() : QString();
        };
        QCOMPARE(dot(), u"offline"_s);
        state().session().presences().insert(_account.friendId, JsonMap{{u"status"_s, u"dnd"_s}});
        // The map of presences is changed in place. Raising the signal by one is what announces
        // it, and the page has to follow that signal.
        state().batcher().bindablePresenceSignal().setValue(state().batcher().presenceSignal() + 1);
        QTRY_COMPARE(dot(), u"dnd"_s);
    }

    // A name longer than the page stays on one line, cut with an ellipsis,
    // and the badge beside it stays in view.
    void aLongNameKeepsToOneLine()
    {
        // The page asks the service for the person again: the long name is
        // the service's.
        service().records().users[_account.friendId].insert(
            u"display_name"_s, QString(u"Maria Eduarda Vasconcelos "_s).repeated(8).trimmed());
        // Read after the record was changed, so the page starts with the long name too. It has 8
        // times 26 characters less the last blank, 207 in all, far too many for a page 480 wide.
        const User person(service().records().user(_account.friendId));
        auto page = std::make_unique<ProfilePage>(*_context, person, true, false);
        page->resize(480, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        auto *name = named<ElidedLine>(page.get(), u"profile-name"_s);
        QVERIFY(name);
        QTRY_VERIFY(name->width() > 0);
        QVERIFY2(name->shownText().endsWith(QChar(0x2026)), qPrintable(name->shownText()));
        // The height has to equal that of a single line, so a name that wrapped would fail here
        // even if its last line were cut.
        QCOMPARE(name->height(), name->sizeHint().height());
        QWidget *row = named(page.get(), u"profile-name-row"_s);
        QVERIFY(row);
        // The right end of the name is translated into the row's coordinates. If it lay beyond the
        // row's width, the name would push what stands beside it out of view.
        QVERIFY(name->mapTo(row, QPoint(name->width(), 0)).x() <= row->width());
    }

    // A refused lookup of what two people share offers to ask again, and
    // the counts show once it is answered.
    void aRefusedMutualLookupCanBeRetried()
    {
        const User person(service().records().user(_account.friendId));
        // The queued reply is used up by the first lookup. The retry below then meets the double's
        // normal answer, so one reply is enough to test both the refusal and the recovery.
        service().enqueue("GET", u"/users/"_s + _account.friendId,
                          FakeReply::error(403, u"forbidden"_s, u"Missing access"_s));
        auto page = std::make_unique<ProfilePage>(*_context, person, true, false);
        page->resize(480, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        auto *mutual = named<AsyncContent>(page.get(), u"profile-mutual"_s);
        QVERIFY(mutual);
        QTRY_COMPARE(mutual->phase(), AsyncContent::Phase::failed);
        // While the lookup has failed no count may show, as a number there would be taken for an
        // answer.
        QVERIFY(!named(page.get(), u"profile-mutual_guilds"_s));
        mutual->retry();
        QTRY_VERIFY(named(page.get(), u"profile-mutual_guilds"_s));
        // The double gives the two people two servers in common, and the number stands at the end
        // of the label after a middle dot.
        QVERIFY(named<QLabel>(page.get(), u"profile-mutual_guilds"_s)->text().endsWith(u" \u00b7 2"_s));
    }

    // The editor's preview is the card others will see, drawn from the form.
    void theEditorPreviewFollowsTheForm()
    {
        auto page = ownPage(true);
        QVERIFY(page);
        QCOMPARE(page->layoutShown(), ProfileLayout::desktopEditor);
        ProfileForm form = page->form();
        form.nameStyle = u"italic"_s;
        form.bio = u"Maps on Fridays"_s;
        // Nothing is saved in this test. What the card shows can come only from the form passed in
        // here.
        page->setForm(form);
        QWidget *preview = named(page.get(), u"profile-editor-card"_s);
        QVERIFY(preview);
        // The card may be drawn again after setForm() has returned, so the bio is waited for
        // before its text and the name's font are read.
        QTRY_VERIFY(preview->findChild<CardText *>(u"card-bio"_s));
        QCOMPARE(preview->findChild<CardText *>(u"card-bio"_s)->text(), u"Maps on Fridays"_s);
        auto *name = preview->findChild<CardText *>(u"card-name"_s);
        QVERIFY(name);
        QVERIFY(name->font().italic());
    }

    void badgeTipOncePerUser()
    {
        auto first = ownPage(false);
        QVERIFY(first);
        QVERIFY(first->badgeTipShown());
        // Opened while the first page still exists and for the same user. Each page would start
        // with its tip if showing it were not remembered outside the page.
        auto second = ownPage(false);
        QVERIFY(!second->badgeTipShown());
    }

    // The way back carries what waits behind it: unread messages and
    // friend requests, capped as every badge is.
    void phoneCloseBadge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("badge");
        QTest::newRow("nothing waiting") << 0 << 0 << QString();
        QTest::newRow("requests only") << 0 << 2 << u"2"_s;
        // Unread messages and requests are added before the cap is applied: 118 + 2 = 120, which
        // is above 99 and reads 99+.
        QTest::newRow("120 in total") << 118 << 2 << u"99+"_s;
    }
    void phoneCloseBadge()
    {
        QFETCH(int, unread);
        QFETCH(int, requests);
        QFETCH(QString, badge);
        // Both numbers are in the state before the page is built, so the badge is right from the
        // first drawing and needs no waiting.
        state().unread().setUnreadSummary(JsonMap{{u"total_unread"_s, unread}});
        JsonList relationships;
        // Each request gets an id of its own, from 900 upwards, so that none is taken for another.
        // They are of the type incoming, which is the kind that waits for the user.
        for (int index = 0; index < requests; ++index)
            relationships.append(JsonMap{{u"id"_s, QString::number(900 + index)},
                                         {u"type"_s, u"incoming"_s},
                                         {u"user"_s, JsonMap{{u"id"_s, QString::number(900 + index)}}}});
        state().directMessages().setRelationships(relationships);
        auto page = phonePage();
        QVERIFY(page);
        QCOMPARE(int(page->layoutShown()), int(ProfileLayout::phone));
        auto *shown = named<MobileBadge>(page.get(), u"profile-close-badge"_s);
        // With nothing waiting there is no badge widget at all, and the missing widget is compared
        // as an empty text.
        QCOMPARE(shown ? shown->text() : QString(), badge);
    }

    void phoneTabLabels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("size");
        // The two rows stand on either side of the step: below 360 the labels shrink to 13, from
        // 360 on they have 16.
        QTest::newRow("359 wide") << 359 << 13.0;
        QTest::newRow("360 wide") << 360 << 16.0;
    }
    void phoneTabLabels()
    {
        QFETCH(int, width);
        QFETCH(qreal, size);
        auto page = phonePage(width);
        QVERIFY(page);
        // The platform may not grant the width asked for. Without this check a wider window would
        // test the wrong side of the step and blame the text size.
        QCOMPARE(page->window()->width(), width);
        for (const QString &tab : {u"profileMain"_s, u"activity"_s, u"collection"_s}) {
            QWidget *button = named(page.get(), u"profile-tab-"_s + tab);
            QVERIFY2(button, qPrintable(tab));
            QCOMPARE(button->property("textSize").toReal(), size);
        }
        // The wall tab keeps its own label.
        QCOMPARE(named(page.get(), u"profile-tab-activity"_s)->accessibleName(), _context->t(u"profileWall"_s));
    }

    // Visible accounts only, the provider's name where the account shows
    // no activity, the provider value itself when the client does not know
    // it; none visible leaves only the way to connect one.
    void phoneConnections_data()
    {
        QTest::addColumn<JsonList>("connections");
        QTest::addColumn<QStringList>("rows");
        // Used in both rows, once alone and once between two visible accounts, so that the test
        // sees it left out without the order of the others changing.
        const JsonMap hidden{{u"provider"_s, u"steam"_s}, {u"account_name"_s, u"secret"_s}, {u"visible"_s, false}};
        QTest::newRow("none visible") << JsonList{hidden} << QStringList{u"connect"_s};
        // A row is written as name, bar, subtitle. github has a display name, GitHub, while
        // mastodon is shown as it was sent, and the tags in the account's name have to stay as
        // they are. The entry to connect an account is absent from this list.
        QTest::newRow("known and unknown providers")
            << JsonList{JsonMap{{u"provider"_s, u"github"_s}, {u"account_name"_s, u"ana"_s}, {u"visible"_s, true}},
                        hidden,
                        JsonMap{
                            {u"provider"_s, u"mastodon"_s}, {u"account_name"_s, u"<b>a</b>"_s}, {u"visible"_s, true}}}
            << QStringList{u"ana|GitHub"_s, u"<b>a</b>|mastodon"_s};
    }
    void phoneConnections()
    {
        QFETCH(JsonList, connections);
        QFETCH(QStringList, rows);
        signInWith(JsonMap{{u"connections"_s, connections}});
        auto page = phonePage();
        QVERIFY(page);
        auto *group = named<MobileGroup>(page.get(), u"profile-connections"_s);
        QVERIFY(group);
        QStringList shown;
        for (auto *row : group->findChildren<MobileGroupRow *>()) {
            // This row is no account and has no provider, so it is recorded by a word of its own
            // in place of a name and subtitle.
            if (row->objectName() == u"profile-connect") {
                shown << u"connect"_s;
                continue;
            }
            auto *subtitle = row->findChild<QLabel *>(u"mobile-group-row-subtitle"_s);
            shown << row->accessibleName() + u'|' + (subtitle ? subtitle->text() : QString());
        }
        QCOMPARE(shown, rows);
    }

    void phoneBio_data()
    {
        QTest::addColumn<QString>("bio");
        QTest::addColumn<bool>("addButton");
        QTest::newRow("text") << u"hello"_s << false;
        // Blanks, line breaks and tabs count as no bio, so the page offers to add one instead of
        // showing an empty block.
        QTest::newRow("blanks only") << u"  \n\t "_s << true;
        QTest::newRow("empty") << QString() << true;
    }
    void phoneBio()
    {
        QFETCH(QString, bio);
        QFETCH(bool, addButton);
        signInWith(JsonMap{{u"bio"_s, bio}});
        auto page = phonePage();
        QVERIFY(page);
        auto *add = named<QAbstractButton>(page.get(), u"profile-add-bio"_s);
        QCOMPARE(bool(add), addButton);
        if (!addButton) {
            QCOMPARE(named<QLabel>(page.get(), u"profile-bio"_s)->text(), bio);
            QCOMPARE(named<QLabel>(page.get(), u"profile-bio"_s)->textFormat(), Qt::PlainText);
            return;
        }
        // Adding a bio leads into the inline editor. The window is still 420 wide, but editing
        // takes the own profile from the phone layout to the full one, as in the table of
        // layoutChoice.
        add->click();
        QVERIFY(page->editing());
        QCOMPARE(int(page->layoutShown()), int(ProfileLayout::full));
    }

    // The activity block shows only for a presence that plays something.
    void phoneActivityBlock_data()
    {
        QTest::addColumn<Json>("presence");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no presence") << Json() << false;
        QTest::newRow("no activity") << Json(JsonMap{{u"status"_s, u"online"_s}}) << false;
        // An activity without content counts as none. The block depends on something being in the
        // map and not on the key being there.
        QTest::newRow("empty activity") << Json(JsonMap{{u"activity"_s, JsonMap()}}) << false;
        QTest::newRow("playing") << Json(JsonMap{{u"activity"_s, JsonMap{{u"name"_s, u"Chess"_s}}}}) << true;
    }
    void phoneActivityBlock()
    {
        QFETCH(Json, presence);
        QFETCH(bool, shown);
        // A missing value leaves the map without an entry, so the first row tests a user with no
        // presence at all and not one with an empty presence.
        if (!presence.isMissing())
            state().session().presences().insert(_account.userId, presence);
        auto page = phonePage();
        QVERIFY(page);
        QCOMPARE(bool(named(page.get(), u"profile-activity"_s)), shown);
    }

    // The boost balance from the store; a reply without it shows a dash,
    // and a refused one the retry view without touching the rest.
    void phoneEntitlements_data()
    {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a count") << Json(JsonMap{{u"pyrels"_s, JsonMap{{u"available"_s, 3}}}}) << u"3"_s;
        // A store record without the number and a reply without any record both show a dash. A
        // zero would claim a balance that the service did not report.
        QTest::newRow("no count") << Json(JsonMap{{u"pyrels"_s, JsonMap()}}) << u"\u2014"_s;
        QTest::newRow("no store record") << Json(JsonMap()) << u"\u2014"_s;
    }
    void phoneEntitlements()
    {
        QFETCH(Json, reply);
        QFETCH(QString, shown);
        setFakeEntitlements(service(), _account.userId, object(reply));
        auto page = phonePage();
        QVERIFY(page);
        // The label exists only after the reply has arrived, so it is waited for, and its text can
        // be compared straight away.
        QTRY_VERIFY(named<QLabel>(page.get(), u"profile-pyrels-available"_s));
        QCOMPARE(named<QLabel>(page.get(), u"profile-pyrels-available"_s)->text(), shown);
    }
    void phoneEntitlementsRefused()
    {
        // Armed before the page is created, so that its first request for the entitlements is the
        // one refused. The retry at the end expects a normal answer.
        service().armFault("GET", u"/store/entitlements"_s, FakeFault::Status503);
        auto page = phonePage();
        QVERIFY(page);
        auto *loader = named<AsyncContent>(page.get(), u"profile-entitlements"_s);
        QVERIFY(loader);
        QTRY_COMPARE(int(loader->phase()), int(AsyncContent::Phase::failed));
        // The connections are checked while the entitlements are in their failed state, so a
        // refusal there does not empty the page.
        QVERIFY(named(page.get(), u"profile-connections"_s));
        loader->retry();
        QTRY_VERIFY(named<QLabel>(page.get(), u"profile-pyrels-available"_s));
    }

    // The wall's notice goes for this page only: other tabs keep it gone,
    // a page opened later shows it again.
    void phoneNoticePerPage()
    {
        auto page = phonePage();
        QVERIFY(page);
        qobject_cast<QAbstractButton *>(named(page.get(), u"profile-tab-activity"_s))->click();
        QVERIFY(named(page.get(), u"profile-mobile-notice"_s));
        qobject_cast<QAbstractButton *>(named(page.get(), u"profile-mobile-notice-dismiss"_s))->click();
        // The notice may be removed a little after the click, so its absence is waited for.
        // Further down it is checked at once, because building the tab again must not bring it
        // back.
        QTRY_VERIFY(!named(page.get(), u"profile-mobile-notice"_s));
        qobject_cast<QAbstractButton *>(named(page.get(), u"profile-tab-collection"_s))->click();
        // Finding the wishlist proves that the other tab was really opened. Without it, the return
        // to the activity tab would test nothing.
        QVERIFY(named(page.get(), u"profile-wishlist"_s));
        qobject_cast<QAbstractButton *>(named(page.get(), u"profile-tab-activity"_s))->click();
        QVERIFY(!named(page.get(), u"profile-mobile-notice"_s));
        QVERIFY(named(page.get(), u"profile-registered-games"_s));
        // The first page is gone before the second opens, so the dismissal can have been kept only
        // outside the page, and the last check shows that it was not.
        page.reset();
        auto again = phonePage();
        qobject_cast<QAbstractButton *>(named(again.get(), u"profile-tab-activity"_s))->click();
        QVERIFY(named(again.get(), u"profile-mobile-notice"_s));
    }

    // The own profile's three ways to the status: the bubble and the tile
    // open the editor at themselves, the name the status menu; once the
    // editor saved, the page shows the new note.
    void ownStatusEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("editor");
        QTest::newRow("header bubble") << u"profile-status-bubble"_s << true;
        QTest::newRow("status tile") << u"profile-status-tile"_s << true;
        QTest::newRow("name") << u"profile-name-status"_s << false;
    }
    void ownStatusEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, editor);
        auto page = ownPage(false);
        QVERIFY(page);
        QCOMPARE(page->layoutShown(), ProfileLayout::full);
        QWidget *control = named(page.get(), entry);
        QVERIFY(control);
        // Taken before the press and in screen coordinates, since the popover has another parent
        // and its own place is turned into screen coordinates as well.
        const QRect pressed(control->mapToGlobal(QPoint(0, 0)), control->size());
        // Not every one of these controls is a button. Those that are not get a real mouse press,
        // 4 pixels in from their top left corner.
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->click();
        else
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(AnchoredMenuRoute::current());
        AnchoredMenuRoute *menu = AnchoredMenuRoute::current();
        // The popover stands against the control pressed, beside its left
        // edge, not where the window's centre would put it.
        QWidget *shown = editor ? static_cast<QWidget *>(menu->findChild<StatusEditor *>())
                                : menu->findChild<QWidget *>(u"status-menu"_s);
        QVERIFY(shown);
        const QRect at(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        // The popover may start at most 24 pixels to either side of the control. The next check
        // asks that it lie wholly above or wholly below, so it does not cover what was pressed.
        QVERIFY2(qAbs(at.left() - pressed.left()) <= 24, qPrintable(entry));
        QVERIFY2(at.bottom() <= pressed.top() || at.top() >= pressed.bottom(), qPrintable(entry));
        if (!editor) {
            // The name opens the menu and not the editor, so there is no note to save. The route
            // is closed here so that it is not still current when the next row starts.
            menu->close();
            return;
        }
        auto *line = qobject_cast<QLineEdit *>(menu->findChild<StatusEditor *>()->noteField()->editor());
        // Selecting all first makes insert() replace whatever note was there instead of adding to
        // it.
        line->selectAll();
        line->insert(u"At the workshop"_s);
        qobject_cast<QAbstractButton *>(named(menu, u"status-editor-save"_s))->click();
        // The route is expected to close itself after saving. The menu pointer is not used after
        // this, and the new note is looked for on the page, which needs no second opening.
        QTRY_VERIFY(!AnchoredMenuRoute::current());
        QTRY_VERIFY(named(page.get(), u"profile-status-bubble-text"_s));
        QTRY_COMPARE(qobject_cast<QLabel *>(named(page.get(), u"profile-status-bubble-text"_s))->text(),
                     u"At the workshop"_s);
    }

    // The name opens the account sheet; each row closes it before it acts.
    void accountSheetRows()
    {
        auto page = phonePage();
        QVERIFY(page);
        qobject_cast<QAbstractButton *>(named(page.get(), u"profile-account-sheet"_s))->click();
        QAbstractButton *status = nullptr;
        // The assignment stands inside the condition, so the pointer is set on the attempt that
        // finds the button and can be used once the wait ends.
        QTRY_VERIFY((status = page->window()->findChild<QAbstractButton *>(u"account-sheet-status"_s)));
        QCOMPARE(status->accessibleName(), _context->t(u"online"_s));
        QVERIFY(page->window()->findChild<QWidget *>(u"account-sheet-custom-status"_s));
        QVERIFY(page->window()->findChild<QWidget *>(u"account-sheet-switch-account"_s));
        // The row has to take the sheet down with it, so it is the sheet's own part, looked up
        // again from the window, that must be gone.
        status->click();
        QTRY_VERIFY(!page->window()->findChild<QWidget *>(u"account-sheet-status"_s));
    }

    // The wide own profile keeps its full form; the narrow one the phone
    // layout until editing starts.
    void phoneOnlyWhenNarrowAndOwn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("layout");
        // 899 is the last width with the phone layout and 900 the first without it. The third row
        // has the narrow width but another person, which rules the phone layout out.
        QTest::newRow("899, own") << 899 << true << int(ProfileLayout::phone);
        QTest::newRow("900, own") << 900 << true << int(ProfileLayout::full);
        QTest::newRow("899, other") << 899 << false << int(ProfileLayout::full);
    }
    void phoneOnlyWhenNarrowAndOwn()
    {
        QFETCH(int, width);
        QFETCH(bool, own);
        QFETCH(int, layout);
        const User other(service().records().user(_account.friendId).copy());
        auto page = phonePage(width, own ? std::nullopt : std::optional<User>(other));
        QVERIFY(page);
        QCOMPARE(int(page->layoutShown()), layout);
        // The navigation bar belongs to the phone layout, so its presence confirms that the
        // reported layout is also the one that was built.
        QCOMPARE(bool(named(page.get(), u"ProfileNavigation"_s)), layout == int(ProfileLayout::phone));
    }

    void gridColumns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qreal>("tile");
        // Four tiles of 94 and three gaps of 8 fill the width exactly: 376 + 24 = 400. A fourth
        // column is therefore still allowed when nothing is left over.
        QTest::newRow("400 at normal size") << 400.0 << 1.0 << 4 << 94.0;
        // The least tile width grows with the text, here to 188. Two fit, as 376 + 8 = 384, and
        // three do not. The two then share the width: (400 - 8) / 2 = 196.
        QTest::newRow("400 at twice the size") << 400.0 << 2.0 << 2 << 196.0;
        // There is at least one column, and its tile shrinks to the width at hand instead of
        // running over the edge.
        QTest::newRow("narrower than a tile") << 50.0 << 1.0 << 1 << 50.0;
        // At most six columns are used, so the tiles grow beyond that point: five gaps take 40,
        // and the remaining 2960 are divided by six.
        QTest::newRow("very wide stops at six") << 3000.0 << 1.0 << 6 << (3000.0 - 40) / 6;
    }
    void gridColumns()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, scale);
        QFETCH(int, columns);
        QFETCH(qreal, tile);
        QCOMPARE(CosmeticSelectionGrid::columnsFor(width, 94, scale), columns);
        QCOMPARE(CosmeticSelectionGrid::tileWidthAt(width, columns), tile);
    }

    // A press reports the id only when the grid is enabled; the tiles sit
    // in rows of the columns the width allows.
    void gridTiles()
    {
        QStringList pressed;
        // Five tiles are one more than the four columns that 400 allows, so the fifth has to open
        // a second row. The second one is locked, carries a caption and is also the chosen one.
        const QList<CosmeticChoice> choices{{u"a"_s, u"A"_s, QString(), {}, false},
                                            {u"b"_s, u"B"_s, u"cap"_s, {}, true},
                                            {u"c"_s, u"C"_s, QString(), {}, false},
                                            {u"d"_s, u"D"_s, QString(), {}, false},
                                            {u"e"_s, u"E"_s, QString(), {}, false}};
        CosmeticSelectionGrid grid(
            *_context, choices, u"b"_s, [&pressed](const QString &id) { pressed << id; }, true, 94,
            [] { return new QLabel(u"lock"_s); });
        grid.resize(400, 400);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.columns(), 4);
        // The fifth tile, at index 4, lies one tile height and one gap below the first, which
        // shows both the wrap and the spacing between rows.
        QCOMPARE(grid.tiles()[4]->y(), grid.tiles()[0]->height() + CosmeticSelectionGrid::gap);
        QCOMPARE(grid.tiles()[1]->x(), 94 + CosmeticSelectionGrid::gap);
        QVERIFY(qobject_cast<QAbstractButton *>(grid.tiles()[1])->isChecked());
        QVERIFY(grid.tiles()[1]->findChild<QLabel *>(u"decor-choice-caption"_s));
        qobject_cast<QAbstractButton *>(grid.findChild<QWidget *>(u"decor-choice-c"_s))->click();
        QCOMPARE(pressed, QStringList{u"c"_s});
        CosmeticSelectionGrid disabled(*_context, choices, std::nullopt,
                                       [&pressed](const QString &id) { pressed << id; }, false, 94, {});
        // click() on a disabled button does nothing, so the list still holds only the press from
        // the first grid. Both grids write to the same list, which is what makes this comparison
        // work.
        qobject_cast<QAbstractButton *>(disabled.findChild<QWidget *>(u"decor-choice-a"_s))->click();
        QCOMPARE(pressed, QStringList{u"c"_s});
    }

    void editorWidth_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("wide");
        QTest::newRow("880") << 880.0 << 1.0 << true;
        QTest::newRow("879") << 879.0 << 1.0 << false;
        // The least width of 880 grows with the text. At 1.13 it is 994.4, which fits into 1000,
        // and at 1.14 it is 1003.2, which does not.
        QTest::newRow("1000 at 1.13") << 1000.0 << 1.13 << true;
        QTest::newRow("1000 at 1.14") << 1000.0 << 1.14 << false;
    }
    void editorWidth()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, scale);
        QFETCH(bool, wide);
        QCOMPARE(ProfileEditorLayout::wideAt(width, scale), wide);
    }

    // The editor's sections in their order, each holding its part of the
    // form; the typing style's shows while styles are on, and its editor is
    // the style editor itself.
    void editorSectionsHoldTheirParts_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("styles on") << true;
        QTest::newRow("styles off") << false;
    }
    void editorSectionsHoldTheirParts()
    {
        QFETCH(bool, enabled);
        // Set before the page is created, because the page reads it when it puts its sections
        // together.
        state().typing().setTypingStylesEnabled(enabled);
        QCOMPARE(state().typing().typingStyle() != nullptr, enabled);
        auto page = ownPage(true);
        QVERIFY(page);
        auto *editor = page->findChild<ProfileEditorLayout *>();
        QVERIFY(editor);
        QStringList ids;
        for (const ProfileEditorSection &section : editor->sections())
            ids << section.id;
        // The order counts, since lists are compared. The typing style is the last section, so
        // leaving it out does not move the others.
        QStringList expected{u"avatar"_s, u"color"_s, u"banner"_s, u"identity"_s};
        if (enabled)
            expected << u"typing-style"_s;
        QCOMPARE(ids, expected);
        const QList<QPair<QString, QStringList>> parts{
            {u"avatar"_s, {u"profile-upload-avatar"_s}},
            {u"color"_s, {u"profile-colour-swatch"_s, u"profile-field-bannerColor"_s}},
            {u"banner"_s, {u"profile-upload-banner"_s}},
            {u"identity"_s,
             {u"profile-name-style"_s, u"profile-field-displayName"_s, u"profile-field-pronouns"_s,
              u"profile-field-bio"_s, u"profile-bio-counter"_s}},
        };
        // Each section is opened through its chip, and its parts are then looked for below
        // content() and not below the page. A part that sits in another section would therefore
        // not be found.
        for (const auto &[id, names] : parts) {
            auto *chip = named(page.get(), u"profile-section-"_s + id);
            QVERIFY2(chip, qPrintable(id));
            QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
            QTRY_COMPARE(editor->currentId(), id);
            for (const QString &name : names)
                QVERIFY2(named(editor->content(), name), qPrintable(id + u": "_s + name));
        }
        auto *chip = named(page.get(), u"profile-section-typing-style"_s);
        // With styles off the chip itself must be missing, not merely without effect. The test
        // ends there, as there is no section to open.
        QCOMPARE(chip != nullptr, enabled);
        if (!enabled)
            return;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QTRY_VERIFY(page->findChild<TypingStyleEditor *>());
    }

    // The swatch beside the colour field follows the text; the field says
    // what a colour looks like while the text is none.
    void colourSwatchAndHint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("hint");
        QTest::newRow("colour") << u"#12ab34"_s << u"#12ab34"_s << false;
        // The swatch is more lenient than the field: without the hash the text still gives a
        // colour, yet the hint asks for the full form.
        QTest::newRow("without the hash") << u"12ab34"_s << u"#12ab34"_s << true;
        // The digits are read as a number, so 12 becomes 000012, a very dark blue. The swatch
        // shows it while the field still objects to the length.
        QTest::newRow("short") << u"#12"_s << u"#000012"_s << true;
        // Text that is no number leaves the swatch at e8c766, the same colour as for an empty
        // field. Only this row has a hint, because an empty field is allowed when no colour is
        // stored.
        QTest::newRow("not hexadecimal") << u"#zz"_s << u"#e8c766"_s << true;
        QTest::newRow("empty") << QString() << u"#e8c766"_s << false;
    }
    void colourSwatchAndHint()
    {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(bool, hint);
        auto page = ownPage(true);
        QVERIFY(page);
        auto *editor = page->findChild<ProfileEditorLayout *>();
        editor->select(u"color"_s);
        auto *field = qobject_cast<PField *>(named(editor->content(), u"profile-field-bannerColor"_s));
        QVERIFY(field);
        auto *line = qobject_cast<QLineEdit *>(field->editor());
        QVERIFY(line);
        line->selectAll();
        // keyClicks() with an empty text would press nothing and leave the old content. Backspace
        // on the selected text empties the field through a real key press.
        if (text.isEmpty())
            QTest::keyClick(line, Qt::Key_Backspace);
        else
            QTest::keyClicks(line, text);
        // The form has to follow the typing as it is, before anything judges it as a colour. The
        // swatch and the hint are checked after that.
        QCOMPARE(page->form().accentColour, text);
        auto *swatch = named(editor->content(), u"profile-colour-swatch"_s);
        QVERIFY(swatch);
        // The colour is read from one pixel of the drawn swatch, so the test covers what is
        // painted and not a stored value.
        QCOMPARE(swatch->grab().toImage().pixelColor(20, 20).name(), colour);
        QCOMPARE(field->validate().has_value(), hint);
        if (hint)
            QCOMPARE(*field->validate(), state().t(u"hexColorHint"_s));
    }

    void editorSections()
    {
        // The builder returns a new widget on each call, so two pointers to the content can show
        // whether a section was built again.
        const auto section = [](const QString &id) {
            return ProfileEditorSection{id, id.toUpper(), [] { return new QWidget; }};
        };
        auto *preview = new QLabel(u"card"_s);
        ProfileEditorLayout layout(*_context, {section(u"a"_s), section(u"b"_s)}, preview, u"Preview"_s);
        layout.resize(1000, 600);
        QCOMPARE(layout.currentId(), u"a"_s);
        qobject_cast<QAbstractButton *>(layout.findChild<QWidget *>(u"profile-section-b"_s))->click();
        QCOMPARE(layout.currentId(), u"b"_s);
        QWidget *first = layout.content();
        // Selecting the section that is already open builds it again, so the content must be
        // another widget than before.
        layout.select(u"b"_s);
        QVERIFY(layout.content() != first);
        // The open section b is taken away, and the layout falls back to the first one left. The
        // choice is still remembered: when b returns two lines further down, it is the current one
        // again.
        layout.setSections({section(u"a"_s)});
        QCOMPARE(layout.currentId(), u"a"_s);
        layout.setSections({section(u"a"_s), section(u"b"_s)});
        QCOMPARE(layout.currentId(), u"b"_s);
        // Without sections there is no current id and no content. The navigation may be gone or
        // merely hidden, and the check accepts either.
        layout.setSections({});
        QCOMPARE(layout.currentId(), QString());
        QVERIFY(!layout.content());
        QVERIFY(!layout.findChild<QWidget *>(u"profile-editor-navigation"_s, Qt::FindChildrenRecursively) ||
                !layout.findChild<QWidget *>(u"profile-editor-navigation"_s)->isVisibleTo(&layout));
        // The preview was handed to the layout and stays part of it, even after the last section
        // has gone.
        QCOMPARE(preview->parentWidget() != nullptr, true);
    }
};

PLIMOR_TEST_MAIN(ProfilePageTest)
#include "tst_profile_page.moc"
