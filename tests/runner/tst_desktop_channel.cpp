/*
 * Sends named calls with loosely typed arguments through a DelegateHarness and checks both the
 * reply and what the harness's desktop recorded. A function with the suffix _data fills a table,
 * and the test of the same name runs once for each row. Other tests leave the channel aside and
 * work directly on the Linux autostart file, the login flag, the deep link rule and the drawn
 * icons. The channel tests build their own harness, so no tray, badge or queue carries over
 * between them. Inside the tray lifecycle and link queue tests the order of steps matters, because
 * each step starts from the state the previous one left.
 */
#include "delegate_harness.h"
#include "runner/desktop/app_icon.h"
#include "runner/desktop/deep_links.h"
#include "runner/desktop/linux_desktop_platform.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace plimor;
using namespace plimor::test;

namespace {

// The parameters are QVariant and not double so that a row can pass a bool, an int or an infinity
// and the call sees that very type.
QVariantMap anchor(QVariant x, QVariant y, QVariant width, QVariant height)
{
    return {{QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height}};
}

// Packs order, text and enabled state into one string, so that a single comparison covers the
// whole menu: an enabled "Open" before a disabled "Status" gives "Open+|Status-".
QString labelsOf(const QList<TrayEntry> &entries)
{
    QStringList labels;
    for (const TrayEntry &entry : entries)
        labels.append(entry.label + (entry.enabled ? QStringLiteral("+") : QStringLiteral("-")));
    return labels.join(u'|');
}

} // namespace

class DesktopChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trayMenu_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("tooltip");

        QTest::newRow("defaults") << QVariant() << "Open+|Status-|Mute-|Deafen-|Leave call-|Exit+"
                                  << "Plimor";
        // The given labels take the first four places, while "Leave call" and "Exit" keep their
        // own text. Being in a call enables the third, fourth and fifth entries; the second stays
        // disabled either way.
        QTest::newRow("four labels, in call")
            << QVariant(QVariantMap{
                   {"labels", QStringList{"A", "B", "C", "D"}}, {"inCall", true}, {"description", "Voice · Lounge"}})
            << "A+|B-|C+|D+|Leave call+|Exit+"
            << "Voice · Lounge";
        // None of this list is used: even the text "A" gives way to the default label. The numeric
        // description falls back to the default tooltip too, instead of showing "5".
        QTest::newRow("a number among the labels")
            << QVariant(QVariantMap{{"labels", QVariantList{"A", 2}}, {"description", 5}})
            << "Open+|Status-|Mute-|Deafen-|Leave call-|Exit+"
            << "Plimor";
        // QVariant would turn the text "true" into a true bool, so this row fails if the value is
        // converted without a look at its type first.
        QTest::newRow("inCall as text") << QVariant(QVariantMap{{"inCall", "true"}})
                                        << "Open+|Status-|Mute-|Deafen-|Leave call-|Exit+"
                                        << "Plimor";
    }
    void trayMenu()
    {
        QFETCH(QVariant, arguments);
        QFETCH(QString, menu);
        QFETCH(QString, tooltip);
        DelegateHarness harness;
        const MethodReply reply = harness.call(QStringLiteral("configureTray"), arguments);
        QVERIFY(reply.isSuccess());
        QCOMPARE(reply.value(), QVariant(true));
        QCOMPARE(labelsOf(harness.desktop->entries), menu);
        QCOMPARE(harness.desktop->tooltip, tooltip);
    }

    void trayLifecycle()
    {
        // One harness serves the whole test: no tray, tray shown, removed, shown again, then
        // shutdown.
        DelegateHarness harness;
        // Without a tray the answer is false, and closing the last window has to end the program,
        // since no tray entry would be left to bring it back.
        harness.desktop->trayAvailable = false;
        QCOMPARE(harness.call(QStringLiteral("configureTray")).value(), QVariant(false));
        QVERIFY(harness.delegate->shouldTerminateAfterLastWindowClosed());

        // Availability is looked at on each configureTray call, so the same delegate gets its tray
        // once the desktop offers one.
        harness.desktop->trayAvailable = true;
        QCOMPARE(harness.call(QStringLiteral("configureTray")).value(), QVariant(true));
        QCOMPARE(harness.call(QStringLiteral("trayStatus")).value(), QVariant(true));
        QVERIFY(!harness.delegate->shouldTerminateAfterLastWindowClosed());

        // Plays the part of a chosen menu entry. Its action name has to travel unchanged as the
        // argument of a trayAction call, which may arrive only after the event loop has run.
        harness.desktop->onAction(QStringLiteral("callMute"));
        QTRY_COMPARE(harness.received.size(), 1);
        QCOMPARE(harness.received[0].method, QStringLiteral("trayAction"));
        QCOMPARE(harness.received[0].arguments, QVariant(QStringLiteral("callMute")));

        QVERIFY(harness.call(QStringLiteral("removeTray")).isSuccess());
        QVERIFY(!harness.desktop->trayShown);
        // Removing the tray is not final. Showing it again here also gives beginShutdown a visible
        // tray to take down.
        QCOMPARE(harness.call(QStringLiteral("configureTray")).value(), QVariant(true));

        // Shutdown is final, unlike removeTray: the desktop still has a tray available, yet
        // configureTray now answers false and the tray stays hidden. Closing the last window ends
        // the program again.
        QVERIFY(harness.call(QStringLiteral("beginShutdown")).isSuccess());
        QVERIFY(!harness.desktop->trayShown);
        QCOMPARE(harness.call(QStringLiteral("configureTray")).value(), QVariant(false));
        QCOMPARE(harness.call(QStringLiteral("trayStatus")).value(), QVariant(false));
        QVERIFY(!harness.desktop->trayShown);
        QVERIFY(harness.delegate->shouldTerminateAfterLastWindowClosed());
    }

    void badge_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<qint64>("shown");
        QTest::newRow("none") << QVariant() << qint64(0);
        // The text "4" would convert to the number 4; the expected 0 shows that a count which is
        // not a number is treated like a missing one.
        QTest::newRow("text count") << QVariant(QVariantMap{{"count", "4"}}) << qint64(0);
        // Neither end of the range is clamped on the way to the desktop: -3 and 120 arrive as they
        // were sent.
        QTest::newRow("negative") << QVariant(QVariantMap{{"count", -3}}) << qint64(-3);
        QTest::newRow("no cap") << QVariant(QVariantMap{{"count", 120}}) << qint64(120);
    }
    void badge()
    {
        QFETCH(QVariant, arguments);
        QFETCH(qint64, shown);
        DelegateHarness harness;
        QVERIFY(harness.call(QStringLiteral("setBadge"), arguments).isSuccess());
        // The expected value is an optional that holds a number, so the rows with 0 also prove
        // that a badge was set, not merely that nothing happened.
        QCOMPARE(harness.desktop->badge, std::optional<qint64>(shown));
    }

    void share_data()
    {
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("error");

        const QString ascii4096(4096, u'a');
        // "é" is two bytes in UTF-8: 2048 of them fill the limit exactly.
        const QString accented2048(2048, QChar(0xe9));
        QTest::newRow("4096 bytes") << QVariantMap{{"text", ascii4096}} << "";
        QTest::newRow("4096 bytes, accented") << QVariantMap{{"text", accented2048}} << "";
        QTest::newRow("4097 bytes") << QVariantMap{{"text", ascii4096 + u'a'}} << "Invalid sharing text";
        // This is 2049 characters but 2049 × 2 = 4098 bytes, so a limit counted in characters
        // would wrongly let it through.
        QTest::newRow("4098 bytes, accented")
            << QVariantMap{{"text", accented2048 + QChar(0xe9)}} << "Invalid sharing text";
        QTest::newRow("empty text") << QVariantMap{{"text", ""}} << "Invalid sharing text";
        QTest::newRow("no text") << QVariantMap{} << "Invalid sharing text";
        // The NUL is appended as a QChar because a plain C string would end at it, and the row
        // would then test the valid text "a".
        QTest::newRow("text with NUL") << QVariantMap{{"text", QString(QStringLiteral("a") + QChar(u'\0'))}}
                                       << "Invalid sharing text";
        // A title of the wrong type is reported with the message for the text; only a title that
        // is too long has a message of its own.
        QTest::newRow("title not text") << QVariantMap{{"text", "hi"}, {"title", 3}} << "Invalid sharing text";
        QTest::newRow("title 256 bytes") << QVariantMap{{"text", "hi"}, {"title", QString(256, u't')}} << "";
        QTest::newRow("title 257 bytes") << QVariantMap{{"text", "hi"}, {"title", QString(257, u't')}}
                                         << "Invalid sharing title";
        // Both ends of the coordinate range are inclusive. The height of 10.5 shows that whole and
        // fractional numbers may be mixed in one anchor.
        QTest::newRow("anchor at the limit")
            << QVariantMap{{"text", "hi"}, {"origin", anchor(1'000'000, -1'000'000, 10, 10.5)}} << "";
        QTest::newRow("anchor past the limit")
            << QVariantMap{{"text", "hi"}, {"origin", anchor(1'000'001, 0, 10, 10)}} << "Invalid sharing anchor";
        // The other three values are in range, so the refusal rests on the zero width alone.
        QTest::newRow("anchor of width 0")
            << QVariantMap{{"text", "hi"}, {"origin", anchor(0, 0, 0, 10)}} << "Invalid sharing anchor";
        // A bool converts to the number 1, which would be in range, so only a check of the type
        // itself can refuse it.
        QTest::newRow("boolean coordinate")
            << QVariantMap{{"text", "hi"}, {"origin", anchor(true, 0, 10, 10)}} << "Invalid sharing anchor";
        // Infinity has the right type, a double, and has to be stopped by its value.
        QTest::newRow("infinite coordinate")
            << QVariantMap{{"text", "hi"}, {"origin", anchor(qInf(), 0, 10, 10)}} << "Invalid sharing anchor";
        QTest::newRow("missing height") << QVariantMap{{"text", "hi"},
                                                       {"origin", QVariantMap{{"x", 0}, {"y", 0}, {"width", 10}}}}
                                        << "Invalid sharing anchor";
        // An origin that is not a map counts as no origin at all, whereas a map with a missing or
        // bad member is an error.
        QTest::newRow("origin not a map") << QVariantMap{{"text", "hi"}, {"origin", "centre"}} << "";
    }
    void share()
    {
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, error);
        DelegateHarness harness;
        const MethodReply reply = harness.call(QStringLiteral("share"), arguments);
        // An empty error column marks the rows that must succeed.
        if (error.isEmpty()) {
            // No anchored picker on this desktop: the library copies instead.
            QVERIFY(reply.isSuccess());
            QCOMPARE(reply.value(), QVariant(false));
        } else {
            QCOMPARE(reply.kind(), MethodReply::Kind::Error);
            QCOMPARE(reply.error().code, QStringLiteral("share_arguments"));
            QCOMPARE(reply.error().message, error);
            // The error carries only its code and message; an invalid QVariant means there are no
            // details.
            QVERIFY(!reply.error().details.isValid());
        }
    }

    void startup_data()
    {
        QTest::addColumn<bool>("qaProfile");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("failChange");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<int>("changes");

        QTest::newRow("enable") << false << QVariant(QVariantMap{{"enabled", true}}) << false << "" << true << 1;
        // The wanted state is already there, so the login item must not be written: the count of
        // changes stays 0.
        QTest::newRow("disable when off changes nothing")
            << false << QVariant(QVariantMap{{"enabled", false}}) << false << "" << false << 0;
        // Two things are wrong here, the type of the argument and the profile. The expected code
        // fixes the order: arguments are checked before the profile.
        QTest::newRow("text before the QA test")
            << true << QVariant(QVariantMap{{"enabled", "true"}}) << false << "startup_arguments" << false << 0;
        // The QA profile is turned away before the desktop is asked, hence 0 changes.
        QTest::newRow("QA profile") << true << QVariant(QVariantMap{{"enabled", true}}) << false << "startup_qa"
                                    << false << 0;
        // The count of 1 shows that the change was tried, and the state after it that it did not
        // take effect. This tells the row apart from the refusals above, which try nothing.
        QTest::newRow("write fails") << false << QVariant(QVariantMap{{"enabled", true}}) << true
                                     << "startup_unavailable" << false << 1;
    }
    void startup()
    {
        QFETCH(bool, qaProfile);
        QFETCH(QVariant, arguments);
        QFETCH(bool, failChange);
        QFETCH(QString, error);
        QFETCH(bool, enabledAfter);
        QFETCH(int, changes);
        DelegateHarness harness(qaProfile);
        harness.desktop->failLoginChange = failChange;
        const MethodReply reply = harness.call(QStringLiteral("setStartup"), arguments);
        if (error.isEmpty()) {
            QVERIFY(reply.isSuccess());
            QCOMPARE(reply.value().toMap().value(QStringLiteral("enabled")), QVariant(enabledAfter));
            QCOMPARE(reply.value().toMap().value(QStringLiteral("supported")), QVariant(true));
        } else {
            QCOMPARE(reply.error().code, error);
        }
        // Checked after errors as well, so that a refused call which still changed the login item
        // would be caught.
        QCOMPARE(harness.desktop->login.enabled, enabledAfter);
        QCOMPARE(harness.desktop->loginChanges, changes);
    }

    void smallReplies()
    {
        DelegateHarness harness;
        QCOMPARE(harness.call(QStringLiteral("startupLaunch")).value(), QVariant(false));
        QCOMPARE(harness.call(QStringLiteral("openStartupSettings")).error().code,
                 QStringLiteral("startup_unavailable"));
        QCOMPARE(harness.call(QStringLiteral("noSuchMethod")).kind(), MethodReply::Kind::NotImplemented);
        // With the delegate gone, a call that worked before must still get a reply, and that reply
        // must not be a success.
        harness.delegate.reset();
        QVERIFY(!harness.call(QStringLiteral("trayStatus")).isSuccess());
    }

    void autostartEntry()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // Points the autostart folder into a temporary one, so that the test does not touch the
        // login entries of whoever runs it. It has to be set before the platform is asked for its
        // path.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // The space and the quotes in the path force the entry to quote and escape it.
        LinuxDesktopPlatform platform(QStringLiteral("plimor"), QStringLiteral("/opt/My \"Apps\"/plimor"));
        QCOMPARE(platform.autostartPath(), config.path() + "/autostart/plimor.desktop");
        QVERIFY(platform.loginItemStatus().supported);
        QVERIFY(!platform.loginItemStatus().enabled);

        QVERIFY(platform.setLoginItem(true));
        QVERIFY(platform.loginItemStatus().enabled);
        QFile entry(platform.autostartPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // Two layers of escaping apply. Quoting the argument turns each inner " into \" and the
        // rules for strings in desktop entries then double the backslash, so the file holds \\"
        // for every quote in the path. The flag stands outside the quotes as an argument of its
        // own, and the line break shows that nothing follows it.
        QVERIFY2(text.contains("Exec=\"/opt/My \\\\\"Apps\\\\\"/plimor\" --login-launch\n"), qPrintable(text));

        QVERIFY(platform.setLoginItem(false));
        QVERIFY(!QFile::exists(platform.autostartPath()));
        // Turning it off twice succeeds: a file that is already absent is the wanted result, not a
        // failure.
        QVERIFY(platform.setLoginItem(false));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void loginLaunchFlag()
    {
        QVERIFY(AppDelegate::isLoginLaunch({"plimor", "--login-launch"}));
        // The first item is the program's own name and is not searched for the flag.
        QVERIFY(!AppDelegate::isLoginLaunch({"--login-launch"}));
        // The flag has to be a whole argument; a link that merely contains its text does not
        // count.
        QVERIFY(!AppDelegate::isLoginLaunch({"plimor", "plimor://--login-launch"}));
    }

    void deepLinkRules_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        // The custom scheme is matched without regard to case, while the web links further down
        // must have scheme and host in lower case.
        QTest::newRow("custom scheme in capitals") << "PLIMOR://invite/abc" << true;
        QTest::newRow("maker scheme, anything after") << "tarmelio-plimor://x/y?z=1" << true;
        QTest::newRow("3-character profile") << "https://plimor.app/u/abc" << true;
        QTest::newRow("with final slash") << "https://plimor.app/u/abc/" << true;
        // Names of 3 to 32 characters are accepted; the rows for 2 and 33 lie just outside.
        QTest::newRow("32 characters") << "https://plimor.app/u/" + QString(32, u'a') << true;
        QTest::newRow("33 characters") << "https://plimor.app/u/" + QString(33, u'a') << false;
        QTest::newRow("2 characters") << "https://plimor.app/u/ab" << false;
        QTest::newRow("hyphen") << "https://plimor.app/u/ab-c" << false;
        // Query and fragment do not count towards the name, which is still "abc" here.
        QTest::newRow("query and fragment") << "https://plimor.app/u/abc?x=1#top" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://plimor.app/u/abc" << false;
        QTest::newRow("host in capitals") << "https://PLIMOR.app/u/abc" << false;
        // 443 is what https uses anyway, but a port that is written out is refused even then.
        QTest::newRow("explicit port") << "https://plimor.app:443/u/abc" << false;
        QTest::newRow("user name") << "https://me@plimor.app/u/abc" << false;
        // This host begins with the accepted one, so a comparison by prefix would let it in.
        QTest::newRow("other host") << "https://plimor.app.example/u/abc" << false;
        QTest::newRow("plain http") << "http://plimor.app/u/abc" << false;
        QTest::newRow("not a link") << "just words" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deepLinkRules()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedDeepLink(link, QStringLiteral("plimor.app")), accepted);
    }

    void linksQueueUntilAsked()
    {
        DelegateHarness harness;
        harness.delegate->receiveLink(QStringLiteral("plimor://a"));
        // The refused link is neither queued nor does it bring up the window, which is why four
        // links give three activations.
        harness.delegate->receiveLink(QStringLiteral("https://evil.example/u/abc"));
        harness.delegate->receiveLink(QStringLiteral("Plimor://B"));
        harness.delegate->receiveLink(QStringLiteral("plimor://a"));
        QCOMPARE(harness.activations, 3);
        QVERIFY(harness.received.isEmpty());
        // The queue keeps the order of arrival, the spelling of each link and repeated links.
        // Reading it also empties it, as the next call shows.
        QCOMPARE(harness.call(QStringLiteral("initialLinks")).value().toStringList(),
                 QStringList({"plimor://a", "Plimor://B", "plimor://a"}));
        QCOMPARE(harness.call(QStringLiteral("initialLinks")).value().toStringList(), QStringList());

        // Once initialLinks has been asked for, a link is no longer queued but sent on at once as
        // a deepLink call.
        harness.delegate->receiveLink(QStringLiteral("plimor://later"));
        QTRY_COMPARE(harness.received.size(), 1);
        QCOMPARE(harness.received[0].method, QStringLiteral("deepLink"));
        QCOMPARE(harness.received[0].arguments, QVariant(QStringLiteral("plimor://later")));
    }

    void trayIconDot()
    {
        const QImage plain = AppDelegate::trayIcon(false);
        const QImage inCall = AppDelegate::trayIcon(true);
        QCOMPARE(plain.size(), QSize(22, 22));
        // The inner dot's centre, at the lower right.
        QCOMPARE(QColor(inCall.pixel(18, 18)), QColor(239, 255, 145));
        // The same pixel must differ without a call; otherwise the check above could pass on the
        // colour of the mark itself.
        QVERIFY(QColor(plain.pixel(18, 18)) != QColor(239, 255, 145));
    }

    // The tray shows the product's mark (its light letter on the dark
    // ground), not a plain dark square, even before any window icon is set.
    void trayIconShowsTheMark()
    {
        const QImage plain = AppDelegate::trayIcon(false);
        // Counts the pixels that are both light and fully opaque, each adding 1. At least 20 of
        // the 22 × 22 = 484 are needed, so a few stray light pixels are not enough.
        int light = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                light += QColor(plain.pixel(x, y)).lightness() > 180 && qAlpha(plain.pixel(x, y)) == 255;
        QVERIFY2(light >= 20, qPrintable(QString::number(light)));
        const QIcon icon = appIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(22, 22)));
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
    }

    // The window icon is drawn when first asked for, still at each size
    // from the picture rather than scaled from another size.
    void windowIconIsDrawnAtEachSize_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 48, 256})
            QTest::addRow("%d", size) << size;
    }
    void windowIconIsDrawnAtEachSize()
    {
        QFETCH(int, size);
        const QImage drawn = appIcon().pixmap(QSize(size, size)).toImage();
        QCOMPARE(drawn.size(), QSize(size, size));
        // QImage treats pictures in different formats as unequal, so the drawn one is first
        // brought to the format that appIconImage is expected to return.
        QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied), appIconImage(size));
    }
};

PLIMOR_TEST_MAIN(DesktopChannelTest)
#include "tst_desktop_channel.moc"
