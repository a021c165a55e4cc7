// The home page as a person uses it: reached from the sidebar, its hero
// under the pointer and its options, and a voice room's join.

#include "support/journey/journey.h"

#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

using namespace plimor::test;
using namespace Qt::StringLiterals;

class HomeJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *home() { return _journey.window().findChild<QWidget *>(u"HomePage"_s); }
    // A part of the page by its object name, once it is shown.
    QWidget *part(const QString &name)
    {
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                QWidget *page = home();
                found = page ? page->findChild<QWidget *>(name) : nullptr;
                return found && found->isVisible();
            },
            Journey::defaultTimeoutMs);
        return found;
    }
    bool openHome()
    {
        // From a server, the rail's conversations entry shows the home's
        // sidebar first.
        if (!_journey.shows(u"Home"_s))
            _journey.click(u"Plimor"_s);
        return _journey.click(u"Home"_s) &&
               QTest::qWaitFor([this] { return home() && home()->isVisible(); }, Journey::defaultTimeoutMs);
    }
    // Scrolls the page until `widget` is in view.
    static void bringIntoView(QWidget *widget)
    {
        for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                const int top = widget->mapTo(area->widget(), QPoint(0, 0)).y();
                area->verticalScrollBar()->setValue(std::max(0, top - 120));
                break;
            }
        QTest::qWait(100);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void opensHomeFromTheRail()
    {
        QVERIFY(openHome());
        QVERIFY(_journey.waitForText(u"Live now"_s));
        QVERIFY(_journey.waitForText(u"News"_s));
        QVERIFY(part(u"home-hero-focus"_s));
        _journey.picture(u"home"_s);
        QVERIFY2(_journey.unreadable().isEmpty(), qPrintable(_journey.unreadable().join(u"\n"_s)));
    }

    // The options menu turns the data saver on, then hides the hero, and
    // "Show" brings it back.
    void hidesAndShowsTheHero()
    {
        QVERIFY(_journey.hover(part(u"home-hero-focus"_s)));
        QVERIFY(_journey.click(part(u"home-hero-more"_s)));
        QVERIFY(_journey.click(u"Data saver"_s));
        QVERIFY(_journey.click(part(u"home-hero-more"_s)));
        QVERIFY(_journey.find(u"✓ Data saver"_s));
        QVERIFY(_journey.click(u"Hide for 7 days"_s));
        QVERIFY(_journey.waitForText(u"Featured cards are hidden."_s));
        QVERIFY(_journey.click(part(u"home-show"_s)));
        QVERIFY(_journey.waitUntilGone(u"Featured cards are hidden."_s));
    }

    // A voice room's join from the live card lands in the room.
    void joinsAVoiceRoom()
    {
        QVERIFY(openHome());
        QWidget *join = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QWidget *one : home()->findChildren<QWidget *>())
                    if (one->objectName().startsWith(u"pulse-join-"_s) && one->isVisible())
                        return (join = one) != nullptr;
                return false;
            },
            Journey::defaultTimeoutMs));
        bringIntoView(join);
        QVERIFY(_journey.click(join));
        QVERIFY(QTest::qWaitFor(
            [this] {
                QWidget *page = _journey.window().findChild<QWidget *>(u"VoicePage"_s);
                return page && page->isVisible();
            },
            Journey::defaultTimeoutMs));
        _journey.picture(u"home-voice-joined"_s);
    }
};

PLIMOR_JOURNEY_MAIN(HomeJourneys)
#include "tst_journey_home.moc"
