// Decorations in the real window: from the footer the own profile and its
// editor; in "Avatar and decorations" an owned frame worn at once (the
// footer's avatar wears it), a locked theme only previewed in the pane and
// reset, a search, and an owned theme the service refuses (a toast, and the
// theme goes back).

#include "support/journey/journey.h"

#include "core/json/readers.h"
#include "core/models/decor_spec.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "support/fake_service/fake_faults.h"
#include "ui/kit/decor/decor_art.h"

#include <QMainWindow>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class CosmeticsPickerJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *visible(const QString &objectName)
    {
        QWidget *widget = _journey.window().findChild<QWidget *>(objectName);
        return widget && widget->isVisible() ? widget : nullptr;
    }

    // Whether a shown decoration inside the widget draws the id.
    static bool draws(QWidget *within, const QString &id)
    {
        if (!within)
            return false;
        for (const DecorArt *art : within->findChildren<DecorArt *>())
            if (art->isVisible() && art->spec().id == id)
                return true;
        return false;
    }

    QString worn(const QString &slot) { return equippedDecoration(_journey.state().session().user()->record(), slot); }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void equipsAndPreviews()
    {
        const int limit = Journey::scaled(Journey::defaultTimeoutMs);
        QVERIFY(_journey.rightClick(u"Ana"_s, visible(u"UserFooter"_s)));
        QVERIFY(_journey.click(u"Profile"_s));
        QVERIFY(_journey.click(u"Edit profile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"profile-desktop-editor"_s), limit);
        // The editor opens on "Avatar and decorations", on the frames.
        QVERIFY(_journey.find(u"Gilded"_s, visible(u"DecorationPicker"_s)));
        _journey.picture(u"decorations-frames"_s);
        QVERIFY(_journey.click(u"Gilded"_s, visible(u"DecorationPicker"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(draws(visible(u"UserFooter"_s), u"frame_gold"_s), limit);
        QTRY_VERIFY_WITH_TIMEOUT(draws(visible(u"profile-editor-preview"_s), u"frame_gold"_s), limit);

        // A locked theme: drawn in the pane only, until "Reset".
        QVERIFY(_journey.click(u"Theme"_s, visible(u"DecorationPicker"_s)));
        QVERIFY(_journey.click(u"Cherry Blossom"_s, visible(u"DecorationPicker"_s)));
        QVERIFY(_journey.scrollTo(u"Preview only: this decoration isn't yours yet."_s, visible(u"DecorationPicker"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(draws(visible(u"profile-editor-preview"_s), u"theme_sakura"_s), limit);
        QVERIFY(worn(u"theme"_s).isEmpty());
        _journey.picture(u"decorations-preview"_s);
        QVERIFY(_journey.click(u"Reset"_s, visible(u"DecorationPicker"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"decor-preview-only"_s), limit);
        QTRY_VERIFY_WITH_TIMEOUT(!draws(visible(u"profile-editor-preview"_s), u"theme_sakura"_s), limit);

        // A search, then an owned theme the service refuses.
        QVERIFY(_journey.scrollTo(u"Search"_s, visible(u"DecorationPicker"_s)));
        QVERIFY(_journey.click(u"Search"_s, visible(u"DecorationPicker"_s)));
        QVERIFY(_journey.type(u"ocean"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_journey.shows(u"Starry Night"_s), limit);
        QVERIFY(_journey.find(u"Deep Ocean"_s, visible(u"DecorationPicker"_s)));
        _journey.picture(u"decorations-search"_s);
        _journey.service().armFault("PATCH", u"/users/@me"_s, FakeFault::Status500);
        QVERIFY(_journey.click(u"Deep Ocean"_s, visible(u"DecorationPicker"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"plimor-toast"_s), limit);
        QTRY_VERIFY_WITH_TIMEOUT(worn(u"theme"_s).isEmpty(), limit);
        QCOMPARE(worn(u"frame"_s), u"frame_gold"_s);
        _journey.picture(u"decorations-refused"_s);
        QVERIFY(_journey.click(visible(u"plimor-toast-close"_s)));
    }
};

PLIMOR_JOURNEY_MAIN(CosmeticsPickerJourneys)
#include "tst_journey_cosmetics_picker.moc"
