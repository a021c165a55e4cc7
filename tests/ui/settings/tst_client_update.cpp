// The update notices: the panel in every stage, the strip by version status,
// dismissal and updater stage, and the gate over an unsupported client.
#include "core/version/client_version.h"
#include "services/desktop_updater.h"
#include "state/plimor_state.h"
#include "state/session/client_version_state.h"
#include "state/state_services.h"
#include "support/async_test.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/client_update.h"
#include "ui/settings/settings_content.h"
#include "ui/settings/update_progress.h"
#include "ui/shell/root_shortcuts.h"
#include "ui/standing/state_window_test.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Account that init() signs in for each test, so the notices are built in a signed-in window.
const QString updateUserId = u"1001"_s;

// Takes the release built into this program and raises its patch number by one, so a built-in
// 1.4.2 gives 1.4.3 with the same build number. Counting from the built-in release keeps the tests
// true whatever version is compiled in.
QString newerReleaseLabel()
{
    const ClientRelease built = builtInRelease();
    return ClientRelease(built.major, built.minor, built.patch + 1, built.build).label();
}

} // namespace

// Each test gets a fresh window and a fresh scripted updater. A test sets the updater's fields or
// the service's version answer, shows one widget through show(), and then finds its parts by
// object name. Tests that need the installer form skip themselves when the update route is another
// one.
class ClientUpdateTest : public test::StateWindowTest {
    Q_OBJECT

    std::shared_ptr<test::ScriptedUpdater> _updater;

