// A long session of a new user against the demo, driven as a person drives
// it, with the resident memory printed as it goes: channels opened and
// written in, the voice room joined and left, a call started and ended, the
// settings' every section opened and closed, round after round. What a
// client keeps that grows with use shows as a figure that keeps rising
// after the first rounds. The process holds the demo service too, whose
// messages grow by the few the rounds write.
//
//     bench_soak_memory [QtTest options]
//     SOAK_MINUTES (60) how long the rounds go on; SOAK_REPORT_MINUTES (5)
//     how often the memory is printed; SOAK_STEPS (channels,room,call,
//     settings) which parts each round takes, to tell which one grows.
//     bench/soak_memory.py starts it.

#include "support/fake_service/fake_voice_routes.h"
#include "support/journey/journey.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>

using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

double minutesFrom(const char *variable, double fallback)
{
    bool ok = false;
    const double minutes = qEnvironmentVariable(variable).toDouble(&ok);
    return ok && minutes > 0 ? minutes : fallback;
}

// A figure of /proc/self/status: the kilobytes resident now, as the kernel
// counts them, or the threads.
qint64 statusFigure(const QString &name)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression line(u"^"_s + name + u":\\s+(\\d+)"_s, QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// The anonymous part as well: on a machine short of memory the kernel
// takes back mapped pages of the libraries, and the whole figure falls with
// no change in the program. With the widgets and threads alive: a retired
// view that is never freed keeps its whole tree, and a media pipeline that
// outlives its call its streaming threads, and either shows first as a
// count that climbs from round to round.
void report(const char *when, double minutes, int rounds)
{
    std::printf("%s %6.1f min, %4d rounds: resident %7.1f MB (anonymous %7.1f MB), %6lld widgets, %4lld threads\n",
                when, minutes, rounds, statusFigure(u"VmRSS"_s) / 1024.0, statusFigure(u"RssAnon"_s) / 1024.0,
                static_cast<long long>(QApplication::allWidgets().size()), statusFigure(u"Threads"_s));
    std::fflush(stdout);
}

} // namespace

class SoakMemory : public QObject {
    Q_OBJECT

    Journey _journey;

    bool openSettings()
    {
        if (!_journey.clickKey(u"footer-settings"_s))
            return false;
        return QTest::qWaitFor([&] { return shownSettings() != nullptr; }, Journey::scaled(Journey::defaultTimeoutMs));
    }

    QWidget *shownSettings()
    {
        for (QWidget *page : _journey.window().findChildren<QWidget *>(u"SettingsPage"_s))
            if (page->isVisible())
                return page;
        return nullptr;
    }

    // Every section the settings list, each opened in turn, and the
    // settings closed.
    bool visitSettings()
    {
        if (!openSettings()) {
            qWarning("The settings did not open");
            return false;
        }
        // The page fades in after the route changes.
        QTest::qWait(600);
        QStringList sections;
        for (const QWidget *row : shownSettings()->findChildren<QWidget *>()) {
            if (row->isVisible() && row->objectName().startsWith(u"settings-section-"))
                sections.append(row->objectName().mid(int(qstrlen("settings-section-"))));
        }
        sections.removeDuplicates();
        // The person stays signed in, and the feedback form is a dialog.
        sections.removeAll(u"logout"_s);
        sections.removeAll(u"sendFeedback"_s);
        for (const QString &section : std::as_const(sections)) {
            // A section may build the list again under the pointer.
            for (int attempt = 0; attempt < 5 && !_journey.clickKey(u"settings-section-"_s + section); ++attempt)
                QTest::qWait(200);
            QTest::qWait(300);
        }
        if (!_journey.press(Qt::Key_Escape)) {
            qWarning("The settings did not close");
            return false;
        }
        return QTest::qWaitFor([&] { return shownSettings() == nullptr; }, Journey::scaled(Journey::defaultTimeoutMs));
    }

    bool writeIn(const QString &channel, int round)
    {
        const QString text = u"Round %1 in %2"_s.arg(round).arg(channel);
        return _journey.click(channel) && _journey.click(u"Write a message"_s) && _journey.type(text) &&
               _journey.press(Qt::Key_Return) && _journey.waitForText(text);
    }

    bool joinAndLeaveTheRoom()
    {
        return _journey.click(u"Lounge"_s) && _journey.click(u"Join voice"_s) &&
               _journey.waitForText(u"Voice connected"_s, 20000) && _journey.click(u"Leave call"_s) &&
               _journey.waitUntilGone(u"Voice connected"_s);
    }

    bool startAndEndACall()
    {
        return _journey.click(u"Bruno"_s) && _journey.click(u"Start call"_s) && _journey.waitForText(u"00:00"_s) &&
               _journey.click(u"Leave call"_s) && _journey.waitUntilGone(u"Leave call"_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        // A room of peers: it needs no relay.
        fakeVoiceRooms(_journey.service()).mode = u"p2p"_s;
        QVERIFY(_journey.signIn());
    }

    void roundsOfUse()
    {
        const double limit = minutesFrom("SOAK_MINUTES", 60);
        const double every = minutesFrom("SOAK_REPORT_MINUTES", 5);
        const QString chosen = qEnvironmentVariable("SOAK_STEPS");
        const QStringList steps =
            chosen.isEmpty() ? QStringList{u"channels"_s, u"room"_s, u"call"_s, u"settings"_s} : chosen.split(u',');
        QElapsedTimer clock;
        clock.start();
        const auto minutes = [&] { return clock.elapsed() / 60000.0; };
        report("signed in", 0, 0);
        double nextReport = every;
        int round = 0;
        while (minutes() < limit) {
            ++round;
            if (steps.contains(u"channels")) {
                QVERIFY(_journey.click(u"Ana's Corner"_s));
                QVERIFY(writeIn(u"general"_s, round));
                QVERIFY(writeIn(u"clips"_s, round));
            }
            if (steps.contains(u"room")) {
                QVERIFY(_journey.click(u"Ana's Corner"_s));
                QVERIFY(joinAndLeaveTheRoom());
            }
            if (steps.contains(u"call")) {
                QVERIFY(_journey.click(u"Direct messages"_s));
                QVERIFY(startAndEndACall());
            }
            if (steps.contains(u"settings"))
                QVERIFY(visitSettings());
            if (minutes() >= nextReport) {
                report("after", minutes(), round);
                nextReport += every;
            }
        }
        report("at the end", minutes(), round);
    }
};

PLIMOR_JOURNEY_MAIN(SoakMemory)
#include "soak_memory.moc"
