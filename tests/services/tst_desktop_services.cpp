/*
 * Drives the desktop services against a HostEngine whose program side is played by a scripted
 * handler. A service calls through the library's messenger, the handler on the program's messenger
 * records the call and answers, fails or holds it, and the test then compares the recorded calls
 * with the state the service ended in. Replies arrive through the event loop, so the tests await
 * or spin before they look. The attachment name tests need no channel and call the functions
 * directly.
 */
#include "core/argument_error.h"
#include "core/async/async.h"
#include "core/platform_error.h"
#include "engine/host_engine.h"
#include "services/desktop_channel.h"
#include "services/desktop_sharing.h"
#include "services/desktop_shutdown.h"
#include "services/desktop_startup.h"
#include "services/desktop_tray_sync.h"
#include "services/platform_channel.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The program's side of the desktop channel, answering from a script.
struct ScriptedDesktop {
    // The handler keeps a pointer to this object, so a ScriptedDesktop must not be copied or moved
    // once made. It stays with the engine's messenger after the temporary channel here is gone.
    ScriptedDesktop()
    {
        desktopChannel(engine.programMessenger())
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
                // Recorded before the hold, so a call that waits for its answer is already
                // counted.
                calls.append(call);
                if (hold) {
                    // The test completes the stored result later, which is how a reply can arrive
                    // after the service has changed state.
                    held.append(result);
                    return;
                }
                answer(call, result);
            });
    }

    // Runs at each call, so a test may replace it between two calls. Unless replaced, it reports
    // success without a value.
    std::function<void(const MethodCall &, const MethodResult &)> answer =
        [](const MethodCall &, const MethodResult &result) { result.success(); };
    MethodChannel channel() { return desktopChannel(engine.libraryMessenger()); }
    // Refers to this object, so the desktop has to outlive the service that is given the invoker.
    DesktopStartup::Invoke invoker()
    {
        return [this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            return invokePlatformMethod(channel(), std::move(method), std::move(arguments));
        };
    }
    QStringList methods() const
    {
        QStringList names;
        for (const MethodCall &call : calls)
            names.append(call.method);
        return names;
    }

    // Declared before the held results, so unanswered ones are destroyed while the engine still
    // exists.
    HostEngine engine;
    QList<MethodCall> calls;
    bool hold = false;
    QList<MethodResult> held;
};

// The description is what the tray tests read back to tell which menu was sent.
JsonMap menu(const QString &name)
{
    JsonMap map;
    map.insert(QStringLiteral("description"), Json(name));
    return map;
}

// Takes variants instead of bools so that a row can send a value of the wrong type, such as 1 for
// supported.
QVariantMap status(QVariant supported, QVariant enabled)
{
    return {{QStringLiteral("supported"), supported},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("requiresApproval"), false}};
}

} // namespace

class DesktopServicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void traySendsOnlyWhatChanged_data()
    {
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("same twice") << QStringList{u"A"_s, u"A"_s} << QStringList{u"A"_s};
        // A is still unanswered when B and then A again arrive. The last wish equals what is on
        // its way, so B is dropped and nothing follows.
        QTest::newRow("back to the one on its way") << QStringList{u"A"_s, u"B"_s, u"A"_s} << QStringList{u"A"_s};
        // While A is on its way C replaces the waiting B, so just the newest menu is sent
        // afterwards.
        QTest::newRow("latest follows") << QStringList{u"A"_s, u"B"_s, u"C"_s} << QStringList{u"A"_s, u"C"_s};
    }
    void traySendsOnlyWhatChanged()
    {
        QFETCH(QStringList, updates);
        QFETCH(QStringList, sent);
        ScriptedDesktop desktop;
        DesktopTraySync sync(desktopTraySender(desktop.channel()));
        // The updates follow each other without a return to the event loop, so the first send
        // cannot have been answered when the later ones come.
        for (const QString &name : updates)
            sync.update(menu(name));
        QVERIFY(test::spinUntil([&] { return desktop.calls.size() >= sent.size(); }));
        // The spin ends as soon as enough calls are in; this wait gives a surplus call time to
        // arrive and fail the comparison.
        QTest::qWait(20);
        QStringList descriptions;
        for (const MethodCall &call : desktop.calls)
            descriptions.append(call.arguments.toMap().value(QStringLiteral("description")).toString());
        QCOMPARE(descriptions, sent);
    }

    void trayRetriesAfterAFailureAndStopsWhenClosed()
    {
        ScriptedDesktop desktop;
        desktop.answer = [](const MethodCall &, const MethodResult &result) { result.error(QStringLiteral("no")); };
        DesktopTraySync sync(desktopTraySender(desktop.channel()));
        sync.update(menu(QStringLiteral("A")));
        QVERIFY(test::spinUntil([&] { return desktop.calls.size() == 1; }));
        // Lets the refusal reach the sync. While the first send is still under way, the same menu
        // would count as already being sent.
        QTest::qWait(10);
        // The same menu goes out again because the failed one does not count as sent.
        sync.update(menu(QStringLiteral("A")));
        QVERIFY(test::spinUntil([&] { return desktop.calls.size() == 2; }));
        sync.close();
        sync.update(menu(QStringLiteral("B")));
        QTest::qWait(20);
        QCOMPARE(desktop.calls.size(), 2);
    }

    void vaultGoesThroughTheChannel()
    {
        ScriptedDesktop desktop;
        desktop.answer = [](const MethodCall &call, const MethodResult &result) {
            if (call.method == u"vaultRead")
                result.success(QStringLiteral("token"));
            else
                result.error(QStringLiteral("vault_write"), QStringLiteral("Secure session storage unavailable"));
        };
        // The flag given here travels with the calls as the argument "qa", as the comparisons
        // below show.
        DesktopVault vault(desktop.channel(), true);
        QCOMPARE(test::await(vault.read()), std::optional<QString>(QStringLiteral("token")));
        try {
            test::await(vault.write(std::nullopt));
            // Reached just when the write did not throw, which would mean that the program's error
            // was lost.
            QFAIL("the refusal must reach the caller");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code, QStringLiteral("vault_write"));
        }
        QCOMPARE(desktop.calls[0].arguments, QVariant(QVariantMap{{QStringLiteral("qa"), true}}));
        // No u"refresh"_s entry asks for a delete.
        QCOMPARE(desktop.calls[1].arguments, QVariant(QVariantMap{{QStringLiteral("qa"), true}}));
    }

    void startupReadsTheStatus_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("failed");
        // The first refresh has always stored supported and enabled before a row's answer arrives,
        // as the reply to setEnabled(false). The result comes from that answer and not from the
        // value asked for, so it is true here.
        QTest::newRow("enabled") << QVariant(status(true, true)) << true << false;
        // Enabled counts only together with supported. The answer itself is well formed, so this
        // is not a failure.
        QTest::newRow("unsupported but enabled") << QVariant(status(false, true)) << false << false;
        // The number 1 is not accepted as true. The whole answer is refused, and its enabled value
        // of false is not taken over either.
        QTest::newRow("supported not a bool keeps the earlier value") << QVariant(status(1, false)) << true << true;
        QTest::newRow("not a map") << QVariant(true) << true << true;
    }
    void startupReadsTheStatus()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, enabled);
        QFETCH(bool, failed);
        ScriptedDesktop desktop;
        // The handler refers to this variable, so one handler gives a good status to the refresh
        // and the row's answer to the change.
        QVariant reply = status(true, true);
        desktop.answer = [&reply](const MethodCall &, const MethodResult &result) { result.success(reply); };
        DesktopStartup startup(desktop.invoker());
        int notices = 0;
        startup.addListener([&] { ++notices; });
        test::await(startup.refresh());
        reply = answer;
        test::await(startup.setEnabled(false));
        QCOMPARE(startup.enabled(), enabled);
        QCOMPARE(startup.failed(), failed);
        QVERIFY(!startup.busy());
        // Two calls make four notices, and the number is the same whether the second answer is
        // accepted or refused.
        QCOMPARE(notices, 4);
        QCOMPARE(desktop.methods(), QStringList({u"startupStatus"_s, u"setStartup"_s}));
    }

    void startupIgnoresCallsWhileBusyAndAfterDispose()
    {
        ScriptedDesktop desktop;
        desktop.hold = true;
        DesktopStartup startup(desktop.invoker());
        auto first = startup.refresh();
        QVERIFY(test::spinUntil([&] { return desktop.held.size() == 1; }));
        // Returns although the program is holding its answer, because a refresh is already under
        // way. No second call is made.
        test::await(startup.refresh());
        QCOMPARE(desktop.calls.size(), 1);
        startup.dispose();
        // The answer arrives after dispose(). The awaited task still ends, but the state stays as
        // it was: not loaded, and still busy.
        desktop.held[0].success(status(true, true));
        test::await(std::move(first));
        QVERIFY(!startup.loaded());
        QVERIFY(startup.busy());
    }

    void startMinimized()
    {
        ScriptedDesktop desktop;
        desktop.answer = [](const MethodCall &, const MethodResult &result) { result.success(true); };
        QVERIFY(test::await(
            DesktopStartup::shouldStartMinimized({u"plimor"_s, u"--start-minimized"_s}, desktop.invoker())));
        // The flag on the command line settles the question without asking the program.
        QVERIFY(desktop.calls.isEmpty());
        QVERIFY(test::await(DesktopStartup::shouldStartMinimized({u"plimor"_s}, desktop.invoker())));
        desktop.answer = [](const MethodCall &, const MethodResult &result) { result.error(QStringLiteral("x")); };
        // An error from the program counts as no, so the window is shown normally and the
        // exception does not reach the caller.
        QVERIFY(!test::await(DesktopStartup::shouldStartMinimized({u"plimor"_s}, desktop.invoker())));
    }

    void shareLinkChecksAndFallsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // Tells the handler below what to do: answer true or false, answer with an empty value, or
        // refuse. The empty string installs no handler at all.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("outcome");
        const QString full(4096, u'x');
        // The longest text that is accepted; the row with one character more is refused.
        QTest::newRow("4096 characters, picker shown") << full << u"Invite"_s << u"true"_s << u"shown"_s;
        QTest::newRow("program has no picker") << u"hi"_s << u"Invite"_s << u"false"_s << u"copy"_s;
        QTest::newRow("no handler") << u"hi"_s << u"Invite"_s << u""_s << u"copy"_s;
        QTest::newRow("program answers nothing") << u"hi"_s << u"Invite"_s << u"null"_s << u"copy"_s;
        // A refusal is passed on as its error and does not fall back to copying, unlike a missing
        // handler or an empty answer.
        QTest::newRow("program refuses") << u"hi"_s << u"Invite"_s << u"error"_s << u"share_arguments"_s;
        QTest::newRow("4097 characters") << full + u'x' << u"Invite"_s << u"true"_s << u"Invalid share text"_s;
        QTest::newRow("empty") << u""_s << u"Invite"_s << u"true"_s << u"Invalid share text"_s;
        QTest::newRow("title of 257") << u"hi"_s << QString(257, u't') << u"true"_s << u"Invalid share text"_s;
    }
    void shareLinkChecksAndFallsBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, program);
        QFETCH(QString, outcome);
        HostEngine engine;
        QList<QVariant> received;
        if (!program.isEmpty())
            desktopChannel(engine.programMessenger())
                .setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
                    received.append(call.arguments);
                    if (program == u"error")
                        result.error(QStringLiteral("share_arguments"), QStringLiteral("Invalid sharing text"));
                    else if (program == u"null")
                        result.success(QVariant());
                    else
                        result.success(program == u"true");
                });
        // Brings the returned value, the program's error code and the argument error's message
        // into one string, so one column can describe them all.
        QString seen;
        try {
            const bool shown = test::await(shareLink(desktopChannel(engine.libraryMessenger()), text,
                                                     QRectF(QPointF(10, 20), QPointF(40, 60)), title));
            seen = shown ? QStringLiteral("shown") : QStringLiteral("copy");
        } catch (const PlatformError &error) {
            seen = error.code;
        } catch (const ArgumentError &error) {
            seen = error.message;
        }
        QCOMPARE(seen, outcome);
        // The rectangle is given by its corners but sent as position and size: from 10, 20 to 40,
        // 60 makes a width of 30 and a height of 40.
        if (outcome == u"shown")
            QCOMPARE(received[0].toMap().value(QStringLiteral("origin")),
                     QVariant(QVariantMap{{u"x"_s, 10.0}, {u"y"_s, 20.0}, {u"width"_s, 30.0}, {u"height"_s, 40.0}}));
        // Bad arguments have to be refused before the call, so the program must not have seen
        // them.
        if (outcome.startsWith(u"Invalid"))
            QVERIFY(received.isEmpty());
        // Takes no channel and answers false in all rows, whatever the program is set to reply.
        QVERIFY(!test::await(shareProfileUrl(QStringLiteral("https://plimor.app/u/abc"))));
    }

    void attachmentNamesLoseTheirPath_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"photo.png"_s << u"photo.png"_s;
        // The part after the last slash is ".bashrc", and its leading dot goes too, so the saved
        // file is not a hidden one.
        QTest::newRow("unix path, hidden file") << u"../../.bashrc"_s << u"bashrc"_s;
        // Backslashes separate folders as well, on whatever system the test runs.
        QTest::newRow("windows path") << u"C:\\Users\\me\\evil.exe"_s << u"evil.exe"_s;
        QTest::newRow("only a folder") << u"folder/"_s << u"attachment"_s;
        // The last part is "..", which has nothing left once its dots are removed, so the fixed
        // name takes over.
        QTest::newRow("parent") << u"a/.."_s << u"attachment"_s;
        QTest::newRow("empty") << u""_s << u"attachment"_s;
    }
    void attachmentNamesLoseTheirPath()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, name);
        QCOMPARE(attachmentFileName(suggested), name);
    }

    void attachmentNamesCannotDeceive_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("name");
        const QString pdf = u"application/pdf"_s;
        // The override would display the rest backwards, so that "fdp.desktop" reads as
        // "potksed.pdf". Without it the real ending is visible.
        QTest::newRow("right-to-left override") << u"invoice\u202Efdp.desktop"_s << pdf << u"invoicefdp.desktop"_s;
        QTest::newRow("isolates and marks")
            << u"\u2067a\u2069\u200Eb\u200F\u061Cc\u202A\u202Bd\u202C.txt"_s << pdf << u"abcd.txt"_s;
        // A line break could push the real extension out of sight, so it is removed and the parts
        // are joined.
        QTest::newRow("newline") << u"report.pdf\n.exe"_s << pdf << u"report.pdf.exe"_s;
        // Covers the low control characters, the null character, delete and the upper control
        // range. The literal knows its length, so the null does not cut the input short.
        QTest::newRow("control characters") << u"a\u0007b\u0000c\u007F\u009B.txt"_s << pdf << u"abc.txt"_s;
        QTest::newRow("line separator") << u"one\u2028two.txt"_s << pdf << u"onetwo.txt"_s;
        // Dots and blanks are removed in any mixture, not just one kind after the other.
        QTest::newRow("leading dots and blanks") << u" . ..profile"_s << pdf << u"profile"_s;
        QTest::newRow("trailing dots and blanks") << u"photo.png. . "_s << pdf << u"photo.png"_s;
        QTest::newRow("blank inside is kept") << u"my photo.png"_s << pdf << u"my photo.png"_s;
        // The override and the dots all go, so the name is made up and its extension comes from
        // the content type.
        QTest::newRow("nothing left: the type's extension") << u"\u202E..."_s << pdf << u"attachment.pdf"_s;
        // What follows the semicolon plays no part in finding the extension.
        QTest::newRow("type with parameters") << u""_s << u"text/plain; charset=utf-8"_s << u"attachment.txt"_s;
        QTest::newRow("unknown type") << u"."_s << u"x-unknown/whatever"_s << u"attachment"_s;
        QTest::newRow("no type") << u"/"_s << QString() << u"attachment"_s;
        // The limit of 200 includes the extension: 196 letters and the four characters of ".pdf".
        QTest::newRow("long name keeps its extension")
            << QString(300, u'a') + u".pdf"_s << pdf << QString(196, u'a') + u".pdf"_s;
        // Three bytes each: the cut falls between characters.
        QTest::newRow("long name of wide characters")
            << QString(100, u'\u6587') + u".txt"_s << pdf << QString(65, u'\u6587') + u".txt"_s;
        QTest::newRow("long name without extension") << QString(300, u'b') << pdf << QString(200, u'b');
        // The extension leaves 196 places, which the 195 letters and one dot fill. That dot now
        // ends the stem and is removed, so the result has no double dot before "zip".
        QTest::newRow("cut ending in dots")
            << QString(195, u'c') + u"....."_s + QString(10, u'd') + u".zip"_s << pdf << QString(195, u'c') + u".zip"_s;
    }
    void attachmentNamesCannotDeceive()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, contentType);
        QFETCH(QString, name);
        const QString offered = attachmentFileName(suggested, contentType);
        QCOMPARE(offered, name);
        // Counted in UTF-8 bytes and not in characters: 65 wide characters and ".txt" make 199
        // bytes, and one more would make 202.
        QVERIFY(offered.toUtf8().size() <= largestAttachmentNameBytes);
        // What the save dialog proposes is what the file card showed.
        QCOMPARE(attachmentFileName(offered), offered);
    }

    void cancelledSaveDownloadsNothing()
    {
        QString offered;
        // A null client would crash if the download were attempted.
        test::await(saveAttachment(nullptr, QStringLiteral("https://cdn.example/x"), QStringLiteral("dir/x.txt"),
                                   [&offered](QString suggested) -> QCoro::Task<std::optional<QString>> {
                                       // The path is already gone from the name when the chooser
                                       // is asked. Its empty answer means that the user cancelled.
                                       offered = suggested;
                                       co_return std::nullopt;
                                   }));
        QCOMPARE(offered, QStringLiteral("x.txt"));
    }
};

PLIMOR_TEST_MAIN(DesktopServicesTest)
#include "tst_desktop_services.moc"
