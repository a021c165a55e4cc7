/*
 * Drives showPToast on a real window and checks both what the toast stack holds and what it draws,
 * plus the snack bar that takes its place on a narrow window. Time comes from a manual clock that
 * init puts in force, so a toast ages when a test calls advance and its life can be checked to the
 * millisecond. Assertions pair toasts(), the list of messages, with entry(), the layer widget in
 * the window, which is null while no toast is shown. Card parts are found below entry() by object
 * name, so renaming one breaks these lookups.
 */
#include "core/async/clock.h"
#include "support/async_test.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>

using namespace plimor;
using namespace std::chrono_literals;

class ToastsTest : public QObject {
    Q_OBJECT

    PlimorContext _context;
    // Lives as long as the test object and is not wound back between tests, so tests reckon in
    // steps from the moment a toast is shown, not in absolute times.
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    QWidget *_window = nullptr;

    PToasts *stack() { return PToasts::of(_window, _context); }
    QStringList messages()
    {
        QStringList result;
        for (const auto &toast : stack()->toasts())
            result.append(toast->message);
        return result;
    }

private Q_SLOTS:
    void init()
    {
        _context.setAnimationsDisabled(true);
        _scope = std::make_unique<ScopedClock>(_clock);
        _window = new QWidget;
        // At 1000 wide, messages go to the stack; aNarrowWindowShowsOneSnackBar shrinks the window
        // to 600 to get the snack bar instead.
        _window->resize(1000, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window goes first, so toasts still on it are torn down while the manual clock they
        // were timed by is in force.
        delete _window;
        _scope.reset();
    }

    void blankMessagesShowNothing()
    {
        showPToast(_window, _context, QStringLiteral("   "));
        showPToast(_window, _context, QString());
        QVERIFY(stack()->toasts().isEmpty());
        QVERIFY(!stack()->entry());
    }

    void theStackKeepsTheNewestThree()
    {
        for (const char *text : {"one", "two", "three", "four"})
            showPToast(_window, _context, QString::fromLatin1(text));
        QCOMPARE(messages(), (QStringList{QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")}));
        QCOMPARE(stack()->entry()->findChildren<QWidget *>(QStringLiteral("plimor-toast")).size(), 3);
        // A pushed-out toast does not come back when its timer would have run out.
        _clock.advance(4s);
        // The three were shown at the same instant with a life of 4 s, so one step ends them all
        // and the emptied stack gives up its layer.
        QVERIFY(messages().isEmpty());
        QVERIFY(!stack()->entry());
    }

    // Traced from the first message at 0 s: "saved" repeats at 3 s, so its 4 s start again and end
    // at 7 s. At 4 s "other" runs out alone, at 6.999 s "saved" is still there, and the last
    // millisecond removes it.
    void aRepeatMergesAndRestartsItsLife()
    {
        showPToast(_window, _context, QStringLiteral("saved"));
        showPToast(_window, _context, QStringLiteral("other"), std::nullopt, true);
        _clock.advance(3s);
        // Only the message decides that this is a repeat: it differs from the first "saved" in
        // label, error flag and action, yet merges with it and moves to the newest place.
        showPToast(_window, _context, QStringLiteral("saved"), QStringLiteral("Undo"), true, [] {});
        QCOMPARE(messages(), (QStringList{QStringLiteral("other"), QStringLiteral("saved")}));
        const ToastPointer merged = stack()->toasts().last();
        QCOMPARE(merged->count, 2);
        QVERIFY2(!merged->error && !merged->onAction, "a repeat keeps the first styling and action");
        auto *badge = stack()->entry()->findChild<QLabel *>(QStringLiteral("plimor-toast-count"));
        QVERIFY(badge && badge->isVisibleTo(stack()->entry()));
        QCOMPARE(badge->text(), QStringLiteral("×2"));
        _clock.advance(1s);
        QCOMPARE(messages(), (QStringList{QStringLiteral("saved")}));
        _clock.advance(2999ms);
        QCOMPARE(messages(), (QStringList{QStringLiteral("saved")}));
        _clock.advance(1ms);
        QVERIFY(messages().isEmpty());
    }

    void lifeDependsOnTheAction_data()
    {
        QTest::addColumn<bool>("label");
        QTest::addColumn<bool>("action");
        QTest::addColumn<int>("lifeMs");
        QTest::addColumn<bool>("button");
        // The callback alone sets the life, 7000 ms with one and 4000 ms without, while the button
        // needs both callback and label.
        QTest::newRow("plain") << false << false << 4000 << false;
        QTest::newRow("label without action") << true << false << 4000 << false;
        QTest::newRow("action without label") << false << true << 7000 << false;
        QTest::newRow("label and action") << true << true << 7000 << true;
    }
    void lifeDependsOnTheAction()
    {
        QFETCH(bool, label);
        QFETCH(bool, action);
        QFETCH(int, lifeMs);
        QFETCH(bool, button);
        int ran = 0;
        showPToast(_window, _context, QStringLiteral("message"),
                   label ? std::optional<QString>(QStringLiteral("Undo")) : std::nullopt, false,
                   action ? std::function<void()>([&ran] { ++ran; }) : std::function<void()>());
        QWidget *actionButton = stack()->entry()->findChild<QWidget *>(QStringLiteral("plimor-toast-action"));
        QCOMPARE(actionButton != nullptr, button);
        // One millisecond short of the life, at 3999 or 6999, the toast must still be there; in
        // the rows without a button the final 1 ms below removes it.
        _clock.advance(std::chrono::milliseconds(lifeMs - 1));
        QCOMPARE(messages().size(), 1);
        if (button) {
            QTest::mouseClick(actionButton, Qt::LeftButton);
            QCOMPARE(ran, 1);
            QVERIFY2(messages().isEmpty(), "the action dismisses its toast first");
            return;
        }
        _clock.advance(1ms);
        QVERIFY(messages().isEmpty());
    }

    void closingTheLastToastRemovesTheLayer()
    {
        showPToast(_window, _context, QStringLiteral("only"));
        auto *close = stack()->entry()->findChild<QWidget *>(QStringLiteral("plimor-toast-close"));
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), _context.t(QStringLiteral("close")));
        close->setFocus();
        QTest::keyClick(close, Qt::Key_Space);
        QVERIFY(!stack()->entry());
        // The layer went with the last toast, so this one needs a new layer, and a child added to
        // a window already on screen stays hidden until it is shown.
        showPToast(_window, _context, QStringLiteral("again"));
        QVERIFY(stack()->entry());
        QVERIFY(stack()->entry()->isVisible());
    }

    void aToastStaysOverALaterPage()
    {
        _window->setProperty(safeAreaTopProperty, 34);
        showPToast(_window, _context, QStringLiteral("saved"));
        // A page put into the window after the toast appeared.
        auto *page = new QWidget(_window);
        // Covers the whole window, and Qt stacks a new child above its older siblings, so the
        // toast layer has to come back to the top without any call from the test.
        page->setGeometry(_window->rect());
        page->show();
        auto *card = stack()->entry()->findChild<QWidget *>(QStringLiteral("plimor-toast"));
        QVERIFY(card);
        const QPoint centre = card->mapTo(_window, card->rect().center());
        QWidget *hit = _window->childAt(centre);
        // childAt gives the deepest child at a point, so a label or icon inside the card counts as
        // a hit as well as the card.
        QVERIFY2(hit == card || card->isAncestorOf(hit), qPrintable(hit ? hit->objectName() : u"nothing"_qs));
        // Below the window's bar, not over it.
        QVERIFY(card->mapTo(_window, QPoint(0, 0)).y() >= 34);
        // Beside the card, the page still takes the pointer.
        QCOMPARE(_window->childAt(QPoint(5, _window->height() - 5)), page);
    }

    // A toast stays above a dialog opened before or after it: its action
    // takes a click through the window, and the dialog behind stays open.
    void aToastStaysOverADialog_data()
    {
        QTest::addColumn<bool>("dialogFirst");
        QTest::newRow("dialog, then toast") << true;
        QTest::newRow("toast, then dialog") << false;
    }
    void aToastStaysOverADialog()
    {
        QFETCH(bool, dialogFirst);
        int ran = 0;
        const auto toast = [this, &ran] {
            showPToast(_window, _context, QStringLiteral("Removed"), QStringLiteral("Undo"), false, [&ran] { ++ran; });
        };
        if (!dialogFirst)
            toast();
        auto dialog = plimorDialog(_window, &_context, [this](DialogRoute &route) {
            // A guarded pointer, so the button's callback does nothing once the route is gone.
            QPointer<DialogRoute> target(&route);
            auto *ok =
                new PButton(_context, QStringLiteral("confirm"), [target] { target ? target->close(1) : void(); });
            return alertDialog(_context, QStringLiteral("Title"), nullptr, {ok});
        });
        if (dialogFirst)
            toast();
        QCoreApplication::processEvents();
        DialogRoute *route = DialogRoute::current(_window);
        QVERIFY(route);
        QWidget *action = stack()->entry()->findChild<QWidget *>(QStringLiteral("plimor-toast-action"));
        QVERIFY(action);
        const QPoint centre = action->mapTo(_window, action->rect().center());
        QWidget *hit = _window->childAt(centre);
        QVERIFY2(hit == action || action->isAncestorOf(hit), qPrintable(hit ? hit->objectName() : u"nothing"_qs));
        // Sent to the native window and not to the button, so Qt's own hit testing picks the
        // receiver. A dialog layer lying over the toast would take this click and leave ran at 0.
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(ran, 1);
        QCOMPARE(DialogRoute::current(_window), route);
        // Closed and awaited here so the dialog has finished before cleanup deletes the window it
        // stands on.
        route->close();
        test::await(std::move(dialog));
    }

    // The close mark is the line cross, not the filled square its twin is
    // on a wide window: inked at the centre, bare midway to each edge.
    void theCloseMarkIsACross()
    {
        QVERIFY(_window->width() >= 900);
        showPToast(_window, _context, QStringLiteral("saved"));
        auto *close = stack()->entry()->findChild<PIcon *>(QStringLiteral("plimor-toast-close"));
        QVERIFY(close);
        constexpr int scale = 4;
        QImage picture(close->size() * scale, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(scale);
        picture.fill(Qt::transparent);
        // Rendered without the window background onto a transparent image, so the alpha at a point
        // measures what the mark painted there.
        close->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPointF centre = QRectF(close->rect()).center();
        // The strokes of a cross run through the centre along the diagonals, so points straight
        // above, below, left and right stay bare; a filled square would ink them. For a 20 px
        // glyph the points lie 6 px out.
        const qreal reach = 0.3 * close->glyphSize();
        const auto ink = [&](QPointF at) { return picture.pixelColor((at * scale).toPoint()).alpha(); };
        QVERIFY2(ink(centre) > 128, qPrintable(QString::number(ink(centre))));
        for (const QPointF step : {QPointF(0, -reach), QPointF(0, reach), QPointF(-reach, 0), QPointF(reach, 0)})
            QVERIFY2(ink(centre + step) < 32, qPrintable(QDebug::toString(step)));
    }

    void theMessageFollowsTheTextSize_data()
    {
        QTest::addColumn<qreal>("factor");
        QTest::newRow("normal") << 14.0 / 15;
        QTest::newRow("large") << 1.3;
    }
    void theMessageFollowsTheTextSize()
    {
        QFETCH(qreal, factor);
        // _context outlives this test, so the scaler set here is put back to the default at the
        // end.
        _context.setTextScaler(PTextScaler(1.0, factor));
        const QString longText = QStringLiteral("word ").repeated(120).trimmed();
        showPToast(_window, _context, longText, std::nullopt, true);
        auto *message = stack()->entry()->findChild<QLabel *>(QStringLiteral("plimor-toast-message"));
        QVERIFY(message);
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->font().families(), _context.font(_context.theme().text.bodyMedium).families());
        QCOMPARE(message->font().pixelSize(), _context.font(_context.theme().text.bodyMedium.withSize(13)).pixelSize());
        // Three lines at most, the text cut rather than the card grown.
        const int line = QFontMetrics(message->font()).lineSpacing();
        // Together the two bounds pin the height to three lines, give or take a pixel: with a line
        // spacing of 16 it has to be 47 to 49.
        QVERIFY2(message->height() <= 3 * line + 1, qPrintable(QString::number(message->height())));
        QVERIFY(message->height() >= 3 * line - 1);
        const QImage picture = stack()->entry()->grab().toImage();
        QVERIFY(!picture.isNull());
        _context.setTextScaler(PTextScaler());
    }

    void anErrorToastShowsNoCheckMark()
    {
        showPToast(_window, _context, QStringLiteral("Not available yet"), std::nullopt, true);
        auto *icon = stack()->entry()->findChild<QWidget *>(QStringLiteral("plimor-toast-icon"));
        QVERIFY(icon);
        QCOMPARE(icon->metaObject()->className(), "plimor::PAdaptiveIcon");
        QCOMPARE(icon->sizeHint().height(), 16);
    }

    void aNarrowWindowShowsOneSnackBar()
    {
        _window->resize(600, 800);
        showPToast(_window, _context, QStringLiteral("first"));
        QWidget *bar = currentSnackBar(_window);
        QVERIFY(bar);
        QVERIFY(stack()->toasts().isEmpty());
        QVERIFY2(bar->geometry().bottom() < _window->height() && bar->geometry().top() > _window->height() / 2,
                 qPrintable(QDebug::toString(bar->geometry())));
        // The same message keeps the bar that is already up; a different one brings a new widget.
        showPToast(_window, _context, QStringLiteral("first"));
        QCOMPARE(currentSnackBar(_window), bar);
        showPToast(_window, _context, QStringLiteral("second"));
        QWidget *second = currentSnackBar(_window);
        QVERIFY(second && second != bar);
        QVERIFY(second->findChild<QLabel *>()->text() == u"second");
        _clock.advance(4s);
        // A widget dropped with deleteLater() goes when its DeferredDelete event is delivered, and
        // no event loop runs here to do that. The event is sent by hand so that a bar waiting for
        // deletion is not found below.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!currentSnackBar(_window));
    }
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included after
// it, as the next line does.
PLIMOR_UI_TEST_MAIN(ToastsTest)
#include "tst_toasts.moc"
