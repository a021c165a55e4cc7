// Pictures of the sign-in page at each step and of the signed-in window's
// frame, in both themes and the three languages, saved under
// PLIMOR_SNAPSHOT_DIR when it is set. Every picture is also checked for the
// faults a reviewer would see: a control without a name, a cut label.
#include "state/chat/chat_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "support/fake_service/fake_file_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/auth/auth_page.h"
#include "ui/auth/browser_login_approval.h"
#include "ui/auth/guardian_confirmation.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_scale.h"
#include "ui/root/plimor_root.h"
#include "ui/shell/chat_group_invite_banner.h"
#include "ui/shell/main_shell.h"
#include "ui/shell/mobile_panels.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/shell/user_footer.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Walks every descendant of root, not root itself, and returns one line per fault, so an empty
// list means the picture passes. Callers join the list into the failure message.
QStringList faults(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Visibility is asked relative to root, so a child hidden inside it, such as a form of
        // another step, is skipped.
        if (!widget->isVisibleTo(root))
            continue;
        // A control that takes no focus is let off the name check, since the keyboard never lands
        // on it. A button that can take focus and has an empty accessible name is reported by its
        // class, the only label it has left.
        const bool interactive = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget);
        if (interactive && widget->focusPolicy() != Qt::NoFocus && widget->accessibleName().isEmpty())
            found << u"no accessible name: "_s + QLatin1String(widget->metaObject()->className());
        // A button whose text wraps needs more height as it gets narrower. If it wants 56 at its
        // present width but stands 40 high, its label is cut. The QWidget default for
        // heightForWidth is -1, which can never exceed the height, so a button without such a rule
        // passes.
        if (auto *button = qobject_cast<PButton *>(widget);
            button && button->heightForWidth(button->width()) > button->height())
            found << u"label cut: "_s + button->accessibleName();
    }
    return found;
}

// A fixed-height control given less than it needs is drawn cut off: a form
// that does not fit must scroll instead.
QStringList squeezed(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Only a Fixed vertical policy promises that the size hint is the right height. Widgets
        // that may shrink or grow are allowed to stand below their hint.
        if (!widget->isVisibleTo(root) || widget->sizePolicy().verticalPolicy() != QSizePolicy::Fixed)
            continue;
        // The need is capped by maximumHeight, because a widget held to a set height can never
        // reach a larger hint. With a hint of 52 and a maximum of 40 the need is 40, so a height
        // of 40 passes and 36 is reported as 36 < 40. Wrapping widgets are measured at the width
        // they really have.
        const int needed =
            std::min(widget->maximumHeight(), widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                                          : widget->sizeHint().height());
        if (widget->height() < needed)
            found << u"squeezed: %1 %2 (%3 < %4)"_s
                         .arg(QLatin1String(widget->metaObject()->className()), widget->accessibleName())
                         .arg(widget->height())
                         .arg(needed);
    }
    return found;
}

// A failed QVERIFY returns from this helper only. The row is marked as failed, but the calling
// test carries on with its next step.
void save(QWidget *widget, const QString &name)
{
    QVERIFY(saveGalleryShot(widget, name));
}

} // namespace

