// The phone call screen: the tray's sizes and taps, what the stage and the
// tray offer for the inputs given, the person cards' sizes and marks, and
// the per-person volume sheet.
#include "core/async/clock.h"
#include "support/ui_test.h"
#include "ui/kit/controls/call_glyph.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/phone/draggable_sheet.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/call_mosaic.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/mobile_call_person.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>

using namespace plimor;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Sets the id and name and leaves the other members at their defaults, so a test that needs a
// flag, such as muted or deafened, sets it on the result itself.
MobileCallPerson personOf(QString id, QString name)
{
    MobileCallPerson person;
    person.id = std::move(id);
    person.name = std::move(name);
    return person;
}

// The owner is cut from the id: section takes what stands before the first colon, so "far:camera"
// belongs to person "far". An id without a colon would be its own owner.
StreamItem streamOf(QString id, bool screen, bool own)
{
    StreamItem item;
    item.id = id;
    item.personId = id.section(u':', 0, 0);
    item.screen = screen;
    item.own = own;
    return item;
}

// How closely what `widget` paints in `ink` matches the call glyph `match`
// painted `size` wide in its centre, on the ground the widget paints around
// its glyph: the pixels both cover over those either covers, 1 when they
// are the same.
double glyphAgreement(QWidget *widget, qreal size, CallGlyphMatch match, QColor ink)
{
    // The widget is drawn onto a cleared image with DrawChildren alone, which leaves out the
    // window background. What it does not paint itself therefore stays transparent, and the alpha
    // test on the ground below relies on that.
    QImage shown(widget->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    widget->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    // The ground is one sample, in the middle column of the fourth row. This holds as long as the
    // glyph stays clear of that spot; a glyph reaching it would pass its ink off as the ground.
    const QColor ground = shown.pixelColor(shown.width() / 2, 3);
    const bool bare = ground.alpha() < 128;
    QImage expected(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // The expected picture starts on the same ground, so the antialiased edges of both glyphs
    // blend with the same colour and fall on the same side of the ink test.
    expected.fill(bare ? QColor(Qt::transparent) : ground);
    {
        // The inner block ends the painter before the pixels of the image are read.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        // The centre is taken from a QRectF because QRect::center() rounds to whole pixels: for a
        // widget 64 wide it gives 31, not 32, and the expected glyph would sit a pixel off.
        const QPointF centre = QRectF(widget->rect()).center();
        CallGlyph::paint(painter, QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size)), match, ink);
    }
    // Sum of the channel differences, from 0 for equal colours to 765 for black against white.
    // Alpha is left out, so callers test it separately.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // A pixel is inked where it is mostly covered and nearer the ink than
    // the ground (than anything else where there is none).
    const auto inked = [&](const QColor &pixel) {
        // Without a ground there is no second colour to compare with, hence the fixed limit of 96.
        // For white ink, grey 230 is 75 away and counts, grey 220 is 105 away and does not. With a
        // black ground and white ink the border lies at the middle, between grey 127 and 128.
        return pixel.alpha() > 128 &&
               (bare ? distance(pixel, ink) < 96 : distance(pixel, ink) < distance(pixel, ground));
    };
    int both = 0;
    int either = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const bool painted = inked(shown.pixelColor(x, y));
            const bool glyph = inked(expected.pixelColor(x, y));
            // The flags add as 0 or 1. If each picture inks 100 pixels and 95 coincide, both is 95
            // and either is 105, which gives 0.905; with 90 in common it drops to 90 over 110,
            // about 0.82.
            both += painted && glyph;
            either += painted || glyph;
        }
    // Two pictures without ink score 0 instead of dividing by zero, so a control that paints
    // nothing cannot pass as a match.
    return either > 0 ? double(both) / either : 0;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row its _data slot adds, with init and
