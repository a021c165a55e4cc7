// The stage card (a listener with an invitation, a moderator's open list),
// the camera chooser (the wide menu, the narrow dialog) and the sources
// panel, in both brightnesses, three languages and two text sizes; saves
// each as a PNG when PLIMOR_SNAPSHOT_DIR is set, and fails on a child
// outside its parent, a control without a name or a cut button label.
#include "core/async/async.h"
#include "state/navigation/navigation_state.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/async_content.h"
#include "ui/voice/camera_device_dialog.h"
#include "ui/voice/voice_sources.h"
#include "ui/voice/voice_stage.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Photographs the voice room's widgets in the combinations that addGalleryRows supplies, and fails
// a row when saveFaultlessShot does. One fixture serves the whole run: initTestCase signs in,
// enters a stage and fills in cameras, a screen and publications. A test then builds a context for
// the row, a window and the widget, waits for late content where there is some, and hands the
// window to shoot. Voice states and guild ownership stay behind in the shared state, so a test
// that depends on them has to write its own.
const QString galleryUser = u"100"_s;

QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

class VoiceStageGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    QString _stageId;

    // False means that the window was never exposed or that the shot was not accepted; callers
    // wrap it in QVERIFY. The suffix comes from the same three values as the row.
    bool shoot(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        QCoreApplication::processEvents();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_fixture.start());
        _fixture.signIn(galleryUser);
        test::FakeRecords &records = _fixture.service->records();
        const JsonMap guild = records.addGuild(u"Talks"_s, galleryUser);
        _stageId = string(records.addChannel(string(guild[u"id"]), u"Podium"_s, u"stage"_s)[u"id"]);
        // Set before the room is entered. With two cameras and two screens allowed and one of each
        // published below, neither kind is at its limit.
        test::fakeVoiceRooms(*_fixture.service).limits = JsonMap{{u"max_screens"_s, 2}, {u"max_cameras"_s, 2}};
        _fixture.enterVoiceRoom(galleryUser, _stageId);
        _fixture.voice->mediaDevices = {MediaDevice{u"cam-a"_s, u"Desk camera"_s, u"videoinput"_s, {}},
                                        MediaDevice{u"cam-b"_s, u"USB camera with a long name"_s, u"videoinput"_s, {}}};
        _fixture.voice->desktopSources = {DesktopSource{u"screen:0"_s, u"Screen 1"_s, u"screen"_s, {}}};
        _fixture.voice->publications = {VoicePublication{.sid = u"pub-1"_s, .name = {}, .screen = true},
                                        VoicePublication{.sid = u"pub-2"_s, .name = u"Desk camera"_s, .screen = false}};
    }
    void cleanupTestCase() { _fixture.stop(); }

    void stage_data() { addGalleryRows(); }
    void stage()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        const QDateTime now = _fixture.clock->now();
        // Writes the room with a given record for the signed-in user; the other three people are
        // fixed: a speaker, a listener who is asking and one just invited. The asking listener's
        // name holds markup, so the shot shows how the card draws it.
        const auto states = [&](const JsonMap &mine) {
            JsonList list{
                mine,
                JsonMap{{u"user_id"_s, u"200"_s},
                        {u"stage_role"_s, u"speaker"_s},
                        {u"user"_s, JsonMap{{u"display_name"_s, u"Rita Moreno"_s}}}},
                JsonMap{{u"user_id"_s, u"300"_s},
                        {u"stage_requested_at"_s, iso(now.addSecs(-40))},
                        {u"user"_s, JsonMap{{u"display_name"_s, u"Kenji <b>Watanabe</b>"_s}}}},
                JsonMap{{u"user_id"_s, u"400"_s},
                        {u"stage_invited_at"_s, iso(now.addSecs(-20))},
                        {u"user"_s, JsonMap{{u"display_name"_s, u"Ana"_s}}}},
            };
            _fixture.state->voiceStates().setChannelStates(_stageId, list);
            _fixture.state->notifyListeners();
        };
        const Channel channel(_fixture.service->records().channel(_stageId));
        for (const bool moderator : {false, true}) {
            // Changes the state's own guild through shared data, as nothing writes the map back.
            // It comes before states(), whose notifyListeners call then announces both changes.
            JsonMap guild = _fixture.state->navigation().guild()->record();
            guild.insert(u"owner_id"_s, moderator ? galleryUser : u"999"_s);
            // The moderator's request, 60 seconds old, is earlier than user 300's at 40 seconds;
            // the plain listener's invitation, 30 seconds old, is well inside its five minutes.
            states(moderator ? JsonMap{{u"user_id"_s, galleryUser}, {u"stage_requested_at"_s, iso(now.addSecs(-60))}}
                             : JsonMap{{u"user_id"_s, galleryUser}, {u"stage_invited_at"_s, iso(now.addSecs(-30))}});
            // Declared after the context, so it is destroyed first and takes the card with it
            // while the context still exists.
            std::unique_ptr<QWidget> window(
                galleryWindow(QSize(440, moderator ? 420 : 220), made->theme().scaffoldBackground));
            auto *card = new VoiceStageControls(*made, channel);
            card->setManageOpen(moderator);
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(card);
            column->addStretch();
            QVERIFY(shoot(window.get(), moderator ? u"stage-moderator"_s : u"stage-invited"_s, dark, language, large));
        }
    }

    void camera_data() { addGalleryRows(); }
    void camera()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        // Two passes: a window 1000 wide, where the chooser is given the chevron and opens as a
        // menu, and one 600 wide, where it is given the control and opens as a dialog.
        for (const bool wide : {true, false}) {
            std::unique_ptr<QWidget> window(
                galleryWindow(wide ? QSize(1000, 520) : QSize(600, 560), made->theme().scaffoldBackground));
            auto *control = new CameraDeviceControl(*made, new PButton(*made, u"camera"_s, [] {}), window.get());
            control->adjustSize();
            control->move(wide ? 360 : 40, wide ? 440 : 40);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Started and left running: the test does not wait for a choice, since the shot needs
            // the chooser open.
            runInBackground(cameraDeviceDialog(
                                wide ? QPointer<QWidget>(control->chevron()) : QPointer<QWidget>(control), made.get()),
                            u"gallery"_s);
            // The loader is looked up afresh on each poll because it may not exist until the
            // chooser has been built; a null result only means try again.
            QVERIFY(test::spinUntil([&] {
                auto *loader = window->findChild<AsyncContent *>(u"camera-devices"_s);
                return loader && loader->phase() == AsyncContent::Phase::loaded;
            }));
            QTest::qWait(wide ? 150 : 250);
            QVERIFY(shoot(window.get(), wide ? u"camera-menu"_s : u"camera-dialog"_s, dark, language, large));
        }
    }

    void sources_data() { addGalleryRows(); }
    void sources()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        // A speaker may send video on a stage.
        _fixture.state->voiceStates().setChannelStates(_stageId, JsonList{JsonMap{{u"user_id"_s, galleryUser},
                                                                                  {u"channel_id"_s, _stageId},
                                                                                  {u"stage_role"_s, u"speaker"_s}}});
        // The stage test leaves the user without the speaker role in the shared state; the record
        // above replaces that and is announced before the panel is built.
        _fixture.state->notifyListeners();
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 480), made->theme().scaffoldBackground));
        auto *panel = new VoiceSourcesPanel(*made);
        auto *menu = new PMenuPanel(*made, {panel}, 360, QMargins(8, 8, 8, 8), window.get());
        menu->move(20, 20);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The panel may fill in after it is shown; the add button is the sign that it has.
        QVERIFY(test::spinUntil([&] { return panel->findChild<QWidget *>(u"sources-add-camera"_s) != nullptr; }));
        // No layout manages the menu, so it is fitted again by hand once the content is in.
        menu->resize(menu->sizeHint());
        QVERIFY(shoot(window.get(), u"sources"_s, dark, language, large));
    }
};

PLIMOR_UI_TEST_MAIN(VoiceStageGalleryTest)
#include "tst_voice_stage_gallery.moc"
