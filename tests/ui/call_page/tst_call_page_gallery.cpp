// The call page as a person sees it: the ring, a call connecting, one
// running peer to peer and one on the relay, a call everyone else left and
// a call whose media failed, in both brightnesses, three languages and two
// text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set, and
// fails on a child outside its parent, an interactive control without a
// name or a text that does not stand out.
#include "call_page_support.h"
#include "state/navigation/navigation_state.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_doubles.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/call_page.h"

#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// initTestCase signs in with this id, and the same id marks the viewer in the participant lists
// and among the voice people, so it has to change in all of them together.
const QString galleryViewerId = u"1"_s;

// The third field is the name in lower case with its spaces kept: "Bruno Costa" gives "bruno
// costa".
test::CallParticipant participant(const QString &id, const QString &name, const QString &standing = u"joined"_s)
{
    return {id, name, name.toLower(), standing};
}

// Track ids are the user id plus a suffix, and mediaSources maps each one to camera or screen. The
// peer-to-peer scene spells out "2-screen" to match, so a changed suffix must be changed there
// too.
CallPeer announcedPeer(const QString &userId, bool screen)
{
    CallPeer peer;
    peer.userId = userId;
    peer.videoStreams = {{userId + u"-cam"_s, userId + u"-stream"_s}};
    peer.mediaSources = {{userId + u"-cam"_s, u"camera"_s}};
    if (screen) {
        peer.videoStreams.append({userId + u"-screen"_s, userId + u"-screen-stream"_s});
        peer.mediaSources.insert(userId + u"-screen"_s, u"screen"_s);
    }
    // Read after the screen is appended, so the last stream wins: user 2 with a screen gets
    // "2-screen", user 3 without one gets "3-cam". The camera entry keeps the list from being
    // empty.
    peer.videoTrackId = peer.videoStreams.last().first;
    peer.stream = peer.videoStreams.last().second;
    peer.quality = u"good"_s;
    return peer;
}

} // namespace

// One fixture and one sign-in serve all rows. A scene starts a call, writes its state into the
// doubles, shoots the page and ends the call before the next one begins.
class CallPageGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Counts on across rows so that no call id comes back; a full row uses six, so the second
    // starts at call-7.
    int _calls = 0;

    PlimorState &state() { return *_fixture.state; }
    test::RecordingCallEngine &engine() { return *_fixture.callEngine; }

    // The scenes assign the doubles' fields directly, so listeners are notified here and the
    // queued events run before anything is saved.
    void settle()
    {
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    bool check(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        settle();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

    // The standing goes to the two others only; the viewer's own entry stays ringing.
    QList<test::CallParticipant> group(const QString &standing = u"joined"_s)
    {
        return {participant(u"2"_s, u"Bruno Costa"_s, standing), participant(u"3"_s, u"Carla"_s, standing),
                participant(galleryViewerId, u"Kenji"_s, u"ringing"_s)};
    }

    // A fresh call for each scene; the engine's readings start over.
    bool answer(const QList<test::CallParticipant> &participants, bool video = false)
    {
        // The doubles outlive a scene, so an old connection time or media error would show up in
        // the next one. Scenes must therefore set their readings after this call.
        engine().readings = {};
        _fixture.voice->people = {};
        return test::answerCall(_fixture, participants, video, u"call-%1"_s.arg(++_calls));
    }

    void hangUp()
    {
        test::await(state().calls().hangUp());
        settle();
    }

    // The layout makes the page a child of the window, so both are destroyed when this returns,
    // before the scene ends its call.
    bool shoot(PlimorContext &context, bool incoming, const QString &name, bool dark, const QString &language,
               bool large)
    {
        std::unique_ptr<QWidget> window(galleryWindow(QSize(1100, 720), context.theme().scaffoldBackground));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new CallPage(context, incoming));
        return check(window.get(), name, dark, language, large);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.service->records().addUser(galleryViewerId, u"Kenji"_s);
        _fixture.signIn(galleryViewerId);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void callPage_data() { addGalleryRows(); }
    void callPage()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;

        // This call is never answered, which is why it is declined rather than hung up.
        QVERIFY(test::ringCall(_fixture, {participant(u"2"_s, u"Bruno Costa"_s)}, true, u"call-%1"_s.arg(++_calls)));
        QVERIFY(shoot(context, true, u"call-page-ring"_s, dark, language, large));
        test::await(state().calls().declineCall());

        // Nothing is written after the reset, so started keeps its default and the page shows a
        // call still connecting.
        QVERIFY(answer(group()));
        QVERIFY(shoot(context, false, u"call-page-connecting"_s, dark, language, large));
        hangUp();

        QVERIFY(answer(group(), true));
        engine().readings.started = true;
        // 3725 seconds are 1 h 2 min 5 s, which brings hours into the elapsed time. Counting back
        // from now keeps the duration alike on every run.
        engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-3725);
        engine().readings.quality = u"good"_s;
        engine().readings.pathLabel = u"p2p"_s;
        engine().readings.cameraStream = u"own-camera"_s;
        engine().cameraIsOn = true;
        engine().readings.peers = {announcedPeer(u"2"_s, true), announcedPeer(u"3"_s, false)};
        engine().readings.watchedScreens = {u"2-screen"_s};
        QVERIFY(shoot(context, false, u"call-page-p2p"_s, dark, language, large));
        hangUp();

        QVERIFY(answer(group()));
        engine().readings.started = true;
        engine().readings.mode = u"sfu"_s;
        engine().readings.pathLabel = u"sfu"_s;
        engine().readings.quality = u"medium"_s;
        engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-42);
        // On the relay the cameras come from the voice people instead of the engine's peers; only
        // Bruno is given a track here.
        VoicePerson bruno = test::voicePerson(u"2"_s, u"Bruno Costa"_s, true);
        bruno.cameraTrack = MediaTrackRef{u"bruno-cam"_s, u"bruno-cam-stream"_s, u"sfu"_s};
        _fixture.voice->people = {test::voicePerson(galleryViewerId, u"Kenji"_s), bruno,
                                  test::voicePerson(u"3"_s, u"Carla"_s)};
        QVERIFY(shoot(context, false, u"call-page-relayed"_s, dark, language, large));
        hangUp();

        // Written out because group() gives both others the same standing, and here one left while
        // the other declined.
        QVERIFY(
            answer({participant(u"2"_s, u"Bruno Costa"_s, u"left"_s), participant(u"3"_s, u"Carla"_s, u"declined"_s),
                    participant(galleryViewerId, u"Kenji"_s, u"ringing"_s)}));
        engine().readings.started = true;
        engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-75);
        QVERIFY(shoot(context, false, u"call-page-everyone-left"_s, dark, language, large));
        hangUp();

        QVERIFY(answer(group()));
        engine().readings.started = true;
        engine().readings.connectedAt = QDateTime::currentDateTime().addSecs(-8);
        engine().readings.mediaError = u"camera_unavailable"_s;
        QVERIFY(shoot(context, false, u"call-page-media-error"_s, dark, language, large));
        hangUp();
    }
};

PLIMOR_UI_TEST_MAIN(CallPageGalleryTest)
#include "tst_call_page_gallery.moc"
