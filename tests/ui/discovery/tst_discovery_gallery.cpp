// The discovery page as a person sees it over the double's catalogue: the
// grid in two, three and four columns, the list, the placeholders of a first
// load, nothing found, a failed load and the live section, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.

#include "discovery_test.h"

#include "support/gallery.h"
#include "ui/discovery/discovery_card.h"
#include "ui/discovery/discovery_page.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QLineEdit>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class DiscoveryGalleryTest : public DiscoveryTestBase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startDiscovery());
        QVERIFY(seedDiscoveryCatalogue(service()) > 50);
        // A first page held back shows its placeholders.
        service().setStallTime(Milliseconds(3600 * 1000));
    }
    void cleanupTestCase() { stopDiscovery(); }

    void page_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::addColumn<QString>("variant");
        for (const char *variant : {"grid-2", "grid-3", "grid-4", "list", "skeletons", "empty", "failed", "live"})
            for (bool dark : {true, false})
                for (const char *language : {"en", "pt", "ja"})
                    for (bool large : {false, true})
                        QTest::addRow("%s-%s-%s-%s", variant, dark ? "dark" : "light", language,
                                      large ? "large" : "normal")
                            << dark << QString::fromLatin1(language) << large << QString::fromLatin1(variant);
    }
    void page()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QFETCH(QString, variant);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(made);
        const int width = variant == u"grid-2" ? 560 : variant == u"grid-3" ? 820 : 1240;
        std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 900), made->theme().scaffoldBackground));
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        if (variant == u"skeletons")
            service().armFault("GET", u"/discovery/guilds"_s, FakeFault::Stall);
        else if (variant == u"failed")
            service().armFault("GET", u"/discovery/guilds"_s, FakeFault::Status503);
        auto *page = new DiscoveryPage(*made);
        window->layout()->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (variant == u"skeletons") {
            QVERIFY(spinUntil([this] { return service().count("GET", u"/discovery/guilds"_s) > 0; }));
            QVERIFY(page->pageState().loading);
        } else {
            QVERIFY(spinUntil([page] { return !page->pageState().loading; }));
        }
        if (variant == u"list") {
            page->setCompact(true);
        } else if (variant == u"empty") {
            auto *editor = page->findChild<QLineEdit *>(u"discovery-search"_s);
            editor->setText(u"no such server anywhere"_s);
            QTest::keyClick(editor, Qt::Key_Return);
            QVERIFY(spinUntil([page] { return !page->pageState().loading && page->pageState().entries.isEmpty(); }));
        } else if (variant == u"live") {
            page->chooseSection(u"live"_s);
        } else if (variant != u"skeletons" && variant != u"failed") {
            page->setCompact(false);
        }
        if (variant.startsWith(u"grid") || variant == u"list") {
            QVERIFY(!page->pageState().entries.isEmpty());
            // The banners and icons come from the double's file store.
            QTest::qWait(400);
        }
        QCoreApplication::processEvents();
        if (variant.startsWith(u"grid")) {
            // Every card of the grid is as wide as the others, and each
            // avatar and seal stands whole in the card's head.
            const QList<DiscoveryGuildCard *> cards = page->findChildren<DiscoveryGuildCard *>();
            QVERIFY(cards.size() > 2);
            for (DiscoveryGuildCard *card : cards)
                QVERIFY2(qAbs(card->width() - cards.first()->width()) <= 1,
                         qPrintable(u"%1 against %2"_s.arg(card->width()).arg(cards.first()->width())));
            const QList<OfficialAvatarBadge *> avatars = page->findChildren<OfficialAvatarBadge *>();
            QVERIFY(!avatars.isEmpty());
            for (OfficialAvatarBadge *avatar : avatars) {
                QWidget *head = avatar->parentWidget();
                QVERIFY(head->rect().contains(avatar->geometry()));
                QVERIFY(head->height() >= head->heightForWidth(head->width()));
                QWidget *card = head->parentWidget();
                QVERIFY(card->rect().contains(head->geometry()));
            }
            for (QWidget *seal : page->findChildren<QWidget *>(u"discovery-card-seal"_s))
                QVERIFY(seal->parentWidget()->rect().contains(seal->geometry()));
        }
        QVERIFY(saveGalleryShot(window.get(), u"discovery-"_s + variant + u'-' + gallerySuffix(dark, language, large)));
        window.reset();
        service().clearFaults();
        page = nullptr;
        // What the page wrote stays out of the next row.
        await(fixture.preferences->remove(u"discovery.compact"_s));
    }
};

PLIMOR_UI_TEST_MAIN(DiscoveryGalleryTest)
#include "tst_discovery_gallery.moc"
