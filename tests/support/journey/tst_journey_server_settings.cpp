// Running a server from its settings: opened from the server menu, the
// server renamed and the rail following, a role made, a channel moved with
// the sidebar following, and a move the service refuses leaving the order
// as it was, in one program start.

#include "core/json/readers.h"
#include "support/journey/journey.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class ServerSettingsJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QString guildId() const { return _journey.seed().account.guildIds.first(); }
    QString channelId(int index) const { return _journey.seed().account.channelIds.value(guildId()).value(index); }
    QWidget *rail() { return _journey.window().findChild<QWidget *>(u"ServerRail"_s); }
    QWidget *sidebar() { return _journey.window().findChild<QWidget *>(u"ChannelSidebar"_s); }
    // A row of the settings' channel list, to press its own arrow.
    QWidget *settingsRow(const QString &id)
    {
        QWidget *row = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                row = _journey.window().findChild<QWidget *>(u"channel-row-"_s + id);
                return row && row->isVisible();
            },
            Journey::scaled(5000));
        return shown ? row : nullptr;
    }
    // Where the sidebar shows a channel, from the top of the window.
    int sidebarTop(const QString &name)
    {
        QWidget *row = _journey.find(name, sidebar());
        return row ? row->mapTo(&_journey.window(), QPoint()).y() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void opensTheSettingsFromTheServerMenu()
    {
        QVERIFY(_journey.click(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.rightClick(u"Ana's Corner"_s, rail()));
        QVERIFY(_journey.click(u"Server settings"_s));
        QVERIFY(_journey.find(u"Overview"_s));
        QVERIFY(_journey.find(u"Server name"_s));
        QVERIFY(_journey.find(u"Change icon"_s));
        _journey.picture(u"server-settings-overview"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
    }

    void renamesTheServerAndTheRailFollows()
    {
        QVERIFY(_journey.click(u"Server name"_s));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(u"Ana's Den"_s));
        // The form sends itself from its name field.
        QVERIFY(_journey.press(Qt::Key_Return));
        QVERIFY(_journey.waitForText(u"Saved"_s));
        QVERIFY(_journey.find(u"Ana's Den"_s, rail()));
        QCOMPARE(string(_journey.service().records().guild(guildId())[u"name"]), u"Ana's Den"_s);
    }

    void makesARole()
    {
        QVERIFY(_journey.click(u"Roles"_s));
        QVERIFY(_journey.click(u"New role"_s));
        QVERIFY(_journey.click(u"Name"_s));
        QVERIFY(_journey.type(u"Helpers"_s));
        _journey.picture(u"server-settings-role"_s);
        QVERIFY(_journey.click(u"Save"_s));
        QVERIFY(_journey.waitUntilGone(u"Cancel"_s));
        QVERIFY(_journey.find(u"Helpers"_s));
    }

    // "clips" moves above "general" in the settings, and the sidebar shows
    // it so.
    void movesAChannelAndTheSidebarFollows()
    {
        QVERIFY(_journey.click(u"Channels"_s));
        QVERIFY(sidebarTop(u"general"_s) < sidebarTop(u"clips"_s));
        QVERIFY(_journey.click(u"Previous channel"_s, settingsRow(channelId(1))));
        QVERIFY(
            QTest::qWaitFor([&] { return sidebarTop(u"clips"_s) < sidebarTop(u"general"_s); }, Journey::scaled(10000)));
        _journey.picture(u"server-settings-channels"_s);
    }

    void aRefusedMoveShowsWhyAndKeepsTheOrder()
    {
        _journey.service().enqueue("PATCH", u"/guilds/"_s + guildId() + u"/channels/order"_s,
                                   FakeReply::error(403, u"forbidden"_s, u"Missing permissions"_s));
        QWidget *general = settingsRow(channelId(0));
        const int generalAt = general->mapTo(&_journey.window(), QPoint()).y();
        QVERIFY(_journey.click(u"Previous channel"_s, general));
        QVERIFY(_journey.waitForText(u"You don't have permission to do that."_s));
        QVERIFY(sidebarTop(u"clips"_s) < sidebarTop(u"general"_s));
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *row = settingsRow(channelId(0));
                return row && row->mapTo(&_journey.window(), QPoint()).y() == generalAt;
            },
            Journey::scaled(10000)));
    }
};

PLIMOR_JOURNEY_MAIN(ServerSettingsJourneys)
#include "tst_journey_server_settings.moc"
