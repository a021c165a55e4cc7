// The screen-share picker over a scripted voice front, call engine and
// desktop capturer: who sees it, what it lists and offers, how the choice
// follows the list, and what a start asks of the state.
#include "core/async/async.h"
#include "media_test_support.h"
#include "services/desktop_previews.h"
#include "state/navigation/navigation_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/calls_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/private_display.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/screen_share_dialog.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

const QString me = u"100"_s;

// The platform's capturer as the test tells it: reports come when the test
// emits them, and an update reports nothing by itself.
class ScriptedCapturer final : public DesktopCapturer {
public:
    // Counts the refreshes asked for, which is how a test sees that a tick reached the capturer.
    int updates = 0;
    QCoro::Task<> updateSources() override
    {
        ++updates;
        co_return;
    }
};

DesktopSource source(const QString &id, const QString &name, const QString &type, QByteArray thumbnail = {})
{
    return DesktopSource{id, name, type, std::move(thumbnail)};
}

// A single-colour picture in real JPEG bytes, so the dialog's decoder does its full work and a
// test can tell two thumbnails apart by one pixel.
QByteArray jpeg(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A call that is still ringing for the signed-in user while everyone else has joined. With the ids
// 2 and 100, user 2 is joined under the name U2 and user 100 is ringing, which makes it an
// incoming call.
JsonMap callRecord(const QString &id, const QStringList &joined)
{
    JsonList participants;
    for (const QString &userId : joined)
        participants.append(JsonMap{{u"user_id"_s, userId},
                                    {u"user"_s, JsonMap{{u"id"_s, userId}, {u"display_name"_s, u"U"_s + userId}}},
                                    {u"state"_s, userId == me ? u"ringing"_s : u"joined"_s}});
    return JsonMap{{u"id"_s, id}, {u"channel_id"_s, u"dm-1"_s}, {u"participants"_s, participants}};
}

} // namespace

