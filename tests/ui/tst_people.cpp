/*
 * Checks the community side of the interface: filling placeholders in translated texts, flags and
 * language rows, the banner for waiting decisions, and the community panel. Qt Test runs a slot
 * once per row of the matching `_data` slot, and QFETCH reads the row's columns by name. The
 * widgets are built on a bare PlimorContext, without an application state behind them. The panel
 * tests start a task, inspect the open panel, then close it through its content and await the task
 * for the answer.
 */
#include "core/async/clock.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"
#include "ui/people/community_text.h"
#include "ui/people/language_option.h"
#include "ui/people/pending_decision_banner.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>

using namespace plimor;
using namespace Qt::StringLiterals;

class PeopleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void communityText_data()
    {
        QTest::addColumn<QString>("translated");
        QTest::addColumn<CommunityValues>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << u"{n} points"_s << CommunityValues{{u"n"_s, 1250}} << u"1250 points"_s;
        QTest::newRow("fraction") << u"{percent}%"_s << CommunityValues{{u"percent"_s, 12.5}} << u"12.5%"_s;
        QTest::newRow("missing value keeps its placeholder")
            << u"{name} raids with {n}"_s << CommunityValues{{u"name"_s, u"Ana"_s}} << u"Ana raids with {n}"_s;
        QTest::newRow("same placeholder twice") << u"{n} of {n}"_s << CommunityValues{{u"n"_s, 3}} << u"3 of 3"_s;
        // The value put in for {name} is itself "{n}", and it has to survive. Replacing one name
        // after the other over the whole text would turn it into "40 raids with 40".
        QTest::newRow("inserted placeholder is not filled")
            << u"{name} raids with {n}"_s << CommunityValues{{u"name"_s, u"{n}"_s}, {u"n"_s, 40}}
            << u"{n} raids with 40"_s;
        // The same values listed the other way round must give the same text, so the result can't
        // hang on which value is handled first.
        QTest::newRow("inserted placeholder, other order")
            << u"{name} raids with {n}"_s << CommunityValues{{u"n"_s, 40}, {u"name"_s, u"{n}"_s}}
            << u"{n} raids with 40"_s;
        // Inserted text is not scanned again. Filling "{name}{name}" repeatedly would double the
        // text on each pass and not come to an end.
        QTest::newRow("value naming itself")
            << u"{name}"_s << CommunityValues{{u"name"_s, u"{name}{name}"_s}} << u"{name}{name}"_s;
        // With n = 7 the inner {n} is filled although an open brace stands before it, giving
        // "{a7}". The last "{n" has no closing brace and stays as written.
        QTest::newRow("stray braces") << u"{a{n}} {n"_s << CommunityValues{{u"n"_s, 7}} << u"{a7} {n"_s;
        QTest::newRow("empty braces") << u"{} {n}"_s << CommunityValues{{u"n"_s, 1}} << u"{} 1"_s;
        QTest::newRow("no values") << u"{time} ago"_s << CommunityValues{} << u"{time} ago"_s;
    }

    void communityText()
    {
        QFETCH(QString, translated);
        QFETCH(CommunityValues, values);
        QFETCH(QString, expected);
        // The lookup stands in for the translation tables: it gives the row's template for one key
        // and echoes other keys back.
        PlimorContext context(nullptr, [&](const QString &key) { return key == u"liveRaidGoing" ? translated : key; });
        // The namespace is spelled out because this slot has the same name and would hide the free
        // function.
        QCOMPARE(plimor::communityText(context, u"liveRaidGoing"_s, values), expected);
    }

    void flags_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        // Language and country codes often differ, as in ja and jp or zh-Hans and cn, so the pairs
        // are written out instead of being derived.
        for (const auto &[language, country] :
             {std::pair(u"en"_s, u"us"_s), std::pair(u"pt"_s, u"br"_s), std::pair(u"ja"_s, u"jp"_s),
              std::pair(u"es"_s, u"es"_s), std::pair(u"zh-Hans"_s, u"cn"_s), std::pair(u"vi"_s, u"vn"_s),
              std::pair(u"tl"_s, u"ph"_s), std::pair(u"ko"_s, u"kr"_s)})
            QTest::addRow("%s", qPrintable(language)) << language << country;
        // Languages outside the table show the globe.
        for (const QString &language : {u"zh-Hant"_s, u"fil"_s, u"EN"_s, u"auto"_s, QString()})
            QTest::addRow("globe %s", qPrintable(language)) << language << QString();
    }

    void flags()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        // A language without a flag yields an empty optional. value_or turns that into the empty
        // country of the globe rows, so one comparison serves both kinds.
        QCOMPARE(flagCountryOf(language).value_or(QString()), country);
        if (!country.isEmpty()) {
            // The last argument is the scale: at 2 the image has twice the flag's width and height
            // in pixels.
            const QImage flag = flagPicture(country, LanguageOption::flagSize, 2).toImage();
            QCOMPARE(flag.size(), LanguageOption::flagSize * 2);
            QCOMPARE(qAlpha(flag.pixel(flag.width() / 2, flag.height() / 2)), 255);
            // The rounded corner leaves the very corner clear.
            QVERIFY(qAlpha(flag.pixel(0, 0)) < 128);
        }
        // Every row draws, flag or globe, without a failure.
        PlimorContext context;
        LanguageOption option(context, language, u"Name"_s);
        option.resize(200, 30);
        QVERIFY(!option.grab().isNull());
    }

    void unknownFlagsAreNotDrawn_data()
    {
        QTest::addColumn<QString>("country");
        QTest::newRow("no picture") << u"zz"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("path") << u"../l10n/app_en"_s;
        // "us" has a picture in flags(), so this row shows that the lookup minds the case of the
        // code.
        QTest::newRow("upper case") << u"US"_s;
    }

    void unknownFlagsAreNotDrawn()
    {
        QFETCH(QString, country);
        QVERIFY(flagPicture(country, LanguageOption::flagSize, 1).isNull());
    }

    void languageOptionReadsAsItsName()
    {
        PlimorContext context;
        LanguageOption option(context, u"zh-Hans"_s, u"简体中文"_s);
        QCOMPARE(option.accessibleName(), u"简体中文"_s);
        // Plain text keeps a language name from being read as rich text if it holds markup.
        QCOMPARE(option.nameLabel()->textFormat(), Qt::PlainText);
        // The flag is painted, not a child that a screen reader would visit.
        QCOMPARE(option.findChildren<QWidget *>(), (QList<QWidget *>{option.nameLabel()}));
    }

    void languageListRows()
    {
        PlimorContext context;
        // The model is declared before the list, so it is destroyed after the view that reads from
        // it.
        QStandardItemModel model;
        for (const auto &[code, name] : {std::pair(u"auto"_s, u"Automatic"_s), std::pair(u"en"_s, u"English"_s),
                                         std::pair(u"pt"_s, u"Português"_s), std::pair(u"ja"_s, u"日本語"_s),
                                         std::pair(u"zh-Hans"_s, u"简体中文"_s), std::pair(u"fil"_s, u"Filipino"_s)}) {
            auto *item = new QStandardItem(name);
            // The display role holds the name, and the language code travels beside it under
            // Qt::UserRole for the delegate.
            item->setData(code, Qt::UserRole);
            model.appendRow(item);
        }
        QListView list;
        list.setModel(&model);
        // A view doesn't take ownership of its delegate, so the list is passed as parent to have
        // it deleted.
        list.setItemDelegate(new LanguageOptionDelegate(context, &list));
        list.resize(240, 260);
        const QSize row = list.itemDelegate()->sizeHint(QStyleOptionViewItem(), model.index(0, 0));
        QVERIFY(row.height() >= LanguageOption::flagSize.width());
        const QPixmap picture = list.grab();
        QVERIFY(!picture.isNull());
        // A picture is written only when this variable names a folder; an ordinary run leaves no
        // files behind.
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            QDir().mkpath(snapshots);
            QVERIFY(picture.save(QDir(snapshots).filePath(u"people-language-rows.png"_s)));
        }
    }

    void bannerTaps()
    {
        PlimorContext context;
        int taps = 0;
        PendingDecisionBanner banner(context, u"2 decisions wait for you"_s, [&] { ++taps; });
        banner.resize(320, banner.heightForWidth(320));
        QVERIFY(banner.height() >= PendingDecisionBanner::minimumHeight);
        // Two pixels from the corner, so the click shows that the edge of the strip answers too,
        // not just its text.
        QTest::mouseClick(&banner, Qt::LeftButton, {}, banner.rect().topLeft() + QPoint(2, 2));
        QCOMPARE(taps, 1);
        QTest::keyClick(&banner, Qt::Key_Space);
        QCOMPARE(taps, 2);
        // A press that leaves the strip before its release is no tap.
        QTest::mousePress(&banner, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(&banner, Qt::LeftButton, {}, QPoint(-5, 5));
        QCOMPARE(taps, 2);
    }

    void bannerIsAnAlertThatSpeaksItsMessage()
    {
        PlimorContext context;
        int taps = 0;
        PendingDecisionBanner banner(context, u"<b>1</b> decision"_s, [&] { ++taps; });
        // The interface is fetched once and kept, so the later check proves that setMessage()
        // changes the name a screen reader already holds.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&banner);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::AlertMessage);
        QCOMPARE(accessible->text(QAccessible::Name), u"<b>1</b> decision"_s);
        banner.setMessage(u"3 decisions"_s);
        QCOMPARE(accessible->text(QAccessible::Name), u"3 decisions"_s);
        // Pressing through accessibility has to reach the same callback as a mouse click or a key.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(taps, 1);
    }
    // In a window 700 high, a control at 600 leaves space over it, while one at 10 does not.
    void communityPanelOpensAboveItsControlUnlessThereIsNoRoom_data()
    {
        QTest::addColumn<int>("controlTop");
        QTest::addColumn<bool>("above");
        QTest::newRow("room above") << 600 << true;
        QTest::newRow("near the top") << 10 << false;
    }

    void communityPanelOpensAboveItsControlUnlessThereIsNoRoom()
    {
        QFETCH(int, controlTop);
        QFETCH(bool, above);
        ManualClock clock;
        ScopedClock scope(clock);
        PlimorContext context;
        // Without animations the card can be measured right after the call, with no clock to move
        // forward.
        context.setAnimationsDisabled(true);
        QWidget window;
        window.resize(1000, 700);
        auto *control = new QPushButton(&window);
        control->setGeometry(100, controlTop, 80, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<QWidget> content;
        auto task = showCommunityPanel(
            control, &context,
            [&](PlimorContext &) {
                auto *tall = new QWidget;
                // At 2000 high the content can't fit the 700 window, which forces the card to its
                // height limit and makes it scroll.
                tall->setMinimumSize(200, 2000);
                content = tall;
                return tall;
            },
            u"Threads"_s);
        auto *card = window.findChild<CommunityPanelCard *>();
        QVERIFY(card);
        QCOMPARE(card->findChild<QLabel *>(u"community-panel-title"_s)->text(), u"Threads"_s);
        // The card's position is mapped to the window because controlTop is given in window
        // coordinates.
        const QRect shown(card->mapTo(&window, QPoint(0, 0)), card->size());
        QCOMPARE(shown.bottom() < controlTop, above);
        // Content taller than the window scrolls inside the card.
        QVERIFY(card->height() <= qFloor(700 * CommunityPanelCard::maxHeightShare));
        QVERIFY(card->width() <= CommunityPanelCard::maxWidth);
        QVERIFY(card->findChild<QScrollArea *>()->verticalScrollBar()->maximum() > 0);
        // The panel is closed from its content, and the value handed over here becomes the result
        // of the task awaited below.
        closeCommunityPanel(content, 7);
        QCOMPARE(plimor::test::await(std::move(task)), QVariant(7));
    }

    // At 420 wide the same call must open a sheet and no card, yet closing it and getting the
    // answer work as before.
    void narrowCommunityPanelIsASheet()
    {
        ManualClock clock;
        ScopedClock scope(clock);
        PlimorContext context;
        context.setAnimationsDisabled(true);
        QWidget window;
        window.resize(420, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<QWidget> content;
        auto task = showCommunityPanel(
            &window, &context,
            [&](PlimorContext &) {
                content = new QLabel(u"poll"_s);
                return content.data();
            },
            u"New poll"_s);
        // The builder has to run before showCommunityPanel() returns, since the content is used at
        // once.
        QVERIFY(content);
        QVERIFY(!window.findChild<CommunityPanelCard *>());
        QVERIFY(MobileSheetRoute::of(content));
        closeCommunityPanel(content, u"saved"_s);
        QCOMPARE(plimor::test::await(std::move(task)), QVariant(u"saved"_s));
    }
};

// The class with Q_OBJECT lives in a source file, so moc's output has to be included below for the
// test to link.
PLIMOR_UI_TEST_MAIN(PeopleTest)

#include "tst_people.moc"
