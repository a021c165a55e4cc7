// The user's connection in a voice room of a wide window: the quality line,
// the live statistics behind "Your connection" and behind a participant's
// signal bars, and the panel left open as the user leaves; and the same room on a phone-width window, joined from the
// join sheet, with a sound played, favourited and played by its keys, a
// sound uploaded, Bruno's volume set from his card, and the soundboard
// closed by Escape and by widening the window. One program start.

#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/voice/soundboard_state.h"
#include "state/voice/voice_room.h"
#include "support/demo_service/demo_people.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"
#include "ui/voice/call_mosaic.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSlider>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class VoicePhoneJourneys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // Bruno and Carla are in Lounge on the relay from the start, so that
        // the user's own tracks have a connection to measure.
        _people = std::make_unique<DemoPeople>(_journey.service(), _journey.seed().account);
        QString error;
        QVERIFY2(_people->startMedia(QStringLiteral(PLIMOR_SFU_PROBE), &error), qPrintable(error));
        fakeVoiceRooms(_journey.service()).mode = u"sfu"_s;
        QVERIFY(_journey.signIn());
        QVERIFY(_journey.click(u"Ana's Corner"_s));
    }

    // In the room, "Your connection" opens the live panel; it reads again
    // on its cycle, and the signal bars on the user's own tile show the same
    // panel as their tip.
    void readsTheConnection()
    {
        QVERIFY(_journey.plugMicrophone());
        QVERIFY(_journey.click(u"Lounge"_s));
        // The wide window's own preview of the room: no phone sheet.
        QVERIFY(_journey.click(u"Join call"_s));
        QVERIFY(_journey.waitForText(u"Voice connected"_s, 20000));
        QVERIFY(_journey.click(u"Your connection"_s));
        QVERIFY(_journey.waitForText(u"Latency"_s));
        QVERIFY(_journey.shows(u"Packet loss"_s));
        // The relay measures what the microphone sends: a latency and a
        // rate once two readings are in.
        QVERIFY(_journey.waitForText(u"Measured on this device."_s, 10000));
        const auto figure = [&](const QString &key) {
            QWidget *row = _journey.window().findChild<QWidget *>(u"connection-row-"_s + key);
            auto *value = row ? row->findChild<QLabel *>(u"connection-value"_s) : nullptr;
            return value ? value->text() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(figure(u"connectionLatency"_s).endsWith(u" ms"_s) &&
                                     figure(u"connectionSend"_s).endsWith(u" kb/s"_s),
                                 Journey::scaled(10000));
        QVERIFY(_journey.shows(u"Measured on this device."_s));
        _journey.picture(u"connection-popover"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Latency"_s));

        QVERIFY(_journey.hover(u"Your connection · Connection details"_s));
        QVERIFY(_journey.waitForText(u"Latency"_s));
        _journey.picture(u"connection-tip"_s);
        // Leaving the bars takes the panel away with its sampling.
        QVERIFY(_journey.hover(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Latency"_s));

        // Left from the tray's menu with the panel open: the panel was made
        // for that room and reads nothing for the user now.
        QVERIFY(_journey.click(u"Your connection"_s));
        QVERIFY(_journey.waitForText(u"Measured on this device."_s, 10000));
        QVERIFY(_journey.chooseTrayEntry(u"callLeave"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
        QVERIFY(_journey.waitForText(u"No statistics right now."_s, 10000));
        QVERIFY(_journey.shows(u"Latency"_s));
        _journey.picture(u"connection-unavailable"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Latency"_s));
    }

    // At 860 px the channel list hands Lounge to the join sheet; joined,
    // the tray opens the soundboard: a sound plays, a second one at once is
    // refused for the cooldown, a favourite plays with Ctrl+Alt+1; a long
    // press on Bruno's card opens his volume; leaving lands on the chat.
    void takesPartInAPhoneRoom()
    {
        const QString brunoId = _journey.seed().account.friendId;
        const QString bruno = _journey.service().records().user(brunoId)[u"display_name"].toText();

        QVERIFY(_journey.resize(QSize(860, 760)));
        QVERIFY(_journey.click(u"Lounge"_s));
        QVERIFY(_journey.waitForText(u"Voice and video settings"_s));
        _journey.picture(u"phone-join-sheet"_s);
        QVERIFY(_journey.click(u"Join voice"_s));
        QVERIFY(_journey.find(u"Voice connected"_s, nullptr, 40000));
        QVERIFY(_journey.find(bruno, nullptr, 20000));
        _journey.picture(u"phone-room"_s);

        QVERIFY(_journey.click(u"More controls"_s));
        QVERIFY(_journey.click(u"Soundboard"_s));
        // The second sound comes within the cooldown however slow the build;
        // the sheet takes it once the first has started, so the person taps
        // again until it goes out.
        _journey.service().records().soundCooldownMs = Journey::scaled(15000);
        const auto soundsAsked = [&] {
            int asked = 0;
            for (const FakeRequest &request : _journey.service().requests())
                asked += request.method == "POST" && request.path.endsWith(u"/sound"_s) ? 1 : 0;
            return asked;
        };
        const int before = soundsAsked();
        QVERIFY(_journey.click(u"Applause"_s));
        QTRY_VERIFY_WITH_TIMEOUT(soundsAsked() > before, Journey::scaled(5000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return _journey.click(u"Drum roll"_s) &&
                       QTest::qWaitFor([&] { return soundsAsked() > before + 1; }, 300);
            },
            Journey::scaled(10000)));
        QVERIFY(_journey.waitForText(u"Wait a moment before playing another sound."_s));
        _journey.service().records().soundCooldownMs = 0;
        _journey.picture(u"phone-sound-cooldown"_s);
        QVERIFY(_journey.click(u"Favorite"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.state().soundboard().soundboardFavorites().isEmpty(), Journey::scaled(5000));

        // As the server's owner the user sends a sound of their own: a file
        // too big is refused before anything goes out, a tone goes; they
        // approve it, and the catalogue lists it.
        const QString uploaded = u"/guilds/"_s + _journey.seed().account.guildIds.first() + u"/sounds"_s;
        const int uploads = _journey.service().count("POST", uploaded);
        // Below 900 px the actions are a plain menu.
        QVERIFY(_journey.click(u"More soundboard actions"_s));
        QVERIFY(_journey.clickMenuItem(u"menu-soundUpload"_s));
        QVERIFY(_journey.waitForText(u"Upload sound"_s));
        QVERIFY(_journey.click(u"Name"_s));
        QVERIFY(_journey.type(u"Chime"_s));
        QVERIFY(_journey.click(u"Choose a file"_s));
        QVERIFY(_journey.pickFile(writeFile(u"too-big.wav"_s, QByteArray("RIFF") + QByteArray(600 * 1024, '\0'))));
        // The button names the file it will send.
        QVERIFY(_journey.waitUntilGone(u"Choose a file"_s));
        QVERIFY(_journey.click(u"Send"_s));
        QVERIFY(_journey.waitForText(u"WAV, MP3, OGG or Opus, up to 512 KB."_s));
        QTest::qWait(300);
        QCOMPARE(_journey.service().count("POST", uploaded), uploads);
        _journey.picture(u"phone-sound-upload-hint"_s);
        QVERIFY(_journey.click(u"too-big.wav"_s));
        QVERIFY(_journey.pickFile(writeFile(u"chime.wav"_s, toneWave())));
        QVERIFY(_journey.waitForText(u"chime.wav"_s));
        QVERIFY(_journey.click(u"Send"_s));
        QVERIFY(_journey.waitForText(u"Sound sent for review."_s));
        QCOMPARE(_journey.service().count("POST", uploaded), uploads + 1);
        QVERIFY(_journey.click(u"More soundboard actions"_s));
        QVERIFY(_journey.clickMenuItem(u"menu-soundPending"_s));
        QVERIFY(_journey.waitForText(u"Chime"_s));
        _journey.picture(u"phone-sound-pending"_s);
        while (_journey.shows(u"Chime"_s) && _journey.find(u"Approve"_s, nullptr, 2000))
            QVERIFY(_journey.click(u"Approve"_s));
        QVERIFY(_journey.press(Qt::Key_Escape));
        // The approved sound is in the catalogue the sheet read again.
        QVERIFY(_journey.click(u"Search sounds"_s));
        QVERIFY(_journey.type(u"chime"_s));
        QVERIFY(_journey.waitForText(u"Chime"_s));
        _journey.picture(u"phone-sound-approved"_s);
        // Escape from the search closes the sheet.
        QVERIFY(_journey.press(Qt::Key_Escape));
        QVERIFY(_journey.waitUntilGone(u"Search sounds"_s));
        QVERIFY(_journey.waitUntilGone(u"Dismiss"_s));
        QTest::qWait(Journey::scaled(3000) + 100);
        const QString played = u"/voice/channels/"_s + _journey.state().voice().voiceChannel()->id() + u"/sound"_s;
        const int plays = _journey.service().count("POST", played);
        QVERIFY(_journey.press(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier));
        QTRY_VERIFY_WITH_TIMEOUT(_journey.service().count("POST", played) > plays, Journey::scaled(5000));

        // In the room: a minute after the sign-in his invitation to another
        // server shows his name too, and on a slow build that comes before
        // this step.
        QWidget *room = _journey.window().findChild<QWidget *>(u"mobile-call"_s);
        QVERIFY(room);
        QVERIFY(_journey.longPress(bruno, room));
        // The hold was no tap: the stage keeps its grid.
        QTest::qWait(100);
        auto *stage = room->findChild<plimor::CallMosaic *>();
        QVERIFY(stage && !stage->focusedId());
        // A click on Bruno's slider gives it the keys; Home takes it to 0 %
        // and five pages up make 50 %.
        // The sheet may still be rising, or be laid out again with Bruno's
        // state, when the percentage first shows.
        QSlider *slider = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QWidget *volume = _journey.window().findChild<QWidget *>(u"volume-"_s + brunoId);
                slider = volume ? volume->findChild<QSlider *>() : nullptr;
                return slider && slider->isVisible();
            },
            Journey::scaled(Journey::defaultTimeoutMs)));
        // His sheet opens at his whole volume (Ana's own "100%" shows too).
        QCOMPARE(_journey.state().voice().participantVolume(brunoId), 1.0);
        QVERIFY(_journey.click(slider));
        QVERIFY(_journey.press(Qt::Key_Home));
        for (int step = 0; step < 5; ++step)
            QVERIFY(_journey.press(Qt::Key_PageUp));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.state().voice().participantVolume(brunoId), 0.5, Journey::scaled(5000));
        _journey.picture(u"phone-person-volume"_s);
        QVERIFY(_journey.press(Qt::Key_Escape));

        // Widened past the breakpoint, the narrow room goes and its sheet
        // with it; narrow again, the room is back without the sheet.
        QVERIFY(_journey.click(u"Soundboard"_s));
        QVERIFY(_journey.waitForText(u"Search sounds"_s));
        QVERIFY(_journey.resize(QSize(1100, 760)));
        QVERIFY(_journey.waitUntilGone(u"Search sounds"_s));
        QVERIFY(_journey.waitUntilGone(u"Dismiss"_s));
        QVERIFY(_journey.resize(QSize(860, 760)));
        QVERIFY(_journey.find(u"Soundboard"_s));
        QVERIFY(!_journey.shows(u"Search sounds"_s));

        QVERIFY(_journey.click(u"Leave call"_s));
        QVERIFY(_journey.waitUntilGone(u"Voice connected"_s));
        QTRY_COMPARE_WITH_TIMEOUT(_journey.state().navigation().page(), u"chat"_s, Journey::scaled(5000));
    }

private:
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // Half a second of a quiet tone as a mono 16-bit WAVE file.
    static QByteArray toneWave()
    {
        constexpr int rate = 8000;
        QByteArray pcm;
        for (int index = 0; index < rate / 2; ++index) {
            const auto value = qint16(std::sin(index * 0.3) * 6000);
            pcm.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
        }
        const auto le32 = [](quint32 value) {
            QByteArray out(4, '\0');
            qToLittleEndian(value, out.data());
            return out;
        };
        const auto le16 = [](quint16 value) {
            QByteArray out(2, '\0');
            qToLittleEndian(value, out.data());
            return out;
        };
        return "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
               le32(rate * 2) + le16(2) + le16(16) + "data" + le32(pcm.size()) + pcm;
    }

    Journey _journey;
    std::unique_ptr<DemoPeople> _people;
    QTemporaryDir _files;
};

PLIMOR_JOURNEY_MAIN(VoicePhoneJourneys)
#include "tst_journey_voice_phone.moc"
