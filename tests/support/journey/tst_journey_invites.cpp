// Inviting people and answering invitations: the invite sheet from the
// sidebar, a link copied, sent and shown as a code, a link revoked, an
// invitation announced and accepted, and the phone server header with its
// guide.

#include "core/json/readers.h"
#include "core/rules/links.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "support/journey/journey.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class InviteJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QTemporaryDir _downloads;

    QWidget *rail() { return _journey.window().findChild<QWidget *>(u"ServerRail"_s); }
    QWidget *sidebar() { return _journey.window().findChild<QWidget *>(u"ChannelSidebar"_s); }
    QWidget *sheet() { return _journey.window().findChild<QWidget *>(u"invite-sheet"_s); }
    // The friend's row of the sheet, found by the name it shows.
    QWidget *friendRow(const QString &name)
    {
        QWidget *label = _journey.find(name, sheet());
        return label ? label->parentWidget() : nullptr;
    }
    QString shownLink()
    {
        auto *link = sheet() ? sheet()->findChild<QWidget *>(u"invite-link"_s) : nullptr;
        return link ? link->property("text").toString() : QString();
    }
    QString shownChoice(const QString &name)
    {
        auto *box = qobject_cast<QComboBox *>(_journey.find(name, sheet()));
        return box ? box->currentText() : QString();
    }
    QString guildId() const { return _journey.seed().account.guildIds.first(); }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void copiesAndSendsALinkFromTheSidebar()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.click(u"Invite people"_s, sidebar()));
        QVERIFY(_journey.waitForText(u"https://"_s));
        const QString link = shownLink();
        QVERIFY(link.contains(u"/i/"_s));
        QVERIFY(_journey.click(u"Copy"_s, sheet()));
        QVERIFY(_journey.waitForText(u"Copied"_s));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QVERIFY(_journey.click(u"Invite"_s, friendRow(u"Bruno"_s)));
        QVERIFY(_journey.find(u"Sent"_s, friendRow(u"Bruno"_s)));
        _journey.picture(u"invite-sheet-sent"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
    }

    void makesANewLinkForADayAndFiveUses()
    {
        const QString before = shownLink();
        QVERIFY(_journey.click(u"Edit invite link"_s, sheet()));
        // The lifetimes run from thirty minutes to seven days: one day is the
        // one above the week chosen at first; the limits start at none.
        QVERIFY(_journey.click(u"Expires"_s, sheet()));
        QVERIFY(_journey.press(Qt::Key_Up));
        QVERIFY(_journey.press(Qt::Key_Return));
        _journey.picture(u"invite-expiry-chosen"_s);
        QVERIFY(QTest::qWaitFor([&] { return shownChoice(u"Expires"_s) == u"1 day"; }, Journey::scaled(10000)));
        QVERIFY(_journey.click(u"Uses"_s, sheet()));
        QVERIFY(_journey.press(Qt::Key_Down));
        QVERIFY(_journey.press(Qt::Key_Down));
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(QTest::qWaitFor([&] { return shownChoice(u"Uses"_s) == u"5"; }, Journey::scaled(10000)));
        QVERIFY(_journey.click(u"Label (optional)"_s, sheet()));
        QVERIFY(_journey.type(u"Book club"_s));
        QVERIFY(_journey.click(u"Create link"_s, sheet()));
        QVERIFY(QTest::qWaitFor([&] { return shownLink().startsWith(u"https://"_s) && shownLink() != before; },
                                Journey::scaled(10000)));
        QVERIFY(_journey.find(u"Invite"_s, friendRow(u"Bruno"_s)));
        QVERIFY(_journey.waitForText(u"Expires in 1 day"_s));
        const QString code = shownLink().section(u'/', -1);
        const JsonMap made = _journey.service().records().inviteDetails.value(code);
        QCOMPARE(string(made[u"label"]), u"Book club"_s);
        QCOMPARE(string(made[u"max_uses"]), u"5"_s);
    }

    void aRefusedSendLeavesTheButtonUsable()
    {
        const QString code = shownLink().section(u'/', -1);
        _journey.service().enqueue("POST", u"/invites/"_s + code + u"/send"_s,
                                   FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        QVERIFY(_journey.click(u"Invite"_s, friendRow(u"Bruno"_s)));
        QVERIFY(_journey.waitForText(u"You don't have permission to do that."_s));
        QWidget *button = _journey.find(u"Invite"_s, friendRow(u"Bruno"_s));
        QVERIFY(button);
        QVERIFY(QTest::qWaitFor([&] { return button->isEnabled(); }, Journey::scaled(10000)));
    }

    void savesTheQrCodeIntoDownloads()
    {
        // The person's Downloads folder, as the desktop names it.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(QDir().mkpath(config));
        QFile dirs(config + u"/user-dirs.dirs"_s);
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QString folder = _downloads.filePath(u"Downloads"_s);
        dirs.write("XDG_DOWNLOAD_DIR=\"" + folder.toUtf8() + "\"\n");
        dirs.close();
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), folder);
        QVERIFY(_journey.click(u"QR code"_s, sheet()));
        QVERIFY(_journey.click(u"Save image"_s));
        QVERIFY(_journey.waitForText(u"QR code saved"_s));
        const QStringList saved = QDir(folder).entryList({u"Plimor-QR-*.png"_s}, QDir::Files);
        QCOMPARE(saved.size(), 1);
        _journey.picture(u"invite-qr-saved"_s);
        // The toast has a Close of its own, over the code's view while it
        // stands; and Escape goes to the invite sheet only once that view is
        // gone. A slow machine reaches both.
        QVERIFY(_journey.waitUntilGone(u"QR code saved"_s));
        QVERIFY(_journey.click(u"Close"_s));
        QVERIFY(_journey.waitUntilGone(u"Save image"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
    }

    void revokesALinkInTheSettings()
    {
        QVERIFY(_journey.waitUntilGone(u"Edit invite link"_s));
        // The toasts that stand over the settings' tabs go first.
        QVERIFY(_journey.waitUntilGone(u"QR code saved"_s));
        QVERIFY(_journey.waitUntilGone(u"You don't have permission to do that."_s));
        QVERIFY(_journey.rightClick(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.click(u"Server settings"_s));
        QVERIFY(_journey.find(u"Server name"_s));
        QVERIFY(_journey.click(u"Invites"_s));
        _journey.picture(u"invite-settings-tab"_s);
        QVERIFY(_journey.waitForText(u"stream-night"_s));
        auto *row = _journey.window().findChild<QWidget *>(u"invite-row-stream-night"_s);
        QVERIFY(row);
        // The link made two steps back may still be arriving at the top of
        // the list and push this row below the fold: a person scrolls to it.
        QVERIFY(_journey.scrollTo(u"Revoke invite"_s, row));
        QVERIFY(_journey.click(u"Revoke invite"_s, row));
        QVERIFY(_journey.click(u"Confirm"_s));
        QVERIFY(QTest::qWaitFor(
            [&] { return _journey.service().records().inviteDetails.value(u"stream-night"_s)[u"revoked_at"].isText(); },
            Journey::scaled(10000)));
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *shown = _journey.window().findChild<QWidget *>(u"invite-row-stream-night"_s);
                return shown && shown->findChild<QWidget *>(u"invite-row-invalid"_s);
            },
            Journey::scaled(10000)));
        _journey.picture(u"invite-revoked"_s);
    }

    // Narrowed to the phone layout, the channel list starts with the server
    // header; its name opens the guide, and a channel of the guide opens in
    // the centre.
    void narrowsToThePhoneServerHeaderAndItsGuide()
    {
        const QSize wide = _journey.size();
        const auto widen = qScopeGuard([&] { _journey.resize(wide); });
        QVERIFY(_journey.resize(QSize(820, 700)));
        // The settings of the step before fill the phone layout; back from
        // them to the channel, and back again to the list.
        QVERIFY(_journey.click(u"Back"_s));
        QVERIFY(_journey.waitUntilGone(u"Server settings"_s));
        QVERIFY(_journey.click(u"Servers"_s));
        QWidget *header = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                header = _journey.window().findChild<QWidget *>(u"mobile-server-header"_s);
                return header && header->isVisible();
            },
            Journey::scaled(10000)));
        QVERIFY(_journey.find(u"Invite people"_s, header));
        _journey.picture(u"phone-server-header"_s);
        QVERIFY(_journey.click(u"Ana's Corner"_s, header));
        QVERIFY(_journey.waitForText(u"Server guide"_s));
        QWidget *guide = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                guide = _journey.window().findChild<QWidget *>(u"mobile-server-guide"_s);
                return guide && guide->isVisible();
            },
            Journey::scaled(10000)));
        _journey.picture(u"phone-server-guide"_s);
        QVERIFY(_journey.click(u"clips"_s, guide));
        QVERIFY(_journey.waitUntilGone(u"Server guide"_s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const std::optional<plimor::Channel> &open = _journey.state().navigation().channel();
                return open && open->name() == u"clips";
            },
            Journey::scaled(10000)));
    }

    void acceptsAnAnnouncedServerInvitation()
    {
        FakeService &service = _journey.service();
        FakeRecords &records = service.records();
        const QString userId = _journey.seed().account.userId;
        const QString eva = QString::number(userId.toLongLong() + 4);
        QString clubId;
        for (const JsonMap &guild : records.guilds)
            if (string(guild[u"name"]) == u"Board Game Club")
                clubId = string(guild[u"id"]);
        QVERIFY(!clubId.isEmpty());
        QVERIFY(!records.isMember(clubId, userId));
        QVERIFY(_journey.press(Qt::Key_Escape));
        // Told over the gateway: the window must have its session first,
        // which its first look at the invitations shows.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return service.gateway().identifyCount() > 0 && service.count("GET", u"/users/@me/invitations"_s) > 0;
            },
            Journey::scaled(10000)));
        service.deliverSocialInvitation(
            userId, JsonMap{{u"id"_s, u"invite-4200"_s},
                            {u"kind"_s, u"invite"_s},
                            {u"origin"_s,
                             JsonMap{{u"kind"_s, u"guild"_s}, {u"name"_s, u"Board Game Club"_s}, {u"id"_s, clubId}}},
                            {u"sender"_s, records.user(eva).copy()},
                            {u"expires_at"_s, FakeRecords::timestamp(records.now().addDays(3))}});
        QVERIFY(_journey.waitForText(u"Eva sent you an invitation"_s));
        _journey.picture(u"invitation-banner"_s);
        QVERIFY(_journey.click(u"Eva sent you an invitation"_s));
        QVERIFY(_journey.waitForText(u"Server · Board Game Club"_s));
        _journey.picture(u"invitation-detail"_s);
        QVERIFY(_journey.click(u"Accept"_s));
        QVERIFY(_journey.waitForText(u"Saved"_s));
        QVERIFY(records.isMember(clubId, userId));
        QVERIFY(_journey.find(u"Board Game Club"_s, rail()));
        QVERIFY(_journey.waitUntilGone(u"Eva sent you an invitation"_s));
    }
};

PLIMOR_JOURNEY_MAIN(InviteJourneys)
#include "tst_journey_invites.moc"
