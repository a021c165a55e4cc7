// The cosmetic collection in the real window: "See store" from the profile
// editor's decorations opens it on the frames; their next page and back;
// the rare backgrounds; then a frame's card, whose picture moves and names
// its author, claimed, worn ("In use"), and the footer's avatar wears it.

#include "support/journey/journey.h"

#include "core/models/decor_spec.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/images/plimor_image.h"

#include <QImage>
#include <QMainWindow>
#include <QWidget>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class CosmeticsStoreJourneys : public QObject {
    Q_OBJECT

    Journey _journey;

    QWidget *visible(const QString &objectName)
    {
        QWidget *widget = _journey.window().findChild<QWidget *>(objectName);
        return widget && widget->isVisible() ? widget : nullptr;
    }

    QWidget *collection() { return visible(u"cosmetic-collection"_s); }

    // Whether a shown picture inside the widget comes from an address that
    // holds `part`.
    static bool showsPicture(QWidget *within, const QString &part)
    {
        if (!within)
            return false;
        for (const PlimorImage *image : within->findChildren<PlimorImage *>())
            if (image->isVisible() && image->options().url.contains(part))
                return true;
        return false;
    }

    // Picks a rarity in the drop-down as a person does with the keys: the
    // list opens on the one shown, the arrows move, Enter takes it.
    bool chooseRarity(int steps)
    {
        QWidget *filter = _journey.shownByKey(u"cosmetic-rarity-filter"_s);
        if (!filter || !_journey.click(filter))
            return false;
        QTest::qWait(300);
        for (int step = 0; step < std::abs(steps); ++step)
            if (!_journey.press(steps > 0 ? Qt::Key_Down : Qt::Key_Up))
                return false;
        return _journey.press(Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    void seeStoreOpensTheFrames()
    {
        const int limit = Journey::scaled(Journey::defaultTimeoutMs);
        QVERIFY(_journey.rightClick(u"Ana"_s, visible(u"UserFooter"_s)));
        QVERIFY(_journey.click(u"Profile"_s));
        QVERIFY(_journey.click(u"Edit profile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"profile-desktop-editor"_s), limit);
        // The store's link ends the decorations, further down the editor.
        QVERIFY(_journey.scrollTo(u"See store"_s, visible(u"DecorationPicker"_s)));
        QVERIFY(_journey.click(u"See store"_s, visible(u"DecorationPicker"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(collection(), limit);
        QVERIFY(_journey.waitForText(u"Cosmetic collection"_s));
        QVERIFY(_journey.waitForText(u"Aurora frame"_s));
        _journey.picture(u"store-frames"_s);
    }

    // The demo has two pages of frames.
    void theFramesNextPageAndBack()
    {
        // The pager ends the grid, further down the page.
        QVERIFY(_journey.scrollTo(u"Next page"_s, collection()));
        QVERIFY(_journey.shows(u"Page 1"_s));
        QVERIFY(_journey.click(u"Next page"_s, collection()));
        QVERIFY(_journey.waitForText(u"Page 2"_s));
        QVERIFY(_journey.waitForText(u"Coral reef II"_s));
        _journey.picture(u"store-frames-page-2"_s);
        QVERIFY(_journey.scrollTo(u"Previous page"_s, collection()));
        QVERIFY(_journey.click(u"Previous page"_s, collection()));
        QVERIFY(_journey.waitForText(u"Page 1"_s));
        QVERIFY(_journey.waitForText(u"Aurora frame"_s));
    }

    void theRareBackgrounds()
    {
        QVERIFY(_journey.click(u"Backgrounds"_s, collection()));
        QVERIFY(_journey.waitForText(u"Aurora"_s));
        // Any rarity, Common, Rare.
        QVERIFY(chooseRarity(2));
        QVERIFY(_journey.waitUntilGone(u"Aurora"_s));
        QVERIFY(_journey.waitForText(u"Deep sea"_s));
        QVERIFY(_journey.shows(u"Cherry grove"_s));
        QVERIFY(!_journey.shows(u"Desert dusk"_s));
        _journey.picture(u"store-rare-backgrounds"_s);
    }

    void aFrameIsClaimedAndWorn()
    {
        const int limit = Journey::scaled(Journey::defaultTimeoutMs);
        QVERIFY(_journey.click(u"Frames"_s, collection()));
        QVERIFY(chooseRarity(-2));
        QVERIFY(_journey.waitForText(u"Aurora frame"_s));
        QVERIFY(_journey.clickKey(u"cosmetic-moldura-tide"_s));
        QTRY_VERIFY_WITH_TIMEOUT(visible(u"cosmetic-dialog"_s), limit);
        QVERIFY(_journey.waitForText(u"Kenji Sato"_s));
        // The dialog's picture moves: two looks a moment apart differ.
        QWidget *picture = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (picture = visible(u"cosmetic-dialog"_s)->findChild<QWidget *>(u"cosmetic-picture-moldura-tide"_s)), limit);
        const QImage before = picture->grab().toImage();
        QTRY_VERIFY_WITH_TIMEOUT(picture->grab().toImage() != before, limit);

        QVERIFY(_journey.click(u"Claim"_s, visible(u"cosmetic-dialog"_s)));
        QVERIFY(_journey.waitForText(u"In your collection"_s));
        _journey.picture(u"store-claimed"_s);
        QVERIFY(_journey.click(u"Use"_s, visible(u"cosmetic-dialog"_s)));
        QVERIFY(_journey.waitForText(u"In use"_s));
        QTRY_COMPARE_WITH_TIMEOUT(equippedDecoration(_journey.state().session().user()->record(), u"frame"_s),
                                  u"acervo:moldura-tide"_s, limit);
        // The footer's avatar wears the piece's picture.
        QTRY_VERIFY_WITH_TIMEOUT(showsPicture(visible(u"UserFooter"_s), u"moldura-tide"_s), limit);
        _journey.picture(u"store-in-use"_s);
        QVERIFY(_journey.click(u"Close"_s, visible(u"cosmetic-dialog"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(u"cosmetic-dialog"_s), limit);
    }
};

PLIMOR_JOURNEY_MAIN(CosmeticsStoreJourneys)
#include "tst_journey_cosmetics_store.moc"