// Each test runs once per row of its _data partner. It calls prepare() first and builds its
// windows on the stack, so they are gone by the time Qt Test calls cleanup(). Only then may the
// context and the fixture be taken down.
class ShellGalleryTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Rebuilt by prepare() for each row and passed to every page and window by reference, so it
    // has to outlive them. It is declared after the fixture because it points into the fixture's
    // state.
    std::unique_ptr<PlimorContext> context;

    PlimorState &state() { return *fixture.state; }

    // Brings up the fixture, then the texts and language, then the context. The language is
    // awaited before any page exists, so texts read while a page is being built are already in the
    // row's language.
    void prepare(bool dark, const QString &language)
    {
        QVERIFY(fixture.start());
        state().texts().setCountryTable(StateTexts::loadCountryTable());
        await(state().chooseLanguage(language));
        PlimorState *app = fixture.state.get();
        // Both the context and its translation callback hold the bare state pointer. They are
        // valid only until the fixture stops.
        context = std::make_unique<PlimorContext>(
            app, [app](const QString &key) { return app->t(key); },
            &plimorTheme(dark ? Brightness::dark : Brightness::light, language, false));
        // With animations off, a picture taken after a round of events shows the end state and not
        // a frame on the way to it.
        context->setAnimationsDisabled(true);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The context goes first, since it still points at the state that the fixture is about to
        // stop.
        context.reset();
        fixture.stop();
    }

    // Two themes, three languages and nine steps give 54 rows at width 1200, and the compact one
    // makes 55. The step string is used three times: as the argument of page.step(), as the end of
    // the form's object name and in the picture's file name. A new step has to fit all three.
    void signInSteps_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("width");
        for (bool dark : {true, false})
            for (const char *language : {"en", "pt", "ja"})
                for (const char *step :
                     {"login", "register", "verify", "mfa", "forgot", "reset", "social", "socialProfile", "guardian"})
                    QTest::addRow("%s-%s-%s", dark ? "dark" : "light", language, step)
                        << dark << QString::fromLatin1(language) << QString::fromLatin1(step) << 1200;
        // The compact header of a narrower window.
        QTest::addRow("dark-en-login-compact") << true << u"en"_s << u"login"_s << 720;
    }
    void signInSteps()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(QString, step);
        QFETCH(int, width);
        prepare(dark, language);
        AuthPage page(*context);
        page.resize(width, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.step(step);
        // A message line on the steps that usually carry one.
        if (step == u"mfa") {
            // The lock is set 1800 seconds, half an hour, ahead of the fixture's clock and not the
            // system's, so it is still running when the picture is taken.
            state().session().setMfaLockedUntil(fixture.clock->now().addSecs(1800));
            state().signIn().setNotice(state().t(u"mfaLocked"_s));
        } else if (step == u"reset") {
            state().signIn().setNotice(state().t(u"resetSent"_s));
        } else if (step == u"register") {
            state().signIn().setNotice(state().t(u"termsAccept"_s));
        }
        state().changedInPlace();
        // The new step's form is shown from the event loop, as a widget put
        // into a shown layout is; grabbed before, the form side is empty.
        QTRY_VERIFY(page.findChild<QWidget *>(u"auth-form-"_s + step)->isVisible());
        // A taller form reaches its scroll area over a few layout passes.
        QStringList found;
        // The comma expression fills the list again on every try, so the check passes once the
        // layout has settled. If it never does, the message shows the faults that were left at the
        // last try.
        QTRY_VERIFY2((found = faults(&page) + squeezed(&page)).isEmpty(), qPrintable(found.join(u'\n')));
        // The width suffix keeps the 720 row, signin-dark-en-login-compact.png, from overwriting
        // the picture of the same step at 1200.
        save(&page, u"signin-%1-%2-%3%4.png"_s.arg(dark ? u"dark"_s : u"light"_s, language, step,
                                                   width < 1000 ? u"-compact"_s : QString()));
    }

    void shellFrame_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        for (bool dark : {true, false})
            for (const char *language : {"en", "pt", "ja"})
                QTest::addRow("%s-%s", dark ? "dark" : "light", language) << dark << QString::fromLatin1(language);
    }
    // Follows one signed-in window through three pictures: the chat page, the settings, and the
    // quick switcher. The state is filled before the window is built, so the first picture already
    // shows a server and a channel.
    void shellFrame()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        prepare(dark, language);
        const FakeSeededAccount account = fixture.service->seedAccount();
        await(state().session().acceptSession(fixture.service->sessionRecord(fixture.service->signIn(account.userId))));
        // The server list is read right after this, and first() needs a list that is not empty, so
        // the bootstrap has to finish before it.
        await(state().bootstrap());
        const Guild guild = state().guilds().guilds().first();
        state().navigation().setGuild(guild);
        state().settings().setWelcomeCommunity(true);
        state().session().bootstrapPending = true;
        state().navigation().setPage(u"chat"_s);
        // The result is dereferenced, so the seeded unread channel must be one that this account
        // can read.
        await(state().chat().selectChannel(*state().chat()._readableChannel(account.unreadChannelId)));
        MainShell shell(*context);
        // Declared after the shell so that it is destroyed before the window it was given.
        RootShortcuts shortcuts(*context, &shell);
        shell.resize(1280, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QCoreApplication::processEvents();
        const QString variant = u"%1-%2"_s.arg(dark ? u"dark"_s : u"light"_s, language);
        // Saved before the check, because a failing QVERIFY2 leaves the test and the picture would
        // be missing just when it is needed.
        save(&shell, u"shell-%1.png"_s.arg(variant));
        QStringList found = faults(&shell);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));

        // Settings over the page, and the quick switcher over the window.
        state().navigation().setPage(u"settings"_s);
        state().changedInPlace();
        QCoreApplication::processEvents();
        save(&shell, u"shell-settings-%1.png"_s.arg(variant));
        // Back to the chat page, so the switcher is pictured over it and not over the settings.
        state().navigation().setPage(u"chat"_s);
        state().changedInPlace();
        // The task is kept and not awaited here, since it ends only when the dialog does and the
        // picture needs it open. Below, the dialog is closed first and then the task is awaited,
        // so it finishes while the shell and the context still exist.
        auto task = showQuickSwitch(&shell, context.get());
        QCoreApplication::processEvents();
        save(&shell, u"shell-quick-switch-%1.png"_s.arg(variant));
        found = faults(&shell);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        DialogRoute::current(&shell)->close();
        await(std::move(task));
    }

    // The narrow window on each of its panels: the servers and channels with
    // the user card, the centre with the phone header over a channel, and
    // the channel information beside the dimmed centre.
    void narrowShell_data() { addGalleryRows(); }
    void narrowShell()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        prepare(dark, language);
        // Set after prepare(), which makes the context, and before the shell is built, so the
        // widgets are laid out at this text size from the start.
        context->setTextScaler(PTextSize(large ? PTextSize::large : PTextSize::normal).scaler());
        const FakeSeededAccount account = fixture.service->seedAccount();
        JsonMap record = fixture.service->records().users.value(account.userId);
        // A long name strains the narrow user card. It is written before the sign-in, so nothing
        // the client loads comes from before the change.
        record.insert(u"display_name"_s, u"Ana Beatriz de Souza Albuquerque"_s);
        await(state().session().acceptSession(fixture.service->sessionRecord(fixture.service->signIn(account.userId))));
        await(state().bootstrap());
        state().navigation().setGuild(state().guilds().guilds().first());
        state().navigation().setPage(u"chat"_s);
        await(state().chat().selectChannel(*state().chat()._readableChannel(account.unreadChannelId)));
        MainShell shell(*context);
        shell.resize(420, 820);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        auto *panels = shell.findChild<MobilePanels *>();
        QVERIFY(panels);
        const QString variant =
            u"%1-%2-%3"_s.arg(dark ? u"dark"_s : u"light"_s, language, large ? u"large"_s : u"normal"_s);
        // The number is the panel's place as showPanel() takes it: 1 for the servers and channels,
        // 0 for the centre, -1 for the channel information. The word beside it goes into the file
        // name, as in shell-narrow-list-dark-en-large.png.
        for (const auto &[panel, name] :
             {std::pair(1, u"list"_s), std::pair(0, u"centre"_s), std::pair(-1, u"members"_s)}) {
            panels->showPanel(panel);
            QCoreApplication::processEvents();
            // Compared at once and without retries: animations are off, so after showPanel(-1) and
            // one round of events the position must be exactly -1.0.
            QCOMPARE(panels->position(), qreal(panel));
            QStringList found = faults(&shell);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
            save(&shell, u"shell-narrow-%1-%2.png"_s.arg(name, variant));
        }
    }

    // The footer's stand-in: the user's picture in its frame with the
    // presence mark, and a name too long for the footer. Saved on its own,
    // since in the whole window it is a small corner.
    void userFooter_data() { addGalleryRows(); }
    // Gives the account a picture, a frame, a long name and a presence before signing in, then
    // waits for the picture to load, measures the footer's children and saves the footer alone.
    void userFooter()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        prepare(dark, language);
        context->setTextScaler(PTextSize(large ? PTextSize::large : PTextSize::normal).scaler());
        const FakeSeededAccount account = fixture.service->seedAccount();
        // A new QImage holds undefined pixels, so the gradient has to cover the whole rectangle.
        // It runs from corner to corner.
        QImage picture(96, 96, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient wash(0, 0, 96, 96);
        wash.setColorAt(0, QColor(0xFF4F8CFF));
        wash.setColorAt(1, QColor(0xFF8CE9E0));
        painter.fillRect(picture.rect(), wash);
        // The painter must let go of the image before it is encoded below.
        painter.end();
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        // The format is named because a buffer has no file suffix to tell it from.
        picture.save(&out, "PNG");
        // The name given here has to match the end of the avatar_url set below, or the avatar
        // never reaches the loaded phase.
        addFakeFile(*fixture.service, u"ana.png"_s, bytes, "image/png");
        JsonMap record = fixture.service->records().users.value(account.userId);
        record.insert(u"display_name"_s, u"Ana Beatriz de Souza Albuquerque"_s);
        record.insert(u"avatar_url"_s, fixture.service->baseUrl() + u"/files/ana.png"_s);
        record.insert(u"decorations"_s, JsonMap{{u"frame"_s, u"frame_gold"_s}});
        JsonMap settings = fixture.service->records().settingsOf(account.userId);
        // The same value goes under both keys, and the presence mark is compared with it further
        // down.
        settings.insert(u"status"_s, u"dnd"_s);
        settings.insert(u"presence_status"_s, u"dnd"_s);
        await(state().session().acceptSession(fixture.service->sessionRecord(fixture.service->signIn(account.userId))));
        await(state().bootstrap());

        MainShell shell(*context);
        shell.resize(1280, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        auto *footer = shell.findChild<QWidget *>(u"UserFooter"_s);
        auto *identity = footer->findChild<FooterIdentity *>();
        QVERIFY(identity && identity->avatar());
        // The picture arrives over the fake service some time after the window is shown, so this
        // retries. Without the wait the footer could be saved without it.
        QTRY_COMPARE(identity->avatar()->avatar()->image()->phase(), PlimorImage::Phase::loaded);
        QCOMPARE(identity->avatar()->presence()->status(), u"dnd"_s);
        QCoreApplication::processEvents();
        // The frame and the mark reach past the avatar but not past the footer.
        for (QWidget *child : footer->findChildren<QWidget *>()) {
            // An empty place (a mark still to come) reaches nowhere.
            if (!child->isVisibleTo(footer) || child->size().isEmpty())
                continue;
            // The children found may be nested at any depth, so each origin is mapped into the
            // footer's own coordinates before comparing. In a footer 240 wide, a mark mapped to x
            // 220 and 24 wide would end at 244 and fail.
            const QRect box(child->mapTo(footer, QPoint()), child->size());
            QVERIFY2(footer->rect().contains(box), child->metaObject()->className());
        }
        QStringList found = faults(footer);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        save(footer, u"shell-footer-%1-%2-%3.png"_s.arg(dark ? u"dark"_s : u"light"_s, language,
                                                        large ? u"large"_s : u"normal"_s));
    }

    // What stands over every screen: the browser sign-in and group invite
    // bands, the guardian confirmation, an invitation's card, and the
    // sign-in page telling of a waiting invitation.
    void appOverlays_data() { addGalleryRows(); }
    // Goes through three stages in one row: the root window signed out, the two bands on a plain
    // page after signing in, and the guardian dialog over that same page. Each stage sets the
    // state it needs before building its widgets.
    void appOverlays()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        prepare(dark, language);
        context->setTextScaler(PTextSize(large ? PTextSize::large : PTextSize::normal).scaler());
        fixture.service->setStrict(false);
        const QString variant =
            u"%1-%2-%3"_s.arg(dark ? u"dark"_s : u"light"_s, language, large ? u"large"_s : u"normal"_s);
        // This test does not call bootstrap() itself, so the flag is set by hand before the root
        // window is built.
        state().setInitialized(true);

        // Signed out with an invitation waiting.
        await(state().links().handleLink(u"plimor://invite/abc"_s, LinkSource::desktop));
        {
            // The inner block destroys this window before the sign-in below, so it does not react
            // to the later stages.
            PlimorRoot root(*context);
            root.resize(1100, 760);
            root.show();
            QVERIFY(QTest::qWaitForWindowExposed(&root));
            QTRY_VERIFY(root.findChild<QWidget *>(u"sign-in-invite-waiting"_s)->isVisible());
            QStringList found;
            QTRY_VERIFY2((found = faults(&root) + squeezed(&root)).isEmpty(), qPrintable(found.join(u'\n')));
            save(&root, u"signin-invite-waiting-%1.png"_s.arg(variant));
        }

        fixture.signIn(u"1001"_s);
        state().signIn().setWebLoginCode(u"code1"_s);
        state().links().setGroupInvite(QString(43, u't'));
        QWidget page;
        page.setAutoFillBackground(true);
        // A plain QWidget takes nothing from the context, so the base surface is put into its
        // palette. Otherwise the dark rows would show the bands on the platform's default window
        // colour.
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context->surfaces().base);
        page.setPalette(palette);
        auto *browser = new BrowserLoginApproval(*context);
        auto *group = new ChatGroupInviteBanner(*context);
        // The stretch at the end takes up the spare height, so the bands stay at the top and are
        // not spread over the 700 pixels.
        layout::Column{browser, group, layout::Stretch{}}.attachTo(&page);
        page.resize(960, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The label is shown only some time after the page, so the picture waits for it.
        QTRY_VERIFY(browser->findChild<QLabel *>(u"browser-approval-browser"_s)->isVisible());
        QStringList found;
        QTRY_VERIFY2((found = faults(&page) + squeezed(&page)).isEmpty(), qPrintable(found.join(u'\n')));
        save(&page, u"app-bands-%1.png"_s.arg(variant));

        // Both are cleared so that neither band's request is still open when the guardian dialog
        // is pictured.
        state().signIn().setWebLoginCode(std::nullopt);
        state().links().setGroupInvite(std::nullopt);
        state().session().setGuardianRequest(
            JsonMap{{u"id"_s, u"r1"_s},
                    {u"payload"_s,
                     JsonMap{{u"display_name"_s, u"Maria Souza"_s}, {u"guardian_email"_s, u"maria@example.com"_s}}}});
        state().notifyListeners();
        // Held like the quick switcher's task, but nothing closes this dialog by hand. Clearing
        // the guardian request and notifying the listeners is what lets it end, so both must come
        // before the await, which would otherwise keep waiting.
        auto dialog = guardianConfirmationDialog(&page, context.get());
        QTRY_VERIFY(DialogRoute::current(&page));
        QCoreApplication::processEvents();
        QTRY_VERIFY2((found = faults(&page)).isEmpty(), qPrintable(found.join(u'\n')));
        save(&page, u"guardian-confirmation-%1.png"_s.arg(variant));
        state().session().setGuardianRequest(std::nullopt);
        state().notifyListeners();
        await(std::move(dialog));
    }
};

// The class has Q_OBJECT in a source file and not in a header, so the moc output is included after
// it. Without that include the meta-object code would be missing at link time.
PLIMOR_UI_TEST_MAIN(ShellGalleryTest)
#include "tst_shell_gallery.moc"