    // Puts the view in a new layout on the test window and runs the pending events, so sizes and
    // visibility can be read on return. A widget takes only one layout, so a test calls this once.
    // The view belongs to the window from then on and comes back for chaining.
    QWidget *show(QWidget *view)
    {
        auto *column = new QVBoxLayout(_window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        _window->resize(1000, 700);
        _window->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Gives an empty string for a label that is missing, hidden or blank, so a comparison with a
    // real text also proves that the label shows. isVisibleTo() asks only about the widgets up to
    // the given one, not whether the window itself is on screen.
    QString text(QWidget *within, const QString &name)
    {
        auto *label = within->findChild<QLabel *>(name);
        return label && label->isVisibleTo(within) ? label->text() : QString();
    }

    QString t(const QString &key) { return _context->t(key); }

    // Reads the messages of the toasts held for the test window, in the order the toast list gives
    // them.
    QStringList toastMessages()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window, *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    // The status the service gives on the next check, and the check run.
    void answerVersion(JsonMap reply)
    {
        // The handler keeps its own copy of the reply, since the service calls it after this
        // statement has ended.
        service().route("GET", u"/client/version"_s,
                        [reply](const test::FakeRequest &) { return test::FakeReply::json(reply); });
        // Waiting here means the version status is settled when the helper returns. Widgets may
        // still need a turn of the event loop to follow it, which is why callers spin for the
        // gate.
        test::await(state().clientVersion().checkClientVersion());
    }

    // Sets the updater last, so a test fills in only the fields it cares about and cannot end up
    // with a panel that follows another updater. The panel has no parent until show() places it.
    UpdateProgressPanel *panel(UpdateProgressPanel::Fields fields)
    {
        fields.updater = _updater;
        return new UpdateProgressPanel(*_context, fields);
    }

private Q_SLOTS:
    // The updater is handed to the fixture before the window opens, so what openWindow() sets up
    // can already find it. A new one per test keeps stages, byte counts and check counts from
    // leaking into the next test.
    void init()
    {
        _updater = std::make_shared<test::ScriptedUpdater>();
        _fixture.scriptedUpdater = _updater;
        QVERIFY(openWindow());
        _fixture.signIn(updateUserId);
    }
    void cleanup()
    {
        // The window closes first, while the updater its widgets follow is still held here.
        closeWindow();
        _updater.reset();
    }

    // Each row gives an updater state and everything the panel must then show. Of the optional
    // lines, those a row does not name must be absent, so a new optional line needs its name both
    // in the rows and in the list the test walks.
    void panelByStage_data()
    {
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines"); // object names shown besides the title
        QTest::addColumn<QString>("action");    // empty: no action button
        QTest::addColumn<bool>("actionEnabled");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("dismiss");
        // An empty total stands for a download whose size is not known, which is a different case
        // from a size of zero.
        const std::optional<qint64> none;
        const std::optional<qint64> size = qint64(4096);
        QTest::newRow("available") << UpdateStage::available << none << 1 << false << u"clientUpdateAvailable"_s
                                   << QStringList{u"update-notes"_s} << u"clientUpdateAction"_s << true << false
                                   << true;
        QTest::newRow("checking") << UpdateStage::checking << none << 1 << false << u"updateChecking"_s << QStringList{}
                                  << QString() << false << true << false;
        QTest::newRow("downloading") << UpdateStage::downloading << size << 1 << false << u"updateDownloading"_s
                                     << QStringList{u"update-bar"_s, u"update-figures"_s} << QString() << false << true
                                     << false;
        // Differs from the row before only in the missing total: the bar and the figures stay, and
        // one more line says that the size is unknown.
        QTest::newRow("unknown total") << UpdateStage::downloading << none << 1 << false << u"updateDownloading"_s
                                       << QStringList{u"update-bar"_s, u"update-figures"_s, u"update-unknown-total"_s}
                                       << QString() << false << true << false;
        // The attempt number alone adds the retry line; stage and total are those of the plain
        // download.
        QTest::newRow("second attempt") << UpdateStage::downloading << size << 2 << false << u"updateDownloading"_s
                                        << QStringList{u"update-bar"_s, u"update-figures"_s, u"update-retrying"_s}
                                        << QString() << false << true << false;
        // A paused download trades the cancel button for one that resumes, and it can be
        // dismissed, which a running one cannot.
        QTest::newRow("paused") << UpdateStage::paused << size << 1 << false << u"updatePaused"_s
                                << QStringList{u"update-notes"_s, u"update-figures"_s} << u"updateResume"_s << true
                                << false << true;
        // The total is known here, yet the figures are gone and nothing can be cancelled: only the
        // bar remains while the file is being verified.
        QTest::newRow("verifying") << UpdateStage::verifying << size << 1 << false << u"updateVerifying"_s
                                   << QStringList{u"update-bar"_s} << QString() << false << false << false;
        QTest::newRow("ready") << UpdateStage::ready << size << 1 << false << u"updateReadyMobile"_s
                               << QStringList{u"update-notes"_s} << u"openMacInstaller"_s << true << false << false;
        // A call leaves the install button in place but disabled and adds the line that explains
        // the wait.
        QTest::newRow("ready in a call") << UpdateStage::ready << size << 1 << true << u"updateReadyMobile"_s
                                         << QStringList{u"update-notes"_s, u"update-after-call"_s}
                                         << u"openMacInstaller"_s << false << false << false;
        QTest::newRow("installing") << UpdateStage::installing << size << 1 << false << u"updateInstalling"_s
                                    << QStringList{} << QString() << false << false << false;
        QTest::newRow("error") << UpdateStage::error << size << 1 << false << u"updateErrorTitle"_s
                               << QStringList{u"update-notes"_s, u"update-failure"_s} << u"updateRetry"_s << true
                               << false << true;
    }
    void panelByStage()
    {
        QFETCH(UpdateStage, stage);
        QFETCH(std::optional<qint64>, total);
        QFETCH(int, attempt);
        QFETCH(bool, inCall);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QString, action);
        QFETCH(bool, actionEnabled);
        QFETCH(bool, cancel);
        QFETCH(bool, dismiss);
        // The fields are written directly, without telling listeners, because the panel is built
        // afterwards and reads them as it is made.
        _updater->currentStage = stage;
        _updater->receivedBytes = 1024;
        _updater->totalBytes = total;
        // A paused download has no speed; the other stages get one, so that its absence in the
        // figures can be told from a speed that was never given.
        _updater->rate = stage == UpdateStage::paused ? 0 : 512;
        _updater->attemptNumber = attempt;
        int ran = 0;
        int dismissed = 0;
        UpdateProgressPanel::Fields fields;
        // The coroutine never suspends and a QCoro task starts at once, so the count can be read
        // right after the click.
        fields.action = [&ran]() -> QCoro::Task<> {
            ++ran;
            co_return;
        };
        fields.versionLabel = u"9.9.9+9"_s;
        fields.notes = u"Faster start"_s;
        fields.inCall = inCall;
        fields.dismiss = [&dismissed] { ++dismissed; };
        QWidget *view = show(panel(fields));

        QCOMPARE(text(view, u"update-title"_s), t(title));
        QCOMPARE(text(view, u"update-version"_s), t(u"version"_s) + u" 9.9.9+9"_s);
        // Compares in both directions: a listed line must exist, and an unlisted one must not
        // exist at all, not merely be hidden.
        for (const QString &name : {u"update-notes"_s, u"update-bar"_s, u"update-figures"_s, u"update-unknown-total"_s,
                                    u"update-retrying"_s, u"update-failure"_s, u"update-after-call"_s}) {
            QWidget *line = view->findChild<QWidget *>(name);
            QCOMPARE(line != nullptr, lines.contains(name));
        }
        if (lines.contains(u"update-retrying"_s))
            QCOMPARE(text(view, u"update-retrying"_s), t(u"updateRetrying"_s).replace(u"{attempt}"_s, u"2"_s));
        if (lines.contains(u"update-failure"_s))
            QCOMPARE(text(view, u"update-failure"_s), t(u"updateFailureNetwork"_s));
        if (stage == UpdateStage::paused) {
            // No speed at a standstill.
            const QString figures =
                view->findChild<QWidget *>(u"update-figures"_s)->findChildren<QLabel *>().last()->text();
            QVERIFY2(!figures.endsWith(u"/s"_s), qPrintable(figures));
        }
        // No button may exist where the row names no action. Where there is one, a click runs the
        // action once if enabled and not at all if disabled, as in the row with a call.
        auto *button = view->findChild<PButton *>(u"update-action"_s);
        QCOMPARE(button != nullptr, !action.isEmpty());
        if (button) {
            // label() holds the translation key rather than the shown words, so it is compared
            // with the key itself, unlike the title, which goes through t().
            QCOMPARE(button->label(), action);
            QCOMPARE(button->isEnabled(), actionEnabled);
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(ran, actionEnabled ? 1 : 0);
        }
        QCOMPARE(view->findChild<PButton *>(u"update-cancel"_s) != nullptr, cancel);
        auto *dismissButton = view->findChild<PButton *>(u"update-dismiss"_s);
        QCOMPARE(dismissButton != nullptr, dismiss);
        if (dismissButton) {
            QTest::mouseClick(dismissButton, Qt::LeftButton);
            QCOMPARE(dismissed, 1);
        }
    }

    // The error row of panelByStage sets no failure and reads the network text. Here the updater
    // names another key, and the line must follow it.
    void failureKeyOfTheUpdater()
    {
        _updater->currentStage = UpdateStage::error;
        _updater->failure = u"updateFailureHash"_s;
        QWidget *view = show(panel({}));
        QCOMPARE(text(view, u"update-failure"_s), t(u"updateFailureHash"_s));
    }

    // The panel is given an action, so a disabled button can only come from the running check and
    // not from having nothing to run.
    void aRunningCheckHoldsTheAction()
    {
        _updater->currentStage = UpdateStage::error;
        _updater->checking = true;
        UpdateProgressPanel::Fields fields;
        fields.action = []() -> QCoro::Task<> { co_return; };
        QWidget *view = show(panel(fields));
        QVERIFY(!view->findChild<PButton *>(u"update-action"_s)->isEnabled());
    }

    // A QProgressBar with a minimum and maximum of 0 draws a moving busy bar. With animations off
    // the panel must use a fixed range of 1000 instead, so that nothing moves.
    void indeterminateBars_data()
    {
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<bool>("animationsOff");
        QTest::addColumn<int>("maximum"); // 0: a running bar
        QTest::newRow("verifying") << UpdateStage::verifying << false << 0;
        QTest::newRow("verifying, still") << UpdateStage::verifying << true << 1000;
        QTest::newRow("no total") << UpdateStage::downloading << false << 0;
        QTest::newRow("no total, still") << UpdateStage::downloading << true << 1000;
    }
    void indeterminateBars()
    {
        QFETCH(UpdateStage, stage);
        QFETCH(bool, animationsOff);
        QFETCH(int, maximum);
        // Set before the panel is built, so the bar takes its form from the setting when it is
        // made.
        _context->setAnimationsDisabled(animationsOff);
        _updater->currentStage = stage;
        // Bytes have arrived but no total is set, so there is no share to work out and the bar
        // cannot show a position.
        _updater->receivedBytes = 100;
        QWidget *view = show(panel({}));
        auto *bar = view->findChild<QProgressBar *>(u"update-bar"_s);
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), maximum);
        // Only the still bar has a value to check, 0 of 1000. For a running bar the value is
        // compared with itself, so any value passes.
        QCOMPARE(bar->value(), maximum ? 0 : bar->value());
        // The bar carries the title as its accessible name, so a screen reader can say what is in
        // progress.
        QCOMPARE(bar->accessibleName(), text(view, u"update-title"_s));
    }

    // The panel gets neither an action nor a dismissal, so the click can reach only the updater.
    // The button named cancel leaves the download paused with its speed at zero, ready to be
    // resumed.
    void cancelPauses()
    {
        _updater->currentStage = UpdateStage::downloading;
        _updater->totalBytes = 2048;
        _updater->rate = 100;
        QWidget *view = show(panel({}));
        QTest::mouseClick(view->findChild<PButton *>(u"update-cancel"_s), Qt::LeftButton);
        QCOMPARE(_updater->stage(), UpdateStage::paused);
        QCOMPARE(_updater->bytesPerSecond(), 0.0);
    }

    // Two things decide whether the strip shows: an outdated release that was not dismissed, or an
    // updater at work or failed. The second wins over a dismissal and takes the dismiss button
    // away. An unsupported release shows no strip even during a download, as the gate covers that
    // case.
    void strip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("dismiss");
        QTest::newRow("outdated") << u"outdated"_s << false << UpdateStage::current << true << true;
        QTest::newRow("outdated, dismissed") << u"outdated"_s << true << UpdateStage::current << false << false;
        QTest::newRow("outdated, available") << u"outdated"_s << false << UpdateStage::available << true << true;
        QTest::newRow("current") << u"current"_s << false << UpdateStage::current << false << false;
        QTest::newRow("current, downloading") << u"current"_s << false << UpdateStage::downloading << true << false;
        QTest::newRow("dismissed, downloading") << u"outdated"_s << true << UpdateStage::downloading << true << false;
        QTest::newRow("dismissed, failed") << u"outdated"_s << true << UpdateStage::error << true << false;
        QTest::newRow("unsupported, downloading")
            << u"unsupported"_s << false << UpdateStage::downloading << false << false;
    }
    void strip()
    {
        QFETCH(QString, status);
        QFETCH(bool, dismissed);
        QFETCH(UpdateStage, stage);
        QFETCH(bool, shown);
        QFETCH(bool, dismiss);
        if (state().clientVersion().updateRoute() != ClientUpdateRoute::backgroundInstaller)
            QSKIP("This build does not update itself.");
        // The status is not set directly but follows from the answer. With the built-in release as
        // minimum and a newer latest it is outdated; without a latest it is current; with a newer
        // minimum it is unsupported.
        JsonMap reply{{u"minimum"_s, builtInRelease().label()}, {u"latest"_s, newerReleaseLabel()}};
        if (status == u"current")
            reply.remove(u"latest"_s);
        if (status == u"unsupported")
            reply.insert(u"minimum"_s, newerReleaseLabel());
        // The check comes before the dismissal, so there is a known newer release to dismiss.
        answerVersion(reply);
        if (dismissed)
            state().clientVersion().dismissClientUpdate();
        _updater->totalBytes = 4096;
        // The stage is set before the strip exists, so the strip must read the present state when
        // it is built and not wait for a change.
        _updater->set(stage);
        auto *strip = new ClientUpdateStrip(*_context);
        show(strip);
        QCoreApplication::processEvents();
        // A strip with nothing to say keeps its place in the layout but takes no height.
        QCOMPARE(strip->height() > 0, shown);
        QCOMPARE(strip->findChild<UpdateProgressPanel *>() != nullptr, shown);
        auto *dismissButton = strip->findChild<PButton *>(u"update-dismiss"_s);
        QCOMPARE(dismissButton != nullptr, dismiss);
        // With the status current the service named no newer release, so there is no version label
        // to compare.
        if (shown && status != u"current")
            QCOMPARE(text(strip, u"update-version"_s), t(u"version"_s) + u' ' + newerReleaseLabel());
        if (dismissButton) {
            QTest::mouseClick(dismissButton, Qt::LeftButton);
            // The panel may go on a later turn of the event loop, so the test spins rather than
            // looking once.
            QVERIFY(test::spinUntil([&] { return strip->findChild<UpdateProgressPanel *>() == nullptr; }));
            QCOMPARE(strip->height(), 0);
            // The updater at work brings the notice back, without a way to
            // dismiss it.
            _updater->set(UpdateStage::downloading);
            // Looked for with no event loop turn in between: the strip must answer the updater's
            // change at once.
            QVERIFY(strip->findChild<UpdateProgressPanel *>());
            QVERIFY(!strip->findChild<PButton *>(u"update-dismiss"_s));
        }
    }

    // A download's progress changes the strip's bar and figures in place,
    // so that its button is still the one under the pointer; what adds or
    // removes a line (a retry) makes the panel anew.
    void stripFollowsTheDownload_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("kept");
        QTest::newRow("more bytes") << 1 << true;
        QTest::newRow("a retry") << 2 << false;
    }
    void stripFollowsTheDownload()
    {
        QFETCH(int, attempt);
        QFETCH(bool, kept);
        if (state().clientVersion().updateRoute() != ClientUpdateRoute::backgroundInstaller)
            QSKIP("This build does not update itself.");
        _updater->totalBytes = 4000;
        _updater->receivedBytes = 1000;
        _updater->rate = 100;
        _updater->set(UpdateStage::downloading);
        auto *strip = new ClientUpdateStrip(*_context);
        show(strip);
        // Guarded pointers turn null when their widget is deleted. A plain pointer could match a
        // new button that happened to get the old one's address, and the rebuilt panel would pass
        // for the kept one.
        QPointer<PButton> pause = strip->findChild<PButton *>(u"update-cancel"_s);
        QPointer<QProgressBar> bar = strip->findChild<QProgressBar *>(u"update-bar"_s);
        QVERIFY(pause && bar);
        // The bar runs to 1000, so 1000 of 4000 bytes is 250; the 3000 bytes set further down give
        // 750.
        QCOMPARE(bar->value(), 250);
        // Collects the texts of all labels in the figures row, or an empty list if the row is
        // missing. The row is looked up on each call because a retry replaces the panel that holds
        // it.
        const auto figures = [&] {
            QStringList texts;
            if (QWidget *row = strip->findChild<QWidget *>(u"update-figures"_s))
                for (QLabel *label : row->findChildren<QLabel *>())
                    texts << label->text();
            return texts;
        };
        const QStringList before = figures();

        // Bytes and attempt change before the single notification, so the strip sees both at once.
        // With attempt 1 only the numbers differ and the button stays; with attempt 2 a retry line
        // is due and the panel is replaced.
        _updater->receivedBytes = 3000;
        _updater->attemptNumber = attempt;
        _updater->notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(strip->findChild<PButton *>(u"update-cancel"_s) == pause.data(), kept);
        auto *shownBar = strip->findChild<QProgressBar *>(u"update-bar"_s);
        QVERIFY(shownBar);
        QCOMPARE(shownBar->value(), 750);
        QVERIFY(figures() != before);
        QCOMPARE(strip->findChild<QLabel *>(u"update-retrying"_s) != nullptr, !kept);
    }

    // A build from a store tells of the release in one line with the
    // store's action and a close mark; a build with no in-app update keeps
    // the line and the close mark only. A dismissal hides it for the run.
    void stripStoreForm_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("action");
        QTest::addColumn<bool>("browser");
        QTest::newRow("app store") << u"appstore"_s << true << true;
        QTest::newRow("app store, no browser") << u"appstore"_s << true << false;
        QTest::newRow("no update route") << u"elsewhere"_s << false << true;
    }
    void stripStoreForm()
    {
        QFETCH(QString, channel);
        QFETCH(bool, action);
        QFETCH(bool, browser);
        QList<QUrl> opened;
        // The opener records each address and answers with the row's browser value, so false plays
        // a system that could not open the page.
        state().services().openUrl = test::answeringOpener([&opened, browser](QUrl url) {
            opened.append(url);
            return browser;
        });
        // The channel is set before the check, so the route is already the store's, or none, when
        // the newer release becomes known.
        state().clientVersion().setDistributionChannel(channel);
        answerVersion(JsonMap{{u"minimum"_s, builtInRelease().label()}, {u"latest"_s, newerReleaseLabel()}});
        // The updater's stage belongs to the installer: here it counts for
        // nothing.
        _updater->set(UpdateStage::downloading);
        auto *strip = new ClientUpdateStrip(*_context);
        show(strip);
        // The updater reports a download, yet no progress panel may appear: this form of the strip
        // is the plain line.
        QVERIFY(strip->height() > 0);
        QVERIFY(!strip->findChild<UpdateProgressPanel *>());
        QCOMPARE(text(strip, u"client-update-text"_s), t(u"clientUpdateAvailable"_s));
        auto *run = strip->findChild<PTextButton *>(u"client-update-action"_s);
        QCOMPARE(run != nullptr, action);
        if (run) {
            QCOMPARE(run->accessibleName(), t(u"clientUpdateAction"_s));
            QTest::mouseClick(run, Qt::LeftButton);
            QVERIFY(test::spinUntil([&] { return opened.size() == 1; }));
            QCOMPARE(opened.first().host(), u"apps.apple.com"_s);
            // The address is recorded while the action still runs. Waiting for the action to end
            // gives the error toast time to appear before the messages are read.
            QVERIFY(test::spinUntil([&] { return !state().clientVersion().updateActionRunning(); }));
            QCOMPARE(toastMessages().contains(t(u"error"_s)), !browser);
            // A button replaced by the strip may still await its deferred deletion, and
            // findChild() would return it. Sending those events now leaves only the current button
            // to be found.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Looked up again, since the earlier pointer may be to a button just deleted. The
            // action must be usable again after it ran, whether or not the browser opened.
            run = strip->findChild<PTextButton *>(u"client-update-action"_s);
            QVERIFY(run && run->isEnabled());
        }
        auto *close = strip->findChild<PIcon *>(u"client-update-dismiss"_s);
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), t(u"clientUpdateDismiss"_s));
        QTest::mouseClick(close, Qt::LeftButton);
        // Closing the line has to give its height back as well as hide its text.
        QVERIFY(test::spinUntil([&] { return strip->height() == 0; }));
        QVERIFY(text(strip, u"client-update-text"_s).isEmpty());
    }

    // No version answer is given here, so label and notes come from the updater's manifest:
    // version 2.0.0 with build 7 reads 2.0.0+7. Of the two lines of notes only the first fits the
    // strip.
    void stripReadsTheManifest()
    {
        if (state().clientVersion().updateRoute() != ClientUpdateRoute::backgroundInstaller)
            QSKIP("This build does not update itself.");
        _updater->latest = JsonMap{{u"version"_s, u"2.0.0"_s},
                                   {u"build"_s, 7},
                                   {u"notas"_s, JsonMap{{u"en"_s, u"Calls sound better\nand more"_s}}}};
        _updater->set(UpdateStage::available);
        auto *strip = new ClientUpdateStrip(*_context);
        show(strip);
        QCOMPARE(text(strip, u"update-version"_s), t(u"version"_s) + u" 2.0.0+7"_s);
        QCOMPARE(text(strip, u"update-notes"_s), u"Calls sound better"_s);
    }

    // The notes come either as a map by language under one key or as a plain string under another.
    // The rows fix the order: the asked language, then English, then the plain string when the map
    // is null. A value of the wrong type or a map with neither language gives an empty text, not
    // an error.
    void manifestNotes_data()
    {
        QTest::addColumn<JsonMap>("manifest");
        QTest::addColumn<QString>("notes");
        const JsonMap byLanguage{{u"pt"_s, u"Chamadas melhores"_s}, {u"en"_s, u"Better calls"_s}};
        QTest::newRow("the language") << JsonMap{{u"notas"_s, byLanguage}} << u"Chamadas melhores"_s;
        QTest::newRow("english instead") << JsonMap{{u"notas"_s, JsonMap{{u"en"_s, u"Better calls"_s}}}}
                                         << u"Better calls"_s;
        QTest::newRow("neither") << JsonMap{{u"notas"_s, JsonMap{{u"ja"_s, u"通話"_s}}}} << QString();
        QTest::newRow("first line") << JsonMap{{u"notes"_s, u"One\nTwo"_s}} << u"One"_s;
        QTest::newRow("null notas") << JsonMap{{u"notas"_s, nullptr}, {u"notes"_s, u"Kept"_s}} << u"Kept"_s;
        QTest::newRow("a number") << JsonMap{{u"notas"_s, 3}} << QString();
        QTest::newRow("none") << JsonMap() << QString();
    }
    void manifestNotes()
    {
        QFETCH(JsonMap, manifest);
        QFETCH(QString, notes);
        // Asks for Portuguese whatever language the window has, so the rows do not depend on the
        // test's context.
        QCOMPARE(ClientUpdateStrip::manifestNotes(manifest, u"pt"_s), notes);
    }

    // The minimum is optional: without one a dash takes its place, so the template's placeholder
    // never reaches the screen.
    void versionLine()
    {
        QCOMPARE(ClientUnsupportedGate::versionLine(u"{current} / {minimum}"_s, u"1.0.0+1"_s, std::nullopt),
                 u"1.0.0+1 / —"_s);
        QCOMPARE(ClientUnsupportedGate::versionLine(u"{current} / {minimum}"_s, u"1.0.0+1"_s, u"2.0.0+0"_s),
                 u"1.0.0+1 / 2.0.0+0"_s);
    }

    // Nothing behind the gate reacts: a click on the content's button, a
    // typed letter, the window's own shortcut.
    // A gate taller than the window scrolls: every line keeps the height of
    // the column's own width (nothing drawn past its row), and the action
    // is reached by scrolling, as the focus moving to it does.
    void aTallGateScrollsToItsAction()
    {
        auto *overlay = new ClientVersionOverlay(*_context, new QLabel(u"behind"_s));
        show(overlay);
        // The low window and the reason repeated eight times together make the gate taller than
        // its view; with either one alone it might fit, and there would be nothing to scroll.
        _window->resize(1000, 260);
        answerVersion(JsonMap{{u"minimum"_s, newerReleaseLabel()},
                              {u"reason"_s, QString(u"This release can no longer reach the service. "_s).repeated(8)}});
        QVERIFY(test::spinUntil([&] { return overlay->gate() != nullptr; }));
        auto *scroll = overlay->gate()->findChild<QScrollArea *>(u"client-unsupported-scroll"_s);
        QVERIFY(scroll);
        // The scroll range is known only once the layout has run, so the geometry checks below
        // have to wait for it.
        QVERIFY(test::spinUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        QWidget *action = nullptr;
        // The loop does not stop at the first match, so it keeps the last visible button in the
        // order findChildren() gives.
        for (auto *button : overlay->gate()->findChildren<PButton *>())
            if (button->isVisibleTo(overlay->gate()))
                action = button;
        QVERIFY(action);
        // Walks from the button up to the scrolled widget and checks that each widget lies within
        // its parent. A row squeezed below its needed height would let its content stick out and
        // fail here.
        for (QWidget *inner = action; inner != scroll->widget(); inner = inner->parentWidget())
            QVERIFY2(inner->parentWidget()->rect().contains(inner->geometry()), qPrintable(inner->objectName()));
        // Maps the button into the viewport's coordinates, which move with the scrolling, and asks
        // for the whole button to be inside, not just a part of it.
        const auto inSight = [&] {
            const QRect shown(action->mapTo(scroll->viewport(), QPoint()), action->size());
            return scroll->viewport()->rect().contains(shown);
        };
        // The button must start out of sight, or finding it in sight after the scrolling would
        // prove nothing.
        QVERIFY(!inSight());
        scroll->ensureWidgetVisible(action);
        QVERIFY(test::spinUntil(inSight));
    }

    void gateFreezesTheContent()
    {
        auto *content = new QWidget;
        int pressed = 0;
        auto *button = new PButton(*_context, u"save"_s, [&pressed] { ++pressed; });
        auto *field = new QLineEdit;
        auto *column = new QVBoxLayout(content);
        column->addWidget(button);
        column->addWidget(field);
        // Installs the window's shortcuts on the content, so that the key combination sent later
        // would have something to trigger if the gate let it through.
        new RootShortcuts(*_context, content);
        auto *overlay = new ClientVersionOverlay(*_context, content);
        show(overlay);
        // Focus starts in the field behind the gate, so the gate has to take it away when it
        // appears; otherwise the typed letters would land in the field.
        field->setFocus();
        QVERIFY(!overlay->gate());

        answerVersion(JsonMap{{u"minimum"_s, newerReleaseLabel()}, {u"reason"_s, u"<b>Old</b> release"_s}});
        QVERIFY(test::spinUntil([&] { return overlay->gate() != nullptr; }));
        QWidget *gate = overlay->gate();
        QVERIFY(gate->isVisible());
        QVERIFY(!content->isVisible());
        // Focus may sit on the gate or on something inside it. The key presses below go to the
        // focused widget, so this also makes sure that there is one.
        QVERIFY(gate->hasFocus() || gate->isAncestorOf(QApplication::focusWidget()));
        // The service's reason is plain text.
        QCOMPARE(text(gate, u"client-unsupported-reason"_s), u"<b>Old</b> release"_s);
        // The reason comes from the service and holds markup on purpose: the label must show the
        // tags as typed and not render them.
        QCOMPARE(gate->findChild<QLabel *>(u"client-unsupported-reason"_s)->textFormat(), Qt::PlainText);
        QCOMPARE(text(gate, u"client-unsupported-version"_s),
                 ClientUnsupportedGate::versionLine(t(u"clientVersionLine"_s), builtInRelease().label(),
                                                    newerReleaseLabel()));

        // The click is aimed at the place in the window where the button's centre lies, as a user
        // would click there. The letters, the shortcut and Escape then go to whatever has the
        // focus.
        QTest::mouseClick(_window, Qt::LeftButton, {}, button->mapTo(_window, button->rect().center()));
        QTest::keyClicks(QApplication::focusWidget(), u"abc"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Runs what the input may have queued, so that a late reaction is counted before the
        // checks.
        QCoreApplication::processEvents();
        QCOMPARE(pressed, 0);
        QCOMPARE(field->text(), QString());
        // No dialog may have opened from the shortcut, and Escape must not have closed the gate.
        QVERIFY(!DialogRoute::current(_window));
        QVERIFY(overlay->gate());
        if (state().clientVersion().updateRoute() == ClientUpdateRoute::backgroundInstaller)
            QVERIFY(!gate->findChild<PButton *>(u"update-dismiss"_s));

        // A later check that no longer refuses the release gives the content
        // back as it was.
        answerVersion(JsonMap{{u"minimum"_s, builtInRelease().label()}});
        // The content is the same widget tree as before, only shown again: the button made at the
        // start must still work, and its count goes from 0 to exactly 1.
        QVERIFY(test::spinUntil([&] { return overlay->gate() == nullptr; }));
        QVERIFY(content->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
    }

    // A check that finds nothing newer says so, on the settings row and
    // under the gate; one that ends otherwise leaves it to the panel.
    void aCheckFindingNothingSaysSo_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<bool>("told");
        QTest::newRow("settings, nothing newer") << u"settings"_s << UpdateStage::current << true;
        QTest::newRow("gate, nothing newer") << u"gate"_s << UpdateStage::current << true;
        QTest::newRow("gate, after a failure") << u"gate"_s << UpdateStage::error << false;
    }
    void aCheckFindingNothingSaysSo()
    {
        QFETCH(QString, where);
        QFETCH(UpdateStage, stage);
        QFETCH(bool, told);
        if (state().clientVersion().updateRoute() != ClientUpdateRoute::backgroundInstaller)
            QSKIP("This build updates through a store.");
        // The scripted updater's stage stands for how the check ends. Left at current, nothing
        // newer was found and the toast is due; at error, the panel already tells of the failure
        // and no toast may come.
        _updater->currentStage = stage;
        PButton *action = nullptr;
        if (where == u"settings") {
            QWidget *about = show(settingsContent(*_context, u"about"_s, false));
            action = about->findChild<PButton *>(u"settings-check-updates"_s);
        } else {
            auto *overlay = new ClientVersionOverlay(*_context, new QLabel(u"behind"_s));
            show(overlay);
            answerVersion(JsonMap{{u"minimum"_s, newerReleaseLabel()}});
            QVERIFY(test::spinUntil([&] { return overlay->gate() != nullptr; }));
            // Under the gate the check is started from the panel's own action button, while the
            // settings page has a separate button for it.
            action = overlay->gate()->findChild<PButton *>(u"update-action"_s);
        }
        QVERIFY(action);
        QTest::mouseClick(action, Qt::LeftButton);
        // Waits for both the check and the action around it to end, because the toast can come
        // after the check itself. The count must be exactly one, so a click that started two
        // checks would fail.
        QVERIFY(
            test::spinUntil([&] { return _updater->checks == 1 && !state().clientVersion().updateActionRunning(); }));
        QCoreApplication::processEvents();
        QCOMPARE(toastMessages().contains(t(u"updateNothingNewer"_s)), told);
    }

    // Coming back to the program makes the overlay ask for the version. The test goes inactive,
    // active, hidden and active again in quick succession and expects one request in total.
    void anActivationRunsOneCheck()
    {
        service().seed("GET", u"/client/version"_s, test::FakeReply::json(JsonMap()));
        auto *overlay = new ClientVersionOverlay(*_context, new QWidget);
        show(overlay);
        AppLifecycle &lifecycle = AppLifecycle::application();
        // The lifecycle object is shared by the whole program, so its state is kept here and put
        // back at the end for the tests that follow.
        const Qt::ApplicationState before = lifecycle.state();
        // Leaves the active state first, so that the next call is a real change; leaving must not
        // send a request by itself.
        lifecycle.setState(Qt::ApplicationInactive);
        QCOMPARE(service().count("GET", u"/client/version"_s), 0);
        lifecycle.setState(Qt::ApplicationActive);
        lifecycle.setState(Qt::ApplicationHidden);
        lifecycle.setState(Qt::ApplicationActive);
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/client/version"_s) == 1; }));
        // The count has already reached one; the extra wait gives a wrongly started second check
        // time to show up.
        QTest::qWait(100);
        // Restored before the last comparison, since a failed comparison returns from the test at
        // once.
        lifecycle.setState(before);
        // The second activation came while the first check ran.
        QCOMPARE(service().count("GET", u"/client/version"_s), 1);
    }
};

PLIMOR_UI_TEST_MAIN(ClientUpdateTest)
#include "tst_client_update.moc"
