// The small controls of the phone layout: grouped rows and their dividers,
// the search field's two forms, counts, marks and tags, the accessible radio
// and compact button, the press feedback and the page transition.
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_page_transitions.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

using namespace plimor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Each test builds one phone control directly against a theme context and checks its sizes, texts,
// colours and accessible node, or drives it with synthetic taps and drags. Slots ending in _data
// fill a table, and QtTest runs the slot of the same name once per row, with init() and cleanup()
// around each run. The two contexts and the manual clock are shared by all tests. Motion moves
// forward where a test advances that clock, so a test can stop at an exact moment of an animation.
class MobileKitTest : public QObject {
    Q_OBJECT

    PlimorContext _dark{nullptr, {}, &plimorTheme(Brightness::dark, u"en"_s, true)};
    // Colour checks that depend on a light surface use this one; the other tests use the dark
    // context or, for the thought bubble, build their own.
    PlimorContext _light{nullptr, {}, &plimorTheme(Brightness::light, u"en"_s, true)};
    ManualClock _clock;
    // Declared after _clock, so it is destroyed before the clock it refers to. The clock is the
    // same object for every row, while this scope is made anew for each.
    std::unique_ptr<ScopedClock> _scope;

private Q_SLOTS:
    void init()
    {
        // Two tests switch animations on for their own rows. Setting the flag again here keeps
        // that from leaking into the next row, because the contexts live as long as the whole test
        // object.
        _dark.setAnimationsDisabled(true);
        _light.setAnimationsDisabled(true);
        // The scope has to exist before a test builds its control, so that the control's timers
        // run on _clock rather than on real time.
        _scope = std::make_unique<ScopedClock>(_clock);
    }
    void cleanup() { _scope.reset(); }

