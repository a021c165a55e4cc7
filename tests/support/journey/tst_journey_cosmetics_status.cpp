// The status in the real window: from the own card's bubble "Do not
// disturb" for an hour with a note, saved (the footer's mark and the card's
// note follow); on the own profile the status tile opens the editor and the
// name the status menu; on a narrow window "Change status" offers the
// picker's cards, "Idle" sets it, and "Set a custom status" opens the
// editor.

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/user_avatar.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class StatusJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *visible(const QString &objectName)
    {
        for (QWidget *widget : _journey.window().findChildren<QWidget *>(objectName))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

    // The presence mark the wide footer's avatar wears.
    QString footerMark()
    {
        QWidget *footer = visible(u"UserFooter"_s);
        auto *avatar = footer ? footer->findChild<UserAvatar *>() : nullptr;
        return avatar && avatar->presence() ? avatar->presence()->status() : QString();
    }

    QString status() { return string(_journey.state().settings().settings()[u"status"]); }

    bool waitFor(const std::function<bool()> &done)
    {
        return QTest::qWaitFor(done, Journey::scaled(Journey::defaultTimeoutMs));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void setsStatusNoteAndDurationFromTheOwnCard()
    {
        QVERIFY(waitFor([&] { return footerMark() == u"online"; }));
        QVERIFY(_journey.clickKey(u"footer-identity"_s));
        // The card shows the demo's note in its bubble, which opens the
        // editor where it stood.
        QVERIFY(_journey.find(u"Sanding a new chessboard"_s));
        QVERIFY(_journey.clickKey(u"own-profile-bubble"_s));
        QWidget *editor = _journey.shownByKey(u"status-editor-popover"_s);
        QVERIFY(editor);
        QVERIFY(_journey.click(u"Do not disturb"_s, editor));
        QVERIFY(_journey.clickKey(u"status-editor-duration"_s));
        QVERIFY(_journey.clickKey(u"menu-3600"_s));
        QVERIFY(_journey.find(u"1 hour"_s, editor));
        QVERIFY(_journey.find(u"Sanding a new chessboard"_s, editor));
        QVERIFY(_journey.click(u"Custom status"_s, editor));
        QVERIFY(_journey.press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(_journey.type(u"Deep in a chess match"_s));
        _journey.picture(u"status-editor"_s);
        QVERIFY(_journey.click(u"Save"_s, editor));
        QVERIFY(waitFor([&] { return !visible(u"status-editor-popover"_s); }));
        QVERIFY(waitFor([&] { return footerMark() == u"dnd"; }));
        QCOMPARE(status(), u"dnd"_s);
        // Timed: the service names when it ends.
        QVERIFY(!_journey.state().settings().settings()[u"presence_expires_at"].isNull());
        QVERIFY(_journey.clickKey(u"footer-identity"_s));
        QVERIFY(_journey.find(u"Deep in a chess match"_s));
        _journey.picture(u"status-saved"_s);
        QVERIFY(_journey.escapeUntil([&] { return !visible(u"own-profile-bubble"_s); }));
    }

    void statusFromTheOwnProfile()
    {
        QVERIFY(_journey.clickKey(u"footer-identity"_s));
        QVERIFY(_journey.click(u"View full bio"_s));
        // The tile names the status and opens the editor at itself.
        QWidget *tile = _journey.shownByKey(u"profile-status-tile"_s);
        QVERIFY(tile);
        QVERIFY(_journey.find(u"Do not disturb"_s, tile));
        QVERIFY(_journey.clickKey(u"profile-status-tile"_s));
        QWidget *editor = _journey.shownByKey(u"status-editor-popover"_s);
        QVERIFY(editor);
        QVERIFY(_journey.find(u"Deep in a chess match"_s, editor));
        // The dialog and the popover fade in before the picture.
        QTest::qWait(600);
        _journey.picture(u"profile-status-editor"_s);
        QVERIFY(_journey.click(u"Cancel"_s, editor));
        QVERIFY(waitFor([&] { return !visible(u"status-editor-popover"_s); }));
        // The name offers the quick choice.
        QVERIFY(_journey.clickKey(u"profile-name-status"_s));
        QWidget *menu = _journey.shownByKey(u"status-menu"_s);
        QVERIFY(menu);
        QTest::qWait(300);
        _journey.picture(u"profile-status-menu"_s);
        QVERIFY(_journey.click(u"Online"_s, menu));
        QVERIFY(waitFor([&] { return status() == u"online"; }));
        QVERIFY(_journey.find(u"Online"_s, _journey.shownByKey(u"profile-status-tile"_s)));
        QVERIFY(_journey.escapeUntil([&] { return !visible(u"profile-status-tile"_s); }));
    }

    void statusOnANarrowWindow()
    {
        const QSize wide = _journey.size();
        QVERIFY(_journey.resize(QSize(800, wide.height())));
        if (!visible(u"mobile-footer-identity"_s))
            QVERIFY(_journey.click(u"Back"_s));
        QVERIFY(_journey.shownByKey(u"mobile-footer-identity"_s));
        QVERIFY(_journey.click(u"Change status"_s));
        QWidget *picker = _journey.shownByKey(u"status-picker"_s);
        QVERIFY(picker);
        // The sheet rises into place before the picture.
        QTest::qWait(600);
        _journey.picture(u"status-picker"_s);
        QVERIFY(_journey.click(u"Idle"_s, picker));
        QVERIFY(waitFor([&] { return status() == u"idle"; }));
        QVERIFY(waitFor([&] { return !visible(u"status-picker"_s); }));

        QVERIFY(_journey.click(u"Change status"_s));
        picker = _journey.shownByKey(u"status-picker"_s);
        QVERIFY(picker);
        QVERIFY(_journey.click(u"Set a custom status"_s, picker));
        // The picker goes first; on a narrow desktop window the editor is a
        // dialog, starting from the status just set.
        QWidget *dialog = _journey.shownByKey(u"status-editor-dialog"_s);
        QVERIFY(dialog);
        QVERIFY(waitFor([&] { return !visible(u"status-picker"_s); }));
        QVERIFY(_journey.find(u"Deep in a chess match"_s, dialog));
        QTest::qWait(300);
        _journey.picture(u"status-editor-narrow"_s);
        QVERIFY(_journey.click(u"Cancel"_s, dialog));
        QVERIFY(waitFor([&] { return !visible(u"status-editor-dialog"_s); }));
        QVERIFY(_journey.resize(wide));
        QVERIFY(waitFor([&] { return visible(u"UserFooter"_s) != nullptr; }));
        QCOMPARE(footerMark(), u"idle"_s);
    }
};

PLIMOR_JOURNEY_MAIN(StatusJourneys)
#include "tst_journey_cosmetics_status.moc"