// cleanup around each run. A test usually fills a config, lets showCall build the context, window
// and call, finds controls by object name, and moves time by advancing the clock. The members are
// declared in dependency order, so the window goes before the context its widgets refer to, and
// the scope before the clock it was given.
class MobileCallTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // One clock object serves all the tests, so they step it forward by durations and do not count
    // on an absolute time.
    ManualClock _clock;
    std::unique_ptr<ScopedClock> _scope;
    std::unique_ptr<QWidget> _window;

    // The translate function is empty, and the tests expect the text keys themselves, such as
    // "microphoneOff" or "unmuteUser". Calling this again replaces the context, so widgets built
    // on the earlier one must be gone by then.
    void makeContext(bool animations)
    {
        _context = std::make_unique<PlimorContext>(nullptr, TranslateFunction{},
                                                   &plimorTheme(Brightness::dark, u"en"_s, true));
        // The setter takes the opposite sense of the parameter: true here means that animations
        // run.
        _context->setAnimationsDisabled(!animations);
    }

    // Returns null when the window is not exposed in time, so callers check the result with
    // QVERIFY before using it. The window owns the call and the returned pointer is valid until
    // cleanup. At the default height of 580 the collapsed strip of 116 px is exactly 0.2 of the
    // screen, a figure many checks below use.
    MobileCall *showCall(MobileCall::Config config, QSize size = QSize(400, 580), bool animations = false)
    {
        makeContext(animations);
        _window = std::make_unique<QWidget>();
        _window->resize(size);
        auto *call = new MobileCall(*_context, std::move(config), _window.get());
        // No layout manages the call, so its size is set by hand. It fills the window from the
        // origin.
        call->setGeometry(0, 0, size.width(), size.height());
        _window->show();
        // Waits for the window system to expose the window; the tests that follow click on it and
        // read its painted pixels.
        if (!QTest::qWaitForWindowExposed(_window.get()))
            return nullptr;
        return call;
    }

    // Searches all descendants of the window, and gives null both when the name is missing and
    // when the widget bearing it is not a T. Tests use the null to show that a control is absent.
    template <typename T>
    T *named(const QString &name) const
    {
        return _window->findChild<T *>(name);
    }