    void groupDividersSitBetweenRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("dividers");
        QTest::newRow("one row") << 1 << QStringList{};
        // N rows have N - 1 dividers, numbered from 1: three rows give 1 and 2, and a single row
        // gives none, so there is no line above the first row or below the last.
        QTest::newRow("three rows") << 3 << QStringList{u"mobile-group-divider-1"_s, u"mobile-group-divider-2"_s};
    }
    void groupDividersSitBetweenRows()
    {
        QFETCH(int, rows);
        QFETCH(QStringList, dividers);
        QList<QWidget *> children;
        for (int i = 0; i < rows; ++i)
            children << new MobileGroupRow(_dark, u"Row %1"_s.arg(i), {});
        MobileGroup group(_dark, children, u"Account"_s);
        QStringList found;
        for (QWidget *child : group.findChildren<QWidget *>())
            if (child->objectName().startsWith(u"mobile-group-divider-"))
                found << child->objectName();
        // Sorting makes the result independent of the order in the widget tree. It sorts as text,
        // so with eleven rows or more "divider-10" would come before "divider-2", and the expected
        // list would have to follow that order.
        found.sort();
        QCOMPARE(found, dividers);
    }

    void groupRowTrailingAndTaps_data()
    {
        QTest::addColumn<bool>("tappable");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("chevron");
        QTest::addColumn<int>("minHeight");
        QTest::newRow("tappable") << true << QString() << true << 56;
        QTest::newRow("not tappable") << false << QString() << false << 56;
        // A subtitle raises the least height from 56 to 64. The chevron column follows the tap
        // action, not the subtitle.
        QTest::newRow("with subtitle") << true << u"Two lines"_s << true << 64;
    }
    void groupRowTrailingAndTaps()
    {
        QFETCH(bool, tappable);
        QFETCH(QString, subtitle);
        QFETCH(bool, chevron);
        QFETCH(int, minHeight);
        int taps = 0;
        MobileGroupRow::Options options;
        options.subtitle = subtitle;
        options.icon = PGlyph::line(59650);
        if (tappable)
            options.onTap = [&taps] { ++taps; };
        QWidget window;
        // With QLabel's default format this title would be drawn in bold. The format check at the
        // end of the test demands that the tags appear as typed.
        auto *row = new MobileGroupRow(_dark, u"<b>Notifications</b>"_s, options, &window);
        // No layout manages the row, so it gets its own size hint here. That makes the height
        // check below a check of the hint as well.
        row->resize(360, row->sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(row->trailing() != nullptr, chevron);
        QVERIFY(row->height() >= minHeight);
        QVERIFY(row->minimumSizeHint().height() >= minHeight);
        // The point lies well left of the trailing edge of the 360 px row, so this tests a tap on
        // the row itself. Without an action the click must pass without effect, which is why the
        // count is then 0.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
        QCOMPARE(taps, tappable ? 1 : 0);
        auto *title = row->findChild<QLabel *>(u"mobile-group-row-title"_s);
        QVERIFY(title);
        QCOMPARE(title->textFormat(), Qt::PlainText);
    }

    void aGivenTrailingViewReplacesTheChevron()
    {
        MobileGroupRow::Options options;
        // With an action the row would show a chevron, as the table above requires, so the given
        // label has to win over it and not merely fill an empty place.
        options.onTap = [] {};
        options.trailing = new QLabel(u"On"_s);
        MobileGroupRow row(_dark, u"Sounds"_s, options);
        QCOMPARE(row.trailing(), options.trailing);
    }

    void searchFieldPadding_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("padding");
        QTest::newRow("40") << 40.0 << 8;
        // The padding does not grow evenly with the height: it is 8 at 40, already 12 at 44 and
        // still 12 at 48.
        QTest::newRow("44") << 44.0 << 12;
        QTest::newRow("48") << 48.0 << 12;
    }
    void searchFieldPadding()
    {
        QFETCH(qreal, height);
        QFETCH(int, padding);
        QStringList changes;
        MobileSearchField::Options options;
        options.height = height;
        options.onChanged = [&changes](const QString &text) { changes << text; };
        MobileSearchField field(_dark, u"Search"_s, options);
        QCOMPARE(field.contentPadding(), padding);
        QCOMPARE(field.height(), int(height));
        QVERIFY(field.lineEdit());
        QCOMPARE(field.lineEdit()->placeholderText(), u"Search"_s);
        // QLineEdit emits textChanged but not textEdited for setText(), so onChanged has to follow
        // changes made by code as well as typing. One call must give exactly one report.
        field.lineEdit()->setText(u"pl"_s);
        QCOMPARE(changes, QStringList{u"pl"_s});
    }

    void readOnlySearchFieldIsAButton()
    {
        int taps = 0;
        MobileSearchField::Options options;
        options.readOnly = true;
        options.onTap = [&taps] { ++taps; };
        QWidget window;
        auto *field = new MobileSearchField(_dark, u"Search servers"_s, options, &window);
        field->resize(300, 44);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The read-only form has no line edit at all, so callers of lineEdit() must expect null
        // here. A button takes its place, and the placeholder text becomes that button's
        // accessible name.
        QVERIFY(!field->lineEdit());
        auto *button = field->findChild<QAbstractButton *>(u"mobile-search-button"_s);
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), u"Search servers"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(taps, 1);
    }

    void badgeCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << u"0"_s;
        QTest::newRow("99") << 99 << u"99"_s;
        // 99 is the last count shown in full; from 100 on the text stays "99+", whatever the
        // number.
        QTest::newRow("100") << 100 << u"99+"_s;
        QTest::newRow("12345") << 12345 << u"99+"_s;
    }
    void badgeCount()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        MobileBadge badge(_dark, count);
        QCOMPARE(badge.text(), text);
        QCOMPARE(badge.borderColor(), _dark.surfaces().base);
    }

    void compactButtonAccessibility_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("coloured");
        // This row has a colour but no action, which shows the order of choice: disabled comes
        // first, then the given colour, then the theme's icon colour.
        QTest::newRow("without action") << false << true;
        QTest::newRow("with action and colour") << true << true;
        QTest::newRow("with action") << true << false;
    }
    void compactButtonAccessibility()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, coloured);
        const QColor tint(0xFF, 0xF0, 0xA0);
        std::optional<QColor> colour;
        if (coloured)
            colour = tint;
        MobileCompactButton button(_light, PGlyph::fill(59662), u"Accept mission"_s,
                                   enabled ? PControl::Action([] {}) : PControl::Action(), 40, false, colour);
        // Qt keeps ownership of the returned interface, so the test must not delete it.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::Button);
        QCOMPARE(node->text(QAccessible::Name), u"Accept mission"_s);
        // The state flags are bit-fields of an integer type; the cast gives QCOMPARE the same type
        // on both sides.
        QCOMPARE(bool(node->state().disabled), !enabled);
        // No children means a screen reader meets one node, without a separate stop for the icon.
        QCOMPARE(node->childCount(), 0);
        QCOMPARE(button.toolTip(), u"Accept mission"_s);
        QCOMPARE(button.size(), QSize(40, 40));
        if (!enabled)
            QCOMPARE(button.iconColor(), _light.colors().onSurfaceVariant);
        else if (coloured)
            QCOMPARE(button.iconColor(), mobileColorInk(_light, tint));
        else
            QCOMPARE(button.iconColor(), _light.theme().iconColor);
    }

    void radioIsOneRadioNode_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("not selected") << false;
    }
    // The radio must report itself as checkable in both states, while checked follows the
    // selection. It takes neither mouse nor focus itself, so whoever places it has to provide the
    // action around it.
    void radioIsOneRadioNode()
    {
        QFETCH(bool, selected);
        MobileRadio radio(_dark, selected, u"Português"_s);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&radio);
        QVERIFY(node);
        QCOMPARE(node->role(), QAccessible::RadioButton);
        QCOMPARE(node->text(QAccessible::Name), u"Português"_s);
        QCOMPARE(bool(node->state().checked), selected);
        QVERIFY(node->state().checkable);
        QCOMPARE(node->childCount(), 0);
        QCOMPARE(radio.sizeHint(), QSize(48, 48));
        // The row around it takes the tap.
        QVERIFY(radio.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(radio.focusPolicy(), Qt::NoFocus);
    }

    void colourTagInk_data()
    {
        QTest::addColumn<bool>("onArt");
        QTest::newRow("on a light card") << false;
        QTest::newRow("on art") << true;
    }
    void colourTagInk()
    {
        QFETCH(bool, onArt);
        const QColor pale(0xEF, 0xFF, 0x91);
        MobileColorTag tag(_light, u"Reward"_s, pale, std::nullopt, onArt);
        // On art the tag brings its own black background, so the pale colour is used as it is and
        // the card's colour plays no part.
        if (onArt) {
            QCOMPARE(tag.background(), QColor(Qt::black));
            QCOMPARE(tag.ink(), pale);
            return;
        }
        // The tint is laid over the card at 16 percent and flattened. For instance, over a white
        // card its blue channel would be 0.16 * 145 + 0.84 * 255, about 237. The result must be
        // opaque, because the contrast check below compares two plain colours.
        QCOMPARE(tag.background(), alphaBlend(withOpacity(pale, 0.16), _light.surfaces().card));
        QCOMPARE(tag.background().alpha(), 255);
        QCOMPARE(tag.ink(), tagInk(_light, pale));
        // Darkened until it reads on the chip.
        QVERIFY(relativeLuminance(tag.ink()) < relativeLuminance(pale));
        QVERIFY(contrastRatio(tag.ink(), tag.background()) >= 4.5);
    }

    void mobileColorInkKeepsReadableTints()
    {
        const QColor dark(0x20, 0x30, 0x90);
        // A tint that already reads on the card comes back exactly as given; the pale one on the
        // next line has to be changed until it reaches the ratio.
        QCOMPARE(mobileColorInk(_light, dark), dark);
        QVERIFY(contrastRatio(mobileColorInk(_light, QColor(0xEF, 0xFF, 0x91)), _light.surfaces().card) >= 4.5);
    }

    void pressableScales_data()
    {
        QTest::addColumn<bool>("animations");
        QTest::newRow("animations on") << true;
        QTest::newRow("animations off") << false;
    }
    void pressableScales()
    {
        QFETCH(bool, animations);
        _dark.setAnimationsDisabled(!animations);
        int taps = 0;
        QWidget window;
        auto *pressable = new MobilePressable(
            _dark, new QLabel(u"Play"_s), [&taps] { ++taps; }, 12, {}, &window);
        pressable->resize(120, 48);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mousePress(pressable, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(pressable->pressed());
        // The press takes 120 ms in all, stepped as 50 + 70. After 50 ms the scale must be
        // strictly between 1 and pressedScale; after the rest it must have arrived. With
        // animations off the scale stays at 1 throughout, though pressed() still changes.
        _clock.advance(50ms);
        if (animations)
            QVERIFY(pressable->scale() < 1 && pressable->scale() > MobilePressable::pressedScale);
        _clock.advance(70ms);
        QCOMPARE(pressable->scale(), animations ? MobilePressable::pressedScale : 1.0);
        QTest::mouseRelease(pressable, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!pressable->pressed());
        _clock.advance(120ms);
        QCOMPARE(pressable->scale(), 1.0);
        QCOMPARE(taps, 1);
        // An animation that has landed must stop its timer, or an idle control would keep waking
        // the clock.
        QCOMPARE(_clock.pendingTimers(), 0);
    }

    void pageTransition_data()
    {
        QTest::addColumn<bool>("animations");
        QTest::newRow("animations on") << true;
        QTest::newRow("animations off") << false;
    }
    void pageTransition()
    {
        QFETCH(bool, animations);
        _dark.setAnimationsDisabled(!animations);
        QWidget host;
        host.resize(360, 640);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *page = new QLabel(u"Page"_s);
        // The return value depends on the flag: the page itself with animations off, or a
        // MobilePageTransition that moves the page with animations on. Callers have to work with
        // the returned widget, not assume it is the page.
        QWidget *shown = MobilePageTransitionsBuilder::buildTransitions(_dark, &host, page);
        if (!animations) {
            QCOMPARE(shown, page);
            QCOMPARE(page->geometry(), host.rect());
            QCOMPARE(_clock.pendingTimers(), 0);
            return;
        }
        auto *transition = qobject_cast<MobilePageTransition *>(shown);
        QVERIFY(transition);
        // No clock time has passed yet, so the page must still be to the right of its place.
        QVERIFY(page->x() > 0);
        _clock.advance(MobilePageTransitionsBuilder::transitionDuration);
        QCOMPARE(page->x(), 0);
        // A drag from the left edge past a third of the width goes back.
        QSignalSpy popped(transition, &MobilePageTransition::poppedBack);
        // The drag covers 200 - 5 = 195 px of a 360 px host, past the third at 120 px. The stop at
        // 100 is still short of it, at 95 px.
        QTest::mousePress(transition, Qt::LeftButton, {}, QPoint(5, 300));
        QTest::mouseMove(transition, QPoint(100, 300));
        QTest::mouseMove(transition, QPoint(200, 300));
        QTest::mouseRelease(transition, Qt::LeftButton, {}, QPoint(200, 300));
        // A full duration passes before the count, so the signal is seen whether it comes at the
        // release or at the end of the motion.
        _clock.advance(MobilePageTransitionsBuilder::transitionDuration);
        QCOMPARE(popped.count(), 1);
    }

    void thoughtBubbleFallsBackToThePrompt()
    {
        // The shared contexts have no translator. This one translates a single key and returns any
        // other unchanged, so a wrong key would show up as raw text in the comparison.
        PlimorContext context(
            nullptr, [](const QString &key) { return key == u"gameItemPrompt" ? u"Playing?"_s : key; },
            &plimorTheme(Brightness::dark, u"en"_s, true));
        MobileThoughtBubble empty(context, {}, [] {});
        QCOMPARE(empty.shownText(), u"Playing?"_s);
        MobileThoughtBubble given(context, u"<i>Chess</i>"_s, [] {});
        QCOMPARE(given.shownText(), u"<i>Chess</i>"_s);
        // The dots stand left of the bubble, inside the view.
        QVERIFY(given.bubbleRect().left() >= MobileThoughtBubble::dotsGutter);
    }
};

// The moc include below has to stay after the class, because a Q_OBJECT class in a source file
// needs its generated code compiled along with it.
PLIMOR_UI_TEST_MAIN(MobileKitTest)
#include "tst_mobile_kit.moc"
