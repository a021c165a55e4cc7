// The voice preview (filled, wide and narrow, and empty), the room's tiles
// and control buttons, the empty room and the connecting room, in both
// brightnesses, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set, and fails on a child outside its parent, an
// interactive control without a name, or cut text.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/voice_page_parts.h"
#include "ui/voice/voice_preview.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

class VoiceTilesGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    // Filled once in initTestCase and then shared by the preview and room shots, so a test that
    // changed a record would change the pictures of the rows after it.
    JsonList _states;

    // A negative number gives a time in the future. Whole seconds are enough here, as no record
    // lies close to a limit.
    QString ago(qint64 seconds) const { return _fixture.clock->now().addSecs(-seconds).toUTC().toString(Qt::ISODate); }

    JsonMap state(const QString &id, const QString &name, JsonMap extra) const
    {
        JsonMap made{{u"user_id"_s, id}, {u"user"_s, JsonMap{{u"id"_s, id}, {u"display_name"_s, name}}}};
        for (const JsonEntry &entry : extra)
            made.insert(entry.key, entry.value);
        return made;
    }

    // Gives false both when the window never appears and when the shot has a fault. It returns a
    // value because QVERIFY only leaves the function it stands in, so the caller has to wrap this
    // call for the test itself to stop.
    bool check(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // Handles the events that showing the window has queued, such as late layout, so that the
        // shot has the final geometry.
        QCoreApplication::processEvents();
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One fixture serves the whole class. Nothing here advances its clock, so the ages given
        // to the records below hold for every shot.
        QVERIFY(_fixture.start(false));
        // Each person covers a case of the card: speaking, muted with video, a very long name with
        // a stay of 400 days that is capped at 8760 hours, a join 30 seconds in the future that
        // shows as zero, and a one-character name with no join time.
        _states = JsonList{
            state(u"1"_s, u"Rita Moreno"_s,
                  JsonMap{{u"speaking"_s, true}, {u"activity_at"_s, ago(1)}, {u"joined_at"_s, ago(309)}}),
            state(u"2"_s, u"Kenji"_s,
                  JsonMap{{u"self_mute"_s, true}, {u"video"_s, true}, {u"joined_at"_s, ago(12 * 3600)}}),
            state(u"3"_s, u"A member with a name far too long for one card"_s,
                  JsonMap{{u"self_deaf"_s, true}, {u"screen"_s, true}, {u"joined_at"_s, ago(400LL * 86400)}}),
            state(u"4"_s, u"Lúcia"_s, JsonMap{{u"joined_at"_s, ago(-30)}}),
            state(u"5"_s, u"李"_s, JsonMap()),
        };
        // Index 1 is the second person, Kenji. The insert goes through temporary maps and relies
        // on their sharing contents with the stored record, which gives one card a tinted fill.
        _states.at(1).toMap().value(u"user"_s).toMap().insert(u"accent_color"_s, u"#33aaff"_s);
    }
    void cleanupTestCase() { _fixture.stop(); }

    void preview_data() { addGalleryRows(); }
    void preview()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before any window, so it outlives the widgets that are built with a reference
        // to its context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QColor background = context.theme().scaffoldBackground;
        // 360 falls in the range for two columns and 960 in the one for three, which starts at
        // 900. That leaves 60 pixels for the margins of the layout.
        for (const int width : {360, 960}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(width, 720), background));
            auto *layout = new QVBoxLayout(window.get());
            // Adding the view to the layout makes the window its parent, so the window's
            // unique_ptr frees it as well.
            layout->addWidget(new VoicePreviewView(context, {true, _states, [] {}, [] {}}));
            QVERIFY(check(window.get(), width < 900 ? u"voice-preview-narrow"_s : u"voice-preview-wide"_s, dark,
                          language, large));
        }
        // Neither callback is set, so this shot also shows the disabled join button without a
        // watch button beside it.
        std::unique_ptr<QWidget> empty(galleryWindow(QSize(600, 400), background));
        (new QVBoxLayout(empty.get()))->addWidget(new VoicePreviewView(context, {true, JsonList(), {}, {}}));
        QVERIFY(check(empty.get(), u"voice-preview-empty"_s, dark, language, large));
    }

    void tiles_data() { addGalleryRows(); }
    void tiles()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The phone theme too: a larger name and icons, narrower buttons.
        for (const bool phone : {false, true}) {
            // The theme is changed before the window is made, because the background and the
            // widgets below take their look from the context. For the same reason the background
            // is read inside the loop here.
            context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, phone));
            std::unique_ptr<QWidget> window(galleryWindow(QSize(820, 520), context.theme().scaffoldBackground));
            auto *grid = new QGridLayout(window.get());
            grid->setSpacing(8);
            const auto add = [&](VoicePerson who, int row, int column, int height) {
                auto *tile = new ParticipantTile(
                    context, who, User(JsonMap{{u"id"_s, who.id}, {u"display_name"_s, who.name}}), column);
                tile->setFixedHeight(height);
                grid->addWidget(tile, row, column);
            };
            // The two flags appear in all four combinations across the six tiles, and the two
            // heights show each layout with plenty of room and with little.
            add(test::voicePerson(u"1"_s, u"Rita Moreno"_s, true, false), 0, 0, 200);
            add(test::voicePerson(u"2"_s, u"Kenji"_s, false, true), 0, 1, 200);
            add(test::voicePerson(u"3"_s, u"A member with a rather long name"_s, true, true), 0, 2, 200);
            add(test::voicePerson(u"4"_s, u"Lúcia"_s, true, false), 1, 0, 110);
            add(test::voicePerson(u"5"_s, u"李"_s, false, true), 1, 1, 110);
            // The stream has to be set before add is called, since add takes the person by value.
            VoicePerson camera = test::voicePerson(u"6"_s, u"Camera"_s, false, false);
            camera.cameraStream = u"stream-6"_s;
            add(camera, 1, 2, 110);
            auto *controls = new QHBoxLayout;
            controls->setSpacing(8);
            controls->addStretch();
            // The five controls differ in what they are given: with or without a callback, with or
            // without a second text, and with each of the two trailing flags set alone.
            controls->addWidget(new CallControl(context, {PGlyph::line(59699), u"mute"_s, u"microphoneOn"_s, [] {}}));
            controls->addWidget(
                new CallControl(context, {PGlyph::line(59700), u"mute"_s, u"microphoneOff"_s, [] {}, true, false}));
            controls->addWidget(new CallControl(context, {PGlyph::line(59735), u"camera"_s, std::nullopt, {}}));
            controls->addWidget(new CallControl(context, {PGlyph::line(59704), u"screen"_s, std::nullopt, {}, true}));
            controls->addWidget(
                new CallControl(context, {PGlyph::line(59711), u"leaveCall"_s, std::nullopt, [] {}, false, true}));
            // Together with the stretch before the first control, this keeps the row centred under
            // the tiles.
            controls->addStretch();
            grid->addLayout(controls, 2, 0, 1, 3);
            QVERIFY(check(window.get(), phone ? u"voice-tiles-phone"_s : u"voice-tiles"_s, dark, language, large));
        }
    }

    void rooms_data() { addGalleryRows(); }
    void rooms()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QColor background = context.theme().scaffoldBackground;
        for (const bool joinable : {true, false}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(800, 560), background));
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            // The lambda is wrapped in Action because a bare lambda and nullptr share no type for
            // the conditional. The null action gives the shot of the disabled room.
            layout->addWidget(new EmptyVoiceRoom(context, joinable ? EmptyVoiceRoom::Action([] {}) : nullptr));
            QVERIFY(check(window.get(), joinable ? u"voice-room-empty"_s : u"voice-room-empty-disabled"_s, dark,
                          language, large));
        }
        // Too low for its content: it scrolls rather than cuts.
        std::unique_ptr<QWidget> low(galleryWindow(QSize(360, 260), background));
        (new QVBoxLayout(low.get()))->addWidget(new EmptyVoiceRoom(context, [] {}));
        QVERIFY(check(low.get(), u"voice-room-empty-low"_s, dark, language, large));
        // The connecting room is taken with an empty list and with the shared people, so both of
        // its forms are covered.
        for (const bool anyone : {false, true}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(800, 560), background));
            (new QVBoxLayout(window.get()))->addWidget(new ConnectingVoiceRoom(context, anyone ? _states : JsonList()));
            QVERIFY(check(window.get(), anyone ? u"voice-room-connecting"_s : u"voice-room-connecting-alone"_s, dark,
                          language, large));
        }
    }
};

PLIMOR_UI_TEST_MAIN(VoiceTilesGalleryTest)
#include "tst_voice_tiles_gallery.moc"
