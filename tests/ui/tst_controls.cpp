/*
 * Drives the kit's controls as live widgets: a test builds a control from a shared theme context,
 * usually shows it in a small window, sends it mouse, key or hover events, and then reads its
 * state or its painted pixels. The context is put back to the same theme before each run, since
 * tests switch between dark, light, desktop and phone looks while controls exist. Where work is
 * asynchronous, such as a dialog or a busy button, the test holds the far end itself and settles
 * it at a chosen moment. State that changes at once is compared directly, while state that arrives
 * through the event loop or an animation is polled with the QTRY macros.
 */
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/motion/micro_motion.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/p_tip.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// One point, the widget's centre, is given in widget, window and screen coordinates, as
// QEnterEvent expects. sendEvent delivers before it returns, so a test can check the hover state
// on its next line without moving the real pointer.
void enter(QWidget *widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QEnterEvent event(centre, widget->mapTo(widget->window(), centre), widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
}

// The counterpart of enter(). A leave event carries no position, so a plain QEvent is enough.
void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// A window of a given width holding one control.
struct Window {
    // Adding the control to this widget's layout makes the widget its parent. A control handed in
    // must therefore be made with new, and it is deleted when the Window goes out of scope.
    QWidget window;
    explicit Window(QWidget *control, int width = 1000)
    {
        // The stretch takes the spare height, so the control stays at the top near its natural
        // height instead of filling the 400 pixels. Waiting for exposure matters because focus,
        // pointer and painting checks need a window that is really on screen.
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(control);
        layout->addStretch();
        window.resize(width, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// The font files the process has mapped: a face that text falls back to is
// mapped once it is first loaded.
QSet<QString> mappedFontFiles()
{
    // Linux lists the mappings of the running process here, one to a line, with the path of a
    // mapped file at the end.
    QFile maps(u"/proc/self/maps"_qs);
    maps.open(QIODevice::ReadOnly);
    QSet<QString> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // For a line without a slash indexOf gives -1 and the text taken here is no path, so the
        // next condition asks for the slash again. One font file can take several mappings; the
        // set keeps it once.
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && (path.endsWith(u".ttf"_qs) || path.endsWith(u".otf"_qs) || path.endsWith(u".ttc"_qs)))
            files.insert(path);
    }
    return files;
}

// A key missing from the table comes back unchanged. Tests rely on this to use a whole sentence as
// a label key and see that sentence drawn.
QString translate(const QString &key)
{
    static const QHash<QString, QString> texts{
        {u"save"_qs, u"Save"_qs}, {u"close"_qs, u"Close"_qs}, {u"on"_qs, u"On"_qs}, {u"off"_qs, u"Off"_qs}};
    return texts.value(key, key);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in order of declaration. A
// slot whose name ends in _data fills a table first, and its namesake then runs once for each row.
class ControlsTest : public QObject {
    Q_OBJECT

    PlimorContext _context{nullptr, translate};

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Without it a
    // light or phone theme, or the disabled animations, would leak from one test into the next.
    void init()
    {
        _context.setTheme(plimorTheme(Brightness::dark, u"en"_qs, false));
        _context.setAnimationsDisabled(false);
    }

    void aPromptReleasesOnlyTheTextsItTook()
    {
        // The text a prompt starts from is shared with its other holders, as
        // a message being edited shares its text with the history. Released
        // once too often, it is freed while they still read it.
        PlimorContext context(nullptr, [](const QString &key) { return key; });
        // The dialog is asked for from the page, but its route is looked up on the frame around
        // it. The frame is shown first so that the dialog opens over a visible window.
        QWidget frame;
        frame.resize(800, 600);
        auto *page = new QWidget(&frame);
        page->setGeometry(0, 0, 800, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        // The text is built at run time so that it lives in a counted heap buffer. A _s literal
        // points at static data, and isDetached() would say nothing about who shares it.
        QString initial = QString::fromUtf8("The new vise is bolted down");
        const QString holder = initial;
        auto task = prompt(page, &context, u"edit"_s, initial, nullptr, 4);
        QCoreApplication::processEvents();
        DialogRoute *route = DialogRoute::current(&frame);
        QVERIFY(route);
        // Closing the route with a text is what the user's confirmation would do: that text
        // becomes the result of the awaited task.
        route->close(u"The new vise is bolted to the bench"_s);
        QCOMPARE(plimor::test::await(std::move(task)),
                 std::optional<QString>(u"The new vise is bolted to the bench"_s));
        // `initial` and `holder` still share the text, and only they do.
        QVERIFY(!holder.isDetached());
        // Two strings share the buffer before this line, so one is left after it and holder counts
        // as detached. A reference still kept by the prompt would make the next check fail, and
        // one released too often would already have failed the check above.
        initial.clear();
        QVERIFY(holder.isDetached());
        QCOMPARE(holder, u"The new vise is bolted down"_s);
    }

    // A dialog's content that grows after it opened (a record that loads)
    // gets the room it needs, rather than being squeezed into the first size.
    void aDialogPageThatGrowsIsPlacedAgain()
    {
        PlimorContext context(nullptr, [](const QString &key) { return key; });
        QWidget frame;
        frame.resize(800, 600);
        auto *page = new QWidget(&frame);
        page->setGeometry(0, 0, 800, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        // The builder runs inside plimorDialog and passes its layout out through this pointer, so
        // that the test can add to the content later. As a QPointer it reads null if the layout is
        // gone.
        QPointer<QVBoxLayout> column;
        auto task = plimorDialog(page, &context, [&column](DialogRoute &) {
            auto *content = new QWidget;
            column = new QVBoxLayout(content);
            auto *first = new QWidget;
            first->setFixedSize(300, 100);
            column->addWidget(first);
            return content;
        });
        QCoreApplication::processEvents();
        DialogRoute *route = DialogRoute::current(&frame);
        QVERIFY(route && column);
        QWidget *content = column->parentWidget();
        // The height with the first block alone is the base. The second block is 200 high and the
        // layout may add spacing between the two, so the content has to grow by 200 or more, not
        // by exactly 200.
        const int before = content->height();
        auto *loaded = new QWidget;
        loaded->setFixedSize(300, 200);
        column->addWidget(loaded);
        // A layout handles an added widget through a posted event, so the new size shows only
        // after the event loop has run.
        QTRY_VERIFY(content->height() >= before + 200);
        QCOMPARE(loaded->height(), 200);
        route->close();
        plimor::test::await(std::move(task));
    }

    // The same action is reached by mouse, Space and Return, and the counter goes up by one each
    // time. The focus ring is tracked apart from focus itself: it comes with Tab and keys and goes
    // with a click, while the button keeps the focus.
    void buttonActivatesByClickAndKeyboard()
    {
        int presses = 0;
        auto *button = new PButton(_context, u"save"_qs, [&presses] { ++presses; });
        Window window(button);
        QCOMPARE(button->accessibleName(), u"Save"_qs);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(presses, 2);
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(presses, 3);
        QVERIFY(button->property("plimorKeyboardFocus").toBool());
        // A click on the focused control takes the ring away.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 4);
        QVERIFY(button->hasFocus());
        QVERIFY(!button->property("plimorKeyboardFocus").toBool());
    }

    // A button made without an action disables itself. Enter events still reach a disabled widget,
    // so the motion records the hover, but its targets stay at scale 1.0 and no turn.
    void buttonWithoutActionIsDisabledAndStaysAtRest()
    {
        auto *button = new PButton(_context, u"save"_qs);
        Window window(button);
        QVERIFY(!button->isEnabled());
        // The spy listens to the button's own clicked signal, because there is no action here
        // whose calls could be counted.
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(clicks.count(), 0);
        enter(button);
        QVERIFY(button->motion()->hovered());
        QCOMPARE(button->motion()->targetScale(), 1.0);
        QCOMPARE(button->motion()->targetTurns(), 0.0);
        // Given an action under the pointer, it grows at once.
        button->setOnPressed([] {});
        QCOMPARE(button->motion()->targetScale(), MicroMotion::hoverScale);
    }

    // A press whose work is still on its way: the button takes no second
    // press and looks exactly as a disabled one until the work fails, then
    // it is as it was before the press.
    void busyButtonTakesOnePressUntilItsActionSettles()
    {
        int presses = 0;
        // The action waits on this object, which the test settles by hand. The button therefore
        // stays busy for as long as the checks need.
        Completion<void> answer;
        auto *busy = new PButton(_context, u"save"_qs);
        busy->setOnPressedAsync([&presses, &answer]() -> QCoro::Task<> {
            ++presses;
            co_await answer;
        });
        auto *disabled = new PButton(_context, u"save"_qs);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->addWidget(busy);
        layout->addWidget(disabled);
        Window window(column);
        // The two buttons are compared as images further down, which means something only if they
        // have the same size.
        QCOMPARE(busy->size(), disabled->size());
        // Taken before the first press, this is the look the button has to return to after the
        // action fails.
        const QImage atRest = busy->grab().toImage();
        QSignalSpy changes(busy, &PButton::busyChanged);

        QTest::mouseClick(busy, Qt::LeftButton);
        QCOMPARE(presses, 1);
        QVERIFY(busy->busy());
        QVERIFY(!busy->isEnabled());
        QCOMPARE(busy->text(), u"Save"_qs);
        // A second press is tried by mouse, by click(), and by Return after an owner's
        // setEnabled(true). The count stays at 1 through all of them.
        QTest::mouseClick(busy, Qt::LeftButton);
        busy->click();
        // An owner that enables it by its input does not make it pressable.
        busy->setEnabled(true);
        QVERIFY(!busy->isEnabled());
        QTest::keyClick(busy, Qt::Key_Return);
        QCOMPARE(presses, 1);
        QCOMPARE(busy->grab().toImage(), disabled->grab().toImage());

        // The checks follow directly, so the waiting action resumes and the button settles before
        // setError returns. A failure ends the busy state just as success does.
        answer.setError(std::make_exception_ptr(std::runtime_error("refused")));
        QVERIFY(!busy->busy());
        QVERIFY(busy->isEnabled());
        // One change on going busy and one on settling make two. The refused presses in between
        // added none.
        QCOMPARE(changes.count(), 2);
        // The click left the pointer state on the button, so it has to leave before the resting
        // look can come back. The comparison is repeated because the motion takes time to run out.
        leave(busy);
        QTRY_COMPARE(busy->grab().toImage(), atRest);
        // A settled completion would let the next action finish at once. The closure holds answer
        // by reference, so the second press waits on this fresh one.
        answer = Completion<void>();
        QTest::mouseClick(busy, Qt::LeftButton);
        QCOMPARE(presses, 2);
        answer.setDone();
        QVERIFY(!busy->busy());
    }

    // The action may close what holds the button: it settles without it.
    void busyButtonMayGoBeforeItsActionSettles()
    {
        Completion<void> answer;
        bool settled = false;
        // The closure keeps its own copy of this QPointer. Both copies turn null when the button
        // is deleted, which lets the resumed action see that the button has gone.
        QPointer<PButton> button = new PButton(_context, u"save"_qs);
        button->setOnPressedAsync([&answer, &settled, button]() -> QCoro::Task<> {
            co_await answer;
            // The closure still holds what it captured.
            settled = button.isNull();
        });
        {
            // The inner scope ends while the action is still waiting, and the window takes the
            // button with it.
            Window window(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(button->busy());
        }
        QVERIFY(button.isNull());
        answer.setDone();
        // This holds only if the action was resumed after the button's end and could still read
        // its captures.
        QVERIFY(settled);
    }

    // The pointer over a control, delivered by the window system as a real
    // move: an enabled control answers with its hover look, a disabled one
    // paints exactly as it did before.
    void hoverShowsOnlyOnEnabledControls_data()
    {
        // Each kind of control gets an enabled and a disabled row, so "button" gives "button,
        // enabled" and "button, disabled".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        for (const char *kind : {"button", "secondary button", "text button", "icon"})
            for (bool enabled : {true, false})
                QTest::addRow("%s, %s", kind, enabled ? "enabled" : "disabled") << QString::fromLatin1(kind) << enabled;
    }
    void hoverShowsOnlyOnEnabledControls()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        // An empty action is what makes a control disabled here; there is no separate flag. The
        // check after construction confirms this before any pixels are compared.
        const PControl::Action action = enabled ? PControl::Action([] {}) : PControl::Action();
        PControl *control = nullptr;
        if (kind == u"button")
            control = new PButton(_context, u"save"_qs, action);
        else if (kind == u"secondary button")
            control = new PButton(_context, u"save"_qs, action, std::nullopt, true);
        else if (kind == u"text button")
            control = new PTextButton(_context, u"save"_qs, action);
        else
            control = new PIcon(_context, PGlyph::line(59737), u"close"_qs, action);
        QCOMPARE(control->isEnabled(), enabled);
        // The window opens away from the pointer.
        QCursor::setPos(QPoint(-100, -100));
        Window window(control);
        QVERIFY(!control->underMouse());
        const QImage atRest = control->grab().toImage();
        QTest::mouseMove(control, control->rect().center());
        QTRY_VERIFY(control->underMouse());
        // The hover look is animated. Waiting a little longer than its duration means the second
        // picture shows the end state, not a frame on the way.
        QTest::qWait(MicroMotion::durationMs + 50);
        const QImage hovered = control->grab().toImage();
        // One comparison covers both cases: the pictures must differ when the control is enabled
        // and be identical when it is not.
        QCOMPARE(hovered != atRest, enabled);
    }

    // Targets are set as soon as an event arrives, so they can be checked without waiting for the
    // animation. A press takes over from the hover: the scale goes to pressScale and the turn back
    // to 0.
    void motionTargets()
    {
        auto *button = new PButton(_context, u"save"_qs, [] {});
        Window window(button);
        enter(button);
        QCOMPARE(button->motion()->targetTurns(), MicroMotion::hoverTurns);
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(button->motion()->targetScale(), MicroMotion::pressScale);
        QCOMPARE(button->motion()->targetTurns(), 0.0);
        QTest::mouseRelease(button, Qt::LeftButton);
        leave(button);
        QVERIFY(!button->motion()->hovered());
        QVERIFY(!button->motion()->pressed());
        QCOMPARE(button->motion()->targetScale(), 1.0);
    }

    // This reads the current scale and turn rather than the targets, since what matters here is
    // what gets painted.
    void motionNeverMovesWithAnimationsDisabled()
    {
        _context.setAnimationsDisabled(true);
        auto *button = new PButton(_context, u"save"_qs, [] {});
        Window window(button);
        enter(button);
        QCOMPARE(button->motion()->scale(), 1.0);
        QCOMPARE(button->motion()->rotationTurns(), 0.0);
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(button->motion()->scale(), 1.0);
        QTest::mouseRelease(button, Qt::LeftButton);
    }

    // At the width of its own size hint a label must fit on one line, also when the button has a
    // glyph beside the text. At 160 pixels the long label needs more lines, and heightForWidth has
    // to grow with them or the layout would cut them off.
    void longLabelWrapsInsteadOfOverflowing()
    {
        auto *button = new PButton(_context, u"a label long enough to need a second line in a narrow column"_qs, [] {});
        QCOMPARE(button->labelLines(button->sizeHint().width()), 1);
        PButton secondary(
            _context, u"my account"_qs, [] {}, PGlyph::line(59732), true);
        QCOMPARE(secondary.labelLines(secondary.sizeHint().width()), 1);
        QVERIFY(button->labelLines(160) > 1);
        QVERIFY(button->heightForWidth(160) > button->heightForWidth(button->sizeHint().width()));
        // This button was never put in a window, so no parent deletes it.
        delete button;
    }

    // A line is cut at its width and whole again once it fits; a break in
    // the text is drawn as a space, on the one line.
    void elidedLineCutsAtItsWidth()
    {
        QFont font(u"Source Sans 3"_qs);
        font.setPixelSize(16);
        ElidedLine line(u"Bruno Carvalho da Silva"_qs, font, Qt::black);
        // The size hint is the width of the whole text, so nothing is cut. At half of that the
        // shown text ends in an ellipsis, while text() keeps the full string, which is why it can
        // be shown whole again later.
        line.resize(line.sizeHint().width(), 40);
        QCOMPARE(line.shownText(), line.text());
        line.resize(line.sizeHint().width() / 2, 40);
        QVERIFY(line.shownText().endsWith(QChar(0x2026)));
        QVERIFY(line.shownText().size() < line.text().size());
        line.resize(line.sizeHint().width() + 20, 40);
        QCOMPARE(line.shownText(), line.text());
        const QString cut = [&] {
            line.resize(line.sizeHint().width() / 2, 40);
            return line.shownText();
        }();
        // The widget's width does not change here. Text twice as large leaves room for fewer
        // characters, so a cut that stayed the same would mean it was not worked out again for the
        // new font.
        font.setPixelSize(32);
        line.setFont(font);
        QVERIFY(line.shownText() != cut);
    }

    void elidedLineDrawsOneLine()
    {
        QFont font(u"Source Sans 3"_qs);
        font.setPixelSize(16);
        ElidedLine line(u"Ana\nBruno"_qs, font, Qt::black);
        const int lineHeight = QFontMetrics(font).height();
        // Three line heights leave an empty band above and below one centred line. With a line
        // height of 20 the picture is 60 high, ink is expected from 20 to 40, and rows 0 to 17 and
        // 42 to 59 must be blank. Two drawn lines would reach into both bands.
        line.resize(300, 3 * lineHeight);
        QImage picture(line.size(), QImage::Format_ARGB32);
        picture.fill(Qt::white);
        line.render(&picture);
        // A pixel counts as ink when its grey value is below 128, so the faint edges of
        // antialiased glyphs are ignored.
        const auto inked = [&picture](int top, int bottom) {
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (qGray(picture.pixel(x, y)) < 128)
                        return true;
            return false;
        };
        QVERIFY(inked(lineHeight, 2 * lineHeight));
        QVERIFY(!inked(0, lineHeight - 2));
        QVERIFY(!inked(2 * lineHeight + 2, 3 * lineHeight));
    }

    // On a phone a size of 19 is drawn at 24, while 18 is drawn as asked. The desktop row shows
    // that 19 by itself is not changed.
    void iconSizeFollowsLayout_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("drawn");
        QTest::newRow("desktop 19") << false << 19.0 << 19.0;
        QTest::newRow("phone 19 becomes 24") << true << 19.0 << 24.0;
        QTest::newRow("phone 18 stays") << true << 18.0 << 18.0;
    }
    void iconSizeFollowsLayout()
    {
        QFETCH(bool, phone);
        QFETCH(double, size);
        QFETCH(double, drawn);
        _context.setTheme(plimorTheme(Brightness::dark, u"en"_qs, phone));
        PIcon icon(
            _context, PGlyph::line(59737), u"close"_qs, [] {}, false, {}, size);
        QCOMPARE(icon.glyphSize(), drawn);
    }

    // The glyph colour is chosen in order: a colour given by the caller wins, even with the accent
    // flag set, then the accent's primary colour, then the theme's icon button foreground.
    void iconColourAndAccessibleName()
    {
        PIcon plain(_context, PGlyph::line(59737), u"close"_qs, [] {});
        QCOMPARE(plain.accessibleName(), u"Close"_qs);
        QCOMPARE(plain.glyphColour(), _context.theme().iconButton.foreground);
        PIcon accent(
            _context, PGlyph::line(59737), u"close"_qs, [] {}, true);
        QCOMPARE(accent.glyphColour(), _context.colors().primary);
        PIcon coloured(
            _context, PGlyph::line(59737), u"close"_qs, [] {}, true, QColor(Qt::red));
        QCOMPARE(coloured.glyphColour(), QColor(Qt::red));
        PIcon disabled(_context, PGlyph::line(59737), u"close"_qs);
        QVERIFY(!disabled.isEnabled());
    }

    // The rows sit on both sides of the limit, so moving it by a single pixel makes one of them
    // fail.
    void iconTipChoosesByWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("painted");
        QTest::newRow("899 uses the platform tooltip") << 899 << false;
        QTest::newRow("900 uses the painted tip") << 900 << true;
    }
    void iconTipChoosesByWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, painted);
        auto *icon = new PIcon(_context, PGlyph::line(59737), u"close"_qs, [] {});
        Window window(icon, width);
        enter(icon);
        // Exactly one of the two tips may be in use: with the painted one pending the platform
        // tooltip text is empty, and the other way round. Otherwise two tips could appear for one
        // icon.
        QCOMPARE(icon->tip()->pending(), painted);
        QCOMPARE(icon->toolTip().isEmpty(), painted);
        if (painted)
            QTRY_VERIFY(icon->tip()->bubble());
        leave(icon);
        QVERIFY(!icon->tip()->bubble());
    }

    // The filled twin is used when either flag is set. Line glyph 59653 on a wide desktop becomes
    // 59652 in the fill font; with both flags off it stays 59653. A glyph without a twin keeps its
    // code and its line font.
    void adaptiveIconSwapsToFill_data()
    {
        QTest::addColumn<uint>("line");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<uint>("drawn");
        QTest::addColumn<bool>("fill");
        QTest::newRow("wide desktop") << 59653u << false << true << 59652u << true;
        QTest::newRow("phone") << 59653u << true << false << 59652u << true;
        QTest::newRow("narrow desktop keeps line") << 59653u << false << false << 59653u << false;
        QTest::newRow("no twin keeps line") << 59652u << true << true << 59652u << false;
    }
    void adaptiveIconSwapsToFill()
    {
        QFETCH(uint, line);
        QFETCH(bool, mobile);
        QFETCH(bool, wide);
        QFETCH(uint, drawn);
        QFETCH(bool, fill);
        const PGlyph result = PAdaptiveIcon::resolve(PGlyph::line(line), mobile, wide);
        QCOMPARE(uint(result.codePoint), drawn);
        QCOMPARE(result.font == PGlyph::Font::fill, fill);
        // A glyph from another font comes back untouched, even though its code point is one that
        // would be swapped in the line font.
        const PGlyph other{line, PGlyph::Font::other, u"Other"_qs};
        QCOMPARE(PAdaptiveIcon::resolve(other, mobile, wide), other);
    }

    // A row does not flip itself: it asks its owner and shows a new value only once setValue is
    // called. An accepting owner sees true, then false; a refusing one sees true twice, because
    // each request is the opposite of the value still shown.
    void toggleRowShowsWhatItsOwnerDecides_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }

    void toggleRowShowsWhatItsOwnerDecides()
    {
        QFETCH(bool, accepted);
        QList<bool> asked;
        // The callback needs the row that is still being built, so it captures this pointer by
        // reference. Captured by value it would keep the null.
        ToggleRow *row = nullptr;
        row = new ToggleRow(_context, u"save"_qs, false, true, [&asked, &row, accepted](bool v) {
            asked << v;
            if (accepted)
                row->setValue(v);
        });
        Window window(row);
        QCOMPARE(row->accessibleName(), u"Save"_qs);
        QCOMPARE(row->accessibleDescription(), u"Off"_qs);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(asked, QList<bool>{true});
        QCOMPARE(row->value(), accepted);
        QCOMPARE(row->accessibleDescription(), accepted ? u"On"_qs : u"Off"_qs);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Space);
        // A refused row asks for the same change again: it never moved.
        QCOMPARE(asked, (QList<bool>{true, !accepted}));
        QCOMPARE(row->value(), false);
    }

    // The row starts switched on and disabled. Neither a click nor Space may reach the owner, and
    // the value stays on.
    void disabledToggleRowTakesNoChange()
    {
        QList<bool> refused;
        auto *disabled = new ToggleRow(_context, u"save"_qs, true, false, [&refused](bool v) { refused << v; });
        Window second(disabled);
        QTest::mouseClick(disabled, Qt::LeftButton);
        QTest::keyClick(disabled, Qt::Key_Space);
        QVERIFY(refused.isEmpty());
        QVERIFY(disabled->value());
    }

    void choiceRowListFollowsTheThemeAndWraps_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void choiceRowListFollowsTheThemeAndWraps()
    {
        QFETCH(bool, dark);
        _context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, false));
        ChoiceRow row(_context, u"save"_qs, u"a"_qs, {{u"a"_qs, u"save"_qs}}, {});
        auto *list = qobject_cast<QListView *>(row.box()->view());
        QVERIFY(list);
        QVERIFY(list->wordWrap());
        const ColorScheme &colors = _context.theme().colors;
        QCOMPARE(list->palette().color(QPalette::Base), colors.surfaceContainerHigh);
        QCOMPARE(list->palette().color(QPalette::Text), colors.onSurface);
        // The popup window around the list has a palette of its own. If it did not follow the
        // theme, its edges would show in another colour.
        QCOMPARE(list->window()->palette().color(QPalette::Window), colors.surfaceContainerHigh);
        // A theme change after construction reaches the list too.
        _context.setTheme(plimorTheme(dark ? Brightness::light : Brightness::dark, u"en"_qs, false));
        QCOMPARE(list->palette().color(QPalette::Base), _context.theme().colors.surfaceContainerHigh);
    }

    // An unknown value falls back to the first option for display, and that fallback is not
    // reported as a pick.
    void choiceRowShowsFirstForUnknownValueAndReportsPicks()
    {
        QStringList picked;
        const ChoiceRow::Options options{{u"a"_qs, u"save"_qs}, {u"b"_qs, u"close"_qs}};
        auto *row =
            new ChoiceRow(_context, u"save"_qs, u"zzz"_qs, options, [&picked](const QString &v) { picked << v; });
        Window window(row);
        QCOMPARE(row->shownValue(), u"a"_qs);
        QCOMPARE(row->box()->itemText(1), u"Close"_qs);
        QVERIFY(picked.isEmpty());
        // QComboBox sends activated for a choice made by the user, so emitting it stands for
        // picking the second entry without opening the popup. The callback gets the option's
        // value, "b", not its label.
        Q_EMIT row->box()->activated(1);
        QCOMPARE(picked, QStringList{u"b"_qs});
        QVERIFY(!row->stacked());
        // At the window's width the label and the box share a line. At 300 the row stacks, and the
        // box has to start below the top padding because the label is now above it.
        row->resize(300, row->heightForWidth(300));
        QVERIFY(row->stacked());
        QVERIFY(row->box()->geometry().top() > ChoiceRow::outerPadding);
    }

    void sizingAChoiceLoadsNoFaceForTheScriptsOfItsOptions()
    {
        // The text face itself is loaded by any text drawn before.
        const QFont font = _context.font(_context.theme().text.bodyMedium);
        QFontMetricsF(font).horizontalAdvance(u"Save"_qs);
        // Taken after the text face was measured, so a file that appears later can come only from
        // building and sizing the row.
        const QSet<QString> before = mappedFontFiles();
        const ChoiceRow::Options languages{
            {u"en"_qs, u"English"_qs}, {u"ja"_qs, u"日本語"_qs}, {u"ko"_qs, u"한국어"_qs}, {u"th"_qs, u"ไทย"_qs}};
        ChoiceRow row(_context, u"save"_qs, u"en"_qs, languages, {});
        const int width = row.box()->sizeHint().width();
        // This has to come before the loop below, since measuring the Japanese, Korean and Thai
        // names there may itself load the fallback faces.
        QCOMPARE(mappedFontFiles(), before);
        // Still wide enough for each option as it is drawn, fallback and all.
        for (const auto &[code, name] : languages)
            QVERIFY2(width >= QFontMetricsF(font).horizontalAdvance(name) + 28 + 14 + 18, qPrintable(name));
    }

    // A row with no options disables its box without being told to, and its shown value is empty
    // although "a" was asked for.
    void choiceRowDisabledOrEmpty()
    {
        ChoiceRow disabled(_context, u"save"_qs, u"a"_qs, {{u"a"_qs, u"save"_qs}}, {}, false);
        QVERIFY(!disabled.box()->isEnabled());
        ChoiceRow empty(_context, u"save"_qs, u"a"_qs, {}, {});
        QVERIFY(!empty.box()->isEnabled());
        QCOMPARE(empty.shownValue(), QString());
    }

    // A pale tint would be hard to read as text on a light background made from it. The ink
    // therefore moves away from the tint until it reaches a contrast of 4.5. Without a tint of its
    // own a tag takes the primary colour, laid over the surface at 12 percent.
    void tagInkStaysReadable()
    {
        _context.setTheme(plimorTheme(Brightness::light, u"en"_qs, false));
        Tag tag(_context, u"NEW"_qs, QColor(0xF5, 0xE6, 0x7A));
        QVERIFY(tag.ink() != tag.tint());
        QVERIFY(contrastRatio(tag.ink(), tag.background()) >= 4.5);
        Tag primary(_context, u"NEW"_qs);
        QCOMPARE(primary.tint(), _context.colors().primary);
        QCOMPARE(primary.background(), alphaBlend(withOpacity(primary.tint(), 0.12), _context.colors().surface));
    }

    // The caption and the typed text stay readable on the page behind them,
    // also after the theme changes under an open form.
    void fieldFollowsTheTheme_data()
    {
        QTest::addColumn<Brightness>("first");
        QTest::addColumn<Brightness>("then");
        QTest::newRow("dark to light") << Brightness::dark << Brightness::light;
        QTest::newRow("light to dark") << Brightness::light << Brightness::dark;
    }
    void fieldFollowsTheTheme()
    {
        QFETCH(Brightness, first);
        QFETCH(Brightness, then);
        _context.setTheme(plimorTheme(first, u"en"_qs, false));
        auto *field = new PField(_context, u"save"_qs, u"typed"_qs);
        Window window(field);
        // The colours below are compared with the theme now in force, so a caption or editor that
        // kept the first theme's colours would fail.
        _context.setTheme(plimorTheme(then, u"en"_qs, false));
        auto *caption = field->findChild<QLabel *>();
        QVERIFY(caption);
        QCOMPARE(caption->text(), u"Save"_qs);
        QVERIFY(contrastRatio(caption->palette().color(QPalette::WindowText), _context.colors().surface) >= 4.5);
        // Qt applies a widget's style and palette when it is polished, so this makes the editor's
        // palette final before it is read.
        field->editor()->ensurePolished();
        QVERIFY(contrastRatio(field->editor()->palette().color(QPalette::Text), _context.theme().inputFill) >= 4.5);
    }

    // The accessible name joins title and subtitle, so both are read out. A tile without an action
    // takes no focus, which keeps it out of the Tab order.
    void tileTapsWhenItHasAnAction()
    {
        int taps = 0;
        auto *tile = new PlimorTile(_context, u"Title"_qs,
                                    PlimorTile::Options{.subtitle = u"Sub"_qs, .onTap = [&taps] { ++taps; }});
        Window window(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(taps, 1);
        QCOMPARE(tile->accessibleName(), u"Title, Sub"_qs);
        PlimorTile plain(_context, u"Title"_qs);
        QCOMPARE(plain.focusPolicy(), Qt::NoFocus);
    }

    // The radius is read from the theme in force: the same panel goes from 12 to 16 when the
    // layout becomes a phone's.
    void panelShapeFollowsLayout()
    {
        Panel desktop(_context, new QWidget, 18);
        QCOMPARE(desktop.radius(), 12.0);
        QCOMPARE(desktop.layout()->contentsMargins(), QMargins(18, 18, 18, 18));
        _context.setTheme(plimorTheme(Brightness::dark, u"en"_qs, true));
        QCOMPARE(desktop.radius(), 16.0);
    }

    // A card is put together from a small tile of its corners: it must look
    // as the rounded card drawn whole, at any size and in every look.
    void panelDrawsAsOneRoundedCard_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<std::optional<qreal>>("radius");
        QTest::newRow("desktop, light") << QSize(300, 120) << false << false << std::optional<qreal>();
        QTest::newRow("desktop, dark, tall") << QSize(40, 400) << true << false << std::optional<qreal>();
        QTest::newRow("phone") << QSize(300, 120) << false << true << std::optional<qreal>();
        QTest::newRow("own radius") << QSize(90, 60) << true << false << std::optional<qreal>(4.5);
        // Corners with the desktop radius of 12 need 24 pixels in each direction, more than this
        // 20 by 12 card has, so they would overlap if drawn at full size.
        QTest::newRow("smaller than its corners") << QSize(20, 12) << false << false << std::optional<qreal>();
    }
    void panelDrawsAsOneRoundedCard()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(bool, phone);
        QFETCH(std::optional<qreal>, radius);
        _context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_qs, phone));
        QWidget host;
        auto *panel = new Panel(_context, new QWidget, 18, radius, &host);
        panel->setGeometry(QRect(QPoint(0, 0), size));
        // Both on the same page colour, so that the corners' edges blend alike.
        const QColor page(0x80, 0x20, 0x90);
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(page);
        // DrawChildren alone leaves out the window background, which would otherwise cover the
        // page colour that has to show through at the corners.
        panel->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);

        QImage whole(size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(page);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // pixels are read.
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing);
            const CardStyle &card = _context.theme().card;
            painter.setBrush(phone ? _context.surfaces().card : card.color);
            const qreal r = panel->radius();
            if (phone) {
                painter.setPen(Qt::NoPen);
                painter.drawRoundedRect(QRectF(whole.rect()), r, r);
            } else {
                painter.setPen(QPen(card.side, 1));
                // A one pixel pen is centred on its path. Moving the path in by half a pixel makes
                // the border cover the outermost pixel row exactly, instead of being half cut off.
                // The phone card has no border and fills the whole rectangle.
                painter.drawRoundedRect(QRectF(whole.rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
            }
        }
        QCOMPARE(drawn.size(), whole.size());
        // The largest difference in a single channel is kept over the whole picture. Up to 2 of
        // 255 passes, which allows for rounding at the antialiased edges but not for a visible
        // seam.
        int worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = whole.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        QVERIFY2(worst <= 2, qPrintable(u"a pixel differs by %1"_qs.arg(worst)));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included in the same file,
// after the class.
PLIMOR_UI_TEST_MAIN(ControlsTest)
#include "tst_controls.moc"
