// The call dock with a room and with a call, the phone's voice bar, call
// pill and call bar, and the compact call window in a room and in a call, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set, and fails on a child outside its parent or an
// interactive control without a name.
#include "call_dock_support.h"
#include "core/models/channel.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_room.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/call_dock.h"
#include "ui/voice/call_page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The one signed-in user of the run. The same id owns the server, sees the channels, sits in the
// room and stands among the people of each call, so these must not drift apart.
const QString galleryViewerId = u"1"_s;

// What lies under the dock: a page of the shell, as a plain surface.
QWidget *pageUnder(PlimorContext &context)
{
    auto *page = new QWidget;
    // A child widget fills no background by itself. Without this flag the palette set below would
    // have no effect and the dock's parent would show through.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, context.theme().scaffoldBackground);
    page->setPalette(palette);
    return page;
}

} // namespace

// One signed-in state serves the whole run. initTestCase leaves the viewer in the lounge with the
// text channel open, and each test begins from there, so a pass that calls startCall ends with
// endCall. The list of people is not put back; each test sets its own.
class CallDockGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Both channels are kept as the raw records, because joinLounge builds a new Channel from them
    // for the viewer each time.
    JsonMap _text;
    JsonMap _lounge;
    // Counts the calls of the whole run, not of one row, so that each gets an id of its own:
    // call-1, call-2 and so on.
    int _calls = 0;

    PlimorState &state() { return *_fixture.state; }
    test::FakeRecords &records() { return _fixture.service->records(); }

    // Must follow a direct change to the fake, such as setting connectedNow or people: those are
    // plain assignments, so the listeners are told by hand, and the events this posts are then
    // worked off before anything is checked or drawn.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Gives a bool instead of using QVERIFY inside, since that macro returns without a value and
    // fits only void functions. The caller wraps the call in QVERIFY, which also stops the test
    // there.
    bool check(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // Settles once more after the window is exposed, so that layout and repaints due to
        // showing it are done before the picture is taken.
        settle();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

    bool startCall()
    {
        ++_calls;
        // The four people cover three states, joined, ringing and left, and one name that cannot
        // fit. The viewer is listed as ringing, the state before answering.
        const bool answered =
            test::answerDockCall(_fixture,
                                 {{u"2"_s, u"Rita Moreno"_s, u"joined"_s},
                                  {galleryViewerId, u"Kenji"_s, u"ringing"_s},
                                  {u"3"_s, u"A member with a name far too long for one tile"_s, u"ringing"_s},
                                  {u"4"_s, u"Lúcia"_s, u"left"_s}},
                                 u"call-%1"_s.arg(_calls));
        // The shots show a page of the server, away from the call's
        // conversation.
        state().navigation().open(u"chat"_s);
        settle();
        // The answer's result is handed back only now, so the page is changed and settled in
        // either case and the caller decides by QVERIFY.
        return answered;
    }

    // Answering leaves the room; the room comes back after the call.
    void endCall()
    {
        // Awaited, so that the call is over before the lounge is joined again; the two would
        // otherwise overlap.
        test::await(state().calls().hangUp());
        joinLounge();
    }

    // Used at the start and after each call. A failing QVERIFY in here marks the test as failed
    // but returns only from this helper.
    void joinLounge()
    {
        test::await(state().voice().joinVoice(Channel(records().channelFor(galleryViewerId, _lounge))));
        QVERIFY(state().voice().voiceChannel());
        _fixture.voice->connectedNow = true;
        // The text channel is opened, not the lounge just joined, so that the dock lies over a
        // page other than the room's own.
        state().navigation().setChannel(Channel(records().channelFor(galleryViewerId, _text)));
        state().navigation().open(u"chat"_s);
        settle();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.videoSurfaces->pictureFor = [](const MediaStreamRef &stream, const QString &trackId) {
            return test::scriptedPicture(stream, trackId);
        };
        records().addUser(galleryViewerId, u"Kenji"_s);
        const JsonMap guild = records().addGuild(u"Makers"_s, galleryViewerId);
        const QString guildId = string(guild[u"id"]);
        _text = records().addChannel(guildId, u"general"_s);
        _lounge = records().addChannel(guildId, u"Lounge with a rather long name for the dock"_s, u"voice"_s);
        // The order matters from here: the user and the server must be in the records before
        // signing in, and the servers must be loaded before guild(guildId) can find this one.
        _fixture.signIn(galleryViewerId);
        _fixture.loadGuildsOf(galleryViewerId);
        state().navigation().setGuild(state().guilds().guild(guildId));
        joinLounge();
    }
    void cleanupTestCase() { _fixture.stop(); }

    // These rows supply the columns dark, language and large, which QFETCH looks up by name in the
    // test of the same name.
    void dock_data() { addGalleryRows(); }
    void dock()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the windows below, so it is destroyed after them: the dock is built on a
        // reference to this context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QList<VoicePerson> people{
            test::voicePerson(galleryViewerId, u"Kenji"_s),
            test::withScreenStream(test::voicePerson(u"2"_s, u"Rita Moreno"_s), u"screen-2"_s)};
        _fixture.voice->people = people;
        settle();
        for (const bool call : {false, true}) {
            if (call) {
                QVERIFY(startCall());
                // The call moved to the relay: the voice front carries it.
                _fixture.voice->connectedNow = true;
                _fixture.voice->people = people;
                // Needed although startCall has settled already, because connectedNow and people
                // were changed after that.
                settle();
            }
            // A new window for each pass. It takes over the dock through its layout and deletes it
            // at the end of the pass, after endCall has run.
            std::unique_ptr<QWidget> window(galleryWindow(QSize(720, 480), context.theme().scaffoldBackground));
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            auto *dock = new CallDock(context, pageUnder(context));
            layout->addWidget(dock);
            QVERIFY(check(window.get(), call ? u"call-dock-call"_s : u"call-dock-room"_s, dark, language, large));
            QVERIFY(dock->voiceDock());
            if (call)
                endCall();
        }
    }

    void phone_data() { addGalleryRows(); }
    void phone()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // Puts a phone theme in place of the one galleryContext set, keeping the row's brightness
        // and language. It must come before the dock is built below.
        context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        _fixture.voice->people = {test::voicePerson(galleryViewerId, u"Kenji"_s)};
        settle();
        for (const bool call : {false, true}) {
            if (call)
                QVERIFY(startCall());
            std::unique_ptr<QWidget> window(galleryWindow(QSize(390, 720), context.theme().scaffoldBackground));
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            auto *dock = new CallDock(context, pageUnder(context), [] { return 0.0; });
            layout->addWidget(dock);
            QVERIFY(check(window.get(), call ? u"call-dock-phone-pill"_s : u"call-dock-phone-bar"_s, dark, language,
                          large));
            // A call leaves the room: the pill alone then.
            QCOMPARE(dock->voiceBar() != nullptr, !call);
            // Together with the line above, this proves that just one of the two shows: in the
            // room the bar without the pill, in the call the pill without the bar.
            QCOMPARE(dock->callPill() != nullptr, call);
            if (!call)
                continue;
            // Over the call's conversation the bar carries the call.
            state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"dm-1"_s}, {u"type"_s, u"dm"_s}}));
            settle();
            QVERIFY(dock->callBar() && !dock->callPill());
            // The same window is shot a second time, so a row gives three pictures: the bar, the
            // pill and the call bar.
            QVERIFY(check(window.get(), u"call-dock-phone-call-bar"_s, dark, language, large));
            // Through joinLounge this also leaves the dm-1 conversation for the text channel, so
            // the next row does not start on it.
            endCall();
        }
    }

    void compact_data() { addGalleryRows(); }
    void compact()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        _fixture.voice->people = {test::voicePerson(galleryViewerId, u"Kenji"_s),
                                  test::voicePerson(u"2"_s, u"Rita Moreno"_s),
                                  test::voicePerson(u"3"_s, u"A member with a name far too long for one tile"_s),
                                  test::voicePerson(u"4"_s, u"Lúcia"_s), test::voicePerson(u"5"_s, u"李"_s)};
        // Index 1 is Rita, the only one speaking. It can be set only after the list is filled, and
        // the settle below passes it on.
        _fixture.voice->people[1].speaking = true;
        settle();
        for (const bool call : {false, true}) {
            if (call)
                QVERIFY(startCall());
            std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 300), context.theme().scaffoldBackground));
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new CompactCallPage(context));
            QVERIFY(check(window.get(), call ? u"compact-call-call"_s : u"compact-call-room"_s, dark, language, large));
            if (call)
                endCall();
        }
    }
};

PLIMOR_UI_TEST_MAIN(CallDockGalleryTest)
#include "tst_call_dock_gallery.moc"