// Each test opens the real dialog in a window of its own and works it through object names and
// clicks. What a start asked for is then read from the fakes: shares on the voice front for a
// room, the journal of the call engine for a private call. A test sets limits, failures and
// sources before opening, since the dialog lists its sources as it opens.
class ScreenShareTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    std::unique_ptr<QWidget> _window;
    // The dialog side owns the capturer; this only watches it and turns null when it is destroyed.
    // It stays null until the factory set in init() has been called.
    QPointer<ScriptedCapturer> _capturer;
    // The display and the media host are filled only by the test that runs the real plugin. The
    // host needs the display, so it is made after it and released before it.
    std::unique_ptr<test::PrivateDisplay> _display;
    std::unique_ptr<test::MediaHost> _media;

    PlimorState &state() { return *_fixture.state; }
    test::RecordingVoice &voice() { return *_fixture.voice; }

    // Replaces the current window and destroys the old one with whatever was open in it, so a test
    // that wants another size calls this before opening the dialog. A failed QVERIFY in a helper
    // leaves only the helper; the test itself runs on.
    void showWindow(QSize size = QSize(1000, 760))
    {
        _window = std::make_unique<QWidget>();
        _window->resize(size);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // The limits are given to the fake service before the room is entered, so they are in place
    // when the state learns about the room.
    void enterRoom(JsonMap limits = {})
    {
        test::fakeVoiceRooms(*_fixture.service).limits = std::move(limits);
        _fixture.enterVoiceRoom(me, u"lounge"_s);
        QVERIFY(state().voice().voiceChannel());
    }

    // Also works while the dialog is open: the view changes between its phone and its wide form
    // and stays the same object.
    void useTheme(bool phone) { _context->setTheme(plimorTheme(Brightness::dark, u"en"_s, phone)); }

    // Starts the dialog without waiting for it to end, since the test needs the view in the
    // meantime. The result is null when no picker came up, as when only the guardian alert is
    // shown.
    ScreenShareDialogView *open(bool broadcast = false)
    {
        runInBackground(screenShareDialog(QPointer<QWidget>(_window.get()), _context.get(), broadcast), u"test"_s);
        QCoreApplication::processEvents();
        return _window->findChild<ScreenShareDialogView *>();
    }

    // The dialog once its first listing is in.
    ScreenShareDialogView *openListed(bool broadcast = false)
    {
        ScreenShareDialogView *view = open(broadcast);
        if (!view || !test::spinUntil([&] { return view->previews().loaded(); }))
            return nullptr;
        // The listing is in, but the tiles are built from it by events that may still be queued.
        QCoreApplication::processEvents();
        return view;
    }

    // The labels in layout order, which is the order the user sees. The list is empty when there
    // is no grid, and the cast relies on the grid's layout holding nothing but tiles.
    static QStringList tileLabels(QWidget *view)
    {
        QStringList labels;
        if (QWidget *grid = view->findChild<QWidget *>(u"share-grid"_s))
            for (int i = 0; i < grid->layout()->count(); ++i)
                labels.append(static_cast<ShareSourceTile *>(grid->layout()->itemAt(i)->widget())->label());
        return labels;
    }
    // Keys join kind and id, as in Screen:0 or Window:71. The result is null when that source is
    // not among the tiles shown, so a test first switches to the right kind.
    static ShareSourceTile *tile(QWidget *view, const QString &key)
    {
        return view->findChild<ShareSourceTile *>(u"share-source-"_s + key);
    }
    static PButton *startButton(QWidget *view) { return view->findChild<PButton *>(u"share-start"_s); }
    // The dialog's route is closing or gone, and with it the view.
    bool closed()
    {
        // Which route carries the dialog depends on its form, so both are looked at. A popover's
        // AnchoredMenuRoute is not, and a test about it has to check that itself.
        const bool gone = test::spinUntil(
            [&] { return !DialogRoute::current(_window.get()) && !MobileSheetRoute::current(_window.get()); });
        // Deletes the closed view now. Otherwise a later findChild could return it in place of a
        // newly opened one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone;
    }

    QStringList toasts()
    {
        QStringList messages;
        for (const ToastPointer &toast : PToasts::of(_window.get(), *_context)->toasts())
            messages.append(toast->message);
        return messages;
    }

    // Brings the signed-in user into a private call with user 2. The service has to know the call
    // before it is received and accepted, and the journal is emptied at the end so that a test
    // sees only the entries its own share adds.
    void answerCall()
    {
        test::addFakeCall(*_fixture.service, u"c1"_s, {u"2"_s, me});
        test::await(state().calls().receiveCall(callRecord(u"c1"_s, {u"2"_s, me})));
        test::await(state().calls().acceptCall());
        QVERIFY(state().calls().activeCall());
        _fixture.callEngine->journal.clear();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(me);
        _context = test::stateContext(_fixture.state.get());
        // Stands in for the platform's capturer. The pointer is noted before ownership moves on,
        // so a test can emit source signals. The second field, which fetches native thumbnails,
        // stays empty here.
        _fixture.state->services().desktopCapture = [this] {
            auto capturer = std::make_unique<ScriptedCapturer>();
            _capturer = capturer.get();
            return StateServices::DesktopCapture{std::move(capturer), {}};
        };
        // Screens and windows are mixed on purpose of order: the grid must sort them by kind and
        // still number the screens 1 and 2. The last name is a translation key, not a title.
        voice().desktopSources = {source(u"0"_s, u"DP-1"_s, u"screen"_s), source(u"71"_s, u"Notes"_s, u"window"_s),
                                  source(u"1"_s, u"HDMI-1"_s, u"screen"_s),
                                  source(u"portal:window"_s, u"sharePortalWindow"_s, u"window"_s)};
        showWindow();
    }
    // Takes things down from the user inwards: the window with its dialog, then the deletions it
    // left pending, then the context, and only then the state under them. The media host follows
    // once nothing can call into it, and its display goes last.
    void cleanup()
    {
        _window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _context.reset();
        _fixture.stop();
        _media.reset();
        _display.reset();
    }

    void aStageListenerIsShownNothing()
    {
        const JsonMap guild = _fixture.service->records().addGuild(u"Talks"_s, me);
        const QString stage =
            string(_fixture.service->records().addChannel(string(guild[u"id"]), u"Podium"_s, u"stage"_s)[u"id"]);
        // The room is entered without a stage role, so the user counts as audience.
        _fixture.enterVoiceRoom(me, stage);
        QVERIFY(state().voice().stageAudience());
        bool done = false;
        // The lambda captures nothing and takes its values as parameters, because parameters live
        // in the coroutine's frame while captures would end with the temporary lambda. The flag is
        // a reference and must outlive the task.
        runInBackground(
            [](QPointer<QWidget> window, PlimorContext *context, bool &finished) -> QCoro::Task<> {
                co_await screenShareDialog(window, context);
                finished = true;
            }(_window.get(), _context.get(), done),
            u"test"_s);
        // The dialog's task must already be over at this point; one still waiting would mean
        // something had been opened.
        QVERIFY(done);
        QVERIFY(!_window->findChild<ScreenShareDialogView *>());
        QVERIFY(!DialogRoute::current(_window.get()));
        QVERIFY(!MobileSheetRoute::current(_window.get()));
    }

    // Three forms for one alert. A width of 1000 lies above the breakpoint of 900 and gives the
    // popover; at 800 the theme decides between the dialog and the phone sheet.
    void withoutTheVideoAllowanceOnlyTheAlertShows_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<int>("width");
        QTest::newRow("popover") << false << 1000;
        QTest::newRow("standard dialog") << false << 800;
        QTest::newRow("phone sheet") << true << 800;
    }
    void withoutTheVideoAllowanceOnlyTheAlertShows()
    {
        QFETCH(bool, phone);
        QFETCH(int, width);
        // Below the popover's breakpoint the theme chooses.
        showWindow(QSize(width, 700));
        useTheme(phone);
        voice().allowsVideo = false;
        QVERIFY(!state().voice().videoAllowed());
        // The alert takes the picker's place, so there is no picker view to find.
        QVERIFY(!open());
        auto *text = _window->findChild<QLabel *>(u"share-guardian-required"_s);
        QVERIFY(text);
        QCOMPARE(text->text(), state().t(u"guardian_live_required"));
        QCOMPARE(phone, MobileSheetRoute::current(_window.get()) != nullptr);
        // An anchored menu is expected for 1000 and must be missing for 800, whichever theme is
        // set.
        QCOMPARE(width >= 900, AnchoredMenuRoute::current() != nullptr);
        auto *family = _window->findChild<PButton *>(u"share-open-family"_s);
        QVERIFY(family);
        family->click();
        QCOMPARE(state().navigation().page(), u"family"_s);
        QVERIFY(closed());
        // The popover may still be playing its closing; a route that is already closing counts as
        // closed.
        QVERIFY(!AnchoredMenuRoute::current() || AnchoredMenuRoute::current()->closing());
        QVERIFY(voice().shares.isEmpty());
    }

    // The lowest offer is the same in each row, and a cap adds itself as a second entry: 1080p30
    // adds 1080p at 30 FPS, not at 60.
    void theQualityRowFollowsTheRoomsCap_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("no limits") << JsonMap() << QStringList{u"720p · 30 FPS"_s};
        QTest::newRow("1080p60") << JsonMap{{u"max_screen"_s, u"1080p60"_s}}
                                 << QStringList{u"720p · 30 FPS"_s, u"1080p · 60 FPS"_s};
        QTest::newRow("1080p30") << JsonMap{{u"max_screen"_s, u"1080p30"_s}}
                                 << QStringList{u"720p · 30 FPS"_s, u"1080p · 30 FPS"_s};
    }
    void theQualityRowFollowsTheRoomsCap()
    {
        QFETCH(JsonMap, limits);
        QFETCH(QStringList, offered);
        enterRoom(limits);
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        auto *row = view->findChild<ChoiceRow *>(u"share-quality"_s);
        QVERIFY(row);
        QStringList shown;
        for (int i = 0; i < row->box()->count(); ++i)
            shown.append(row->box()->itemText(i));
        QCOMPARE(shown, offered);
        // A higher cap only widens the offer; the choice still starts at 720p30.
        QCOMPARE(row->shownValue(), u"720p30"_s);
        if (offered.size() > 1) {
            row->box()->setCurrentIndex(1);
            // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the
            // signal is sent by hand.
            Q_EMIT row->box()->activated(1);
            // The quality is the item's data, not the label on show.
            QCOMPARE(view->quality(), row->box()->itemData(1).toString());
        }
    }

    // The high preset is 1080p60, so a cap of 1080p30 is not enough and leads to the plan page
    // just as no cap does. Only the 1080p60 cap lets the press choose it.
    void theNarrowHighQualityRowNeedsTheCap_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<bool>("plan");
        QTest::addColumn<bool>("toPlanPage");
        QTest::newRow("no cap") << JsonMap() << false << true;
        // The plan alone unlocks nothing here.
        QTest::newRow("no cap, plan holder") << JsonMap() << true << true;
        QTest::newRow("1080p30 cap") << JsonMap{{u"max_screen"_s, u"1080p30"_s}} << false << true;
        QTest::newRow("1080p60 cap") << JsonMap{{u"max_screen"_s, u"1080p60"_s}} << false << false;
    }
    void theNarrowHighQualityRowNeedsTheCap()
    {
        QFETCH(JsonMap, limits);
        QFETCH(bool, plan);
        QFETCH(bool, toPlanPage);
        // Signs in again with the plan's flag before the room is entered and the dialog built.
        if (plan)
            _fixture.signIn(me, JsonMap{{u"flags"_s, JsonMap{{u"orvane"_s, true}}}});
        enterRoom(limits);
        showWindow(QSize(420, 800));
        useTheme(true);
        ScreenShareDialogView *view = open();
        QVERIFY(view);
        QVERIFY(view->mobileForm());
        QVERIFY(MobileSheetRoute::current(_window.get()));
        // The plan offer shows only to those who would gain from it.
        QCOMPARE(view->findChild<QWidget *>(u"share-plan-offer"_s) != nullptr, toPlanPage && !plan);
        auto *high = view->findChild<MobileGroupRow *>(u"share-preset-1080p60"_s);
        QVERIFY(high);
        high->click();
        if (toPlanPage) {
            QCOMPARE(state().navigation().page(), u"orvane"_s);
            QVERIFY(closed());
        } else {
            // With the cap the press is a plain choice: the quality changes, the page stays and
            // the dialog remains open.
            QCOMPARE(view->quality(), u"1080p60"_s);
            QVERIFY(state().navigation().page() != u"orvane");
            QVERIFY(_window->findChild<ScreenShareDialogView *>());
        }
    }

    // The window stays 1000 wide throughout; the theme alone switches the form. The preset 480p30
    // is offered by the phone form only, so after the switch the row shows 720p30 while the view
    // still holds 480p30, and it is the held value that must be sent.
    void aNarrowChoiceSurvivesWideningAndIsSent()
    {
        enterRoom();
        useTheme(true);
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        view->findChild<MobileGroupRow *>(u"share-preset-480p30"_s)->click();
        QCOMPARE(view->quality(), u"480p30"_s);
        useTheme(false);
        QVERIFY(!view->mobileForm());
        // The row cannot show the phone's preset and shows the default.
        QCOMPARE(view->findChild<ChoiceRow *>(u"share-quality"_s)->shownValue(), u"720p30"_s);
        tile(view, u"Screen:0"_s)->click();
        startButton(view)->click();
        QVERIFY(test::spinUntil([&] { return state().voice().screenSharing(); }));
        QCOMPARE(voice().shares.last().quality, u"480p30"_s);
    }

    // Numbers follow the listing and skip the windows in between: DP-1 becomes Screen 1 and
    // HDMI-1, third in the list, Screen 2. Windows keep their titles, except the portal's entry,
    // whose name is translated.
    void screensAreNumberedAndWindowsNamed()
    {
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        QCOMPARE(tileLabels(view), (QStringList{u"Screen 1"_s, u"Screen 2"_s}));
        view->findChild<QAbstractButton *>(u"share-kind-window"_s)->click();
        QCOMPARE(tileLabels(view), (QStringList{u"Notes"_s, state().t(u"sharePortalWindow")}));
        // Were the translation to return the key itself, the comparison above would pass without
        // proving anything.
        QVERIFY(state().t(u"sharePortalWindow") != u"sharePortalWindow");
    }

    void theListScrollsOnlyWhenItOverflows_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("tall window") << 760 << false;
        QTest::newRow("short window") << 400 << true;
    }
    void theListScrollsOnlyWhenItOverflows()
    {
        // The switch and quality rows wrap; their heights at their narrowest
        // once put a scroll bar over space that stayed empty.
        QFETCH(int, windowHeight);
        QFETCH(bool, scrolls);
        // The same content is opened at 760 and at 400 pixels of height. The broadcast form is
        // used, which carries the stream title field as well.
        showWindow(QSize(1000, windowHeight));
        enterRoom();
        ScreenShareDialogView *view = openListed(true);
        QVERIFY(view);
        // Wrapped rows settle their height only after they know their width, so the layout gets a
        // moment before the scroll bar is judged.
        QTest::qWait(50);
        auto *scroll = view->findChild<QScrollArea *>(u"share-scroll"_s);
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        // Scrolling or not, no row is squeezed below its wrapped height.
        QWidget *list = scroll->widget();
        // Compares against the height the list needs at the width the viewport really has, scroll
        // bar included, not against a general size hint.
        QVERIFY(list->height() >= list->heightForWidth(scroll->viewport()->width()));
    }

    void theListingShowsItsPhases()
    {
        // Before the first listing: the progress bar; a failed first listing:
        // the error text, which a later failure never brings back.
        voice().failSources = true;
        // Opened without openListed(), since this first listing fails and the test waits for the
        // error text instead.
        ScreenShareDialogView *view = open();
        QVERIFY(view);
        QVERIFY(test::spinUntil([&] { return view->findChild<TextView *>(u"share-error"_s) != nullptr; }));
        QCOMPARE(view->findChild<TextView *>(u"share-error"_s)->text(), state().t(u"error"));
        view->close();
        QVERIFY(closed());

        voice().failSources = false;
        // Only a window is left, while the dialog starts on screens, so the listing succeeds and
        // the kind on show is still empty.
        voice().desktopSources = {source(u"71"_s, u"Notes"_s, u"window"_s)};
        view = openListed();
        QVERIFY(view);
        QVERIFY(!view->findChild<TextView *>(u"share-error"_s));
        // No screen at all: the empty state, not an empty grid.
        QVERIFY(view->findChild<QWidget *>(u"share-empty"_s));
        QVERIFY(!startButton(view)->isEnabled());
    }

    void aVanishedSelectionIsCleared_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::newRow("window closed") << u"window"_s << u"71"_s;
        QTest::newRow("screen unplugged") << u"screen"_s << u"1"_s;
    }
    void aVanishedSelectionIsCleared()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        ScreenShareDialogView *view = openListed();
        QVERIFY(view && _capturer);
        // False selects the windows; the dialog opens on the screens.
        if (kind == u"window")
            view->showKind(false);
        const QString key = (kind == u"window" ? u"Window:"_s : u"Screen:"_s) + id;
        tile(view, key)->click();
        QCOMPARE(view->selectedId(), std::optional<QString>(id));
        QVERIFY(startButton(view)->isEnabled());
        QVERIFY(tile(view, key)->selected());

        // Another source going leaves the choice alone.
        Q_EMIT _capturer->sourceRemoved(DesktopSourceInfo{u"other"_s, {}, kind, {}});
        QCOMPARE(view->selectedId(), std::optional<QString>(id));
        // A source of the other kind with the same id is not the chosen one.
        Q_EMIT _capturer->sourceAdded(
            DesktopSourceInfo{id, u"Twin"_s, kind == u"window" ? u"screen"_s : u"window"_s, {}});
        // In the window row there is now also a screen with the id 71. Removing the window must
        // clear the choice although that id is still listed, so kind and id have to be compared
        // together.
        Q_EMIT _capturer->sourceRemoved(DesktopSourceInfo{id, {}, kind, {}});
        QVERIFY(!view->selectedId());
        QVERIFY(!view->selectedKind());
        QVERIFY(!startButton(view)->isEnabled());
        QVERIFY(!tile(view, key));
        // The tick of the refresh asks the capturer, not the lister.
        _fixture.clock->advance(DesktopPreviews::refreshInterval);
        // The scripted capturer started at zero updates, so any count shows that advancing the
        // clock by one interval led to a refresh.
        QVERIFY(test::spinUntil([&] { return _capturer->updates > 0; }));
    }

    // A choice belongs to the kind it was made in. Changing the kind drops the selection and the
    // sound switch, and going back does not restore them; pressing the kind already shown must not
    // count as a change.
    void switchingTheKindClearsTheChoice()
    {
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        tile(view, u"Screen:0"_s)->click();
        view->setAudio(true);
        QVERIFY(view->selectedId());
        // The kind already shown changes nothing.
        view->findChild<QAbstractButton *>(u"share-kind-screen"_s)->click();
        QCOMPARE(view->selectedId(), std::optional<QString>(u"0"_s));
        view->findChild<QAbstractButton *>(u"share-kind-window"_s)->click();
        QVERIFY(!view->selectedId());
        QVERIFY(!view->audio());
        view->findChild<QAbstractButton *>(u"share-kind-screen"_s)->click();
        QVERIFY(!view->selectedId());
        QVERIFY(!tile(view, u"Screen:0"_s)->selected());
        QVERIFY(!startButton(view)->isEnabled());
    }

    void thumbnailsStayWhileTheNextDecodes()
    {
        voice().desktopSources = {source(u"0"_s, u"DP-1"_s, u"screen"_s, jpeg(QSize(1280, 720), Qt::red))};
        ScreenShareDialogView *view = openListed();
        QVERIFY(view && _capturer);
        ShareSourceTile *shown = tile(view, u"Screen:0"_s);
        QVERIFY(test::spinUntil([&] { return !shown->picture().isNull(); }));
        // Decoded at the tile's width, not at the picture's.
        QCOMPARE(shown->picture().width(), ShareSourceTile::decodeWidth);
        // JPEG is lossy, so the colour is checked against a threshold and not for equality.
        QCOMPARE(QColor(shown->picture().pixel(10, 10)).red() > 200, true);

        // The worker may finish before the tile asks for its result, so what
        // shows between the two thumbnails is watched, not the decode.
        QList<bool> emptyShown;
        // Notes at each change whether the tile was empty. One true in the list means the old
        // thumbnail was dropped before the new one was ready.
        const QMetaObject::Connection watch = connect(shown, &ShareSourceTile::pictureChanged, this,
                                                      [&] { emptyShown.append(shown->picture().isNull()); });
        Q_EMIT _capturer->sourceThumbnailChanged(
            DesktopSourceInfo{u"0"_s, u"DP-1"_s, u"screen"_s, jpeg(QSize(1280, 720), Qt::blue)});
        // The tile has to be updated in place. A rebuilt one would lose its picture and leave this
        // pointer and the watcher on a dead object.
        QCOMPARE(tile(view, u"Screen:0"_s), shown);
        QVERIFY(!shown->picture().isNull());
        QVERIFY(test::spinUntil([&] { return QColor(shown->picture().pixel(10, 10)).blue() > 200; }));
        QVERIFY(!emptyShown.contains(true));
        // The next step empties the picture rightly, and the watcher writes to a local list, so it
        // ends here.
        disconnect(watch);

        // Bytes that do not decode: the placeholder.
        Q_EMIT _capturer->sourceThumbnailChanged(
            DesktopSourceInfo{u"0"_s, u"DP-1"_s, u"screen"_s, QByteArrayLiteral("not a picture")});
        // An empty picture alone would not tell a failed decode from one still running, so the end
        // of decoding is awaited first.
        QVERIFY(test::spinUntil([&] { return !shown->decoding(); }));
        QVERIFY(shown->picture().isNull());
    }

    void aBroadcastSendsItsTitle()
    {
        enterRoom();
        ScreenShareDialogView *view = openListed(true);
        QVERIFY(view);
        auto *field = view->findChild<PField *>(u"share-stream-title"_s);
        QVERIFY(field);
        // The title contains markup and must arrive in the settings character for character,
        // neither stripped nor escaped.
        qobject_cast<QLineEdit *>(field->editor())->setText(u"Friday <b>speedrun</b>"_s);
        view->showKind(false);
        tile(view, u"Window:71"_s)->click();
        startButton(view)->click();
        QVERIFY(closed());
        QCOMPARE(voice().shares.size(), 1);
        QVERIFY(voice().shares.last().on);
        // The share is given the bare source id 71; the Window: prefix belongs to the dialog's
        // keys only.
        QCOMPARE(voice().shares.last().source, std::optional<QString>(u"71"_s));
        QVERIFY(state().voice().goingLive());
        QCOMPARE(string(state().settings().settings()[u"stream_title"]), u"Friday <b>speedrun</b>"_s);
    }

    // The dialog is opened as a broadcast, yet an active private call takes the share: the call
    // engine records it, the voice front gets nothing and the state does not go live.
    void inAPrivateCallTheCallsShareToggles()
    {
        answerCall();
        ScreenShareDialogView *view = openListed(true);
        QVERIFY(view);
        tile(view, u"Screen:1"_s)->click();
        startButton(view)->click();
        QVERIFY(closed());
        QCOMPARE(_fixture.callEngine->journal, (QStringList{u"share on"_s}));
        QVERIFY(_fixture.callEngine->sharing());
        QVERIFY(voice().shares.isEmpty());
        QVERIFY(!state().voice().goingLive());
    }

    void aFailedStartKeepsTheDialogAndItsChoice()
    {
        answerCall();
        // Makes the call engine refuse the start. The second press below succeeds without anything
        // being reset here, so the refusal lasts for one attempt.
        _fixture.callEngine->shareFailure = u"screen_unavailable"_s;
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        tile(view, u"Screen:1"_s)->click();
        startButton(view)->click();
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        // The toast and the end of the start are separate events, and the button takes a new press
        // only after the second.
        QVERIFY(test::spinUntil([&] { return !view->starting(); }));
        // The same view must still be there, not a new dialog opened after the failure.
        QCOMPARE(_window->findChild<ScreenShareDialogView *>(), view);
        QCOMPARE(view->selectedId(), std::optional<QString>(u"1"_s));
        QVERIFY(!_fixture.callEngine->sharing());
        // And the next press tries again.
        startButton(view)->click();
        QVERIFY(closed());
        QVERIFY(_fixture.callEngine->sharing());
    }

    void theMissingSoundIsToldAfterTheStart()
    {
        enterRoom();
        // The share itself still works; only the sound cannot be captured. The request therefore
        // keeps its audio flag, and the lack shows in the state and in one toast once the dialog
        // has closed.
        voice().systemAudio = false;
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        tile(view, u"Screen:0"_s)->click();
        // The window narrows, the phone layout's switch goes on after the
        // choice, and the window widens again with the choice kept.
        useTheme(true);
        view->findChild<ToggleRow *>(u"share-app-audio"_s)->click();
        QVERIFY(view->audio());
        useTheme(false);
        QCOMPARE(view->selectedId(), std::optional<QString>(u"0"_s));
        QVERIFY(startButton(view)->isEnabled());
        startButton(view)->click();
        QVERIFY(closed());
        QVERIFY(voice().shares.last().audio);
        QVERIFY(state().voice().screenAudioUnavailable());
        QCOMPARE(toasts(), (QStringList{state().t(u"shareAudioUnavailable")}));
    }

    void aSecondPressWhileStartingIsIgnored()
    {
        enterRoom();
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        tile(view, u"Screen:0"_s)->click();
        // The room's share reports to the service before it ends, so the
        // second press comes while the first start still runs.
        startButton(view)->click();
        // The flag has to be up as soon as the click returns, because that is what turns the
        // second press away.
        QVERIFY(view->starting());
        startButton(view)->click();
        QVERIFY(closed());
        // A second start would have shown up as a further entry, either another start or a stop.
        QCOMPARE(voice().shares.size(), 1);
        QVERIFY(voice().shares.first().on);
        QVERIFY(state().voice().screenSharing());
    }

    // The room and the private call keep their shares in different places, so the replacement is
    // checked for each.
    void startingDuringAShareReplacesIt_data()
    {
        QTest::addColumn<bool>("call");
        QTest::newRow("room") << false;
        QTest::newRow("private call") << true;
    }
    void startingDuringAShareReplacesIt()
    {
        QFETCH(bool, call);
        if (call) {
            answerCall();
            // Screen 0 is shared first without the dialog, and the journal is then cleared, so
            // that only the replacement is recorded. The room branch does the same with its list
            // of shares.
            test::await(state().calls().toggleCallScreen(u"0"_s));
            QVERIFY(_fixture.callEngine->sharing());
            _fixture.callEngine->journal.clear();
        } else {
            enterRoom();
            test::await(state().voice().share(u"0"_s));
            QVERIFY(state().voice().screenSharing());
            voice().shares.clear();
        }
        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        view->showKind(false);
        tile(view, u"Window:71"_s)->click();
        startButton(view)->click();
        QVERIFY(closed());
        if (call) {
            // The old share must end before the new one begins. A plain toggle would have stopped
            // at the first entry and left the call without a share.
            QCOMPARE(_fixture.callEngine->journal, (QStringList{u"share off"_s, u"share on"_s}));
            QVERIFY(_fixture.callEngine->sharing());
        } else {
            // The same order for a room: an entry that turns the old share off, then one that
            // turns window 71 on.
            QCOMPARE(voice().shares.size(), 2);
            QVERIFY(!voice().shares.at(0).on);
            QVERIFY(voice().shares.at(1).on);
            QCOMPARE(voice().shares.at(1).source, std::optional<QString>(u"71"_s));
            QVERIFY(state().voice().screenSharing());
            QCOMPARE(state().voice().screenSource(), std::optional<QString>(u"71"_s));
        }
    }

    // The media plugin's own capturer on an X server: a screen's tile tells
    // the screen's size, though the thumbnail the plugin sends is smaller.
    void aScreenOfTheProgramShowsItsSize()
    {
        const QSize screen(1280, 720);
        _display = std::make_unique<test::PrivateDisplay>(false, screen);
        // A machine without a private X server skips the test and gives the reason where one is
        // known; cleanup() still runs.
        if (!_display->ready)
            QSKIP(qPrintable(_display->missing.isEmpty() ? u"no private X server"_s : _display->missing));
        _media = std::make_unique<test::MediaHost>();
        Messenger *messenger = &_media->engine.libraryMessenger();
        // Replaces the scripted factory from init(), so _capturer stays null in this test. The
        // thumbnail function keeps its own copy of the binding, since the local one ends when the
        // factory returns.
        _fixture.state->services().desktopCapture = [messenger] {
            WebRtcBinding binding(*messenger);
            return StateServices::DesktopCapture{
                std::make_unique<PluginDesktopCapturer>(binding), [binding](QString sourceId) mutable {
                    return DesktopPreviews::nativeThumbnail(binding, std::move(sourceId));
                }};
        };
        // The listing also comes from the plugin instead of the scripted list. It asks for
        // thumbnails of 480 by 270, well below the screen's 1280 by 720, so a size taken from the
        // picture would give other figures.
        voice().listSources = [messenger]() -> QCoro::Task<QList<DesktopSource>> {
            WebRtcBinding binding(*messenger);
            QStringList types;
            types << u"screen"_s << u"window"_s;
            const QList<DesktopSourceInfo> found = co_await binding.getDesktopSources(types, QSize(480, 270));
            QList<DesktopSource> listed;
            for (const DesktopSourceInfo &source : found)
                listed.append(DesktopSource{source.id, source.name, source.type, source.thumbnail});
            co_return listed;
        };

        ScreenShareDialogView *view = openListed();
        QVERIFY(view);
        // The private display has one screen and no windows, so nothing from the desktop the test
        // runs on may appear.
        QCOMPARE(view->previews().sources().size(), 1);
        const DesktopPreview listed = view->previews().sources().first();
        QCOMPARE(listed.type(), u"screen"_s);
        const QString key = DesktopPreview::keyOf(listed.source);
        // The size arrives after the listing, and the tile is looked up anew on each turn in case
        // it is not there yet.
        QVERIFY(test::spinUntil([&] { return tile(view, key) && !tile(view, key)->detail().isEmpty(); }));
        QCOMPARE(tile(view, key)->detail(), u"1280 × 720"_s);
        // No JPEG size can be read from the listed thumbnail, so the figures on the tile must have
        // come from elsewhere.
        QVERIFY(!DesktopPreview::jpegSize(view->previews().sources().first().thumbnail()));
    }
};

PLIMOR_UI_TEST_MAIN(ScreenShareTest)

#include "tst_screen_share.moc"
