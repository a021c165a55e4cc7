// The phone cards: store items grouped into rows sized from the window, the
// server icon's initial, the mission card in both states, the text tabs and
// the loading placeholder.
#include "core/json/readers.h"
#include "support/ui_test.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_collections.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_mission_card.h"
#include "ui/kit/phone/mobile_text_tabs.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the real translations by wrapping the key, so "loading" gives "[loading]". The
// tests can then see both that a text was translated and which key was asked for.
QString translate(const QString &key)
{
    return u"[%1]"_s.arg(key);
}

// An empty optional leaves the key out of the record, while Json(nullptr) writes the key with a
// null value. The grouping cases below need both.
JsonMap item(const char *name, std::optional<Json> collection, std::optional<Json> kind)
{
    JsonMap record;
    record.insert(u"name"_s, QString::fromLatin1(name));
    if (collection)
        record.insert(u"collection"_s, *collection);
    if (kind)
        record.insert(u"kind"_s, *kind);
    return record;
}

// Plain text keeps a name from being read as markup. The object name is what the tests search for
// to count the cards inside a view.
QWidget *nameCard(const JsonMap &record)
{
    auto *label = new QLabel(string(record.value(u"name")));
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(u"card"_s);
    return label;
}

} // namespace

class MobileCardsTest : public QObject {
    Q_OBJECT

    PlimorContext _phone{nullptr, translate, &plimorTheme(Brightness::dark, u"en"_s, true)};
    // Differs from the phone context only in the last theme argument, so a difference in behaviour
    // between the two comes from the phone flag.
    PlimorContext _desktop{nullptr, translate, &plimorTheme(Brightness::dark, u"en"_s, false)};

private Q_SLOTS:
    // Runs before each data row. With animations off, the checks see widgets in their final state
    // rather than partway through a change.
    void init()
    {
        _phone.setAnimationsDisabled(true);
        _desktop.setAnimationsDisabled(true);
    }

    void collectionsGroup_data()
    {
        QTest::addColumn<QList<JsonMap>>("items");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("headers");
        // With no collection the kind serves as the group's key, so both items land in "frame"
        // under one header.
        QTest::newRow("kind without collection")
            << QList<JsonMap>{item("a", {}, Json(u"frame"_s)), item("b", {}, Json(u"frame"_s))}
            << QStringList{u"frame:a,b"_s} << QStringList{u"[collectionFrames]"_s};
        // With neither field the key is the literal word "collection", and the header falls back
        // to the one for other items.
        QTest::newRow("neither field") << QList<JsonMap>{item("a", {}, {})} << QStringList{u"collection:a"_s}
                                       << QStringList{u"[serverOtherCategory]"_s};
        // Groups keep the order in which their keys first turn up. Item a opens "winter" and b
        // opens "effect"; c joins a through its collection although it has no kind, and d's null
        // collection counts as absent, so its kind puts it with b.
        QTest::newRow("first appearance order")
            << QList<JsonMap>{item("a", Json(u"winter"_s), Json(u"frame"_s)), item("b", {}, Json(u"effect"_s)),
                              item("c", Json(u"winter"_s), {}), item("d", Json(nullptr), Json(u"effect"_s))}
            << QStringList{u"winter:a,c"_s, u"effect:b,d"_s}
            << QStringList{u"[collectionWinter]"_s, u"[collectionEffects]"_s};
        // The number 7 becomes the key "7". It matches no known header, so the one for other items
        // is used.
        QTest::newRow("a number as text") << QList<JsonMap>{item("a", Json(std::int64_t(7)), {})}
                                          << QStringList{u"7:a"_s} << QStringList{u"[serverOtherCategory]"_s};
        QTest::newRow("no items") << QList<JsonMap>{} << QStringList{} << QStringList{};
    }
    void collectionsGroup()
    {
        QFETCH(QList<JsonMap>, items);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, headers);
        QStringList found;
        // Each group is flattened to its key, a colon and the item names, as in "winter:a,c", so
        // that one comparison covers keys, order and contents.
        for (const StoreItemGroup &group : groupStoreItems(items)) {
            QStringList names;
            for (const JsonMap &record : group.items)
                names << string(record.value(u"name"));
            found << group.key + u':' + names.join(u',');
        }
        QCOMPARE(found, groups);