private Q_SLOTS:
    void init() { _scope = std::make_unique<ScopedClock>(_clock); }
    void cleanup()
    {
        // The window goes first because its widgets hold on to the context, and the clock scope
        // goes last so that the widgets are torn down under the clock they were built with.
        _window.reset();
        _context.reset();
        _scope.reset();
    }

    // The collapsed tray leaves 116 px of the screen; a tap opens it to
    // 0.84, and from half open or more a tap collapses it.
    void theTrayTogglesBetweenItsSizes()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        MobileCall *call = showCall(config);
        QVERIFY(call);
        // 116 px over 580 px is 0.2. The next two checks tie the tray's own share and its height
        // in pixels to the same figure.
        QCOMPARE(MobileCall::collapsedSize(580), 0.2);
        QCOMPARE(call->tray()->size(), 0.2);
        QCOMPARE(call->tray()->height(), MobileCall::trayStrip);
        auto *handle = named<MobileSheetHandle>(u"mobile-call-handle"_s);
        QVERIFY(handle);
        QTest::mouseClick(handle, Qt::LeftButton);
        QCOMPARE(call->tray()->size(), 0.84);
        QTest::mouseClick(handle, Qt::LeftButton);
        QCOMPARE(call->tray()->size(), 0.2);
        // Half open is neither end of the range. Toggling from here has to collapse the tray,
        // which shows that the choice depends on the size and not on a remembered open or closed
        // state.
        call->tray()->jumpTo(0.5);
        call->toggleTray();
        QCOMPARE(call->tray()->size(), 0.2);
        // A rebuild of the screen keeps the tray where it is.
        call->toggleTray();
        // The tray is opened first because a rebuild that reset it would land on 0.2, and from the
        // collapsed state that would go unnoticed.
        call->setConfig(config);
        QCOMPARE(call->tray()->size(), 0.84);
    }

    // With animations on, the tray moves over 180 ms of the clock and a
    // drag let go settles on the nearest snap size.
    void theTrayMovesOnTheClockAndSnaps()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        MobileCall *call = showCall(config, QSize(400, 580), true);
        QVERIFY(call);
        // Lets the entry slide of the screen run out first, so that only the tray is in motion
        // afterwards.
        _clock.advance(200ms);
        call->toggleTray();
        QVERIFY(call->tray()->moving());
        // Half of the 180 ms. Only a range is checked, so the easing curve can change without
        // breaking the test.
        _clock.advance(90ms);
        QVERIFY(call->tray()->size() > 0.2 && call->tray()->size() < 0.84);
        // 90 and 120 ms make 210, past the end of the movement, so the tray must stand exactly on
        // its target.
        _clock.advance(120ms);
        QCOMPARE(call->tray()->size(), 0.84);
        call->tray()->dragStart(100);
        // Positions grow downwards, so a larger one shrinks the tray: 0.3 of 580 is 174 px, and
        // 0.84 less 0.3 leaves 0.54.
        call->tray()->dragMove(100 + 0.3 * 580);
        QVERIFY(qAbs(call->tray()->size() - 0.54) < 0.01);
        // From 0.54 the snap at 0.5 is 0.04 away and the one at 0.84 is 0.30 away. The settling is
        // animated too, hence the further 200 ms before the check.
        call->tray()->dragEnd();
        _clock.advance(200ms);
        QCOMPARE(call->tray()->size(), 0.5);
    }

    // Dragging the handle up by half the screen and letting go settles on
    // the nearest snap, and the let-go press is not also a tap.
    void theHandleDragsTheTray()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        MobileCall *call = showCall(config);
        QVERIFY(call);
        auto *handle = named<MobileSheetHandle>(u"mobile-call-handle"_s);
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // The finger moves on the screen while the handle follows the tray.
        const QPointF origin = handle->mapToGlobal(QPointF(from));
        // Ten steps of 18 px make 180 px, which is 0.31 of the height, so the tray goes from 0.2
        // to about 0.51.
        for (int step = 1; step <= 10; ++step) {
            const QPointF global = origin - QPointF(0, step * 18);
            // The event is built by hand to carry both positions, the local one mapped afresh at
            // each step. As usual for a move, no button is named as its cause while the left one
            // is reported as held.
            QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
        }
        QVERIFY(call->tray()->size() > 0.45 && call->tray()->size() < 0.55);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(origin - QPointF(0, 180)).toPoint());
        // Had the release counted as a tap as well, the toggle would have collapsed the tray from
        // here to 0.2.
        QCOMPARE(call->tray()->size(), 0.5);
    }

    void theSnapNearestIsChosen_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("snap");
        // The borders lie halfway between the snaps, at 0.35 and 0.67. So 0.6 goes down to 0.5,
        // while 0.7 is 0.14 from 0.84 and 0.2 from 0.5 and goes up.
        QTest::newRow("just above collapsed") << 0.25 << 0.2;
        QTest::newRow("near half") << 0.6 << 0.5;
        QTest::newRow("near the top") << 0.7 << 0.84;
    }
    void theSnapNearestIsChosen()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, snap);
        QCOMPARE(DraggableSheet::nearestSnap(size, {0.2, 0.5, 0.84}), snap);
    }

    // Alone in the room, the user is offered to add people.
    void theAddPeopleCardShowsOnlyAlone_data()
    {
        QTest::addColumn<int>("people");
        QTest::addColumn<bool>("card");
        QTest::newRow("alone") << 1 << true;
        QTest::newRow("two") << 2 << false;
    }
    void theAddPeopleCardShowsOnlyAlone()
    {
        QFETCH(int, people);
        QFETCH(bool, card);
        MobileCall::Config config;
        for (int i = 0; i < people; ++i)
            config.people << personOf(u"u"_s + QString::number(i), u"P"_s + QString::number(i));
        int invites = 0;
        config.onInvite = [&invites] { ++invites; };
        QVERIFY(showCall(config));
        auto *add = named<QWidget>(u"call-add-people"_s);
        // The row with two people ends here, since there is no card to click. Alone, the click
        // must reach onInvite exactly once.
        QCOMPARE(add != nullptr, card);
        if (add) {
            QTest::mouseClick(add, Qt::LeftButton);
            QCOMPARE(invites, 1);
        }
    }

    // Which streams show and whether the people's cards join them.
    void theStageShowsStreamsAndPeople_data()
    {
        QTest::addColumn<bool>("videoOnly");
        QTest::addColumn<bool>("showSelf");
        QTest::addColumn<QStringList>("streams");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<bool>("people");
        // The people flag tells whether the cards join the stage. Outside video only mode they do
        // in every row; within it they give way only when a stream is left to show.
        QTest::newRow("video only with a far camera")
            << true << true << QStringList{u"far:camera"_s} << QStringList{u"far:camera"_s} << false;
        QTest::newRow("video only without streams") << true << true << QStringList{} << QStringList{} << true;
        QTest::newRow("video only, own camera hidden")
            << true << false << QStringList{u"me:camera"_s} << QStringList{} << true;
        // Hiding oneself concerns the camera alone: of the two own streams the screen stays.
        QTest::newRow("own camera hidden, own screen kept")
            << false << false << QStringList{u"me:camera"_s, u"me:screen"_s} << QStringList{u"me:screen"_s} << true;
        QTest::newRow("everything") << false << true << QStringList{u"me:camera"_s, u"far:screen"_s}
                                    << QStringList{u"me:camera"_s, u"far:screen"_s} << true;
    }
    void theStageShowsStreamsAndPeople()
    {
        QFETCH(bool, videoOnly);
        QFETCH(bool, showSelf);
        QFETCH(QStringList, streams);
        QFETCH(QStringList, visible);
        QFETCH(bool, people);
        // The ids double as recipes: "me:screen" becomes a screen stream of the user's own,
        // "far:camera" a camera stream of someone else.
        QList<StreamItem> items;
        for (const QString &id : streams)
            items << streamOf(id, id.endsWith(u"screen"), id.startsWith(u"me:"));
        QStringList shown;
        const QList<StreamItem> kept = MobileCall::visibleStreams(items, showSelf);
        for (const StreamItem &item : kept)
            shown << item.id;
        QCOMPARE(shown, visible);
        // The filtered list is passed, not the full one. With the own camera hidden nothing is
        // left on a video only stage, so the people have to come back although a stream exists.
        QCOMPARE(MobileCall::peopleOnStage(videoOnly, kept), people);
    }

    // Controls without an action are there but do nothing; a stage audience
    // reads why it cannot share.
    void missingActionsDisableTheirControls()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s), personOf(u"u2"_s, u"Bruno"_s)};
        // The microphone is the only control given an action here. It is the counterpart to the
        // disabled camera and share buttons, and the click at the end shows that its action is
        // reached.
        int mutes = 0;
        config.onMute = [&mutes] { ++mutes; };
        QVERIFY(showCall(config));
        auto *camera = named<CallButton>(u"mobile-call-camera"_s);
        auto *share = named<CallButton>(u"mobile-call-share"_s);
        QVERIFY(camera && share);
        QVERIFY(!camera->isEnabled());
        QVERIFY(!share->isEnabled());
        QVERIFY(named<QLabel>(u"mobile-call-screen-hint"_s));
        // The config does not say that a loudspeaker is available, so the tile is left out
        // altogether and not merely disabled.
        QVERIFY(!named<QWidget>(u"mobile-call-speaker"_s));
        auto *mic = named<CallButton>(u"mobile-call-microphone"_s);
        QVERIFY(mic && mic->isEnabled());
        QTest::mouseClick(mic, Qt::LeftButton);
        QCOMPARE(mutes, 1);
    }

    // The buttons' looks follow the flags: the muted microphone warns, the
    // camera on is white, leaving is the danger colour.
    void theButtonsTakeTheirLooks_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("cameraOn");
        // The looks travel as int, so the table needs no meta type for the enum and a failure
        // prints plain numbers.
        QTest::addColumn<int>("micLook");
        QTest::addColumn<int>("cameraLook");
        QTest::addColumn<QString>("micValue");
        QTest::newRow("all off") << false << false << int(CallButton::Look::plain) << int(CallButton::Look::plain)
                                 << u"microphoneOn"_s;
        QTest::newRow("muted, camera on")
            << true << true << int(CallButton::Look::alert) << int(CallButton::Look::toggled) << u"microphoneOff"_s;
    }
    // Each draws the painted call glyph, slashed while off, never the
    // font's icon.
    void theButtonsTakeTheirLooks()
    {
        QFETCH(bool, muted);
        QFETCH(bool, cameraOn);
        QFETCH(int, micLook);
        QFETCH(int, cameraLook);
        QFETCH(QString, micValue);
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        config.muted = muted;
        config.cameraOn = cameraOn;
        // Both actions are set because a control without one is disabled, and this test is about
        // the looks of live buttons.
        config.onCamera = [] {};
        config.onMute = [] {};
        QVERIFY(showCall(config));
        auto *mic = named<CallButton>(u"mobile-call-microphone"_s);
        auto *camera = named<CallButton>(u"mobile-call-camera"_s);
        QCOMPARE(int(mic->look()), micLook);
        QCOMPARE(int(camera->look()), cameraLook);
        QCOMPARE(mic->accessibleDescription(), micValue);
        // The ink is read from the button itself, so this compares shapes; the colours are covered
        // by the look checks above. The slash follows muted here but the negated flag for the
        // camera, since one names the off state and the other the on state.
        const double micDrawn = glyphAgreement(mic, 28, {CallGlyphKind::microphone, muted}, mic->iconColour());
        QVERIFY2(micDrawn > 0.9, qPrintable(QString::number(micDrawn)));
        const double cameraDrawn = glyphAgreement(camera, 28, {CallGlyphKind::camera, !cameraOn}, camera->iconColour());
        QVERIFY2(cameraDrawn > 0.9, qPrintable(QString::number(cameraDrawn)));
        auto *leave = named<CallButton>(u"mobile-call-leave"_s);
        // Opaque ARGB: red 179, green 38, blue 53.
        QCOMPARE(leave->fillColour(), QColor::fromRgba(0xFFB32635));
        QCOMPARE(leave->width(), 64);
    }

    // The header's tiles, the share button and the add-people card paint
    // their call glyphs too.
    void theOtherControlsDrawCallGlyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("slashed");
        QTest::addColumn<bool>("speakerOn");
        QTest::newRow("speaker on") << u"mobile-call-speaker"_s << 22.0 << int(CallGlyphKind::speaker) << false << true;
        QTest::newRow("speaker off") << u"mobile-call-speaker"_s << 22.0 << int(CallGlyphKind::speaker) << true
                                     << false;
        QTest::newRow("invite") << u"mobile-call-invite"_s << 22.0 << int(CallGlyphKind::invite) << false << false;
        QTest::newRow("message") << u"mobile-call-message"_s << 22.0 << int(CallGlyphKind::chat) << false << false;
        QTest::newRow("share") << u"mobile-call-share"_s << 28.0 << int(CallGlyphKind::screen) << false << false;
        // This glyph exists because the test puts a single person in the room; with a second one
        // the card would not be there to find.
        QTest::newRow("add people") << u"call-add-people-glyph"_s << 28.0 << int(CallGlyphKind::invite) << false
                                    << false;
    }
    void theOtherControlsDrawCallGlyphs()
    {
        QFETCH(QString, name);
        QFETCH(qreal, size);
        QFETCH(int, kind);
        QFETCH(bool, slashed);
        QFETCH(bool, speakerOn);
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        // Set for every row, so the tile exists both in the row with the speaker on and in the one
        // with it off.
        config.speakerAvailable = true;
        config.speakerOn = speakerOn;
        config.onShareScreen = [] {};
        QVERIFY(showCall(config));
        auto *control = named<QWidget>(name);
        QVERIFY(control);
        // The glyph on the add-people card is neither a tile nor a button with an icon colour to
        // ask for, so it is compared in the theme's onSurface colour.
        QColor ink = _context->colors().onSurface;
        if (auto *tile = qobject_cast<HeaderTile *>(control))
            ink = tile->iconColour();
        else if (auto *button = qobject_cast<CallButton *>(control))
            ink = button->iconColour();
        const double agreement = glyphAgreement(control, size, {CallGlyphKind(kind), slashed}, ink);
        QVERIFY2(agreement > 0.9, qPrintable(QString::number(agreement)));
    }

    // A hold on a person's card opens their volume and leaves the stage
    // as it was; a click focuses the card's tile.
    void aHoldOnACardIsNoTap_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::newRow("held 800 ms") << true;
        QTest::newRow("clicked") << false;
    }
    void aHoldOnACardIsNoTap()
    {
        QFETCH(bool, hold);
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s), personOf(u"u2"_s, u"Bruno"_s)};
        MobileCall *call = showCall(config);
        QVERIFY(call);
        CallMosaic *mosaic = call->stage()->mosaic();
        QWidget *card = nullptr;
        // Retried while events run, as the card need not exist as soon as the window is exposed.
        // The same goes for its size, which has to be known before a point on it can be mapped.
        QTRY_VERIFY((card = call->stage()->findChild<MobileParticipantCard *>(u"call-person-u2"_s)));
        QTRY_VERIFY(card->isVisible() && card->width() > 0);
        QWindow *window = _window->windowHandle();
        // Beside the avatar, which takes its own taps.
        const QPoint at = card->mapTo(_window.get(), QPoint(12, 12));
        // The press goes to the window and not to the card, so Qt picks the widget under the point
        // and delivers the release as it would for a real pointer.
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        if (hold) {
            // The hold elapses on the manual clock, without waiting. The sheet must open while the
            // button is still down; the release after it is the part that could be mistaken for a
            // tap.
            _clock.advance(800ms);
            QTRY_VERIFY(MobileSheetRoute::current(_window.get()));
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        // Two passes, so that events posted while handling the first ones are handled as well
        // before the result is read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The two outcomes exclude each other: a hold opens the sheet and focuses nothing, a click
        // focuses a tile and opens no sheet.
        QCOMPARE(mosaic->focusedId().has_value(), !hold);
        QCOMPARE(MobileSheetRoute::current(_window.get()) != nullptr, hold);
    }

    // A hold on the camera forces its preview and does not also toggle it.
    void aHoldOnTheCameraIsNoTap()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        int taps = 0;
        int holds = 0;
        config.onCamera = [&taps] { ++taps; };
        config.onCameraLongPress = [&holds] { ++holds; };
        QVERIFY(showCall(config));
        auto *camera = named<CallButton>(u"mobile-call-camera"_s);
        QVERIFY(camera);
        QWindow *window = _window->windowHandle();
        const QPoint at = camera->mapTo(_window.get(), camera->rect().center());
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        _clock.advance(800ms);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QCOMPARE(holds, 1);
        QCOMPARE(taps, 0);
        // A plain click after the hold must count again, which shows that ignoring the release
        // left no lasting state behind.
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        QCOMPARE(taps, 1);
        QCOMPARE(holds, 1);
    }

    // The loudspeaker tile shows only where the output can switch.
    void theSpeakerTileNeedsASwitch()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        config.speakerAvailable = true;
        config.speakerOn = true;
        QVERIFY(showCall(config));
        auto *speaker = named<HeaderTile>(u"mobile-call-speaker"_s);
        QVERIFY(speaker);
        QVERIFY(speaker->active());
        // An active tile turns its icon black; the absence of the tile without a switch is checked
        // with the missing actions.
        QCOMPARE(speaker->iconColour(), QColor(Qt::black));
    }

    void cardsTakeTheirSizeFromTheirHeight_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<qreal>("avatar");
        // The avatar takes 0.42 of the height, held between 24 and 64: 140 gives 58.8 and 150
        // gives 63, while 40 would give 16.8 and is raised to 24, and 400 would give 168 and is
        // cut to 64. The switch to compact lies somewhere from 140 to 150.
        QTest::newRow("140 is compact") << 140.0 << true << 58.8;
        QTest::newRow("150 is not") << 150.0 << false << 63.0;
        QTest::newRow("40 gets the smallest") << 40.0 << true << 24.0;
        QTest::newRow("400 is capped") << 400.0 << false << 64.0;
    }
    void cardsTakeTheirSizeFromTheirHeight()
    {
        QFETCH(qreal, height);
        QFETCH(bool, compact);
        QFETCH(qreal, avatar);
        QCOMPARE(MobileParticipantCard::compactAt(height), compact);
        QCOMPARE(MobileParticipantCard::avatarSize(height, 400), avatar);
        makeContext(false);
        _window = std::make_unique<QWidget>();
        // The card stands alone in a plain window here, without a call around it, so its height is
        // exactly the one from the row.
        auto *card = new MobileParticipantCard(*_context, personOf(u"u1"_s, u"Ana"_s), {}, _window.get());
        card->setGeometry(0, 0, 200, int(height));
        _window->resize(220, int(height) + 60);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // The static functions were checked above; this makes sure that a card on screen applies
        // the same size, once its layout has run.
        QTRY_COMPARE(card->avatar()->options().size, avatar);
    }

    void unboundedCardsFollowTheScreenWidth()
    {
        // No height is given, so the width decides. The border belongs to the larger size: 360
        // gets 64 and 359 gets 48.
        QCOMPARE(MobileParticipantCard::avatarSize(std::nullopt, 360), 64.0);
        QCOMPARE(MobileParticipantCard::avatarSize(std::nullopt, 359), 48.0);
    }

    // A muted and deafened person shows both marks, the microphone first.
    void theNamePlateCarriesTheMarks()
    {
        makeContext(false);
        _window = std::make_unique<QWidget>();
        MobileCallPerson person = personOf(u"u1"_s, u"<b>Ana</b>"_s);
        person.muted = true;
        person.deafened = true;
        auto *card = new MobileParticipantCard(*_context, person, {}, _window.get());
        card->setGeometry(0, 0, 240, 240);
        _window->resize(260, 260);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QStringList marks;
        // The marks are recognised by their accessible names, and the name label is skipped
        // because it may have one too. findChildren follows the order of the object tree, so that
        // is the order compared here.
        for (QWidget *child : card->plate()->findChildren<QWidget *>())
            if (!child->accessibleName().isEmpty() && child->objectName() != u"call-person-name")
                marks << child->accessibleName();
        QCOMPARE(marks, (QStringList{u"microphoneOff"_s, u"deafenedOn"_s}));
    }

    void theVolumeReadsAsPercent_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        // Volumes are factors with 1.0 as the level sent, so the table runs from silence to twice
        // that level.
        QTest::newRow("silent") << 0.0 << u"0%"_s;
        QTest::newRow("1.37") << 1.37 << u"137%"_s;
        QTest::newRow("as sent") << 1.0 << u"100%"_s;
        QTest::newRow("loudest") << 2.0 << u"200%"_s;
    }
    void theVolumeReadsAsPercent()
    {
        QFETCH(double, volume);
        QFETCH(QString, text);
        QCOMPARE(PersonVolume::volumeText(volume), text);
    }

    // Every step of the slider reports at once, with the person's id.
    void theSliderReportsEveryStep()
    {
        makeContext(false);
        // Declared before the widget, whose callback refers to it, so it is destroyed after the
        // widget.
        QList<std::pair<QString, double>> reports;
        PersonVolume volume(*_context, u"u7"_s, 1.37, [&reports](const QString &id, double value) {
            reports.append({id, value});
        });
        QCOMPARE(volume.text(), u"137%"_s);
        // The slider counts in percent while the callback gets the factor: 50 arrives as 0.5.
        volume.slider()->setValue(120);
        volume.slider()->setValue(50);
        // Exactly two reports for two changes: setting up the slider at 1.37 must not report
        // anything.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.last().first, u"u7"_s);
        QCOMPARE(reports.last().second, 0.5);
        QCOMPARE(volume.text(), u"50%"_s);
    }

    // A person at 0 is offered to be unmuted, anyone else to be muted; one
    // who shares a screen gets a taller sheet with a second slider.
    void theVolumeSheetFollowsThePerson_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QString>("row");
        QTest::addColumn<qreal>("factor");
        QTest::newRow("silenced") << 0.0 << false << u"unmuteUser"_s << 0.4;
        QTest::newRow("loud, sharing") << 1.37 << true << u"muteUser"_s << 0.5;
    }
    void theVolumeSheetFollowsThePerson()
    {
        QFETCH(double, volume);
        QFETCH(bool, sharing);
        QFETCH(QString, row);
        QFETCH(qreal, factor);
        MobileCall::Config config;
        config.people = {personOf(u"me"_s, u"Me"_s), personOf(u"u2"_s, u"Bruno"_s)};
        // Everyone gets the volume of the row. At 0 the sheet offers to unmute, at 1.37 to mute.
        config.volumeOf = [volume](const QString &) { return volume; };
        if (sharing)
            config.sharingIds = {u"u2"_s};
        QStringList toggled;
        config.onToggleUserMute = [&toggled](const QString &id) { toggled << id; };
        MobileCall *call = showCall(config);
        QVERIFY(call);
        // volumeSheet only describes the sheet, so its height, title and close control can be
        // checked before openVolume puts it on screen.
        const CallSheet sheet = call->volumeSheet(config.people[1]);
        QCOMPARE(sheet.heightFactor, factor);
        QCOMPARE(sheet.title, u"volume · Bruno"_s);
        QVERIFY(sheet.closeControl);
        call->openVolume(config.people[1]);
        QTRY_VERIFY(MobileSheetRoute::current(_window.get()));
        QWidget *body = MobileSheetRoute::current(_window.get())->findChild<QWidget *>(u"person-volume-sheet"_s);
        QVERIFY(body);
        auto *mute = body->findChild<MobileGroupRow *>(u"person-volume-mute"_s);
        QVERIFY(mute);
        // A row may carry its label as accessible name or as text; the accessible name is
        // preferred when it is set.
        QCOMPARE(mute->accessibleName().isEmpty() ? mute->text() : mute->accessibleName(), row);
        QCOMPARE(body->findChild<PersonVolume *>(u"screen-volume-u2"_s) != nullptr, sharing);
        QTest::mouseClick(mute, Qt::LeftButton);
        QCOMPARE(toggled, QStringList{u"u2"_s});
        // The tap on the row also closes the sheet. The clock is moved on for whatever the closing
        // times, and the retry lets the event loop finish it.
        _clock.advance(400ms);
        QTRY_VERIFY(!MobileSheetRoute::current(_window.get()));
    }

    // The screen slides up 12 px once as it appears, or is there at once
    // with animations off.
    void theScreenSlidesInOnce()
    {
        MobileCall::Config config;
        config.people = {personOf(u"u1"_s, u"Ana"_s)};
        MobileCall *call = showCall(config, QSize(400, 580), true);
        QVERIFY(call);
        // The manual clock stands still while the window is awaited, so the slide is still on its
        // way however long that took.
        QVERIFY(call->entryOffset() > 0);
        _clock.advance(200ms);
        QCOMPARE(call->entryOffset(), 0.0);
        // showCall replaces the context before the window, so the first screen has to be torn down
        // by hand before a second one is built. The call pointer is stale from here until it is
        // assigned again.
        cleanup();
        init();
        call = showCall(config, QSize(400, 580), false);
        QCOMPARE(call->entryOffset(), 0.0);
    }
};

// The moc file is included after this because the class with Q_OBJECT is defined in a source file
// and not in a header.
PLIMOR_UI_TEST_MAIN(MobileCallTest)
#include "tst_mobile_call.moc"