        // The same items now go through the widget, which must show one header per group, in group
        // order, and one card per item.
        MobileCollections view(_phone, items, nameCard);
        QStringList shown;
        for (QLabel *header : view.findChildren<QLabel *>(u"mobile-collections-header"_s))
            shown << header->text();
        QCOMPARE(shown, headers);
        QCOMPARE(view.findChildren<QLabel *>(u"card"_s).size(), items.size());
    }

    void cardWidthFollowsTheWindow_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<qreal>("width");
        QTest::newRow("300") << 300 << 220.0;
        // The expected widths fit 72 percent of the window held between 220 and 290: 360 gives
        // 259.2, while 300 would give 216 and is raised to 220, and 500 would give 360 and is cut
        // to 290.
        QTest::newRow("360") << 360 << 259.2;
        QTest::newRow("500") << 500 << 290.0;
    }
    void cardWidthFollowsTheWindow()
    {
        QFETCH(int, screen);
        QFETCH(qreal, width);
        QCOMPARE(MobileCollections::cardWidth(screen), width);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *view = new MobileCollections(_phone, {item("a", {}, Json(u"frame"_s))}, nameCard);
        column->addWidget(view);
        window.resize(screen, 600);
        window.show();
        // The cards take their width from the window, so the box can be measured only once the
        // window has its size and is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(view->cardBoxes().size(), 1);
        // Widgets have whole-pixel sizes, so the calculated 259.2 becomes 259.
        QCOMPARE(view->cardBoxes().first()->width(), qRound(width));
    }

    void outsideThePhoneItIsAPlainColumn()
    {
        // These two items belong to different groups and would get two headers on the phone. Here
        // both cards are still built, but without headers or sized boxes.
        MobileCollections view(_desktop, {item("a", {}, Json(u"frame"_s)), item("b", {}, {})}, nameCard);
        QVERIFY(view.findChildren<QLabel *>(u"mobile-collections-header"_s).isEmpty());
        QCOMPARE(view.findChildren<QLabel *>(u"card"_s).size(), 2);
        QVERIFY(view.cardBoxes().isEmpty());
    }

    void serverIconInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("letter") << u"Plimor"_s << u"P"_s;
        QTest::newRow("accented, precomposed") << u"Élan"_s << u"É"_s;
        // The letter and its combining accent are two code units but one visible character, so
        // both must be kept.
        QTest::newRow("accented, combining") << u"E\u0301lan"_s << u"E\u0301"_s;
        QTest::newRow("emoji") << u"🎮 Gamers"_s << u"🎮"_s;
        // A flag is a pair of regional indicators, four UTF-16 units in all. Cutting after the
        // first indicator would leave half a flag.
        QTest::newRow("flag") << u"🇧🇷 Brasil"_s << u"🇧🇷"_s;
        // An empty name has no first character, and "P" is used in its place.
        QTest::newRow("empty") << QString() << u"P"_s;
    }
    void serverIconInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(MobileServerIcon::initial(name), initial);
        MobileServerIcon icon(_phone, name, {});
        QVERIFY(!icon.showsPicture());
        QCOMPARE(icon.size(), QSize(48, 48));
    }

    void missionCard_data()
    {
        QTest::addColumn<bool>("completed");
        QTest::newRow("open") << false;
        QTest::newRow("completed") << true;
    }
    void missionCard()
    {
        QFETCH(bool, completed);
        int accepted = 0;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *card = new MobileMissionCard(_phone, u"Say hi"_s, u"Send a message"_s, completed, PGlyph::fill(59650),
                                           [&accepted] { ++accepted; });
        column->addWidget(card);
        window.resize(360, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A completed card has no accept button at all, so the pointer is null. The button checks
        // further down are therefore kept to the open card.
        QCOMPARE(card->acceptButton() != nullptr, !completed);
        QCOMPARE(card->tag()->text(), completed ? u"[missionDone]"_s : u"[missionProgressReward]"_s);
        QCOMPARE(card->tag()->tint(), completed ? MobileMissionCard::completedTint : MobileMissionCard::openTint);
        // Presses the card itself. An open card counts as accepted wherever this lands, while a
        // completed one must ignore it.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 20));
        QCOMPARE(accepted, completed ? 0 : 1);
        if (!completed) {
            QCOMPARE(card->acceptButton()->accessibleName(), u"[acceptMission]"_s);
            // The button runs the same callback, taking the count from 1 to 2. A count of 3 would
            // mean that one press had reached both the button and the card.
            QTest::mouseClick(card->acceptButton(), Qt::LeftButton);
            QCOMPARE(accepted, 2);
        }
    }

    void textTabs_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QList<bool>>("checked");
        QTest::newRow("first") << u"all"_s << QList<bool>{true, false};
        QTest::newRow("second") << u"done"_s << QList<bool>{false, true};
        // An unknown key leaves both tabs unchecked; there is no fallback to the first.
        QTest::newRow("no such tab") << u"later"_s << QList<bool>{false, false};
    }
    void textTabs()
    {
        QFETCH(QString, selected);
        QFETCH(QList<bool>, checked);
        QStringList chosen;
        MobileTextTabs tabs(_phone, {{u"all"_s, u"allMissions"_s}, {u"done"_s, u"completedMissions"_s}}, selected,
                            [&chosen](const QString &key) { chosen << key; });
        tabs.resize(360, tabs.height());
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QList<bool> found;
        for (QAbstractButton *button : tabs.buttons())
            found << button->isChecked();
        QCOMPARE(found, checked);
        QCOMPARE(tabs.buttons().at(1)->accessibleName(), u"[completedMissions]"_s);
        // The second tab is pressed in each case, also where it is already selected, and its key
        // must be reported exactly once.
        QTest::mouseClick(tabs.buttons().at(1), Qt::LeftButton);
        QCOMPARE(chosen, QStringList{u"done"_s});
        // The owner decides what is selected: a tap alone changes nothing.
        QCOMPARE(tabs.buttons().at(1)->isChecked(), checked.at(1));
    }

    void storeSkeleton_data()
    {
        QTest::addColumn<bool>("grid");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<qreal>("bannerHeight");
        QTest::newRow("grid") << true << 5 << 128.0;
        QTest::newRow("list") << false << 3 << 96.0;
    }
    void storeSkeleton()
    {
        QFETCH(bool, grid);
        QFETCH(int, blocks);
        QFETCH(qreal, bannerHeight);
        MobileStoreSkeleton skeleton(_phone, grid);
        QCOMPARE(skeleton.objectName(), u"store-skeleton"_s);
        // The blocks are worked out for a given width, here 336, so the skeleton does not have to
        // be shown or laid out first.
        const QList<QRectF> drawn = skeleton.blocks(336);
        QCOMPARE(drawn.size(), blocks);
        QCOMPARE(drawn.first().height(), bannerHeight);
        // Only the grid has blocks with a fixed shape to check: width over height is 0.78, so one
        // 156 wide would be 200 high.
        if (grid)
            QCOMPARE(drawn.at(2).width() / drawn.at(2).height(), 0.78);
        // Assistive technology gets a single node named as loading, with no children for the
        // separate blocks.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&skeleton);
        QCOMPARE(node->text(QAccessible::Name), u"[loading]"_s);
        QCOMPARE(node->childCount(), 0);
    }

    // The card art is found by its asset name; without the file the cards
    // draw their own stand-in instead of an error.
    void cardArtFallsBackGracefully()
    {
        const QString url = mobileCardArtUrl();
        QVERIFY(url.isEmpty() || url.startsWith(u"asset:assets/"));
        MobileArtHero hero(_phone, 128, new QLabel(u"Hero"_s));
        hero.resize(360, 128);
        hero.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hero));
        // With no file there is nothing to wait for, and the image must be absent at once. With
        // one, the picture may arrive later, so that check is retried.
        if (url.isEmpty())
            QVERIFY(!hero.art()->image());
        else
            QTRY_VERIFY(hero.art()->showsPicture());
        QVERIFY(!hero.grab().toImage().isNull());
    }
};

PLIMOR_UI_TEST_MAIN(MobileCardsTest)
#include "tst_mobile_cards.moc"
